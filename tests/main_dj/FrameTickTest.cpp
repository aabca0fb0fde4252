// The per-frame tick: its timers and cycle driven with chosen frame times, fast wind,
// the hold-to-delete counters and the display refreshes on the factory's nodes with
// real decks.
#include "ControlTestSupport.h"

#include "audio/CMvMixer.h"
#include "audio/MvSliderMarker.h"
#include "control/MvMidiQueue.h"
#include "main_dj/MvApplication.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "gui_nodes/MvNodeVUMeter.h"
#include "library/MvTrackList.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvFrameTick.h"

#include "control/MvHardwareController.h"
#include "main_dj/MvScriptNatives.h"
#include "main_dj/MvSkinScript.h"
#include "platform/MvLog.h"
#include "support/FakeMidiBackend.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

using namespace controltest;

namespace {

// Puts every hot-cue and saved-loop hold counter, and each deck's rewind and forward counter, at
// -1, the released state these tests use (a short press ends by writing -1, and
// nextWindCounter(-1) stays -1). The counters are globals shared by all tests, so tests call this
// before and after they use them.
void resetHoldAndWind() {
    for (auto& deck : g_hotCueHoldCounter)
        for (auto& c : deck) c = -1;
    for (auto& deck : g_savedLoopHoldCounter)
        for (auto& c : deck) c = -1;
    for (int d = 0; d < 4; ++d) g_deckRewindCounter[d] = g_deckForwardCounter[d] = -1;
}

// Where scripts logged their "probe" lines: whether the skin manager's lock was held
// then, as the tick's own flag and as another thread trying to take the lock see it.
struct LockProbe {
    // The skin manager's lock. Set under the mutex before any probe is logged and read by the
    // probing thread.
    MvLock* lock = nullptr;
    std::mutex mutex;
    // One entry per probe line: the text from "probe " up to the first quote, then " locked" or "
    // free".
    std::vector<std::string> lines;
};
LockProbe g_lockProbe;

// Debug log sink that records, for each probe line a script logs, whether the skin manager's lock
// was held at that moment. Lines without "probe " are ignored, so other log output passes without
// a record.
void lockProbeSink(const char* line, int, void*) {
    const char* at = std::strstr(line, "probe ");
    if (!at) return;
    // The tick's own flag, read on the thread that logged the line.
    const bool flagged = inLockedFrameTick();
    bool taken = false;
    // The lock is tried from a second thread, which is joined before `taken` is read. A failed
    // tryLock there means some thread held the lock while the script ran.
    std::thread other([&taken] {
        if (g_lockProbe.lock->tryLock()) {
            taken = true;
            g_lockProbe.lock->unlock();
        }
    });
    other.join();
    std::string text(at);
    // Cuts the text at the first quote. For example, "probe pad'..." becomes "probe pad". With no
    // quote, find gives npos and the whole text stays.
    text = text.substr(0, text.find('\''));
    std::lock_guard<std::mutex> lock(g_lockProbe.mutex);
    // "locked" needs both views to agree: the flag is set and the other thread could not take the
    // lock.
    g_lockProbe.lines.push_back(text + (flagged && !taken ? " locked" : " free"));
}

}  // namespace

// Each tick adds the frame time to the accumulator, and a run subtracts one period. For example,
// 0.065 with 0.016 frames gives 0.064 after four ticks (no run) and 0.080 - 0.065 = 0.015 after
// five. The last case adds 1.0 three times and subtracts 0.066 three times, leaving 2.802, because
// a tick runs at most once.
TEST(e2e_frame_tick_timers, PeriodsCarryTheRemainderAndRunAtMostOncePerTick) {
    struct Case {
        float period;
        float frame;
        int ticks;
        int runs;
        float remainder;
    } cases[] = {
        {0.065f, 0.2f, 1, 1, 0.135f},     // a long frame runs the duty once
        {0.065f, 0.016f, 4, 0, 0.064f},   // not yet past the period
        {0.065f, 0.016f, 5, 1, 0.015f},   // past it: the period is subtracted
        {1.55f, 0.5f, 4, 1, 0.45f},       // battery
        {0.066f, 1.0f, 3, 3, 2.802f},     // at most one run per tick, the rest carried
    };
    for (const Case& c : cases) {
        MvTickTimer timer{c.period};
        int runs = 0;
        for (int i = 0; i < c.ticks; ++i) runs += timer.advance(c.frame) ? 1 : 0;
        EXPECT_EQ(runs, c.runs) << c.period << " " << c.frame;
        // The remainder is a float sum, hence the 1e-4 tolerance.
        EXPECT_NEAR(timer.accumulated, c.remainder, 1e-4) << c.period << " " << c.frame;
    }
}

