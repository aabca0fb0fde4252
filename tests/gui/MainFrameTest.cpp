// The main window without the start-up: key codes, mouse events and the capture,
// maximising, popup-menu command ids, asynchronous messages, the close question and
// the close handshake with a real and with a silent render thread.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <GL/glew.h>

#include "gui/MvDialogs.h"
#include "gui/MvMainFrame.h"

#include <wx/app.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One recorded sendMouse call; captured holds the frame's mouseCaptured at the moment of the call,
// so a test can tell whether a press or release was sent before or after the capture changed.
struct MouseCall {
    int type;
    float x, y;
    int button;
    bool captured;
    float wheel;
    int modifiers;
};

// Replaces the mouse output, the maximised and full-screen queries and the full-screen switch with
// recorders, so the real event handlers run without a window manager; deinit is handed to the base
// constructor and counts how often the window's shutdown runs.
class TestFrame : public MvMainFrame {
public:
    // The caption given here is the one the close question must carry in
    // CloseQuestionAndCloseWithoutQuestion.
    TestFrame() : MvMainFrame("Qova RUX 3", wxPoint(50, 50), wxSize(300, 200), false, nullptr, &deinit) {}
    void sendMouse(int type, float x, float y, int button, float wheel, int modifiers) override {
        calls.push_back({type, x, y, button, mouseCaptured, wheel, modifiers});
    }
    bool isMaximized() override { return maximizedForTest; }
    bool isFullScreen() override { return fullScreenForTest; }
    void showFullScreen(bool on) override {
        fullScreenForTest = on;
        ++fullScreenSwitches;
    }
    // Static, so the count can still be read after a close has destroyed the frame.
    static void deinit(MvMainFrame*) { ++deinitCalls; }

    std::vector<MouseCall> calls;
    bool maximizedForTest = false;
    bool fullScreenForTest = false;
    int fullScreenSwitches = 0;
    static inline int deinitCalls = 0;
};

// Records each item index that a menu command id is routed back to.
struct RecordingMenu : MvMenu {
    void onItemSelected(int itemIndex) override { selected.push_back(itemIndex); }
    std::vector<int> selected;
};

// Collects (code, modifiers) pairs passed to the skin manager's key handler; the third argument is
// ignored. Cleared in SetUp and before each key case.
std::vector<std::pair<int, int>> g_keys;
void recordKey(int code, int modifiers, int) { g_keys.push_back({code, modifiers}); }

// Pumps the wx event loop with Yield and 2 ms sleeps until the condition holds, returning false
// once the timeout passes; with a condition that is never true it simply pumps for the whole
// timeout, as TearDown does for 20 ms.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "no display";
        frame = new TestFrame;
        // Reset after construction so counts left by an earlier test's frame do not carry over.
        TestFrame::deinitCalls = 0;
        g_keys.clear();
        frame->getSkinManager()->keyHandler = &recordKey;
    }
    void TearDown() override {
        // Cleared first because answerers in the tests capture locals of the finished test body by
        // reference.
        setDialogAnswerer(nullptr);
        // A frame already being deleted, or set to null after Close destroyed it, is not destroyed
        // again.
        if (frame && !frame->IsBeingDeleted()) frame->Destroy();
        if (wxTheApp) pumpUntil([] { return false; }, 20ms);
    }
    // Builds a wxEVT_CHAR event with both control flags set alike and runs it synchronously
    // through the frame's handlers.
    void key(int keyCode, int unicode, bool control = false) {
        wxKeyEvent event(wxEVT_CHAR);
        event.m_keyCode = keyCode;
        event.m_uniChar = wxChar(unicode);
        event.SetControlDown(control);
        event.SetRawControlDown(control);
        frame->ProcessWindowEvent(event);
    }
    void mouse(wxEventType type, int x = 10, int y = 20) {
        wxMouseEvent event(type);
        event.m_x = x;
        event.m_y = y;
        frame->ProcessWindowEvent(event);
    }
    TestFrame* frame = nullptr;
};

}  // namespace

