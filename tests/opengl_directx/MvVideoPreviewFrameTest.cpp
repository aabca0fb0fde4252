// The video window with a main-window stand-in, the real render thread and loop: the
// window functions, the skin pass and its tick, the close box, the shutdown handshake
// and the loop's pace.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/TestToolkit.h"
#include "VideoTestPlayer.h"

#include <GL/glew.h>

#include "audio/CAudioSignalSource.h"
#include "opengl_directx/MvVideoMix.h"
#include "opengl_directx/MvVideoPreviewFrame.h"
#include "opengl_directx/MvVideoSourceRenderer.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "common/MvThread.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/frame.h>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds time) { pumpUntil([] { return false; }, time); }

class TestMainFrame;
TestMainFrame* g_host = nullptr;

// The main window's stand-in: the closing state, the tick, a skin that fills the view
// with red, and a record of what the skin pass called in which order.
class TestMainFrame : public wxFrame, public MvRenderHost {
public:
    TestMainFrame() : wxFrame(nullptr, wxID_ANY, "main", wxPoint(500, 0), wxSize(700, 400)) { g_host = this; }
    ~TestMainFrame() override { g_host = nullptr; }

    wxWindow* renderHostWindow() override { return this; }
    bool prepareRender(MvGLDevice* device, MvGLContext* context) override {
        if (device) setRenderEngine(kRenderEngineGL33, device, context);
        if (closing.load() == 1) {
            if (g_glContext.context) skin.reset();
            closing.store(2);
        }
        return closing.load() > 0;
    }
    MvFrameTick frameTick() override { return tickInstalled.load() ? &TestMainFrame::tick : nullptr; }
    void skinGeometry(int* width, int* height, float* scale) override {
        *width = 100;
        *height = 50;
        *scale = 1.0f;
    }
    void setVideoNodeTexture(int nodeId, int deck, MvTexture*, int value) override {
        record("texture " + std::to_string(nodeId) + " " + std::to_string(deck) + " " + std::to_string(value));
    }
    void drawSkin(double) override {
        if (!skin) {
            skin.reset(createTexture(1, 1.0f));
            const uint8_t px[4] = {255, 0, 0, 255};
            skin->initWithOrRefreshData(px, 1, 1, kPixelFormat32, false);
        }
        skin->drawRegionStretched(0, 0, 1, 1, 0, 0, 100, 50, kBlendAlpha, 1, false);
        record("draw");
    }
    void updateEnableVideoButton() override { ++enableButtonCalls; }

    static void tick(float seconds) {
        TestMainFrame* self = g_host;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back("tick");
        self->tickSeconds.push_back(seconds);
        self->tickThreads.push_back(std::this_thread::get_id());
        if (MvVideoPreviewFrame* frame = g_videoPreviewFrame.load()) self->tickPasses.push_back(frame->loopPasses.load());
    }
    void record(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }

    std::atomic<int> closing{0};
    std::atomic<bool> tickInstalled{true};
    int enableButtonCalls = 0;
    std::unique_ptr<MvTexture> skin;
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<float> tickSeconds;
    std::vector<std::thread::id> tickThreads;
    std::vector<int64_t> tickPasses;
};

// A clock that moves 4 ms per reading.
int64_t steppingClock(void*) {
    static std::atomic<int64_t> now{0};
    return now.fetch_add(4);
}

// A deck player that stands still in a minute-long track (the renderers are made once
// both decks have one).
using StillPlayer = videotest::FakePlayer;

// A recorder that records all the time and counts the pictures of the mix it is given.
class CountingRecorder : public MvVideoMixRecorder {
public:
    bool isRecording() override { return true; }
    bool pushVideoFrame(uint8_t* buffer, int, int, bool) override {
        delete[] buffer;
        pushed.fetch_add(1);
        return true;
    }
    std::atomic<int64_t> pushed{0};
};

class VideoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "no display";
        main = new TestMainFrame;
        main->Show();
        ASSERT_TRUE(pumpUntil([&] { return main->GetHandle() != nullptr; }));
        g_videoEnabled.store(1);
    }

    void TearDown() override {
        if (MvVideoPreviewFrame* frame = g_videoPreviewFrame.load()) shutDown(frame);
        if (main) {
            main->Destroy();
            pumpFor(30ms);
        }
        g_glContextMajor = 3;
        g_glContextMinor = 3;
    }

    MvVideoPreviewFrame* create() {
        MvVideoPreviewFrame* frame = CreateVideoPreviewFrame(main, kRenderEngineGL33);
        EmbedVideoPreviewControl(1, 0, 0, 266, 150, main);
        return frame;
    }

    // The main window's close: the handshake, then the forced close. True when the
    // render thread answered the closing state.
    bool shutDown(MvVideoPreviewFrame* frame) {
        frame->Hide();
        const auto start = std::chrono::steady_clock::now();
        main->closing.store(1);
        while (main->closing.load() != 2) {
            if (std::chrono::steady_clock::now() - start > 60s) break;
            std::this_thread::sleep_for(5ms);
        }
        const bool answered = main->closing.load() == 2;
        // Neither surface presents from now on.
        auto presents = [&] {
            return (frame->canvas ? frame->canvas->surface().passes.load() : 0) +
                   (frame->previewControl ? frame->previewControl->surface().passes.load() : 0);
        };
        const int64_t before = presents();
        std::this_thread::sleep_for(60ms);
        quietAfterHandshake = presents() == before;
        frame->Close(true);
        pumpUntil([] { return g_videoPreviewFrame.load() == nullptr; }, 2s);
        main->closing.store(0);
        return answered;
    }

    TestMainFrame* main = nullptr;
    bool quietAfterHandshake = false;
};

TEST_F(VideoWindowTest, WindowFunctions) {
    std::array<int, 5> g{};
    GetVideoPreviewFrameGeometry(&g[0], &g[1], &g[2], &g[3], &g[4]);
    EXPECT_EQ(g, (std::array<int, 5>{16, 100, 400, 295, 0}));

    setRenderEngine(kRenderEngineNone, nullptr, nullptr);
    LogCapture log;
    MvVideoPreviewFrame* frame = create();
    // Skin images decoded from now on are red first, before the render thread's first pass.
    EXPECT_FALSE(rendererUsesBGRA());
    EXPECT_FALSE(log.contains("error: please set the rendering engine first"));
    ASSERT_EQ(g_videoPreviewFrame.load(), frame);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShown() && frame->GetClientSize() == wxSize(400, 263); }));
    EXPECT_EQ(frame->canvas->GetSize(), wxSize(400, 225));
    EXPECT_EQ(frame->fullscreenButton->GetId(), kFullscreenButtonId);
    EXPECT_EQ(frame->fullscreenButton->GetLabel(), "Fullscreen");
    EXPECT_EQ(frame->previewControl->GetParent(), main);
    EXPECT_TRUE(frame->HasFlag(wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR));

    PlaceVideoPreviewFrame(60, 70, 999, 999, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->GetPosition() == wxPoint(60, 70); }));
    const wxSize outer = frame->GetSize();
    // Places on a display left of or above the main one are negative; the size stays.
    for (auto [x, y] : {std::pair{-1, 5}, std::pair{5, -1}, std::pair{-1500, 40}, std::pair{60, 70}}) {
        PlaceVideoPreviewFrame(x, y, 10, 10, 0);
        EXPECT_TRUE(pumpUntil([&] { return frame->GetPosition() == wxPoint(x, y); })) << x << ", " << y;
        EXPECT_EQ(frame->GetSize(), outer);
    }
    GetVideoPreviewFrameGeometry(&g[0], &g[1], &g[2], &g[3], &g[4]);
    EXPECT_EQ(g, (std::array<int, 5>{60, 70, outer.x, outer.y, 0}));

    EmbedVideoPreviewControl(1, 20, 30, 0, 150, main);
    EXPECT_EQ(frame->previewControl->GetPosition(), wxPoint(20, 30));
    EXPECT_EQ(frame->previewControl->GetSize(), wxSize(266, 150));
    EmbedVideoPreviewControl(1, -1, 40, 300, 160, main);
    EXPECT_EQ(frame->previewControl->GetPosition(), wxPoint(20, 30));
    EXPECT_EQ(frame->previewControl->GetSize(), wxSize(300, 160));
    EmbedVideoPreviewControl(0, 0, 0, 266, 150, nullptr);  // no parent: nothing
    EXPECT_TRUE(frame->previewControl->IsShown());

    // Full screen: the canvas covers the display from the client origin.
    const wxRect display = wxDisplay(0u).GetGeometry();
    ASSERT_GT(display.width * display.height, 400 * 263);
    PlaceVideoPreviewFrame(-1, -1, 0, 0, 1);
    EXPECT_TRUE(frame->IsFullScreen());
    EXPECT_FALSE(frame->fullscreenButton->IsShown());
    EXPECT_EQ(frame->canvas->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(frame->canvas->GetSize(), display.GetSize());
    GetVideoPreviewFrameGeometry(&g[0], &g[1], &g[2], &g[3], &g[4]);
    EXPECT_EQ(g[4], 1);
    wxCommandEvent event;
    frame->ToggleFullScreen(event);
    EXPECT_FALSE(frame->IsFullScreen());
    EXPECT_TRUE(frame->fullscreenButton->IsShown());
    EXPECT_EQ(frame->canvas->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(frame->canvas->GetSize(), wxSize(400, 225));

    // The forced close joins the thread; later queries answer the geometry at close.
    PlaceVideoPreviewFrame(80, 90, 0, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return frame->GetPosition() == wxPoint(80, 90); }));
    const wxSize atClose = frame->GetSize();
    shutDown(frame);
    EXPECT_EQ(g_videoPreviewFrame.load(), nullptr);
    GetVideoPreviewFrameGeometry(&g[0], &g[1], &g[2], &g[3], &g[4]);
    EXPECT_EQ(g, (std::array<int, 5>{80, 90, atClose.x, atClose.y, 0}));
}

