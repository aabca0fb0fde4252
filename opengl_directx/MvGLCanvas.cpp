/*
 * Renders the program's OpenGL surfaces on X11 through GLX, with one shared context. Each canvas
 * (the main video canvas and the preview control) owns an MvGLSurface. The GUI thread feeds that
 * surface with the window id, size and expose flags through atomics, and the render thread
 * consumes them in surfacePass. surfacePass makes the context current on a GLX window built for
 * that id, draws through hooks, serves read-backs and swaps, or skips work when the picture cannot
 * have changed. Before its X window is destroyed or reparented, the GUI thread must withdraw the
 * id and wait for the render thread's claim on it to go. The main canvas creates and destroys the
 * context; the preview control only draws while that context exists.
 */
#include <GL/glew.h>

#include "opengl_directx/MvGLCanvas.h"

#include "common/MvLog.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"

#include <GL/glx.h>
#include <wx/dcclient.h>
#include <wx/utils.h>

#include <chrono>
#include <cstring>
#include <thread>

// The one context both surface kinds use. MvGLCanvas::initGL creates it and MvGLCanvas::releaseGL
// destroys it.
MvGLContext g_glContext;
MvGLDevice g_glDevice;
// The requested context version, passed to createGLContext.
int g_glContextMajor = 3;
int g_glContextMinor = 3;
// Counts each surface pass that got its context current, plus each context init and release.
std::atomic<int64_t> g_glSurfaceCalls{0};

