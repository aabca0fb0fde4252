// Learned MIDI mappings and learn mode on real button and slider nodes of a skin
// manager: learning notes and control changes, toggles, re-learning, pitch bend,
// custom nodes, the learn button, and dispatch outside learn mode.
#include "main_dj/MvLearnedMappings.h"

#include "ControlTestSupport.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "main_dj/tables/MvNodeTables.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using controltest::ControlFixture;

namespace {

constexpr int kNoteOff = 128;
constexpr int kNoteOn = 144;
constexpr int kControlChange = 176;
constexpr int kPitchBend = 224;

// One handler call as the fixture saw it: "press" or "release", the value passed, and the deck and
// node id taken from the node the handler was given, so tests can tell which node a message
// reached.
struct Call {
    std::string what;
    int value;
    int deck;
    int nodeId;
};
// Global because the handlers are plain function pointers with no context of their own; SetUp
// clears it and takeCalls drains it.
std::vector<Call> g_calls;

// Installed as onPress on the play and cue buttons; the second int argument is ignored by both
// recorders.
void recordPress(int value, int, int deck, MvDrawNode* node) { g_calls.push_back({"press", value, deck, node->nodeId}); }
void recordRelease(int value, int, int deck, MvDrawNode* node) {
    g_calls.push_back({"release", value, deck, node->nodeId});
}

// Tests check only the tail of this text, e.g. "MIDI: K36" for note 36 or "MIDI: C7" for control
// change 7, since whatever precedes it belongs to the node.
std::string hintOf(MvDrawNode* node) { return node->getAssignmentText().toStdString(); }

// The size check keeps compare from starting before the first character; an empty tail always
// matches.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads the assignment the node itself keeps, separate from the global tables, so tests can check
// that both sides agree; the tests expect -1 here for a node with nothing assigned. Each
// out-parameter is optional and skipped when null.
int assignedNumber(MvDrawNode* node, bool* isNote = nullptr, bool* toggle = nullptr, int* channel = nullptr) {
    int c = 0, n = -1;
    bool note = false, t = false;
    node->getMidiAssignment(&c, &note, &n, &t);
    if (isNote) *isNote = note;
    if (toggle) *toggle = t;
    if (channel) *channel = c;
    return n;
}

class LearnedMidiFixture : public ControlFixture {
protected:
    // The base SetUp must run first because the rest uses its manager; the tables are reset and
    // the call log cleared before anything is bound, so a mapping or call left by an earlier test
    // cannot show up here.
    void SetUp() override {
        ControlFixture::SetUp();
        resetLearnedMappings();
        g_calls.clear();
        learnButton = node(nid_learn, -1);
        ASSERT_NE(learnButton, nullptr);
        learnButton->setIsSwitch(true);
        learnButton->setLearnable(false);
        bindLearnHandlers(manager.get());
        // The play buttons of all four decks record, since cases learn onto decks 0 and 2 and the
        // relearn tests check that no other button fires.
        for (int d = 0; d < 4; ++d) {
            MvNodeButton* play = node(nid_deck_play_pause, d);
            ASSERT_NE(play, nullptr);
            play->onPress = &recordPress;
            play->onRelease = &recordRelease;
        }
        MvNodeButton* cue = node(nid_deck_cue, 0);
        ASSERT_NE(cue, nullptr);
        cue->onPress = &recordPress;
        cue->onRelease = &recordRelease;
        // The deck 1 volume slider spans 0 to 127, so a control change value lands unchanged as
        // its value (64 gives 64); only onRelease is hooked, giving one recorded call per message.
        slider = node<MvNodeSliderKnob>(nid_deck_volume, 1);
        ASSERT_NE(slider, nullptr);
        slider->setRange(0, 127, 0, false);
        slider->onRelease = &recordRelease;
    }
    // The tables are process-wide, so they are reset again here as well as in SetUp to keep each
    // test independent of the one before.
    void TearDown() override {
        manager->setLearnMode(false);
        resetLearnedMappings();
        ControlFixture::TearDown();
    }

