// database.xml at library scale: 100,000 tracks, a 100,000-row database list, a
// history and 20 playlists, read and written.
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "support/TestLibraryWriter.h"

namespace {

constexpr int kTracks = 100000;

// The tool's file, written once into a folder removed at exit.
struct TestFolder {
    TestFolder()
        : folder(std::filesystem::temp_directory_path().string() + "/qova-bench-db-" + std::to_string(getpid())) {
        std::filesystem::create_directories(folder);
        file = folder + "/database.xml";
        trackgen::writeTestLibrary(file, kTracks);
    }
    ~TestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string folder;
    std::string file;
};

const std::string& testFile() {
    static TestFolder folder;
    return folder.file;
}

// Heap bytes in use (freed memory the allocator keeps does not count).
double heapBytes() { return double(mallinfo2().uordblks); }

// The lists a browser would hand the reader: one per list element.
struct Lists {
    std::vector<MvTrackList*> made;
    static MvTrackList* make(const MvString& name, int type, int subtype, void* context) {
        auto* self = static_cast<Lists*>(context);
        self->made.push_back(MvTrackList::create(name, true, type, subtype));
        return self->made.back();
    }
    ~Lists() {
        for (MvTrackList* l : made) MvTrackList::destroy(l);
    }
};

}  // namespace

// One load of the whole file into an empty database per iteration; the memory the
// loaded library takes is reported.
static void BM_DatabaseLoad(benchmark::State& state) {
    const MvString path(testFile().c_str());
    double memory = 0;
    uint64_t allocations = 0;
    int tracks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<MvMusicDatabase>();
        MvMusicDatabase::setInstance(db.get());
        auto lists = std::make_unique<Lists>();
        const double before = heapBytes();
        const uint64_t allocationsBefore = heapAllocations();
        state.ResumeTiming();
        if (!db->loadXml(path, &Lists::make, lists.get())) state.SkipWithError("load failed");
        state.PauseTiming();
        allocations += heapAllocations() - allocationsBefore;
        memory = heapBytes() - before;
        tracks = db->getTrackCount();
        state.counters["tracks"] = tracks;
        lists.reset();
        MvMusicDatabase::setInstance(nullptr);
        db.reset();
        state.ResumeTiming();
    }
    state.counters["library_mb"] = memory / (1024.0 * 1024.0);
    // Every C++ allocation of the load (the lists' rows included) per track of the file.
    if (tracks > 0) state.counters["allocs_per_track"] = double(allocations) / double(state.iterations()) / tracks;
}
BENCHMARK(BM_DatabaseLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// One whole save per iteration, the sync and the rename included.
static void BM_DatabaseSave(benchmark::State& state) {
    auto db = std::make_unique<MvMusicDatabase>();
    MvMusicDatabase::setInstance(db.get());
    auto lists = std::make_unique<Lists>();
    db->loadXml(MvString(testFile().c_str()), &Lists::make, lists.get());
    const MvString out((testFile() + ".saved").c_str());
    for (auto _ : state)
        if (!db->saveXml(out, true)) state.SkipWithError("save failed");
    state.counters["bytes"] = double(std::filesystem::file_size(out.toStdString()));
    lists.reset();
    MvMusicDatabase::setInstance(nullptr);
}
BENCHMARK(BM_DatabaseSave)->Unit(benchmark::kMillisecond)->Iterations(3);
