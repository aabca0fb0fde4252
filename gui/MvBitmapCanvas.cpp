/*
 * Draws into an offscreen cairo image surface, with text laid out by pango, for upload as a
 * texture or for reading back. Process-wide state sits under one mutex: a count of graphics
 * starts, a DPI factor, a cache of font descriptions and a shared canvas used only for measuring
 * text. Callers pass logical units, which each drawing call multiplies by the canvas's scale.
 * Every drawing call begins with settle() and returns early when the canvas got no surface. Lines
 * can be collected into one cairo path and stroked together. Each canvas keeps a few pango layouts
 * for repeated text.
 */
#include "gui/MvBitmapCanvas.h"

#include "common/MvLog.h"
#include "common/MvUtils.h"
#include "opengl_directx/MvTexture.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <wx/app.h>
#include <wx/gdicmn.h>
#include <wx/thread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace {
struct FontKey {
    // Lower-cased, so names that differ only in case share one description.
    std::u16string name;  // lower case
    float size;
    int style;            // 0 bold, 1 italic, 2 bold italic, 3 regular
    // std::tie orders by name, then size, then style, which is what std::map needs as a strict
    // ordering.
    bool operator<(const FontKey& o) const {
        return std::tie(name, size, style) < std::tie(o.name, o.size, o.style);
    }
};

std::mutex g_mutex;  // everything below
int g_startCount = 0;
// Below zero until a DPI is taken; afterwards 72 divided by the DPI, and fixed from then on.
float g_dpiFactor = -1.0f;
std::map<FontKey, PangoFontDescription*> g_fonts;
// The shared measuring canvas; it is rebuilt when asked for at another scale.
MvBitmapCanvas* g_measuring = nullptr;
int g_measuringCreations = 0;
// Atomic and outside the mutex: layouts are built on any canvas's thread, and tests only read the
// count.
std::atomic<int64_t> g_layoutBuilds{0};

// Any style outside 0..2 counts as regular: style 7 and style -1 both give 3.
int styleCode(int style) { return (style >= 0 && style <= 2) ? style : 3; }

std::u16string lowerName(const MvString& name) {
    MvString lower(name);
    lower.toLower();
    const char16_t* t = lower.text;
    // A null text makes an empty key.
    return t ? std::u16string(t) : std::u16string();
}

// The cached description of a font; made on first use. Caller holds g_mutex.
PangoFontDescription* fontFor(const MvString& name, float pixelSize, int style) {
    FontKey key{lowerName(name), pixelSize, styleCode(style)};
    auto found = g_fonts.find(key);
    if (found != g_fonts.end()) return found->second;
    // Fixing the factor here means a later setDpi call will not change it.
    if (g_dpiFactor < 0) {
        // No screen was asked yet (a canvas used before the graphics start).
        g_dpiFactor = 72.0f / 96.0f;
    }
    PangoFontDescription* d = pango_font_description_new();
    std::string family = name.toStdString();
    // fontconfig falls back to the generic sans-serif family for unknown names.
    pango_font_description_set_family(d, family.empty() ? "sans-serif" : family.c_str());
    // An absolute size in pango units: 12 pixels become 12 × PANGO_SCALE.
    pango_font_description_set_absolute_size(d, double(pixelSize) * PANGO_SCALE);
    int s = styleCode(style);
    pango_font_description_set_weight(d, (s == 0 || s == 2) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, (s == 1 || s == 2) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    g_fonts.emplace(key, d);
    return d;
}

// Only the first DPI counts, and the two axes are averaged: 120 and 120 give 72 / 120 = 0.6. A
// missing DPI (0) falls back to 96, giving 0.75.
void setDpi(int dpiX, int dpiY) {
    if (g_dpiFactor >= 0) return;
    float dpi = 96.0f;
    if (dpiX > 0 && dpiY > 0) {
        dpi = float(dpiX + dpiY) / 2.0f;
        debugLog("dpiX=%d, dpiY=%d, currentDPI=%.1f", dpiX, dpiY, double(dpi));
    }
    g_dpiFactor = 72.0f / dpi;
}

// Pixel-aligned stroke position: a line of odd whole width is centred on a pixel.
double strokeOffset(double width) {
    long w = std::lround(width);
    // A width of 1 or 3 gives 0.5; widths of 2 or 1.5 give 0. An odd-width line on a whole
    // coordinate would otherwise straddle two pixels and blur.
    return (w % 2 == 1 && std::fabs(width - double(w)) < 1e-6) ? 0.5 : 0.0;
}
}  // namespace