    // A click of the learn switch, as the mouse gives it.
    void clickLearn() {
        // Left button (fifth argument 0) down then up on deck -1; one whole click flips the
        // switch, so learnOn and learnOff each cost exactly one click.
        learnButton->handleEvent(mt_MOUSE_DOWN, 0, 1.0f, 1.0f, 0, -1, 0, -1, -1, -1, 32, -1);
        learnButton->handleEvent(mt_MOUSE_UP, 0, 1.0f, 1.0f, 0, -1, 0, -1, -1, -1, 32, -1);
    }
    void learnOn() {
        clickLearn();
        ASSERT_TRUE(manager->isLearnMode());
    }
    void learnOff() {
        clickLearn();
        ASSERT_FALSE(manager->isLearnMode());
    }
    // A press on a node in learn mode makes it the target.
    void select(MvDrawNode* target) {
        // Passes the target's own deck as the last argument, and asserts afterwards that the press
        // made this node the learn target.
        target->handleEvent(mt_MOUSE_DOWN, 0, 2.0f, 2.0f, 0, -1, 0, -1, -1, -1, 32, target->deck);
        target->handleEvent(mt_MOUSE_UP, 0, 2.0f, 2.0f, 0, -1, 0, -1, -1, -1, 32, target->deck);
        ASSERT_EQ(manager->getLearnTarget(), target);
    }
    // Learns the messages for target in one learn session.
    void learn(MvDrawNode* target, std::initializer_list<std::array<int, 4>> messages) {
        learnOn();
        select(target);
        // Each array is status, channel, number, value; learnOff at the end matters because a note
        // still held when learning stops only becomes a toggle then, as the learn-button test
        // shows.
        for (const auto& m : messages) dispatchLearnedMidi(0, m[0], m[1], m[2], m[3], 0);
        learnOff();
    }
    // Swapping hands back every call recorded so far and leaves the log empty, so each check sees
    // only calls since the previous take.
    std::vector<Call> takeCalls() {
        std::vector<Call> out;
        out.swap(g_calls);
        return out;
    }

    MvNodeButton* learnButton = nullptr;
    MvNodeSliderKnob* slider = nullptr;
};

}  // namespace

// ---- Notes --------------------------------------------------------------------------------

TEST_F(LearnedMidiFixture, NoteOnThenNoteOffGivesAPlainMappingThatPressesAndReleases) {
    MvNodeButton* play = node(nid_deck_play_pause, 0);
    learn(play, {{kNoteOn, 0, 36, 100}, {kNoteOff, 0, 36, 0}});
    // The play handlers record every press they get, so an empty log shows the learn session's
    // messages were consumed, not dispatched.
    EXPECT_TRUE(takeCalls().empty()) << "learning drives nothing";

    const TMidiMapping e = getMidiNoteMapping(36, 0);
    EXPECT_EQ(e.nodeId, nid_deck_play_pause);
    EXPECT_EQ(e.deck, 0);
    EXPECT_FALSE(e.toggle);
    EXPECT_FALSE(e.held);
    bool isNote = false, toggle = true;
    EXPECT_EQ(assignedNumber(play, &isNote, &toggle), 36);
    EXPECT_TRUE(isNote);
    EXPECT_FALSE(toggle);
    EXPECT_TRUE(endsWith(hintOf(play), "MIDI: K36")) << hintOf(play);

    // Learn mode is off again, so the same note on now reaches the play button as one press.
    dispatchLearnedMidi(0, kNoteOn, 0, 36, 100, 5);
    std::vector<Call> calls = takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "press");
    EXPECT_EQ(calls[0].deck, 0);
    dispatchLearnedMidi(0, kNoteOff, 0, 36, 0, 6);
    calls = takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "release");
    // Another channel or note is not mapped.
    dispatchLearnedMidi(0, kNoteOn, 1, 36, 100, 7);
    dispatchLearnedMidi(0, kNoteOn, 0, 37, 100, 7);
    EXPECT_TRUE(takeCalls().empty());
}

