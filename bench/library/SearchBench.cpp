// Search as the user types, sorting and filtering, over 100,000 generated tracks and a
// 100,000-row list.
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/TrackGenerator.h"

namespace {

constexpr int kTracks = 100000;
const char* const kTyped = "madness 12";

// A database of 100,000 tracks installed as the instance, with its database list.
struct SearchLibrary {
    SearchLibrary() {
        db = std::make_unique<MvMusicDatabase>();
        MvMusicDatabase::setInstance(db.get());
        std::vector<int> ids = trackgen::fillDatabase(*db, kTracks);
        all = MvTrackList::create(MvString("database"), true, kListDatabase, -1);
        for (int id : ids) {
            MvTrackListItem row;
            row.trackId = id;
            all->insertItem(row, -1, false, true);
        }
        results = MvTrackList::create(MvString("search"), false, kListSearchResults, -1);
    }
    ~SearchLibrary() {
        MvTrackList::destroy(all);
        MvTrackList::destroy(results);
        MvMusicDatabase::setInstance(nullptr);
    }
    std::unique_ptr<MvMusicDatabase> db;
    MvTrackList* all = nullptr;
    MvTrackList* results = nullptr;
};

SearchLibrary& searchLibrary() {
    static SearchLibrary* const lib = new SearchLibrary;
    return *lib;
}

MvString prefix(int n) { return MvString(std::string(kTyped, size_t(n)).c_str()); }

}  // namespace

// The first search of a session: every search text is built.
static void BM_SearchCold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<MvMusicDatabase>();
        trackgen::fillDatabase(*db, kTracks);
        MvTrackList* results = MvTrackList::create(MvString("search"), false, kListSearchResults, -1);
        state.ResumeTiming();
        db->search(MvString("m"), results);
        state.PauseTiming();
        state.counters["rows"] = results->getCount();
        MvTrackList::destroy(results);
        db.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SearchCold)->Unit(benchmark::kMillisecond)->Iterations(2);

// One search per iteration for the n-th prefix of the typed query, caches warm.
static void BM_SearchKeystroke(benchmark::State& state) {
    SearchLibrary& lib = searchLibrary();
    const MvString query = prefix(int(state.range(0)));
    lib.db->search(query, lib.results);  // warm
    for (auto _ : state) lib.db->search(query, lib.results);
    state.counters["rows"] = lib.results->getCount();
}
BENCHMARK(BM_SearchKeystroke)->DenseRange(1, 10)->Unit(benchmark::kMillisecond);

// Lookups of the render thread while the GUI searches: the worst wait.
static void BM_GetTrackDuringSearch(benchmark::State& state) {
    SearchLibrary& lib = searchLibrary();
    std::atomic<bool> running{true};
    std::thread gui([&] {
        int n = 1;
        while (running) {
            lib.db->search(prefix(n), lib.results);
            n = n % 10 + 1;
        }
    });
    double worstMs = 0;
    MvTrackDetails out;
    int id = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        lib.db->getTrack(id, &out);
        worstMs = std::max(worstMs,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        id = (id + 7919) % kTracks;
    }
    running = false;
    gui.join();
    state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_GetTrackDuringSearch)->MinTime(2.0);

// One sort of the 100,000-row list per iteration, directions alternating.
static void BM_SortColumn(benchmark::State& state) {
    SearchLibrary& lib = searchLibrary();
    const int column = int(state.range(0));
    bool ascending = true;
    for (auto _ : state) {
        lib.all->sort(column, ascending);
        ascending = !ascending;
    }
    lib.all->restoreOrder();
}
BENCHMARK(BM_SortColumn)->DenseRange(1, 11)->Unit(benchmark::kMillisecond);

// The media-type filter on every list: the 100,000-row list, a history and 20
// playlists. The clearing is not timed.
static void BM_FilterAllLists(benchmark::State& state) {
    SearchLibrary& lib = searchLibrary();
    std::vector<MvTrackList*> more;
    more.push_back(MvTrackList::create(MvString("history"), true, kListHistory, -1));
    for (int i = 0; i < 20; ++i) more.push_back(MvTrackList::create(MvString("playlist"), true, kListPlaylist, -1));
    for (size_t l = 0; l < more.size(); ++l) {
        for (int i = 0; i < (l == 0 ? 2000 : 100); ++i) {
            MvTrackListItem row;
            row.trackId = int((l * 997 + size_t(i) * 31) % kTracks);
            more[l]->insertItem(row, -1, false, true);
        }
    }
    for (auto _ : state) {
        setFilterOnAllLists(nullptr, 1, -1, -1, -1, -1, MvString(), MvString(), false, -1, -1, false);
        state.PauseTiming();
        state.counters["shown"] = lib.all->getCount();
        clearFilterOnAllLists(false);
        state.ResumeTiming();
    }
    for (MvTrackList* l : more) MvTrackList::destroy(l);
}
BENCHMARK(BM_FilterAllLists)->Unit(benchmark::kMillisecond);
