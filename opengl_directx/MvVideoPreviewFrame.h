// The video window: a small floating tool window with the video canvas and the
// "Fullscreen" button. It owns the render thread, which draws the canvas on every pass
// and, on every second pass, runs the main window's per-frame tick and draws the skin
// into the preview control that the main window embeds.
//
// The window reaches the main window and the skin only through MvRenderHost, which
// the main window implements.
//
// Threads: everything here runs on the GUI thread except RenderLoop, renderThreadEntry
// and the passes, which run on the render thread (no toolkit call there).
#pragma once

#include "opengl_directx/MvGLCanvas.h"
#include "opengl_directx/MvRenderSchedule.h"

#include <wx/frame.h>

#include <atomic>
#include <cstdint>

class MvThread;
class MvTexture;
class wxButton;

using MvFrameTick = void (*)(float seconds);

// What the render loop needs of the main window.
class MvRenderHost {
public:
    virtual ~MvRenderHost() = default;
    // The window the preview control is made in.
    virtual wxWindow* renderHostWindow() = 0;
    // Render thread, at the start of every pass: sets the render engine; while the main
    // window is closing releases the skin's graphics once and acknowledges. True while
    // closing: nothing is drawn in that pass.
    virtual bool prepareRender(MvGLDevice* device, MvGLContext* context) = 0;
    // Render thread: the per-frame tick (null until installed).
    virtual MvFrameTick frameTick() = 0;
    // Render thread: the skin's logical width, height and scale.
    virtual void skinGeometry(int* width, int* height, float* scale) = 0;
    // Render thread: gives the video node (node id, deck; -1 global) its texture when
    // the skin has that node.
    virtual void setVideoNodeTexture(int nodeId, int deck, MvTexture* texture, int value) = 0;
    // Render thread: draws the whole skin into the current target.
    virtual void drawSkin(double seconds) = 0;
    // GUI thread: shows the skin's enable-video button while the video window is hidden.
    virtual void updateEnableVideoButton() = 0;
    // Render thread: true while the program starts and nothing is interactive yet; the
    // loop then draws a few passes a second instead of at full rate, leaving the cores
    // to the start-up.
    virtual bool startingUp() { return false; }
};

constexpr int kFullscreenButtonId = 13003;
constexpr int kVideoPreviewNodeId = 278;  // "video_preview", global
constexpr int kDeckVideoNodeId = 277;     // "deck_video", per deck

class MvVideoPreviewFrame : public wxFrame, public MvFullScreenHost {
public:
    MvVideoPreviewFrame(MvRenderHost* owner, const wxString& title);
    ~MvVideoPreviewFrame() override;

    bool isVideoFullScreen() const override { return IsFullScreen(); }
    // Also tells the canvas whether its window is shown (a hidden one is not drawn).
    bool Show(bool show = true) override;
    void ToggleFullScreen(wxCommandEvent& event) override;
    void GetPreviewControlClientSize(int* width, int* height);
    void OnClose(wxCloseEvent& event);
    void CaptureMouseOnControls();
    void ReleaseMouseOnControls();

    // Render thread: the loop's body.
    void RenderLoop();

    int32_t renderEngine = 0;
    MvGLCanvas* canvas = nullptr;
    MvVideoPreviewControlGL* previewControl = nullptr;
    wxButton* fullscreenButton = nullptr;
    MvRenderHost* owner = nullptr;
    MvThread* renderThread = nullptr;
    std::atomic<int32_t> stopRequested{0};

    // For tests: the clock of the loop's timing (set before the thread starts) and
    // counters of the loop.
    MvRenderClock clock = steadyRenderClock();
    std::atomic<int64_t> loopPasses{0};
    std::atomic<int64_t> skinPasses{0};
    // The display's refresh period that paces the loop while video is enabled.
    std::atomic<double> refreshSeconds{1.0 / 60.0};

    // Render thread: the skin pass, drawn by the preview control's pass.
    static void skinPassHook(void* user, int width, int height, double seconds);

private:

    wxDECLARE_EVENT_TABLE();
};

// The video window (null before creation and after it is destroyed) and the current
// value of the "VideoEnabled" preference.
extern std::atomic<MvVideoPreviewFrame*> g_videoPreviewFrame;
extern std::atomic<int32_t> g_videoEnabled;
// The texture the last video pass rendered (null until the video mix makes one).
extern std::atomic<MvTexture*> mainVideoRenderTexture;

MvVideoPreviewFrame* CreateVideoPreviewFrame(MvRenderHost* owner, int renderEngine);
void EmbedVideoPreviewControl(int show, int x, int y, int width, int height, wxWindow* parent);
// Moves the window to x, y (negative on a display left of or above the main one); the
// size is not applied. Then full screen when asked.
void PlaceVideoPreviewFrame(int x, int y, int width, int height, int fullScreen);
void GetVideoPreviewFrameGeometry(int* x, int* y, int* width, int* height, int* fullScreen);
// The render thread's routine: runs the loop of the frame when it is non-null.
void renderThreadEntry(void* frame);
