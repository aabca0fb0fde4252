// The BPM value dialog with the real toolkit: a deck stand-in records the forced BPM,
// a test clock times the taps, and the dialog is driven through its own controls'
// events (text changes, radio selection, button clicks) and the actions of scripts.
#include "common/MvLanguage.h"
#include "common/MvStopwatch.h"
#include "gui/MvBpmDialog.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvBpmDialog.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string englishFile() {
    return (std::filesystem::path(__FILE__).parent_path() / "../../languages/english.xml").lexically_normal().string();
}

// The deck stand-in: BPM per deck, decks without a player, and every forced BPM.
struct ForcedBpm {
    int deck;
    float bpm;
    bool onGuiThread;
};
struct DeckStandIn {
    float bpm[4] = {0, 0, 0, 0};
    bool present[4] = {true, true, true, true};
    std::vector<ForcedBpm> forced;
    bool active = false;
};
DeckStandIn g_deck;

std::atomic<int64_t> g_clockNs{1'000'000'000};
int64_t testClock() { return g_clockNs.load(); }

class BpmDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (AppHarness::startedInThisProcess() || getMainFrame()) GTEST_SKIP() << "the program runs in this process";
        ASSERT_TRUE(startToolkitForTests());
        ASSERT_TRUE(toolkitHasDisplay()) << "these tests need the X display the suite runs under";
        ASSERT_TRUE(loadLanguageStrings(MvString(englishFile().c_str())));
        g_deck = DeckStandIn();
        MvBpmDeckAccess access;
        access.hasDeck = [](int d) { return d >= 0 && d < 4 && g_deck.present[d]; };
        access.getBpm = [](int d) { return g_deck.bpm[d]; };
        access.setForceLockBpm = [](int d, float b) { g_deck.forced.push_back({d, b, bool(wxThread::IsMain())}); };
        access.isDialogActive = [](CCatchEventsDialog*) { return g_deck.active; };
        setBpmDeckAccess(access);
        MvStopwatch::setCounterSource(&testClock);
        savedHooks = getAsyncMessageHooks();
        installTapBpmMessageHooks();
    }
    void TearDown() override {
        setAsyncMessageSink(nullptr);
        setAsyncMessageHooks(savedHooks);
        if (CCatchEventsDialog* d = g_bpmDialog.exchange(nullptr)) d->Destroy();
        pump([] { return false; }, 30ms);
        MvStopwatch::setCounterSource(nullptr);
        setBpmDeckAccess(MvBpmDeckAccess());
    }

    MvAsyncMessageHooks savedHooks;

    CCatchEventsDialog* open(int deck) {
        openBpmDialog(deck);
        return g_bpmDialog.load();
    }
    static wxTextCtrl* field() { return wxDynamicCast(g_bpmDialog.load()->FindWindow(kBpmDialogFieldId), wxTextCtrl); }
    static std::string text() { return field()->GetValue().ToStdString(); }
    static void type(const char* t) { field()->SetValue(t); }  // a text-change event, as typing
    static void advance(int ms) { g_clockNs += int64_t(ms) * 1'000'000; }
    static bool closed() { return g_bpmDialog.load() == nullptr; }
    static void chooseMode(int selection) {
        auto* mode = wxDynamicCast(g_bpmDialog.load()->FindWindow(kBpmDialogModeId), wxRadioBox);
        mode->SetSelection(selection);
        wxCommandEvent e(wxEVT_RADIOBOX, kBpmDialogModeId);
        e.SetInt(selection);
        e.SetEventObject(mode);
        mode->GetEventHandler()->ProcessEvent(e);
    }
};

}  // namespace

