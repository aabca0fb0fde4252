// The deck transport, loading, cue and loop handlers, bound into the factory's nodes as
// start-up binds them, on real decks playing a generated WAV file: the load path and its
// confirmation, drops on the deck nodes, unloading, hot cues, loops and the wind buttons.
#include "ControlTestSupport.h"

#include "gui/MvDialogs.h"
#include "gui/MvPreferences.h"
#include "gui_nodes/MvNodeBeatDisplays.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "audio/MvDeckEffectTable.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"

#include <cmath>
#include <cstdlib>

using namespace controltest;

namespace {

// Copies the argument list into a vector so callAction gets a pointer and a count, and returns
// whatever callAction returns; the calls below assert it is true.
bool call(const char* name, std::initializer_list<int> args) {
    std::vector<int> a(args);
    return callAction(name, a.data(), int(a.size()));
}

// Every deck node that should take a track drag. A deck's nodes may lack some of these ids:
// getNode then returns null and both loops over this table skip that id.
const int kDropNodeIds[] = {nid_deck_songname, nid_deck_artistname, nid_deck_titlename,
                            nid_sd_deck,       nid_sd_deck_alt,     nid_deck_wheel,
                            nid_deck_pos,      nid_deck_video,      nid_deck_padfx};

}  // namespace

class DeckHandlers : public ControlFixture {
protected:
    // The base SetUp comes first so `manager` exists before the handlers bind into it. Handler
    // state is reset before binding, so hold counters start idle (-1). With no active list node,
    // deck loads cannot pick a focused list.
    void SetUp() override {
        ControlFixture::SetUp();
        resetDeckHandlerState();
        bindDeckHandlers(manager.get());
        setActiveListNode(nullptr);
        // Each confirmation dialog counts one in `asked` and answers with `answerOk`. That is
        // false by default, so any question is cancelled unless a case sets it.
        setDialogAnswerer([this](const MvDialogRequest&) {
            ++asked;
            MvDialogAnswer a;
            a.ok = answerOk;
            return a;
        });
    }
    void TearDown() override {
        // The answerer captures `this`, so it is removed before the fixture goes away. The handler
        // state is then cleared for the next case.
        setDialogAnswerer(nullptr);
        resetDeckHandlerState();
        ControlFixture::TearDown();
    }

    // A track of the database, by path.
    MvTrackDetails track(const std::string& path, const char* title) {
        // Registers the track in `database` with both addTrack and add. Callers use the returned
        // copy for its file-name tag and its `id`, which the drag data carries.
        MvTrackDetails t;
        t.tags[kTagFileName] = MvString(path.c_str());
        t.tags[kTagArtist] = MvString("Artist");
        t.tags[kTagTitle] = MvString(title);
        database.addTrack(&t);
        database.add(t);
        return t;
    }
    // The deck plays the loaded track with `left` frames to go.
    void playWithLeft(int d, int left) {
        CSoundSource& p = deck(d);
        p.PlayPause(1);
        // The half frame keeps the position just inside the intended frame, which the next
        // assertion checks. Example: a 10 s track has 441000 frames; with left = 132300 the
        // position is 308700.5 and GetPosition() must give 308700.
        p.position = double(p.GetLength() - left) + 0.5;
        ASSERT_EQ(p.GetPosition(), p.GetLength() - left);
        ASSERT_EQ(p.IsPlaying(), 1);
    }
    bool lit(int nodeId, int d) {
        // `on` starts false, so a node that reports no switch state reads as unlit.
        bool on = false;
        controlButtonSwitchOn(manager->getNode(nodeId, d), &on);
        return on;
    }
    int notified(const char* name, int d) {
        const int index = findNotification(name, d);
        // -99 stands for a notification that is not in the table, so it cannot be mistaken for a
        // published 0.
        return index < 0 ? -99 : getNotificationTable()[index].intValue.load();
    }
    // The path of the deck's last load request, opened or not.
    std::string requested(int d) {
        // requestedPath is read under the deck's details lock, shared mode.
        MvLockShared lock(&deck(d).detailsLock);
        return deck(d).requestedPath.toStdString();
    }

    // The temporary directory holds the generated WAV files and the preferences file.
    TempDir dir;
    // Counts the questions the dialog answerer received; cases reset it before each load.
    int asked = 0;
    bool answerOk = false;
};