// The cycle counts 0 to 9 and returns true on the tick that takes it from 9 back to 0, so the
// tenth, twentieth and thirtieth ticks are the wraps.
TEST(e2e_frame_tick_timers, TenTickCycleWrapsNineToZeroEveryTenthTick) {
    MvFrameTickState state;
    std::vector<int> wraps;
    for (int tick = 1; tick <= 30; ++tick) {
        if (advanceTickCycle(state)) wraps.push_back(tick);
        ASSERT_GE(state.tickCycle, 0);
        ASSERT_LE(state.tickCycle, 9);
    }
    EXPECT_EQ(wraps, (std::vector<int>{10, 20, 30}));
}

// The timer gathers frame times until it passes 0.5 s. Thirty sixtieths sum in float to just about
// 0.5, so the run lands on tick 30 or 31. After that the timer is negative and no further run is
// due; other tests set it to -1 to keep the refresh off, or to 0 to arm it.
TEST(e2e_frame_tick_timers, StartupRefreshOnceAfterHalfASecond) {
    float timer = 0.0f;
    int due = 0, atTick = 0;
    for (int tick = 1; tick <= 100; ++tick)
        if (startupRefreshDue(&timer, 1.0f / 60)) {
            ++due;
            atTick = tick;
        }
    EXPECT_EQ(due, 1);
    EXPECT_GE(atTick, 30);  // just past 0.5 s at 60 frames a second
    EXPECT_LE(atTick, 31);
    EXPECT_LT(timer, 0.0f);

    // Static, so the capture-free lambdas below can reach it.
    static bool loaderCalled = false;
    auto loads = []() { loaderCalled = true; return true; };
    auto loadsNothing = []() { loaderCalled = true; return false; };
    // Arguments are first run, loader and list count. An empty list (0) offers the dialog, a list
    // with tracks does not, and -1 (no list) does not.
    EXPECT_TRUE(startupRefreshOffersAddFiles(false, nullptr, 0));
    EXPECT_FALSE(startupRefreshOffersAddFiles(false, nullptr, 3));
    EXPECT_FALSE(startupRefreshOffersAddFiles(false, nullptr, -1));  // no list to ask
    loaderCalled = false;
    // On a first run the loader is asked; if it loads tracks there is no offer, and if it loads
    // none the empty list still gets one.
    EXPECT_TRUE(startupRefreshOffersAddFiles(false, loads, 0));  // not a first run: only the list counts
    EXPECT_FALSE(loaderCalled);
    EXPECT_TRUE(startupRefreshOffersAddFiles(false, loadsNothing, 0));
    EXPECT_FALSE(startupRefreshOffersAddFiles(true, loads, 0));
    EXPECT_TRUE(loaderCalled);
    EXPECT_TRUE(startupRefreshOffersAddFiles(true, loadsNothing, 0));
    EXPECT_FALSE(startupRefreshOffersAddFiles(true, loadsNothing, 5));
}

// The counter grows by a tenth of itself but at least by one: 0 to 20 in ones, then 22, 24, 26.
TEST(e2e_frame_tick_wind, CounterGrowsByATenthAndStopsAtTheLargestStep) {
    std::vector<int> seq;
    int c = 0;
    for (int i = 0; i < 24; ++i) {
        seq.push_back(c);
        c = nextWindCounter(c);
    }
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 24, 26};
    EXPECT_EQ(seq, expected);
    // The step in seconds is the counter, but at least 1 and at most 120.
    EXPECT_EQ(windStepSeconds(0), 1);
    EXPECT_EQ(windStepSeconds(57), 57);
    EXPECT_EQ(windStepSeconds(500), 120);
    // Held for 10 000 ticks: never past the largest step, never overflowing.
    c = 0;
    for (int i = 0; i < 10000; ++i) {
        c = nextWindCounter(c);
        ASSERT_GE(c, 0);
        ASSERT_LE(c, 120);
    }
    EXPECT_EQ(windStepSeconds(c), 120);
    // A released counter (-1) stays released.
    EXPECT_EQ(nextWindCounter(-1), -1);
}

