// The deck handlers in the running program (one start per test process): a generated
// track in the music database is dropped on deck A, played, cued, looped, given a hot
// cue and unloaded through the script actions, as a controller would.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "support/TestSupport.h"

#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "library/MvMusicDatabase.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/tables/MvNodeIds.h"

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

bool call(const char* name, std::initializer_list<int> args) {
    std::vector<int> a(args);
    return callAction(name, a.data(), int(a.size()));
}

// A 440 Hz tone with a click on every beat at 120 BPM.
std::string writeClickTrack(const TempDir& dir, int seconds) {
    const std::string path = dir.file("clicks.wav");
    std::vector<int16_t> samples(size_t(seconds) * 44100 * 2);
    for (size_t n = 0; n < samples.size() / 2; ++n) {
        double v = 3000.0 * std::sin(2 * M_PI * 440.0 * double(n) / 44100.0);
        if (n % 22050 < 400) v += 20000.0 * std::sin(2 * M_PI * 2000.0 * double(n) / 44100.0);
        samples[2 * n] = samples[2 * n + 1] = int16_t(std::lrint(std::clamp(v, -32000.0, 32000.0)));
    }
    decktest::writeWav(path, samples);
    return path;
}

}  // namespace

TEST(e2e_deck_handlers, DropPlayCueLoopHotCueAndUnloadOnDeckA) {
    AppHarness app;
    if (!app.ok()) GTEST_SKIP() << app.reason();
    TempDir dir;
    const std::string wav = writeClickTrack(dir, 30);
    MvMusicDatabase* database = MvMusicDatabase::getInstance();
    ASSERT_NE(database, nullptr);
    database->addFileToList(MvString(wav.c_str()), nullptr);
    MvTrackDetails track;
    ASSERT_TRUE(database->getTrackByIdOrPath(-1, MvString(wav.c_str()), &track));

    MvSkinManager* manager = app.frame()->getSkinManager();
    ASSERT_NE(manager, nullptr);
    CSoundSource* deck = g_decks[0];
    ASSERT_NE(deck, nullptr);

    // Dropped on deck A's title, shown by the skin or not.
    MvDrawNode* title = manager->getNode(nid_deck_songname, 0);
    ASSERT_NE(title, nullptr);
    MvDragData drag;
    drag.setKey("trackid");
    drag.value = track.id;
    ASSERT_TRUE(title->handleDrop(&drag, 1, 1, false));
    ASSERT_TRUE(app.pumpUntil([&] { return deck->GetLength() > 0; }, 20s));
    EXPECT_EQ(deck->GetRequestedPath().toStdString(), wav);

    ASSERT_TRUE(call("deckPlayPause", {0}));
    EXPECT_EQ(deck->IsPlaying(), 1);
    ASSERT_TRUE(app.pumpUntil([&] { return deck->GetPosition() > 44100 / 2; }, 10s));

    // Cue held and let go: back to the cue point, paused.
    ASSERT_TRUE(call("deckCue", {0, 127}));
    ASSERT_TRUE(call("deckCue", {0, 0}));
    ASSERT_TRUE(app.pumpUntil([&] { return deck->IsPlaying() == 0; }, 5s));
    EXPECT_LT(std::abs(deck->GetPosition() - deck->GetHotCue(-1)), 4096);

    // Hot cue 3: stored when empty and marked, played when set.
    deck->SetPosition(5 * 44100);
    app.pumpFor(100ms);
    ASSERT_TRUE(call("deckCuePos3", {0}));
    EXPECT_GT(deck->GetHotCue(2), 44);
    bool over = dynamic_cast<MvNodeButton*>(manager->getNode(nid_deck_cuepos_3, 0))->forcedOver.load();
    EXPECT_TRUE(over);
    ASSERT_TRUE(call("deckCuePos3", {0}));
    EXPECT_EQ(deck->IsPlaying(), 1);

    // A four-beat loop once the tempo is known: 88200 frames at 120 BPM.
    if (app.pumpUntil([&] { return deck->GetBeatLength() > 0; }, 20s)) {
        ASSERT_TRUE(call("deckLoop4", {0}));
        EXPECT_NE(deck->loopActive.load(), 0);
        EXPECT_NEAR(deck->GetLoopLength(), 88200, 2048);
        bool on = false;
        EXPECT_TRUE(controlButtonSwitchOn(manager->getNode(nid_deck_loop_4, 0), &on) && on);
        controlButtonSwitchOn(manager->getNode(nid_deck_loop_8, 0), &on);
        EXPECT_FALSE(on);
        deck->ExitLoop(true);
    }

    // Unloaded while paused: empty, pitch 0, forward, brake off.
    ASSERT_TRUE(call("deckPlayPause", {0}));
    EXPECT_EQ(deck->IsPlaying(), 0);
    ASSERT_TRUE(call("deckUnload", {0}));
    EXPECT_EQ(deck->GetRequestedPath().toStdString(), "---$");
    ASSERT_TRUE(app.pumpUntil([&] { return deck->GetLength() == 0; }, 10s));
    EXPECT_EQ(deck->direction.load(), 1);
    EXPECT_EQ(deck->brake.load(), 0);
    EXPECT_EQ(deck->GetPitch(), 0);
    app.shutDown();
}
