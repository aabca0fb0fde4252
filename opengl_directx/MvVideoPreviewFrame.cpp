#include <GL/glew.h>

#include "opengl_directx/MvVideoPreviewFrame.h"

#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvThread.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvVideoMix.h"
#include "opengl_directx/MvVideoSourceRenderer.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/settings.h>

#include <chrono>
#include <thread>

std::atomic<MvVideoPreviewFrame*> g_videoPreviewFrame{nullptr};
std::atomic<int32_t> g_videoEnabled{0};
std::atomic<MvTexture*> mainVideoRenderTexture{nullptr};

namespace {

constexpr int kVideoTitleText = 169;  // txt_video
constexpr int kCanvasWidth = 400;
constexpr int kCanvasHeight = 225;
// Above normal: a raised nice level. A real-time render thread would hand its policy
// to the rasteriser threads a software driver starts from it, which can starve the X
// server on a small machine.
constexpr int kRenderThreadPriority = 4;
// While the program starts: ten passes a second (the skin in every second one).
constexpr std::chrono::milliseconds kStartUpPassPeriod{100};

// The geometry of a window the forced close destroyed, for the settings writer.
struct ClosedGeometry {
    bool valid = false;
    int x = 16, y = 100, width = 400, height = 295, fullScreen = 0;
};
ClosedGeometry g_closedGeometry;  // GUI thread

// The skin's scale, at which the video mix makes its texture.
float skinScaleOf(void* user) {
    float scale = 1.0f;
    auto* frame = static_cast<MvVideoPreviewFrame*>(user);
    if (MvRenderHost* host = frame ? frame->owner : nullptr) {
        int skinWidth = 0, skinHeight = 0;
        host->skinGeometry(&skinWidth, &skinHeight, &scale);
    }
    return scale;
}

// The video canvas's pass: the video mix, at the skin's scale.
void videoPassHook(void* user, int width, int height, double seconds) {
    RenderVideoMixPass(width, height, seconds, skinScaleOf(user));
}

bool videoPassRepeats(void* user) { return VideoMixPassRepeats(skinScaleOf(user)); }

// The hidden canvas's pass: only the mix texture that the skin's preview and the
// recorder read.
void hiddenVideoPassHook(void* user, int width, int height, double seconds) {
    RenderVideoMixTexture(width, height, seconds, skinScaleOf(user));
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void frameGeometry(MvVideoPreviewFrame* frame, int* x, int* y, int* width, int* height, int* fullScreen) {
    const wxPoint position = frame->GetPosition();
    const wxSize size = frame->GetSize();
    *x = position.x;
    *y = position.y;
    *width = size.x;
    *height = size.y;
    *fullScreen = frame->IsFullScreen() ? 1 : 0;
}

}  // namespace

wxBEGIN_EVENT_TABLE(MvVideoPreviewFrame, wxFrame)
    EVT_CLOSE(MvVideoPreviewFrame::OnClose)
    EVT_BUTTON(kFullscreenButtonId, MvVideoPreviewFrame::ToggleFullScreen)
wxEND_EVENT_TABLE()

MvVideoPreviewFrame::MvVideoPreviewFrame(MvRenderHost* ownerHost, const wxString& title)
    : wxFrame(ownerHost ? ownerHost->renderHostWindow() : nullptr, wxID_ANY, title, wxPoint(16, 100),
              wxSize(400, 295),
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT |
                  wxFRAME_NO_TASKBAR | wxCLIP_CHILDREN),
      owner(ownerHost) {}

MvVideoPreviewFrame::~MvVideoPreviewFrame() {
    // A window destroyed without the forced close still never leaves its surfaces under
    // a running render thread.
    if (renderThread) {
        stopRequested.store(1);
        delete renderThread;
        renderThread = nullptr;
    }
    MvVideoPreviewFrame* self = this;
    g_videoPreviewFrame.compare_exchange_strong(self, nullptr);
}

MvVideoPreviewFrame* CreateVideoPreviewFrame(MvRenderHost* owner, int renderEngine) {
    char title[512];
    getLanguageText(kVideoTitleText).toUTF8(title, sizeof(title));
    auto* frame = new MvVideoPreviewFrame(owner, wxString::FromUTF8(title));
    g_videoPreviewFrame.store(frame);
    frame->renderEngine = renderEngine;
    // Known now: skin images decoded on the GUI thread before the first pass already
    // get the engine's byte order. Device and context follow on the render thread.
    g_renderEngine.store(renderEngine);
    frame->fullscreenButton =
        new wxButton(frame, kFullscreenButtonId, "Fullscreen", wxPoint(104, 229), wxSize(192, 24), 0,
                     wxDefaultValidator, "button");
    frame->canvas = new MvGLCanvas(frame, wxID_ANY, wxPoint(0, 0), wxSize(kCanvasWidth, kCanvasHeight), 0);
    frame->canvas->setDrawHook(&videoPassHook, frame, &videoPassRepeats, &hiddenVideoPassHook);
    if (wxWindow* parent = owner ? owner->renderHostWindow() : nullptr) {
        frame->previewControl = new MvVideoPreviewControlGL(parent, wxID_ANY, wxPoint(412, 66), wxSize(266, 150), 0,
                                                            "MvVideoPreviewControl");
        frame->previewControl->Hide();
        frame->previewControl->setDrawHook(&MvVideoPreviewFrame::skinPassHook, frame);
    }
    frame->SetClientSize(400, 263);
    frame->Show();
    frame->renderThread = new MvThread(&renderThreadEntry, frame, kRenderThreadPriority);
    frame->SetOwnBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    frame->Refresh(true);
    return frame;
}

void EmbedVideoPreviewControl(int show, int x, int y, int width, int height, wxWindow* parent) {
    MvVideoPreviewFrame* frame = g_videoPreviewFrame.load();
    if (!frame || !parent || !frame->previewControl) return;
    MvVideoPreviewControlGL* control = frame->previewControl;
    control->Reparent(parent);
    if (x >= 0 && y >= 0) control->Move(x, y);
    if (width > 0 && height > 0) control->SetSize(width, height);
    control->Show(show != 0);
}

void PlaceVideoPreviewFrame(int x, int y, int, int, int fullScreen) {
    MvVideoPreviewFrame* frame = g_videoPreviewFrame.load();
    if (!frame) return;
    frame->Move(x, y, wxSIZE_ALLOW_MINUS_ONE);
    if (fullScreen) {
        wxCommandEvent event;
        frame->ToggleFullScreen(event);
    }
}

void GetVideoPreviewFrameGeometry(int* x, int* y, int* width, int* height, int* fullScreen) {
    if (MvVideoPreviewFrame* frame = g_videoPreviewFrame.load()) {
        frameGeometry(frame, x, y, width, height, fullScreen);
        return;
    }
    const ClosedGeometry g = g_closedGeometry.valid ? g_closedGeometry : ClosedGeometry{};
    *x = g.x;
    *y = g.y;
    *width = g.width;
    *height = g.height;
    *fullScreen = g.fullScreen;
}

bool MvVideoPreviewFrame::Show(bool show) {
    if (canvas) canvas->surface().setShown(show);
    return wxFrame::Show(show);
}

void MvVideoPreviewFrame::ToggleFullScreen(wxCommandEvent&) {
    if (!canvas) return;
    if (IsFullScreen()) {
        if (fullscreenButton) fullscreenButton->Show();
        canvas->SetSize(kCanvasWidth, kCanvasHeight);
        canvas->SetCursor(wxNullCursor);
        ShowFullScreen(false, wxFULLSCREEN_ALL);
        return;
    }
    if (fullscreenButton) fullscreenButton->Hide();
    ShowFullScreen(true, wxFULLSCREEN_ALL);
    const int index = wxDisplay::GetFromWindow(this);
    const wxRect display = wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetGeometry();
    const wxSize client = GetClientSize();
    // The canvas is placed in the window's client area: the display's size from the
    // client origin, whatever the display's place on the desktop.
    if (int64_t(display.width) * display.height > int64_t(client.x) * client.y)
        canvas->SetSize(0, 0, display.width, display.height, wxSIZE_AUTO);
    else
        canvas->SetSize(0, 0, client.x, client.y, wxSIZE_AUTO);
    canvas->SetCursor(wxCursor(wxCURSOR_BLANK));
}

void MvVideoPreviewFrame::GetPreviewControlClientSize(int* width, int* height) {
    *width = 0;
    *height = 0;
    if (!previewControl) return;
    const wxSize size = previewControl->GetClientSize();
    *width = size.x;
    *height = size.y;
}

void MvVideoPreviewFrame::OnClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        event.Veto();
        if (owner && owner->renderHostWindow()) owner->renderHostWindow()->SetFocus();
        Hide();
        g_videoEnabled.store(0);
        if (owner) owner->updateEnableVideoButton();
        return;
    }
    stopRequested.store(1);
    if (renderThread) {
        // Waits for the loop to end (logged after 30 s, never given up): the surfaces
        // are not destroyed under a running render thread.
        renderThread->join();
        delete renderThread;
        renderThread = nullptr;
    }
    g_closedGeometry.valid = true;
    frameGeometry(this, &g_closedGeometry.x, &g_closedGeometry.y, &g_closedGeometry.width, &g_closedGeometry.height,
                  &g_closedGeometry.fullScreen);
    Destroy();
}

