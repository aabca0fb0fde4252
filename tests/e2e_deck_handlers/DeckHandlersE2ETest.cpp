// The deck's transport, loading, cue and loop handlers through the action dispatch of
// the program's real start-up, on a JACK server of the test's own (dummy back end, ALSA
// hidden, so the JACK device is device 0 and start-up opens it from the preferences).
// A drum track at 120 BPM with a steady 1000-Hz tone is loaded from the playlist; the
// program's master output is read by a JACK client of the test. One start per process.
#include <gtest/gtest.h>

#include "main_dj/JackAppSession.h"
#include "main_dj/LibraryTestSupport.h"
#include "support/TestSupport.h"

#include "analysis/TempoTestAudio.h"
#include "audio/CMvMixer.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "gui/MvDialogs.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "soundio/MvAudioRouter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using e2e::call;
using librarytest::ListScope;

namespace {

constexpr int kRate = e2e::JackAppSession::kRate;
constexpr int kBlock = e2e::JackAppSession::kBlock;
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.1;  // of full scale, in the file

// Drums at 120 BPM (a beat is 22050 frames) with a steady tone over them.
std::string writeTrack(const std::string& path, int seconds) {
    std::vector<int16_t> samples = tempotest::makeTrack(tempotest::Pattern::Drums, 120.0, seconds, 3);
    for (size_t n = 0; n < samples.size() / 2; ++n) {
        const double t = kToneAmplitude * 32767.0 * std::sin(2 * M_PI * kToneHz * double(n) / kRate);
        for (size_t c = 0; c < 2; ++c) {
            const double v = 0.7 * samples[2 * n + c] + t;
            samples[2 * n + c] = int16_t(std::lrint(std::clamp(v, -32768.0, 32767.0)));
        }
    }
    decktest::writeWav(path, samples);
    return path;
}

std::string writeSilence(const std::string& path, int seconds) {
    decktest::writeWav(path, std::vector<int16_t>(size_t(seconds) * kRate * 2, 0));
    return path;
}

MvNodeButton* button(int nodeId, int deck) { return dynamic_cast<MvNodeButton*>(getControlNode(nodeId, deck)); }

// The ten loop-length buttons of a deck, shortest first.
const int kLoopButtons[] = {nid_deck_loop_sixteenth, nid_deck_loop_eighth, nid_deck_loop_quarter,
                            nid_deck_loop_half,      nid_deck_loop_1,      nid_deck_loop_2,
                            nid_deck_loop_4,         nid_deck_loop_8,      nid_deck_loop_16,
                            nid_deck_loop_32};

std::vector<int> litLoopButtons(int deck) {
    std::vector<int> lit;
    for (int id : kLoopButtons)
        if (MvNodeButton* b = button(id, deck); b && b->isSwitchOn()) lit.push_back(id);
    return lit;
}

// The hot-cue buttons of a deck whose mark (the hover picture) is on.
std::vector<int> markedHotCues(int deck) {
    const int ids[] = {nid_deck_cuepos_1, nid_deck_cuepos_2, nid_deck_cuepos_3, nid_deck_cuepos_4,
                       nid_deck_cuepos_5, nid_deck_cuepos_6, nid_deck_cuepos_7, nid_deck_cuepos_8,
                       nid_deck_cuepos_9, nid_deck_cuepos_10, nid_deck_cue_in, nid_deck_cue_out};
    std::vector<int> marked;
    for (int id : ids)
        if (MvNodeButton* b = button(id, deck); b && b->forcedOver.load()) marked.push_back(id);
    return marked;
}

double dB(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

// The JACK server, ALSA hidden, the program started, the test's client on the master,
// and the playlist holding [silence, track] with the cursor on the track.
struct Session : e2e::JackAppSession {
    std::unique_ptr<ListScope> ownList;
    MvTrackListRef rows;
    std::string track, silence;

    void start() {
        startProgram();
        if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
        tapMaster();
        if (::testing::Test::HasFatalFailure()) return;

        track = writeTrack(app->home() + "/drums and tone.wav", 40);
        silence = writeSilence(app->home() + "/silence.wav", 5);
        auto* playlist = dynamic_cast<MvNodePlaylist*>(getControlNode(nid_playlist, -1));
        ASSERT_NE(playlist, nullptr);
        ASSERT_EQ(getActiveListNode(), playlist) << "the playlist is the active list at start";
        rows = playlist->getShownList();
        if (!rows) {  // a skin without a library browser: the test hands the node a list
            ownList = std::make_unique<ListScope>("deck handlers");
            playlist->setPendingList(ownList->get());
            playlist->applyPendingList();
            rows = playlist->getShownList();
        }
        ASSERT_TRUE(rows);
        MvMusicDatabase* db = MvMusicDatabase::getInstance();
        ASSERT_NE(db, nullptr);
        db->addFileToList(MvString(silence.c_str()), rows.get());
        db->addFileToList(MvString(track.c_str()), rows.get());
        ASSERT_EQ(rows->getCount(), 2);
        rows->setCursor(1, false, true);
    }

    // "deckLoadNext" for deck A; waits until the track is open and analysed (its beats
    // give the loop lengths).
    void loadAndPlay() {
        ASSERT_TRUE(call("deckLoadNext", {0}));
        ASSERT_TRUE(app->pumpUntil([] { return g_decks[0]->GetLength() > 30 * kRate; }, 60s))
            << "the cursor row was not loaded";
        EXPECT_EQ(rows->getCount(), 2) << "the row stays in the list";
        EXPECT_FALSE(g_decks[0]->IsPlaying()) << "a loaded track waits for play";
        ASSERT_TRUE(app->pumpUntil([] { return g_decks[0]->GetBPM() > 0; }, 120s)) << "no tempo found";
        EXPECT_NEAR(g_decks[0]->GetBPM(), 120.0, 0.5);
        ASSERT_TRUE(call("deckPlayPause", {0}));
        ASSERT_TRUE(app->pumpUntil([] { return g_decks[0]->IsPlaying() != 0; }));
    }

    // Waits until the deck has played `frames` more frames of its track.
    bool playFor(double frames) {
        const double from = g_decks[0]->position.load();
        return app->pumpUntil([&] { return std::fabs(g_decks[0]->position.load() - from) >= frames; }, 60s);
    }
};

TEST(Transport, LoadNextPlaysTheCursorRowAndCueReturnsAndPauses) {
    Session s;
    s.start();
    if (HasFatalFailure() || IsSkipped()) return;
    s.loadAndPlay();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(s.questions.empty()) << "an empty deck loads without asking";

    // The track reaches the program's output: the tone at the level of the deck's path.
    ASSERT_TRUE(s.playFor(kRate / 2));
    s.tap->record(*s.app, 300);
    const long from = s.tap->record(*s.app, 2000);
    const double heard = s.tap->steadyTone(from, 2 * kRate, kToneHz);
    const double pathGain = double(g_mixer->GetChannelCrossfaderGain(0)) * g_mixer->GetChannelFaderGain(0) *
                            std::pow(10.0, g_mixer->GetChannelGainDb(0) / 20.0) * g_mixer->GetMasterEffectiveGain();
    ASSERT_GT(pathGain, 0.01) << "deck A is not heard on the master";
    EXPECT_NEAR(dB(heard / (kToneAmplitude * pathGain)), 0.0, 3.0) << heard << " for a path gain of " << pathGain;
    EXPECT_LT(dB(s.tap->steadyTone(from, 2 * kRate, 1270.0) / heard), -30.0) << "not the track's tone";

    // "deckCue" pressed (127) and released (0) while playing: back to the cue point, paused.
    const int cue = g_decks[0]->GetHotCue(-1);
    ASSERT_GT(g_decks[0]->position.load(), double(cue) + kRate / 2);
    ASSERT_TRUE(call("deckCue", {0, 127}));
    ASSERT_TRUE(call("deckCue", {0, 0}));
    ASSERT_TRUE(s.app->pumpUntil([&] {
        return !g_decks[0]->IsPlaying() && std::fabs(g_decks[0]->position.load() - double(cue)) < 1.0;
    })) << "at " << g_decks[0]->position.load() << ", cue point " << cue << ", playing " << g_decks[0]->IsPlaying();
    // It stays there.
    s.app->pumpFor(300ms);
    EXPECT_FALSE(g_decks[0]->IsPlaying());
    EXPECT_NEAR(g_decks[0]->position.load(), double(cue), 1.0);
    s.app->shutDown();
}

TEST(CuesAndLoops, LoopOfFourBeatsHotCueThreeAndUnload) {
    Session s;
    s.start();
    if (HasFatalFailure() || IsSkipped()) return;
    s.loadAndPlay();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(s.playFor(kRate));

    // "deckLoop4": four beats (88200 frames) loop, and only that button is lit.
    ASSERT_TRUE(call("deckLoop4", {0}));
    ASSERT_TRUE(s.app->pumpUntil([] { return g_decks[0]->GetLoopLength() > 0; })) << "no loop";
    EXPECT_NEAR(g_decks[0]->GetLoopLength(), 4 * 22050, kBlock);
    EXPECT_EQ(g_decks[0]->GetLoopBeats(), 256);
    EXPECT_EQ(litLoopButtons(0), (std::vector<int>{nid_deck_loop_4}));
    EXPECT_TRUE(litLoopButtons(1).empty()) << "another deck's buttons";
    // It loops: over more than two passes the position stays inside the loop.
    bool active = false, pending = false;
    int loopStart = 0, loopEnd = 0;
    g_decks[0]->GetDisplayLoop(&active, &pending, &loopStart, &loopEnd);
    ASSERT_TRUE(active);
    EXPECT_NEAR(loopEnd - loopStart, 4 * 22050, kBlock);
    double travelled = 0, last = g_decks[0]->position.load(), lowest = last, highest = last;
    ASSERT_TRUE(s.app->pumpUntil([&] {
        const double p = g_decks[0]->position.load();
        if (p >= last) travelled += p - last;
        last = p;
        lowest = std::min(lowest, p);
        highest = std::max(highest, p);
        return travelled > 2.5 * 88200;
    }, 120s)) << "the deck stopped in the loop";
    EXPECT_GE(lowest, double(loopStart) - kBlock);
    EXPECT_LE(highest, double(loopEnd) + kBlock);
    // Again: the loop is left (after its pass), its light goes out once it has ended, and
    // the deck plays on past its end.
    ASSERT_TRUE(call("deckLoop4", {0}));
    EXPECT_TRUE(s.app->pumpUntil([] { return g_decks[0]->GetLoopLength() < 0; })) << "still looping";
    EXPECT_TRUE(s.app->pumpUntil([] { return litLoopButtons(0).empty(); }, 60s)) << "a length still lit";
    EXPECT_TRUE(s.app->pumpUntil([&] { return g_decks[0]->position.load() > double(loopEnd) + kRate; }, 60s));

    // "deckCuePos3" on an empty cue point 3 stores the play position and marks it.
    EXPECT_LE(g_decks[0]->GetHotCue(2), 44) << "cue point 3 starts empty";
    ASSERT_TRUE(call("deckCuePos3", {0}));
    const int stored = g_decks[0]->GetHotCue(2);
    EXPECT_GT(stored, 44);
    EXPECT_NEAR(double(stored), g_decks[0]->position.load(), 2.0 * kRate);
    EXPECT_EQ(g_decks[0]->GetSelectedHotCue(), 2);
    EXPECT_EQ(markedHotCues(0), (std::vector<int>{nid_deck_cuepos_3}));
    EXPECT_TRUE(g_decks[0]->IsPlaying()) << "storing does not stop the deck";

    // Away from it, paused...
    ASSERT_TRUE(call("deckPlayPause", {0}));
    ASSERT_TRUE(s.app->pumpUntil([] { return !g_decks[0]->IsPlaying(); }));
    ASSERT_TRUE(call("setDeckPos", {0, 100}));
    ASSERT_TRUE(s.app->pumpUntil([&] { return std::fabs(g_decks[0]->position.load() - stored) > kRate; }))
        << "the position did not move";
    // ...a press again jumps there and plays.
    ASSERT_TRUE(call("deckCuePos3", {0}));
    ASSERT_TRUE(s.app->pumpUntil([&] {
        const double p = g_decks[0]->position.load();
        return g_decks[0]->IsPlaying() && p >= stored && p < stored + 4.0 * kRate;
    })) << "at " << g_decks[0]->position.load() << ", cue point 3 at " << stored;
    EXPECT_EQ(g_decks[0]->GetHotCue(2), stored) << "a short press keeps the cue point";
    EXPECT_EQ(markedHotCues(0), (std::vector<int>{nid_deck_cuepos_3}));

    // "deckUnload" of the paused deck: no question, an empty deck.
    ASSERT_TRUE(call("deckPlayPause", {0}));
    ASSERT_TRUE(s.app->pumpUntil([] { return !g_decks[0]->IsPlaying(); }));
    s.questions.clear();
    ASSERT_TRUE(call("deckUnload", {0}));
    EXPECT_TRUE(s.app->pumpUntil([] { return g_decks[0]->GetLength() <= 0; })) << "the deck kept its track";
    EXPECT_TRUE(s.questions.empty()) << "a paused deck unloads without asking";
    EXPECT_FALSE(g_decks[0]->IsPlaying());
    EXPECT_EQ(g_decks[0]->GetPitch(), 0);
    EXPECT_EQ(g_decks[0]->GetSelectedHotCue(), 0);
    EXPECT_EQ(markedHotCues(0), (std::vector<int>{nid_deck_cuepos_1}));
    s.app->shutDown();
}

}  // namespace