// Rewind moves back by windStepSeconds(counter) * 44100 frames each tick, and the jumps never
// shrink. The 1000-tick bound ends the loop even if the position stopped moving.
TEST(e2e_frame_tick_wind, RewindFrom600SecondsStopsAtZeroForwardAtTheLength) {
    long long position = 600LL * 44100;
    int c = 0, ticks = 0;
    long long previousJump = 0;
    while (position > 0 && ticks < 1000) {
        const long long next = windTarget(position, 700LL * 44100, c, false);
        const long long jump = position - next;
        // The final jump is clipped at 0, so only full jumps are checked.
        if (next > 0) {
            EXPECT_EQ(jump, (long long)windStepSeconds(c) * 44100);
            EXPECT_GE(jump, previousJump);
        }
        previousJump = jump;
        position = next;
        c = nextWindCounter(c);
        ++ticks;
    }
    EXPECT_EQ(position, 0);
    EXPECT_EQ(windTarget(0, 700LL * 44100, 50, false), 0);
    // Forward is clipped at the length: 690 s plus 50 s gives 700 s. Below the length it adds the
    // step, so 10 s plus 3 s gives 13 s.
    EXPECT_EQ(windTarget(690LL * 44100, 700LL * 44100, 50, true), 700LL * 44100);
    EXPECT_EQ(windTarget(10LL * 44100, 700LL * 44100, 3, true), 13LL * 44100);
}

TEST(e2e_frame_tick_texts, RecordingTimeAndSamplerPositions) {
    struct {
        double seconds;
        const char* text;
    } times[] = {{65.0, "01:05"}, {0.0, ""}, {-3.0, ""}, {0.4, "00:00"}, {59.6, "01:00"}, {3725.0, "62:05"}};
    for (const auto& t : times) EXPECT_EQ(formatRecordingTime(t.seconds), t.text) << t.seconds;
    EXPECT_EQ(formatRecordingTime(1e300).empty(), false);  // bounded, no overflow

    // The slider value is position over length on a 0 to 1000 scale, rounded: 1 of 3 gives 333 and
    // 2 of 3 gives 667. A zero length gives 0 whatever the position.
    EXPECT_EQ(samplerSliderValue(0, 0), 0);
    EXPECT_EQ(samplerSliderValue(500, 0), 0);
    EXPECT_EQ(samplerSliderValue(1, 3), 333);
    EXPECT_EQ(samplerSliderValue(2, 3), 667);
    EXPECT_EQ(samplerSliderValue(44100, 44100), 1000);
}

TEST(e2e_frame_tick_texts, StatusTextIsTakenWholeOnceAfterEachChange) {
    std::string text;
    // A take with null consumes any text left by earlier code, so the next take reports nothing.
    takeAnalysisStatusText(nullptr);
    EXPECT_FALSE(takeAnalysisStatusText(&text));
    // Only the latest text is kept; the take returns it once and then false until the next change.
    setAnalysisStatusText("analysing 1 of 3");
    setAnalysisStatusText("analysing 2 of 3");
    ASSERT_TRUE(takeAnalysisStatusText(&text));
    EXPECT_EQ(text, "analysing 2 of 3");
    EXPECT_FALSE(takeAnalysisStatusText(&text));
}

using e2e_frame_tick = ControlFixture;

