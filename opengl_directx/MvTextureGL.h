// The OpenGL 3.3 core texture: an RGBA8 texture drawn as one textured quad, optionally
// through one or two masks or a custom fragment shader, usable as a render target and
// readable. Beside it, the drawing state all textures share: the base programs, the
// sprite batch and its vertex stream, the size of the current drawing surface and the
// line batch.
//
// Batching: draws are not issued one by one. Each draw is transformed on the CPU into
// four vertices (clip position, texture and mask coordinates, colour) and queued; queued
// draws of equal texture, masks, blending, filtering and program form one run, issued
// as one draw call. The batch is flushed, in order, whenever what it reads or writes
// changes: a render target begins or ends, a queued texture's pixels change, a texture
// is read back, deferred objects are deleted, the pass ends (flushSpriteBatch). Custom
// shader draws are runs of their own. Code that calls GL itself between texture draws
// flushes first.
//
// Orientation: row 0 of every texture is its top row, also for render targets (drawing
// into a texture flips clip-space y), so uploads, read-backs and region coordinates are
// top row first everywhere.
//
// Custom shaders: setShader takes GLSL 330 fragment code that defines vec4 <entry>()
// and may read the varyings vColor, vTexcoord, vTexcoordMask1, vTexcoordMask2, the
// samplers textureMain, textureMask1, textureMask2 and the uniform block
// ConstantBuffer { mat4 matFinal; vec4 colorFinal; float mix_, deltaTime, totalTime,
// aux_; }. The common declarations are put in front of it and a main() writing
// <entry>() behind it.
#pragma once

#include "opengl_directx/MvTexture.h"

#include <string>
#include <vector>

struct MvAtlasPage;

class MvTextureGL : public MvTexture {
public:
    MvTextureGL(int dynamic, MvGLDevice* device, MvGLContext* context);
    ~MvTextureGL() override;

    int initDrawToTexture(int width, int height, int pixelFormat) override;
    int initWithOrRefreshData(const uint8_t* pixels, int width, int height, int pixelFormat,
                              bool forRenderTarget) override;
    void draw(float x, float y, float scaleX, float scaleY, float rotationDegrees, float opacity,
              bool flipVertical, bool useShader) override;
    void drawRegion(float srcX, float srcY, float srcWidth, float srcHeight, float dstX, float dstY, int blendMode,
                    float scaleX, float scaleY, float rotationDegrees, float opacity, bool flip) override;
    void drawRegionStretched(float srcX, float srcY, float srcWidth, float srcHeight, float dstX, float dstY,
                             float dstWidth, float dstHeight, int blendMode, int reserved, bool flip) override;
    void drawRegionMasked(float srcX, float srcY, float srcWidth, float srcHeight, float dstX, float dstY,
                          MvTexture* mask1, float mask1X, float mask1Y, MvTexture* mask2, float mask2X,
                          float mask2Y, float scaleX, float scaleY, float rotationDegrees) override;
    int drawToTexture(bool begin) override;
    bool getContent(uint8_t* buffer, int width, int height) override;
    int setShader(const char* source, const char* entryPoint) override;
    void setMix(float value) override { mixValue = value; }
    void setTimes(float deltaSeconds, float totalSeconds) override {
        deltaTime = deltaSeconds;
        totalTime = totalSeconds;
    }

    int refreshFromBGRA(const uint8_t* pixels, int width, int height, int rowPixels) override;
    // Canvas textures live in a rectangle of a shared atlas page (see createCanvasTexture).
    void setAtlasCandidate(bool on) { atlasCandidate = on; }
    bool inAtlas() const { return page != nullptr; }

    // Whether the texels are kept premultiplied although handed over straight.
    bool keepsPremultiplied() const { return texelsPremultiplied; }

    // The GL texture name (0 while empty); for tests and read-back helpers.
    uint32_t glName() const;
    bool isRenderTarget() const;

private:
    void dropNames();
    void uploadRect(const uint8_t* pixels, int w, int h, unsigned glFormat, int rowPixels);
    int fillAtlas(const uint8_t* pixels, int w, int h, unsigned glFormat, int rowPixels, int format);
    void texelClamp(void* vertex) const;
    bool createResource(const uint8_t* pixels, int width, int height, int pixelFormat, bool forRenderTarget);
    bool makeFramebuffer();
    void forgetResource();
    bool usable() const;
    void drawRegionCore(float srcX, float srcY, float srcWidth, float srcHeight, float dstX, float dstY,
                        float dstWidth, float dstHeight, MvTextureGL* mask1, float mask1X, float mask1Y,
                        MvTextureGL* mask2, float mask2X, float mask2Y, float scaleX, float scaleY,
                        float rotationDegrees, float opacity, int blendMode);

    MvGLDevice* device = nullptr;
    MvGLContext* context = nullptr;
    uint32_t texture = 0;
    uint32_t framebuffer = 0;      // made by initDrawToTexture only
    uint32_t customProgram = 0;    // linked from the pending shader at the next draw
    uint64_t generation = 0;       // of the shared objects the names above belong to
    uint64_t queuedSerial = 0;     // the batch that last queued a draw reading this texture
    uint64_t contentStamp = 0;     // taken at every change of the pixels
    // Where the pixels are: the whole texture, or a rectangle of an atlas page.
    bool atlasCandidate = false;
    MvAtlasPage* page = nullptr;
    int originX = 0, originY = 0;
    int rectWidth = 0, rectHeight = 0;
    int pageWidth = 1, pageHeight = 1;
    // State saved by drawToTexture(begin) and given back at the end.
    // The pixels were handed over with straight alpha and are kept premultiplied (a
    // texture written once: see initWithOrRefreshData), so that filtering between an
    // opaque texel and a transparent one leaves no dark fringe.
    bool texelsPremultiplied = false;
    // Every texel's alpha is full (known from the last upload; false for render targets):
    // a quad of it drawn at full opacity hides what lies under it.
    bool opaqueTexels = false;
    bool drawingInto = false;
    int32_t savedFramebuffer = 0;
    int32_t savedViewport[4] = {0, 0, 0, 0};
    bool savedFlip = false;
    float mixValue = 0.0f;
    float deltaTime = 0.0f;
    float totalTime = 0.0f;
    bool shaderPending = false;
    std::string shaderSource;
    std::string shaderEntry;
};

