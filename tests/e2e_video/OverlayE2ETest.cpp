// The overlay items in the program's real start-up and render loop: a banner list made
// as the next-singer display makes it (black background, heading, one singer line),
// handed over from the GUI thread, shows on the video canvas while no deck plays, is
// hidden by the per-frame tick while a track plays on deck A and comes back when it
// stops. One program start per test process.
#include "e2e_video/VideoE2E.h"

#include "gui/MvOverlayGraphics.h"
#include "opengl_directx/MvVideoOverlay.h"

#include <wx/image.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>

namespace {

// The producer's lists live as long as the process: the render thread releases what
// they hold at its end.
MvOverlayItem g_banner[6];

void initText(MvOverlayItem& item, const char* text, double top, double size, int fontSize, float r, float g,
              float b) {
    item.type = kOverlayText;
    std::snprintf(item.text, sizeof item.text, "%s", text);
    std::snprintf(item.fontName, sizeof item.fontName, "%s", "Arial");
    item.left = 0.5;
    item.top = top;
    item.width = size;
    item.height = size;
    item.fontSize = fontSize;
    item.fontStyle = -1;
    item.red = r;
    item.green = g;
    item.blue = b;
    item.opacity = 1.0;
    item.keepAspect = 1;
    item.heightIsReference = 1;
}

// Bluish pixels (the heading's 0.6, 0.6, 1.0 and its anti-aliased edges over black)
// inside and outside the heading's rows (0.8 from the bottom, 0.15 high).
struct HeadingCount {
    int inside = 0, outside = 0;
    std::array<int, 3> brightest{0, 0, 0};
};
HeadingCount headingPixels(const VideoE2E::Picture& p) {
    HeadingCount c;
    const int top = int(p.height * (0.2 - 0.075)) - 2, bottom = int(p.height * (0.2 + 0.075)) + 2;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const auto px = p.at(x, y);
            const bool bluish = px[2] > 60 && px[2] > px[0] + 25 && px[2] > px[1] + 25 && std::abs(px[0] - px[1]) < 12;
            if (!bluish) continue;
            if (y >= top && y <= bottom) {
                ++c.inside;
                if (px[2] > c.brightest[2]) c.brightest = px;
            } else {
                ++c.outside;
            }
        }
    return c;
}

}  // namespace

TEST(Overlay, BannerShowsWhileNoDeckPlaysAndHidesWhileDeckAPlays) {
    VideoE2E e2e;
    if (e2e.secondStart()) GTEST_SKIP() << e2e.reason();
    ASSERT_TRUE(e2e.started()) << e2e.reason();
    AppHarness& app = e2e.app();

    // The banner's background picture.
    const std::string background = app.home() + "/black160x90.png";
    {
        wxImage black(160, 90);
        black.SetRGB(wxRect(0, 0, 160, 90), 0, 0, 0);
        wxLogNull quiet;
        ASSERT_TRUE(black.SaveFile(background, wxBITMAP_TYPE_PNG));
    }
    ASSERT_TRUE(isVideoOverlayListFree(g_banner));
    MvOverlayItem& picture = g_banner[0];
    picture.type = kOverlayPicture;
    std::snprintf(picture.text, sizeof picture.text, "%s", background.c_str());
    picture.left = 0.0;
    picture.top = 0.0;
    picture.width = 2.0;
    picture.height = 2.0;
    picture.keepAspect = 1;
    picture.heightIsReference = 1;
    initText(g_banner[1], "Next singer ...", 0.8, 0.15, 72, 0.6f, 0.6f, 1.0f);
    initText(g_banner[2], "1. Anna: Artist - Title", 0.6, 0.085, 48, 1.0f, 1.0f, 1.0f);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(loadOverlayItemGraphics(&g_banner[i], 0, 0), 1) << i;
    SetVideoOverlayItems(g_banner, 3, 1);

    // No deck plays: the heading in its colour in its place.
    VideoE2E::Picture shown;
    ASSERT_TRUE(e2e.readCanvasUntil(&shown, [](const VideoE2E::Picture& p) { return headingPixels(p).inside > 20; }))
        << "the heading never showed";
    HeadingCount heading = headingPixels(shown);
    EXPECT_EQ(heading.outside, 0);
    EXPECT_NEAR(heading.brightest[0], 153, 8);
    EXPECT_NEAR(heading.brightest[1], 153, 8);
    EXPECT_NEAR(heading.brightest[2], 255, 8);
    EXPECT_FALSE(isVideoOverlayListFree(g_banner));  // being drawn

    // A 3-s track on deck A: hidden by the tick while it plays.
    const std::string track = e2e.solidVideo("green", "green", 3);
    ASSERT_TRUE(e2e.loadAndPlay(0, track)) << "the track did not play";
    VideoE2E::Picture playing;
    ASSERT_TRUE(e2e.readCanvasUntil(&playing, [](const VideoE2E::Picture& p) {
        return g_decks[0]->IsPlaying() && headingPixels(p).inside == 0;
    })) << "the banner stayed while deck A played";

    // The track ends: the banner returns.
    ASSERT_TRUE(app.pumpUntil([] { return !g_decks[0]->IsPlaying(); })) << "the track did not end";
    VideoE2E::Picture back;
    ASSERT_TRUE(e2e.readCanvasUntil(&back, [](const VideoE2E::Picture& p) { return headingPixels(p).inside > 20; }))
        << "the banner did not come back";
    heading = headingPixels(back);
    EXPECT_EQ(heading.outside, 0);
    EXPECT_NEAR(heading.brightest[2], 255, 8);
}