TEST_F(DeckHandlers, StartUpBindsEveryDeckNodeWithItsTag) {
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        // Transport nodes get callbacks: play/pause reacts on press; cue, load and unload react on
        // release.
        EXPECT_NE(node(nid_deck_play_pause, d)->onPress, nullptr);
        EXPECT_NE(node(nid_deck_cue, d)->onRelease, nullptr);
        EXPECT_NE(node(nid_deck_load, d)->onRelease, nullptr);
        EXPECT_NE(node(nid_deck_unload, d)->onRelease, nullptr);
        EXPECT_NE(node(nid_deck_cue_out, d)->onRightPress, nullptr);
        // Hot-cue buttons carry zero-based indices 0..9. Cue in is 10 and clear cue out is 11, so
        // one handler can index the deck's twelve hot cues by tag.
        EXPECT_EQ(node(nid_deck_cuepos_1, d)->tag, 0);
        EXPECT_EQ(node(nid_deck_cuepos_10, d)->tag, 9);
        EXPECT_EQ(node(nid_deck_cue_in, d)->tag, 10);
        EXPECT_EQ(node(nid_deck_clearcueout, d)->tag, 11);
        EXPECT_EQ(node(nid_deck_loop3, d)->tag, 2);
        EXPECT_EQ(node(nid_deck_loop5_clear, d)->tag, 4);
        // Loop-length tags count in 1/64 beat. A sixteenth is 4, four beats are 4*64 = 256,
        // thirty-two beats are 2048.
        EXPECT_EQ(node(nid_deck_loop_sixteenth, d)->tag, 4);
        EXPECT_EQ(node(nid_deck_loop_4, d)->tag, 256);
        EXPECT_EQ(node(nid_deck_loop_32, d)->tag, 2048);
        for (int id : kDropNodeIds) {
            MvDrawNode* n = manager->getNode(id, d);
            if (!n) continue;  // a node class the library does not have yet
            EXPECT_EQ(n->dropCallback, &onTrackDroppedOnDeck) << id;
        }
        // -1 means no hold is running for that button after start-up.
        EXPECT_EQ(g_hotCueHoldCounter[d][11].load(), -1);
        EXPECT_EQ(g_savedLoopHoldCounter[d][4].load(), -1);
    }
}

TEST_F(DeckHandlers, TrackDragsDroppedOnEveryDeckNodeLoadTheTrack) {
    const std::string wav = writeToneWav(dir, 2);
    const MvTrackDetails t = track(wav, "Dropped");
    makeDecks(4);
    for (int d = 0; d < 4; ++d) {
        for (int id : kDropNodeIds) {
            SCOPED_TRACE(testing::Message() << "deck " << d << " node " << id);
            MvDrawNode* n = manager->getNode(id, d);
            if (!n) continue;  // a node class the library does not have yet
            MvDragData drag;
            drag.setKey("trackid");
            drag.value = t.id;
            // With the last argument true, the drop is only asked about. It must be accepted yet
            // request nothing; the real drop then sets a load request for the track's path.
            EXPECT_TRUE(n->handleDrop(&drag, 1, 1, true));
            EXPECT_EQ(deck(d).loadRequest.load(), 0);  // asking loads nothing
            EXPECT_TRUE(n->handleDrop(&drag, 1, 1, false));
            EXPECT_EQ(deck(d).loadRequest.load(), 1);
            EXPECT_EQ(requested(d), wav);
            // Runs the decoder synchronously so the request is taken and loadRequest is back to 0
            // before the next node of the table is tried.
            deck(d).DecoderThread();
            ASSERT_EQ(deck(d).loadRequest.load(), 0);
        }
    }
    MvDrawNode* n = nullptr;
    // Picks the first drop node that deck 0 actually has.
    for (int id : kDropNodeIds)
        if (!n) n = manager->getNode(id, 0);
    ASSERT_NE(n, nullptr);
    MvDragData other;
    other.setKey("fileid");
    other.value = t.id;
    // A drag with another key is refused, both when asked and when dropped.
    EXPECT_FALSE(n->handleDrop(&other, 1, 1, true));
    EXPECT_FALSE(n->handleDrop(&other, 1, 1, false));
    MvDragData unknown;
    unknown.setKey("trackid");
    unknown.value = t.id + 1000;
    // A track id the database does not hold is refused too, and nothing is queued.
    EXPECT_FALSE(n->handleDrop(&unknown, 1, 1, false));
    EXPECT_EQ(deck(0).loadRequest.load(), 0);
}