TEST_F(VideoWindowTest, SkinPassTickCloseBoxAndShutdown) {
    MvVideoPreviewFrame* frame = create();
    ASSERT_TRUE(pumpUntil([&] { return frame->skinPasses.load() > 6; }));

    // The control shows the skin.
    MvGLSurface& surface = frame->previewControl->surface();
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    surface.requestReadBack();
    ASSERT_TRUE(pumpUntil([&] { return surface.takeReadBack(&px, &w, &h); }));
    ASSERT_EQ(w * h * 4, int(px.size()));
    int notRed = 0;
    for (size_t i = 0; i < px.size(); i += 4) notRed += !(px[i] == 255 && px[i + 1] == 0 && px[i + 2] == 0);
    EXPECT_EQ(notRed, 0);

    // The close box hides the window; the skin keeps drawing.
    frame->Close(false);
    pumpFor(20ms);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(g_videoEnabled.load(), 0);
    EXPECT_EQ(main->enableButtonCalls, 1);
    EXPECT_EQ(g_videoPreviewFrame.load(), frame);
    const int64_t skins = frame->skinPasses.load();
    ASSERT_TRUE(pumpUntil([&] { return frame->skinPasses.load() > skins + 3; }));

    EXPECT_TRUE(shutDown(frame)) << "the render thread did not answer the closing state";
    EXPECT_TRUE(quietAfterHandshake);
    EXPECT_EQ(g_videoPreviewFrame.load(), nullptr);
    EXPECT_EQ(g_glContext.context, nullptr) << "the loop released the context before the window went";

    std::lock_guard<std::mutex> lock(main->mutex);
    ASSERT_GT(main->tickSeconds.size(), 6u);
    // Every skin pass: the video nodes' textures (the preview, then decks 0 and 1's
    // "deck_video", none while no deck exists), then the tick, then the draw.
    ASSERT_GE(main->events.size(), 5u);
    for (size_t i = 0; i + 4 < main->events.size(); i += 5) {
        EXPECT_EQ(main->events[i], "texture 278 -1 1") << i;
        EXPECT_EQ(main->events[i + 1], "texture 277 0 0") << i;
        EXPECT_EQ(main->events[i + 2], "texture 277 1 0") << i;
        EXPECT_EQ(main->events[i + 3], "tick") << i;
        EXPECT_EQ(main->events[i + 4], "draw") << i;
    }
    for (auto id : main->tickThreads) EXPECT_NE(id, std::this_thread::get_id());
    for (int64_t pass : main->tickPasses) EXPECT_EQ(pass % 2, 1) << "skin passes are passes 1, 3, 5, ...";
    EXPECT_EQ(main->tickSeconds.front(), 0.0f) << "the first skin pass";
    for (size_t i = 1; i < main->tickSeconds.size(); ++i) EXPECT_GT(main->tickSeconds[i], 0.0f);
}