void startCanvasGraphicsWithDpi(int dpiX, int dpiY) {
    std::lock_guard<std::mutex> lock(g_mutex);
    setDpi(dpiX, dpiY);
    // Starts are counted; stopCanvasGraphics must be called as many times before the fonts are
    // freed.
    ++g_startCount;
}

void startCanvasGraphics() {
    int dpiX = 0, dpiY = 0;
    bool needDpi;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        needDpi = g_dpiFactor < 0;
    }
    // The screen is asked only on the main thread of a running wx application, and only once;
    // otherwise 0 × 0 goes through, which setDpi turns into 96.
    if (needDpi && wxTheApp && wxThread::IsMain()) {
        wxSize ppi = wxGetDisplayPPI();
        dpiX = ppi.GetWidth();
        dpiY = ppi.GetHeight();
    }
    startCanvasGraphicsWithDpi(dpiX, dpiY);
}

void stopCanvasGraphics() {
    MvBitmapCanvas* measuring = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The measuring canvas is dropped on every stop, not only the last one. It is deleted
        // after the lock is released.
        measuring = g_measuring;
        g_measuring = nullptr;
        // Fonts are freed only when the last start is undone; a stop without a start leaves the
        // count at 0.
        if (g_startCount > 0 && --g_startCount == 0) {
            for (auto& [key, d] : g_fonts) pango_font_description_free(d);
            g_fonts.clear();
        }
    }
    delete measuring;
}

int canvasFontCacheSize() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_fonts.size());
}

int64_t canvasLayoutBuilds() { return g_layoutBuilds.load(std::memory_order_relaxed); }

int measuringCanvasCreations() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_measuringCreations;
}

namespace {
// The measuring canvas has a lock of its own: measuring takes the font lock.
std::mutex g_measureMutex;

MvBitmapCanvas* measuringCanvas(float scale);
}  // namespace

void measureTextBoundaries(const std::u16string& text, const MvString& fontName, float fontSize, int style,
                           std::vector<float>* xs, float scale) {
    std::lock_guard<std::mutex> measureLock(g_measureMutex);
    measuringCanvas(scale)->measureBoundaries(text, fontName, fontSize, style, xs);
}

void measureTextSize(const MvString& text, const MvString& fontName, float fontSize, int style, float* width,
                     float* height, float scale) {
    std::lock_guard<std::mutex> measureLock(g_measureMutex);
    measuringCanvas(scale)->measureText(text, fontName, fontSize, style, width, height);
}

namespace {
MvBitmapCanvas* measuringCanvas(float scale) {
    MvBitmapCanvas* canvas;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // A request at another scale replaces the shared canvas; the creation count lets tests see
        // whether it was reused.
        if (g_measuring && g_measuring->getScale() != scale) {
            delete g_measuring;
            g_measuring = nullptr;
        }
        if (!g_measuring) {
            g_measuring = new MvBitmapCanvas(100, 100, scale);
            ++g_measuringCreations;
        }
        canvas = g_measuring;
    }
    // Only stopCanvasGraphics deletes it, and not while a measurement runs in a
    // started program.
    return canvas;
}
}  // namespace

MvBitmapCanvas::Colour MvBitmapCanvas::quantise(float r, float g, float b, float a) {
    // Each channel is rounded to the nearest of 256 steps and clamped: 0.5 becomes 128/255, and
    // 1.2 becomes 1.
    auto q = [](float v) {
        long x = std::lround(double(v) * 255.0);
        return double(std::clamp(x, 0L, 255L)) / 255.0;
    };
    return Colour{q(r), q(g), q(b), q(a)};
}

namespace {
// Largest pixel side a canvas may have; larger requests are held to it.
std::atomic<int> g_canvasSizeLimit{16384};
std::atomic<bool> g_canvasLimitLogged{false};

// The pixel size of a side in single precision, rounded to the nearest integer, in 64
// bits (a huge size or scale must not wrap).
int64_t pixelSide(int units, float scale) {
    const float v = float(units) * scale;
    // Zero, negative and NaN sizes give 0. Example: 100 units at scale 1.5 give 150.
    if (!(v > 0.0f)) return 0;
    if (v >= 9.0e18f) return INT64_MAX;
    return int64_t(std::llrintf(v));
}
}  // namespace

