// The shortcut files on real nodes of a skin manager: the exact bytes written, reading
// them back into the nodes and the mapping tables, the checks on every value read, and
// the copy kept of a file that could not be read.
#include "main_dj/MvShortcutFiles.h"
#include "support/TestPaths.h"

#include "ControlTestSupport.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "main_dj/MvGlobalKeys.h"
#include "main_dj/MvLearnedMappings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using controltest::ControlFixture;

namespace {

// Every shortcut file starts with these bytes; inputs are built with them, and saved files are
// compared byte for byte.
const std::string kHeader = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

// Reads an expected file from the test data folder.
std::string golden(const char* name) { return readFileBytes(std::string(QOVA_TEST_DATA_DIR) + "/main_dj/" + name); }

// recordPress is a plain function pointer with no captures, so the ids it sees go to a global,
// which SetUp clears.
std::vector<int> g_pressed;  // node ids whose press handler ran
void recordPress(int, int, int, MvDrawNode* node) { g_pressed.push_back(node->nodeId); }

class ShortcutFileFixture : public ControlFixture {
protected:
    // Learned mappings and shortcut-file state are process-wide and are reset, so tables or state
    // from earlier tests do not leak in. Nodes are found by id and deck; the crossfader has deck
    // -1.
    void SetUp() override {
        ControlFixture::SetUp();
        resetLearnedMappings();
        resetShortcutFileState();
        g_pressed.clear();
        kb = dir.file("shortcuts_kb.xml");
        midi = dir.file("shortcuts_midi.xml");
        play3 = node(nid_deck_play_pause, 3);
        crossfader = node<MvNodeSliderKnob>(nid_crossfader, -1);
        volume1 = node<MvNodeSliderKnob>(nid_deck_volume, 1);
        ASSERT_NE(play3, nullptr);
        ASSERT_NE(crossfader, nullptr);
        ASSERT_NE(volume1, nullptr);
        play3->onPress = &recordPress;
    }
    void TearDown() override {
        resetLearnedMappings();
        ControlFixture::TearDown();
    }

    // The assignments the golden files hold.
    void assignGoldenSet() {
        play3->setShortcut(0, 107, 0);
        // Only slot 1 of the crossfader is set; the round trip shows that such a key comes back in
        // slot 0.
        crossfader->setShortcut(1, 120, 4);  // only the second slot
        volume1->setShortcut(0, 97, 0);
        volume1->setShortcut(1, 122, 2);
        play3->setMidiAssignment(9, true, 36, true);
        crossfader->setMidiAssignment(0, false, 7, false);
    }

    // Every node loses its shortcuts and MIDI assignment; the tables are emptied.
    void clearAll() {
        // A code of -1 clears a shortcut. Every manager slot is walked, skipping empty ones, and
        // each shortcut slot is cleared up to the node's capacity.
        resetLearnedMappings();
        for (int slot = 0; slot < MvSkinManager::kSlotCount; ++slot) {
            MvDrawNode* n = manager->getNode(slot);
            if (!n) continue;
            for (int s = 0; s < n->getShortcutCapacity(); ++s) n->setShortcut(s, -1, 0);
            n->setMidiAssignment(0, false, -1, false);
        }
    }

    // code starts at -1, so the helper returns -1 unless getShortcut writes a code.
    static int shortcutCode(MvDrawNode* n, int slot, int* modifiers = nullptr) {
        int code = -1, mods = 0;
        n->getShortcut(slot, &code, &mods);
        if (modifiers) *modifiers = mods;
        return code;
    }
    static int midiNumber(MvDrawNode* n, int* channel = nullptr, bool* isNote = nullptr, bool* toggle = nullptr) {
        int c = 0, number = -1;
        bool note = false, t = false;
        n->getMidiAssignment(&c, &note, &number, &t);
        if (channel) *channel = c;
        if (isNote) *isNote = note;
        if (toggle) *toggle = t;
        return number;
    }

    void writeKb(const std::string& body) { writeFileBytes(kb, kHeader + "<settings version=\"2\">\n" + body + "</settings>\n"); }
    void writeMidi(const std::string& body) {
        writeFileBytes(midi, kHeader + "<settings version=\"2\">\n" + body + "</settings>\n");
    }