// A note followed by its own release (note on with value 0, or note off) learns as plain; a single
// message per press learns as toggle. callsPerNoteOn is 1 for plain (press only) and 2 for toggle
// (press then release).
TEST_F(LearnedMidiFixture, KeysAreLearnedAsPlainOrToggleByWhatTheySend) {
    struct Case {
        const char* name;
        std::vector<std::array<int, 4>> sent;  // status, channel, number, value
        bool toggle;
        size_t callsPerNoteOn;  // a later note on: press only, or a whole click
    };
    const Case cases[] = {
        {"note on, then note on 0 on release", {{kNoteOn, 0, 50, 90}, {kNoteOn, 0, 50, 0}}, false, 1},
        {"note on, then note off", {{kNoteOn, 3, 50, 90}, {kNoteOff, 3, 50, 64}}, false, 1},
        {"one note on per press", {{kNoteOn, 0, 50, 127}}, true, 2},
        {"one note off per press", {{kNoteOff, 0, 50, 0}}, true, 2},
    };
    MvNodeButton* play = node(nid_deck_play_pause, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case so the previous case's entry for note 50 cannot decide this one's flags.
        resetLearnedMappings();
        learnOn();
        select(play);
        for (const auto& m : c.sent) dispatchLearnedMidi(0, m[0], m[1], m[2], m[3], 0);
        learnOff();
        // The channel comes from the first message sent, so the second case is looked up on
        // channel 3.
        const int channel = c.sent[0][1];
        const TMidiMapping e = getMidiNoteMapping(50, channel);
        EXPECT_EQ(e.nodeId, nid_deck_play_pause);
        EXPECT_EQ(e.deck, 2);
        EXPECT_EQ(e.toggle, c.toggle);
        EXPECT_FALSE(e.held);
        bool toggle = !c.toggle;
        EXPECT_EQ(assignedNumber(play, nullptr, &toggle), 50);
        EXPECT_EQ(toggle, c.toggle);
        int number = 0;
        // Once learning has ended no last learned note is reported, even for the plain cases that
        // ended with a release.
        EXPECT_FALSE(getLastLearnedNote(&number, nullptr));
        takeCalls();

        // Three note ons with no note off: a plain mapping gives three presses, a toggle six calls
        // alternating press, release.
        for (int press = 0; press < 3; ++press) dispatchLearnedMidi(0, kNoteOn, channel, 50, 100, press);
        const std::vector<Call> calls = takeCalls();
        ASSERT_EQ(calls.size(), 3 * c.callsPerNoteOn);
        if (c.toggle) {
            for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].what, i % 2 ? "release" : "press");
        }
    }
}

TEST_F(LearnedMidiFixture, AToggleKeyClicksTheNodeForItsNoteOffToo) {
    MvNodeButton* play = node(nid_deck_play_pause, 0);
    // A single note on learns as toggle, and a toggle answers a note off with a whole click as
    // well, not a release alone.
    learn(play, {{kNoteOn, 0, 60, 127}});
    ASSERT_TRUE(getMidiNoteMapping(60, 0).toggle);
    dispatchLearnedMidi(0, kNoteOff, 0, 60, 0, 0);
    const std::vector<Call> calls = takeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "press");
    EXPECT_EQ(calls[1].what, "release");
}

// ---- Control changes ------------------------------------------------------------------------

TEST_F(LearnedMidiFixture, ControlChangeSevenOnChannelTwoDrivesTheSlider) {
    // One control change message is enough; the entry is keyed by number 7 and channel 2 and
    // points at the deck 1 slider.
    learn(slider, {{kControlChange, 2, 7, 10}});
    const TMidiMapping e = getMidiControlMapping(7, 2);
    EXPECT_EQ(e.nodeId, nid_deck_volume);
    EXPECT_EQ(e.deck, 1);
    int channel = -1;
    bool isNote = true;
    EXPECT_EQ(assignedNumber(slider, &isNote, nullptr, &channel), 7);
    EXPECT_FALSE(isNote);
    EXPECT_EQ(channel, 2);
    EXPECT_TRUE(endsWith(hintOf(slider), "MIDI: C7")) << hintOf(slider);
    // The learn message carried value 10, and the slider still reads 0.
    EXPECT_EQ(slider->getValue(), 0) << "learning moved the slider";

    // Includes both ends, 0 and 127, and a drop from 127 to 3, so each message sets the value as
    // sent.
    for (int value : {0, 1, 64, 100, 127, 3}) {
        dispatchLearnedMidi(0, kControlChange, 2, 7, value, 0);
        EXPECT_EQ(slider->getValue(), value);
    }
    EXPECT_EQ(takeCalls().size(), 6u);
    // Neither a control change on channel 3 nor a note with number 7 on channel 2 moves the slider
    // from its last value of 3.
    dispatchLearnedMidi(0, kControlChange, 3, 7, 90, 0);  // another channel
    dispatchLearnedMidi(0, kNoteOn, 2, 7, 90, 0);         // a note of that number
    EXPECT_EQ(slider->getValue(), 3);
}

// ---- Re-learning ---------------------------------------------------------------------------