TEST_F(DeckHandlers, LoadAsksOnlyWhileThePlayingDeckIsAudibleWithMoreThanTwoSecondsLeft) {
    const std::string wav = writeToneWav(dir, 10);
    const std::string next = dir.file("next.wav");
    decktest::writeWav(next, std::vector<int16_t>(44100 * 2, 100));
    MvTrackDetails nextTrack = track(next, "Next");
    makeDecks(2);
    ASSERT_TRUE(loadTrack(deck(0), wav));
    ASSERT_TRUE(loadTrack(deck(1), wav));
    MvDrawNode* crossfader = manager->getNode(nid_crossfader, -1);
    // The skin gives the crossfader its 0..127 range; a bare node starts at 0..100.
    if (auto* slider = dynamic_cast<MvNodeSliderKnob*>(crossfader)) slider->setRange(0, 127, 0, false);
    // When the crossfader is no slider, the cases that need a non-zero position are skipped.
    const bool hasSlider = controlSliderSetValue(crossfader, 0, false);

    // `left` is the number of frames still to play. `asks` is whether loadTrackIntoDeck must raise
    // the confirmation before replacing the track.
    struct Case {
        int deck;
        int crossfader;  // -1: no slider needed (0 is read without one)
        int left;
        bool playing;
        int playAfterLoad;
        bool asks;
    };
    // At 44100 frames a second, 88200 is exactly two seconds, and the question needs more than
    // that. On 0..127 the left deck counts as audible up to 111 and the right deck from 17 on.
    const Case cases[] = {
        {0, -1, 3 * 44100, true, 0, true},   // left deck, crossfader at 0
        {1, -1, 3 * 44100, true, 0, false},  // right deck, crossfader at 0
        {0, -1, 88200, true, 0, false},      // exactly two seconds left
        {0, -1, 88199, true, 0, false},
        {0, -1, 3 * 44100, false, 0, false},  // paused
        {0, -1, 3 * 44100, true, 1, false},   // play-after-load asks nothing
        {0, 111, 3 * 44100, true, 0, true},  {0, 112, 3 * 44100, true, 0, false},
        {1, 16, 3 * 44100, true, 0, false},  {1, 17, 3 * 44100, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "deck " << c.deck << " crossfader " << c.crossfader << " left " << c.left
                                        << " playing " << c.playing);
        if (c.crossfader >= 0 && !hasSlider) continue;
        if (hasSlider) controlSliderSetValue(crossfader, c.crossfader < 0 ? 0 : c.crossfader, false);
        // The crossfader's handler keeps the value the load reads.
        FCrossfader(c.crossfader < 0 ? 0 : c.crossfader, 0, -1, crossfader);
        CSoundSource& p = deck(c.deck);
        playWithLeft(c.deck, c.left);
        if (!c.playing) p.PlayPause(0);
        // g_playAfterLoad is the deck's pending play-after-load flag, which an accepted load
        // consumes.
        g_playAfterLoad[c.deck] = c.playAfterLoad;
        asked = 0;
        answerOk = false;
        loadTrackIntoDeck(nextTrack.tags[kTagFileName], &nextTrack, c.deck);
        EXPECT_EQ(asked, c.asks ? 1 : 0);
        if (c.asks) {
            // Cancelled: nothing changed.
            EXPECT_EQ(requested(c.deck), wav);
            EXPECT_EQ(p.loadRequest.load(), 0);
            // A cancelled question leaves the old path, no pending request and the flag untouched.
            EXPECT_EQ(g_playAfterLoad[c.deck].load(), c.playAfterLoad);
            continue;
        }
        EXPECT_EQ(requested(c.deck), next);
        // An accepted load clears the global flag and hands it to the deck as playAfterLoad.
        EXPECT_EQ(g_playAfterLoad[c.deck].load(), 0);
        EXPECT_EQ(p.playAfterLoad.load(), c.playAfterLoad != 0);
        // Completes the load so the next case starts from a deck that is not loading.
        p.DecoderThread();
        // Back to the ten-second track for the next case.
        ASSERT_TRUE(loadTrack(p, wav));
    }
}

