// MvBitmapCanvas: the software drawing surface of skin nodes (texts, shapes, data
// views), drawn with cairo and pango into a 32-bit premultiplied image whose pixels
// are handed to a texture.
//
// Coordinates, sizes, pen widths and font sizes are in node units and multiplied by
// the canvas scale; only the block operations (readPixels, blendPixels, getPixels)
// work on pixels. Whole-unit fills cover whole pixels and one-unit outlines light
// single pixels. Font sizes are pixel sizes at scale 1 whatever the screen's DPI.
//
// A canvas is used by one thread at a time; the font cache and the shared measuring
// canvas are shared by all threads under their own lock.
#pragma once

#include "common/MvString.h"

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct MvColour;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;

class MvBitmapCanvas {
public:
    MvBitmapCanvas(int width, int height, float scale);
    ~MvBitmapCanvas();
    MvBitmapCanvas(const MvBitmapCanvas&) = delete;
    MvBitmapCanvas& operator=(const MvBitmapCanvas&) = delete;

    float getScale() const { return scale_; }
    int getPixelWidth() const { return pixelWidth_; }
    int getPixelHeight() const { return pixelHeight_; }
    int64_t getBufferLength() const { return bufferLength_; }

    void clear();        // transparent black
    void clearOpaque();  // opaque black
    // The pixels, premultiplied, in the byte order the renderer takes (blue, green,
    // red, alpha when rendererUsesBGRA, else red, green, blue, alpha). The buffer is
    // the canvas's and valid until the next call or the canvas's end.
    const uint8_t* getPixels();
    // The bitmap itself, premultiplied, blue, green, red, alpha, rows *strideBytes apart:
    // what a texture takes without a copy (see MvTexture::refreshFromBGRA). Null when the
    // canvas has no bitmap. Valid until the next drawing call.
    const uint8_t* bitmapData(int* strideBytes);
    // Copies a block of pixels (bytes as stored: blue, green, red, alpha) into out,
    // packed; the parts of the block outside the bitmap read as zero.
    void readPixels(int x, int y, int width, int height, uint8_t* out);
    // Blends a block of a straight-alpha 32-bit image (srcStride pixels wide,
    // srcHeight rows) onto the bitmap at (dstX, dstY); the block is clipped against
    // both images.
    void blendPixels(const uint8_t* src, int srcX, int srcY, int width, int height, int srcStride, int srcHeight,
                     int dstX, int dstY, bool swapRedBlue);

    void setFillColor(float r, float g, float b, float a);
    void setTextColor(float r, float g, float b, float a);
    void setPenColor(float r, float g, float b, float a);
    void setPenColor(const MvColour& colour);
    void setPenWidth(float width);

    void fillRect(float x, float y, float width, float height, bool withBorder);
    void fillRectBounds(float left, float top, float right, float bottom, bool withBorder);
    void drawRect(float x, float y, float width, float height);
    void drawRectBounds(float left, float top, float right, float bottom);
    void fillRoundedRect(float x, float y, float width, float height, float radius, bool withBorder);
    void fillCircle(float cx, float cy, float radius);
    // Angles in degrees, clockwise from the positive x axis.
    void fillPie(float x, float y, float width, float height, float startAngle, float sweepAngle);
    void drawLine(float x1, float y1, float x2, float y2);
    // Between these two the lines are collected into one path and stroked together
    // (at the end, or earlier when a line would touch a pixel of the lines already
    // collected, or before any other drawing): the pixels equal one stroke per line.
    void beginLineBatch();
    void endLineBatch();
    // Off: every line is stroked on its own (tests compare the two).
    void setLineBatching(bool on) { batchingEnabled_ = on; }
    void flushFills() {}
    void flushStrokes() {}