    TempDir dir;
    std::string kb, midi;
    MvNodeButton* play3 = nullptr;
    MvNodeSliderKnob* crossfader = nullptr;
    MvNodeSliderKnob* volume1 = nullptr;
};

TEST_F(ShortcutFileFixture, ShortcutFileGoldenBytes) {
    assignGoldenSet();
    ASSERT_TRUE(FSaveShortcuts_KB(kb.c_str()));
    ASSERT_TRUE(FSaveShortcuts_MIDI(midi.c_str()));
    EXPECT_EQ(readFileBytes(kb), golden("shortcuts_kb.xml"));
    EXPECT_EQ(readFileBytes(midi), golden("shortcuts_midi.xml"));
}

// Save, clear, load and save again must give the same bytes as the first save, so nothing read is
// lost or changed.
TEST_F(ShortcutFileFixture, ShortcutFileRoundTripGivesTheSameBytes) {
    assignGoldenSet();
    ASSERT_TRUE(FSaveShortcuts_KB(kb.c_str()));
    ASSERT_TRUE(FSaveShortcuts_MIDI(midi.c_str()));
    const std::string firstKb = readFileBytes(kb), firstMidi = readFileBytes(midi);
    clearAll();
    ASSERT_EQ(shortcutCode(play3, 0), -1);
    ASSERT_TRUE(FLoadShortcuts_KB(kb.c_str()));
    ASSERT_TRUE(FLoadShortcuts_MIDI(midi.c_str()));
    ASSERT_TRUE(FSaveShortcuts_KB(kb.c_str()));
    ASSERT_TRUE(FSaveShortcuts_MIDI(midi.c_str()));
    EXPECT_EQ(readFileBytes(kb), firstKb);
    EXPECT_EQ(readFileBytes(midi), firstMidi);

    // The key of the second slot comes back in the first.
    int mods = -1;
    EXPECT_EQ(shortcutCode(crossfader, 0, &mods), 120);
    EXPECT_EQ(mods, 4);
    EXPECT_EQ(shortcutCode(crossfader, 1), -1);
    EXPECT_EQ(getKeyMapping(120, 4).nodeId, int(nid_crossfader));
    EXPECT_EQ(getKeyMapping(120, 4).deck, -1);
    // The deck 3 button keeps its deck, in the node and in both tables.
    EXPECT_EQ(shortcutCode(play3, 0), 107);
    EXPECT_EQ(getKeyMapping(107, 0).nodeId, int(nid_deck_play_pause));
    EXPECT_EQ(getKeyMapping(107, 0).deck, 3);
    // Lookups take the number first and then the channel: setMidiAssignment(9, true, 36, true) is
    // found as note 36 on channel 9, with toggle set and held clear.
    const TMidiMapping note = getMidiNoteMapping(36, 9);
    EXPECT_EQ(note.nodeId, int(nid_deck_play_pause));
    EXPECT_EQ(note.deck, 3);
    EXPECT_TRUE(note.toggle);
    EXPECT_FALSE(note.held);
    EXPECT_EQ(getMidiControlMapping(7, 0).nodeId, int(nid_crossfader));
    EXPECT_EQ(shortcutCode(volume1, 1, &mods), 122);
    EXPECT_EQ(mods, 2);
}

TEST_F(ShortcutFileFixture, ShortcutFileKeyElements) {
    struct Case {
        const char* what;
        std::string body;
        int code, modifiers;  // the key looked up afterwards
        int nodeId, deck;     // expected table entry (-1: unmapped)
    };
    // Decks 4 and -7 are out of range, code 9000 and shift 40 are rejected, and an unknown or
    // missing action is dropped. A missing deck maps with deck -1.
    const std::vector<Case> cases = {
        {"deck 3 kept", "<shortcut_kb action=\"deck_play_pause\" deck=\"3\" keys=\"1\">\n\t<key code=\"107\" shift=\"0\" ch=\"0\" />\n</shortcut_kb>\n",
         107, 0, int(nid_deck_play_pause), 3},
        {"deck 4 skipped", "<shortcut_kb action=\"deck_play_pause\" deck=\"4\" keys=\"1\">\n\t<key code=\"107\" shift=\"0\" />\n</shortcut_kb>\n",
         107, 0, -1, -1},
        {"deck -7 skipped", "<shortcut_kb action=\"deck_play_pause\" deck=\"-7\" keys=\"1\">\n\t<key code=\"107\" shift=\"0\" />\n</shortcut_kb>\n",
         107, 0, -1, -1},
        {"no deck: global slot", "<shortcut_kb action=\"crossfader\" keys=\"2\">\n\t<key code=\"99\" shift=\"0\" />\n</shortcut_kb>\n",
         99, 0, int(nid_crossfader), -1},
        {"code 9000 skipped", "<shortcut_kb action=\"crossfader\">\n\t<key code=\"9000\" shift=\"0\" />\n</shortcut_kb>\n",
         9000, 0, -1, -1},
        {"shift 40 skipped", "<shortcut_kb action=\"crossfader\">\n\t<key code=\"99\" shift=\"40\" />\n</shortcut_kb>\n",
         99, 0, -1, -1},
        {"unknown action", "<shortcut_kb action=\"no_such_node\">\n\t<key code=\"98\" shift=\"0\" />\n</shortcut_kb>\n",
         98, 0, -1, -1},
        {"no action", "<shortcut_kb>\n\t<key code=\"98\" shift=\"0\" />\n</shortcut_kb>\n", 98, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearAll();
        writeKb(c.body);
        ASSERT_TRUE(FLoadShortcuts_KB(kb.c_str()));
        const TKeyMapping e = getKeyMapping(c.code, c.modifiers);
        // Any node id below 1 counts as unmapped, so every skipped case compares as -1.
        EXPECT_EQ(e.nodeId < 1 ? -1 : e.nodeId, c.nodeId);
        if (c.nodeId > 0) {
            EXPECT_EQ(e.deck, c.deck);
        }
    }
    // Nothing of the skipped elements reached a node.
    EXPECT_EQ(shortcutCode(play3, 0), -1);
    // The play buttons of decks 0 to 2 also hold no key.
    for (int d = 0; d < 3; ++d) EXPECT_EQ(shortcutCode(node(nid_deck_play_pause, d), 0), -1);
}

TEST_F(ShortcutFileFixture, ShortcutFileUnknownActionTriggersNothing) {
    writeKb("<shortcut_kb action=\"no_such_node\" keys=\"1\">\n\t<key code=\"107\" shift=\"0\" />\n</shortcut_kb>\n");
    ASSERT_TRUE(FLoadShortcuts_KB(kb.c_str()));
    // The key stays bound to the unknown action and is still handled, but no node handler runs.
    EXPECT_TRUE(handleGlobalKey(107, 0));
    EXPECT_TRUE(g_pressed.empty());
    // The same key on a known node runs its handler.
    writeKb("<shortcut_kb action=\"deck_play_pause\" deck=\"3\" keys=\"1\">\n\t<key code=\"107\" shift=\"0\" />\n</shortcut_kb>\n");
    ASSERT_TRUE(FLoadShortcuts_KB(kb.c_str()));
    EXPECT_TRUE(handleGlobalKey(107, 0));
    EXPECT_EQ(g_pressed, std::vector<int>{int(nid_deck_play_pause)});
}

TEST_F(ShortcutFileFixture, ShortcutFileMidiElements) {
    struct Case {
        const char* what;
        std::string midiLine;
        bool mapped;
        bool isNote;
    };
    // iskey counts as a note for "1", "yes" and "Y". A missing channel, channel 16, and keyorcc of
    // -1 or 300 leave the node unassigned and (20, 2) unmapped.
    const std::vector<Case> cases = {
        {"control change", "<midi channel=\"2\" iskey=\"0\" keyorcc=\"20\" togglemode=\"0\" />", true, false},
        {"iskey 1", "<midi channel=\"2\" iskey=\"1\" keyorcc=\"20\" togglemode=\"0\" />", true, true},
        {"iskey yes", "<midi channel=\"2\" iskey=\"yes\" keyorcc=\"20\" togglemode=\"0\" />", true, true},
        {"iskey Y", "<midi channel=\"2\" iskey=\"Y\" keyorcc=\"20\" togglemode=\"0\" />", true, true},
        {"keyorcc -1", "<midi channel=\"2\" iskey=\"1\" keyorcc=\"-1\" togglemode=\"0\" />", false, true},
        {"no channel", "<midi iskey=\"1\" keyorcc=\"20\" togglemode=\"0\" />", false, true},
        {"keyorcc 300", "<midi channel=\"2\" iskey=\"1\" keyorcc=\"300\" togglemode=\"0\" />", false, true},
        {"channel 16", "<midi channel=\"16\" iskey=\"1\" keyorcc=\"20\" togglemode=\"0\" />", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearAll();
        writeMidi("<shortcut_midi action=\"deck_volume\" deck=\"1\" keys=\"1\">\n\t" + c.midiLine + "\n</shortcut_midi>\n");
        ASSERT_TRUE(FLoadShortcuts_MIDI(midi.c_str()));
        bool isNote = false;
        int channel = -1;
        const int number = midiNumber(volume1, &channel, &isNote);
        if (!c.mapped) {
            EXPECT_EQ(number, -1);
            EXPECT_LT(getMidiNoteMapping(20, 2).nodeId, 1);
            continue;
        }
        EXPECT_EQ(number, 20);
        EXPECT_EQ(channel, 2);
        EXPECT_EQ(isNote, c.isNote);
        const TMidiMapping e = c.isNote ? getMidiNoteMapping(20, 2) : getMidiControlMapping(20, 2);
        EXPECT_EQ(e.nodeId, int(nid_deck_volume));
        EXPECT_EQ(e.deck, 1);
    }
}

TEST_F(ShortcutFileFixture, ShortcutFileMissingFileMeansNoMappings) {
    // A missing file loads as success with empty tables; saving then writes only the header and an
    // empty settings element.
    EXPECT_TRUE(FLoadShortcuts_KB(kb.c_str()));
    EXPECT_TRUE(FLoadShortcuts_MIDI(midi.c_str()));
    EXPECT_EQ(getKeyMapping(107, 0).nodeId, -1);
    ASSERT_TRUE(FSaveShortcuts_KB(kb.c_str()));
    EXPECT_EQ(readFileBytes(kb), kHeader + "<settings version=\"2\">\n</settings>\n");
}

TEST_F(ShortcutFileFixture, ShortcutFileUnreadableFileIsKeptAsBad) {
    // The input is cut off inside an element, so both loads fail and log "XML not ok".
    const std::string broken = kHeader + "<settings version=\"2\">\n<shortcut_kb action=\"deck_play_pause\" deck=\"3\"\n";
    writeFileBytes(kb, broken);
    writeFileBytes(midi, broken);
    {
        LogCapture log;
        EXPECT_FALSE(FLoadShortcuts_KB(kb.c_str()));
        EXPECT_FALSE(FLoadShortcuts_MIDI(midi.c_str()));
        EXPECT_TRUE(log.contains("error: FLoadShortcuts_KB: XML not ok"));
        EXPECT_TRUE(log.contains("error: FLoadShortcuts_MIDI: XML not ok"));
    }
    play3->setShortcut(0, 107, 0);
    {
        LogCapture log;
        // Before writing, the next save keeps the unreadable file's bytes beside it as ".bad" and
        // logs that name; the new file then holds the current key.
        ASSERT_TRUE(FSaveShortcuts_KB(kb.c_str()));
        ASSERT_TRUE(FSaveShortcuts_MIDI(midi.c_str()));
        EXPECT_TRUE(log.contains("shortcuts_kb.xml.bad"));
    }
    EXPECT_EQ(readFileBytes(kb + ".bad"), broken);
    EXPECT_EQ(readFileBytes(midi + ".bad"), broken);
    EXPECT_NE(readFileBytes(kb).find("<key code=\"107\" shift=\"0\" ch=\"0\" />"), std::string::npos);
    // Later saves leave the kept copy alone.
    writeFileBytes(kb + ".bad", "kept");
    ASSERT_TRUE(FSaveShortcuts_KB(kb.c_str()));
    EXPECT_EQ(readFileBytes(kb + ".bad"), "kept");
}

TEST_F(ShortcutFileFixture, ShortcutFileFolderThatCannotBeWrittenWritesNothing) {
    // The parent folder does not exist, so both saves must fail.
    const std::string missing = dir.file("no_folder/shortcuts_kb.xml");
    play3->setShortcut(0, 107, 0);
    EXPECT_FALSE(FSaveShortcuts_KB(missing.c_str()));
    EXPECT_FALSE(FSaveShortcuts_MIDI(dir.file("no_folder/shortcuts_midi.xml").c_str()));
}

}  // namespace