namespace {

// How long withdrawWindow waits for the render thread to drop its claim before it gives up with an
// error.
constexpr int kWithdrawWaitMs = 2000;
// Canvases at least this wide blank the mouse cursor on resize and on entry.
constexpr int kHideCursorWidth = 800;

// Puts the width in the high 32 bits and the height in the low 32 bits, so one atomic holds both
// and a reader never pairs the width of one resize with the height of another. For example,
// 1920x1080 gives 0x0000078000000438.
uint64_t packSize(int width, int height) { return (uint64_t(uint32_t(width)) << 32) | uint32_t(height); }

void unpackSize(uint64_t packed, int* width, int* height) {
    *width = int(int32_t(uint32_t(packed >> 32)));
    *height = int(int32_t(uint32_t(packed & 0xffffffffu)));
}

// Matches whole entries of a space-separated list: a hit must start the list or follow a space,
// and must end at a space or at the terminator. So "GLX_EXT_swap_control" is not found inside
// "GLX_EXT_swap_control_tear". A null list gives false.
bool listHas(const char* list, const char* name) {
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
    return false;
}

// Swap control is done by the client library with direct rendering, so the client's
// list counts as well as the one shared with the server.
bool hasGLXExtension(Display* display, const char* name) {
    return listHas(glXQueryExtensionsString(display, DefaultScreen(display)), name) ||
           (glXIsDirect(display, glXGetCurrentContext()) && listHas(glXGetClientString(display, GLX_EXTENSIONS), name));
}

// Sets the swap interval of the current drawable; logs which extension took it.
void setSwapInterval(void* displayHandle, unsigned long drawable, int interval) {
    auto* display = static_cast<Display*>(displayHandle);
    using SwapEXT = void (*)(Display*, GLXDrawable, int);
    using SwapMESA = int (*)(unsigned);
    // The EXT entry point takes the drawable explicitly and is preferred. If its entry point is
    // missing, the code falls through to MESA, which acts on the current drawable and reports
    // success with 0.
    if (hasGLXExtension(display, "GLX_EXT_swap_control")) {
        auto swap =
            reinterpret_cast<SwapEXT>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
        if (swap) {
            swap(display, drawable, interval);
            debugLog("swap interval %d set through GLX_EXT_swap_control", interval);
            return;
        }
    }
    if (hasGLXExtension(display, "GLX_MESA_swap_control")) {
        auto swap =
            reinterpret_cast<SwapMESA>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
        if (swap && swap(unsigned(interval)) == 0) {
            debugLog("swap interval %d set through GLX_MESA_swap_control", interval);
            return;
        }
    }
    debugLog("swap interval %d: no swap control extension", interval);
}

// The age of the window's back buffer (GLX_EXT_buffer_age): 1 when it holds the picture
// presented last, 0 when unknown or without the extension (asked once per display).
unsigned backBufferAge(void* displayHandle, unsigned long drawable) {
    // Caches the answer per display pointer, so the extension string is searched once and again
    // only when the display changes.
    static void* askedFor = nullptr;
    static bool supported = false;
    auto* display = static_cast<Display*>(displayHandle);
    if (!display) return 0;
    if (askedFor != displayHandle) {
        askedFor = displayHandle;
        supported = hasGLXExtension(display, "GLX_EXT_buffer_age");
        debugLog("presenting changed rectangles: %s", supported ? "by the back buffer's age" : "no, whole pictures");
    }
    if (!supported) return 0;
    unsigned age = 0;
    glXQueryDrawable(display, drawable, GLX_BACK_BUFFER_AGE_EXT, &age);
    return age;
}

// One pass of a surface: current on its window, deferred deletes, viewport from the
// recorded size, cleared to opaque black, drawn, read back on request, presented.
void surfacePass(MvGLSurface& surface, void* display, void* fbConfig, unsigned long* swapSetFor, int* swapSetTo,
                 int interval, bool video, MvSurfaceDrawHook hook, void* user, double seconds,
                 MvSurfaceRepeatHook repeat = nullptr, MvSurfaceDrawHook hidden = nullptr) {
    // With no published window, no fbConfig, or a failed make-current, the pass does nothing at
    // all, not even counting itself.
    const unsigned long window = surface.drawableForPass(display, fbConfig ? fbConfig : g_glContext.fbConfig);
    if (!window || !makeGLContextCurrent(g_glContext, window)) return;
    ++g_glSurfaceCalls;
    // Deferred deletes run here because they need a current context.
    deleteDeferredGLObjects();
    beginRenderPass();
    // recordWork stores the counter differences since this snapshot into the surface, and every
    // return after this point calls it.
    const MvDrawCounters before = drawCounters();
    const auto recordWork = [&surface, &before] {
        const MvDrawCounters after = drawCounters();
        surface.lastPassDraws.store(after.drawCalls - before.drawCalls);
        surface.lastPassUploadBytes.store(after.bytesUploaded - before.bytesUploaded);
        surface.lastPassPixelsRedrawn.store(after.pixelsRedrawn - before.pixelsRedrawn);
        surface.lastPassPixelsOverlaid.store(after.pixelsOverlaid - before.pixelsOverlaid);
    };
    setRenderEngine(kRenderEngineGL33, &g_glDevice, &g_glContext);
    int width = 0, height = 0;
    bool resized = false;
    // takeSize clears the pending flag, so resized is true only for the first pass after
    // recordSize.
    surface.takeSize(&width, &height, &resized);
    // The interval is set again only when the window or the interval changed since the last call.
    // releaseGL zeroes swapSetFor so that the first pass after it sets the interval again.
    if (*swapSetFor != window || *swapSetTo != interval) {
        setSwapInterval(display, window, interval);
        *swapSetFor = window;
        *swapSetTo = interval;
    }
    if (video) RenderVideoSourcesToTextures(seconds, true, width, height, true);
    flushSpriteBatch();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    // A hidden window shows nothing: only what others read of the pass is made (the
    // hidden hook's own textures); its window is neither drawn nor presented. A read-back
    // asked for meanwhile is still served by a whole pass.
    if (!surface.isShown() && !surface.readBackRequested()) {
        // The flags are reset so that the first shown pass afterwards takes no shortcut: it clears
        // and presents a whole picture.
        if (hidden) hidden(user, width, height, seconds);
        flushSpriteBatch();
        surface.presentedRepeatable = false;
        surface.presentedBlank = false;
        surface.coveredByKeptPass = false;
        surface.backHoldsKept = false;
        recordWork();
        surface.lastPassSize.store(packSize(width, height));
        surface.hiddenPasses.fetch_add(1);
        surface.passes.fetch_add(1);
        return;
    }
    // A surface whose last pass was a kept 2D pass is covered whole by its copy: no clear.
    // When that pass is unchanged and the window shows it already, nothing is presented.
    const bool mustPresent = resized || surface.takeExposed() || surface.readBackRequested();
    if (!hook && surface.presentedBlank && !mustPresent) {
        // Nothing draws on this surface and it shows its cleared picture already.
        recordWork();
        surface.lastPassSize.store(packSize(width, height));
        surface.passes.fetch_add(1);
        return;
    }
    // repeat is called only when the other conditions hold; when it returns true, the unchanged
    // picture stays on screen.
    if (hook && repeat && surface.presentedRepeatable && !mustPresent && repeat(user)) {
        // The hook would draw what the surface shows already.
        recordWork();
        surface.lastPassSize.store(packSize(width, height));
        surface.passes.fetch_add(1);
        return;
    }
    surface.presentedRepeatable = false;
    // A pass without a hook marks the surface blank, so later hookless passes skip until something
    // forces a present.
    surface.presentedBlank = !hook;
    // The clear is skipped only when the last pass was kept and nothing forces a present.
    if (!surface.coveredByKeptPass || mustPresent) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // A kept pass whose last picture the back buffer still holds (buffer age 1) copies
    // only its changed rectangles onto it before the swap.
    const bool backKept = surface.backHoldsKept && surface.coveredByKeptPass && !mustPresent &&
                          backBufferAge(display, window) == 1;
    // Both flags hold only while the hook runs and are set back to true and false right after it.
    setRetainedPresentRequired(mustPresent || !surface.coveredByKeptPass);
    setRetainedDestinationKept(backKept);
    const int64_t keptBefore = retainedPassCount();
    if (hook) hook(user, width, height, seconds);
    setRetainedPresentRequired(true);
    setRetainedDestinationKept(false);
    // A kept pass happened during the hook exactly when the retained pass count moved.
    surface.coveredByKeptPass = retainedPassCount() != keptBefore;
    flushSpriteBatch();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The read-back is taken before the swap because the back buffer's contents are undefined
    // after glXSwapBuffers. A kept pass that did not present counts as a pass but not as a
    // present.
    if (!surface.coveredByKeptPass || retainedPassPresented()) {
        surface.serveReadBack(width, height);
        glXSwapBuffers(static_cast<Display*>(display), window);
        // This is the precondition for the buffer-age path in the next pass; releaseDrawable
        // clears it.
        surface.backHoldsKept = surface.coveredByKeptPass;
        // A pass is repeatable only with a repeat hook and only when it was not kept.
        surface.presentedRepeatable = repeat != nullptr && !surface.coveredByKeptPass;
        surface.presents.fetch_add(1);
    }
    recordWork();
    surface.lastPassSize.store(packSize(width, height));
    surface.passes.fetch_add(1);
}

// Starts at the parent and returns the nearest MvFullScreenHost ancestor, or null when there is
// none.
MvFullScreenHost* findHost(const wxWindow* window) {
    for (wxWindow* w = window->GetParent(); w; w = w->GetParent())
        if (auto* host = dynamic_cast<MvFullScreenHost*>(w)) return host;
    return nullptr;
}

}  // namespace

