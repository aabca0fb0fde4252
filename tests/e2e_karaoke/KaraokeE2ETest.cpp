// Karaoke through the program's real start-up, tick and render loop, on a JACK server
// of the test's own with the video window shown: a side list of three generated tracks
// with singer names shows the three singers on the video canvas; `load_next_singer`
// plays the first row on deck A and takes it out of the side list, and once the deck is
// done the canvas shows the two singers left. One program start per test process.
#include "e2e_video/VideoE2E.h"

#include "audio/DeckTestSupport.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/handlers/MvKaraokeHandlers.h"
#include "main_dj/tables/MvNodeIds.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

void writeTone(const std::string& path, int seconds, double hz) {
    std::vector<int16_t> samples(size_t(seconds) * 44100 * 2);
    for (size_t n = 0; n < samples.size() / 2; ++n)
        samples[2 * n] = samples[2 * n + 1] =
            int16_t(std::lrint(8000.0 * std::sin(2 * M_PI * hz * double(n) / 44100.0)));
    decktest::writeWav(path, samples);
}

// White text pixels in the band of a singer line centred at `top` (0 bottom, 1 top of
// the picture; the line is 0.085 of the height).
int whiteInLine(const VideoE2E::Picture& p, double top) {
    const int centre = int(p.height * (1.0 - top));
    const int half = int(p.height * 0.085 / 2) + 2;
    int count = 0;
    for (int y = std::max(0, centre - half); y < std::min(p.height, centre + half); ++y)
        for (int x = 0; x < p.width; ++x) {
            const auto px = p.at(x, y);
            if (px[0] > 150 && px[1] > 150 && px[2] > 150) ++count;
        }
    return count;
}

// The banner's singer lines the canvas shows (lines at 0.6, 0.425 and 0.25 in turn).
int shownLines(const VideoE2E::Picture& p) {
    int lines = 0;
    for (double top : {0.6, 0.425, 0.25})
        if (whiteInLine(p, top) > 20) ++lines;
    return lines;
}

}  // namespace

TEST(Karaoke, NextSingerPlaysRowZeroOnDeckAAndTheBannerNamesTheTwoLeft) {
    VideoE2E e2e;
    if (e2e.secondStart()) GTEST_SKIP() << e2e.reason();
    ASSERT_TRUE(e2e.started()) << e2e.reason();
    AppHarness& app = e2e.app();

    auto* sidelist = dynamic_cast<MvNodePlaylist*>(getControlNode(nid_sidelist, -1));
    ASSERT_NE(sidelist, nullptr);
    MvTrackListRef list;
    ASSERT_TRUE(app.pumpUntil([&] { return bool(list = sidelist->getShownList()); })) << "the side list shows no list";
    MvMusicDatabase* database = MvMusicDatabase::getInstance();
    ASSERT_NE(database, nullptr);

    // Three short tracks with their singers, added as a drop adds them (notified).
    const char* singers[3] = {"Anna", "Bert", "Cleo"};
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const std::string path = app.home() + "/" + singers[i] + ".wav";
        writeTone(path, 3, 330.0 + 110.0 * i);
        database->addFileToList(MvString(path.c_str()), nullptr);
        MvTrackDetails track;
        ASSERT_TRUE(database->getTrackByIdOrPath(-1, MvString(path.c_str()), &track)) << path;
        MvTrackListItem item;
        item.trackId = track.id;
        item.singerName = MvString(singers[i]);
        list->insertItem(item, -1, true, true);
        paths.push_back(path);
    }
    // Updates that found both banks busy go over with the tick.
    ASSERT_TRUE(app.pumpUntil([] { return nextSingerBannerLines().size() == 3; }))
        << nextSingerBannerLines().size() << " singer lines handed over";
    EXPECT_EQ(nextSingerBannerLines()[0].compare(0, 8, "1. Anna:"), 0) << nextSingerBannerLines()[0];

    // No deck plays: the three singers on the canvas.
    VideoE2E::Picture picture;
    ASSERT_TRUE(e2e.readCanvasUntil(&picture, [](const VideoE2E::Picture& p) { return shownLines(p) == 3; }))
        << "the banner's three lines never showed";

    // The next singer: row 0 plays on deck A at once (nothing played before: no question).
    ASSERT_TRUE(controlButtonCallRelease(getControlNode(nid_load_next_singer, -1), 0));
    ASSERT_TRUE(app.pumpUntil([&] {
        MvLockShared lock(&g_decks[0]->detailsLock);
        return g_decks[0]->requestedPath.toStdString() == paths[0];
    })) << "deck A was not asked to load Anna's track";
    ASSERT_TRUE(app.pumpUntil([] { return g_decks[0]->GetLength() > 0 && g_decks[0]->IsPlaying(); }))
        << "Anna's track did not play";
    ASSERT_EQ(list->getCount(), 2);
    EXPECT_EQ(list->getSingerName(0).toStdString(), "Bert");
    EXPECT_EQ(list->getSingerName(1).toStdString(), "Cleo");
    ASSERT_TRUE(app.pumpUntil([] { return nextSingerBannerLines().size() == 2; }))
        << nextSingerBannerLines().size() << " singer lines handed over";
    const std::vector<std::string> handed = nextSingerBannerLines();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].compare(0, 8, "1. Bert:"), 0) << handed[0];
    EXPECT_EQ(handed[1].compare(0, 8, "2. Cleo:"), 0) << handed[1];

    // Deck A's track ends: the video mix draws the banner it took over, two singers.
    ASSERT_TRUE(app.pumpUntil([] { return !g_decks[0]->IsPlaying(); })) << "the track did not end";
    ASSERT_TRUE(e2e.readCanvasUntil(&picture, [](const VideoE2E::Picture& p) { return shownLines(p) == 2; }))
        << "the banner did not show the two singers left";
    EXPECT_GT(whiteInLine(picture, 0.6), 20);
    EXPECT_GT(whiteInLine(picture, 0.425), 20);
    EXPECT_EQ(whiteInLine(picture, 0.25), 0);
}