void MvVideoPreviewFrame::CaptureMouseOnControls() {
    if (previewControl && !previewControl->HasCapture()) previewControl->CaptureMouse();
}

void MvVideoPreviewFrame::ReleaseMouseOnControls() {
    if (previewControl && previewControl->HasCapture()) previewControl->ReleaseMouse();
}

void renderThreadEntry(void* frame) {
    if (frame) static_cast<MvVideoPreviewFrame*>(frame)->RenderLoop();
}

void MvVideoPreviewFrame::RenderLoop() {
    using Clock = std::chrono::steady_clock;
    MvRenderSchedule schedule(clock);
    if (canvas) canvas->render(MvRenderSchedule::kFirstFrameSeconds);
    while (!stopRequested.load()) {
        const bool enabled = g_videoEnabled.load() != 0;
        if (!enabled) sleepMs(10);
        const Clock::time_point start = Clock::now();
        const MvRenderSchedule::Pass pass = schedule.next();
        loopPasses.store(pass.number);
        // Every pass asks the main window first, with or without a device, so that
        // its closing handshake is answered even when nothing can be drawn.
        const bool haveContext = g_glContext.context != nullptr;
        const bool closing =
            owner && owner->prepareRender(haveContext ? &g_glDevice : nullptr, haveContext ? &g_glContext : nullptr);
        if (!closing) {
            if (pass.skinPass && previewControl) previewControl->render(pass.skinSeconds);
            if (canvas) canvas->render(pass.frameSeconds);
        }
        if (!canvas) {
            sleepMs(100);
        } else if (owner && owner->startingUp()) {
            const auto spent = Clock::now() - start;
            if (spent < kStartUpPassPeriod) std::this_thread::sleep_for(kStartUpPassPeriod - spent);
        } else if (enabled) {
            // Without a vertical blank to wait for (no swap control, no device, while
            // closing) the pass still takes no less than a refresh period.
            const auto period = std::chrono::duration<double>(refreshSeconds.load());
            const auto spent = Clock::now() - start;
            if (spent < period) std::this_thread::sleep_for(period - spent);
        }
    }
    if (previewControl) previewControl->releaseGL();
    if (canvas) canvas->releaseGL();
}

void MvVideoPreviewFrame::skinPassHook(void* user, int, int, double seconds) {
    auto* self = static_cast<MvVideoPreviewFrame*>(user);
    MvRenderHost* host = self->owner;
    if (!host) return;
    int width = 0, height = 0;
    float scale = 1.0f;
    host->skinGeometry(&width, &height, &scale);
    beginDraw2D(1, width, height, scale, g_renderDevice);
    host->setVideoNodeTexture(kVideoPreviewNodeId, -1, mainVideoRenderTexture.load(), 1);
    // The decks' "deck_video" nodes show what the video mix drew into the decks' textures.
    for (int deck = 0; deck < 2; ++deck) {
        MvVideoSourceRenderer* renderer = g_videoSourceRenderers[deck].load();
        host->setVideoNodeTexture(kDeckVideoNodeId, deck, renderer ? renderer->getDeckTexture() : nullptr, 0);
    }
    if (MvFrameTick tick = host->frameTick()) tick(float(seconds));
    host->drawSkin(seconds);
    endDraw2D(g_renderDevice, g_renderContext);
    self->skinPasses.fetch_add(1);
}
