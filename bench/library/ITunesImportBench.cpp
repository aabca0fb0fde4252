// The iTunes import: a generated library of 100,000 tracks and 200 playlists (well
// over 100 MB of property list) parsed with the streaming reader, then every track
// imported into an empty music database and a list. The budget is 5 s for both; the
// peak resident memory of the run is reported (peak_rss_mb, the process's high-water
// mark reset just before), with the file's size (file_mb).
#include "library/MvITunesLibrary.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestITunesWriter.h"

namespace {

struct LibraryFile {
    std::string path;
    double megabytes = 0;
    LibraryFile() {
        path = (std::filesystem::temp_directory_path() / ("qova-itunes-bench-" + std::to_string(getpid()) + ".xml"))
                   .string();
        if (trackgen::writeTestITunesLibrary(path, 100000, 200)) {
            megabytes = double(std::filesystem::file_size(path)) / (1 << 20);
        } else {
            path.clear();
        }
    }
    ~LibraryFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

// The resident high-water mark in MB ("VmHWM").
double peakResidentMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ITunesImport(benchmark::State& state) {
    static LibraryFile file;
    if (file.path.empty()) {
        state.SkipWithError("cannot write the library file");
        return;
    }
    double parseSeconds = 0, importSeconds = 0, peak = 0;
    for (auto _ : state) {
        resetPeakResident();
        MvMusicDatabase db;
        MvMusicDatabase::setInstance(&db);
        MvTrackList* list = MvTrackList::create(MvString("iTunes"), false, kListITunes, -1);
        const auto t0 = std::chrono::steady_clock::now();
        MvITunesLibrary lib;
        lib.libraryPath = MvString(file.path.c_str());
        lib.iTunesIsOK = lib.parseITunesXML();
        setITunesLibrary(&lib);
        const auto t1 = std::chrono::steady_clock::now();
        const bool ok = lib.iTunesIsOK && importITunesPlaylist(-1, list);
        const auto t2 = std::chrono::steady_clock::now();
        peak = std::max(peak, peakResidentMb());
        parseSeconds += std::chrono::duration<double>(t1 - t0).count();
        importSeconds += std::chrono::duration<double>(t2 - t1).count();
        if (!ok || list->getCount() != 100000 || lib.playlists.size() != 203) state.SkipWithError("import failed");
        setITunesLibrary(nullptr);
        MvTrackList::destroy(list);
        db.stopWorker();
        MvMusicDatabase::setInstance(nullptr);
    }
    const double n = double(state.iterations());
    state.counters["parse_s"] = parseSeconds / n;
    state.counters["import_s"] = importSeconds / n;
    state.counters["of_budget_5s"] = (parseSeconds + importSeconds) / n / 5.0;
    state.counters["peak_rss_mb"] = peak;
    state.counters["file_mb"] = file.megabytes;
}

}  // namespace

BENCHMARK(BM_ITunesImport)->Unit(benchmark::kMillisecond)->Iterations(2);
