// The two surfaces the render thread draws into: the video canvas (inside the video
// window; it owns the one OpenGL context and the device states) and the preview control
// (the skin's surface inside the main window). Both are wxGLCanvas windows made on the
// GUI thread with one attribute list, so one context draws into either.
//
// Threads: constructors, destructors, event handlers, reparenting and the drawable
// hand-over run on the GUI thread and make no GL call; render, releaseGL and the
// read-back run on the render thread, which makes no toolkit call. Sizes, the X window
// id and the resize flag pass between them through atomics.
//
// Include this header after <GL/glew.h> (when used) and after test frameworks: it pulls
// in the toolkit's GLX header.
#pragma once

#include "opengl_directx/MvGLContext.h"

#include <wx/glcanvas.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// What the surfaces need of the video window: its full-screen state and switch.
class MvFullScreenHost {
public:
    virtual ~MvFullScreenHost() = default;
    virtual bool isVideoFullScreen() const = 0;
    virtual void ToggleFullScreen(wxCommandEvent& event) = 0;
};

// The one context and device states (owned by the canvas; render thread only).
extern MvGLContext g_glContext;
extern MvGLDevice g_glDevice;
// The context version the canvas asks for (3.3).
extern int g_glContextMajor;
extern int g_glContextMinor;
// Counts the passes and releases that reached GL code (for checks that nothing runs
// after release).
extern std::atomic<int64_t> g_glSurfaceCalls;

// Called by a pass after its target is bound, cleared where the pass clears, and before
// the swap: the drawing of the pass (the video mix, the skin). Render thread.
using MvSurfaceDrawHook = void (*)(void* user, int width, int height, double seconds);
// Render thread, before a pass: whether the draw hook would draw just what it drew in the
// last pass (the surface then keeps the picture it shows, with no draw and no present).
using MvSurfaceRepeatHook = bool (*)(void* user);

// State one surface shares between the GUI thread and the render thread.
class MvGLSurface {
public:
    explicit MvGLSurface(int width, int height);

    // GUI thread: records a size in physical pixels and marks the resize.
    void recordSize(int width, int height);
    // GUI thread: makes the surface's X window drawable (0 withdraws without waiting).
    void publishWindow(unsigned long window);
    // GUI thread: withdraws the X window and waits (bounded, logged) until the render
    // thread is out of it. False when the wait ran out.
    bool withdrawWindow(const char* why);

    // Render thread: the recorded size; resized is set once per recorded change.
    void takeSize(int* width, int* height, bool* resized);
    void currentSize(int* width, int* height) const;
    // Render thread: the GLX drawable of the published window for this pass (made on
    // first use and kept while the window stays; 0: skip the pass). A withdrawn window's
    // drawable is destroyed first, which is what the GUI thread waits for.
    unsigned long drawableForPass(void* display, void* fbConfig);
    // Render thread: destroys the drawable (the context must not be current on it).
    void releaseDrawable(void* display);

    // Asks the next pass to read its back buffer before the swap.
    void requestReadBack();
    // The last read-back (RGBA, top row first); false while none is there. Takes it.
    bool takeReadBack(std::vector<uint8_t>* pixels, int* width, int* height);
    // Render thread, within a pass: serves a pending read-back request.
    void serveReadBack(int width, int height);

    // GUI thread: the window's pixels need drawing again (exposed, shown anew).
    void markExposed() { exposed.store(true); }
    // GUI thread: whether the window is shown. A hidden surface's passes draw nothing on
    // it and present nothing; shown again, its next pass presents.
    void setShown(bool on) {
        if (on) exposed.store(true);
        shown.store(on);
    }
    bool isShown() const { return shown.load(); }
    // Render thread: takes the exposed mark; whether a read-back waits.
    bool takeExposed() { return exposed.exchange(false); }
    bool readBackRequested() const { return readBackWanted.load(); }
    // Render thread: the last pass drew through a kept 2D pass covering the surface.
    bool coveredByKeptPass = false;
    // Render thread: the last pass had nothing to draw and presented the cleared surface.
    bool presentedBlank = false;
    bool presentedRepeatable = false;  // the last pass presented what its repeat hook can tell
    // Render thread: the picture presented last was the kept pass's (a back buffer of age
    // 1 holds it).
    bool backHoldsKept = false;

