/*
 * Wraps GLX and GLEW for the render code: it picks an 8-bit RGBA double-buffered framebuffer
 * configuration, makes a core-profile context of a requested version, binds that context to a
 * window or pbuffer drawable, and creates and releases the vertex array, samplers and blend state
 * the drawing code shares. Context creation first compares the request with the core version the
 * renderer reports, when it reports one. It then asks with a temporary X error handler installed
 * under a mutex, so a refused version gives false instead of ending the process. The entry-point
 * and device-state setup make GL calls and so need a context current on the calling thread.
 */
#include "opengl_directx/MvGLContext.h"

#include "common/MvLog.h"
#include "opengl_directx/MvTextureGL.h"

#include <GL/glew.h>
#include <GL/glx.h>

#include <cstring>
#include <mutex>

namespace {

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

// X errors raised while a context is made are counted here instead of ending the
// process (the default handler exits on a refused version).
std::mutex g_errorTrapMutex;
int g_trappedErrors = 0;

// Xlib ignores the return value; counting the error is all this handler does.
int trapXError(Display*, XErrorEvent*) {
    ++g_trappedErrors;
    return 0;
}

// The highest core-profile version (major x 100 + minor) the display's renderer
// offers, 0 when the driver does not tell. A version above it is refused before it is
// asked for: the X error of a refused version reaches whatever error handler the
// process has at that moment, which another thread (the toolkit's own error traps)
// may have swapped in.
int offeredCoreVersion(Display* display, GLXFBConfig config) {
    if (!display || !config) return 0;
    // Mesa does not answer GLX_SCREEN for a framebuffer config: the toolkit's canvases
    // live on the display's default screen then.
    int screen = 0;
    if (glXGetFBConfigAttrib(display, config, GLX_SCREEN, &screen) != Success) screen = DefaultScreen(display);
    const char* extensions = glXQueryExtensionsString(display, screen);
    // Without the extension the query entry point cannot be relied on, so 0 ("limit unknown") is
    // returned.
    if (!extensions || !std::strstr(extensions, "GLX_MESA_query_renderer")) return 0;
    using QueryRenderer = Bool (*)(Display*, int, int, int, unsigned int*);
    auto query = reinterpret_cast<QueryRenderer>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryRendererIntegerMESA")));
    unsigned int version[3] = {0, 0, 0};
    if (!query || !query(display, screen, 0, GLX_RENDERER_OPENGL_CORE_PROFILE_VERSION_MESA, version)) return 0;
    // Example: a renderer that offers core 4.6 gives 406, and one that offers 3.3 gives 303.
    return int(version[0] * 100 + version[1]);
}

}  // namespace

void* chooseGLFramebufferConfig(void* displayHandle, int screen, bool withPbuffer) {
    auto* display = static_cast<Display*>(displayHandle);
    if (!display) return nullptr;
    // With withPbuffer the configuration must suit both windows and pbuffers, so one context can
    // be made current on either kind of drawable; depth and stencil sizes are minimums of 0.
    const int attributes[] = {GLX_X_RENDERABLE, True,
                              GLX_DRAWABLE_TYPE, withPbuffer ? (GLX_WINDOW_BIT | GLX_PBUFFER_BIT) : GLX_WINDOW_BIT,
                              GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8,
                              GLX_DOUBLEBUFFER, True,
                              GLX_DEPTH_SIZE, 0, GLX_STENCIL_SIZE, 0,
                              None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
    if (!configs) return nullptr;
    // The first entry is GLX's best match in its sort order; XFree releases only the array, and
    // the chosen handle stays usable.
    GLXFBConfig chosen = count > 0 ? configs[0] : nullptr;
    XFree(configs);
    return chosen;
}

int offeredGLCoreVersion(void* display, void* fbConfig) {
    return offeredCoreVersion(static_cast<Display*>(display), static_cast<GLXFBConfig>(fbConfig));
}

bool createGLContext(MvGLContext* out, void* displayHandle, void* fbConfig, int major, int minor) {
    // Resetting first means a failed call leaves a null context, on which destroyGLContext returns
    // at once.
    if (!out) return false;
    *out = MvGLContext{};
    auto* display = static_cast<Display*>(displayHandle);
    auto create = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    GLXContext context = nullptr;
    const int offered = display && fbConfig ? offeredCoreVersion(display, static_cast<GLXFBConfig>(fbConfig)) : 0;
    // offered == 0 lets the request through untested. Example: asking for 3.3 gives 303; if the
    // renderer offers 301, no request is made and the function logs the failure and returns false.
    if (display && fbConfig && create && (offered == 0 || major * 100 + minor <= offered)) {
        const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, major,
                                  GLX_CONTEXT_MINOR_VERSION_ARB, minor,
                                  GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                                  None};
        // The mutex only serialises callers of this function; the handler is process-wide while
        // installed.
        std::lock_guard<std::mutex> lock(g_errorTrapMutex);
        // Flushes earlier requests so their errors reach the old handler and are not counted
        // against this creation.
        XSync(display, False);
        g_trappedErrors = 0;
        auto previous = XSetErrorHandler(trapXError);
        context = create(display, static_cast<GLXFBConfig>(fbConfig), nullptr, True, attributes);
        // Forces any error from the creation to arrive while the trap is still installed.
        XSync(display, False);
        XSetErrorHandler(previous);
        // A context handed back despite an X error is discarded rather than used.
        if (g_trappedErrors > 0 && context) {
            glXDestroyContext(display, context);
            context = nullptr;
        }
    }
    if (!context) {
        debugLog("error: failed to create the OpenGL context");
        return false;
    }
    out->display = display;
    out->fbConfig = fbConfig;
    out->context = context;
    out->major = major;
    out->minor = minor;
    return true;
}