TEST_F(VideoWindowTest, AHiddenWindowIsNotDrawnButTheRecorderStillGetsTheMix) {
    StillPlayer players[2];
    setVideoDeckPlayers(&players[0], &players[1]);
    CountingRecorder recorder;
    setVideoMixRecorder(&recorder);
    MvVideoPreviewFrame* frame = create();
    MvGLSurface& canvas = frame->canvas->surface();
    ASSERT_TRUE(pumpUntil([&] {
        return g_videoSourceRenderers[0].load() && canvas.presents.load() > 3 && recorder.pushed.load() > 1;
    }));

    // The close box hides the window. Once a pass began after that, nothing is drawn on
    // the canvas or presented, while the passes go on and the recorder is served.
    frame->Close(false);
    ASSERT_FALSE(frame->IsShown());
    const int64_t passesAtHide = canvas.passes.load();
    ASSERT_TRUE(pumpUntil([&] { return canvas.passes.load() > passesAtHide + 2; }));
    const int64_t presents = canvas.presents.load();
    const int64_t hidden = canvas.hiddenPasses.load();
    const int64_t pushed = recorder.pushed.load();
    ASSERT_TRUE(pumpUntil([&] { return canvas.passes.load() > passesAtHide + 30 && recorder.pushed.load() > pushed + 5; }))
        << "the recorder got " << recorder.pushed.load() - pushed << " pictures while the window was hidden";
    EXPECT_EQ(canvas.presents.load(), presents) << "the hidden window was presented";
    EXPECT_GE(canvas.hiddenPasses.load(), hidden + 25);
    EXPECT_GT(frame->skinPasses.load(), 0);

    // Shown again, it is presented again.
    frame->Show();
    EXPECT_TRUE(pumpUntil([&] { return canvas.presents.load() > presents + 2; })) << "not presented once shown";

    EXPECT_TRUE(shutDown(frame));
    setVideoMixRecorder(nullptr);
    setVideoDeckPlayers(nullptr, nullptr);
}

TEST_F(VideoWindowTest, WithoutACanvasEachPassSleeps100Ms) {
    // Without a canvas each pass sleeps 100 ms; the skin still runs on even passes.
    auto* frame = new MvVideoPreviewFrame(main, "video");
    g_videoPreviewFrame.store(frame);
    frame->previewControl = new MvVideoPreviewControlGL(main, wxID_ANY, wxPoint(0, 0), wxSize(100, 50), 0, "c");
    frame->previewControl->setDrawHook(&MvVideoPreviewFrame::skinPassHook, frame);
    frame->clock = MvRenderClock{&steppingClock, nullptr, 1000};
    const int64_t calls = g_glSurfaceCalls.load();
    const auto start = std::chrono::steady_clock::now();
    std::thread loop([&] { frame->RenderLoop(); });
    ASSERT_TRUE(pumpUntil([&] { return frame->loopPasses.load() >= 4; }));
    frame->stopRequested.store(1);
    loop.join();
    const auto took = std::chrono::steady_clock::now() - start;
    const int64_t passes = frame->loopPasses.load();
    EXPECT_GE(took, std::chrono::milliseconds(100 * passes - 20));
    // No canvas, no context: the control's passes return at once and no tick is called.
    EXPECT_EQ(g_glSurfaceCalls.load(), calls);
    {
        std::lock_guard<std::mutex> lock(main->mutex);
        EXPECT_TRUE(main->tickSeconds.empty());
    }
    frame->previewControl->Destroy();
    frame->Destroy();
    pumpUntil([] { return g_videoPreviewFrame.load() == nullptr; }, 2s);
}