TEST_F(BpmDialog, OpensWithTheDecksBpmInRangeAndOkWithoutChangeAppliesNothing) {
    struct Case {
        float bpm;
        const char* shown;
    };
    for (const Case& c : {Case{128.0f, "128.00"}, Case{45.0f, "000.0"}, Case{180.0f, "000.0"}, Case{0.0f, "000.0"},
                          Case{127.456f, "127.46"}}) {
        g_deck.bpm[1] = c.bpm;
        CCatchEventsDialog* d = open(1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text(), c.shown) << c.bpm;
        EXPECT_EQ(d->deck, 1);
        EXPECT_EQ(d->GetTitle(), "BPM");
        EXPECT_EQ(d->FindWindow(kBpmDialogTapId)->GetLabel(), "Tap beat");
        EXPECT_EQ(wxDynamicCast(d->FindWindow(kBpmDialogModeId), wxRadioBox)->GetString(2), "Automatic <100 BPM");
        clickBpmDialogOk();
        EXPECT_TRUE(closed());
        EXPECT_TRUE(g_deck.forced.empty()) << c.bpm;
        pump([] { return false; }, 10ms);
    }
}

TEST_F(BpmDialog, OkAppliesOnlyValuesStrictlyBetween45And180) {
    struct Case {
        const char* typed;
        bool applies;
        float value;
    };
    for (const Case& c : {Case{"180", false, 0}, Case{"45", false, 0}, Case{"179.99", true, 179.99f},
                          Case{"45.01", true, 45.01f}, Case{"128", false, 0}}) {
        g_deck = DeckStandIn{};
        g_deck.bpm[2] = 128.0f;
        ASSERT_NE(open(2), nullptr);
        type(c.typed);
        clickBpmDialogOk();
        EXPECT_TRUE(closed());
        ASSERT_EQ(g_deck.forced.size(), c.applies ? 1u : 0u) << c.typed;
        if (c.applies) {
            EXPECT_EQ(g_deck.forced[0].deck, 2);
            EXPECT_FLOAT_EQ(g_deck.forced[0].bpm, c.value);
        }
    }
}

TEST_F(BpmDialog, TheFieldRefusesNonNumbersAndHoldsSixCharacters) {
    ASSERT_NE(open(0), nullptr);
    type("12");
    for (const char* bad : {"ab", "0", "-", "."}) {
        type(bad);
        EXPECT_EQ(text(), "12") << bad;
    }
    type("");
    EXPECT_EQ(text(), "");
    type("x");
    EXPECT_EQ(text(), "") << "an empty field was the last accepted text";
    type("123.45");
    EXPECT_EQ(text(), "123.45");
    field()->SetInsertionPointEnd();
    field()->WriteText("6");
    EXPECT_EQ(text(), "123.45");
    // Cancel applies nothing.
    type("150");
    wxCommandEvent cancel(wxEVT_BUTTON, kBpmDialogCancelId);
    wxWindow* button = g_bpmDialog.load()->FindWindow(kBpmDialogCancelId);
    cancel.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(cancel);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(g_deck.forced.empty());
}

TEST_F(BpmDialog, TapsAverageTheSeriesAndAPauseStartsANewOne) {
    ASSERT_NE(open(0), nullptr);
    clickBpmDialogTap();
    EXPECT_EQ(text(), "0.00");
    advance(500);
    clickBpmDialogTap();
    EXPECT_EQ(text(), "120.00");
    advance(500);
    clickBpmDialogTap();
    EXPECT_EQ(text(), "120.00");
    advance(1600);
    clickBpmDialogTap();
    EXPECT_EQ(text(), "0.00");
    advance(400);
    clickBpmDialogTap();
    EXPECT_EQ(text(), "150.00");
}