TEST_F(LearnedMidiFixture, RelearningMovesTheNoteAndTheFormerHolderLosesItsAssignment) {
    MvNodeButton* play = node(nid_deck_play_pause, 0);
    MvNodeButton* cue = node(nid_deck_cue, 0);
    learn(play, {{kNoteOn, 0, 40, 100}, {kNoteOff, 0, 40, 0}});
    learn(cue, {{kNoteOn, 0, 41, 100}, {kNoteOff, 0, 41, 0}});
    ASSERT_EQ(getMidiNoteMapping(41, 0).nodeId, nid_deck_cue);
    ASSERT_EQ(assignedNumber(cue), 41);

    // Learning 41 for play frees play's former note 40 and takes 41 away from cue, so a number
    // ends with one node and the node with one learned entry.
    learn(play, {{kNoteOn, 0, 41, 100}, {kNoteOff, 0, 41, 0}});
    EXPECT_EQ(getMidiNoteMapping(40, 0).nodeId, -1) << "the node's former note is cleared";
    EXPECT_EQ(getMidiNoteMapping(40, 0).deck, -1);
    EXPECT_EQ(getMidiNoteMapping(41, 0).nodeId, nid_deck_play_pause);
    EXPECT_EQ(assignedNumber(play), 41);
    EXPECT_EQ(assignedNumber(cue), -1) << "the node that held 41 loses it";
    EXPECT_EQ(hintOf(cue).find("MIDI"), std::string::npos);

    // A control change for the same node replaces its note as well.
    learn(play, {{kControlChange, 0, 20, 5}});
    // The note entry is cleared across tables: learning a control change drops the node's note
    // too.
    EXPECT_EQ(getMidiNoteMapping(41, 0).nodeId, -1);
    EXPECT_EQ(getMidiControlMapping(20, 0).nodeId, nid_deck_play_pause);
    EXPECT_TRUE(endsWith(hintOf(play), "MIDI: C20"));
}

// Pitch bend creates no entry, yet the session still removes every entry pointing at the target in
// both tables, including one written directly and not learned.
TEST_F(LearnedMidiFixture, PitchBendDuringLearnAssignsNothingButClearsTheTargetsOtherEntries) {
    MvNodeButton* play = node(nid_deck_play_pause, 0);
    MvNodeButton* cue = node(nid_deck_cue, 0);
    learn(play, {{kNoteOn, 0, 40, 100}, {kNoteOff, 0, 40, 0}});
    learn(cue, {{kControlChange, 1, 11, 100}});
    // Entries of the same node from elsewhere (a shortcut file, say).
    setMidiControlMapping(12, 5, TMidiMapping{nid_deck_play_pause, 0, false, false});

    learn(play, {{kPitchBend, 0, 0, 64}, {kPitchBend, 0, 5, 70}});
    EXPECT_EQ(getMidiNoteMapping(40, 0).nodeId, -1);
    EXPECT_EQ(getMidiControlMapping(12, 5).nodeId, -1);
    // A scan over every number and channel of both tables proves no entry for the play button is
    // left anywhere.
    for (int n = 0; n < kMidiMappingNumbers; ++n)
        for (int c = 0; c < kMidiMappingChannels; ++c) {
            ASSERT_NE(getMidiNoteMapping(n, c).nodeId, nid_deck_play_pause) << n << "/" << c;
            ASSERT_NE(getMidiControlMapping(n, c).nodeId, nid_deck_play_pause) << n << "/" << c;
        }
    EXPECT_EQ(assignedNumber(play), -1) << "the node no longer shows or saves the cleared note";
    EXPECT_EQ(getMidiControlMapping(11, 1).nodeId, nid_deck_cue) << "other nodes keep theirs";
    EXPECT_EQ(assignedNumber(cue), 11);
    // Note 40 is unmapped now, so any call recorded here must come from a node other than play.
    dispatchLearnedMidi(0, kNoteOn, 0, 40, 100, 0);
    for (const Call& c : takeCalls()) EXPECT_NE(c.nodeId, nid_deck_play_pause);
}

// ---- Learn mode ----------------------------------------------------------------------------

