// The global key handler on real nodes of a skin manager: the fixed keys, triggering
// learned keys, and keyboard learning with its rotating slot.
#include "main_dj/MvGlobalKeys.h"

#include "ControlTestSupport.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "main_dj/MvLearnedMappings.h"
#include "main_dj/MvPreferenceApply.h"
#include "main_dj/tables/MvNodeTables.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using controltest::ControlFixture;
using controltest::PreferencesInstall;

namespace {

// Press record shared by all tests, cleared in SetUp; each entry is recordPress's code for one
// button press, in order.
std::vector<int> g_pressed;
// Encodes a press as nodeId * 10 + deck + 1, so a press on deck 0 of node N records N * 10 + 1,
// the value the trigger tests expect.
void recordPress(int, int, int deck, MvDrawNode* node) { g_pressed.push_back(node->nodeId * 10 + deck + 1); }

// The code starts at -1, so a slot that getShortcut leaves unwritten reads as -1; the modifiers
// are passed out only when asked for.
int shortcutCode(MvDrawNode* n, int slot, int* modifiers = nullptr) {
    int code = -1, mods = 0;
    n->getShortcut(slot, &code, &mods);
    if (modifiers) *modifiers = mods;
    return code;
}

class GlobalKeyFixture : public ControlFixture {
protected:
    // The learned table and the learn slot are reset first, so each test starts with no mappings
    // and learning at slot 0.
    void SetUp() override {
        ControlFixture::SetUp();
        resetLearnedMappings();
        setLearnKeySlot(0);
        g_pressed.clear();
        // The preference store lives in the test's temp dir; the install takes its raw pointer, so
        // the store must exist first.
        store = std::make_unique<MvPreferences>(dir.file("preferences.xml").c_str(), onPreferenceChanged);
        install = std::make_unique<PreferencesInstall>(store.get());
        playlist = node<MvNodePlaylist>(nid_playlist, -1);
        sidelist = node<MvNodePlaylist>(nid_sidelist, -1);
        search = manager->getNode(nid_et_search, -1);
        play0 = node(nid_deck_play_pause, 0);
        cue0 = node(nid_deck_cue, 0);
        slider = node<MvNodeSliderKnob>(nid_deck_volume, 1);
        ASSERT_NE(playlist, nullptr);
        ASSERT_NE(sidelist, nullptr);
        ASSERT_NE(search, nullptr);
        ASSERT_NE(play0, nullptr);
        ASSERT_NE(cue0, nullptr);
        ASSERT_NE(slider, nullptr);
        // Only the play and cue buttons of deck 0 record presses; the tests check triggers through
        // g_pressed.
        play0->onPress = &recordPress;
        cue0->onPress = &recordPress;
    }
    // Learning is switched off and the target cleared before the table reset; the install goes
    // before the store it points to.
    void TearDown() override {
        manager->setLearnMode(false);
        manager->setLearnTarget(nullptr);
        resetLearnedMappings();
        install.reset();
        store.reset();
        ControlFixture::TearDown();
    }
    void learnOn(MvDrawNode* target) {
        manager->setLearnMode(true);
        manager->setLearnTarget(target);
    }
    // -100 stays if the store has no such key, which no expected level equals.
    int fontAdjust() {
        int v = -100;
        store->getInt("UserInterfaceFontAdjust", &v);
        return v;
    }