bool makeGLContextCurrent(const MvGLContext& context, unsigned long drawable) {
    auto* display = static_cast<Display*>(context.display);
    if (!display || !context.context) return false;
    // Without a drawable the context stays current with no default framebuffer
    // (allowed for 3.0 and later contexts).
    if (drawable == 0) return glXMakeContextCurrent(display, None, None, static_cast<GLXContext>(context.context));
    // The same drawable serves as both the draw and the read target.
    return glXMakeContextCurrent(display, drawable, drawable, static_cast<GLXContext>(context.context));
}

void destroyGLContext(MvGLContext* context) {
    if (!context || !context->context) return;
    auto* display = static_cast<Display*>(context->display);
    // Unbinds first when the context is current on this thread, so it is not destroyed while
    // current here.
    if (glXGetCurrentContext() == static_cast<GLXContext>(context->context))
        glXMakeContextCurrent(display, None, None, nullptr);
    glXDestroyContext(display, static_cast<GLXContext>(context->context));
    *context = MvGLContext{};
}

bool initGLEntryPoints() {
    // Core profiles do not list extensions in the old string, so GLEW must load entry points
    // without checking that string.
    glewExperimental = GL_TRUE;
    GLenum result = glewInit();
    // GLEW asks the core profile for the extension string the old way: clear what that leaves.
    while (glGetError() != GL_NO_ERROR) {
    }
    // The no-display result is tolerated; success then rests on the two entry points checked
    // below.
    if (result != GLEW_OK && result != GLEW_ERROR_NO_GLX_DISPLAY) {
        debugLog("error: glewInit failed (%s)", reinterpret_cast<const char*>(glewGetErrorString(result)));
        return false;
    }
    // These are the entry points the device-state setup calls first.
    return glGenVertexArrays != nullptr && glGenSamplers != nullptr;
}

bool initGLDeviceStates(MvGLDevice* device) {
    if (!device) return false;
    *device = MvGLDevice{};
    beginSharedGLObjects();
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    // Sampler 0 filters linearly both ways, sampler 1 minifies linearly and magnifies to the
    // nearest texel, and sampler 2 uses the nearest texel both ways; all three clamp at the edges.
    GLuint samplers[3] = {0, 0, 0};
    glGenSamplers(3, samplers);
    for (int i = 0; i < 3; ++i) {
        glSamplerParameteri(samplers[i], GL_TEXTURE_MIN_FILTER, i == 2 ? GL_NEAREST : GL_LINEAR);
        glSamplerParameteri(samplers[i], GL_TEXTURE_MAG_FILTER, i == 0 ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(samplers[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(samplers[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(samplers[i], GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    }
    // Units 0 to 2 start on the linear sampler.
    for (GLuint unit = 0; unit < 3; ++unit) glBindSampler(unit, samplers[0]);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colour is blended by source alpha while alpha adds up: a source alpha of 0.5 over a
    // destination alpha of 0.5 stores 1.0.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    device->vertexArray = vertexArray;
    device->linearSampler = samplers[0];
    device->nearestSampler = samplers[1];
    device->exactSampler = samplers[2];
    // The fields are filled even on failure, so releaseGLDeviceStates can still delete whatever
    // was made.
    return vertexArray != 0 && samplers[0] != 0 && samplers[1] != 0 && samplers[2] != 0;
}

void releaseGLDeviceStates(MvGLDevice* device) {
    if (!device) return;
    // Bindings are cleared before the objects they refer to are deleted.
    for (GLuint unit = 0; unit < 3; ++unit) glBindSampler(unit, 0);
    glBindVertexArray(0);
    if (device->vertexArray) glDeleteVertexArrays(1, &device->vertexArray);
    if (device->linearSampler) glDeleteSamplers(1, &device->linearSampler);
    if (device->nearestSampler) glDeleteSamplers(1, &device->nearestSampler);
    if (device->exactSampler) glDeleteSamplers(1, &device->exactSampler);
    *device = MvGLDevice{};
}

unsigned long createGLPbuffer(void* displayHandle, void* fbConfig, int width, int height) {
    auto* display = static_cast<Display*>(displayHandle);
    // A zero or negative size gives 0, meaning no pbuffer.
    if (!display || !fbConfig || width < 1 || height < 1) return 0;
    const int attributes[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
    return glXCreatePbuffer(display, static_cast<GLXFBConfig>(fbConfig), attributes);
}

void destroyGLPbuffer(void* displayHandle, unsigned long pbuffer) {
    if (displayHandle && pbuffer) glXDestroyPbuffer(static_cast<Display*>(displayHandle), pbuffer);
}

bool initXThreads() {
    // The function-local static calls XInitThreads only once, even when several threads arrive
    // together; Xlib requires that call before any other Xlib call for threaded use.
    static const bool done = XInitThreads() != 0;
    return done;
}

void* openXDisplay() { return XOpenDisplay(nullptr); }

void closeXDisplay(void* display) {
    if (display) XCloseDisplay(static_cast<Display*>(display));
}

// A null display gives screen 0.
int defaultXScreen(void* display) { return display ? DefaultScreen(static_cast<Display*>(display)) : 0; }