TEST_F(LearnedMidiFixture, LearnedMidiIsInertWhileLearnModeIsOn) {
    MvNodeButton* play = node(nid_deck_play_pause, 0);
    learn(play, {{kNoteOn, 0, 36, 100}, {kNoteOff, 0, 36, 0}});
    learn(slider, {{kControlChange, 2, 7, 0}});
    takeCalls();
    learnOn();
    // Turning learn mode on again keeps the previous target, so it is cleared to test messages
    // with no target at all.
    ASSERT_EQ(manager->getLearnTarget(), slider) << "the last target stays selected";
    manager->setLearnTarget(nullptr);
    dispatchLearnedMidi(0, kNoteOn, 0, 36, 100, 0);
    dispatchLearnedMidi(0, kNoteOff, 0, 36, 0, 0);
    dispatchLearnedMidi(0, kControlChange, 2, 7, 99, 0);
    // With learn mode on and no target, messages neither drive the nodes nor change the tables.
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(slider->getValue(), 0);
    EXPECT_EQ(getMidiNoteMapping(36, 0).nodeId, nid_deck_play_pause) << "no target: nothing learned";
    learnOff();
    // After learn mode ends, the same control change drives the slider again.
    dispatchLearnedMidi(0, kControlChange, 2, 7, 99, 0);
    EXPECT_EQ(slider->getValue(), 99);
}

TEST_F(LearnedMidiFixture, NodesWithoutMidiSlotAndNodesOutsideTheirSlotLearnNothing) {
    LogCapture log;
    // A custom button of the skin: its id is its custom number.
    MvDrawNode* custom = manager->createNode(getNodeIdType(nid_deck_play_pause), 1, -1, nullptr, true);
    ASSERT_NE(custom, nullptr);
    ASSERT_TRUE(custom->isLearnable());
    ASSERT_GT(custom->getMidiCapacity(), 0);
    manager->addCustomNode(custom);
    // Learnable and with a MIDI capacity, yet not teachable: the table writes depend on
    // isTeachableNode, not on those two.
    EXPECT_FALSE(isTeachableNode(custom));
    EXPECT_TRUE(isTeachableNode(node(nid_deck_play_pause, 3)));
    EXPECT_FALSE(isTeachableNode(nullptr));

    learnOn();
    manager->setLearnTarget(custom);
    dispatchLearnedMidi(0, kNoteOn, 0, 36, 100, 0);
    dispatchLearnedMidi(0, kNoteOff, 0, 36, 0, 0);
    dispatchLearnedMidi(0, kControlChange, 0, 7, 1, 0);
    learnOff();
    EXPECT_EQ(getMidiNoteMapping(36, 0).nodeId, -1);
    EXPECT_EQ(getMidiControlMapping(7, 0).nodeId, -1);
    EXPECT_EQ(assignedNumber(custom), -1);
    // Three messages sent to the custom target give exactly one log line mentioning a custom node.
    int lines = 0;
    for (const std::string& line : log.lines())
        if (line.find("custom node") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1);
    // The node of slot 637 + 1 stays untouched.
    EXPECT_EQ(assignedNumber(manager->getNode(1, -1)), -1);
    // Removes the custom node so the manager is back to its skin nodes for later tests.
    manager->deleteCustomNodes();
}

TEST_F(LearnedMidiFixture, TheLearnButtonFocusesThePlaylistAndEndsLearningWithToggles) {
    MvDrawNode* playlist = manager->getNode(nid_playlist, -1);
    ASSERT_NE(playlist, nullptr);
    MvDrawNode* other = manager->getNode(nid_browser, -1);
    // The browser may be absent; when present it takes focus first, so the check below proves the
    // learn click moved focus to the playlist.
    if (other) manager->setFocusedNode(other);

    clickLearn();
    EXPECT_TRUE(manager->isLearnMode());
    EXPECT_TRUE(learnButton->isSwitchOn());
    EXPECT_EQ(manager->getFocusedNode(), playlist);

    MvNodeButton* play = node(nid_deck_play_pause, 1);
    select(play);
    // A note on with no note off stays marked held while learning continues, and it is reported as
    // the last learned note.
    dispatchLearnedMidi(0, kNoteOn, 4, 70, 100, 0);
    EXPECT_TRUE(getMidiNoteMapping(70, 4).held);
    int number = -1, channel = -1;
    ASSERT_TRUE(getLastLearnedNote(&number, &channel));
    EXPECT_EQ(number, 70);
    EXPECT_EQ(channel, 4);

    // The right button ends it as well.
    learnButton->handleEvent(mt_MOUSE_DOWN, 0, 1.0f, 1.0f, 1, -1, 0, -1, -1, -1, 32, -1);
    learnButton->handleEvent(mt_MOUSE_UP, 0, 1.0f, 1.0f, 1, -1, 0, -1, -1, -1, 32, -1);
    EXPECT_FALSE(manager->isLearnMode());
    // Ending learn mode turns the held entry into a toggle and clears held; the last learned note
    // is gone and both outputs are set to -1.
    const TMidiMapping e = getMidiNoteMapping(70, 4);
    EXPECT_TRUE(e.toggle);
    EXPECT_FALSE(e.held);
    bool toggle = false;
    EXPECT_EQ(assignedNumber(play, nullptr, &toggle), 70);
    EXPECT_TRUE(toggle);
    EXPECT_FALSE(getLastLearnedNote(&number, &channel));
    EXPECT_EQ(number, -1);
    EXPECT_EQ(channel, -1);
}

