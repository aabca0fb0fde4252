/*
 * Builds the pixel buffers of overlay items from their text or picture path.
 * loadOverlayItemGraphics frees what the item held, zeroes its counts and sends it to loadText or
 * loadPicture by type; each returns 1 with the item's buffers, frame count and size set, or 0
 * leaving them empty. Text is drawn white on one shared canvas, its brightness becomes alpha and
 * the item's colour fills every pixel. Pictures are decoded into frames, capped at
 * kMaxOverlayFrames, and may be narrowed, made clear where a GIF is magenta, or widened to 4 bytes
 * per pixel. The canvas is made on first use and lives until releaseOverlayTextCanvas.
 */
#include "gui/MvOverlayGraphics.h"

#include "common/MvLog.h"
#include "common/MvString.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvImageDecode.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvVideoOverlay.h"

#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Held across the whole clear, measure, draw and read of one text, so two texts never share a
// canvas state.
std::mutex g_textMutex;  // the text canvas
MvBitmapCanvas* g_textCanvas = nullptr;

constexpr int kMaxOpaqueWidth = 1024;

void clearCounts(MvOverlayItem* item) {
    item->frameCount = 0;
    item->bufferCount = 0;
    item->pixelWidth = 0;
    item->pixelHeight = 0;
    item->buffers = nullptr;
}

// NaN and values at or below 0 give 0, 1 and above give 255, others round: 0.5 gives lround(127.5)
// = 128.
uint8_t colourByte(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return uint8_t(std::lround(double(value) * 255.0));
}

int loadText(MvOverlayItem* item) {
    const size_t length = strnlen(item->text, sizeof item->text);
    if (length == 0) return 0;  // measureText answers 1 x 1 for an empty text
    const MvString text(item->text, length);
    const size_t fontLength = strnlen(item->fontName, sizeof item->fontName);
    // strnlen bounds both reads because the fixed-size fields may be full with no terminator.
    const MvString font = fontLength ? MvString(item->fontName, fontLength) : MvString("Arial");

    std::lock_guard<std::mutex> lock(g_textMutex);
    if (!g_textCanvas) {
        g_textCanvas = new MvBitmapCanvas(kOverlayTextCanvasWidth, kOverlayTextCanvasHeight, 1.0f);
        g_textCanvas->setTextColor(1.0f, 1.0f, 1.0f, 1.0f);
    }
    MvBitmapCanvas& canvas = *g_textCanvas;
    if (canvas.getPixelWidth() < 1 || canvas.getPixelHeight() < 1) return 0;
    // The canvas is reused, so it is cleared to opaque black first; the coverage read below then
    // comes from this text alone.
    canvas.clearOpaque();
    float measuredWidth = 0, measuredHeight = 0;
    canvas.measureText(text, font, float(item->fontSize), item->fontStyle, &measuredWidth, &measuredHeight);
    if (!(measuredWidth > 0.0f) || !(measuredHeight > 0.0f)) return 0;
    canvas.drawText(0, 0, text, font, float(item->fontSize), item->fontStyle, -1, 0, 0);

    // A text wider or taller than the canvas is cut to the canvas size rather than refused.
    int width = int(std::lround(measuredWidth));
    int height = int(std::lround(measuredHeight));
    if (width > canvas.getPixelWidth() || height > canvas.getPixelHeight()) {
        debugLog("warning: overlay text '%s' measures %d x %d pixels: clipped to %d x %d", item->text, width, height,
                 std::min(width, canvas.getPixelWidth()), std::min(height, canvas.getPixelHeight()));
        width = std::min(width, canvas.getPixelWidth());
        height = std::min(height, canvas.getPixelHeight());
    }
    if (width < 1 || height < 1) return 0;

    const size_t pixels = size_t(width) * size_t(height);
    auto* buffer = new uint8_t[pixels * 4];
    canvas.readPixels(0, 0, width, height, buffer);  // blue, green, red, alpha over opaque black
    const bool bgra = rendererUsesBGRA();
    const uint8_t r = colourByte(item->red), g = colourByte(item->green), b = colourByte(item->blue);
    const uint8_t first = bgra ? b : r, third = bgra ? r : b;
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = buffer + 4 * i;
        // White text on black makes brightness the coverage: a read pixel of 90, 120, 150 gives
        // alpha 120, and its colour becomes the item's colour, in blue-first order when the
        // renderer uses BGRA.
        const uint8_t coverage = uint8_t((unsigned(p[0]) + unsigned(p[1]) + unsigned(p[2])) / 3);
        p[0] = first;
        p[1] = g;
        p[2] = third;
        p[3] = coverage;
    }
    item->buffers = new uint8_t*[2]();
    item->buffers[0] = buffer;
    item->bufferCount = 1;
    item->frameCount = 1;
    item->pixelWidth = width;
    item->pixelHeight = height;
    item->is32Bit = 1;
    item->currentFrame = 0;
    return 1;
}

bool endsWithGif(const char* path, size_t length) {
    if (length < 3) return false;
    const char* e = path + length - 3;
    // OR-ing 0x20 lowers an upper-case letter, so ".GIF" and ".gif" both match.
    return (e[0] | 0x20) == 'g' && (e[1] | 0x20) == 'i' && (e[2] | 0x20) == 'f';
}