void setCanvasSizeLimit(int pixels) {
    // Never above what cairo's image surfaces take.
    g_canvasSizeLimit.store(std::clamp(pixels, 1, 32767));
}

int getCanvasSizeLimit() { return g_canvasSizeLimit.load(); }

MvBitmapCanvas::MvBitmapCanvas(int width, int height, float scale) : scale_(scale) {
    int64_t w = pixelSide(width, scale);
    int64_t h = pixelSide(height, scale);
    const int64_t limit = g_canvasSizeLimit.load();
    if (w > limit || h > limit) {
        // Logged once per process, however many canvases are clipped.
        if (!g_canvasLimitLogged.exchange(true))
            debugLog("warning: a canvas of %lld x %lld pixels is held to %lld x %lld, the largest texture side",
                     (long long)w, (long long)h, (long long)std::min(w, limit), (long long)std::min(h, limit));
        w = std::min(w, limit);
        h = std::min(h, limit);
    }
    pixelWidth_ = int(w);
    pixelHeight_ = int(h);
    if (pixelWidth_ > 0 && pixelHeight_ > 0) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth_, pixelHeight_);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
        }
    }
    // A zero side or a failed surface leaves a canvas without a cairo context, whose drawing calls
    // all return early and whose size reads 0 × 0.
    if (!surface_) {
        pixelWidth_ = pixelHeight_ = 0;
        return;
    }
    // A packed RGBA copy, 4 bytes per pixel: 100 × 100 pixels give 40 000 bytes.
    bufferLength_ = int64_t(pixelWidth_) * int64_t(pixelHeight_) * 4;
    upload_ = new uint8_t[size_t(bufferLength_)];
    cr_ = cairo_create(surface_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    // A new canvas starts fully transparent.
    clear();
}

MvBitmapCanvas::~MvBitmapCanvas() {
    // Layouts and the pango context, which was built on cr_, are released before cr_ is destroyed.
    dropLayouts();
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
    delete[] upload_;
}

void MvBitmapCanvas::use(const Colour& c) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a); }

void MvBitmapCanvas::clear() {
    settle();
    if (!cr_) return;
    cairo_save(cr_);
    // SOURCE replaces the pixels instead of blending over them; save and restore bring back the
    // OVER operator set by the constructor.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, 0, 0, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void MvBitmapCanvas::clearOpaque() {
    settle();
    if (!cr_) return;
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, 0, 0, 0, 1);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

const uint8_t* MvBitmapCanvas::getPixels() {
    settle();
    if (!surface_) return upload_;
    // The flush makes pending cairo drawing land in memory before it is read.
    cairo_surface_flush(surface_);
    const uint8_t* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const bool bgra = rendererUsesBGRA();
    // Rows are repacked to pixelWidth_ × 4 bytes, because cairo's stride may be wider. Cairo's
    // ARGB32 is native-endian, so on little-endian memory holds B, G, R, A. That order is copied
    // unchanged for a BGRA renderer; otherwise bytes 0 and 2 are swapped to give R, G, B, A.
    for (int y = 0; y < pixelHeight_; ++y) {
        const uint8_t* row = data + size_t(y) * size_t(stride);
        uint8_t* out = upload_ + size_t(y) * size_t(pixelWidth_) * 4;
        if (bgra) {
            std::memcpy(out, row, size_t(pixelWidth_) * 4);
        } else {
            for (int x = 0; x < pixelWidth_; ++x) {
                out[4 * x] = row[4 * x + 2];
                out[4 * x + 1] = row[4 * x + 1];
                out[4 * x + 2] = row[4 * x];
                out[4 * x + 3] = row[4 * x + 3];
            }
        }
    }
    return upload_;
}

// Cairo's own memory and stride, with no copy or channel swap; null when the canvas has no
// surface.
const uint8_t* MvBitmapCanvas::bitmapData(int* strideBytes) {
    settle();
    if (!surface_) return nullptr;
    cairo_surface_flush(surface_);
    if (strideBytes) *strideBytes = cairo_image_surface_get_stride(surface_);
    return cairo_image_surface_get_data(surface_);
}

