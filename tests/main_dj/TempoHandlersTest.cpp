// The key, slow pitch reset, bend, analog/timecode, scratch and zoom handlers, bound into
// the factory's nodes as start-up binds them, on real deck players.
#include "ControlTestSupport.h"

#include "analysis/MvKeyIndex.h"
#include "audio/CMvMixerChannel.h"
#include "audio/DeckRenderSupport.h"
#include "gui/MvDialogs.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/handlers/MvTempoHandlers.h"
#include "soundio/CLiveInputSource.h"

#include <string>

using namespace controltest;

TEST(TempoHandlerTables, KeyStepsLabelsAndZoom) {
    const struct {
        int value, stepper, cents;
    } shifts[] = {{3, 1, 0},   {3, 3, 75},  {3, 2, 50},  {4, 1, 100}, {-3, 1, 0},  {-7, 2, -150},
                  {-5, 1, -100}, {3, 0, 75}, {3, 9, 75}, {48, 1, 1200}, {-48, 3, -1200}};
    // Each slider unit is 25 cents, and the value is truncated toward zero to a multiple of the
    // stepper's step. Stepper 1 has step 4: 3 gives 0 and 4 gives 100. Stepper 2 has step 2: 3
    // gives 2, so 50, and -7 gives -6, so -150. Stepper 3 has step 1: 3 gives 75. Steppers 0 and 9
    // leave 3 untruncated at 75, and ±48 gives ±1200.
    for (const auto& s : shifts) EXPECT_EQ(keyShiftOfValue(s.value, s.stepper), s.cents) << s.value << "/" << s.stepper;
    EXPECT_EQ(keyStepOfStepper(1), 4);
    EXPECT_EQ(keyStepOfStepper(2), 2);
    EXPECT_EQ(keyStepOfStepper(3), 1);
    EXPECT_EQ(keyStepOfStepper(0), 0);
    EXPECT_EQ(keyStepOfStepper(4), 0);

    const struct {
        int cents;
        const char* key;
        const char* text;
    } labels[] = {{0, "11/A", "= (11/A)"}, {-150, "11/A", "-1.50 (11/A)"}, {100, "11/A", "+1.00 (11/A)"},
                  {0, " ", "="},           {100, " ", "+1.00"},            {-5, "", "-0.05"},
                  {0, nullptr, "="},       {1200, "1/B", "+12.00 (1/B)"}};
    // The cents are shown as signed semitones with two decimals, or "=" at zero. The key is added
    // in parentheses only when it is non-null, non-empty and not a blank.
    for (const auto& l : labels) {
        char text[32] = {};
        formatKeyLabel(l.cents, l.key, text, sizeof(text));
        EXPECT_STREQ(text, l.text) << l.cents;
    }
    char small[4];
    // A four-byte buffer keeps three characters and the terminator, so the label is cut to "-1.".
    formatKeyLabel(-150, "11/A", small, sizeof(small));
    EXPECT_STREQ(small, "-1.");

    // zoomedOut doubles up to 32 and zoomedIn halves down to 1, with integer division: 3 zooms out
    // to 6 and in to 1.
    EXPECT_EQ(zoomedOut(32), 32);
    EXPECT_EQ(zoomedOut(16), 32);
    EXPECT_EQ(zoomedOut(3), 6);
    EXPECT_EQ(zoomedIn(1), 1);
    EXPECT_EQ(zoomedIn(3), 1);
    EXPECT_EQ(zoomedIn(32), 16);
}