// An opaque picture (3 bytes per pixel, packed) scaled to 1024 pixels wide.
uint8_t* narrowed(uint8_t* rgb, int width, int height, int* newWidth, int* newHeight) {
    const int w = kMaxOpaqueWidth;
    // The height keeps the aspect ratio: 2048 x 1000 becomes 1024 x 500, and never less than 1
    // row.
    const int h = std::max(1, int(std::lround(double(height) * double(kMaxOpaqueWidth) / double(width))));
    wxLogNull quiet;
    wxImage image(width, height, rgb, true);
    image.Rescale(w, h, wxIMAGE_QUALITY_HIGH);
    const uint8_t* data = image.IsOk() ? image.GetData() : nullptr;
    if (!data) return nullptr;
    // Four bytes per pixel are allocated but only the packed 3-byte pixels filled, so the in-place
    // widening in loadPicture has room.
    auto* out = new uint8_t[size_t(w) * size_t(h) * 4]();
    std::memcpy(out, data, size_t(w) * size_t(h) * 3);
    *newWidth = w;
    *newHeight = h;
    return out;
}

int loadPicture(MvOverlayItem* item, int forceAlpha) {
    const size_t length = strnlen(item->text, sizeof item->text);
    // A path filling the whole field has no terminator and is not decoded.
    if (length == sizeof item->text) {
        debugLog("- - - [ERROR offline] NOT loaded image '%.*s'", int(length), item->text);
        return 0;
    }
    const char* path = item->text;
    uint8_t** frames = nullptr;
    int count = 0, width = 0, height = 0;
    bool alpha = false;
    decodeImageFile(path, &frames, &count, &alpha, &width, &height, rendererUsesBGRA());
    if (!frames || count < 1 || width < 1 || height < 1) {
        freeImageFrames(frames, count);  // the decoder logged the refusal
        return 0;
    }
    const bool gif = endsWithGif(path, length);
    if (count > kMaxOverlayFrames) {
        debugLog("warning: overlay animation '%s' has %d frames: the first %d are shown, %d dropped", path, count,
                 kMaxOverlayFrames, count - kMaxOverlayFrames);
        // Frames past the cap are freed here; the kept ones pass to the item below.
        for (int i = kMaxOverlayFrames; i < count; ++i) {
            delete[] frames[i];
            frames[i] = nullptr;
        }
    }
    const int kept = std::min(count, kMaxOverlayFrames);

    // Only a single opaque frame is narrowed; when scaling fails the original frame and size stay.
    if (!alpha && kept == 1 && width > kMaxOpaqueWidth) {
        int w = 0, h = 0;
        if (uint8_t* scaled = narrowed(frames[0], width, height, &w, &h)) {
            delete[] frames[0];
            frames[0] = scaled;
            width = w;
            height = h;
        }
    }
    const size_t framePixels = size_t(width) * size_t(height);

    if (gif && alpha) {
        // A GIF's frames come with a mask, not an alpha channel: pure magenta is clear.
        for (int f = 0; f < kept; ++f)
            for (size_t i = 0; i < framePixels; ++i) {
                uint8_t* p = frames[f] + 4 * i;
                // Red and blue are both 255 and green 0, so the test holds in RGB and BGR order
                // alike; all four bytes, alpha included, become 0.
                if (p[0] == 255 && p[1] == 0 && p[2] == 255) std::memset(p, 0, 4);
            }
    }
    if (!alpha && forceAlpha) {
        for (int f = 0; f < kept; ++f) {
            uint8_t* p = frames[f];
            // From the end backwards: the 4-byte pixel i never overwrites a 3-byte pixel
            // not yet moved.
            for (size_t i = framePixels; i-- > 0;) {
                const uint8_t c0 = p[3 * i], c1 = p[3 * i + 1], c2 = p[3 * i + 2];
                p[4 * i] = c0;
                p[4 * i + 1] = c1;
                p[4 * i + 2] = c2;
                // Widened pixels are fully opaque: pixel 1's bytes 3 to 5 move to 4 to 6 and byte
                // 7 becomes 255.
                p[4 * i + 3] = 255;
            }
        }
        alpha = true;
    }

    item->buffers = new uint8_t*[size_t(std::max(kept, 2))]();
    for (int f = 0; f < kept; ++f) item->buffers[f] = frames[f];
    // Only the pointer array is freed: the kept frames now belong to item->buffers.
    delete[] frames;
    item->frameCount = kept;
    item->bufferCount = kept;
    item->pixelWidth = width;
    item->pixelHeight = height;
    // 1 tells the renderer the buffers hold 4 bytes per pixel, 0 that they hold 3.
    item->is32Bit = alpha ? 1 : 0;
    item->currentFrame = 0;
    return 1;
}

}  // namespace

int loadOverlayItemGraphics(MvOverlayItem* item, int, int forceAlpha) {
    if (!item) return 0;
    // An item prepared again frees what it held.
    releaseOverlayItemGraphics(&item, 1, 1, 0);
    clearCounts(item);
    // Any other type returns 0 with the item already emptied.
    if (item->type == kOverlayText) return loadText(item);
    if (item->type == kOverlayPicture) return loadPicture(item, forceAlpha);
    return 0;
}

void releaseOverlayTextCanvas() {
    std::lock_guard<std::mutex> lock(g_textMutex);
    delete g_textCanvas;
    // The next loadText creates a fresh canvas.
    g_textCanvas = nullptr;
}