void MvBitmapCanvas::readPixels(int x, int y, int width, int height, uint8_t* out) {
    settle();
    if (!out || width <= 0 || height <= 0) return;
    // out must hold width × height × 4 bytes; parts of the block that fall outside the bitmap stay
    // zero.
    std::memset(out, 0, size_t(width) * size_t(height) * 4);
    if (!surface_) return;
    cairo_surface_flush(surface_);
    const uint8_t* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const int x0 = std::max(x, 0), x1 = std::min(x + width, pixelWidth_);
    const int y0 = std::max(y, 0), y1 = std::min(y + height, pixelHeight_);
    // Example: x = -2 and width 10 on a 100-pixel-wide bitmap copy columns 0..7 into out from its
    // third pixel on.
    if (x0 >= x1 || y0 >= y1) return;
    for (int row = y0; row < y1; ++row)
        std::memcpy(out + (size_t(row - y) * size_t(width) + size_t(x0 - x)) * 4,
                    data + size_t(row) * size_t(stride) + size_t(x0) * 4, size_t(x1 - x0) * 4);
}

void MvBitmapCanvas::blendPixels(const uint8_t* src, int srcX, int srcY, int width, int height, int srcStride,
                                 int srcHeight, int dstX, int dstY, bool swapRedBlue) {
    settle();
    // srcStride counts pixels, not bytes: it serves as the source's width and is multiplied by 4.
    if (!surface_ || !src || width <= 0 || height <= 0 || srcStride <= 0 || srcHeight <= 0) return;
    // Clip the block against the source image, then against the bitmap.
    int sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = width, h = height;
    // cut is how far the block starts before 0 in either image: sx = -3 and dx = 5 give a cut of
    // 3, so sx becomes 0, dx becomes 8 and n shrinks by 3. n is then held to the room left in both
    // images.
    auto clipStart = [&](int& s, int& d, int& n, int limitS, int limitD) {
        int cut = std::max({0, -s, -d});
        s += cut;
        d += cut;
        n -= cut;
        n = std::min({n, limitS - s, limitD - d});
    };
    clipStart(sx, dx, w, srcStride, pixelWidth_);
    clipStart(sy, dy, h, srcHeight, pixelHeight_);
    if (w <= 0 || h <= 0) return;
    cairo_surface_flush(surface_);
    uint8_t* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    for (int row = 0; row < h; ++row) {
        const uint8_t* s = src + (size_t(sy + row) * size_t(srcStride) + size_t(sx)) * 4;
        uint8_t* d = data + size_t(dy + row) * size_t(stride) + size_t(dx) * 4;
        for (int i = 0; i < w; ++i, s += 4, d += 4) {
            int c0 = s[0], c1 = s[1], c2 = s[2];
            const int sa = s[3];
            if (swapRedBlue) std::swap(c0, c2);
            const float a = float(sa) / 255.0f;
            const int cs[3] = {c0, c1, c2};
            for (int k = 0; k < 3; ++k) {
                // Straight-alpha blend with truncation: a source of 200 at alpha 128 over 0 gives
                // int(200 × 0.502) = 100.
                float v = float(cs[k]) * a + float(d[k]) * (1.0f - a);
                d[k] = uint8_t(std::clamp(int(v), 0, 255));
            }
            // Alpha takes the larger of the two values, not the result of an OVER composition.
            d[3] = uint8_t(std::max(sa, int(d[3])));
        }
    }
    // The surface's memory was written outside cairo, so cairo is told it changed.
    cairo_surface_mark_dirty(surface_);
}

// Fill and text colours are only stored and used at the next fill or text call. Pen colour and
// width call settle() first.
void MvBitmapCanvas::setFillColor(float r, float g, float b, float a) { fill_ = quantise(r, g, b, a); }
void MvBitmapCanvas::setTextColor(float r, float g, float b, float a) { text_ = quantise(r, g, b, a); }
void MvBitmapCanvas::setPenColor(float r, float g, float b, float a) {
    settle();
    pen_ = quantise(r, g, b, a);
}
void MvBitmapCanvas::setPenColor(const MvColour& c) { setPenColor(c.red, c.green, c.blue, c.alpha); }
void MvBitmapCanvas::setPenWidth(float width) {
    settle();
    // Stored in device pixels: width 1 at scale 2 gives 2.
    penWidth_ = double(width * scale_);
}

// Takes device pixels, already scaled; rectangles with a negative side are ignored.
void MvBitmapCanvas::strokeRect(double x, double y, double w, double h) {
    settle();
    if (!cr_ || w < 0 || h < 0) return;
    const double o = strokeOffset(penWidth_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, x + o, y + o, w, h);
    use(pen_);
    cairo_set_line_width(cr_, penWidth_);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr_);
}

