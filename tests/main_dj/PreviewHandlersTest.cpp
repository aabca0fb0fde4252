// The preview handlers on the real preview player decoding generated WAV files: the
// switch, the list menu's preview command, the position slider and the end of a file;
// and the video drop-downs reaching the video mix.
#include "ControlTestSupport.h"

#include "audio/MvPreviewPlayer.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "library/MvTrackList.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "main_dj/handlers/MvPreviewHandlers.h"
#include "main_dj/handlers/MvVideoHandlers.h"
#include "opengl_directx/MvVideoMix.h"

#include <chrono>
#include <thread>

using namespace controltest;

namespace {

// Command id of the list menu's preview entry, which menuPreview sends.
constexpr int kPreviewCommand = 100;

}  // namespace

// Fixture: a real preview player installed as the global the handlers use, with
// onPreviewStateChanged as its state callback; the main playlist node shows mainList, the side
// list node shows sideList, and the main list starts with the focus.
class PreviewHandlers : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        player = std::make_unique<MvPreviewPlayer>(0, 1);
        player->SetStateCallback(&onPreviewStateChanged);
        g_previewPlayer = player.get();
        // The handlers are bound after g_previewPlayer points at the player they will drive.
        bindPreviewHandlers(manager.get());
        playlist = node<MvNodePlaylist>(nid_playlist, -1);
        sidelist = node<MvNodePlaylist>(nid_sidelist, -1);
        ASSERT_NE(playlist, nullptr);
        ASSERT_NE(sidelist, nullptr);
        mainList = MvTrackList::create(MvString("main"), true, kListPlaylist, -1);
        sideList = MvTrackList::create(MvString("automix"), true, kListAutomix, -1);
        // setPendingList followed by applyPendingList is what makes each node show its list.
        playlist->setPendingList(mainList);
        playlist->applyPendingList();
        sidelist->setPendingList(sideList);
        sidelist->applyPendingList();
        manager->setFocusedNode(playlist);
    }
    void TearDown() override {
        // The state handler and the global are cleared before the player is destroyed, and the
        // focus before the lists are destroyed, so nothing reaches a destroyed object.
        setPreviewStateHandler(nullptr);
        g_previewPlayer = nullptr;
        player.reset();
        manager->setFocusedNode(nullptr);
        MvTrackList::destroy(mainList);
        MvTrackList::destroy(sideList);
        ControlFixture::TearDown();
    }

    // A WAV of its own name (frames long) with a row in the list.
    std::string addTrack(MvTrackList* list, const std::string& name, int frames = 3 * 44100) {
        // The file holds frames stereo frames of the constant sample 1000, so frames * 2 samples;
        // the default is 3 * 44100. Its track is added to the database, then appended to the list
        // (-1).
        const std::string path = dir.file(name);
        std::vector<int16_t> samples(size_t(frames) * 2, 1000);
        decktest::writeWav(path, samples);
        MvTrackDetails t;
        // The file-name tag holds the full path that playing() is compared with; the title is the
        // bare name.
        t.tags[kTagFileName] = MvString(path.c_str());
        t.tags[kTagTitle] = MvString(name.c_str());
        database.addTrack(&t);
        database.add(t);
        MvTrackListItem item;
        item.trackId = t.id;
        list->insertItem(item, -1, false, true);
        return path;
    }
    // An empty string stands for stopped, so expectations compare against "" when nothing plays.
    std::string playing() { return player->IsPlaying() ? player->GetFileName().toStdString() : std::string(); }
    bool switchOn() {
        bool on = false;
        // Reads the switch state from the skin node; a failed read counts as a test failure and
        // leaves false.
        EXPECT_TRUE(controlButtonSwitchOn(manager->getNode(nid_ss_preview, -1), &on));
        return on;
    }
    void pressSwitch() { ASSERT_TRUE(controlButtonCallPress(manager->getNode(nid_ss_preview, -1), 1)); }
    void menuPreview(MvNodePlaylist* listNode, int row) {
        // The cursor is set on the list the node shows, then the preview command is sent as the
        // node's context menu would send it.
        shown(listNode)->setCursor(row, false, true);
        onListMenuCommand(listNode, 0, kPreviewCommand);
    }
    // Any node other than the side list maps to the main list.
    MvTrackList* shown(MvNodePlaylist* listNode) { return listNode == sidelist ? sideList : mainList; }
    MvNodeSliderKnob* slider() { return node<MvNodeSliderKnob>(nid_preview, -1); }

    TempDir dir;
    std::unique_ptr<MvPreviewPlayer> player;
    MvNodePlaylist* playlist = nullptr;
    MvNodePlaylist* sidelist = nullptr;
    MvTrackList* mainList = nullptr;
    MvTrackList* sideList = nullptr;
};