// ---- MvGLSurface ----

MvGLSurface::MvGLSurface(int width, int height) : size(packSize(width, height)) {}

// Called on the GUI thread; resizePending makes the next pass report resized.
void MvGLSurface::recordSize(int width, int height) {
    size.store(packSize(width, height));
    resizePending.store(true);
}

void MvGLSurface::takeSize(int* width, int* height, bool* resized) {
    *resized = resizePending.exchange(false);
    unpackSize(size.load(), width, height);
}

void MvGLSurface::currentSize(int* width, int* height) const { unpackSize(size.load(), width, height); }

// A new id marks the surface exposed so the first pass on it presents; publishing the same id
// again changes nothing.
void MvGLSurface::publishWindow(unsigned long id) {
    if (window.exchange(id) != id) exposed.store(true);
}

// Zeroes the id so no new claim can start, then polls every millisecond until the render thread's
// claim on the old id goes. Returns true at once when no window was published, and false after
// kWithdrawWaitMs.
bool MvGLSurface::withdrawWindow(const char* why) {
    const unsigned long old = window.exchange(0);
    if (!old) return true;
    const auto start = std::chrono::steady_clock::now();
    while (inUse.load() == old) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (waited >= kWithdrawWaitMs) {
            debugLog("error: the render thread did not leave the surface within %d ms (%s)", kWithdrawWaitMs, why);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

unsigned long MvGLSurface::drawableForPass(void* displayHandle, void* fbConfig) {
    auto* display = static_cast<Display*>(displayHandle);
    // A drawable made for an earlier id is dropped once the published id differs, including after
    // a withdraw to 0.
    if (glxFor && window.load() != glxFor) releaseDrawable(display);
    const unsigned long id = window.load();
    if (!id || !display || !fbConfig) return 0;
    // While the id stays the same, the GLX window made for it is reused.
    if (glxFor == id) return glxWindow;
    // Claim the window before making a drawable of it; the GUI thread withdraws the id
    // first and then waits for the claim to go.
    inUse.store(id);
    // Re-checking after the claim closes the gap in which the GUI thread might have withdrawn the
    // id between the load and the store.
    if (window.load() != id) {
        inUse.store(0);
        return 0;
    }
    // A window made with the drawable's own GLX object keeps its buffers while the
    // context moves between the two surfaces.
    glxWindow = glXCreateWindow(display, static_cast<GLXFBConfig>(fbConfig), id, nullptr);
    // When the GLX window cannot be made, the claim is dropped and the pass is skipped.
    if (!glxWindow) {
        inUse.store(0);
        return 0;
    }
    glxFor = id;
    return glxWindow;
}

// Unbinds the context first when it is current on this GLX window, then destroys the window.
// Clearing inUse last ends a withdrawWindow wait.
void MvGLSurface::releaseDrawable(void* displayHandle) {
    auto* display = static_cast<Display*>(displayHandle);
    if (glxWindow && display) {
        if (glXGetCurrentDrawable() == glxWindow) makeGLContextCurrent(g_glContext, 0);
        glXDestroyWindow(display, glxWindow);
    }
    glxWindow = 0;
    glxFor = 0;
    // The back buffer went away with the drawable, so the buffer-age path must not assume a kept
    // picture.
    backHoldsKept = false;
    inUse.store(0);
}

// The request forces the next pass to be a whole pass; the pass that presents serves it.
void MvGLSurface::requestReadBack() { readBackWanted.store(true); }

// Hands the pixels over by swap, so each served picture is taken once. Returns false until a pass
// has served one.
bool MvGLSurface::takeReadBack(std::vector<uint8_t>* pixels, int* width, int* height) {
    std::lock_guard<std::mutex> lock(readBackMutex);
    if (!readBackReady) return false;
    readBackReady = false;
    pixels->swap(readBackPixels);
    *width = readBackWidth;
    *height = readBackHeight;
    return true;
}

void MvGLSurface::serveReadBack(int width, int height) {
    // The request is consumed even when the size is empty, so a zero-sized window drops it.
    if (!readBackWanted.exchange(false) || width < 1 || height < 1) return;
    // Tightly packed RGBA: 266x150 gives 159,600 bytes.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    glReadBuffer(GL_BACK);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Alignment 1 and row length 0 make each row exactly width x 4 bytes, matching the flip loop
    // below.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // The window's row 0 is its bottom row: turn the rows so the top comes first.
    const size_t row = size_t(width) * 4;
    std::vector<uint8_t> swapRow(row);
    // Swaps height/2 row pairs; with an odd height the middle row stays where it is.
    for (int y = 0; y < height / 2; ++y) {
        uint8_t* a = pixels.data() + size_t(y) * row;
        uint8_t* b = pixels.data() + size_t(height - 1 - y) * row;
        std::memcpy(swapRow.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, swapRow.data(), row);
    }
    // The lock covers only the handover; an earlier picture not yet taken is replaced by this one.
    std::lock_guard<std::mutex> lock(readBackMutex);
    readBackPixels.swap(pixels);
    readBackWidth = width;
    readBackHeight = height;
    readBackReady = true;
}

// Colour only: nothing draws with depth or stencil, and a software rasteriser keeps its
// fast path for plain textured rectangles to framebuffers without them.
wxGLAttributes surfaceGLAttributes() {
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().MinRGBA(8, 8, 8, 8).DoubleBuffer().Depth(0).Stencil(0).EndList();
    return attributes;
}

// ---- MvGLCanvas ----

wxBEGIN_EVENT_TABLE(MvGLCanvas, wxGLCanvas)
    EVT_SIZE(MvGLCanvas::onSize)
    EVT_PAINT(MvGLCanvas::onPaint)
    EVT_ERASE_BACKGROUND(MvGLCanvas::onEraseBackground)
    EVT_KEY_DOWN(MvGLCanvas::onKeyDown)
    EVT_KEY_UP(MvGLCanvas::onKeyUp)
    EVT_ENTER_WINDOW(MvGLCanvas::onEnter)
    EVT_LEAVE_WINDOW(MvGLCanvas::onLeave)
    EVT_LEFT_DCLICK(MvGLCanvas::onDoubleClick)
wxEND_EVENT_TABLE()

MvGLCanvas::MvGLCanvas(wxWindow* parent, int id, const wxPoint& position, const wxSize& size, long style)
    : wxGLCanvas(parent, surfaceGLAttributes(), id, position, size, style | wxFULL_REPAINT_ON_RESIZE, "MainD3D"),
      state(size.x, size.y) {
    // Without an fbConfig, initGL fails and drawableForPass returns 0, so nothing is drawn.
    display = wxGetX11Display();
    if (GLXFBConfig* config = GetGLXFBConfig()) fbConfig = *config;
    // Publishes at once when the X window exists already; otherwise size and paint events publish
    // it later.
    publishIfRealized();
}

MvGLCanvas::~MvGLCanvas() {
    // Stops publishIfRealized from publishing the window again during teardown.
    destroying = true;
    state.withdrawWindow("canvas destroyed");
    // The render thread releases at the end of its loop; here only a leftover is noted.
    if (initialised) debugLog("error: the video canvas is destroyed before its context was released");
}

// The id is withdrawn before the reparent, which may give the canvas another X window, and the
// current id is published after it.
bool MvGLCanvas::Reparent(wxWindowBase* newParent) {
    state.withdrawWindow("canvas reparented");
    const bool changed = wxGLCanvas::Reparent(newParent);
    publishIfRealized();
    return changed;
}

void MvGLCanvas::publishIfRealized() {
    if (destroying) return;
    if (const unsigned long id = GetXWindow()) state.publishWindow(id);
}

MvFullScreenHost* MvGLCanvas::host() const { return findHost(this); }

// Runs on the render thread at the first render. On failure the context stays null, so render
// returns early from then on.
void MvGLCanvas::initGL() {
    InitVideoSourceRenderers(true);
    if (!display || !fbConfig) {
        debugLog("error: failed to create the OpenGL context");
        return;
    }
    // createGLContext failure returns without logging here.
    if (!createGLContext(&g_glContext, display, fbConfig, g_glContextMajor, g_glContextMinor)) return;
    ++g_glSurfaceCalls;
    // On the canvas's window when it is there already, else without a drawable.
    const unsigned long drawable = state.drawableForPass(display, fbConfig);
    // On failure, setup is undone in reverse order: unbind, drawable, context.
    if (!makeGLContextCurrent(g_glContext, drawable) || !initGLEntryPoints()) {
        debugLog("error: failed to create the OpenGL context");
        makeGLContextCurrent(g_glContext, 0);
        state.releaseDrawable(display);
        destroyGLContext(&g_glContext);
        return;
    }
    initGLDeviceStates(&g_glDevice);
    debugLog("driver type is '%s'", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    debugLog("level is '%s'", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    setRenderEngine(kRenderEngineGL33, &g_glDevice, &g_glContext);
}

void MvGLCanvas::render(double seconds) {
    // initialised is set even when initGL fails, so setup is tried only once until releaseGL.
    if (!initialised) {
        initGL();
        initialised = true;
    }
    if (!g_glContext.context) return;
    // The canvas renders video textures and passes both the repeat and hidden hooks.
    surfacePass(state, display, fbConfig, &swapSetFor, &swapSetTo, swapInterval.load(), true, drawHook, drawHookUser,
                seconds, repeatHook, hiddenHook);
}

void MvGLCanvas::releaseGL() {
    if (!initialised) return;
    initialised = false;
    // Makes the swap interval be set again after a new init.
    swapSetFor = 0;
    // Teardown mirrors initGL: video renderers, unbind, drawable, shared objects, device states,
    // then the context itself.
    DeinitVideoSourceRenderers(true);
    if (!g_glContext.context) return;
    ++g_glSurfaceCalls;
    makeGLContextCurrent(g_glContext, 0);
    state.releaseDrawable(display);
    releaseSharedGLObjects();
    releaseGLDeviceStates(&g_glDevice);
    destroyGLContext(&g_glContext);
}

void MvGLCanvas::onSize(wxSizeEvent&) {
    const wxSize client = GetClientSize();
    const double factor = GetContentScaleFactor();
    // Sizes are recorded in physical pixels: a 800x450 client at factor 1.5 gives 1200x675.
    state.recordSize(int(client.x * factor + 0.5), int(client.y * factor + 0.5));
    if (client.x >= kHideCursorWidth) SetCursor(wxCursor(wxCURSOR_BLANK));
    publishIfRealized();
}

void MvGLCanvas::onPaint(wxPaintEvent&) {
    // The paint DC validates the damaged area. Drawing happens in the render thread; marking the
    // surface exposed makes its next pass present.
    wxPaintDC dc(this);
    state.markExposed();
    publishIfRealized();
}

// The empty handler keeps the toolkit from erasing the window, since every pass clears or covers
// it.
void MvGLCanvas::onEraseBackground(wxEraseEvent&) {}

void MvGLCanvas::onKeyDown(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    if (code == 0) return;
    // Escape leaves full screen only while the video is full screen. The event is skipped either
    // way so other handlers still see the key.
    if (code == WXK_ESCAPE) {
        MvFullScreenHost* h = host();
        if (h && h->isVideoFullScreen()) {
            wxCommandEvent command;
            h->ToggleFullScreen(command);
        }
    }
    event.Skip();
}

void MvGLCanvas::onKeyUp(wxKeyEvent& event) { event.Skip(); }

void MvGLCanvas::onEnter(wxMouseEvent&) {
    if (GetSize().x >= kHideCursorWidth) SetCursor(wxCursor(wxCURSOR_BLANK));
}

// Restores the default cursor blanked by onEnter or onSize.
void MvGLCanvas::onLeave(wxMouseEvent&) { SetCursor(wxNullCursor); }

// Toggles full screen in both directions when a host exists.
void MvGLCanvas::onDoubleClick(wxMouseEvent&) {
    if (MvFullScreenHost* h = host()) {
        wxCommandEvent command;
        h->ToggleFullScreen(command);
    }
}

// ---- MvVideoPreviewControlGL ----

wxBEGIN_EVENT_TABLE(MvVideoPreviewControlGL, wxGLCanvas)
    EVT_SIZE(MvVideoPreviewControlGL::onSize)
    EVT_PAINT(MvVideoPreviewControlGL::onPaint)
    EVT_ERASE_BACKGROUND(MvVideoPreviewControlGL::onEraseBackground)
    EVT_KEY_DOWN(MvVideoPreviewControlGL::onKey)
    EVT_KEY_UP(MvVideoPreviewControlGL::onKey)
    EVT_CHAR(MvVideoPreviewControlGL::onKey)
    EVT_ENTER_WINDOW(MvVideoPreviewControlGL::onMouse)
    EVT_LEAVE_WINDOW(MvVideoPreviewControlGL::onMouse)
    EVT_LEFT_DCLICK(MvVideoPreviewControlGL::onMouse)
    EVT_LEFT_DOWN(MvVideoPreviewControlGL::onMouse)
    EVT_LEFT_UP(MvVideoPreviewControlGL::onMouse)
    EVT_MIDDLE_DOWN(MvVideoPreviewControlGL::onMouse)
    EVT_MIDDLE_UP(MvVideoPreviewControlGL::onMouse)
    EVT_MIDDLE_DCLICK(MvVideoPreviewControlGL::onMouse)
    EVT_RIGHT_DOWN(MvVideoPreviewControlGL::onMouse)
    EVT_RIGHT_UP(MvVideoPreviewControlGL::onMouse)
    EVT_RIGHT_DCLICK(MvVideoPreviewControlGL::onMouse)
    EVT_MOUSE_AUX1_DOWN(MvVideoPreviewControlGL::onMouse)
    EVT_MOUSE_AUX1_UP(MvVideoPreviewControlGL::onMouse)
    EVT_MOUSE_AUX1_DCLICK(MvVideoPreviewControlGL::onMouse)
    EVT_MOUSE_AUX2_DOWN(MvVideoPreviewControlGL::onMouse)
    EVT_MOUSE_AUX2_UP(MvVideoPreviewControlGL::onMouse)
    EVT_MOUSE_AUX2_DCLICK(MvVideoPreviewControlGL::onMouse)
    EVT_MOTION(MvVideoPreviewControlGL::onMouse)
    EVT_MOUSEWHEEL(MvVideoPreviewControlGL::onMouse)
    EVT_MAGNIFY(MvVideoPreviewControlGL::onMouse)
wxEND_EVENT_TABLE()

MvVideoPreviewControlGL::MvVideoPreviewControlGL(wxWindow* parent, int id, const wxPoint& position, const wxSize& size,
                                                 long style, const wxString& name)
    : wxGLCanvas(parent, surfaceGLAttributes(), id, position, size, style | wxFULL_REPAINT_ON_RESIZE, name),
      state(266, 150) {
    // Until the first size event, the surface keeps its initial 266x150.
    display = wxGetX11Display();
    if (GLXFBConfig* config = GetGLXFBConfig()) fbConfig = *config;
    publishIfRealized();
}

MvVideoPreviewControlGL::~MvVideoPreviewControlGL() {
    destroying = true;
    state.withdrawWindow("preview control destroyed");
    // The render thread releases at the end of its loop; here only a leftover is noted.
    if (initialised) debugLog("error: the preview control is destroyed before the render thread released it");
}

bool MvVideoPreviewControlGL::Reparent(wxWindowBase* newParent) {
    state.withdrawWindow("preview control reparented");
    const bool changed = wxGLCanvas::Reparent(newParent);
    publishIfRealized();
    return changed;
}

void MvVideoPreviewControlGL::publishIfRealized() {
    if (destroying) return;
    if (const unsigned long id = GetXWindow()) state.publishWindow(id);
}

void MvVideoPreviewControlGL::render(double seconds) {
    if (!initialised) {
        initialised = true;
        // The log is written only when the context already exists at the first call; initialised
        // is set either way.
        if (g_glContext.context) {
            int width = 0, height = 0;
            state.currentSize(&width, &height);
            debugLog("MvVideoPreviewControlGL::InitGL finished OK (w=%d, h=%d)", width, height);
        }
    }
    if (!g_glContext.context) return;
    // The preview control passes no video rendering and no repeat or hidden hook, so a hidden
    // preview draws nothing.
    surfacePass(state, display, fbConfig, &swapSetFor, &swapSetTo, swapInterval.load(), false, drawHook, drawHookUser,
                seconds);
}

// Releases only this control's drawable; the context belongs to MvGLCanvas.
void MvVideoPreviewControlGL::releaseGL() {
    if (!initialised) return;
    initialised = false;
    swapSetFor = 0;
    if (g_glContext.context) state.releaseDrawable(display);
}

void MvVideoPreviewControlGL::onSize(wxSizeEvent&) {
    const wxSize client = GetClientSize();
    const double factor = GetContentScaleFactor();
    state.recordSize(int(client.x * factor + 0.5), int(client.y * factor + 0.5));
    publishIfRealized();
}

void MvVideoPreviewControlGL::onPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    state.markExposed();
    publishIfRealized();
}

void MvVideoPreviewControlGL::onEraseBackground(wxEraseEvent&) {}

// Mouse and key events go on to the parent (the main window) after the control.
void MvVideoPreviewControlGL::onKey(wxKeyEvent& event) {
    // Key and mouse events are not command events and do not propagate by default;
    // ResumePropagation(1) with Skip lets them reach the parent.
    event.ResumePropagation(1);
    event.Skip();
}

void MvVideoPreviewControlGL::onMouse(wxMouseEvent& event) {
    event.ResumePropagation(1);
    event.Skip();
}

// ---- 2D drawing ----

// Mode 1 is the skin's pass: it keeps its picture between passes (see beginRetainedPass).
void beginDraw2D(int mode, int width, int height, float, MvGLDevice*) {
    // The view size is set for every mode.
    setRenderViewSize(width, height);
    if (mode == 1) beginRetainedPass();
}

void endDraw2D(MvGLDevice*, MvGLContext*) { endRetainedPass(); }