void MvBitmapCanvas::fillRect(float x, float y, float width, float height, bool withBorder) {
    settle();
    if (!cr_) return;
    const float px = x * scale_, py = y * scale_, pw = width * scale_, ph = height * scale_;
    if (pw > 0 && ph > 0) {
        cairo_new_path(cr_);
        cairo_rectangle(cr_, px, py, pw, ph);
        use(fill_);
        cairo_fill(cr_);
    }
    // The border runs inside the fill: a 10-pixel-wide rectangle with a 1-pixel pen is stroked
    // from x to x + 9.
    if (withBorder) strokeRect(px, py, double(pw) - 1, double(ph) - 1);
}

void MvBitmapCanvas::fillRectBounds(float left, float top, float right, float bottom, bool withBorder) {
    settle();
    if (!cr_) return;
    const float l = left * scale_, t = top * scale_, r = right * scale_, b = bottom * scale_;
    // Bounds are inclusive: left 0 and right 9 fill 10 pixels.
    if (r - l + 1 > 0 && b - t + 1 > 0) {
        cairo_new_path(cr_);
        cairo_rectangle(cr_, l, t, double(r - l) + 1, double(b - t) + 1);
        use(fill_);
        cairo_fill(cr_);
    }
    if (withBorder) strokeRect(l, t, double(r - l), double(b - t));
}

void MvBitmapCanvas::drawRect(float x, float y, float width, float height) {
    // Same geometry as fillRect's border.
    strokeRect(x * scale_, y * scale_, double(width * scale_) - 1, double(height * scale_) - 1);
}

void MvBitmapCanvas::drawRectBounds(float left, float top, float right, float bottom) {
    strokeRect(left * scale_, top * scale_, double((right - left) * scale_), double((bottom - top) * scale_));
}

void MvBitmapCanvas::fillRoundedRect(float x, float y, float width, float height, float radius, bool withBorder) {
    settle();
    if (!cr_) return;
    const double px = x * scale_, py = y * scale_;
    // right and bottom are inclusive, as in drawRect, and a negative radius counts as 0.
    const double right = px + double(width * scale_) - 1, bottom = py + double(height * scale_) - 1;
    const double r = std::max(0.0, double(radius * scale_));
    auto path = [&](double o) {
        cairo_new_path(cr_);
        // Four quarter circles of the d x d corner boxes, clockwise from the top-left.
        cairo_arc(cr_, px + r + o, py + r + o, r, M_PI, 1.5 * M_PI);
        cairo_arc(cr_, right - r + o, py + r + o, r, 1.5 * M_PI, 2 * M_PI);
        cairo_arc(cr_, right - r + o, bottom - r + o, r, 0, 0.5 * M_PI);
        cairo_arc(cr_, px + r + o, bottom - r + o, r, 0.5 * M_PI, M_PI);
        cairo_close_path(cr_);
    };
    path(0.0);
    use(fill_);
    cairo_fill(cr_);
    if (withBorder) {
        // Only the border path is shifted to the pixel grid; the fill keeps whole coordinates.
        path(strokeOffset(penWidth_));
        use(pen_);
        cairo_set_line_width(cr_, penWidth_);
        cairo_stroke(cr_);
    }
}

void MvBitmapCanvas::fillCircle(float cx, float cy, float radius) {
    settle();
    if (!cr_ || radius <= 0) return;
    cairo_new_path(cr_);
    cairo_arc(cr_, cx * scale_, cy * scale_, double(radius * scale_), 0, 2 * M_PI);
    use(fill_);
    cairo_fill(cr_);
}

void MvBitmapCanvas::fillPie(float x, float y, float width, float height, float startAngle, float sweepAngle) {
    settle();
    // Angles are in degrees and the sweep is held to ±360. A unit circle is scaled to the ellipse
    // inside the box. The path survives cairo_restore, and the fill is made with the restored
    // transform.
    if (!cr_ || width <= 0 || height <= 0 || sweepAngle == 0) return;
    const double w = width * scale_, h = height * scale_;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_translate(cr_, x * scale_ + w / 2, y * scale_ + h / 2);
    cairo_scale(cr_, w / 2, h / 2);
    // With y downwards cairo's angles already turn clockwise.
    const double a0 = double(startAngle) * M_PI / 180.0;
    const double sweep = std::clamp(double(sweepAngle), -360.0, 360.0) * M_PI / 180.0;
    cairo_move_to(cr_, 0, 0);
    if (sweep > 0)
        cairo_arc(cr_, 0, 0, 1, a0, a0 + sweep);
    else
        cairo_arc_negative(cr_, 0, 0, 1, a0, a0 + sweep);
    cairo_close_path(cr_);
    cairo_restore(cr_);
    use(fill_);
    cairo_fill(cr_);
}