    TempDir dir;
    std::unique_ptr<MvPreferences> store;
    std::unique_ptr<PreferencesInstall> install;
    MvNodePlaylist* playlist = nullptr;
    MvNodePlaylist* sidelist = nullptr;
    MvDrawNode* search = nullptr;
    MvNodeButton* play0 = nullptr;
    MvNodeButton* cue0 = nullptr;
    MvNodeSliderKnob* slider = nullptr;
};

TEST_F(GlobalKeyFixture, GlobalKeyFocusesTheSearchField) {
    // Focus is put on the playlist before each key, so a passing check shows that this key moved
    // it to the search field.
    for (const auto& [code, mods] : std::vector<std::pair<int, int>>{{32, 0}, {32, 4}, {6, 17}, {70, 16}, {102, 17}}) {
        SCOPED_TRACE(code);
        manager->setFocusedNode(playlist);
        EXPECT_TRUE(handleGlobalKey(code, mods));
        EXPECT_EQ(manager->getFocusedNode(), search);
    }
}

TEST_F(GlobalKeyFixture, GlobalKeyTextSizeOfTheLists) {
    struct Case {
        int code, mods, expected;
    };
    // Each step starts from the level the lists show.
    const std::vector<Case> cases = {{43, 0, 1}, {43, 4, 2}, {61, 0, 3}, {45, 0, 2}, {48, 0, 0}, {45, 0, -1}};
    // Levels carry over between cases: 0 to 1, 2, 3, down to 2, back to 0, then to -1, so the
    // level goes below zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.mods));
        EXPECT_TRUE(handleGlobalKey(c.code, c.mods));
        EXPECT_EQ(fontAdjust(), c.expected);
        EXPECT_EQ(playlist->getZoom(), c.expected);
        EXPECT_EQ(sidelist->getZoom(), c.expected);
    }
    // Shift+"-" is no text size key: it goes to the table, where a learned key triggers.
    setKeyMapping(45, 4, TKeyMapping{int(nid_deck_play_pause), 0});
    // Both the table entry and the node's own shortcut are set, which is the state a learned key
    // leaves.
    play0->setShortcut(0, 45, 4);
    EXPECT_TRUE(handleGlobalKey(45, 4));
    // Still -1 from the last text size case: this key changed no level.
    EXPECT_EQ(fontAdjust(), -1);
    EXPECT_EQ(g_pressed, std::vector<int>{int(nid_deck_play_pause) * 10 + 1});
}

TEST_F(GlobalKeyFixture, GlobalKeyRefusedKeys) {
    EXPECT_TRUE(handleGlobalKey(7178, 0));  // Escape ends a search
    EXPECT_TRUE(handleGlobalKey(7178, 16));
    EXPECT_FALSE(handleGlobalKey(8000, 0));
    EXPECT_FALSE(handleGlobalKey(100, 32));
    // Without a main window nothing is taken.
    EXPECT_FALSE(onGlobalKey(32, 0, 0));
}

// Trigger path: the table maps the key to deck 0's cue button, which also holds it in slot 0, so
// onPress records it once.
TEST_F(GlobalKeyFixture, GlobalKeyTriggersLearnedKeys) {
    setKeyMapping(107, 0, TKeyMapping{int(nid_deck_cue), 0});
    cue0->setShortcut(0, 107, 0);
    EXPECT_TRUE(handleGlobalKey(107, 0));
    EXPECT_EQ(g_pressed, std::vector<int>{int(nid_deck_cue) * 10 + 1});
    // A stale entry (the node holds another key) and an unmapped key are taken, do nothing.
    g_pressed.clear();
    // The cue button still holds the earlier key in slot 0, so this entry does not match its
    // holder and triggers nothing.
    setKeyMapping(108, 0, TKeyMapping{int(nid_deck_cue), 0});
    EXPECT_TRUE(handleGlobalKey(108, 0));
    EXPECT_TRUE(handleGlobalKey(109, 0));
    EXPECT_TRUE(g_pressed.empty());
}

