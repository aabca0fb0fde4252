// The rows, queries and commands that act on sliders and grids, through the factory's
// nodes of those classes. Each group is compiled once its node class is part of the node
// library.
#include "ControlTestSupport.h"
#include "main_dj/handlers/MvMixerHandlers.h"

#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeText.h"
#include "library/MvTrackList.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvNodeCommands.h"

#include <climits>

#if __has_include("gui_nodes/MvNodeSliderKnob.h")
#include "gui_nodes/MvNodeSliderKnob.h"
#define QOVA_TEST_SLIDERS 1
#endif
#if __has_include("gui_nodes/MvNodeGrid.h")
#include "gui_nodes/MvNodeGrid.h"
#define QOVA_TEST_GRIDS 1
#endif

using namespace controltest;

namespace {
std::vector<std::pair<int, int>> g_reports;  // (value, deck) of the handler calls
[[maybe_unused]] void report(int value, int, int deck, MvDrawNode*) { g_reports.push_back({value, deck}); }

[[maybe_unused]] bool call(const char* name, std::initializer_list<int> args) {
    std::vector<int> a(args);
    return callAction(name, a.data(), int(a.size()));
}
}  // namespace

class NodeClassRows : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        g_reports.clear();
    }
};

#ifdef QOVA_TEST_SLIDERS
TEST_F(NodeClassRows, ValueRowsSendControllerValuesToSliders) {
    auto* crossfader = node<MvNodeSliderKnob>(nid_crossfader, -1);
    ASSERT_NE(crossfader, nullptr);
    crossfader->setRange(0, 127, 0, false);
    crossfader->onPress = &FCrossfader;  // its handler keeps the value the query answers
    EXPECT_TRUE(call("setCrossfader", {64}));
    EXPECT_EQ(crossfader->getValue(), 64);
    for (int d : {-1, 0, 3}) EXPECT_EQ(getValue("crossfader", d, -1).intValue, 64) << d;

    // Deck clamp: -5 is deck A; deck 4 is dropped.
    auto* volumeA = node<MvNodeSliderKnob>(nid_deck_volume, 0);
    volumeA->setRange(0, 127, 0, false);
    EXPECT_TRUE(call("setDeckVolume", {-5, 100}));
    EXPECT_EQ(volumeA->getValue(), 100);
    EXPECT_TRUE(call("setDeckVolume", {4, 20}));
    for (int d = 0; d < 4; ++d) EXPECT_NE(node<MvNodeSliderKnob>(nid_deck_volume, d)->getValue(), 20);

    // "moveDeckPitch" steps the pitch slider by 5 per step, without notification.
    auto* pitch = node<MvNodeSliderKnob>(nid_deck_pitch, 1);
    pitch->setRange(-1600, 1600, 100, false);
    pitch->onRelease = &report;
    EXPECT_TRUE(call("moveDeckPitch", {1, 3}));
    EXPECT_EQ(pitch->getValue(), 85);
    EXPECT_TRUE(call("moveDeckPitch", {1, INT_MIN}));  // held to the slider's range
    EXPECT_EQ(pitch->getValue(), 1600);
    EXPECT_TRUE(g_reports.empty());

    // "samplerVolume" sets the slot's volume slider with notification.
    auto* volume3 = node<MvNodeSliderKnob>(nid_sampler3_vol, -1);
    volume3->setRange(0, 100, 0, false);
    volume3->onRelease = &report;
    EXPECT_TRUE(call("samplerVolume", {3, 40}));
    EXPECT_EQ(volume3->getValue(), 40);
    EXPECT_EQ(g_reports, (std::vector<std::pair<int, int>>{{40, -1}}));
    EXPECT_TRUE(call("samplerVolume", {9, 40}));
    EXPECT_EQ(g_reports.size(), 1u);

    // "hide" -1 292 hides the crossfader.
    crossfader->setVisible(true, false);
    EXPECT_TRUE(call("hide", {-1, nid_crossfader}));
    EXPECT_FALSE(crossfader->isVisible());
}

TEST_F(NodeClassRows, QueriesReadSliderValues) {
    // Unit 1 of deck B shows row 2 (Flanger): its dry/wet knob at 500 of 1000 is 64 of 127.
    auto* dryWet = node<MvNodeSliderKnob>(nid_deck_fx_flanger_drywet, 1);
    dryWet->setRange(0, 1000, 500, false);
    EXPECT_EQ(getValue("fx1DryWet", 1, -1).intValue, 64);
    EXPECT_EQ(getValue("fxFlangerDryWet", 1, -1).intValue, 500);
    node<MvNodeSliderKnob>(nid_deck_pitch, 2)->setRange(-1600, 1600, 0, false);
    EXPECT_EQ(getValue("pitchIs0", 2, -1).intValue, 1);
    node<MvNodeSliderKnob>(nid_deck_pitch, 2)->setValue(-50, false);
    EXPECT_EQ(getValue("pitchIs0", 2, -1).intValue, 0);

    // "currentBpm" with the pitch slider at -800: the track's tempo x 1.08.
    TempDir dir;
    makeDecks(1);
    ASSERT_TRUE(loadTrack(deck(0), writeToneWav(dir, 10)));
    node<MvNodeSliderKnob>(nid_deck_pitch, 0)->setRange(-1600, 1600, -800, false);
    const MvValueAnswer bpm = getValue("bpm", 0, -1);
    ASSERT_GT(bpm.realValue, 0.0);
    EXPECT_NEAR(getValue("currentBpm", 0, -1).realValue, bpm.realValue * 1.08, 1e-9);
}
#endif