// Sets the size, in view units, of the surface that region draws and lines map to
// (100 x 100 at start).
void setRenderViewSize(int width, int height);

// The line batch of outline drawing: style (the width is not read: lines are one pixel
// wide), clear, add a segment (view units, origin top-left), draw and empty. A full
// batch is drawn and emptied when the next segment is added.
void lineBatchSetStyle(float width, float red, float green, float blue, float alpha);
void lineBatchClear();
void lineBatchAdd(float x1, float y1, float x2, float y2);
void lineBatchDraw();
// Vertices in the batch (two per segment).
int lineBatchCount();

// Issues the queued draws (render thread, context current). Passes call it before they
// present or read back the surface.
void flushSpriteBatch();
// At the start of each pass of a surface: flushes, closes the counters of the previous
// pass and starts the vertex stream anew (one orphaning per pass).
void beginRenderPass();

// The skin pass (between beginDraw2D and endDraw2D): drawing goes into a kept target of
// the viewport's size; at the end, when the pass queued the same draws as the pass that
// last drew the target and no texture it reads changed since, the kept picture stands
// and nothing is drawn; then the target is copied onto the viewport (one blit, counted
// as a draw). A pass that must draw before its end (a render target inside it, a read-
// back) draws the whole pass anew.
//
// Moving draws (see beginMovingDraws) are not drawn into the kept target: after the copy
// they are drawn over it on the viewport, with every draw queued after them that reaches
// the square they may turn in (it lies above them). The kept picture so holds what lies
// under them and stays unchanged while they move; where the last ones lay is copied anew
// before the next are drawn, and the same moving draws on an unchanged picture are not
// presented again. Where the whole picture has to be copied every pass, moving draws
// that stood still since the last pass are drawn into the kept target too (what lies
// under them saved, and put back when they move again), so that such a pass is one copy.
void beginRetainedPass();
void endRetainedPass();
bool retainedPassActive();
// beginMovingDraws / endMovingDraws of the OpenGL engine (calls nest).
void retainedMovingDraws(bool begin);
// Whether the next kept pass must copy its picture even when unchanged (true unless the
// surface says its window shows the picture already; reset to true after each pass).
void setRetainedPresentRequired(bool required);
// Whether the viewport holds what the last kept pass copied onto it (the window's back
// buffer kept between presents): a changed pass then copies only its changed rectangles
// and an unchanged one nothing. Reset to false after each pass.
void setRetainedDestinationKept(bool kept);
// Whether the last kept pass copied its picture; kept passes so far.
bool retainedPassPresented();
// The rectangles the last kept pass copied, in viewport pixels (x to the right, y up from
// the viewport's bottom row); empty when it copied nothing.
struct MvPresentRect {
    int x = 0, y = 0, width = 0, height = 0;
};
const std::vector<MvPresentRect>& retainedPassPresentRects();
int64_t retainedPassCount();

// What the engine sent to GL: running totals since start.
struct MvDrawCounters {
    int64_t drawCalls = 0;      // draw calls issued
    int64_t textureBinds = 0;   // textures bound for draws
    int64_t stateChanges = 0;   // program, blending, sampler, target and constant changes
    int64_t bytesUploaded = 0;  // texture pixels uploaded
    int64_t vertexBytes = 0;    // vertex stream bytes written
    int64_t passesReused = 0;   // skin passes that showed their kept picture
    int64_t pixelsRedrawn = 0;  // pixels of kept targets drawn anew (whole or changed areas)
    int64_t pixelsMoved = 0;    // pixels of kept targets copied within them (scrolled content)
    int64_t pixelsOverlaid = 0;  // pixels of moving draws drawn over kept pictures (their bounds)
};
MvDrawCounters drawCounters();
// The counts of the last finished pass (between two beginRenderPass calls).
MvDrawCounters lastPassDrawCounters();
// The atlas pages of canvas textures: pages, rectangles, their area, the area the
// shelves reserve and the pages' whole area, in texels.
struct MvAtlasStats {
    int pages = 0;
    int rects = 0;
    int64_t rectArea = 0;
    int64_t reservedArea = 0;
    int64_t pageArea = 0;
};
MvAtlasStats atlasStats();
// beginRenderPass calls so far.
int64_t renderPassCount();

// At the start of each render pass, with the context current: deletes the graphics
// objects of textures deleted since the last pass.
void deleteDeferredGLObjects();
// With the context current, before it is destroyed: deletes every shared object and
// the deferred ones; from then on no texture or line batch makes a GL call, and
// textures deleted later are only forgotten (until initGLDeviceStates starts anew).
void releaseSharedGLObjects();
// True between releaseSharedGLObjects and the next initGLDeviceStates.
bool sharedGLObjectsReleased();

// Starts a new generation of shared objects (called by initGLDeviceStates).
void beginSharedGLObjects();