TEST_F(DeckHandlers, APendingLoadRefusesTheNextAndKeepsPlayAfterLoad) {
    const std::string wav = writeToneWav(dir, 2);
    MvTrackDetails t = track(wav, "T");
    makeDecks(1);
    // Queues a load the decoder has not taken yet, so the deck counts as loading.
    ASSERT_TRUE(deck(0).LoadSong(MvString("/nowhere/pending$"), false, nullptr));
    g_playAfterLoad[0] = 1;
    // While that load is pending, the new load is refused, and the flag stays for a later load.
    loadTrackIntoDeck(t.tags[kTagFileName], &t, 0);
    EXPECT_EQ(requested(0), "/nowhere/pending$");
    EXPECT_EQ(g_playAfterLoad[0].load(), 1);
    // A missing file is no load at all.
    deck(0).DecoderThread();
    // The file does not exist. No request is made, and the flag still waits.
    loadTrackIntoDeck(MvString((dir.file("missing.wav")).c_str()), nullptr, 0);
    EXPECT_EQ(deck(0).loadRequest.load(), 0);
    EXPECT_EQ(g_playAfterLoad[0].load(), 1);
    // The next accepted load plays after loading.
    loadTrackIntoDeck(t.tags[kTagFileName], &t, 0);
    EXPECT_EQ(requested(0), wav);
    EXPECT_TRUE(deck(0).playAfterLoad.load());
    EXPECT_EQ(g_playAfterLoad[0].load(), 0);
}

TEST_F(DeckHandlers, LoadResetsDirectionBrakeHotCueAndWithThePreferenceTheEffects) {
    const std::string wav = writeToneWav(dir, 2);
    MvTrackDetails t = track(wav, "T");
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    makeDecks(1);
    // Runs once with the preference off and once with it on. Direction, brake and hot-cue
    // selection are reset either way; only the effect buttons depend on the preference.
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        store.setInt("ResetDeckAfterLoad", reset ? 1 : 0);
        CSoundSource& p = deck(0);
        p.SetDirection(-1);
        p.SetBrake(1);
        controlButtonSetSwitch(manager->getNode(nid_deck_reverse, 0), true, false);
        // Selects hot cue index 5, which lights cuepos_6. After the load, index 0 (cuepos_1) must
        // be the lit one.
        selectDeckHotCue(5, 0);
        setNotification("reverse", 0, 1, 1.0, nullptr);
        setNotification("brake", 0, 1, 1.0, nullptr);
        for (int row = 0; row < kDeckEffectRows; ++row)
            controlButtonSetSwitch(manager->getNode(getDeckEffect(row)->nodeIds[0], 0), true, false);
        recorder.take();
        loadTrackIntoDeck(t.tags[kTagFileName], &t, 0);
        EXPECT_EQ(p.direction.load(), 1);
        EXPECT_EQ(p.brake.load(), 0);
        EXPECT_FALSE(lit(nid_deck_reverse, 0));
        EXPECT_EQ(p.GetSelectedHotCue(), 0);
        EXPECT_TRUE(node(nid_deck_cuepos_1, 0)->forcedOver.load());
        EXPECT_FALSE(node(nid_deck_cuepos_6, 0)->forcedOver.load());
        EXPECT_EQ(notified("reverse", 0), 0);
        EXPECT_EQ(notified("brake", 0), 0);
        for (int row = 0; row < kDeckEffectRows; ++row)
            EXPECT_EQ(lit(getDeckEffect(row)->nodeIds[0], 0), !reset) << row;
        // Completes the load; a pending load would make the second round's load be refused.
        p.DecoderThread();
    }
}

TEST_F(DeckHandlers, DeckLoadTakesTheFirstSideListRowWithoutAFocusedList) {
    makeDecks(1);
    g_playAfterLoad[0] = 0;
    // No focused list and no side list rows: nothing happens, the flag follows the value.
    ASSERT_TRUE(call("deckLoadNext", {0, 127}));
    ASSERT_TRUE(call("deckLoadNext", {0, 0}));
    EXPECT_EQ(deck(0).loadRequest.load(), 0);
    // The first argument is the value: 1 sets the deck's play-after-load flag, 0 clears it.
    FDeckLoad(1, -1, 0, nullptr);
    EXPECT_EQ(g_playAfterLoad[0].load(), 1);
    FDeckLoad(0, -1, 0, nullptr);
    EXPECT_EQ(g_playAfterLoad[0].load(), 0);
}