// Each key case expects exactly one (code, modifiers) pair: 'A' with unicode 'a' gives 97, the
// same with control gives modifiers 17, and a lone control key gives code 0 with modifiers 17.
TEST_F(MainFrameTest, KeyCodesAndModifiers) {
    struct Case {
        int keyCode, unicode;
        bool control;
        std::pair<int, int> expected;
    } cases[] = {
        {WXK_RETURN, 13, false, {7177, 0}}, {WXK_ESCAPE, 27, false, {7178, 0}}, {'A', 'a', false, {97, 0}},
        {WXK_F1, 0, false, {7269, 0}},      {WXK_F19, 0, false, {7287, 0}},     {WXK_LEFT, 0, false, {7169, 0}},
        {WXK_BACK, 8, false, {7180, 0}},    {WXK_TAB, 9, false, {7179, 0}},     {'A', 'a', true, {97, 17}},
        {WXK_CONTROL, 0, true, {0, 17}},
    };
    for (const Case& c : cases) {
        g_keys.clear();
        key(c.keyCode, c.unicode, c.control);
        ASSERT_EQ(g_keys.size(), 1u) << c.keyCode;
        EXPECT_EQ(g_keys[0], c.expected) << c.keyCode;
    }
    EXPECT_EQ(translateWxKeyCode(WXK_PAGEDOWN), 7174);
    EXPECT_EQ(translateWxKeyCode(WXK_INSERT), 7182);
    EXPECT_EQ(translateWxKeyCode(WXK_DELETE), 7181);
    EXPECT_EQ(translateWxKeyCode(WXK_SHIFT), 0);
    // Alt, control and shift flags combine as bits, here 2 | 4 | 8 = 14, with the first flag off.
    EXPECT_EQ(translateWxModifiers(false, true, true, true), 2 | 4 | 8);
    // A closing window passes keys on untouched.
    frame->closing = true;
    g_keys.clear();
    key(WXK_RETURN, 13);
    EXPECT_TRUE(g_keys.empty());
    frame->closing = false;
}

// Trace of the capture part: two presses (the second logged as an error yet still sent), two
// releases (the second logged, still sent), then enter and leave as -101 and -102 at indices 4 and
// 5; the enter and leave sent while captured add nothing.
TEST_F(MainFrameTest, MouseEventsCaptureAndWheel) {
    LogCapture log;
    mouse(wxEVT_LEFT_DCLICK);
    ASSERT_EQ(frame->calls.size(), 2u);
    EXPECT_EQ(frame->calls[0].type, 0);
    EXPECT_EQ(frame->calls[1].type, 1);
    EXPECT_EQ(frame->calls[0].button, 0);

    frame->calls.clear();
    mouse(wxEVT_LEFT_DOWN);
    EXPECT_TRUE(frame->mouseCaptured);
    mouse(wxEVT_LEFT_DOWN);  // a second press while captured
    EXPECT_TRUE(log.contains("ERROR: mouse already captured"));
    ASSERT_EQ(frame->calls.size(), 2u);
    EXPECT_EQ(frame->calls[1].type, 0);
    // Enter and leave while captured send nothing.
    mouse(wxEVT_ENTER_WINDOW);
    mouse(wxEVT_LEAVE_WINDOW);
    EXPECT_EQ(frame->calls.size(), 2u);
    mouse(wxEVT_LEFT_UP);
    EXPECT_FALSE(frame->mouseCaptured);
    mouse(wxEVT_LEFT_UP);
    EXPECT_TRUE(log.contains("ERROR: mouse is NOT captured"));
    mouse(wxEVT_ENTER_WINDOW);
    mouse(wxEVT_LEAVE_WINDOW);
    ASSERT_EQ(frame->calls.size(), 6u);
    EXPECT_EQ(frame->calls[4].type, -101);
    EXPECT_EQ(frame->calls[5].type, -102);

    frame->calls.clear();
    mouse(wxEVT_RIGHT_DOWN);
    mouse(wxEVT_MIDDLE_UP);
    mouse(wxEVT_MOTION, 30, 40);
    ASSERT_EQ(frame->calls.size(), 3u);
    EXPECT_EQ(frame->calls[0].button, 1);
    EXPECT_EQ(frame->calls[1].button, 2);
    EXPECT_EQ(frame->calls[1].type, 1);
    EXPECT_EQ(frame->calls[2].type, 5);
    // Motion coordinates are scaled by the skin manager's ratioX.
    EXPECT_FLOAT_EQ(frame->calls[2].x, 30.0f * frame->getSkinManager()->ratioX);

    // Wheel: whole notches x -2, smooth scrolling x -40; horizontal x 2 and x 4.
    struct WheelCase {
        int rotation;
        wxMouseWheelAxis axis;
        int type;
        float wheel;
    } wheels[] = {{120, wxMOUSE_WHEEL_VERTICAL, 6, -6.0f},
                  {-240, wxMOUSE_WHEEL_VERTICAL, 6, 12.0f},
                  {60, wxMOUSE_WHEEL_VERTICAL, 6, -60.0f},
                  {120, wxMOUSE_WHEEL_HORIZONTAL, 7, 6.0f},
                  {60, wxMOUSE_WHEEL_HORIZONTAL, 7, 6.0f}};
    // With delta 120 and 3 lines per action: rotation 120 is one whole notch, 1 × -2 × 3 = -6;
    // -240 gives -2 × -2 × 3 = 12; 60 is half a notch and counts as smooth, 0.5 × -40 × 3 = -60;
    // horizontal gives 1 × 2 × 3 = 6 and 0.5 × 4 × 3 = 6.
    for (const WheelCase& w : wheels) {
        frame->calls.clear();
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.m_wheelRotation = w.rotation;
        event.m_wheelDelta = 120;
        event.m_linesPerAction = 3;
        event.m_wheelAxis = w.axis;
        frame->ProcessWindowEvent(event);
        ASSERT_EQ(frame->calls.size(), 1u);
        EXPECT_EQ(frame->calls[0].type, w.type);
        EXPECT_FLOAT_EQ(frame->calls[0].wheel, w.wheel) << w.rotation;
    }

    // A lost capture.
    frame->calls.clear();
    // The press takes the capture so that the lost-capture event has something to clear.
    mouse(wxEVT_LEFT_DOWN);
    wxMouseCaptureLostEvent lost;
    frame->ProcessWindowEvent(lost);
    EXPECT_TRUE(log.contains("*** mouse capture LOST ***"));
    EXPECT_FALSE(frame->mouseCaptured);
}

