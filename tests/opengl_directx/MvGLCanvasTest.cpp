// The video canvas and the preview control in a test frame, drawn by a render thread
// the test starts, read back before each swap.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <GL/glew.h>

#include "opengl_directx/MvGLCanvas.h"
#include "support/GLTestContext.h"
#include "opengl_directx/MvTextureGL.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the toolkit's events until the condition holds (false after the time-out).
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
    // The deadline is fixed once at the call, so the time-out bounds the whole wait; the default
    // of 60 s caps every wait in these tests.
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before any event is pumped, so a condition that already holds
    // returns true at once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Yield(true) processes pending toolkit events, and the 2 ms sleep keeps the loop from
        // spinning while the render thread works.
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds time) {
    // A condition that never holds turns pumpUntil into a fixed-length pump of events; its false
    // result is dropped.
    pumpUntil([] { return false; }, time);
}

// The video window's stand-in: a frame with a full-screen flag.
class TestVideoFrame : public wxFrame, public MvFullScreenHost {
public:
    // At (0, 0) and 1200 x 760, the frame holds all three children: the parent at x 420 ends at x
    // 1120, and the other panel at (420, 420) ends at (720, 720).
    TestVideoFrame() : wxFrame(nullptr, wxID_ANY, "surfaces", wxPoint(0, 0), wxSize(1200, 760)) {}
    bool isVideoFullScreen() const override { return fullScreen; }
    // Each call flips the flag and counts, so the key tests can tell how many toggles a single
    // event caused.
    void ToggleFullScreen(wxCommandEvent&) override {
        fullScreen = !fullScreen;
        ++toggles;
    }
    bool fullScreen = false;
    int toggles = 0;
};

// The main window's stand-in: counts every mouse and key event that reaches it.
class CountingParent : public wxPanel {
public:
    CountingParent(wxWindow* parent, const wxPoint& position) : wxPanel(parent, wxID_ANY, position, wxSize(700, 400)) {
        for (wxEventType type : mouseTypes())
            Bind(wxEventTypeTag<wxMouseEvent>(type), [this](wxMouseEvent& e) {
                ++counts[e.GetEventType()];
                e.Skip();
            });
        for (wxEventType type : {wxEVT_KEY_DOWN, wxEVT_KEY_UP, wxEVT_CHAR})
            Bind(wxEventTypeTag<wxKeyEvent>(type), [this](wxKeyEvent& e) {
                ++counts[e.GetEventType()];
                e.Skip();
            });
    }
    // The same list drives both the bindings here and the events that the forwarding test sends,
    // so the two stay in step.
    static std::vector<wxEventType> mouseTypes() {
        return {wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_LEFT_DCLICK,  wxEVT_LEFT_DOWN,    wxEVT_LEFT_UP,
                wxEVT_MIDDLE_DOWN,  wxEVT_MIDDLE_UP,    wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN,  wxEVT_RIGHT_UP,
                wxEVT_RIGHT_DCLICK, wxEVT_AUX1_DOWN,    wxEVT_AUX1_UP,       wxEVT_AUX1_DCLICK, wxEVT_AUX2_DOWN,
                wxEVT_AUX2_UP,      wxEVT_AUX2_DCLICK,  wxEVT_MOTION,        wxEVT_MOUSEWHEEL,  wxEVT_MAGNIFY};
    }
    // Keyed by event type; operator[] reads a type that never arrived as zero.
    std::map<wxEventType, int> counts;
};