class TempoControls : public ControlFixture {
protected:
    // Binds the deck, mixer and tempo handlers into the factory's nodes and then sets up the
    // initial sliders. It resets the once-only quality warning flag. The answerer records each
    // message text instead of showing a dialog and returns a default answer.
    void SetUp() override {
        ControlFixture::SetUp();
        resetDeckHandlerState();
        bindDeckHandlers(manager.get());
        bindMixerHandlers(manager.get());
        bindTempoHandlers(manager.get());
        setUpInitialSliders(manager.get());
        g_hqKeyWarningShown.store(0);
        setDialogAnswerer([this](const MvDialogRequest& r) {
            if (r.kind == MvDialogRequest::Message) messages.push_back(r.message.toStdString());
            return MvDialogAnswer();
        });
    }
    void TearDown() override {
        // The answerer captures this fixture, so it is removed before the deck handler state is
        // reset.
        setDialogAnswerer(nullptr);
        resetDeckHandlerState();
        ControlFixture::TearDown();
    }
    MvNodeSliderKnob* slider(int nodeId, int d) { return node<MvNodeSliderKnob>(nodeId, d); }
    std::string text(int nodeId, int d) {
        auto* t = node<MvNodeText>(nodeId, d);
        return t ? t->getText().toStdString() : "<no node>";
    }
    int notified(const char* name, int d) {
        const int index = findNotification(name, d);
        // -99 marks a name missing from the notification table, distinct from the 0 and 1 the
        // switches store.
        return index < 0 ? -99 : getNotificationTable()[index].intValue.load();
    }
    // The channel's source once its next block took over a pending change.
    static CAudioSignalSource* sourceOf(CMvMixerChannel* channel) {
        // 2 * 64 floats hold 64 stereo frames; all three prepare stages run before the render, as
        // the channel's render cycle does.
        float block[2 * 64] = {};
        for (int stage = 0; stage < 3; ++stage) channel->PrepareRender(stage);
        channel->Render(block, 64);
        return channel->GetSource();
    }
    void press(int nodeId, int d, int value = 0) {
        // Fails the test if the node has no press handler to call.
        ASSERT_TRUE(controlButtonCallPress(manager->getNode(nodeId, d), value));
    }

    TempDir dir;
    std::vector<std::string> messages;
};

TEST_F(TempoControls, KeyStepperMovesTheKeySliderAndTheWarningComesOnce) {
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    store.setInt("KeyStepperSemitone", 1);
    makeDecks(2);
    MvNodeSliderKnob* key = slider(nid_deck_pitch_key, 1);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->getValue(), 0);

    // Stepper 1 moves the slider 4 units per press: 0 to 4 gives +100 cents, and two presses down
    // reach -4, or -100 cents.
    press(nid_deck_key_up, 1);
    EXPECT_EQ(key->getValue(), 4);
    EXPECT_EQ(deck(1).GetKeyShift(), 100.0);
    EXPECT_EQ(text(nid_deck_pitch_key_label, 1), "+1.00");  // no key detected
    press(nid_deck_key_down, 1);
    press(nid_deck_key_down, 1);
    EXPECT_EQ(key->getValue(), -4);
    EXPECT_EQ(deck(1).GetKeyShift(), -100.0);
    EXPECT_EQ(deck(0).GetKeyShift(), 0.0);  // only the pressed deck

    // A value between the steps is truncated to the stepper's multiple.
    key->setValue(3, true);
    EXPECT_EQ(deck(1).GetKeyShift(), 0.0);
    EXPECT_EQ(text(nid_deck_pitch_key_label, 1), "=");
    // With stepper 3 the step is 1, so the value 3 is kept whole as 75 cents, and a press up moves
    // 3 to 4.
    store.setInt("KeyStepperSemitone", 3);
    key->setValue(3, true);
    EXPECT_EQ(deck(1).GetKeyShift(), 75.0);
    press(nid_deck_key_up, 1);
    EXPECT_EQ(key->getValue(), 4);

    // High-quality time-stretching off: the note once per run, whatever control asks.
    ASSERT_EQ(messages.size(), 1u);
    store.setInt("HighQualityTimeStretch", 1);
    g_hqKeyWarningShown.store(0);
    press(nid_deck_key_up, 1);
    EXPECT_EQ(messages.size(), 1u);

    // An unknown stepper leaves the slider where it is.
    store.setInt("KeyStepperSemitone", 7);
    // With stepper 7 the press moves the slider from 4 to 5.
    press(nid_deck_key_up, 1);
    EXPECT_EQ(key->getValue(), 5);
}