TEST_F(LearnedMidiFixture, NothingHappensWithoutTheSkinManager) {
    MvNodeButton* play = node(nid_deck_play_pause, 0);
    learn(play, {{kNoteOn, 0, 36, 100}, {kNoteOff, 0, 36, 0}});
    takeCalls();
    // With no skin manager set, dispatch drives nothing even for a learned note; the manager is
    // put back afterwards for the rest of the fixture.
    setControlSkinManager(nullptr);
    dispatchLearnedMidi(0, kNoteOn, 0, 36, 100, 0);
    EXPECT_TRUE(takeCalls().empty());
    setControlSkinManager(manager.get());
}

// ---- Tables ---------------------------------------------------------------------------------

TEST(LearnedMidiTables, ResetEntriesAndBoundsOfTheThreeTables) {
    resetLearnedMappings();
    struct Probe {
        int number, channel;
    };
    // Corner probes for the MIDI tables: numbers 0 to 255 and channels 0 to 15; the key table
    // below takes numbers up to 8191 and channels up to 31.
    for (Probe p : {Probe{0, 0}, Probe{255, 15}, Probe{36, 9}}) {
        EXPECT_EQ(getMidiNoteMapping(p.number, p.channel).nodeId, -1);
        EXPECT_EQ(getMidiNoteMapping(p.number, p.channel).deck, -1);
        EXPECT_EQ(getMidiControlMapping(p.number, p.channel).nodeId, -1);
    }
    EXPECT_EQ(getKeyMapping(7999, 31).nodeId, -1);
    EXPECT_EQ(getKeyMapping(0, 0).deck, -1);

    // Note entries keep both flags as written.
    setMidiNoteMapping(255, 15, TMidiMapping{636, 3, true, true});
    const TMidiMapping e = getMidiNoteMapping(255, 15);
    EXPECT_EQ(e.nodeId, 636);
    EXPECT_EQ(e.deck, 3);
    EXPECT_TRUE(e.toggle);
    EXPECT_TRUE(e.held);
    setKeyMapping(8191, 31, TKeyMapping{84, 2});
    EXPECT_EQ(getKeyMapping(8191, 31).nodeId, 84);
    EXPECT_EQ(getKeyMapping(8191, 31).deck, 2);

    // Outside the tables: read as unmapped, never written.
    for (Probe p : {Probe{256, 0}, Probe{-1, 0}, Probe{0, 16}, Probe{0, -1}}) {
        setMidiNoteMapping(p.number, p.channel, TMidiMapping{5, 0, false, false});
        setMidiControlMapping(p.number, p.channel, TMidiMapping{5, 0, false, false});
        EXPECT_EQ(getMidiNoteMapping(p.number, p.channel).nodeId, -1);
        EXPECT_EQ(getMidiControlMapping(p.number, p.channel).nodeId, -1);
    }
    setKeyMapping(8192, 0, TKeyMapping{5, 0});
    setKeyMapping(0, 32, TKeyMapping{5, 0});
    EXPECT_EQ(getKeyMapping(8192, 0).nodeId, -1);
    EXPECT_EQ(getKeyMapping(0, 32).nodeId, -1);
    // A node id or deck no slot has is stored as unmapped.
    setMidiNoteMapping(1, 1, TMidiMapping{637, 0, false, false});
    setMidiNoteMapping(1, 2, TMidiMapping{84, 4, false, false});
    EXPECT_EQ(getMidiNoteMapping(1, 1).nodeId, -1);
    EXPECT_EQ(getMidiNoteMapping(1, 2).nodeId, -1);
    // Control-change entries carry no flags.
    setMidiControlMapping(3, 3, TMidiMapping{84, 0, true, true});
    EXPECT_FALSE(getMidiControlMapping(3, 3).toggle);
    EXPECT_FALSE(getMidiControlMapping(3, 3).held);

    resetLearnedMappings();
    EXPECT_EQ(getMidiNoteMapping(255, 15).nodeId, -1);
    EXPECT_FALSE(getMidiNoteMapping(255, 15).toggle);
    EXPECT_EQ(getKeyMapping(8191, 31).nodeId, -1);
}