// What the control's pass draws: a 2 x 1 texture (red, blue) stretched over the surface.
struct Pattern {
    // Created lazily in the first pass, on the render thread where the context is current; the
    // render thread also resets it there before the context is released.
    std::unique_ptr<MvTexture> texture;
    // Guards sizes, which the render thread writes and the test thread reads.
    std::mutex mutex;
    std::vector<std::pair<int, int>> sizes;  // of every pass
    // The hook registered by setDrawHook: user is the Pattern passed there, and width and height
    // are this pass's surface size; the last argument is ignored.
    static void draw(void* user, int width, int height, double) {
        auto* self = static_cast<Pattern*>(user);
        if (!self->texture) {
            self->texture.reset(createTexture(1, 1.0f));
            // Two RGBA pixels: red on the left and blue on the right, both fully opaque.
            const uint8_t px[8] = {255, 0, 0, 255, 0, 0, 255, 255};
            self->texture->initWithOrRefreshData(px, 2, 1, kPixelFormat32, false);
            // Nearest filtering keeps the two texels as hard blocks when stretched, so each half
            // is one exact colour, which expectPattern relies on.
            self->texture->setNearestFilter(true);
        }
        beginDraw2D(0, width, height, 1.0f, g_renderDevice);
        // The whole 2 x 1 texture is stretched to the full surface, so the left half is red and
        // the right half blue, meeting at x = width / 2.
        self->texture->drawRegionStretched(0, 0, 2, 1, 0, 0, float(width), float(height), kBlendAlpha, 1, false);
        endDraw2D(g_renderDevice, g_renderContext);
        // The lock is taken only after drawing, just long enough to record this pass's size.
        std::lock_guard<std::mutex> lock(self->mutex);
        self->sizes.emplace_back(width, height);
    }
};

class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // FAIL() here is a fatal failure in SetUp, so gtest skips the test body but still runs
        // TearDown; that is why TearDown checks frame for null.
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "no display";
        frame = new TestVideoFrame;
        // 400 x 225 at the frame's top left is the size that the first test expects from the
        // canvas read-back.
        canvas = new MvGLCanvas(frame, wxID_ANY, wxPoint(0, 0), wxSize(400, 225), 0);
        parent = new CountingParent(frame, wxPoint(420, 0));
        control = new MvVideoPreviewControlGL(parent, wxID_ANY, wxPoint(12, 66), wxSize(266, 150), 0,
                                              "MvVideoPreviewControl");
        other = new wxPanel(frame, wxID_ANY, wxPoint(420, 420), wxSize(300, 300));
        // The hook is set before the frame is shown, so every pass of the control draws the
        // pattern.
        control->setDrawHook(&Pattern::draw, &pattern);
        frame->Show();
        // The pump waits until both windows report a non-zero X window, then pumps 50 ms more so
        // the initial layout settles before a test starts.
        ASSERT_TRUE(pumpUntil([&] { return canvas->GetXWindow() && control->GetXWindow(); }));
        pumpFor(50ms);
    }

    void TearDown() override {
        // The thread is joined before the frame is destroyed, so no pass runs against windows
        // being deleted.
        stopRenderThread();
        if (frame) {
            frame->Destroy();
            // Destroy on a top-level frame is deferred, so events are pumped to let the deletion
            // happen.
            pumpFor(50ms);
        }
        // These are reset to 3.3 after every test, undoing the 9.9 that
        // WithoutAContextPassesReturnAtOnce sets.
        g_glContextMajor = 3;
        g_glContextMinor = 3;
    }

    void startRenderThread() {
        stop = false;
        // One thread renders both surfaces in turn with a step of 1/60 s; loops counts iterations,
        // so tests can wait on progress even when no pass draws anything.
        renderer = std::thread([this] {
            while (!stop.load()) {
                canvas->render(1.0 / 60.0);
                control->render(1.0 / 60.0);
                loops.fetch_add(1);
                std::this_thread::sleep_for(1ms);
            }
            // The loop's end: the control, then the canvas, which releases the context.
            if (g_glContext.context) {
                // Only when a context exists, it is made current here so that the texture is
                // deleted with it, before either surface releases GL.
                makeGLContextCurrent(g_glContext, 0);
                pattern.texture.reset();
            }
            control->releaseGL();
            canvas->releaseGL();
        });
    }

    void stopRenderThread() {
        // Returns at once when no thread runs, so a test may stop the thread itself and TearDown
        // stops it again harmlessly.
        if (!renderer.joinable()) return;
        stop = true;
        renderer.join();
    }

    // A read-back of the surface's next pass.
    bool readBack(MvGLSurface& surface, std::vector<uint8_t>* px, int* w, int* h) {
        surface.requestReadBack();
        // The request is made first, then events are pumped until a pass on the render thread has
        // filled the read-back; the result is false after the 60 s time-out.
        return pumpUntil([&] { return surface.takeReadBack(px, w, h); });
    }

    static std::array<int, 4> at(const std::vector<uint8_t>& px, int w, int x, int y) {
        // Pixels are row-major RGBA, 4 bytes each: (10, 10) on a width of 266 is at index (10 *
        // 266 + 10) * 4 = 10680.
        size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }

    void expectPattern(const std::vector<uint8_t>& px, int w, int h) {
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // For w = 266, columns 132 and 133 are skipped; columns 0 to 131 must be red and
                // columns 134 to 265 blue.
                if (x == w / 2 || x == w / 2 - 1) continue;  // the seam may round either way
                wrong += at(px, w, x, y) != (x < w / 2 ? std::array<int, 4>{255, 0, 0, 255}
                                                       : std::array<int, 4>{0, 0, 255, 255});
            }
        // Counting mismatches gives one failure for the whole image instead of one per pixel.
        EXPECT_EQ(wrong, 0);
    }

    TestVideoFrame* frame = nullptr;
    MvGLCanvas* canvas = nullptr;
    CountingParent* parent = nullptr;
    MvVideoPreviewControlGL* control = nullptr;
    wxPanel* other = nullptr;
    Pattern pattern;
    std::thread renderer;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> loops{0};
};