void MvBitmapCanvas::drawLine(float x1, float y1, float x2, float y2) {
    if (!cr_) return;
    const double o = strokeOffset(penWidth_);
    const double ax = x1 * scale_ + o, ay = y1 * scale_ + o, bx = x2 * scale_ + o, by = y2 * scale_ + o;
    // While batching, the line joins one shared path that is stroked with the pen colour and width
    // current at the time of the stroke.
    if (batching_) {
        // The pixels the stroke can touch: the segment's box grown by the square cap
        // (half the width, or its diagonal for slanted lines) and one pixel of
        // antialiasing. A line touching the collected ones is stroked separately.
        const double grow = penWidth_ / 2.0 * ((ax == bx || ay == by) ? 1.0 : M_SQRT2);
        const double lo[2] = {std::min(ax, bx) - grow, std::min(ay, by) - grow};
        const double hi[2] = {std::max(ax, bx) + grow, std::max(ay, by) + grow};
        // Coordinates are held to ±1e6 before the int casts; non-finite lines are dropped.
        if (!std::isfinite(lo[0] + lo[1] + hi[0] + hi[1])) return;
        const int left = int(std::floor(std::max(lo[0], -1e6))), top = int(std::floor(std::max(lo[1], -1e6)));
        const int right = int(std::ceil(std::min(hi[0], 1e6))), bottom = int(std::ceil(std::min(hi[1], 1e6)));
        // When the new line's box meets the batch's box, the batch is stroked first, so
        // overlapping lines blend one after another as unbatched lines would.
        if (batchedLines_ && left < batchRight_ && right > batchLeft_ && top < batchBottom_ && bottom > batchTop_)
            strokeBatch();
        if (batchedLines_ == 0) {
            cairo_new_path(cr_);
            batchLeft_ = left, batchTop_ = top, batchRight_ = right, batchBottom_ = bottom;
        } else {
            batchLeft_ = std::min(batchLeft_, left), batchTop_ = std::min(batchTop_, top);
            batchRight_ = std::max(batchRight_, right), batchBottom_ = std::max(batchBottom_, bottom);
        }
        cairo_move_to(cr_, ax, ay);
        cairo_line_to(cr_, bx, by);
        ++batchedLines_;
        return;
    }
    cairo_new_path(cr_);
    cairo_move_to(cr_, ax, ay);
    cairo_line_to(cr_, bx, by);
    use(pen_);
    cairo_set_line_width(cr_, penWidth_);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
    cairo_stroke(cr_);
}

void MvBitmapCanvas::beginLineBatch() {
    settle();
    // Batching starts only when batchingEnabled_ allows it.
    batching_ = batchingEnabled_;
}

void MvBitmapCanvas::endLineBatch() {
    settle();
    batching_ = false;
}

void MvBitmapCanvas::strokeBatch() {
    // The count drops to zero even without a context, so the next batched line starts a new path.
    batchedLines_ = 0;
    if (!cr_) return;
    use(pen_);
    cairo_set_line_width(cr_, penWidth_);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
    cairo_stroke(cr_);
}

PangoContext* MvBitmapCanvas::pangoContext() {
    // A context built on another thread is dropped, with every kept layout, and built again on
    // this one.
    if (pango_ && pangoThread_ != std::this_thread::get_id()) dropLayouts();
    if (pango_) return pango_;
    pango_ = pango_cairo_create_context(cr_);
    pangoThread_ = std::this_thread::get_id();
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey antialiasing (a transparent canvas has no sub-pixel order) and unhinted
    // metrics, so that text measures the same at every scale and on every screen.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_, options);
    cairo_font_options_destroy(options);
    return pango_;
}

void MvBitmapCanvas::dropLayouts() {
    for (KeptLayout& kept : layouts_) {
        if (kept.layout) g_object_unref(kept.layout);
        kept = KeptLayout();
    }
    if (pango_) g_object_unref(pango_);
    pango_ = nullptr;
}

