// The video mix in the program: red on deck A and blue on deck B, both playing; the
// crossfader slider moved through its handler to 0, 64 and 127 shows red, the fade and
// blue on the video canvas and in the skin's "video_preview".
#include "VideoE2E.h"

#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/tables/MvNodeIds.h"
#include "opengl_directx/MvVideoMix.h"

#include <array>
#include <string>

TEST(Mix, CrossfaderTakesTheVideoFromDeckAToDeckB) {
    VideoE2E e2e;
    if (e2e.secondStart()) GTEST_SKIP() << e2e.reason();
    ASSERT_TRUE(e2e.started()) << e2e.reason();
    const std::string red = e2e.solidVideo("red", "red", 30, 440);
    const std::string blue = e2e.solidVideo("blue", "blue", 30, 660);
    ASSERT_TRUE(e2e.loadAndPlay(0, red)) << "deck A does not play its video";
    ASSERT_TRUE(e2e.loadAndPlay(1, blue)) << "deck B does not play its video";
    // A video deck plays: the overlay items give way.
    ASSERT_TRUE(e2e.app().pumpUntil([] { return !videoOverlaysVisible(); }));

    MvMainFrame* frame = g_mainFrame.load();
    ASSERT_NE(frame, nullptr);
    MvDrawNode* crossfader = frame->getSkinManager()->getNode(nid_crossfader, -1);
    ASSERT_NE(crossfader, nullptr);

    struct Step {
        int value;
        std::array<int, 3> colour;
    };
    for (const Step& step : {Step{0, {255, 0, 0}}, Step{64, {142, 0, 65}}, Step{127, {0, 0, 255}}}) {
        SCOPED_TRACE(step.value);
        ASSERT_TRUE(controlSliderSetValue(crossfader, step.value, true));
        EXPECT_DOUBLE_EQ(videoCrossfader(), step.value / 127.0);
        // The video canvas: its centre.
        VideoE2E::Picture canvas;
        std::array<int, 3> centre{-1, -1, -1};
        bool canvasShows = false;
        for (int attempt = 0; attempt < 600 && !canvasShows; ++attempt) {
            if (!e2e.readCanvas(&canvas) || canvas.width < 2 || canvas.height < 2) break;
            centre = canvas.at(canvas.width / 2, canvas.height / 2);
            canvasShows = VideoE2E::near(centre, step.colour, 3);
        }
        EXPECT_TRUE(canvasShows) << "canvas centre " << centre[0] << ", " << centre[1] << ", " << centre[2];
        // The skin's "video_preview" (160 x 90 at the skin's scale): most of its pixels.
        VideoE2E::Picture skin;
        int matching = 0;
        bool skinShows = false;
        for (int attempt = 0; attempt < 600 && !skinShows; ++attempt) {
            if (!e2e.readSkin(&skin)) break;
            matching = VideoE2E::countNear(skin, step.colour, 3);
            skinShows = matching >= 1500;
        }
        EXPECT_TRUE(skinShows) << matching << " pixels of the colour in the skin";
    }
}