    std::atomic<int64_t> passes{0};        // passes (presented or not)
    std::atomic<int64_t> hiddenPasses{0};  // passes while hidden (nothing drawn on the window)
    std::atomic<uint64_t> lastPassSize{0};  // width << 32 | height of the last pass's viewport
    // What the surface's last pass cost: draw calls, texture bytes uploaded, pixels of a
    // kept picture drawn anew, pixels of moving draws drawn over it; and the swaps so far.
    std::atomic<int64_t> lastPassDraws{0};
    std::atomic<int64_t> lastPassUploadBytes{0};
    std::atomic<int64_t> lastPassPixelsRedrawn{0};
    std::atomic<int64_t> lastPassPixelsOverlaid{0};
    std::atomic<int64_t> presents{0};

private:
    std::atomic<uint64_t> size;
    std::atomic<bool> resizePending{false};
    std::atomic<unsigned long> window{0};
    std::atomic<unsigned long> inUse{0};  // the window the render thread holds a drawable of
    unsigned long glxWindow = 0;           // render thread: that drawable
    unsigned long glxFor = 0;              // render thread: its X window
    std::atomic<bool> readBackWanted{false};
    std::atomic<bool> exposed{true};
    std::atomic<bool> shown{true};
    std::mutex readBackMutex;
    std::vector<uint8_t> readBackPixels;
    int readBackWidth = 0;
    int readBackHeight = 0;
    bool readBackReady = false;
};

// The attribute list both surfaces are made with: RGBA 8 bits, double buffer, no depth.
wxGLAttributes surfaceGLAttributes();

class MvGLCanvas : public wxGLCanvas {
public:
    MvGLCanvas(wxWindow* parent, int id, const wxPoint& position, const wxSize& size, long style);
    ~MvGLCanvas() override;

    // Render thread: one pass of the video canvas (seconds: the smoothed frame time).
    void render(double seconds);
    // Render thread: releases the context and everything made on it (a second call does
    // nothing). The control must be released first.
    void releaseGL();

    bool Reparent(wxWindowBase* newParent) override;

    // hidden: what a pass does while the window is hidden instead of the draw hook (no
    // target bound: it may only draw into textures of its own).
    void setDrawHook(MvSurfaceDrawHook hook, void* user, MvSurfaceRepeatHook repeat = nullptr,
                     MvSurfaceDrawHook hidden = nullptr) {
        drawHook = hook;
        drawHookUser = user;
        repeatHook = repeat;
        hiddenHook = hidden;
    }
    MvGLSurface& surface() { return state; }
    // Swap interval of the canvas's presentation (1: one vertical blank per pass).
    std::atomic<int> swapInterval{1};

private:
    void initGL();
    void onSize(wxSizeEvent& event);
    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    void onKeyDown(wxKeyEvent& event);
    void onKeyUp(wxKeyEvent& event);
    void onEnter(wxMouseEvent& event);
    void onLeave(wxMouseEvent& event);
    void onDoubleClick(wxMouseEvent& event);
    void publishIfRealized();
    MvFullScreenHost* host() const;

    MvGLSurface state;
    void* display = nullptr;   // the toolkit's X display (read on the GUI thread at construction)
    void* fbConfig = nullptr;  // the surfaces' framebuffer configuration
    bool initialised = false;  // render thread
    unsigned long swapSetFor = 0;  // window and interval last given to the swap control
    int swapSetTo = -1;
    MvSurfaceDrawHook drawHook = nullptr;
    void* drawHookUser = nullptr;
    MvSurfaceRepeatHook repeatHook = nullptr;
    MvSurfaceDrawHook hiddenHook = nullptr;
    bool destroying = false;

    wxDECLARE_EVENT_TABLE();
};

class MvVideoPreviewControlGL : public wxGLCanvas {
public:
    MvVideoPreviewControlGL(wxWindow* parent, int id, const wxPoint& position, const wxSize& size, long style,
                            const wxString& name);
    ~MvVideoPreviewControlGL() override;

    // Render thread: one pass of the skin's surface (seconds since its previous pass).
    void render(double seconds);
    // Render thread: forgets the control's GL state (a second call does nothing).
    void releaseGL();

    bool Reparent(wxWindowBase* newParent) override;

    void setDrawHook(MvSurfaceDrawHook hook, void* user) {
        drawHook = hook;
        drawHookUser = user;
    }
    MvGLSurface& surface() { return state; }
    std::atomic<int> swapInterval{0};

private:
    void onSize(wxSizeEvent& event);
    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    void onKey(wxKeyEvent& event);
    void onMouse(wxMouseEvent& event);
    void publishIfRealized();

    MvGLSurface state;
    void* display = nullptr;
    void* fbConfig = nullptr;
    bool initialised = false;
    unsigned long swapSetFor = 0;  // window and interval last given to the swap control
    int swapSetTo = -1;
    MvSurfaceDrawHook drawHook = nullptr;
    void* drawHookUser = nullptr;
    bool destroying = false;

    wxDECLARE_EVENT_TABLE();
};

// The per-engine start and end of 2D drawing: the view size of region draws and lines.
void beginDraw2D(int mode, int width, int height, float scale, MvGLDevice* device);
void endDraw2D(MvGLDevice* device, MvGLContext* context);

// Hooks of the video passes, filled in by the video mix.
void InitVideoSourceRenderers(bool openGL);
void DeinitVideoSourceRenderers(bool openGL);
void RenderVideoSourcesToTextures(double seconds, bool video, int width, int height, bool openGL);