TEST(LearnedMidiTables, EntriesWrittenByTwoThreadsAreAlwaysWholeEntries) {
    resetLearnedMappings();
    // Two writers of one entry with different whole values, one reader: every read is
    // one of the values written, never a mix.
    std::atomic<bool> stop{false};
    // The two values differ in every field, so a read mixing fields from both fails both checks.
    const TMidiMapping a{84, 0, true, false};
    const TMidiMapping b{295, 3, false, true};
    std::thread writerA([&] {
        while (!stop.load()) setMidiNoteMapping(10, 1, a);
    });
    std::thread writerB([&] {
        while (!stop.load()) setMidiNoteMapping(10, 1, b);
    });
    int mixed = 0;
    for (int i = 0; i < 200000; ++i) {
        const TMidiMapping e = getMidiNoteMapping(10, 1);
        const bool isA = e.nodeId == a.nodeId && e.deck == a.deck && e.toggle == a.toggle && e.held == a.held;
        const bool isB = e.nodeId == b.nodeId && e.deck == b.deck && e.toggle == b.toggle && e.held == b.held;
        // The reset value is accepted because the reader may run before either writer's first
        // store.
        const bool isReset = e.nodeId == -1 && e.deck == -1;
        if (!isA && !isB && !isReset) ++mixed;
    }
    // The writers loop until stop is set, so it must be stored before joining them.
    stop.store(true);
    writerA.join();
    writerB.join();
    EXPECT_EQ(mixed, 0);
    resetLearnedMappings();
}

// MIDI learn runs on the render thread while the learn button (GUI thread) switches
// learn mode on and off: every entry stays whole and the node ends with at most one.
TEST_F(LearnedMidiFixture, LearningOnTheRenderThreadWhileTheLearnButtonSwitches) {
    MvNodeButton* play = node(nid_deck_play_pause, 0);
    learnOn();
    select(play);
    std::atomic<bool> stop{false};
    std::thread render([&] {
        int i = 0;
        while (!stop.load()) {
            // Cycles notes 20 to 27; a note off follows on two of every three rounds, so some
            // notes stay held, and every fifth round adds a control change on channel 1.
            const int number = 20 + (i % 8);
            dispatchLearnedMidi(0, kNoteOn, 0, number, 100, i);
            if (i % 3) dispatchLearnedMidi(0, kNoteOff, 0, number, 0, i);
            if (i % 5 == 0) dispatchLearnedMidi(0, kControlChange, 1, number, 64, i);
            ++i;
        }
    });
    for (int round = 0; round < 2000; ++round) {
        // Alternates the first argument between 0 and 1 while the render thread keeps learning.
        onLearnButton(round % 2, 0, -1, learnButton);
        const TMidiMapping e = getMidiNoteMapping(20 + round % 8, 0);
        // Mid-race, the probed entry is either empty or the play button of deck 0, never a mix.
        ASSERT_TRUE(e.nodeId == -1 || (e.nodeId == nid_deck_play_pause && e.deck == 0));
    }
    stop.store(true);
    render.join();
    // Called once more with 0 after the render thread has stopped, so learning ends with no thread
    // racing it.
    onLearnButton(0, 0, -1, learnButton);
    int entries = 0;
    for (int n = 0; n < kMidiMappingNumbers; ++n)
        for (int c = 0; c < kMidiMappingChannels; ++c) {
            const TMidiMapping note = getMidiNoteMapping(n, c), control = getMidiControlMapping(n, c);
            // No held flag survives the end of learning.
            EXPECT_FALSE(note.held) << n << "/" << c;
            if (note.nodeId != -1) ++entries;
            if (control.nodeId != -1) ++entries;
        }
    // At most one entry across both tables, since each learn replaces the node's previous one.
    EXPECT_LE(entries, 1);
    EXPECT_FALSE(getLastLearnedNote(nullptr, nullptr));
}
