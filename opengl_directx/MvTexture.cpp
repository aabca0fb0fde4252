#include "opengl_directx/MvTexture.h"

#include <atomic>

#include "common/MvLog.h"
#include "opengl_directx/MvTextureGL.h"

#include <new>

std::atomic<int> g_renderEngine{kRenderEngineNone};
MvGLDevice* g_renderDevice = nullptr;
MvGLContext* g_renderContext = nullptr;

namespace {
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
    if (MvCreateTextureHook hook = g_createHook.load()) return hook(dynamic, scale);
    if (g_renderEngine == kRenderEngineGL33) {
        MvTexture* t = new (std::nothrow) MvTextureGL(dynamic, g_renderDevice, g_renderContext);
        if (t) t->scale = scale;
        return t;
    }
    debugLog("error creating texture: please set the rendering engine first");
    return nullptr;
}

void setRenderEngine(int engine, MvGLDevice* device, MvGLContext* context) {
    g_renderEngine = engine;
    g_renderDevice = device;
    g_renderContext = context;
}

bool rendererUsesBGRA() {
    if (g_createHook.load()) return false;
    if (g_renderEngine == kRenderEngineGL33) return false;
    if (g_renderEngine == kRenderEngineNone) debugLog("error: please set the rendering engine first");
    return true;
}