TEST_F(SurfaceTest, PassesPresentBlackAndThePattern) {
    LogCapture log;
    startRenderThread();
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    // The canvas has no draw hook, so every pixel of its pass must be opaque black.
    ASSERT_TRUE(readBack(canvas->surface(), &px, &w, &h));
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 225);
    int notBlack = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        notBlack += !(px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0 && px[i + 3] == 255);
    EXPECT_EQ(notBlack, 0);
    saveTestScreenshot("surface_canvas", px.data(), w, h);

    ASSERT_TRUE(readBack(control->surface(), &px, &w, &h));
    EXPECT_EQ(w, 266);
    EXPECT_EQ(h, 150);
    expectPattern(px, w, h);
    saveTestScreenshot("surface_control", px.data(), w, h);
    stopRenderThread();

    // These log lines are checked only after the thread has joined, so everything the passes and
    // releases wrote is captured.
    EXPECT_TRUE(log.contains("driver type is '"));
    EXPECT_TRUE(log.contains("level is '"));
    EXPECT_TRUE(log.contains("swap interval 1 set through GLX_"));
    EXPECT_TRUE(log.contains("swap interval 0 set through GLX_"));
    EXPECT_TRUE(log.contains("MvVideoPreviewControlGL::InitGL finished OK (w=266, h=150)"));
    // passes is an atomic counter that each surface's completed passes advance.
    EXPECT_GT(canvas->surface().passes.load(), 0);
}