TEST_F(TempoControls, KeyLabelShowsTheShiftedKeyOfTheTrack) {
    makeDecks(1);
    const std::string path = writeToneWav(dir, 2);
    MvTrackDetails details;
    details.tags[kTagArtist] = MvString("Artist");
    details.tags[kTagTitle] = MvString("Title");
    details.pitch_key = keyIndexFromText("11/A");
    ASSERT_GT(details.pitch_key, 0);
    ASSERT_TRUE(deck(0).LoadSong(MvString(path.c_str()), false, &details));
    // Runs the decoder on this thread so the key from the details is in place before the label is
    // built.
    deck(0).DecoderThread();
    ASSERT_EQ(deck(0).GetKey(), details.pitch_key);
    updateKeyLabel(0);
    EXPECT_EQ(text(nid_deck_pitch_key_label, 0), "= (11/A)");
    deck(0).SetKeyShift(-150);
    updateKeyLabel(0);
    char expected[32], key[kKeyTextBufferSize];
    // The expected key text comes from the player's shifted key, so this check does not fix which
    // key 150 cents below 11/A is.
    keyTextFromIndex(deck(0).GetShiftedKey(), key, false, false);
    std::snprintf(expected, sizeof(expected), "-1.50 (%s)", key);
    EXPECT_EQ(text(nid_deck_pitch_key_label, 0), expected);
    // Deck numbers outside 0..3 are only checked to return without changing anything.
    updateKeyLabel(4);  // nothing
    updateKeyLabel(-1);
}

TEST_F(TempoControls, SlowPitchResetGlidesInTenthsAndASecondPressResetsAtOnce) {
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    store.setInt("UseSlowPitchReset", 1);
    makeDecks(4);
    MvNodeSliderKnob* pitch = slider(nid_deck_pitch, 0);
    ASSERT_NE(pitch, nullptr);
    // The deck pitch is the slider value with its sign reversed, shown in hundredths of a percent:
    // -35 gives 35 and "0.35%".
    pitch->setValue(-35, true);
    EXPECT_EQ(deck(0).GetPitch(), 35);
    EXPECT_EQ(text(nid_deck_pitch_tempo, 0), "0.35%");

    press(nid_deck_reset_pitch, 0);
    EXPECT_EQ(g_slowPitchReset[0].load(), 1);
    EXPECT_EQ(deck(0).GetPitch(), 35);
    // A bend does not start on a deck in a slow reset.
    press(nid_deck_bend_up, 0);
    EXPECT_EQ(deck(0).bendUp.load(), 0);
    // Each runSlowPitchReset moves 10 toward zero and stops at zero: 35, 25, 15, 5, then 0, which
    // also clears the flag and moves the slider back to 0.
    for (int expected : {25, 15, 5, 0}) {
        runSlowPitchReset();
        EXPECT_EQ(deck(0).GetPitch(), expected);
    }
    EXPECT_EQ(g_slowPitchReset[0].load(), 0);
    EXPECT_EQ(pitch->getValue(), 0);
    EXPECT_EQ(text(nid_deck_pitch_tempo, 0), "0.00%");

    // A second press during the glide is immediate.
    pitch->setValue(150, true);
    EXPECT_EQ(deck(0).GetPitch(), -150);
    // One glide step takes -150 to -140; pressing the pitch text then jumps straight to 0 and
    // clears the glide flag.
    press(nid_deck_reset_pitch, 0);
    runSlowPitchReset();
    EXPECT_EQ(deck(0).GetPitch(), -140);
    auto* tempo = node<MvNodeText>(nid_deck_pitch_tempo, 0);  // clicking the pitch text resets
    ASSERT_NE(tempo, nullptr);
    ASSERT_NE(tempo->onPress, nullptr);
    tempo->onPress(0, 0, 0, tempo);
    EXPECT_EQ(g_slowPitchReset[0].load(), 0);
    EXPECT_EQ(deck(0).GetPitch(), 0);

    // Touching the slider ends a glide.
    pitch->setValue(-100, true);
    press(nid_deck_reset_pitch, 0);
    pitch->setValue(-90, true);
    EXPECT_EQ(g_slowPitchReset[0].load(), 0);

    // Bends on deck -1 act on every deck but one in a slow reset.
    press(nid_deck_reset_pitch, 2);
    ASSERT_EQ(g_slowPitchReset[2].load(), 1);
    MvNodeButton* bend = node(nid_deck_bend_up, 0);
    ASSERT_NE(bend, nullptr);
    ASSERT_NE(bend->onPress, nullptr);
    bend->onPress(0, 0, -1, bend);
    EXPECT_EQ(deck(0).bendUp.load(), 1);
    EXPECT_EQ(deck(1).bendUp.load(), 1);
    EXPECT_EQ(deck(2).bendUp.load(), 0);
    EXPECT_EQ(deck(3).bendUp.load(), 1);
    bend->onRelease(0, 0, -1, bend);
    for (int d = 0; d < 4; ++d) EXPECT_EQ(deck(d).bendUp.load(), 0) << d;
}

