// Crossfader and EQ value changes through the mixer handlers while the engine plays: the
// objects as start-up makes them (four decks playing analysed tracks through their
// channels), the router on a 4-output stand-in device called at the pace of the audio
// from a thread of its own, and the factory's nodes (value texts) as the control layer's.
// Arg 1 = 10 000 changes (crossfader, then an EQ band of a deck, in turn) during the
// run; arg 0 = none.
//
// Counters: handler_us is the time of one change; p50_us, p999_us and max_us are the
// time of one engine callback; p999_share_pct is p99.9 as a share of the buffer's
// real-time budget (frames / 44100 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/MvDspVector.h"
#include "audio/CMvMixer.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "bench/support/BenchProgramEngine.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "soundio/MvAudioRouter.h"

namespace {

constexpr int kTrackSeconds = 40;
constexpr int kOutputs = 4;
constexpr int kFrames = 128;
constexpr int kChanges = 10000;
constexpr int kRunSeconds = 6;

struct MixerEngine {
    decktest::FakeDatabase database;
    decktest::DatabaseInstall databaseInstall{&database};
    decktest::FakeBrightCrate client;
    decktest::ClientInstall clientInstall{&client};
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<BenchRouter> router;
    std::string error;

    explicit MixerEngine(const BenchTrackFiles& files) {
        initCpuFeatures();
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        setControlSkinManager(manager.get());
        bindMixerHandlers(manager.get());
        setUpInitialSliders(manager.get());
        createAudioObjects();
        error = loadBenchTracksIntoDecks(files);
        if (!error.empty()) return;
        for (int d = 0; d < 4; ++d) {
            g_decks[d]->SetPosition(double((3 + 5 * d) * 44100));
            g_decks[d]->PlayPause(1);
        }
        router = openBenchProgramRouter(kFrames, kOutputs, false);
    }
    ~MixerEngine() {
        router.reset();
        deleteAudioObjects();
        setControlSkinManager(nullptr);
    }
};

// Paced engine callbacks for the run, each timed.
void runAudio(MixerEngine& engine, std::vector<double>& times, std::atomic<bool>& stop) {
    std::vector<float> out(size_t(kFrames) * kOutputs);
    const auto period = std::chrono::nanoseconds(int64_t(kFrames) * 1000000000LL / 44100);
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        MvAudioRouter::OutputCallback(out.data(), kFrames, kOutputs, engine.router.get());
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        for (CSoundSource* deck : g_decks)
            if (deck->GetPosition() > (kTrackSeconds - 3) * 44100) deck->SetPosition(3.0 * 44100);
        next += period;
        std::this_thread::sleep_until(next);
    }
}

void BM_MixerValueChangesWhileFourDecksPlay(benchmark::State& state) {
    static BenchTrackFiles files("qova-mixer-bench", kTrackSeconds);
    if (!files.ok) {
        state.SkipWithError("the tracks could not be written");
        return;
    }
    const bool changes = state.range(0) != 0;
    MixerEngine engine(files);
    if (!engine.error.empty()) {
        state.SkipWithError(engine.error.c_str());
        return;
    }
    double handlerSeconds = 0;
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        times.reserve(size_t(kRunSeconds) * 44100 / kFrames + 1000);
        std::atomic<bool> stop{false};
        std::thread audio([&] { runAudio(engine, times, stop); });
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(kRunSeconds);
        if (changes) {
            // Bursts of 100 changes, spread over the run.
            const auto gap = std::chrono::seconds(kRunSeconds) / (kChanges / 100 + 1);
            auto next = start;
            for (int i = 0; i < kChanges; i += 100) {
                const auto t0 = std::chrono::steady_clock::now();
                for (int k = i; k < i + 100; ++k) {
                    if (k % 2 == 0)
                        FCrossfader(k % 128, 0, -1, nullptr);
                    else
                        FDeckEq((k % 241) - 120, 1 + (k / 2) % 3, (k / 6) % 4, nullptr);
                }
                handlerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                next += gap;
                std::this_thread::sleep_until(next);
            }
        }
        std::this_thread::sleep_until(end);
        stop.store(true);
        audio.join();
    }
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size())))]; };
    const double budgetUs = kFrames * 1e6 / 44100.0;
    if (changes) state.counters["handler_us"] = handlerSeconds * 1e6 / (double(kChanges) * double(state.iterations()));
    state.counters["p50_us"] = at(0.5);
    state.counters["p999_us"] = at(0.999);
    state.counters["max_us"] = times.back();
    state.counters["p999_share_pct"] = 100.0 * at(0.999) / budgetUs;
}

}  // namespace

BENCHMARK(BM_MixerValueChangesWhileFourDecksPlay)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