TEST_F(SurfaceTest, ResizesReachThePasses) {
    // Before the first pass: applied in that pass.
    control->SetSize(300, 120);
    pumpFor(50ms);
    startRenderThread();
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(readBack(control->surface(), &px, &w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 120);
    {
        std::lock_guard<std::mutex> lock(pattern.mutex);
        ASSERT_FALSE(pattern.sizes.empty());
        EXPECT_EQ(pattern.sizes.front(), std::make_pair(300, 120));
        // Clearing here means the torn-size check below covers only passes from the resize loop
        // on.
        pattern.sizes.clear();
    }
    expectPattern(px, w, h);

    // 200 resizes while passes run: every pass sees one of the sizes set (h = w - 100).
    for (int i = 0; i < 200; ++i) {
        // Sizes run from 200 x 100 to 399 x 299, always with h = w - 100, so a pass seeing a width
        // from one call and a height from another is caught.
        control->SetSize(200 + i, 100 + i);
        wxTheApp->Yield(true);
        // A short sleep every 20th round lets passes interleave with the resizes.
        if (i % 20 == 0) std::this_thread::sleep_for(2ms);
    }
    // The toolkit allocates sizes asynchronously: let it settle on the last one.
    EXPECT_TRUE(pumpUntil([&] { return control->GetClientSize() == wxSize(399, 299); }));
    pumpFor(100ms);
    const int64_t passes = control->surface().passes.load();
    // Waiting for three more passes makes sure a pass has run at the settled size before the
    // read-back.
    ASSERT_TRUE(pumpUntil([&] { return control->surface().passes.load() > passes + 2; }));
    ASSERT_TRUE(readBack(control->surface(), &px, &w, &h));
    EXPECT_EQ(wxSize(w, h), control->GetClientSize());
    stopRenderThread();
    std::lock_guard<std::mutex> lock(pattern.mutex);
    int torn = 0;
    for (auto [sw, sh] : pattern.sizes)
        torn += !((sw == 300 && sh == 120) || (sw >= 200 && sw < 400 && sh == sw - 100));
    EXPECT_EQ(torn, 0);
    EXPECT_GT(pattern.sizes.size(), 2u);
}

TEST_F(SurfaceTest, CanvasHidesTheCursorFrom800Pixels) {
    // Events go straight through the canvas's handler, so no real pointer is needed and the result
    // is immediate.
    auto send = [&](wxEventType type) {
        wxMouseEvent e(type);
        e.SetEventObject(canvas);
        canvas->GetEventHandler()->ProcessEvent(e);
    };
    canvas->SetSize(799, 200);
    pumpFor(20ms);
    send(wxEVT_ENTER_WINDOW);
    // At 799 wide, entering leaves no cursor set; at 800 wide, the test expects a cursor set after
    // the resize and on enter, and none after leave.
    EXPECT_FALSE(canvas->GetCursor().IsOk());
    send(wxEVT_LEAVE_WINDOW);
    canvas->SetSize(800, 200);
    pumpFor(20ms);
    EXPECT_TRUE(canvas->GetCursor().IsOk()) << "hidden after the resize";
    send(wxEVT_LEAVE_WINDOW);
    EXPECT_FALSE(canvas->GetCursor().IsOk());
    send(wxEVT_ENTER_WINDOW);
    EXPECT_TRUE(canvas->GetCursor().IsOk());
    send(wxEVT_LEAVE_WINDOW);
    EXPECT_FALSE(canvas->GetCursor().IsOk());
}

TEST_F(SurfaceTest, CanvasKeysAndDoubleClick) {
    struct Case {
        int key;
        bool fullScreen;
        bool skipped;
        int toggles;
        bool fullScreenAfter;
    };
    // Escape is skipped in both cases but toggles only in full screen; key 0 in full screen is
    // consumed without a toggle; 'A' passes through unchanged.
    for (Case c : {Case{WXK_ESCAPE, false, true, 0, false}, Case{WXK_ESCAPE, true, true, 1, false},
                   Case{0, true, false, 0, true}, Case{'A', true, true, 0, true}}) {
        frame->fullScreen = c.fullScreen;
        frame->toggles = 0;
        wxKeyEvent e(wxEVT_KEY_DOWN);
        e.m_keyCode = c.key;
        e.SetEventObject(canvas);
        canvas->GetEventHandler()->ProcessEvent(e);
        EXPECT_EQ(e.GetSkipped(), c.skipped) << c.key;
        EXPECT_EQ(frame->toggles, c.toggles) << c.key;
        EXPECT_EQ(frame->fullScreen, c.fullScreenAfter) << c.key;
    }
    frame->fullScreen = false;
    frame->toggles = 0;
    wxMouseEvent click(wxEVT_LEFT_DCLICK);
    // A left double-click sent with no event object must still toggle from windowed to full screen
    // exactly once.
    canvas->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(frame->toggles, 1);
    EXPECT_TRUE(frame->fullScreen);
}

TEST_F(SurfaceTest, ControlHandsEveryMouseAndKeyEventToItsParent) {
    for (wxEventType type : CountingParent::mouseTypes()) {
        wxMouseEvent e(type);
        e.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(e);
    }
    for (wxEventType type : {wxEVT_KEY_DOWN, wxEVT_KEY_UP, wxEVT_CHAR}) {
        wxKeyEvent e(type);
        e.m_keyCode = 'x';
        e.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(e);
    }
    // Exactly one per type shows that the control passed each event up once and that the parent
    // saw none twice.
    for (wxEventType type : CountingParent::mouseTypes()) EXPECT_EQ(parent->counts[type], 1) << type;
    for (wxEventType type : {wxEVT_KEY_DOWN, wxEVT_KEY_UP, wxEVT_CHAR}) EXPECT_EQ(parent->counts[type], 1) << type;
}

TEST_F(SurfaceTest, ReparentingWhileDrawing) {
    startRenderThread();
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(readBack(control->surface(), &px, &w, &h));
    // Rounds 0 and 2 move the control to other and round 1 back to parent, so it ends under other.
    const unsigned long before = control->GetXWindow();
    for (int round = 0; round < 3; ++round) {
        control->Reparent(round % 2 == 0 ? static_cast<wxWindow*>(other) : parent);
        control->Move(10, 10);
        // Reparenting may recreate the X window, so the test waits for one to exist again, then
        // for three more passes to show that drawing continued.
        ASSERT_TRUE(pumpUntil([&] { return control->GetXWindow() != 0; }));
        const int64_t passes = control->surface().passes.load();
        ASSERT_TRUE(pumpUntil([&] { return control->surface().passes.load() > passes + 2; })) << round;
    }
    EXPECT_NE(control->GetXWindow(), before);
    // The new window may still be sized by the toolkit while a pass runs: a later pass
    // shows the pattern again.
    pumpFor(100ms);
    bool shown = false;
    // Up to five read-backs, checking the 266 x 150 size, red at (10, 10) and blue at (250, 140),
    // since an early pass may still see a transient size.
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        ASSERT_TRUE(readBack(control->surface(), &px, &w, &h));
        shown = w == 266 && h == 150 && at(px, w, 10, 10) == std::array<int, 4>{255, 0, 0, 255} &&
                at(px, w, 250, 140) == std::array<int, 4>{0, 0, 255, 255};
    }
    ASSERT_TRUE(shown);
    expectPattern(px, w, h);
    saveTestScreenshot("surface_control_reparented", px.data(), w, h);
    stopRenderThread();
}

