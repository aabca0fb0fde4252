// Where the shell meets the video mix: the video dropdowns' contents, the first tick's
// requests and the overlays' visibility, and both crossfader paths to the video
// crossfader.
#include "ControlTestSupport.h"

#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "opengl_directx/MvVideoMix.h"

#include <string>
#include <vector>

using namespace controltest;

namespace {

// Reads a node's drop-down entries in menu order as standard strings. A null node or one that is
// not an MvNodeDropDown gives an empty list, because dynamic_cast yields null. A wrong node
// therefore fails the comparison instead of crashing.
std::vector<std::string> items(MvDrawNode* node) {
    std::vector<std::string> out;
    auto* dropDown = dynamic_cast<MvNodeDropDown*>(node);
    if (!dropDown) return out;
    for (int i = 0; i < dropDown->getItemCount(); ++i) out.push_back(dropDown->getMenu()->getItemText(i).toStdString());
    return out;
}

}  // namespace

class VideoMixSeams : public ControlFixture {
protected:
    // Resets the video mix before each test, so effect, transition, overlay and crossfader values
    // from an earlier test cannot leak in.
    void SetUp() override {
        ControlFixture::SetUp();
        resetVideoMixForTest();
    }
    // Resets the mix again and puts the crossfaders back to locked (1), since the crossfader test
    // leaves them at 0.
    void TearDown() override {
        resetVideoMixForTest();
        g_crossfadersLocked.store(1);
        ControlFixture::TearDown();
    }
};

TEST_F(VideoMixSeams, DropDownsHoldTheElevenNamesRowByIndex) {
    makeDecks(2);
    // The drop-downs are checked after the second node-setup pass has run on the two decks.
    setUpNodesSecondPass(manager.get());
    const std::vector<std::string> effects{"None", "Water", "ZoomBlur", "Invert", "Toon", "Tiles",
                                           "Red",  "Green", "Blue",     "B/W",    "Sepia"};
    const std::vector<std::string> transitions{"Fade",    "Cut",     "Slide H",  "Slide V", "Wave", "Circle",
                                               "Swipe H", "Swipe V", "Pixelate", "Blinds",  "Blur"};
    // The effect drop-down is per deck and is checked for decks 0 to 3, each starting on index 0
    // ("None"). The transition drop-down is global, hence deck -1.
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(items(manager->getNode(nid_dropdown_video_fx, d)), effects) << d;
        EXPECT_EQ(node<MvNodeDropDown>(nid_dropdown_video_fx, d)->getSelectedIndex(), 0);
    }
    EXPECT_EQ(items(manager->getNode(nid_dropdown_video_transition, -1)), transitions);
    EXPECT_EQ(node<MvNodeDropDown>(nid_dropdown_video_transition, -1)->getSelectedIndex(), 0);
}

TEST_F(VideoMixSeams, FirstTickAsksEffectZeroOnBothDecksAndTransitionZero) {
    // g_frameTick is global. Forcing firstTickDone back to false would reach later tests, so the
    // state is saved here and restored at the end; EXPECT failures do not stop the test before the
    // restore.
    const MvFrameTickState saved = g_frameTick;
    g_frameTick.firstTickDone = false;
    // Non-zero choices are set first so the first tick's requests for zero can be seen. Deck 0 has
    // 3, deck 1 has 4 and the transition is 2, and all three read 0 after the tick.
    SetVideoEffect(0, 3, 0);
    SetVideoEffect(1, 4, 0);
    SetVideoTransition(2);
    onFrameTick(1.0f / 60);
    EXPECT_EQ(videoEffectOf(0), 0);
    EXPECT_EQ(videoEffectOf(1), 0);
    EXPECT_EQ(videoTransition(), 0);
    // Later ticks leave the choices alone.
    SetVideoEffect(0, 3, 0);
    SetVideoTransition(2);
    // firstTickDone is now set, so this tick keeps effect 3 and transition 2.
    onFrameTick(1.0f / 60);
    EXPECT_EQ(videoEffectOf(0), 3);
    EXPECT_EQ(videoTransition(), 2);
    g_frameTick = saved;
}

TEST_F(VideoMixSeams, OverlaysShowWhileNoVideoDeckPlays) {
    makeDecks(2);
    // The overlays are hidden first, so the check proves that the tick turned them back on.
    SetVideoOverlaysVisible(0);
    MvFrameTickState state;
    // With firstTickDone already true, only the regular duties run and the first-tick requests are
    // skipped.
    state.firstTickDone = true;
    runFrameTickDuties(state, manager.get(), nullptr, 1.0f / 60);
    EXPECT_TRUE(videoOverlaysVisible());
}

TEST_F(VideoMixSeams, BothCrossfaderPathsSetTheVideoCrossfader) {
    bindMixerHandlers(manager.get());
    auto* crossfader = node<MvNodeSliderKnob>(nid_crossfader, -1);
    auto* video = node<MvNodeSliderKnob>(nid_cf_video, -1);
    auto* videoAlt = node<MvNodeSliderKnob>(nid_cf_video_alt, -1);
    // ASSERT rather than EXPECT, because the steps below call these handlers and a null one would
    // crash the test.
    ASSERT_NE(crossfader->onPress, nullptr);
    ASSERT_NE(video->onRelease, nullptr);
    // Locked: the main crossfader drives the video one, and the video sliders go through it.
    g_crossfadersLocked.store(1);
    // A slider value is divided by 127: 127 gives 1.0, 0 gives 0.0 and 64 gives 64/127 ≈ 0.504.
    crossfader->onPress(127, 0, -1, crossfader);
    EXPECT_DOUBLE_EQ(videoCrossfader(), 1.0);
    video->onRelease(0, 0, -1, video);
    EXPECT_DOUBLE_EQ(videoCrossfader(), 0.0);
    // Unlocked: the video sliders alone, the main crossfader no more.
    g_crossfadersLocked.store(0);
    videoAlt->onRelease(64, 0, -1, videoAlt);
    EXPECT_DOUBLE_EQ(videoCrossfader(), 64 / 127.0);
    EXPECT_EQ(video->getValue(), 64) << "the other video slider follows";
    // Unlocked, the main crossfader at 127 leaves the video crossfader at 64/127.
    crossfader->onPress(127, 0, -1, crossfader);
    EXPECT_DOUBLE_EQ(videoCrossfader(), 64 / 127.0);
}
