// Loading the controller script list at start-up: 256 small scripts, each read, made
// into an engine, its descriptor read and its engine released. The budget is 1 s for
// the whole list (4 ms a script); the counter "budget_ratio" is the share of it used.
#include "control/MvControllerScript.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <ftw.h>
#include <unistd.h>

namespace {

// Used by nftw with FTW_DEPTH, which visits a folder's entries before the folder itself, so each
// file is removed before its folder.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void BM_ControllerScriptsLoad(benchmark::State& state) {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
    char folder[] = "/tmp/qova-bench-scripts-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const int count = kMaxControllerScripts;
    for (int i = 0; i < count; ++i) {
        char path[256];
        std::snprintf(path, sizeof(path), "%s/pad%03d.js", folder, i);
        FILE* f = std::fopen(path, "wb");
        // A file that cannot be made is skipped, but count still feeds the counters below.
        if (!f) continue;
        // Each script gets its own name and IDs, 0x1000 + i and 0x2000 + i, e.g. pad005.js returns
        // 0x1005 and 0x2005.
        std::fprintf(f,
                     "function getLanguageVersion() { return 1; }\n"
                     "function getControllerUserFriendlyName() { return 'Pad %d'; }\n"
                     "function getSupportedMidiDeviceVID(a) { return %d; }\n"
                     "function getSupportedMidiDevicePID(a) { return %d; }\n"
                     "function getSupportedMidiDeviceNameForInput(a) { return 'Pad %d In'; }\n"
                     "function getSupportedMidiDeviceNameForOutput(a) { return 'Pad %d Out'; }\n"
                     "function messageReceived(id, status, channel, d1, d2) { if (status == 0x90) call('deckPlayPause', channel); }\n",
                     i, 0x1000 + i, 0x2000 + i, i, i);
        std::fclose(f);
    }
    const MvString path(folder);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int loaded = loadControllerScripts(path, nullptr);
        benchmark::DoNotOptimize(loaded);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Releasing the scripts happens after the timed span ends.
        deleteControllerScripts();
    }
    const double perList = seconds / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["scripts"] = count;
    // E.g. 0.5 s for a list of 256 scripts gives about 1.95 ms a script.
    state.counters["ms_per_script"] = perList * 1e3 / count;
    // The budget is one second, so the ratio equals the seconds per list, e.g. 0.5 s gives 0.5.
    state.counters["budget_ratio"] = perList / 1.0;
    ::nftw(folder, &removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}
BENCHMARK(BM_ControllerScriptsLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