// Taps played at 0, 500, 1000 and 1500 ms: whenever the GUI thread comes to them,
// each counts at the time it was played, and the tempo is 120 BPM. Late means the
// taps between two turns of the GUI thread wait for it, however many there are.
TEST_F(BpmDialog, TapsHandledLateEachCountAtTheTimeTheyWerePlayed) {
    struct Case {
        const char* name;
        std::vector<bool> handledAfter;  // per tap: the GUI thread comes to it right after
    };
    for (const Case& c : {Case{"in time", {true, true, true, true}},
                          Case{"once 500 ms late", {true, false, true, true}},
                          Case{"all at the end", {false, false, false, true}}}) {
        g_deck = DeckStandIn{};
        ASSERT_NE(open(0), nullptr) << c.name;
        int posted = 0, handled = 0;
        for (size_t i = 0; i < c.handledAfter.size(); ++i) {
            if (i > 0) advance(500);
            postDeckTapBpm(0, 127);
            ++posted;
            if (!c.handledAfter[i]) continue;
            // One message per tap posted, as the queue delivers them.
            for (; handled < posted; ++handled) onAsyncMessage(0, -1);
        }
        EXPECT_EQ(text(), "120.00") << c.name;
        EXPECT_EQ(g_bpmDialog.load()->tapCount, 4) << c.name;
        g_bpmDialog.load()->Close(false);
        ASSERT_TRUE(closed());
        advance(2000);
    }
}

// A controller that taps faster than the GUI thread takes the taps (a stuck GUI thread,
// a runaway script): the taps waiting are bounded, the newest are kept, the tempo of
// what is kept is right, and the drop is told once.
TEST_F(BpmDialog, TapsWaitingForTheGuiThreadAreBoundedAndTheNewestKept) {
    ASSERT_NE(open(1), nullptr);
    LogCapture log;
    constexpr int kTaps = 1000;
    for (int i = 0; i < kTaps; ++i) {
        if (i > 0) advance(400);
        postDeckTapBpm(1, 127);
    }
    for (int i = 0; i < kTaps; ++i) onAsyncMessage(0, -1);
    EXPECT_EQ(text(), "150.00");
    EXPECT_GT(g_bpmDialog.load()->tapCount, 1);
    EXPECT_LT(g_bpmDialog.load()->tapCount, 100);
    int told = 0;
    for (const std::string& line : log.lines()) told += line.find("tap") != std::string::npos && line.find("dropped") != std::string::npos;
    EXPECT_EQ(told, 1);
}

// A controller's tap counts when it was played, not when the GUI thread came to it: a
// busy GUI thread changes no tempo.
TEST_F(BpmDialog, ControllerTapsAreTimedWhenPlayed) {
    ASSERT_NE(open(0), nullptr);
    postDeckTapBpm(0, 127);
    advance(300);  // the GUI thread comes to it late
    onAsyncMessage(0, -1);
    EXPECT_EQ(text(), "0.00");
    advance(200);  // played 500 ms after the first, handled at once
    postDeckTapBpm(0, 127);
    onAsyncMessage(0, -1);
    EXPECT_EQ(text(), "120.00");
    advance(500);
    postDeckTapBpm(0, 127);
    advance(1400);  // handled 1.9 s after the tap before: still the same series
    onAsyncMessage(0, -1);
    EXPECT_EQ(text(), "120.00");
    EXPECT_EQ(g_bpmDialog.load()->tapCount, 3);
    // A click on the button itself is timed when it is handled: 1.5 s after the third
    // tap, four taps in 2.5 s.
    advance(100);
    clickBpmDialogTap();
    EXPECT_EQ(text(), "72.00");
}

TEST_F(BpmDialog, AutomaticModesDisableTheManualControlsAndForceTheirRange) {
    for (int mode : {1, 2, 3}) {
        g_deck = DeckStandIn{};
        g_deck.bpm[3] = 128.0f;
        CCatchEventsDialog* d = open(3);
        ASSERT_NE(d, nullptr);
        type("150");
        chooseMode(mode);
        for (int id : {kBpmDialogLabelId, kBpmDialogFieldId, kBpmDialogTapId})
            EXPECT_FALSE(d->FindWindow(id)->IsEnabled()) << mode << " " << id;
        clickBpmDialogOk();
        ASSERT_EQ(g_deck.forced.size(), 1u);
        EXPECT_EQ(g_deck.forced[0].deck, 3);
        EXPECT_EQ(g_deck.forced[0].bpm, float(-mode));
    }
    CCatchEventsDialog* d = open(0);
    chooseMode(2);
    chooseMode(0);
    for (int id : {kBpmDialogLabelId, kBpmDialogFieldId, kBpmDialogTapId}) EXPECT_TRUE(d->FindWindow(id)->IsEnabled());
}