TEST_F(e2e_frame_tick, HeldHotCueIsClearedAtTheThirdCountAndOnlyThatOne) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 20);
    makeDecks(1);
    ASSERT_TRUE(loadTrack(deck(0), wav));
    resetHoldAndWind();
    deck(0).SetHotCue(44100, 2);
    deck(0).SetHotCue(88200, 5);
    deck(0).SetHotCue(132300, 7);
    MvFrameTickState state;
    // The hold starts from cycle position 3, which fixes where the ten-tick cycles fall relative
    // to the ticks below.
    state.tickCycle = 3;

    // Hold hot cue 2; meanwhile hot cue 5 is pressed (selected) and released at once.
    deck(0).SelectHotCue(2);
    g_hotCueHoldCounter[0][2] = 0;
    // Tick at which hot cue 2 read as cleared (0); 0 here means not yet.
    int clearedAfter = 0;
    for (int tick = 1; tick <= 40 && !clearedAfter; ++tick) {
        // Selecting another cue mid-hold must not stop or move the hold on cue 2.
        if (tick == 3) deck(0).SelectHotCue(5);
        runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
        if (deck(0).GetHotCue(2) == 0) clearedAfter = tick;
    }
    // The window of ticks 21 to 30 allows for where the counts fall in the ten-tick cycle. After
    // clearing, the counter goes back to -1.
    EXPECT_GE(clearedAfter, 21);
    EXPECT_LE(clearedAfter, 30);
    EXPECT_EQ(g_hotCueHoldCounter[0][2], -1);
    EXPECT_EQ(deck(0).GetHotCue(5), 88200);  // the selected one stays
    EXPECT_EQ(deck(0).GetSelectedHotCue(), 5);

    // A short press: released (-1) before the third count, nothing cleared.
    g_hotCueHoldCounter[0][7] = 0;
    for (int tick = 1; tick <= 15; ++tick) runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
    // Writing -1 before the counter reached its third count is a release, so cue 7 keeps its
    // position.
    g_hotCueHoldCounter[0][7] = -1;
    for (int tick = 1; tick <= 40; ++tick) runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
    EXPECT_EQ(deck(0).GetHotCue(7), 132300);

    // Saved loops likewise.
    deck(0).SetSavedLoop(1, 1000, 5000);
    deck(0).SetSavedLoop(3, 6000, 9000);
    g_savedLoopHoldCounter[0][1] = 0;
    for (int tick = 1; tick <= 30; ++tick) runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
    // A cleared saved loop reads -1 as its start; loop 3, not held, is untouched.
    EXPECT_EQ(deck(0).GetSavedLoopStart(1), -1);
    EXPECT_EQ(deck(0).GetSavedLoopStart(3), 6000);
    resetHoldAndWind();
}

TEST_F(e2e_frame_tick, JogFollowsThePositionAndWindMovesThePlayingDeck) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 30);
    makeDecks(2);
    ASSERT_TRUE(loadTrack(deck(0), wav));
    resetHoldAndWind();
    auto* wheel = node<MvNodeJogWheel>(276, 0);
    ASSERT_NE(wheel, nullptr);
    MvFrameTickState state;

    // SetPosition followed by a short Render takes the audio thread's place, so GetPosition
    // reports the new place.
    deck(0).SetPosition(3.3 * 44100);
    float block[64];
    deck(0).Render(block, 16);
    runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
    // A separate wheel turned by the same position gives the angle the tick should have set.
    MvNodeJogWheel reference(manager.get(), nullptr, 1.0f, 276, 3, 0);
    reference.setRotation(deck(0).GetPosition() / 44100.0, 33);
    double angle = -1;
    ASSERT_TRUE(controlWheelAngle(wheel, &angle));
    EXPECT_NEAR(angle, reference.getAngle(), 1e-6);
    EXPECT_GT(angle, 0.0);

    // Fast forward: 1 s a tick at first.
    const int before = deck(0).GetPosition();
    // Counter 0 means a 1 s step: the next tick moves the deck 44100 frames, within the 64-frame
    // slack for the 16-frame render, and advances the counter to 1.
    g_deckForwardCounter[0] = 0;
    runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
    deck(0).Render(block, 16);
    EXPECT_NEAR(deck(0).GetPosition(), before + 44100, 64);
    EXPECT_EQ(g_deckForwardCounter[0], 1);
    // Two hundred more ticks, with growing steps, reach the end of the 30 s track. The counter
    // still stays at or below 120.
    for (int i = 0; i < 200; ++i) {
        runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
        deck(0).Render(block, 16);
    }
    EXPECT_GE(deck(0).GetPosition(), deck(0).GetLength() - 64);
    EXPECT_LE(g_deckForwardCounter[0], 120);
    resetHoldAndWind();
}