TEST_F(PreviewHandlers, TheSwitchStartsTheCursorRowAndStopsWhatPlays) {
    // 250000 frames give the slider a maximum of 2500, one step per hundred frames, with the
    // position starting at 0.
    const std::string a = addTrack(mainList, "a.wav", 250000);
    addTrack(mainList, "b.wav");
    mainList->setCursor(0, false, true);
    pressSwitch();
    EXPECT_EQ(playing(), a);
    EXPECT_TRUE(switchOn());
    ASSERT_NE(slider(), nullptr);
    EXPECT_EQ(slider()->getMaxValue(), 2500);
    EXPECT_EQ(slider()->getValue(), 0);
    // Pressing while playing stops; pressing again restarts the same cursor row.
    pressSwitch();
    EXPECT_EQ(playing(), "");
    EXPECT_FALSE(switchOn());
    pressSwitch();
    EXPECT_EQ(playing(), a);
    EXPECT_TRUE(switchOn());
    // No cursor row: the preview stops.
    mainList->setCursor(-1, false, true);
    pressSwitch();
    EXPECT_EQ(playing(), "");
    EXPECT_FALSE(switchOn());
}

TEST_F(PreviewHandlers, TheSwitchTakesTheSideListsRowWhileTheMainListHasNoFocus) {
    const std::string main = addTrack(mainList, "main.wav");
    const std::string side = addTrack(sideList, "side.wav");
    mainList->setCursor(0, false, true);
    sideList->setCursor(0, false, true);
    // The switch takes the side list's row when the side list has the focus or nothing has it, and
    // the main list's row when the main list has the focus or the side list has no cursor row.
    struct Case {
        MvDrawNode* focus;
        int sideCursor;
        std::string expected;
    } cases[] = {
        {playlist, 0, main},   // the main list has the focus
        {sidelist, 0, side},   // the side list has it
        {nullptr, 0, side},    // nothing has it
        {sidelist, -1, main},  // the side list has no cursor row
    };
    for (const Case& c : cases) {
        manager->setFocusedNode(c.focus);
        sideList->setCursor(c.sideCursor, false, true);
        pressSwitch();
        EXPECT_EQ(playing(), c.expected);
        // A second press stops each case, so the next one starts from silence.
        pressSwitch();
        EXPECT_EQ(playing(), "");
    }
}

TEST_F(PreviewHandlers, MenuPreviewOnTheSameRowStopsAndOnAnotherRowReplaces) {
    const std::string a = addTrack(mainList, "a.wav");
    const std::string b = addTrack(mainList, "b.wav");
    const std::string side = addTrack(sideList, "side.wav");
    menuPreview(playlist, 0);
    EXPECT_EQ(playing(), a);
    EXPECT_TRUE(switchOn());
    // The same row a second time stops the preview; row 1 then replaces row 0 without stopping.
    menuPreview(playlist, 0);
    EXPECT_EQ(playing(), "");
    EXPECT_FALSE(switchOn());
    menuPreview(playlist, 0);
    EXPECT_EQ(playing(), a);
    menuPreview(playlist, 1);
    EXPECT_EQ(playing(), b);
    EXPECT_TRUE(switchOn());
    // The side list's menu previews the side list's row, whatever has the focus.
    menuPreview(sidelist, 0);
    EXPECT_EQ(playing(), side);
    menuPreview(sidelist, 0);
    EXPECT_EQ(playing(), "");
    // No cursor row stops.
    menuPreview(playlist, 0);
    menuPreview(playlist, -1);
    EXPECT_EQ(playing(), "");
    EXPECT_FALSE(switchOn());
}

// The two paths differ only by case and are separate files; the second row replaces the first
// instead of counting as the same file and stopping it.
TEST_F(PreviewHandlers, NamesThatDifferOnlyByCaseAreTwoFiles) {
    const std::string upper = addTrack(mainList, "Song.wav");
    const std::string lower = addTrack(mainList, "song.wav");
    ASSERT_NE(upper, lower);
    menuPreview(playlist, 0);
    EXPECT_EQ(playing(), upper);
    menuPreview(playlist, 1);
    EXPECT_EQ(playing(), lower);  // replaced, not stopped
    menuPreview(playlist, 0);
    EXPECT_EQ(playing(), upper);
}

TEST_F(PreviewHandlers, TheSliderSeeksByHundredsOfFrames) {
    addTrack(mainList, "long.wav", 10 * 44100);
    menuPreview(playlist, 0);
    ASSERT_TRUE(player->IsPlaying());
    // Slider value 300 seeks to 30000 frames, a hundred frames per step, in the 10-second file.
    ASSERT_TRUE(controlSliderSetValue(manager->getNode(nid_preview, -1), 300, true));
    EXPECT_EQ(player->GetClockPosition(), 30000);
    // Without notification (the tick showing the position) nothing seeks.
    ASSERT_TRUE(controlSliderSetValue(manager->getNode(nid_preview, -1), 50, false));
    EXPECT_EQ(player->GetClockPosition(), 30000);
}

