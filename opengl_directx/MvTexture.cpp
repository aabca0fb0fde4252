/*
 * Counts the textures in existence and chooses what makes new ones: an installed test hook first,
 * else the OpenGL engine once it is set. Also turns cairo-order BGRA pictures into red-first
 * pixels before the engine's upload.
 */
#include "opengl_directx/MvTexture.h"

#include <atomic>

#include "common/MvLog.h"
#include "opengl_directx/MvTextureGL.h"

#include <new>
#include <vector>

std::atomic<int> g_renderEngine{kRenderEngineNone};
MvGLDevice* g_renderDevice = nullptr;
MvGLContext* g_renderContext = nullptr;

namespace {
// Adjusted by every constructor and destructor, which may run on any thread, so the count is
// atomic.
std::atomic<int> g_liveTextures{0};
std::atomic<MvCreateTextureHook> g_createHook{nullptr};
}  // namespace

void setCreateTextureHook(MvCreateTextureHook hook) { g_createHook.store(hook); }

MvTexture::MvTexture(int dynamicFlag, float scaleValue) : dynamic(dynamicFlag), scale(scaleValue) {
    g_liveTextures.fetch_add(1, std::memory_order_relaxed);
}

MvTexture::~MvTexture() { g_liveTextures.fetch_sub(1, std::memory_order_relaxed); }

int liveTextureCount() { return g_liveTextures.load(std::memory_order_relaxed); }

void MvTexture::setNearestFilter(bool on) { nearestFilter = on ? 1 : 0; }

void MvTexture::setMaskTexture(MvTexture* mask, bool) { maskTexture = mask; }

MvTexture* createTexture(int dynamic, float scale) {
    // An installed hook makes every texture, and the render engine is not checked.
    if (MvCreateTextureHook hook = g_createHook.load()) return hook(dynamic, scale);
    if (g_renderEngine == kRenderEngineGL33) {
        // With nothrow, a failed allocation returns null instead of throwing. The scale is set
        // afterwards because the MvTextureGL constructor passes 1 to MvTexture.
        MvTexture* t = new (std::nothrow) MvTextureGL(dynamic, g_renderDevice, g_renderContext);
        if (t) t->scale = scale;
        return t;
    }
    debugLog("error creating texture: please set the rendering engine first");
    return nullptr;
}

MvTexture* createCanvasTexture(float scale) {
    if (MvCreateTextureHook hook = g_createHook.load()) return hook(1, scale);
    if (g_renderEngine == kRenderEngineGL33) {
        auto* t = new (std::nothrow) MvTextureGL(1, g_renderDevice, g_renderContext);
        if (t) {
            t->scale = scale;
            // Marks the texture so that its pixels go into a rectangle of a shared atlas page.
            t->setAtlasCandidate(true);
        }
        return t;
    }
    debugLog("error creating texture: please set the rendering engine first");
    return nullptr;
}

int MvTexture::refreshFromBGRA(const uint8_t* pixels, int w, int h, int rowPixels) {
    // Rows shorter than the width are refused with 0, and nothing is uploaded.
    if (!pixels || w < 1 || h < 1 || rowPixels < w) return 0;
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        // Input rows are rowPixels * 4 bytes apart, output rows w * 4. For example, w = 2 and
        // rowPixels = 3 put row 1 at input byte 12 and output byte 8.
        const uint8_t* in = pixels + size_t(y) * size_t(rowPixels) * 4;
        uint8_t* out = rgba.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x) {
            // Swaps bytes 0 and 2 of each pixel, so blue, green, red, alpha becomes red, green,
            // blue, alpha. Alpha is copied unchanged.
            out[4 * x] = in[4 * x + 2];
            out[4 * x + 1] = in[4 * x + 1];
            out[4 * x + 2] = in[4 * x];
            out[4 * x + 3] = in[4 * x + 3];
        }
    }
    return initWithOrRefreshData(rgba.data(), w, h, kPixelFormat32, false);
}

// Only the OpenGL engine keeps pictures; its count is kept whatever the engine.
void beginMovingDraws() { retainedMovingDraws(true); }

void endMovingDraws() { retainedMovingDraws(false); }

void setRenderEngine(int engine, MvGLDevice* device, MvGLContext* context) {
    g_renderEngine = engine;
    g_renderDevice = device;
    g_renderContext = context;
}

bool rendererUsesBGRA() {
    if (g_createHook.load()) return false;
    if (g_renderEngine == kRenderEngineGL33) return false;
    // Engine codes other than kRenderEngineGL33 and kRenderEngineNone answer true without a log
    // line.
    if (g_renderEngine == kRenderEngineNone) debugLog("error: please set the rendering engine first");
    return true;
}