TEST(e2e_frame_tick_texts, DeckMarkersTakeTheDisplaysColoursAndLineWidths) {
    const MvColour cursor{1, 0, 0, 1}, cue{0, 1, 0, 1}, loop{0, 0, 1, 1};
    struct Case {
        int type;
        const MvColour* colour;
        int lineWidth;
    } cases[] = {
        {MvSliderMarker::kCueIn, &cursor, 1},         {MvSliderMarker::kCueOut, &cursor, 1},
        {MvSliderMarker::kHotCue, &cue, 1},           {MvSliderMarker::kSelectedHotCue, &cue, 2},
        {MvSliderMarker::kSavedLoopStart, &loop, 1},  {MvSliderMarker::kSavedLoopEnd, &loop, 1},
        {MvSliderMarker::kLoopStart, &loop, 1},       {MvSliderMarker::kLoopEnd, &loop, 1},
        {3, nullptr, 1},  // another type keeps the defaults
    };
    // Cue in and out take the cursor colour, hot cues the cue colour, and all four loop kinds the
    // loop colour. Only the selected hot cue is two wide, and any other type keeps the default
    // colour and width. Kind, position and label pass through.
    for (const Case& c : cases) {
        MvSliderMarker marker;
        marker.type = c.type;
        marker.position = 0.25f;
        marker.label = MvString("7");
        const MvNodeSliderMarker out = deckMarkerForSlider(marker, &cursor, &cue, &loop);
        const MvColour expected = c.colour ? *c.colour : MvColour();
        EXPECT_EQ(out.kind, c.type);
        EXPECT_EQ(out.lineWidth, c.lineWidth) << c.type;
        EXPECT_EQ(out.colour.red, expected.red) << c.type;
        EXPECT_EQ(out.colour.green, expected.green) << c.type;
        EXPECT_EQ(out.colour.blue, expected.blue) << c.type;
        EXPECT_EQ(out.position, 0.25f);
        EXPECT_EQ(out.label.toStdString(), "7");
    }
    // With null colour pointers a hot cue keeps the default colour.
    MvSliderMarker hot;
    hot.type = MvSliderMarker::kHotCue;
    EXPECT_EQ(deckMarkerForSlider(hot, nullptr, nullptr, nullptr).colour.green, MvColour().green);
}

TEST_F(e2e_frame_tick, MarkersReachThePositionSlidersAtCyclePositionSix) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 20);
    makeDecks(4);
    for (int d : {0, 3}) ASSERT_TRUE(loadTrack(deck(d), wav));
    resetHoldAndWind();
    node<MvNodeSoundDisplay>(625, 0)->cueColor = MvColour{0.5f, 0, 0, 1};
    node<MvNodeSoundDisplay>(625, 1)->cueColor = MvColour{0, 0.5f, 0, 1};
    deck(0).SetHotCue(44100, 1);
    deck(3).SetHotCue(88200, 4);
    deck(3).SetHotCue(132300, 6);
    deck(3).SelectHotCue(6);
    MvFrameTickState state;
    // Starting at 4, the first tick reaches cycle 5 and the second cycle 6, where markers are
    // refreshed.
    state.tickCycle = 4;
    runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);  // cycle 5: nothing yet
    EXPECT_TRUE(node<MvNodeSliderKnob>(305, 0)->getMarkers().empty());
    runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);  // cycle 6
    ASSERT_EQ(state.tickCycle, 6);

    // Returns the index of the first marker of that kind and label, or -1.
    auto find = [](const std::vector<MvNodeSliderMarker>& list, int kind, const char* label) {
        for (const MvNodeSliderMarker& m : list)
            if (m.kind == kind && m.label.toStdString() == label) return &m - list.data();
        return std::ptrdiff_t(-1);
    };
    const auto a = node<MvNodeSliderKnob>(305, 0)->getMarkers();
    // Labels are one above the cue index, so hot cue 1 shows "2". Its position is 44100 of a 20 s
    // track, which is 1/20.
    const auto at = find(a, MvSliderMarker::kHotCue, "2");
    ASSERT_GE(at, 0);
    EXPECT_EQ(a[size_t(at)].colour.red, 0.5f);  // deck A: deck A's display
    EXPECT_NEAR(a[size_t(at)].position, 1.0f / 20, 1e-4);
    // Deck D takes deck B's colours; its selected cue is drawn thicker.
    const auto d = node<MvNodeSliderKnob>(305, 3)->getMarkers();
    const auto plain = find(d, MvSliderMarker::kHotCue, "5");
    const auto selected = find(d, MvSliderMarker::kSelectedHotCue, "7");
    ASSERT_GE(plain, 0);
    ASSERT_GE(selected, 0);
    EXPECT_EQ(d[size_t(plain)].colour.green, 0.5f);
    EXPECT_EQ(d[size_t(plain)].lineWidth, 1);
    EXPECT_EQ(d[size_t(selected)].colour.green, 0.5f);
    EXPECT_EQ(d[size_t(selected)].lineWidth, 2);
    // A deck without a track has no markers.
    EXPECT_TRUE(node<MvNodeSliderKnob>(305, 1)->getMarkers().empty());
}

