// The texture interface every on-screen element draws through, and the choice of the
// render engine that makes textures.
//
// Textures are made, filled, drawn and read back on the render thread, which owns the
// OpenGL context. Deleting a texture is allowed on any thread (its graphics objects are
// freed at the render thread's next pass).
#pragma once

#include <atomic>
#include <cstdint>

struct MvGLDevice;
struct MvGLContext;

// Render-engine codes. Only kRenderEngineGL33 has an implementation; 1 and 2 answer
// as an unset engine does.
constexpr int kRenderEngineNone = 0;
constexpr int kRenderEngineGL33 = 3;

// Pixel formats of data handed to a texture: four bytes per pixel, or three (stored
// with alpha 255). Rows are tightly packed, top row first, red first (see
// rendererUsesBGRA).
constexpr int kPixelFormat32 = 1;
constexpr int kPixelFormat24 = 2;

// Blend modes of the region draws: 1 straight alpha, 2 premultiplied alpha.
constexpr int kBlendAlpha = 1;
constexpr int kBlendPremultiplied = 2;

class MvTexture {
public:
    MvTexture(int dynamic, float scale);
    virtual ~MvTexture();
    MvTexture(const MvTexture&) = delete;
    MvTexture& operator=(const MvTexture&) = delete;

    // Makes the texture a render target of that size (1), or 0 on failure. A texture
    // that already is a render target of that size and format is left as it is.
    virtual int initDrawToTexture(int width, int height, int pixelFormat) = 0;
    // Another size or format: (re)creates the resource, filled with the pixels or
    // empty. The same: replaces the pixels of a dynamic texture (null pixels: 0,
    // nothing changes). 1 on success, 0 on failure; a failed creation leaves the
    // texture empty (sizes -1). 32-bit pixels have straight alpha; a texture written
    // once (not dynamic) keeps them premultiplied, which straight-alpha draws read as
    // the same picture with clean edges when scaled, and which getContent gives back
    // straight (to the precision premultiplied bytes hold).
    virtual int initWithOrRefreshData(const uint8_t* pixels, int width, int height, int pixelFormat,
                                      bool forRenderTarget) = 0;
    virtual void setNearestFilter(bool on);
    // The texture bound as second texture when this one is drawn whole (not owned;
    // null removes it: the texture itself is bound there). The flag is not read.
    virtual void setMaskTexture(MvTexture* mask, bool flag);
    // Draws the whole texture over the whole current target, moved (in quad units: 2 =
    // half the target's width), scaled and rotated, with the custom shader when one is
    // set. flipVertical and useShader are not read.
    virtual void draw(float x, float y, float scaleX, float scaleY, float rotationDegrees, float opacity,
                      bool flipVertical, bool useShader) = 0;
    // Draws a source rectangle (texture units: pixels / scale) at a destination
    // position (view units, origin top-left) at its own size, scaled and rotated
    // about its centre.
    virtual void drawRegion(float srcX, float srcY, float srcWidth, float srcHeight, float dstX, float dstY,
                            int blendMode, float scaleX, float scaleY, float rotationDegrees, float opacity,
                            bool flip) = 0;
    // Draws a source rectangle into a destination rectangle; a negative destination
    // size takes the source's.
    virtual void drawRegionStretched(float srcX, float srcY, float srcWidth, float srcHeight, float dstX,
                                     float dstY, float dstWidth, float dstHeight, int blendMode, int reserved,
                                     bool flip) = 0;
    // Draws a source rectangle whose alpha is cut by one or two masks, each read at its
    // own offset, at full opacity.
    virtual void drawRegionMasked(float srcX, float srcY, float srcWidth, float srcHeight, float dstX,
                                  float dstY, MvTexture* mask1, float mask1X, float mask1Y, MvTexture* mask2,
                                  float mask2X, float mask2Y, float scaleX, float scaleY,
                                  float rotationDegrees) = 0;
    // begin: directs all following drawing into this render target, cleared to opaque
    // black; end: gives drawing back to the target that was current at begin. 1 / 0.
    virtual int drawToTexture(bool begin) = 0;
    // Copies the pixels (4 bytes per pixel, rows packed, top row first, red first).
    // A size other than the texture's: false and the buffer zero-filled; a size
    // that is not positive: false and nothing written.
    virtual bool getContent(uint8_t* buffer, int width, int height) = 0;
    // A fragment shader used by draw() from the next draw on (see MvTextureGL.h for
    // what the source defines). Always 1; a source that does not compile is logged
    // and the texture draws as without one.
    virtual int setShader(const char* source, const char* entryPoint) = 0;
    // Fills the texture (made anew for another size, as initWithOrRefreshData does) from
    // premultiplied 4-byte pixels in blue, green, red, alpha order whose rows are
    // rowPixels apart: a cairo image as it stands. 1 on success, 0 on failure.
    virtual int refreshFromBGRA(const uint8_t* pixels, int width, int height, int rowPixels);
    virtual void setMix(float value) = 0;
    virtual void setTimes(float deltaTime, float totalTime) = 0;
    virtual int getWidth() { return width; }
    virtual int getHeight() { return height; }

    int32_t dynamic = 0;
    int32_t nearestFilter = 0;
    int32_t width = -1;
    int32_t height = -1;
    int32_t allocatedWidth = -1;
    int32_t allocatedHeight = -1;
    int32_t pixelFormat = kPixelFormat32;
    MvTexture* maskTexture = nullptr;
    // Texels per texture unit: source rectangles are given in units and multiplied
    // by it (1 for pixel-sized pictures, 2 for high-resolution skin images).
    float scale = 1.0f;
};

// Textures in existence (made and not yet deleted), of every engine.
int liveTextureCount();

// Render-engine state: written by setRenderEngine on the render thread.
extern std::atomic<int> g_renderEngine;  // also set on the GUI thread when the video window is made
extern MvGLDevice* g_renderDevice;
extern MvGLContext* g_renderContext;

// A new, empty texture of the engine in use (caller owns; delete it to free it), or
// null with "error creating texture: please set the rendering engine first".
MvTexture* createTexture(int dynamic, float scale);
// A texture for a node's canvas: with the OpenGL engine its pixels live in a rectangle
// of a shared atlas page, so that many canvases draw in one run. Otherwise as
// createTexture(1, scale).
MvTexture* createCanvasTexture(float scale);
// The draws of an element that changes every pass while it moves (a turning platter):
// queued between these two calls, during the skin's kept pass they are drawn over its
// kept picture each pass instead of into it, so that the kept picture does not have to
// be drawn anew around them. The picture is the same. Calls nest; outside a kept pass
// drawing is unchanged. Render thread.
void beginMovingDraws();
void endMovingDraws();
class MvMovingDraws {
public:
    explicit MvMovingDraws(bool moving) : moving_(moving) {
        if (moving_) beginMovingDraws();
    }
    ~MvMovingDraws() {
        if (moving_) endMovingDraws();
    }
    MvMovingDraws(const MvMovingDraws&) = delete;
    MvMovingDraws& operator=(const MvMovingDraws&) = delete;

private:
    bool moving_;
};
// Tests: a function that makes every texture instead of the engine (null removes it).
// While one is installed rendererUsesBGRA answers false without a log line.
using MvCreateTextureHook = MvTexture* (*)(int dynamic, float scale);
void setCreateTextureHook(MvCreateTextureHook hook);
// Stores the engine code with the engine's device record and context.
void setRenderEngine(int engine, MvGLDevice* device, MvGLContext* context);
// False for the OpenGL engine (pixel data red, green, blue, alpha); with no engine
// set it logs "error: please set the rendering engine first" and answers true.
bool rendererUsesBGRA();