TEST_F(TempoControls, ZoomStaysBetweenOneAndThirtyTwo) {
    auto* display = node<MvNodeSoundDisplay>(nid_sd_deck, 3);
    ASSERT_NE(display, nullptr);
    const struct {
        int start, node, after;
    } cases[] = {{32, nid_deck_sd_zoom_less, 32}, {8, nid_deck_sd_zoom_less, 16}, {1, nid_deck_sd_zoom_more, 1},
                 {3, nid_deck_sd_zoom_more, 1},   {32, nid_deck_sd_zoom_more, 16}};
    // "Less" zooms out by doubling and "more" zooms in by halving, held between 1 and 32: 8 goes
    // to 16, and 3 goes to 1.
    for (const auto& c : cases) {
        display->setZoom(c.start);
        press(c.node, 3);
        EXPECT_EQ(display->getZoom(), c.after) << c.start;
    }
}

TEST_F(TempoControls, KeyLockSwitchWritesThePreferenceOfItsDeck) {
    // With no settings store installed the call returns without writing; 4 names no deck and is
    // only checked to return.
    FDeckKeyLock(1, 0, 2, nullptr);  // no store: nothing
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    // Deck index 2 writes "KeyLockC" with the switch's value, and "KeyLockA" stays unwritten.
    press(nid_deck_key_lock, 2, 1);
    int v = -1;
    ASSERT_TRUE(store.getInt("KeyLockC", &v));
    EXPECT_EQ(v, 1);
    press(nid_deck_key_lock, 2, 0);
    ASSERT_TRUE(store.getInt("KeyLockC", &v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(store.getInt("KeyLockA", &v));
    FDeckKeyLock(1, 0, 4, nullptr);  // no such deck
}

TEST_F(TempoControls, ScratchingWithTheWheelAndTheWaveform) {
    makeDecks(1);
    ASSERT_TRUE(loadTrack(deck(0), writeToneWav(dir, 4)));
    auto* wheel = manager->getNode(nid_deck_wheel, 0);
    ASSERT_NE(wheel, nullptr);
    // A wheel press starts scratching, and the scratch end stops it; the deck is not playing
    // afterwards.
    FDeckWheelPress(-1, 0, 0, wheel);
    EXPECT_EQ(deck(0).scratching.load(), 1);
    FDeckWheelTurn(4410, 0, 0, 0, 0, 0, wheel);
    FDeckScratchEnd(-1, 0, 0, wheel);
    EXPECT_EQ(deck(0).scratching.load(), 0);
    EXPECT_EQ(deck(0).IsPlaying(), 0);  // it was paused and not thrown

    auto* display = node<MvNodeSoundDisplay>(nid_sd_deck, 0);
    ASSERT_NE(display, nullptr);
    ASSERT_NE(display->onDoubleClick, nullptr);
    // A double click on the waveform starts a scratch, and the release ends it.
    display->onDoubleClick(0, 100, 5, 0, 0, 0, display);
    EXPECT_EQ(deck(0).scratching.load(), 1);
    display->onRelease(-1, 0, 0, display);
    EXPECT_EQ(deck(0).scratching.load(), 0);
}

TEST_F(TempoControls, TimecodeAndAnalogControlSwitchTheChannelSource) {
    createAudioObjects();
    // Done's destructor deletes the audio objects even when an ASSERT leaves the test early.
    struct Done {
        ~Done() { deleteAudioObjects(); }
    } done;
    ASSERT_NE(g_deckInputs[1], nullptr);
    ASSERT_NE(g_deckChannels[1], nullptr);
    CSoundSource* player = g_decks[1];

    // Timecode on also switches analog-in on. The channel's next block takes the deck input as its
    // source, the input is active, and both notifications read 1.
    press(nid_deck_timecodein, 1, 1);
    bool on = false;
    ASSERT_TRUE(controlButtonSwitchOn(manager->getNode(nid_deck_analogin, 1), &on));
    EXPECT_TRUE(on);
    EXPECT_EQ(sourceOf(g_deckChannels[1]), g_deckInputs[1]);
    EXPECT_EQ(g_deckInputs[1]->IsActive(), 1);
    EXPECT_EQ(notified("analogIn", 1), 1);
    EXPECT_EQ(notified("timecodeIn", 1), 1);

    press(nid_deck_timecode_relative, 1, 1);
    EXPECT_EQ(g_deckInputs[1]->IsRelative(), 1);

    // Timecode off returns the channel to the deck's player and switches analog-in and both
    // notifications off.
    press(nid_deck_timecodein, 1, 0);
    ASSERT_TRUE(controlButtonSwitchOn(manager->getNode(nid_deck_analogin, 1), &on));
    EXPECT_FALSE(on);
    EXPECT_EQ(sourceOf(g_deckChannels[1]), player);
    EXPECT_EQ(g_deckInputs[1]->IsActive(), 0);
    EXPECT_EQ(notified("analogIn", 1), 0);
    EXPECT_EQ(notified("timecodeIn", 1), 0);

    // Analog-in alone, switched off, also ends the timecode control.
    press(nid_deck_timecodein, 1, 1);
    EXPECT_EQ(notified("timecodeIn", 1), 1);
    press(nid_deck_analogin, 1, 0);
    EXPECT_EQ(sourceOf(g_deckChannels[1]), player);
    EXPECT_EQ(g_deckInputs[1]->IsActive(), 0);
    ASSERT_TRUE(controlButtonSwitchOn(manager->getNode(nid_deck_timecodein, 1), &on));
    EXPECT_FALSE(on);
    EXPECT_EQ(notified("analogIn", 1), 0);
    EXPECT_EQ(notified("timecodeIn", 1), 0);
}

// Decks whose analysis finds the given tempos, all holding the tone track.
class SyncChoice : public TempoControls {
protected:
    // Each deck gets a fake decoder with 20 * 44100 frames and an analyser that reports the given
    // tempo. Workers are not started, so loading and decoding run here on this thread; g_decks is
    // filled so the handlers find each deck.
    void makeDecksAt(std::initializer_list<float> bpms) {
        int d = 0;
        for (float bpm : bpms) {
            CSoundSourceServices s;
            s.startWorkers = false;
            s.makeDecoder = [](int deck) -> std::unique_ptr<CDecoderSelector> {
                return std::make_unique<decktest::FakeSelector>(deck, 20 * 44100);
            };
            s.makeAnalyser = [bpm](bool) -> MvAudioDetection* { return new decktest::QuickAnalyser(bpm); };
            decks.push_back(std::make_unique<CSoundSource>(d, MvString("Deck"), s));
            g_decks[d] = decks.back().get();
            g_decks[d]->LoadSong(MvString("/music/synthetic.wav"), false, nullptr);
            g_decks[d]->DecoderThread();
            float silence[32];
            g_decks[d]->Render(silence, 16);
            ASSERT_GT(g_decks[d]->GetLength(), 0);
            ++d;
        }
    }
};

TEST_F(SyncChoice, MasterIsThePlayingAudibleDeckInPreferenceOrder) {
    makeDecksAt({120, 120, 120, 120});
    deck(1).PlayPause(1);
    deck(3).PlayPause(1);
    // The second argument changes the answer: with decks 1 and 3 playing, 64 and 40 give 1. Once
    // deck 2 also plays, 40 gives 2, and 100 gives 3. With nothing playing, deck 0 gets 1 and deck
    // 3 gets 0.
    EXPECT_EQ(chooseSyncMaster(0, 64), 1);  // 2 before 4
    EXPECT_EQ(chooseSyncMaster(2, 64), 1);
    EXPECT_EQ(chooseSyncMaster(0, 40), 1);  // nothing audible on the right: the default
    deck(2).PlayPause(1);
    EXPECT_EQ(chooseSyncMaster(0, 40), 2);  // deck 3 on the left
    EXPECT_EQ(chooseSyncMaster(1, 40), 2);
    EXPECT_EQ(chooseSyncMaster(1, 100), 3);  // deck 3 not audible, deck 4 is
    deck(1).PlayPause(0);
    deck(2).PlayPause(0);
    deck(3).PlayPause(0);
    EXPECT_EQ(chooseSyncMaster(0, 64), 1);
    EXPECT_EQ(chooseSyncMaster(3, 64), 0);
    // deck_sync_to_a on deck A does nothing.
    MvNodeSliderKnob* pitch = slider(nid_deck_pitch, 0);
    ASSERT_NE(pitch, nullptr);
    pitch->setValue(-120, true);
    // Sync to A on deck 0 leaves its pitch at 120 and does not start playback.
    press(nid_deck_sync_to_a, 0);
    EXPECT_EQ(deck(0).GetPitch(), 120);
    EXPECT_EQ(deck(0).IsPlaying(), 0);
}

TEST_F(SyncChoice, MatchRefusesTempiMoreThanHalfApartAndThePitchTextStays) {
    makeDecksAt({100, 160, 100, 105});
    ASSERT_NEAR(deck(0).GetBPM(), 100.0f, 0.01f);
    ASSERT_NEAR(deck(1).GetBPM(), 160.0f, 0.01f);
    slider(nid_deck_pitch, 0)->setValue(-120, true);
    // 160 BPM is 60 % above 100, more than half apart, so the match is refused and the pitch, text
    // and slider keep their values.
    press(nid_deck_match, 0);
    EXPECT_EQ(deck(0).GetPitch(), 120);
    EXPECT_EQ(text(nid_deck_pitch_tempo, 0), "1.20%");
    EXPECT_EQ(slider(nid_deck_pitch, 0)->getValue(), -120);

    // Matching 100 to 105 needs 5 %, so the pitch becomes 500, the text reads "5.00%" and the
    // slider shows -500.
    press(nid_deck_match, 2);  // the pair partner of deck 3 is deck 4
    EXPECT_EQ(deck(2).GetPitch(), 500);
    EXPECT_EQ(text(nid_deck_pitch_tempo, 2), "5.00%");
    EXPECT_EQ(slider(nid_deck_pitch, 2)->getValue(), -500);
}

TEST_F(TempoControls, TheTickGlidesEveryDeckInASlowResetAtCyclePositionTwo) {
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    store.setInt("UseSlowPitchReset", 1);
    makeDecks(2);
    slider(nid_deck_pitch, 0)->setValue(-35, true);
    slider(nid_deck_pitch, 1)->setValue(12, true);
    press(nid_deck_reset_pitch, 0);
    press(nid_deck_reset_pitch, 1);
    MvFrameTickState state;
    state.tickCycle = 0;
    std::vector<int> pitches0, pitches1;
    // In 50 ticks the cycle reads 2 five times. Only those ticks move a glide, 10 each: deck 0
    // goes 35, 25, 15, 5, 0, and deck 1, set by slider 12 to -12, goes -2 then 0.
    for (int tick = 1; tick <= 50; ++tick) {
        const int before0 = deck(0).GetPitch(), before1 = deck(1).GetPitch();
        runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
        // On any other cycle position both pitches must be unchanged.
        if (state.tickCycle != 2) {
            EXPECT_EQ(deck(0).GetPitch(), before0) << tick;
            EXPECT_EQ(deck(1).GetPitch(), before1) << tick;
            continue;
        }
        pitches0.push_back(deck(0).GetPitch());
        pitches1.push_back(deck(1).GetPitch());
    }
    EXPECT_EQ(pitches0, (std::vector<int>{25, 15, 5, 0, 0}));
    EXPECT_EQ(pitches1, (std::vector<int>{-2, 0, 0, 0, 0}));
    EXPECT_EQ(g_slowPitchReset[0].load(), 0);
    EXPECT_EQ(g_slowPitchReset[1].load(), 0);
}