TEST_F(e2e_frame_tick, SlowPitchResetStepsAtCyclePositionTwo) {
    TempDir dir;
    makeDecks(2);
    ASSERT_TRUE(loadTrack(deck(0), writeToneWav(dir, 5)));
    ASSERT_TRUE(loadTrack(deck(1), writeToneWav(dir, 5)));
    resetHoldAndWind();
    // The slider holds the negated pitch: deck A at +35, deck B at -8.
    node<MvNodeSliderKnob>(303, 0)->setRange(-1600, 1600, -35, false);
    node<MvNodeSliderKnob>(303, 1)->setRange(-1600, 1600, 8, false);
    g_slowPitchReset[0] = 1;
    g_slowPitchReset[1] = 1;
    MvFrameTickState state;
    std::vector<int> passes;  // deck A's slider after each pass of cycle position 2
    // Each pass of cycle position 2 moves deck A's value 10 toward 0, so -35 becomes -25, -15, -5,
    // then 0, where the flag is cleared. Sixty ticks allow six passes; the loop stops after five.
    for (int tick = 0; tick < 60 && passes.size() < 5; ++tick) {
        runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
        if (state.tickCycle == 2) {
            passes.push_back(node<MvNodeSliderKnob>(303, 0)->getValue());
            if (passes.size() == 1) {
                // Within one step: no step moves it, so the reset ends at exactly 0.
                EXPECT_EQ(node<MvNodeSliderKnob>(303, 1)->getValue(), 0);
                EXPECT_EQ(g_slowPitchReset[1].load(), 0);
            }
        }
    }
    EXPECT_EQ(passes, (std::vector<int>{-25, -15, -5, 0, 0}));
    EXPECT_EQ(g_slowPitchReset[0].load(), 0);
    EXPECT_EQ(node<MvNodeSliderKnob>(303, 0)->getValue(), 0);
}

TEST_F(e2e_frame_tick, StartupRefreshHandsTheHiddenMainListItsPendingList) {
    // The hidden main list takes over the list handed to it; with tracks in it the Add
    // files dialog is not offered.
    auto* playlist = node<MvNodePlaylist>(633, -1);
    ASSERT_NE(playlist, nullptr);
    ASSERT_FALSE(playlist->isShown());
    MvTrackList* list = MvTrackList::create(MvString("main"), false, 0, 0);
    ASSERT_NE(list, nullptr);
    playlist->setPendingList(list);
    MvFrameTickState state;
    // Arms the start-up refresh; 40 ticks at 1/60 s pass its half second.
    g_startupRefreshTimer = 0.0f;
    for (int tick = 0; tick < 40; ++tick) runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
    // Negative once it has run, so it will not run again.
    EXPECT_LT(g_startupRefreshTimer, 0.0f);
    EXPECT_EQ(playlist->getShownList().get(), list);
    MvTrackList::destroy(list);  // the node keeps its own reference
}