PangoLayout* MvBitmapCanvas::makeLayout(const MvString& text, const MvString& fontName, float pixelSize, int style,
                                        int wrapWidth) {
    PangoContext* context = pangoContext();
    const std::u16string_view textView = text.text ? std::u16string_view(text.text) : std::u16string_view();
    const std::u16string_view fontView = fontName.text ? std::u16string_view(fontName.text) : std::u16string_view();
    KeptLayout* slot = &layouts_[0];
    for (KeptLayout& kept : layouts_) {
        // A hit needs the same text, font name (case counts here), size, style and wrap width, and
        // refreshes the slot's use stamp.
        if (kept.layout && kept.size == pixelSize && kept.style == style && kept.wrapWidth == wrapWidth &&
            kept.text == textView && kept.font == fontView) {
            kept.used = ++layoutClock_;
            return kept.layout;
        }
        // The lowest use stamp marks the least recently used slot; the loop only reaches this once
        // every slot has been compared.
        if (kept.used < slot->used) slot = &kept;
    }
    // The least recently used one is built anew.
    if (!slot->layout) slot->layout = pango_layout_new(context);
    PangoLayout* layout = slot->layout;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The font cache is shared between canvases, hence the lock.
        pango_layout_set_font_description(layout, fontFor(fontName, pixelSize, style));
    }
    std::string utf8 = text.toStdString();
    pango_layout_set_text(layout, utf8.c_str(), int(utf8.size()));
    // wrapWidth is in pango units; a negative value turns wrapping off.
    pango_layout_set_width(layout, wrapWidth < 0 ? -1 : wrapWidth);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    slot->text.assign(textView);
    slot->font.assign(fontView);
    slot->size = pixelSize;
    slot->style = style;
    slot->wrapWidth = wrapWidth;
    slot->used = ++layoutClock_;
    g_layoutBuilds.fetch_add(1, std::memory_order_relaxed);
    return layout;
}

void MvBitmapCanvas::drawText(float x, float y, const MvString& text, const MvString& fontName, float fontSize,
                              int style, int alignment, int boxWidth, int boxHeight) {
    settle();
    if (!cr_ || text.isEmpty()) return;
    // The font size is scaled like the coordinates, and the text is laid out on one line.
    PangoLayout* layout = makeLayout(text, fontName, fontSize * scale_, style, -1);  // one line
    const int bw = int(std::lrintf(float(boxWidth) * scale_));
    const int bh = int(std::lrintf(float(boxHeight) * scale_));
    double px = x * scale_, py = y * scale_;
    // Alignment -1 or an empty box draws at x, y with the layout's own origin.
    if (alignment != -1 && bw >= 1 && bh >= 1) {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        const double lw = double(logical.width) / PANGO_SCALE, lh = double(logical.height) / PANGO_SCALE;
        // Horizontal: 0 left, 1 centre, 2 right; vertical: 0 top, 1 centre, 2 bottom.
        static const int kHorizontal[9] = {1, 1, 2, 2, 2, 1, 0, 0, 0};
        static const int kVertical[9] = {1, 0, 0, 1, 2, 2, 2, 1, 0};
        const int hz = (alignment >= 0 && alignment <= 8) ? kHorizontal[alignment] : 0;
        const int vt = (alignment >= 0 && alignment <= 8) ? kVertical[alignment] : 0;
        px += hz == 1 ? (bw - lw) / 2 : hz == 2 ? bw - lw : 0.0;
        py += vt == 1 ? (bh - lh) / 2 : vt == 2 ? bh - lh : 0.0;
        // Subtracting the logical rectangle's origin puts that rectangle, not the layout's origin,
        // where it was placed.
        px -= double(logical.x) / PANGO_SCALE;
        py -= double(logical.y) / PANGO_SCALE;
    }
    use(text_);
    cairo_move_to(cr_, px, py);
    pango_cairo_show_layout(cr_, layout);
}

void MvBitmapCanvas::drawTextWrapped(float x, float y, float width, float height, const MvString& text,
                                     const MvString& fontName, float fontSize, int style) {
    settle();
    if (!cr_ || text.isEmpty() || width <= 0 || height <= 0) return;
    PangoLayout* layout =
        makeLayout(text, fontName, fontSize * scale_, style, int(double(width * scale_) * PANGO_SCALE));
    cairo_save(cr_);
    cairo_rectangle(cr_, x * scale_, y * scale_, width * scale_, height * scale_);
    cairo_clip(cr_);
    use(text_);
    cairo_move_to(cr_, x * scale_, y * scale_);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
}