TEST_F(BpmDialog, ANewRequestReplacesAnInactiveDialogAndLeavesAnActiveOne) {
    ASSERT_NE(open(1), nullptr);
    g_deck.active = false;
    CCatchEventsDialog* second = open(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->deck, 2);
    g_deck.active = true;
    EXPECT_EQ(open(3), second);
    EXPECT_EQ(second->deck, 2);
    // Decks outside 0..3 or without a player open nothing.
    closeBpmDialog();
    ASSERT_TRUE(closed());
    g_deck.present[0] = false;
    for (int deck : {-1, 4, 0}) {
        FEditSongBPM(127, 0, deck, nullptr);
        EXPECT_TRUE(closed()) << deck;
    }
}

TEST_F(BpmDialog, ScriptActionsFromAnotherThreadRunOnTheGuiThread) {
    setAsyncMessageSink([](int type, int kind) {
        wxTheApp->CallAfter([type, kind] { onAsyncMessage(type, kind); });
    });
    auto fromThread = [](const char* action, int deck, int value) {
        std::thread t([=] {
            const int args[2] = {deck, value};
            callAction(action, args, 2);
        });
        t.join();
    };
    g_deck.bpm[1] = 100.0f;
    // The opening from a script on another thread: the skin's button is not here, so
    // the handler itself is called from that thread.
    std::thread opener([] { FEditSongBPM(127, 0, 1, nullptr); });
    opener.join();
    ASSERT_TRUE(pump([] { return g_bpmDialog.load() != nullptr; }));
    EXPECT_EQ(g_bpmDialog.load()->deck, 1);

    fromThread("deckTapBpm", 1, 127);
    ASSERT_TRUE(pump([] { return g_bpmDialog.load()->tapCount == 1; }));
    EXPECT_EQ(text(), "0.00");

    // Value 0 does nothing.
    for (const char* action : {"deckEditBpm", "deckSaveBpm", "deckTapBpm"}) fromThread(action, 1, 0);
    pump([] { return false; }, 200ms);
    ASSERT_FALSE(closed());
    EXPECT_EQ(g_bpmDialog.load()->tapCount, 1);

    type("125");
    fromThread("deckSaveBpm", 1, 127);
    ASSERT_TRUE(pump([] { return closed(); }));
    ASSERT_EQ(g_deck.forced.size(), 1u);
    EXPECT_FLOAT_EQ(g_deck.forced[0].bpm, 125.0f);
    EXPECT_TRUE(g_deck.forced[0].onGuiThread);

    std::thread reopener([] { FEditSongBPM(127, 0, 1, nullptr); });
    reopener.join();
    ASSERT_TRUE(pump([] { return g_bpmDialog.load() != nullptr; }));
    fromThread("deckEditBpm", 1, 127);
    ASSERT_TRUE(pump([] { return closed(); }));
    EXPECT_EQ(g_deck.forced.size(), 1u);
}

TEST_F(BpmDialog, NumbersIgnoreTheLocale) {
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok()) << "tools/install-deps makes the de_DE.UTF-8 locale";
    g_deck.bpm[0] = 128.0f;
    ASSERT_NE(open(0), nullptr);
    EXPECT_EQ(text(), "128.00");
    type("128.5");
    clickBpmDialogOk();
    ASSERT_EQ(g_deck.forced.size(), 1u);
    EXPECT_FLOAT_EQ(g_deck.forced[0].bpm, 128.5f);
    EXPECT_FLOAT_EQ(parseBpmText("  128.5xyz"), 128.5f);
    EXPECT_EQ(formatBpmText(179.994), "179.99");
}
