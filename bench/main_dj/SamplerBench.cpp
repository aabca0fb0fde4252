// The sampler file: what reading sampler.xml adds to the start-up (eight 10-s WAV
// samples decoded into the slots, every control set) and writing it at shutdown.
// Sampler players and the factory's nodes with the handlers bound as start-up binds them.
#include <benchmark/benchmark.h>

#include "audio/DeckTestSupport.h"
#include "audio/MvSamplerPlayer.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/handlers/MvSamplerHandlers.h"
#include "support/TestSupport.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fixture shared by both benchmarks: it builds eight sampler players and the factory's nodes with
// the sampler handlers bound, then writes eight WAV files and a sampler.xml that names them into
// its own temporary folder.
struct SamplerBench {
    SamplerBench() {
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        setControlSkinManager(manager.get());
        for (int s = 0; s < 8; ++s) {
            players.push_back(std::make_unique<MvSamplerPlayer>(s));
            g_samplers[s] = players.back().get();
        }
        // Nodes are set up before the handlers are bound and finished after them, in the same
        // order start-up uses.
        setUpNodesBeforeBinding(manager.get());
        bindSamplerHandlers(manager.get());
        setUpNodesSecondPass(manager.get());
        std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                          "<sampler version=\"2\">\n";
        // Ten seconds of interleaved stereo at 44100 Hz: 10 x 44100 x 2 = 882000 values.
        std::vector<int16_t> samples(size_t(10 * 44100) * 2);
        for (int s = 0; s < 8; ++s) {
            // Slot s gets its own tone at 200 + 50s Hz (slot 7: 550 Hz), the same on both
            // channels.
            for (size_t n = 0; n < samples.size() / 2; ++n)
                samples[2 * n] = samples[2 * n + 1] =
                    int16_t(std::lrint(7000.0 * std::sin(2 * M_PI * (200.0 + 50 * s) * double(n) / 44100.0)));
            const std::string name = "sample" + std::to_string(s) + ".wav";
            // writeWav runs before `&& ok`, so every file is still written after an earlier one
            // fails.
            ok = decktest::writeWav(dir.file(name), samples) && ok;
            // Slot indices in the XML count from 1, while the loop counts from 0.
            xml += "<sample index=\"" + std::to_string(s + 1) + "\" file=\"" + name +
                   "\" beats=\"8\" autosync=\"0\" loop=\"1\" pitch=\"0\" volume=\"120\" />\n";
        }
        xml += "</sampler>\n";
        writeFileBytes(dir.file("sampler.xml"), xml);
    }
    ~SamplerBench() {
        setControlSkinManager(nullptr);
        // The pointers are cleared here because the players are destroyed only after this body
        // runs.
        for (auto*& s : g_samplers) s = nullptr;
    }
    TempDir dir;
    bool ok = true;
    std::unique_ptr<MvSkinManager> manager;
    std::vector<std::unique_ptr<MvSamplerPlayer>> players;
};

void BM_FLoadSamplerEightTenSecondSamples(benchmark::State& state) {
    SamplerBench bench;
    const MvString xml(bench.dir.file("sampler.xml").c_str());
    // Carries a trailing slash because the XML names each sample by a bare file name.
    const MvString base((bench.dir.path() + "/").c_str());
    for (auto _ : state) {
        // Slot 7 is the last one written, so checking it shows the whole file was read.
        if (!FLoadSampler(xml, base) || !g_samplers[7]->IsLoaded()) {
            state.SkipWithError("sampler.xml was not loaded");
            break;
        }
    }
    state.counters["frames"] = double(g_samplers[0]->GetLength());
}
BENCHMARK(BM_FLoadSamplerEightTenSecondSamples)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FSaveSamplerEightSlots(benchmark::State& state) {
    SamplerBench bench;
    // Loading first gives the save eight filled slots to write.
    FLoadSampler(MvString(bench.dir.file("sampler.xml").c_str()), MvString((bench.dir.path() + "/").c_str()));
    const MvString out(bench.dir.file("saved.xml").c_str());
    for (auto _ : state) benchmark::DoNotOptimize(FSaveSampler(out));
}
BENCHMARK(BM_FSaveSamplerEightSlots)->Unit(benchmark::kMicrosecond);

}  // namespace