TEST_F(SurfaceTest, ReleaseTwiceAndNothingAfterTheContextIsGone) {
    startRenderThread();
    ASSERT_TRUE(pumpUntil([&] { return control->surface().passes.load() > 2; }));
    stopRenderThread();
    // Once the thread has joined, its final canvas release must have dropped the context and the
    // shared objects.
    EXPECT_EQ(g_glContext.context, nullptr);
    EXPECT_TRUE(sharedGLObjectsReleased());
    // Snapshots of the global surface-call count and of the control's passes; nothing below may
    // change either.
    const int64_t calls = g_glSurfaceCalls.load();
    const int64_t passes = control->surface().passes.load();
    // The destructors' release (second call) finds nothing; textures made now stay empty.
    control->releaseGL();
    canvas->releaseGL();
    // Without a context the texture may not be created at all; if one is returned, uploading into
    // it must report 0.
    std::unique_ptr<MvTexture> late(createTexture(1, 1.0f));
    if (late) {
        const uint8_t px[4] = {1, 2, 3, 4};
        EXPECT_EQ(late->initWithOrRefreshData(px, 1, 1, kPixelFormat32, false), 0);
    }
    // Batching lines, drawing them and deleting deferred objects must also do nothing once the
    // context is gone.
    lineBatchAdd(0, 0, 1, 1);
    lineBatchDraw();
    deleteDeferredGLObjects();
    EXPECT_EQ(g_glSurfaceCalls.load(), calls);
    EXPECT_EQ(control->surface().passes.load(), passes);
}

TEST_F(SurfaceTest, WithoutAContextPassesReturnAtOnce) {
    LogCapture log;
    // Requesting version 9.9 makes context creation fail, as the log check below expects.
    g_glContextMajor = 9;
    g_glContextMinor = 9;
    const int64_t calls = g_glSurfaceCalls.load();
    startRenderThread();
    // The test waits on loop counts rather than passes, because passes stay at zero in this test.
    ASSERT_TRUE(pumpUntil([&] { return loops.load() > 20; }));
    // A read-back requested mid-run must never be fulfilled, which the final takeReadBack check
    // confirms.
    control->surface().requestReadBack();
    ASSERT_TRUE(pumpUntil([&] { return loops.load() > 40; }));
    stopRenderThread();
    int lines = 0;
    for (auto& l : log.lines()) lines += l == "error: failed to create the OpenGL context";
    // Over 40 or more loops the error must appear exactly once, so failed creation is expected to
    // be logged once, not on every pass.
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(canvas->surface().passes.load(), 0);
    EXPECT_EQ(control->surface().passes.load(), 0);
    EXPECT_EQ(g_glSurfaceCalls.load(), calls);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    EXPECT_FALSE(control->surface().takeReadBack(&px, &w, &h));
}

}  // namespace