// A size event while maximised switches to full screen once; markLeavingFullScreen makes the next
// maximised size event skip the switch and clear leavingFullScreen.
TEST_F(MainFrameTest, MaximisingMeansFullScreenWithoutBounce) {
    frame->maximizedForTest = true;
    wxSizeEvent size(wxSize(300, 200));
    frame->ProcessWindowEvent(size);
    EXPECT_TRUE(frame->fullScreenForTest);
    EXPECT_EQ(frame->fullScreenSwitches, 1);
    // Leaving full screen through the skin's toggle: the next size event (still
    // maximised) does not switch back.
    frame->markLeavingFullScreen();
    frame->fullScreenForTest = false;
    frame->ProcessWindowEvent(size);
    EXPECT_FALSE(frame->fullScreenForTest);
    EXPECT_FALSE(frame->leavingFullScreen);
}

// Ids start at 6000, one per menu item, and 4096 may be in use at once, so the 4097th allocation
// returns -1.
TEST_F(MainFrameTest, MenuCommandIdsAreGivenBack) {
    LogCapture log;
    RecordingMenu a, b;
    EXPECT_EQ(frame->allocMenuCommandId(&a, 0), 6000);
    EXPECT_EQ(frame->allocMenuCommandId(&a, 1), 6001);
    for (int i = 2; i < 4096; ++i) ASSERT_GT(frame->allocMenuCommandId(&b, i), 0);
    EXPECT_EQ(frame->getMenuCommandIdsInUse(), 4096);
    EXPECT_EQ(frame->allocMenuCommandId(&b, 9999), -1);  // the 4097th in use

    wxCommandEvent command(wxEVT_MENU, 6001);
    frame->ProcessWindowEvent(command);
    EXPECT_EQ(a.selected, std::vector<int>{1});

    frame->releaseMenuCommandIds(&a);
    // Releasing menu a frees its two ids: 4096 - 2 = 4094.
    EXPECT_EQ(frame->getMenuCommandIdsInUse(), 4094);
    const int reused = frame->allocMenuCommandId(&b, 7);
    // Which freed id comes back first is not fixed, so either is accepted; the other is then used
    // as the stale command.
    EXPECT_TRUE(reused == 6000 || reused == 6001) << reused;
    // A command of the destroyed menu finds nothing.
    wxCommandEvent stale(wxEVT_MENU, reused == 6000 ? 6001 : 6000);
    frame->ProcessWindowEvent(stale);
    EXPECT_TRUE(log.contains("OnMenuSelected NOT_FOUND id="));
    EXPECT_EQ(a.selected.size(), 1u);
}

// The poster is joined before pumping, so both messages are already queued; a public message
// arrives as (type, -1) and an internal one as (-1, kind), in posting order, on the thread that
// pumps events.
TEST_F(MainFrameTest, AsyncMessagesArriveOnTheGuiThread) {
    std::vector<std::pair<int, int>> got;
    std::thread::id thread;
    frame->asyncCallback = [&](int type, int kind) {
        got.push_back({type, kind});
        thread = std::this_thread::get_id();
    };
    std::thread poster([&] {
        frame->postAsyncMessage(1);
        frame->postInternalAsyncMessage(2);
    });
    poster.join();
    ASSERT_TRUE(pumpUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], (std::pair<int, int>{1, -1}));
    EXPECT_EQ(got[1], (std::pair<int, int>{-1, 2}));
    EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(MainFrameTest, CloseQuestionAndCloseWithoutQuestion) {
    int asked = 0;
    bool answer = false;
    setDialogAnswerer([&](const MvDialogRequest& request) {
        ++asked;
        EXPECT_EQ(request.caption.toStdString(), "Qova RUX 3");
        MvDialogAnswer a;
        a.ok = answer;
        return a;
    });
    // The answerer returns ok = false here, so the question vetoes the close: Close returns false,
    // deinit does not run and closing stays false.
    EXPECT_FALSE(frame->Close(false));  // Cancel vetoes
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(TestFrame::deinitCalls, 0);
    EXPECT_FALSE(frame->closing);

    EXPECT_TRUE(frame->Close(true));  // cannot be vetoed: no question
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(TestFrame::deinitCalls, 1);
    EXPECT_TRUE(frame->closing);
    // A forced close destroys the frame, so the pointer is cleared for TearDown.
    frame = nullptr;  // destroyed by its close
}

