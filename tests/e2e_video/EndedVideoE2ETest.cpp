// A video played to its end on deck B, in the program: the deck stops at its cue point and
// its displays say so; from then on, with nothing changing, the video passes draw
// nothing into the decks' textures or the mix and present nothing on the canvas. What
// the idle process costs before the video was loaded and after it ended is printed.
#include "VideoE2E.h"

#include "common/MvUtils.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/tables/MvNodeIds.h"
#include "opengl_directx/MvVideoMix.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace std::chrono_literals;

namespace {

std::string nodeText(int nodeId, int deck) {
    auto* text = dynamic_cast<MvNodeText*>(getControlNode(nodeId, deck));
    return text ? text->getText().toStdString() : std::string();
}

// The process's share of one core while the program runs its events for a while.
double idleCoreShare(AppHarness& app, std::chrono::milliseconds time) {
    auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    };
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    app.pumpFor(time);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (cpuSeconds() - cpu0) / wall;
}

}  // namespace

TEST(Ended, AVideoAtItsEndStopsAtItsCueAndTheVideoPassesDrawNothingMore) {
    VideoE2E e2e;
    ASSERT_TRUE(e2e.started()) << e2e.reason();
    AppHarness& app = e2e.app();
    MvGLSurface& canvas = e2e.window()->canvas->surface();
    app.pumpFor(3s);
    const double before = idleCoreShare(app, 5s);

    const std::string clip = e2e.solidVideo("short", "red", 3);
    ASSERT_TRUE(e2e.loadAndPlay(1, clip)) << "deck B does not play its video";
    CSoundSource* deck = g_decks[1];
    MvVideoSourceRenderer* renderer = g_videoSourceRenderers[1].load();
    const int length = deck->GetLength();

    // At its end the deck stops and goes back to its cue point, the start.
    // (It stops first, and is put back at its cue a step later.)
    ASSERT_TRUE(app.pumpUntil([&] { return !deck->IsPlaying(); }, 120s)) << "the deck plays on";
    EXPECT_TRUE(app.pumpUntil([&] { return deck->GetPosition() == 0; })) << "position " << deck->GetPosition();
    char whole[32];
    formatTime(length, 44100, whole, nullptr, 0);
    EXPECT_TRUE(app.pumpUntil([&] {
        return nodeText(nid_deck_elapsed, 1) == "00:00.0" && nodeText(nid_deck_remained, 1) == whole;
    })) << "elapsed '" << nodeText(nid_deck_elapsed, 1) << "', remaining '" << nodeText(nid_deck_remained, 1)
        << "', length " << whole;
    EXPECT_FALSE(deck->IsPlaying()) << "the deck started again";

    // The picture of the cue point comes up; then the renderer uploads nothing more.
    int64_t uploads = -1, passesAt = 0;
    ASSERT_TRUE(app.pumpUntil([&] {
        if (renderer->uploads.load() != uploads) {
            uploads = renderer->uploads.load();
            passesAt = canvas.passes.load();
        }
        return canvas.passes.load() > passesAt + 30;
    }, 120s)) << "the renderer keeps uploading";

    // Nothing changes: nothing is drawn into the video textures, nothing presented.
    const MvVideoMixCounters mix = videoMixCounters();
    const int64_t presents = canvas.presents.load(), passes = canvas.passes.load();
    ASSERT_TRUE(app.pumpUntil([&] { return canvas.passes.load() > passes + 60; }));
    EXPECT_EQ(videoMixCounters().effectPasses, mix.effectPasses) << "the decks' textures were drawn again";
    EXPECT_EQ(videoMixCounters().mixPasses, mix.mixPasses) << "the mix was drawn again";
    EXPECT_EQ(canvas.presents.load(), presents) << "the canvas was presented again";
    EXPECT_EQ(renderer->uploads.load(), uploads);

    const double after = idleCoreShare(app, 5s);
    std::printf("idle program: %.1f %% of a core before the video was loaded, %.1f %% after it ended\n", before * 100,
                after * 100);
    ::testing::Test::RecordProperty("idle_cpu_percent_before_video", std::to_string(before * 100));
    ::testing::Test::RecordProperty("idle_cpu_percent_after_video_ended", std::to_string(after * 100));
}
