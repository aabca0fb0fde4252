// The karaoke next-singer banner rebuilt from a side list of ten named rows: three
// singer lines, the heading and the background picture prepared as the video renderer
// takes them (text pictures drawn, the picture read), then taken over and released as
// a video pass does.
//
// BM_NextSingerBanner: the rebuild, on the shell's worker (the ask and the wait for the
// worker timed together). BM_NextSingerBannerAsk: what the thread that changed the side
// list pays (the render thread's tick when the automix takes a row, inside the skin's
// lock): the ask alone, the worker idle before each.
//
// Counters: frame_share_pct is one rebuild (one ask) as a share of a 16.7 ms video
// frame; items is the number of items handed over per rebuild.
#include <benchmark/benchmark.h>
#include "support/TestPaths.h"

#include "audio/DeckTestSupport.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvTrackList.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvShellTasks.h"
#include "main_dj/handlers/MvKaraokeHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "opengl_directx/MvVideoOverlay.h"

#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

// timeAskOnly: only the ask is timed; the worker's rebuild is waited for untimed.
void runBannerBench(benchmark::State& state, bool timeAskOnly) {
    registerStandardNodeClasses();
    auto manager = std::make_unique<MvSkinManager>(nullptr);
    setControlSkinManager(manager.get());
    decktest::FakeDatabase database;
    decktest::DatabaseInstall install(&database);
    const MvString savedInstall = g_installFolder;
    g_installFolder = MvString((std::string(QOVA_BINARY_DIR) + "/install-content").c_str());
    auto* sidelist = dynamic_cast<MvNodePlaylist*>(manager->getNode(nid_sidelist, -1));
    MvTrackList* list = MvTrackList::create(MvString("automix"), true, kListAutomix, -1);
    if (!sidelist) {
        state.SkipWithError("no side list node");
        return;
    }
    sidelist->setPendingList(list);
    sidelist->applyPendingList();
    for (int row = 0; row < 10; ++row) {
        MvTrackDetails t;
        t.tags[kTagFileName] = MvString(("/music/song" + std::to_string(row) + ".mp3").c_str());
        t.tags[kTagArtist] = MvString(("Artist of Song " + std::to_string(row)).c_str());
        t.tags[kTagTitle] = MvString(("Title of Song " + std::to_string(row)).c_str());
        database.addTrack(&t);
        database.add(t);
        MvTrackListItem item;
        item.trackId = t.id;
        item.singerName = MvString(("Singer Number " + std::to_string(row)).c_str());
        list->insertItem(item, -1, false, true);
    }
    releaseVideoOverlayLists();
    resetNextSingerBanner();
    int items = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        updateNextSingerBanner();
        if (!timeAskOnly) waitForShellTasks();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        waitForShellTasks();
        // The video pass: takes the new banner over and releases the one it replaces.
        SwapVideoOverlayItems(&items);
        state.ResumeTiming();
    }
    releaseVideoOverlayLists();
    resetNextSingerBanner();
    state.counters["items"] = items;
    if (state.iterations() > 0)
        state.counters["frame_share_pct"] = 100.0 * seconds / double(state.iterations()) / kFrameSeconds;
    MvTrackList::destroy(list);
    g_installFolder = savedInstall;
    setControlSkinManager(nullptr);
}
void BM_NextSingerBanner(benchmark::State& state) { runBannerBench(state, false); }
BENCHMARK(BM_NextSingerBanner)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NextSingerBannerAsk(benchmark::State& state) { runBannerBench(state, true); }
BENCHMARK(BM_NextSingerBannerAsk)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