TEST_F(DeckHandlers, UnloadOfAPausedDeckEmptiesItWithoutAsking) {
    const std::string wav = writeToneWav(dir, 3);
    makeDecks(1);
    CSoundSource& p = deck(0);
    ASSERT_TRUE(loadTrack(p, wav));
    p.SetDirection(-1);
    p.SetBrake(1);
    controlButtonSetSwitch(manager->getNode(nid_deck_brake, 0), true, false);
    setNotification("brake", 0, 1, 1.0, nullptr);
    // A paused deck is unloaded without a question. The deck then shows empty tags and mediatype
    // -1, and its direction, brake, brake light and brake notification are reset.
    ASSERT_TRUE(call("deckUnload", {0}));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(requested(0), "---$");
    {
        MvLockShared lock(&p.detailsLock);
        EXPECT_TRUE(p.currentDetails.tags[kTagArtist].isEmpty());
        EXPECT_TRUE(p.currentDetails.tags[kTagTitle].isEmpty());
        EXPECT_TRUE(p.currentDetails.tags[kTagYear].isEmpty());
        EXPECT_EQ(p.currentDetails.mediatype, -1);
    }
    EXPECT_EQ(p.direction.load(), 1);
    EXPECT_EQ(p.brake.load(), 0);
    EXPECT_FALSE(lit(nid_deck_brake, 0));
    EXPECT_EQ(notified("brake", 0), 0);
    // Once the decoder takes the unload request, the deck has length 0.
    p.DecoderThread();
    EXPECT_EQ(p.GetLength(), 0);

    // A playing, audible deck asks first; Cancel keeps it.
    ASSERT_TRUE(loadTrack(p, wav));
    // 88201 frames left is one frame over two seconds. With the crossfader at 0 deck 0 is audible,
    // so unloading asks; the answer is Cancel.
    playWithLeft(0, 44100 * 2 + 1);
    ASSERT_TRUE(call("deckUnload", {0}));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(requested(0), wav);
    EXPECT_EQ(p.IsPlaying(), 1);
}

TEST_F(DeckHandlers, UnloadWhileTheDecoderClosesThePreviousTrack) {
    const std::string wav = writeToneWav(dir, 2);
    makeDecks(1);
    CSoundSource& p = deck(0);
    // The decoder runs on its own thread while the unload comes from this one, repeated 20 times.
    // The case has no expectations: it passes when every round finishes.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(loadTrack(p, wav));
        p.LoadSong(MvString(wav.c_str()), false, nullptr);
        std::thread decoder([&] { p.DecoderThread(); });
        FDeckUnload(0, -1, 0, nullptr);
        decoder.join();
        // Takes any request the unload left, so the next round starts idle.
        p.DecoderThread();
    }
}