// Each pushClip saves cairo's state and must be matched by one popClip; a negative side gives an
// empty clip.
void MvBitmapCanvas::pushClip(float x, float y, float width, float height) {
    settle();
    if (!cr_) return;
    cairo_save(cr_);
    cairo_rectangle(cr_, double(x) * scale_, double(y) * scale_, double(std::max(width, 0.0f)) * scale_,
                    double(std::max(height, 0.0f)) * scale_);
    cairo_clip(cr_);
}

void MvBitmapCanvas::popClip() {
    settle();
    if (cr_) cairo_restore(cr_);
}

void MvBitmapCanvas::measureText(const MvString& text, const MvString& fontName, float fontSize, int style,
                                 float* width, float* height) {
    float w = 0, h = 0;
    if (cr_ && !text.isEmpty()) {
        // Sizes are measured at the font size as given, without the canvas's scale.
        PangoLayout* layout = makeLayout(text, fontName, fontSize, style, -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        w = float(logical.width) / PANGO_SCALE;
        h = float(logical.height) / PANGO_SCALE;
    }
    // One pixel is added to each measure, so empty text measures 1 × 1.
    if (width) *width = w + 1;
    if (height) *height = h + 1;
}

void MvBitmapCanvas::measureBoundaries(const std::u16string& text, const MvString& fontName, float fontSize,
                                       int style, std::vector<float>* xs) {
    if (!xs) return;
    const size_t n = text.size();
    // xs gets one position per UTF-16 unit plus the end: n + 1 entries, all 0 for empty text.
    xs->assign(n + 1, 0.0f);
    if (!cr_ || n == 0) return;
    // UTF-8 of the text, and the byte offset each unit starts at (a lone surrogate is
    // written as U+FFFD).
    std::string utf8;
    utf8.reserve(n * 3);
    std::vector<int> byteOf(n + 1, 0);
    auto put = [&utf8](uint32_t c) {
        if (c < 0x80) {
            utf8 += char(c);
        } else if (c < 0x800) {
            utf8 += char(0xC0 | (c >> 6));
            utf8 += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += char(0xE0 | (c >> 12));
            utf8 += char(0x80 | ((c >> 6) & 0x3F));
            utf8 += char(0x80 | (c & 0x3F));
        } else {
            utf8 += char(0xF0 | (c >> 18));
            utf8 += char(0x80 | ((c >> 12) & 0x3F));
            utf8 += char(0x80 | ((c >> 6) & 0x3F));
            utf8 += char(0x80 | (c & 0x3F));
        }
    };
    for (size_t i = 0; i < n; ++i) {
        byteOf[i] = int(utf8.size());
        const char16_t u = text[i];
        // For a surrogate pair, both units start at the same byte, so the second unit's boundary
        // equals the pair's start.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            put(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
            byteOf[i + 1] = byteOf[i];
            ++i;
            continue;
        }
        put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    byteOf[n] = int(utf8.size());

    // A layout of its own (the text is not an MvString), from the canvas's context.
    PangoLayout* layout = pango_layout_new(pangoContext());
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        pango_layout_set_font_description(layout, fontFor(fontName, fontSize, style));
    }
    g_layoutBuilds.fetch_add(1, std::memory_order_relaxed);
    pango_layout_set_text(layout, utf8.c_str(), int(utf8.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // The start of every cluster, by byte offset: one walk over the layout.
    std::vector<float> atByte(utf8.size() + 1, -1.0f);
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        const int index = pango_layout_iter_get_index(it);
        if (index < 0 || index >= int(utf8.size())) continue;
        PangoRectangle cluster;
        pango_layout_iter_get_cluster_extents(it, nullptr, &cluster);
        atByte[size_t(index)] = float(cluster.x - logical.x) / PANGO_SCALE;
    } while (pango_layout_iter_next_cluster(it));
    pango_layout_iter_free(it);
    // The end of the text is at the layout's full logical width.
    atByte[utf8.size()] = float(logical.width) / PANGO_SCALE;
    g_object_unref(layout);
    float last = 0.0f;
    for (float& x : atByte) {
        if (x < 0) x = last;
        last = x;
    }
    // Example: for "ab", byteOf is 0, 1, 2, and xs holds 0, the width of "a", and the full width.
    for (size_t i = 0; i <= n; ++i) (*xs)[i] = atByte[size_t(byteOf[i])];
}

// For tests: the next start asks for the screen's DPI again.
void resetCanvasDpiForTests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The next start takes the screen's DPI again.
    g_dpiFactor = -1.0f;
}