// The meters show the mixer's levels since the previous reading: a playing sampler slot
// lights the master meters, silent decks leave theirs at the bottom, and a second tick
// without new audio lets the master fall back.
TEST(e2e_frame_tick_meters, MetersShowTheMixersLevels) {
    // The meter test builds its own manager and audio objects outside the fixture and tears them
    // down in reverse at the end.
    registerStandardNodeClasses();
    auto manager = std::make_unique<MvSkinManager>(nullptr);
    setControlSkinManager(manager.get());
    MvAudioObjectsSetup setup;
    setup.dataFolder = MvString("/tmp/qova-test-data/");
    setAudioObjectsSetup(setup);
    createAudioObjects();
    ASSERT_NE(g_mixer, nullptr);
    std::vector<float> loud(2 * 44100, 0.5f);
    ASSERT_TRUE(g_samplers[0]->LoadFromBuffer(loud.data(), 44100));
    g_samplers[0]->SetPlaying(1);
    std::vector<float> sampler(2 * 512), monitor(2 * 512), master(2 * 512);
    // One mixer render with the sampler playing a constant 0.5 buffer gives the mixer a level to
    // report for the master.
    g_mixer->Render(nullptr, sampler.data(), monitor.data(), master.data(), 512);

    auto target = [&](int id, int deck) {
        auto* meter = dynamic_cast<MvNodeVUMeter*>(manager->getNode(id, deck));
        return meter ? meter->getTargetLength() : -1.0f;
    };
    MvFrameTickState state;
    // -1 keeps the start-up refresh out of this tick.
    g_startupRefreshTimer = -1.0f;
    runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
    EXPECT_GT(target(580, -1), 0.0f) << "vm_masterl";
    EXPECT_GT(target(581, -1), 0.0f) << "vm_masterr";
    for (int d = 0; d < 4; ++d) EXPECT_EQ(target(574, d), 0.0f) << "vm_deck of deck " << d;
    // No render has happened since the first reading, so the master's target falls to 0.
    runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
    EXPECT_EQ(target(580, -1), 0.0f) << "nothing rendered since the last reading";

    deleteAudioObjects();
    setAudioObjectsSetup(MvAudioObjectsSetup());
    setControlSkinManager(nullptr);
}