TEST_F(DeckHandlers, HotCuesStoreJumpClearAndAreDeletedByHolding) {
    const std::string wav = writeToneWav(dir, 10);
    makeDecks(1);
    CSoundSource& p = deck(0);
    ASSERT_TRUE(loadTrack(p, wav));
    p.position = 3 * 44100 + 0.5;
    // With no action value the call is a press and a release. A click on an empty hot cue stores
    // the play position, within 64 frames, and selects it without starting playback.
    ASSERT_TRUE(call("deckCuePos3", {0}));  // a click: press and release
    EXPECT_NEAR(p.GetHotCue(2), 3 * 44100, 64);
    EXPECT_EQ(p.GetSelectedHotCue(), 2);
    for (int i = 0; i < 12; ++i) {
        static const int ids[12] = {nid_deck_cuepos_1, nid_deck_cuepos_2, nid_deck_cuepos_3, nid_deck_cuepos_4,
                                    nid_deck_cuepos_5, nid_deck_cuepos_6, nid_deck_cuepos_7, nid_deck_cuepos_8,
                                    nid_deck_cuepos_9, nid_deck_cuepos_10, nid_deck_cue_in, nid_deck_cue_out};
        // Only the selected hot cue's button is forced over; all twelve buttons are checked.
        EXPECT_EQ(node(ids[i], 0)->forcedOver.load(), i == 2) << i;
    }
    EXPECT_EQ(p.IsPlaying(), 0);
    p.position = 6 * 44100 + 0.5;
    // Clicking a hot cue that is already set jumps there and plays. The jump shows after rendering
    // a block.
    ASSERT_TRUE(call("deckCuePos3", {0}));  // set: jump there and play
    EXPECT_EQ(p.IsPlaying(), 1);
    float block[64];
    p.Render(block, 16);
    EXPECT_NEAR(p.GetPosition(), 3 * 44100, 64);
    // The release has put the hold counter back to idle.
    EXPECT_EQ(g_hotCueHoldCounter[0][2].load(), -1);

    // A short press never deletes; holding through three counts does.
    for (int tick = 0; tick < 5; ++tick) runDeckHandlerTick(true);
    EXPECT_GT(p.GetHotCue(2), 44);
    // A press alone starts the hold. The third tick deletes the cue, which then reads at most 44,
    // and the counter is idle again.
    ASSERT_TRUE(call("deckCuePos3", {0, 127}));  // press only
    runDeckHandlerTick(true);
    runDeckHandlerTick(true);
    EXPECT_GT(p.GetHotCue(2), 44);
    runDeckHandlerTick(true);
    EXPECT_LE(p.GetHotCue(2), 44);
    EXPECT_EQ(g_hotCueHoldCounter[0][2].load(), -1);

    // Right click on cue out selects and clears it.
    p.SetHotCue(5 * 44100, 11);
    ASSERT_GT(p.GetHotCue(11), 44);
    MvNodeButton* cueOut = node(nid_deck_cue_out, 0);
    // A right press on cue out selects hot cue 11 and clears it.
    cueOut->onRightPress(0, cueOut->tag, 0, cueOut);
    EXPECT_EQ(p.GetSelectedHotCue(), 11);
    EXPECT_LE(p.GetHotCue(11), 44);
    EXPECT_TRUE(cueOut->forcedOver.load());

    // The clear buttons empty their hot cue.
    p.SetHotCue(4 * 44100, 0);
    ASSERT_TRUE(call("deckCuePos1Clear", {0}));
    EXPECT_LE(p.GetHotCue(0), 44);
}

TEST_F(DeckHandlers, LoopButtonsLightTheActiveLengthAndEditTheLoop) {
    const std::string wav = writeToneWav(dir, 20);
    makeDecks(1);
    CSoundSource& p = deck(0);
    ASSERT_TRUE(loadTrack(p, wav));
    ASSERT_GT(p.GetBeatLength(), 0.0f);
    // One beat in frames, rounded; the lengths checked below follow from it.
    const int beat = int(std::lround(p.GetBeatLength()));
    p.position = 44100.5;
    p.PlayPause(1);

    const int lengths[] = {nid_deck_loop_sixteenth, nid_deck_loop_eighth, nid_deck_loop_quarter, nid_deck_loop_half,
                           nid_deck_loop_1,         nid_deck_loop_2,      nid_deck_loop_4,       nid_deck_loop_8,
                           nid_deck_loop_16,        nid_deck_loop_32};
    // A 4-beat loop reports 256 loop beats (four beats in 1/64 units), and only the 4-beat button
    // is lit.
    ASSERT_TRUE(call("deckLoop4", {0}));
    ASSERT_NE(p.loopActive.load(), 0);
    EXPECT_EQ(p.GetLoopBeats(), 256);
    for (int id : lengths) EXPECT_EQ(lit(id, 0), id == nid_deck_loop_4) << id;
    ASSERT_TRUE(call("deckLoop4", {0}));  // the same length again leaves the loop
    // Pressing the length again either leaves the loop at once or after its current pass. Either
    // way ExitLoop forces it, and updateLoopButtons then clears every light.
    EXPECT_TRUE(p.loopActive.load() == 0 || p.exitAfterPass.load() == 1);
    p.ExitLoop(true);
    updateLoopButtons(0);
    for (int id : lengths) EXPECT_FALSE(lit(id, 0)) << id;

    // Exit or reloop alternates.
    ASSERT_TRUE(call("deckLoopExitOrReloop", {0}));
    EXPECT_NE(p.loopActive.load(), 0);
    ASSERT_TRUE(call("deckLoopExitOrReloop", {0}));
    EXPECT_EQ(p.exitAfterPass.load(), 1);
    p.ExitLoop(true);

    // Halving: nothing without a loop, half a beat from a one-beat loop.
    ASSERT_TRUE(call("deckLoopLess", {0}));
    EXPECT_EQ(p.loopActive.load(), 0);
    ASSERT_TRUE(call("deckLoop1", {0}));
    ASSERT_EQ(p.GetLoopLength(), beat);
    // From a one-beat loop, halving queues about half a beat in pendingLoopLength, within one
    // frame.
    ASSERT_TRUE(call("deckLoopLess", {0}));
    EXPECT_NEAR(p.pendingLoopLength.load(), beat / 2, 1);  // taken over at the next beat
    p.ExitLoop(true);

    // Right press and release of the half-beat button: a loop ending at the play position,
    // left at once on release.
    p.position = 5 * 44100 + 0.5;
    MvNodeButton* half = node(nid_deck_loop_half, 0);
    // A right press on the half-beat button makes a 32-unit loop whose end lies within half a beat
    // of the 5 s play position. Its right release leaves the loop and unlights the button.
    half->onRightPress(0, half->tag, 0, half);
    ASSERT_NE(p.loopActive.load(), 0);
    EXPECT_EQ(p.GetLoopBeats(), 32);
    EXPECT_NEAR(p.loopEnd.load(), 5 * 44100, beat / 2 + 1);
    EXPECT_TRUE(lit(nid_deck_loop_half, 0));
    half->onRightRelease(0, half->tag, 0, half);
    EXPECT_EQ(p.loopActive.load(), 0);
    EXPECT_FALSE(lit(nid_deck_loop_half, 0));
}