TEST_F(PreviewHandlers, TheEndOfTheFileTurnsTheSwitchOff) {
    // 22050 frames, half a second at 44100 a second.
    const std::string a = addTrack(mainList, "short.wav", 22050);
    menuPreview(playlist, 0);
    ASSERT_EQ(playing(), a);
    ASSERT_TRUE(switchOn());
    std::vector<float> block(4410 * 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // No audio device drives the player, so the loop decodes and renders 4410-frame blocks itself
    // until playback ends, giving up after 60 seconds.
    while (player->IsPlaying() && std::chrono::steady_clock::now() < deadline) {
        player->DecodeStep();
        player->Render(block.data(), 4410);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(player->IsPlaying());
    EXPECT_TRUE(switchOn());  // the tick's position query delivers the end
    // The position query delivers the end to the state callback, which turns the switch off and
    // clears the file name.
    player->GetPosition();
    EXPECT_FALSE(switchOn());
    EXPECT_EQ(player->GetFileName().toStdString(), "");
    // The switch starts it again.
    mainList->setCursor(0, false, true);
    // The cursor is set again before the press so the switch has a row to start.
    pressSwitch();
    EXPECT_EQ(playing(), a);
}

TEST_F(PreviewHandlers, AFileThatDoesNotOpenLeavesTheSwitchOff) {
    addTrack(mainList, "a.wav");
    // The row's file goes before the preview.
    std::remove(dir.file("a.wav").c_str());
    mainList->setCursor(0, false, true);
    pressSwitch();
    EXPECT_EQ(playing(), "");
    EXPECT_FALSE(switchOn());
}

class VideoChoiceHandlers : public ControlFixture {
protected:
    // The video handlers are bound, and deck 1's effect and the transition are set to the same
    // values in SetUp and TearDown, so each test starts from and leaves one known state.
    void SetUp() override {
        ControlFixture::SetUp();
        bindVideoHandlers(manager.get());
        SetVideoEffect(1, 0, 1);
        SetVideoTransition(0);
    }
    void TearDown() override {
        SetVideoEffect(1, 0, 1);
        SetVideoTransition(0);
        ControlFixture::TearDown();
    }
    MvNodeDropDown* dropDown(int nodeId, int deck, int items) {
        // The drop-down gets as many items as the mix offers, so the index selected exists; a
        // missing node is returned unfilled for the test to check.
        auto* d = node<MvNodeDropDown>(nodeId, deck);
        if (d)
            for (int i = 0; i < items; ++i) d->addItem(MvString("item"));
        return d;
    }
    LogCapture log;
};

TEST_F(VideoChoiceHandlers, AnEffectItemSelectsTheEffectOfItsDeck) {
    MvNodeDropDown* effects = dropDown(nid_dropdown_video_fx, 1, GetVideoEffectCount());
    ASSERT_NE(effects, nullptr);
    // Selecting with notification runs the handler, which logs the index, the node's tag and the
    // deck, and sets the effect of that deck only.
    effects->selectItem(2, true);
    const std::string line = "FVideoFXOnChange param=2, tag=" + std::to_string(effects->tag) + ", deck=1";
    EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(videoEffectOf(1), 2);
    EXPECT_EQ(videoEffectOf(0), 0);
    // Deck 0's drop-down leaves deck 1 alone.
    MvNodeDropDown* deck0 = dropDown(nid_dropdown_video_fx, 0, GetVideoEffectCount());
    ASSERT_NE(deck0, nullptr);
    deck0->selectItem(4, true);
    EXPECT_EQ(videoEffectOf(0), 4);
    EXPECT_EQ(videoEffectOf(1), 2);
    // Deck 0 is set back here because TearDown resets only deck 1.
    SetVideoEffect(0, 0, 1);
}

TEST_F(VideoChoiceHandlers, ATransitionItemSelectsTheTransition) {
    MvNodeDropDown* transitions = dropDown(nid_dropdown_video_transition, -1, GetVideoTransitionCount());
    ASSERT_NE(transitions, nullptr);
    // With notification the transition handler logs its line with deck -1 and sets the mix's
    // transition to the selected index.
    transitions->selectItem(3, true);
    const std::string line = "FVideoTransitionOnChange param=3, tag=" + std::to_string(transitions->tag) + ", deck=-1";
    EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(videoTransition(), 3);
    // Selected without notification (the set-up showing it): the mix is not told.
    transitions->selectItem(5, false);
    EXPECT_EQ(videoTransition(), 3);
}