    // Alignment codes: 0 centre, 1 top, 2 top-right, 3 right, 4 bottom-right,
    // 5 bottom, 6 bottom-left, 7 left, 8 top-left; -1 (or a box below one pixel)
    // draws from the point without a box. Style: 0 bold, 1 italic, 2 bold italic,
    // anything else regular.
    void drawText(float x, float y, const MvString& text, const MvString& fontName, float fontSize, int style,
                  int alignment, int boxWidth, int boxHeight);
    void drawTextWrapped(float x, float y, float width, float height, const MvString& text,
                         const MvString& fontName, float fontSize, int style);
    // One line in the font at fontSize (not scaled): the size of its box plus 1 each,
    // in node units; 1 x 1 for an empty text.
    // The x of every boundary of text (UTF-16 units; index 0 .. text's length, the
    // last one the text's width) from one layout, in the units measureText returns.
    // A boundary inside a cluster (the second half of a surrogate pair, a combining
    // mark) has its cluster's start.
    void measureBoundaries(const std::u16string& text, const MvString& fontName, float fontSize, int style,
                           std::vector<float>* xs);
    // Drawing is limited to the rectangle (node units) until the matching popClip;
    // nested clips intersect.
    void pushClip(float x, float y, float width, float height);
    void popClip();
    void measureText(const MvString& text, const MvString& fontName, float fontSize, int style, float* width,
                     float* height);

private:
    struct Colour {
        double r = 0, g = 0, b = 0, a = 1;
    };
    static Colour quantise(float r, float g, float b, float a);
    void use(const Colour& c);
    void strokeRect(double x, double y, double w, double h);
    // The canvas's pango context (made on first use, on the thread that uses it: pango's
    // font maps are per thread).
    PangoContext* pangoContext();
    // A layout of the text in the font, one line (wrapWidth < 0) or word-wrapped at
    // wrapWidth pango units. The canvas keeps its last few layouts: the same text, font
    // and width take the kept one. Owned by the canvas, valid until the next call.
    PangoLayout* makeLayout(const MvString& text, const MvString& fontName, float pixelSize, int style,
                            int wrapWidth);
    void dropLayouts();
    // Strokes the lines a batch has collected so far.
    void strokeBatch();
    void settle() {
        if (batchedLines_) strokeBatch();
    }

    bool batchingEnabled_ = true;
    bool batching_ = false;
    int batchedLines_ = 0;
    // Pixel bounds of the collected lines (left, top inclusive; right, bottom exclusive).
    int batchLeft_ = 0, batchTop_ = 0, batchRight_ = 0, batchBottom_ = 0;

    float scale_;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    int64_t bufferLength_ = 0;
    uint8_t* upload_ = nullptr;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    Colour fill_, text_, pen_;
    double penWidth_ = 1.0;

    struct KeptLayout {
        PangoLayout* layout = nullptr;
        std::u16string text;
        std::u16string font;
        float size = 0;
        int style = 0;
        int wrapWidth = -1;
        uint64_t used = 0;
    };
    PangoContext* pango_ = nullptr;
    std::thread::id pangoThread_;
    std::array<KeptLayout, 4> layouts_;
    uint64_t layoutClock_ = 0;
};

// The largest side of a canvas in pixels: the largest texture the render engine
// takes (the GL engine sets it from the driver's limit; 16384 until then). A larger
// canvas is held to it, with one log line.
void setCanvasSizeLimit(int pixels);
int getCanvasSizeLimit();

// Counted start and stop of the shared canvas state. startCanvasGraphics runs on the
// GUI thread: it reads the screen's pixels per inch once (for the log only).
void startCanvasGraphics();
void stopCanvasGraphics();
// The same with the screen's DPI given (tests, and when there is no screen).
void startCanvasGraphicsWithDpi(int dpiX, int dpiY);

// measureText on the shared 100 x 100 measuring canvas of that scale (made anew when
// the scale changes).
void measureTextSize(const MvString& text, const MvString& fontName, float fontSize, int style, float* width,
                     float* height, float scale);

// measureBoundaries on the shared measuring canvas of that scale.
void measureTextBoundaries(const std::u16string& text, const MvString& fontName, float fontSize, int style,
                           std::vector<float>* xs, float scale);

// For tests: fonts in the cache, and how often the measuring canvas was made.
int canvasFontCacheSize();
// Pango layouts built by all canvases so far (a kept layout used again is not counted).
int64_t canvasLayoutBuilds();
int measuringCanvasCreations();