// Slider on deck 1: the first key goes to slot 0, the second to slot 1, and a third wraps back to
// slot 0.
TEST_F(GlobalKeyFixture, GlobalKeyLearnRotatesThroughASlidersSlots) {
    learnOn(slider);
    EXPECT_TRUE(handleGlobalKey(97, 0));
    EXPECT_TRUE(handleGlobalKey(98, 4));
    EXPECT_EQ(shortcutCode(slider, 0), 97);
    int mods = -1;
    EXPECT_EQ(shortcutCode(slider, 1, &mods), 98);
    EXPECT_EQ(mods, 4);
    EXPECT_EQ(getKeyMapping(97, 0).nodeId, int(nid_deck_volume));
    EXPECT_EQ(getKeyMapping(97, 0).deck, 1);
    // Rotation: slot 0 is overwritten, slot 1 keeps its key, and the replaced key's table entry is
    // freed.
    EXPECT_TRUE(handleGlobalKey(99, 2));
    EXPECT_EQ(shortcutCode(slider, 0), 99);
    EXPECT_EQ(shortcutCode(slider, 1), 98);
    EXPECT_EQ(getKeyMapping(97, 0).nodeId, -1);  // the first key's entry is free
    EXPECT_EQ(getKeyMapping(99, 2).nodeId, int(nid_deck_volume));
}

TEST_F(GlobalKeyFixture, GlobalKeyLearnTakesTheKeyFromItsHolder) {
    // The play button learns the key first, then the cue button learns the same key.
    learnOn(play0);
    EXPECT_TRUE(handleGlobalKey(107, 0));
    EXPECT_EQ(shortcutCode(play0, 0), 107);
    learnOn(cue0);
    EXPECT_TRUE(handleGlobalKey(107, 0));
    EXPECT_EQ(shortcutCode(play0, 0), -1);
    EXPECT_EQ(shortcutCode(cue0, 0), 107);
    EXPECT_EQ(getKeyMapping(107, 0).nodeId, int(nid_deck_cue));
}

TEST_F(GlobalKeyFixture, GlobalKeyLearnRefusals) {
    struct Case {
        int code, mods;
    };
    // Ctrl combinations, Cmd and codes below 30 are taken but not learned; each still
    // releases the key from the node that held it.
    for (const Case& c : std::vector<Case>{{107, 17}, {107, 8}, {107, 6}, {13, 0}, {29, 4}}) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.mods));
        cue0->setShortcut(0, c.code, c.mods);
        setKeyMapping(c.code, c.mods, TKeyMapping{int(nid_deck_cue), 0});
        learnOn(play0);
        EXPECT_TRUE(handleGlobalKey(c.code, c.mods));
        EXPECT_EQ(shortcutCode(play0, 0), -1);
        EXPECT_EQ(shortcutCode(cue0, 0), -1);
        EXPECT_EQ(getKeyMapping(c.code, c.mods).nodeId, -1);
    }
    // No target: taken. A target without slots: not taken.
    manager->setLearnTarget(nullptr);
    EXPECT_TRUE(handleGlobalKey(107, 0));
    learnOn(search);
    // A node with no shortcut slots cannot learn, so the key is left for others.
    ASSERT_LT(search->getShortcutCapacity(), 1);
    EXPECT_FALSE(handleGlobalKey(107, 0));
}

TEST_F(GlobalKeyFixture, GlobalKeyCustomNodeLearnsNothing) {
    // A custom button of the skin: its id is its custom number, which names deck A's
    // play button in the table.
    MvDrawNode* custom = manager->createNode(getNodeIdType(nid_deck_play_pause), 1, -1, nullptr, true);
    ASSERT_NE(custom, nullptr);
    // The custom node has slots, so only its being custom can stop learning.
    ASSERT_GT(custom->getShortcutCapacity(), 0);
    manager->addCustomNode(custom);
    learnOn(custom);
    // Captures the log while the key is handled; exactly one line must mention the custom node.
    LogCapture log;
    EXPECT_TRUE(handleGlobalKey(107, 0));
    EXPECT_EQ(shortcutCode(custom, 0), -1);
    EXPECT_EQ(getKeyMapping(107, 0).nodeId, -1);
    int lines = 0;
    for (const std::string& line : log.lines())
        if (line.find("custom node") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1);
    // The target is cleared before the custom nodes are deleted, so the learn target never names a
    // deleted node.
    manager->setLearnTarget(nullptr);
    manager->deleteCustomNodes();
}

}  // namespace
