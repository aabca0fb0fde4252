// The OpenGL 3.3 core texture: an RGBA8 texture drawn as one textured quad, optionally
// through one or two masks or a custom fragment shader, usable as a render target and
// readable. Beside it, the drawing state all textures share: the base programs, the
// streaming buffers, the size of the current drawing surface and the line batch.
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

    // The GL texture name (0 while empty); for tests and read-back helpers.
    uint32_t glName() const;
    bool isRenderTarget() const;

private:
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
    // State saved by drawToTexture(begin) and given back at the end.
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