// A controller's messages reach its handler inside the tick's lock, the same one a skin
// load swaps the nodes under; without a main window the tick still serves them.
TEST_F(e2e_frame_tick, MidiMessagesAreHandledUnderTheTicksLock) {
    struct Target : MvMidiMessageTarget {
        int messages = 0;
        int underLock = 0;
        int value = -1;
        // Counts messages, how many arrived while the tick's lock was held, and keeps the last
        // data2 value.
        void handleMidiMessage(int, int, int, int data2, int) override {
            ++messages;
            underLock += inLockedFrameTick() ? 1 : 0;
            value = data2;
        }
        void handleSysEx(const uint8_t*, int) override {
            ++messages;
            underLock += inLockedFrameTick() ? 1 : 0;
        }
    } target;
    constexpr int kSlot = 15;
    // Messages pushed with this generation reach this target; 0 would mean no slot was given.
    const uint32_t generation = midiQueue().setTarget(kSlot, &target);
    ASSERT_NE(generation, 0u);
    g_startupRefreshTimer = -1.0f;
    MvFrameTickState state;

    ASSERT_TRUE(midiQueue().pushMessage(kSlot, generation, 176, 0, 7, 100, 0));
    const uint8_t sysEx[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    ASSERT_TRUE(midiQueue().pushSysEx(kSlot, generation, sysEx, int(sizeof sysEx)));
    // One locked tick serves both the channel message and the system exclusive message, and the
    // flag is off again once it returns.
    runLockedFrameTick(state, manager.get(), nullptr, 1.0f / 60);
    EXPECT_EQ(target.messages, 2);
    EXPECT_EQ(target.underLock, 2) << "a message was handled outside the skin manager's lock";
    EXPECT_EQ(target.value, 100);
    EXPECT_FALSE(inLockedFrameTick());

    // No main window: served all the same, under the lock of the skin manager whose
    // nodes the handlers move (the control layer's), and without a lock when there is
    // none.
    ASSERT_EQ(g_mainFrame.load(), nullptr);
    ASSERT_EQ(getControlSkinManager(), manager.get());
    ASSERT_TRUE(midiQueue().pushMessage(kSlot, generation, 176, 0, 7, 12, 0));
    // Without a main window the tick takes the control layer's skin manager lock.
    onFrameTick(1.0f / 60);
    EXPECT_EQ(target.messages, 3);
    EXPECT_EQ(target.underLock, 3) << "without a window a message was handled outside the skin manager's lock";
    EXPECT_EQ(target.value, 12);
    EXPECT_FALSE(inLockedFrameTick());
    // With no control skin manager the message is still delivered, but without a lock, so
    // underLock stays at 3.
    setControlSkinManager(nullptr);
    ASSERT_TRUE(midiQueue().pushMessage(kSlot, generation, 176, 0, 7, 13, 0));
    onFrameTick(1.0f / 60);
    setControlSkinManager(manager.get());
    EXPECT_EQ(target.messages, 4);
    EXPECT_EQ(target.underLock, 3);
    EXPECT_EQ(target.value, 13);
    midiQueue().removeTarget(kSlot);
}

// The scripts the tick runs outside its locked part reach nodes through their natives:
// the skin script's queued initialisation and custom-node calls, and a MIDI rescan's
// controllerInit and controllerDeinit, each under the skin manager's lock (a skin swap
// on the GUI thread waits for them), with the files and waits around them outside it.
TEST_F(e2e_frame_tick, ScriptsTheTickRunsOutsideItsLockedPartHoldTheSkinLock) {
    ASSERT_EQ(g_mainFrame.load(), nullptr);
    ASSERT_EQ(getControlSkinManager(), manager.get());
    g_startupRefreshTimer = -1.0f;
    {
        std::lock_guard<std::mutex> lock(g_lockProbe.mutex);
        g_lockProbe.lock = &manager->lock;
        g_lockProbe.lines.clear();
    }
    // From here on every probe line is checked against the lock.
    setDebugLogSink(&lockProbeSink, nullptr);

    // Installing and releasing first leaves no earlier skin script behind the one created here.
    installSkinScript();
    releaseSkinScript();
    createSkinScript("function skinInit(u) { debug('probe skinInit'); }\n"
                     "function pad_onmousedown(x, y, b, v) { debug('probe pad'); }\n");
    skinScriptInit();
    // The tick runs the queued skinInit.
    onFrameTick(1.0f / 60);
    // A call from another thread, as the GUI thread would make it, is queued and run by the next
    // tick under the lock.
    std::thread gui([] { EXPECT_TRUE(callSkinScriptFunction("pad_onmousedown", 1, 2, 3)); });
    gui.join();
    onFrameTick(1.0f / 60);

    TempDir scripts;
    writeFileBytes(scripts.file("probe.js"), "function getLanguageVersion() { return 1; }\n"
                                             "function getControllerUserFriendlyName() { return 'Probe Pad'; }\n"
                                             "function getSupportedMidiDeviceVID(i) { return 0x7A7B; }\n"
                                             "function getSupportedMidiDevicePID(i) { return 0x0003; }\n"
                                             "function controllerInit(u) { debug('probe init'); }\n"
                                             "function controllerDeinit(u) { debug('probe deinit'); }\n");
    {
        FakeMidiBackend midi;
        MvControllerHooks hooks;
        hooks.userScriptFolder = MvString(scripts.path().c_str());
        hooks.onScriptLoaded = &onControllerScriptLoaded;
        // The enter and leave hooks are what put controller script calls under the lock.
        hooks.enterScriptCall = &enterScriptCall;  // as the program's start-up installs them
        hooks.leaveScriptCall = &leaveScriptCall;
        setControllerHooks(hooks);
        // A zero rescan wait lets one tick carry out the rescan without sleeping.
        setControllerRescanWaitMs(0);
        initControllers();
        // Plugging a pad with the script's ids and flagging a setup change makes the next tick's
        // rescan run controllerInit; unplugging makes it run controllerDeinit.
        const int pad = midi.plugDuplex("Probe Pad", 0x7A7B, 0x0003);
        midiQueue().pushSetupChanged();
        onFrameTick(1.0f / 60);
        midi.unplug(pad);
        midiQueue().pushSetupChanged();
        onFrameTick(1.0f / 60);
        deleteControllers();
        // Puts back 200 for the tests that follow.
        setControllerRescanWaitMs(200);
        setControllerHooks(MvControllerHooks());
    }
    setDebugLogSink(nullptr, nullptr);
    releaseSkinScript();
    EXPECT_FALSE(inLockedFrameTick());
    std::lock_guard<std::mutex> lock(g_lockProbe.mutex);
    // All four lines must read "locked" and arrive in this order: skin init, the queued pad call,
    // controller init, controller deinit.
    EXPECT_EQ(g_lockProbe.lines,
              (std::vector<std::string>{"probe skinInit locked", "probe pad locked", "probe init locked",
                                        "probe deinit locked"}));
}