TEST_F(MainFrameTest, CloseHandshakeWithTheRenderThread) {
    frame->Show();
    frame->createVideoWindow();
    ASSERT_NE(frame->videoWindow, nullptr);
    // More than two loop passes show the render thread is running before the close handshake
    // starts.
    ASSERT_TRUE(pumpUntil([&] { return frame->videoWindow->loopPasses.load() > 2; }));
    frame->close();
    // Returns only after the render thread released the skin.
    EXPECT_EQ(frame->closeState.load(), 2);
    EXPECT_TRUE(frame->getSkinManager()->isGraphicsClosed());
    EXPECT_EQ(TestFrame::deinitCalls, 1);
    // Waits up to 3 s for the video preview window to clear its global pointer.
    pumpUntil([] { return g_videoPreviewFrame.load() == nullptr; }, 3s);
}

TEST_F(MainFrameTest, SilentRenderThreadHitsTheBound) {
    LogCapture log;
    // A video window whose render thread never runs a pass.
    frame->videoWindow = new MvVideoPreviewFrame(frame, "silent");
    frame->closeWaitMs = 300;
    const auto start = std::chrono::steady_clock::now();
    frame->close();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(frame->closeState.load(), 3);
    EXPECT_TRUE(log.contains("error: the render thread did not release the skin within 300 ms; closing without it"));
    EXPECT_EQ(TestFrame::deinitCalls, 1);
    // It stays silent: a late pass neither ticks nor draws.
    EXPECT_TRUE(frame->prepareRender(nullptr, nullptr));
    EXPECT_EQ(frame->closeState.load(), 3);
}

namespace {
// Atomic because the render thread writes them and the test thread reads them; the fetch_add in
// askingTick lets only the first tick ask, and g_tickAnswers stays -1 until that question returns,
// then 1 for ok and 0 for cancel.
std::atomic<int> g_tickQuestions{0};
std::atomic<int> g_tickAnswers{-1};
// A tick that asks the user once (as a handler run from the render thread may).
void askingTick(float) {
    if (g_tickQuestions.fetch_add(1) != 0) return;
    g_tickAnswers.store(askOkCancel(MvString("Load anyway?"), MvString("")) ? 1 : 0);
}
}  // namespace

TEST_F(MainFrameTest, CloseAnswersTheRenderThreadsQuestionAndJoinsIt) {
    LogCapture log;
    int shown = 0;
    // This answerer would say yes; the expected answer 0 and shown staying 0 show that close
    // answered the pending question itself with cancel.
    setDialogAnswerer([&](const MvDialogRequest&) {
        ++shown;
        MvDialogAnswer yes;
        yes.ok = true;
        return yes;
    });
    frame->Show();
    frame->createVideoWindow();
    ASSERT_NE(frame->videoWindow, nullptr);
    g_tickQuestions.store(0);
    g_tickAnswers.store(-1);
    frame->tickCallback.store(&askingTick);
    // The render thread now waits for its question, which the GUI thread has not reached.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (g_tickQuestions.load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    // The wait above only sleeps and does not pump events, so the GUI thread has not yet shown the
    // render thread's question when close runs.
    ASSERT_GT(g_tickQuestions.load(), 0);
    frame->close();
    // The question was answered with cancel, the loop released the skin and was joined
    // before the window's shutdown ran.
    EXPECT_EQ(g_tickAnswers.load(), 0);
    EXPECT_EQ(frame->closeState.load(), 2);
    EXPECT_EQ(frame->videoWindow, nullptr);
    EXPECT_FALSE(log.contains("did not release the skin"));
    EXPECT_EQ(TestFrame::deinitCalls, 1);
    // The abandoned question is never shown.
    pumpUntil([] { return g_videoPreviewFrame.load() == nullptr; }, 3s);
    EXPECT_EQ(shown, 0);
    setDialogAnswerer(nullptr);
    refuseDialogWaits(false);
}