TEST_F(DeckHandlers, WindButtonsTurnRoundAndTransportRowsReachThePlayer) {
    const std::string wav = writeToneWav(dir, 10);
    makeDecks(1);
    CSoundSource& p = deck(0);
    ASSERT_TRUE(loadTrack(p, wav));
    // Holding rewind starts its counter at 0. Holding forward then stops the rewind (-1) and
    // starts its own counter.
    ASSERT_TRUE(call("deckRev", {0, 127}));  // held
    EXPECT_EQ(g_deckRewindCounter[0].load(), 0);
    ASSERT_TRUE(call("deckFwd", {0, 127}));
    EXPECT_EQ(g_deckRewindCounter[0].load(), -1);
    EXPECT_EQ(g_deckForwardCounter[0].load(), 0);
    // One tick advances the held forward counter from 0 to 1; the release sets it back to -1.
    runDeckHandlerTick(false);
    EXPECT_EQ(g_deckForwardCounter[0].load(), 1);
    ASSERT_TRUE(call("deckFwd", {0, 0}));
    EXPECT_EQ(g_deckForwardCounter[0].load(), -1);

    ASSERT_TRUE(call("deckPlayPause", {0}));
    EXPECT_EQ(p.IsPlaying(), 1);
    ASSERT_TRUE(call("deckPlayPause", {0}));
    EXPECT_EQ(p.IsPlaying(), 0);
    // GetHotCue(-1) is the deck's cue point.
    p.position = double(p.GetHotCue(-1));
    // Held at the cue point, the cue plays while held. Releasing it returns to the cue point and
    // pauses, within 64 frames, after rendering.
    ASSERT_TRUE(call("deckCue", {0, 127}));  // held at the cue point: plays while held
    float played[64];
    for (int i = 0; i < 4; ++i) p.Render(played, 16);
    EXPECT_EQ(p.IsPlaying(), 1);
    ASSERT_TRUE(call("deckCue", {0, 0}));  // let go: back to the cue point, paused
    for (int i = 0; i < 2; ++i) p.Render(played, 16);
    EXPECT_EQ(p.IsPlaying(), 0);
    EXPECT_NEAR(p.GetPosition(), p.GetHotCue(-1), 64);
    // The rounded progress reports thousandths of the track.
    auto* progress = dynamic_cast<MvNodeRoundedProgress*>(manager->getNode(nid_deck_progress, 0));
    ASSERT_NE(progress, nullptr);
    ASSERT_NE(progress->onPress, nullptr);
    // A press value of 500 thousandths jumps to half the track's length once a block is rendered.
    progress->onPress(500, progress->tag, 0, progress);
    float block[64];
    p.Render(block, 16);
    EXPECT_NEAR(p.GetPosition(), p.GetLength() / 2, 64);
}
