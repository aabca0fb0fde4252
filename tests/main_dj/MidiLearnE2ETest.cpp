// MIDI learn through the program's real start-up (one start per test process; CTest
// runs each test in a process of its own): a stand-in controller in slot 0 of the MIDI
// queue hands its messages to the learned mappings, as an unscripted controller does.
// Its note is learned for deck A's play button by clicks on the real "learn" button and
// on the deck button; afterwards the same note, drained by the real tick on the render
// thread, plays and pauses the loaded deck exactly as a click does.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "control/MvMidiQueue.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvLearnedMappings.h"
#include "main_dj/tables/MvNodeIds.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// An unscripted controller: every message goes to the learned mappings.
class StandInController : public MvMidiMessageTarget {
public:
    void handleMidiMessage(int status, int channel, int data1, int data2, int timestamp) override {
        ++messages;
        dispatchLearnedMidi(0, status, channel, data1, data2, timestamp);
    }
    void handleSysEx(const uint8_t*, int) override {}
    std::atomic<int> messages{0};
};

// A click at the middle of a node, as the main window hands it to the skin manager.
void click(MvSkinManager* m, MvDrawNode* node) {
    const float x = node->posx + node->width / 2, y = node->posy + node->height / 2;
    m->onMouse(mt_MOUSE_DOWN, x, y, 0, true, 0, 0);
    m->onMouse(mt_MOUSE_UP, x, y, 0, false, 0, 0);
}

// Pushes the messages from a thread of their own, as an input's reader thread does.
void pushFromReader(uint32_t generation, const std::vector<std::array<int, 4>>& messages) {
    std::thread reader([&] {
        int timestamp = 0;
        for (const auto& m : messages)
            pushMidiMessage(0, generation, kMidiRecordMessage, m[0], m[1], m[2], m[3], timestamp += 5);
    });
    reader.join();
}

struct DeckState {
    bool playing;
    bool lit;
};

DeckState deckA(MvNodeButton* play) { return {g_decks[0]->IsPlaying() != 0, play->isSwitchOn()}; }

}  // namespace

TEST(e2e_midi_learn, ALearnedNoteDrivesDeckAsPlayButtonAsAClickDoes) {
    TempDir dir;
    const std::string track = dir.file("tone.wav");
    {
        std::vector<int16_t> samples(size_t(2 * 20 * 44100));
        for (size_t n = 0; n < samples.size() / 2; ++n)
            samples[2 * n] = samples[2 * n + 1] = int16_t(std::lrint(6000.0 * std::sin(2 * M_PI * 440.0 * double(n) / 44100.0)));
        ASSERT_TRUE(decktest::writeWav(track, samples));
    }
    AppHarness app;
    ASSERT_TRUE(app.ok()) << app.reason();
    MvSkinManager* m = app.frame()->getSkinManager();
    auto* learn = dynamic_cast<MvNodeButton*>(m->getNode(nid_learn, -1));
    auto* play = dynamic_cast<MvNodeButton*>(m->getNode(nid_deck_play_pause, 0));
    ASSERT_NE(learn, nullptr);
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(learn->isShown());
    ASSERT_TRUE(play->isShown());
    EXPECT_EQ(getMidiNoteMapping(36, 0).nodeId, -1) << "start-up leaves the tables empty";

    // Outlives the test: the render thread may still hold it while the program shuts down.
    static StandInController controller;
    const uint32_t generation = midiQueue().setTarget(0, &controller);

    ASSERT_TRUE(g_decks[0]->LoadSong(MvString(track.c_str()), false, nullptr));
    ASSERT_TRUE(app.pumpUntil([&] { return g_decks[0]->GetLength() > 0 && g_decks[0]->GetDecodedPercent() >= 100; }, 60s));
    ASSERT_FALSE(g_decks[0]->IsPlaying());

    // What a click does: play, then pause.
    click(m, play);
    ASSERT_TRUE(app.pumpUntil([&] { return g_decks[0]->IsPlaying() != 0; }, 30s));
    const DeckState clickedOn = deckA(play);
    click(m, play);
    ASSERT_TRUE(app.pumpUntil([&] { return g_decks[0]->IsPlaying() == 0; }, 30s));
    const DeckState clickedOff = deckA(play);

    // Learn: the switch, the deck button as target, the key's note on and note off.
    click(m, learn);
    ASSERT_TRUE(m->isLearnMode());
    EXPECT_TRUE(learn->isSwitchOn());
    EXPECT_EQ(m->getFocusedNode(), m->getNode(nid_playlist, -1));
    click(m, play);
    ASSERT_EQ(m->getLearnTarget(), play);
    EXPECT_FALSE(g_decks[0]->IsPlaying()) << "a click in learn mode selects, it does not play";
    pushFromReader(generation, {{144, 0, 36, 100}, {128, 0, 36, 0}});
    ASSERT_TRUE(app.pumpUntil([&] { return controller.messages.load() == 2; }, 30s)) << "the tick did not drain";
    EXPECT_EQ(getMidiNoteMapping(36, 0).nodeId, nid_deck_play_pause);
    EXPECT_EQ(getMidiNoteMapping(36, 0).deck, 0);
    EXPECT_FALSE(g_decks[0]->IsPlaying()) << "learned MIDI is inert in learn mode";
    click(m, learn);
    ASSERT_FALSE(m->isLearnMode());
    EXPECT_FALSE(getMidiNoteMapping(36, 0).toggle);
    const std::string hint = play->getAssignmentText().toStdString();
    EXPECT_NE(hint.find("MIDI: K36"), std::string::npos) << hint;

    // The key plays and pauses the deck as the clicks did.
    pushFromReader(generation, {{144, 0, 36, 100}, {128, 0, 36, 0}});
    ASSERT_TRUE(app.pumpUntil([&] { return controller.messages.load() == 4 && g_decks[0]->IsPlaying() != 0; }, 30s));
    const DeckState midiOn = deckA(play);
    EXPECT_EQ(midiOn.playing, clickedOn.playing);
    EXPECT_EQ(midiOn.lit, clickedOn.lit);
    pushFromReader(generation, {{144, 0, 36, 100}, {128, 0, 36, 0}});
    ASSERT_TRUE(app.pumpUntil([&] { return controller.messages.load() == 6 && g_decks[0]->IsPlaying() == 0; }, 30s));
    const DeckState midiOff = deckA(play);
    EXPECT_EQ(midiOff.playing, clickedOff.playing);
    EXPECT_EQ(midiOff.lit, clickedOff.lit);
    EXPECT_EQ(midiQueue().droppedCount(), 0u);

    midiQueue().removeTarget(0);
    app.shutDown();
}