#ifdef QOVA_TEST_GRIDS
TEST_F(NodeClassRows, GridCommandsOnACustomGrid) {
    auto* grid = dynamic_cast<MvNodeGrid*>(manager->createNode(24, 4002, -1, manager->getRoot(), true));
    ASSERT_NE(grid, nullptr);
    grid->setName(MvString("_pads"));
    manager->addCustomNode(grid);
    grid->onPress = &report;
    EXPECT_EQ(callNode("_pads", -2, "gridCellSelect", 1, 0, 1, ""), -1);
    EXPECT_TRUE(grid->isCellOn(1, 0));
    EXPECT_TRUE(g_reports.empty());
    callNode("_pads", -2, "gridCellSelect", 1, 0, 0, "");
    EXPECT_FALSE(grid->isCellOn(1, 0));
    EXPECT_EQ(callNode("_pads", -2, "gridCellClick", 0, 1, -1, ""), -1);
    EXPECT_EQ(g_reports, (std::vector<std::pair<int, int>>{{0, 1}}));
    // Button commands do nothing on a grid.
    callNode("_pads", -2, "buttonSetSwitch", 1, -1, -1, "");
    EXPECT_EQ(g_reports.size(), 1u);
}
#endif

// The cue and saved-loop positions the refresh sends are shown by the deck's label texts.
TEST_F(NodeClassRows, CueAndLoopPositionsReachTheLabelTexts) {
    TempDir dir;
    makeDecks(2);
    ASSERT_TRUE(loadTrack(deck(1), writeToneWav(dir, 80)));
    auto label = [&](int id) { return node<MvNodeText>(id, 1)->getText().toStdString(); };
    refreshNotifications();  // the empty saved loops go out as -1
    EXPECT_EQ(label(nid_deck_loop1_label), "-");
    deck(1).SetHotCue(44100 * 61 + 4410, 2);
    deck(1).SetSavedLoop(0, 0, 22050);
    refreshNotifications();
    EXPECT_EQ(label(nid_deck_cue3_label), "01:01.1");
    EXPECT_EQ(label(nid_deck_loop1_label), "00:00.0");  // a loop at frame 0 shows the time zero
    EXPECT_TRUE(node(nid_deck_loop1, 1)->forcedOver.load());
    EXPECT_EQ(label(nid_deck_loop2_label), "-");
    EXPECT_EQ(node<MvNodeText>(nid_deck_cue3_label, 0)->getText().toStdString(), "");  // only its deck

    // A hot cue moved to frame 0 shows "-"; a cleared loop goes dark.
    deck(1).SetHotCue(0, 2);
    deck(1).SetSavedLoop(0, -1, -1);
    refreshNotifications();
    EXPECT_EQ(label(nid_deck_cue3_label), "-");
    EXPECT_EQ(label(nid_deck_loop1_label), "-");
    EXPECT_FALSE(node(nid_deck_loop1, 1)->forcedOver.load());
}

// The track list rows: the cursor moves by rows, 100 jumps to the last row, -100 to the
// first; a node of another class is left alone.
TEST_F(NodeClassRows, ListCursorMovesOnTheTrackListNode) {
    auto* playlist = node<MvNodePlaylist>(nid_playlist, -1);
    ASSERT_NE(playlist, nullptr);
    EXPECT_TRUE(controlListMoveCursor(playlist, 1));  // no list yet: nothing to move
    MvTrackList* list = MvTrackList::create(MvString("rows"), false, kListPlaylist, 0);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 6; ++i) {
        MvTrackListItem item;
        item.trackId = 100 + i;
        list->insertItem(item, -1, false, true);
    }
    playlist->setPendingList(list);
    playlist->applyPendingList();
    list->setCursor(0, false, true);
    struct Step {
        int delta;
        int cursor;
    };
    for (const Step& s : {Step{2, 2}, Step{-1, 1}, Step{100, 5}, Step{3, 5}, Step{-100, 0}, Step{-4, 0}}) {
        EXPECT_TRUE(controlListMoveCursor(playlist, s.delta));
        EXPECT_EQ(list->getCursor(), s.cursor) << s.delta;
    }
    EXPECT_FALSE(controlListMoveCursor(node(nid_deck_play_pause, 0), 1));
    EXPECT_FALSE(controlListMoveCursor(nullptr, 1));
    MvTrackList::destroy(list);  // the node keeps its own reference
}