TEST_F(VideoWindowTest, HandshakeCompletesWithoutDeviceCanvasOrControl) {
    struct Case {
        const char* name;
        bool device, canvas, control;
    };
    for (Case c : {Case{"with a device", true, true, true}, Case{"without a device", false, true, true},
                   Case{"without a canvas", true, false, true}, Case{"without a control", true, true, false}}) {
        SCOPED_TRACE(c.name);
        g_glContextMajor = c.device ? 3 : 9;
        auto* frame = new MvVideoPreviewFrame(main, "video");
        g_videoPreviewFrame.store(frame);
        if (c.canvas) frame->canvas = new MvGLCanvas(frame, wxID_ANY, wxPoint(0, 0), wxSize(400, 225), 0);
        if (c.control) {
            frame->previewControl =
                new MvVideoPreviewControlGL(main, wxID_ANY, wxPoint(0, 0), wxSize(100, 50), 0, "c");
            frame->previewControl->setDrawHook(&MvVideoPreviewFrame::skinPassHook, frame);
        }
        frame->Show();
        ASSERT_TRUE(pumpUntil([&] { return !c.canvas || frame->canvas->GetXWindow(); }));
        frame->renderThread = new MvThread(&renderThreadEntry, frame, 3);
        ASSERT_TRUE(pumpUntil([&] { return frame->loopPasses.load() > 2; }));
        EXPECT_TRUE(shutDown(frame)) << "the render thread did not answer the closing state";
        EXPECT_EQ(main->closing.load(), 0);
        EXPECT_TRUE(quietAfterHandshake);
        g_glContextMajor = 3;
    }
}

TEST_F(VideoWindowTest, PacingAndLoad) {
    MvVideoPreviewFrame* frame = create();
    ASSERT_TRUE(pumpUntil([&] { return frame->skinPasses.load() > 2; }));
    auto measure = [&](double* passes, double* skins, double* cpu) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const int64_t p0 = frame->loopPasses.load(), s0 = frame->skinPasses.load();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        getrusage(RUSAGE_SELF, &after);
        *passes = double(frame->loopPasses.load() - p0) / seconds;
        *skins = double(frame->skinPasses.load() - s0) / seconds;
        auto usec = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
        *cpu = (usec(after.ru_utime) + usec(after.ru_stime) - usec(before.ru_utime) - usec(before.ru_stime)) / 1e6 /
               seconds;
    };
    double passes = 0, skins = 0, cpu = 0;
    measure(&passes, &skins, &cpu);
    std::printf("VideoEnabled on: %.1f passes/s, %.1f skin passes/s, %.1f %% of a core\n", passes, skins, cpu * 100);
    // The pace is capped; a busy machine only makes fewer passes (their rate and cost
    // are the benchmark's figures).
    EXPECT_GT(passes, 0.0);
    EXPECT_LT(passes, 66.0);
    EXPECT_LT(skins, 33.0);
    // The whole process is measured (the render thread, the driver's rasteriser threads
    // and anything the toolkit does): a loop that spun between passes would take a core.
    // Under a sanitizer every pass's own work costs several times as much, so there the
    // share is only printed; the normal suite holds it.
#ifndef QOVA_SANITIZED
    EXPECT_LT(cpu, 0.9);
#endif
    g_videoEnabled.store(0);
    measure(&passes, &skins, &cpu);
    std::printf("VideoEnabled off: %.1f passes/s, %.1f skin passes/s, %.1f %% of a core\n", passes, skins, cpu * 100);
    EXPECT_LT(passes, 100.0);
    EXPECT_LT(skins, 50.0);
    EXPECT_GT(passes, 0.0);
}

}  // namespace
