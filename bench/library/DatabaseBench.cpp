// The music database at library scale: adding, looking up and notifying at 100,000
// tracks.
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#include <memory>
#include <vector>

#include "support/TrackGenerator.h"

namespace {

constexpr int kTracks = 100000;

// One database of 100,000 generated tracks, shared by the lookup benchmarks.
struct Library {
    Library() {
        trackgen::Generator g;
        records.reserve(kTracks);
        for (int i = 0; i < kTracks; ++i) records.push_back(g.make(i));
        for (MvTrackDetails& r : records) db.addTrack(&r);
    }
    MvMusicDatabase db;
    std::vector<MvTrackDetails> records;
};

Library& library() {
    static Library* const lib = new Library;
    return *lib;
}

}  // namespace

// Adding 100,000 records to an empty database (one fill per iteration).
static void BM_DatabaseAddTrack(benchmark::State& state) {
    trackgen::Generator g;
    std::vector<MvTrackDetails> records;
    records.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) records.push_back(g.make(i));
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<MvMusicDatabase>();
        for (MvTrackDetails& r : records) r.id = -1;
        state.ResumeTiming();
        for (MvTrackDetails& r : records) db->addTrack(&r);
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_DatabaseAddTrack)->Unit(benchmark::kMillisecond);

// One lookup by path per iteration as the analysis queue and the sampler make it:
// the stored record read under the lock, only the fields wanted copied out.
static void BM_LookupByPath(benchmark::State& state) {
    Library& lib = library();
    size_t i = 0;
    const uint64_t before = heapAllocations();
    for (auto _ : state) {
        const MvString& path = lib.records[i].tags[kTagFileName];
        int cueIn = 0, cueOut = 0;
        benchmark::DoNotOptimize(lib.db.readTrackByIdOrPath(-1, path, [&](const MvTrackDetails& t) {
            cueIn = t.cue_in;
            cueOut = t.cue_out;
        }));
        benchmark::DoNotOptimize(cueIn + cueOut);
        i = (i + 7919) % lib.records.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_lookup"] = double(heapAllocations() - before) / double(state.iterations());
}
BENCHMARK(BM_LookupByPath);

// One lookup by path per iteration with the copy of the whole record (a deck's load).
static void BM_LookupByPathCopy(benchmark::State& state) {
    Library& lib = library();
    MvTrackDetails out;
    size_t i = 0;
    const uint64_t before = heapAllocations();
    for (auto _ : state) {
        const MvString& path = lib.records[i].tags[kTagFileName];
        benchmark::DoNotOptimize(lib.db.getTrackByIdOrPath(-1, path, &out));
        i = (i + 7919) % lib.records.size();
    }
    state.SetItemsProcessed(state.iterations());
    // The copy into a record that already holds texts reuses their buffers mostly.
    state.counters["allocs_per_lookup"] = double(heapAllocations() - before) / double(state.iterations());
}
BENCHMARK(BM_LookupByPathCopy);

// One lookup by id per iteration, the copy of the record included.
static void BM_LookupById(benchmark::State& state) {
    Library& lib = library();
    MvTrackDetails out;
    int id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib.db.getTrack(id, &out));
        id = (id + 7919) % kTracks;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupById);

// A track change reaching a 100,000-row list (and a few small ones) that holds it
// near the end.
static void BM_NotifyTrackChanged(benchmark::State& state) {
    MvTrackList* big = MvTrackList::create(MvString("database"), true, kListDatabase, -1);
    for (int i = 0; i < kTracks; ++i) {
        MvTrackListItem row;
        row.trackId = i;
        big->insertItem(row, -1, false, true);
    }
    std::vector<MvTrackList*> small;
    for (int l = 0; l < 20; ++l) {
        small.push_back(MvTrackList::create(MvString("playlist"), true, kListPlaylist, -1));
        for (int i = 0; i < 50; ++i) {
            MvTrackListItem row;
            row.trackId = l * 50 + i;
            small.back()->insertItem(row, -1, false, true);
        }
    }
    for (auto _ : state) {
        big->takeChanged();  // as the list node does each frame
        notifyTrackChanged(kTracks - 3);
    }
    MvTrackList::destroy(big);
    for (MvTrackList* l : small) MvTrackList::destroy(l);
}
BENCHMARK(BM_NotifyTrackChanged)->Unit(benchmark::kMicrosecond);
