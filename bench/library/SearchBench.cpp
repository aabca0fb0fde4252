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

#include "AllocationCounter.h"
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
    ~SearchLibrary();
    std::unique_ptr<MvMusicDatabase> db;
    MvTrackList* all = nullptr;
    MvTrackList* results = nullptr;
};

SearchLibrary* g_shared = nullptr;  // the one every warm benchmark uses

SearchLibrary::~SearchLibrary() {
    MvTrackList::destroy(all);
    MvTrackList::destroy(results);
    // A library made for one benchmark gives the instance back to the shared one.
    MvMusicDatabase::setInstance(g_shared && g_shared != this ? g_shared->db.get() : nullptr);
}

SearchLibrary& searchLibrary() {
    static SearchLibrary* const lib = g_shared = new SearchLibrary;
    MvMusicDatabase::setInstance(lib->db.get());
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
// Each iteration types the query from its first letter up to the n-th: the n-th
// search narrows the one before it, as when the user types. The figure is the time per
// keystroke; allocations are counted per result row.
static void BM_SearchKeystroke(benchmark::State& state) {
    SearchLibrary& lib = searchLibrary();
    const int n = int(state.range(0));
    lib.db->search(prefix(n), lib.results);  // warm
    const MvString empty;
    std::vector<MvString> typed;
    for (int i = 1; i <= n; ++i) typed.push_back(prefix(i));
    uint64_t allocations = 0;
    double rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lib.db->search(MvString("x"), lib.results);  // a fresh start: nothing to narrow
        state.ResumeTiming();
        for (int i = 0; i + 1 < n; ++i) lib.db->search(typed[size_t(i)], lib.results);
        const uint64_t before = heapAllocations();
        lib.db->search(typed.back(), lib.results);
        state.PauseTiming();
        allocations += heapAllocations() - before;
        rows += lib.results->getCount();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);  // keystrokes
    state.counters["ms_per_keystroke"] =
        benchmark::Counter(double(state.iterations() * n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rows"] = lib.results->getCount();
    state.counters["allocs_per_row"] = rows > 0 ? double(allocations) / rows : double(allocations);
}
BENCHMARK(BM_SearchKeystroke)->DenseRange(1, 10)->Unit(benchmark::kMillisecond);

// A keystroke right after an analysis result changed one track's tempo text: the index
// patches that track's text and searches again.
static void BM_SearchKeystrokeAfterAnalysis(benchmark::State& state) {
    SearchLibrary& lib = searchLibrary();
    const MvString query = prefix(int(state.range(0)));
    lib.db->search(query, lib.results);  // warm
    int id = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MvTrackDetails t;
        lib.db->getTrack(id, &t);
        lib.db->updateTrackAnalysis(t.tags[kTagFileName], 100.0f + float(id % 60), -1, false, nullptr, false, 0);
        id = (id + 7919) % kTracks;
        state.ResumeTiming();
        lib.db->search(query, lib.results);
    }
    state.counters["rows"] = lib.results->getCount();
}
BENCHMARK(BM_SearchKeystrokeAfterAnalysis)->Arg(1)->Arg(2)->Arg(7)->Unit(benchmark::kMillisecond);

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
// Keys are cached per track and column: the first click on a header makes them, the
// ones after it reuse them. Allocations per row are those of the sorts after the first.
static void BM_SortColumn(benchmark::State& state) {
    SearchLibrary& lib = searchLibrary();
    const int column = int(state.range(0));
    bool ascending = true;
    lib.all->sort(column, ascending);
    lib.all->restoreOrder();
    const uint64_t before = heapAllocations();
    for (auto _ : state) {
        lib.all->sort(column, ascending);
        ascending = !ascending;
    }
    state.counters["allocs_per_row"] =
        double(heapAllocations() - before) / double(state.iterations()) / double(lib.all->getCount());
    lib.all->restoreOrder();
}
BENCHMARK(BM_SortColumn)->DenseRange(1, 11)->Unit(benchmark::kMillisecond);

// The first click on a header: no key of the column is made yet (a fresh library per
// iteration, its making not timed).
static void BM_SortColumnFirstClick(benchmark::State& state) {
    const int column = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto lib = std::make_unique<SearchLibrary>();
        state.ResumeTiming();
        lib->all->sort(column, true);
        state.PauseTiming();
        lib.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortColumnFirstClick)->DenseRange(1, 11)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();

// Rows read as the render thread draws them while the list is sorted (keys made anew
// each time) and filtered: the longest wait for one row.
static void BM_RowReadDuringSort(benchmark::State& state) {
    std::atomic<bool> running{true};
    std::atomic<double> worstMs{0};
    std::atomic<MvTrackList*> reading{nullptr};
    std::thread reader([&] {
        MvTrackListItem item;
        MvTrackDetails t;
        int r = 0;
        while (running) {
            MvTrackList* list = reading.load();
            if (!list) {
                std::this_thread::yield();
                continue;
            }
            const auto t0 = std::chrono::steady_clock::now();
            list->getItemTrack(r, &item, &t);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (ms > worstMs) worstMs = ms;
            r = (r + 7919) % kTracks;
        }
    });
    int column = 1;
    for (auto _ : state) {
        state.PauseTiming();
        reading = nullptr;
        auto lib = std::make_unique<SearchLibrary>();
        reading = lib->all;
        state.ResumeTiming();
        lib->all->sort(column, true);
        setFilterOnAllLists(nullptr, 0, -1, -1, -1, -1, MvString(), MvString(), false, -1, -1, false);
        clearFilterOnAllLists(false);
        state.PauseTiming();
        reading = nullptr;
        lib.reset();
        column = column % 11 + 1;
        state.ResumeTiming();
    }
    running = false;
    reader.join();
    state.counters["worst_wait_ms"] = worstMs.load();
}
BENCHMARK(BM_RowReadDuringSort)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same reader with nothing sorted or filtered, for as long: the longest wait the
// machine's own load makes, the floor of the figure above.
static void BM_RowReadIdle(benchmark::State& state) {
    auto lib = std::make_unique<SearchLibrary>();
    double worstMs = 0;
    for (auto _ : state) {
        MvTrackListItem item;
        MvTrackDetails t;
        int r = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            const auto t0 = std::chrono::steady_clock::now();
            lib->all->getItemTrack(r, &item, &t);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            worstMs = std::max(worstMs, ms);
            r = (r + 7919) % kTracks;
        }
    }
    state.counters["worst_wait_ms"] = worstMs;
}
BENCHMARK(BM_RowReadIdle)->Unit(benchmark::kMillisecond)->Iterations(1);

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
