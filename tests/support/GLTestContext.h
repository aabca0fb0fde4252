// An OpenGL 3.3 core context on a pbuffer of the X display, with the device states and
// the render engine set, for tests and benchmarks that draw through textures.
// Header-only so that only the programs that use it link OpenGL and X11.
#pragma once

#include "opengl_directx/MvGLContext.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/TestGLDriver.h"

#include <wx/image.h>
#include <wx/log.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class GLTestContext {
public:
    GLTestContext() = default;
    ~GLTestContext() { close(); }
    GLTestContext(const GLTestContext&) = delete;
    GLTestContext& operator=(const GLTestContext&) = delete;

    // Opens the display, makes the context current on this thread and sets the render
    // engine. False (nothing left open) without a display or a 3.3 core context.
    bool open(int pbufferWidth = 64, int pbufferHeight = 64) {
        const char* name = std::getenv("DISPLAY");
        if (!name || !name[0]) return false;
        initXThreads();
        display = openXDisplay();
        if (!display) return false;
        fbConfig = chooseGLFramebufferConfig(display, defaultXScreen(display), true);
        if (fbConfig) pbuffer = createGLPbuffer(display, fbConfig, pbufferWidth, pbufferHeight);
        if (!pbuffer || !createGLContext(&context, display, fbConfig) || !makeGLContextCurrent(context, pbuffer) ||
            !initGLEntryPoints() || !initGLDeviceStates(&device)) {
            close();
            return false;
        }
        setRenderEngine(kRenderEngineGL33, &device, &context);
        keepLoadedGLDriversLoaded();
        return true;
    }

    // Releases everything in the order the render thread does at its end.
    void close() {
        if (context.context) {
            if (!sharedGLObjectsReleased()) releaseSharedGLObjects();
            releaseGLDeviceStates(&device);
            destroyGLContext(&context);
        }
        if (g_renderContext == &context) setRenderEngine(kRenderEngineNone, nullptr, nullptr);
        if (pbuffer) destroyGLPbuffer(display, pbuffer);
        pbuffer = 0;
        closeXDisplay(display);
        display = nullptr;
    }

    // After releaseSharedGLObjects: a fresh set of device states on the same context.
    void restart() {
        releaseGLDeviceStates(&device);
        initGLDeviceStates(&device);
        setRenderEngine(kRenderEngineGL33, &device, &context);
    }

    void* display = nullptr;
    void* fbConfig = nullptr;
    unsigned long pbuffer = 0;
    MvGLContext context;
    MvGLDevice device;
};

// The pixels of a texture, top row first, or an empty vector when it refuses.
inline std::vector<uint8_t> readTexturePixels(MvTexture* texture) {
    std::vector<uint8_t> pixels(size_t(texture->getWidth()) * size_t(texture->getHeight()) * 4);
    if (pixels.empty() || !texture->getContent(pixels.data(), texture->getWidth(), texture->getHeight())) return {};
    return pixels;
}

// Keeps a picture a test drew (RGBA, top row first) as
// test-artefacts/<name>.png under the working folder (the build folder under ctest).
inline bool saveTestScreenshot(const std::string& name, const uint8_t* rgba, int width, int height) {
    if (!rgba || width < 1 || height < 1) return false;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image(width, height, false);
    image.InitAlpha();
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i) {
        rgb[i * 3] = rgba[i * 4];
        rgb[i * 3 + 1] = rgba[i * 4 + 1];
        rgb[i * 3 + 2] = rgba[i * 4 + 2];
        alpha[i] = rgba[i * 4 + 3];
    }
    std::error_code ec;
    std::filesystem::create_directories("test-artefacts", ec);
    wxLogNull quiet;
    return image.SaveFile("test-artefacts/" + name + ".png", wxBITMAP_TYPE_PNG);
}
