// The deck effects: a controller's burst of effect-knob changes through the real
// handlers as start-up binds them (control change to a unit knob, forwarded to the row's
// knob, the row's handler on the deck channel, the texts and both units refreshed), and
// the engine's device callback with the objects as start-up makes them, four decks
// playing, with every deck's two effect units switched on (eight effects: flanger and
// echo on each deck) next to every effect off.
//
// Counters: per_change_us is one knob change, frame_share_pct a burst of 128 changes as a
// share of one 16.7-ms frame; p50_us, p999_us and max_us are the time of one callback and
// the *_share_pct counters that time as a share of the buffer's real-time budget
// (frames / 44100 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/MvDspVector.h"
#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/MvDeckEffectTable.h"
#include "bench/support/BenchProgramEngine.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvEffectUnits.h"
#include "main_dj/handlers/MvEffectHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "soundio/MvAudioRouter.h"

namespace {

constexpr int kBurst = 128;

void BM_EffectKnobBurst(benchmark::State& state) {
    registerStandardNodeClasses();
    auto manager = std::make_unique<MvSkinManager>(nullptr);
    setControlSkinManager(manager.get());
    resetEffectHandlerState();
    bindEffectHandlers(manager.get());
    std::vector<std::unique_ptr<CMvMixerChannel>> channels;
    for (int d = 0; d < 4; ++d) {
        channels.push_back(std::make_unique<CMvMixerChannel>(nullptr, nullptr, 0));
        g_deckChannels[d] = channels.back().get();
    }
    startDeckEffects(manager.get());
    const int knobs[3] = {nid_deck_fx1_drywet, nid_deck_fx2_param1, nid_deck_fx1_param2};
    int n = 0;
    double totalUs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBurst; ++i, ++n)
            sendNodeControlChange(knobs[n % 3], n % 4, (n * 7) % 128);
        totalUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    const double burstUs = totalUs / double(std::max<int64_t>(1, state.iterations()));
    state.counters["per_change_us"] = burstUs / kBurst;
    state.counters["frame_share_pct"] = 100.0 * burstUs / 16667.0;
    state.SetItemsProcessed(state.iterations() * kBurst);
    for (auto*& c : g_deckChannels) c = nullptr;
    setControlSkinManager(nullptr);
    resetEffectHandlerState();
}
BENCHMARK(BM_EffectKnobBurst)->Unit(benchmark::kMicrosecond);

constexpr int kTrackSeconds = 60;
constexpr int kDeviceOutputs = 4;

struct TrackFiles : BenchTrackFiles {
    TrackFiles() : BenchTrackFiles("qova-effects-bench", kTrackSeconds) {}
};

struct Engine {
    decktest::FakeDatabase database;
    decktest::DatabaseInstall databaseInstall{&database};
    decktest::FakeBrightCrate client;
    decktest::ClientInstall clientInstall{&client};
    std::unique_ptr<BenchRouter> router;
    std::string error;

    Engine(const TrackFiles& files, int framesPerBuffer) {
        initCpuFeatures();
        createAudioObjects();
        g_mixer->SetChannelMonitorLevel(0, 127);
        g_mixer->SetCrossfader(64);
        error = loadBenchTracksIntoDecks(files);
        if (!error.empty()) return;
        const int pitches[4] = {0, 160, -80, -320};
        for (int d = 0; d < 4; ++d) {
            g_decks[d]->SetPosition(double((5 + 7 * d) * 44100));
            g_decks[d]->SetPitch(pitches[d]);
            g_decks[d]->PlayPause(1);
        }
        router = openBenchProgramRouter(framesPerBuffer, kDeviceOutputs, true);
    }
    ~Engine() {
        router.reset();
        deleteAudioObjects();
    }
    void keepPlaying() {
        for (CSoundSource* deck : g_decks)
            if (deck->GetPosition() > (kTrackSeconds - 5) * 44100) deck->SetPosition(5.0 * 44100);
    }
};

void BM_EngineCallbackWithDeckEffects(benchmark::State& state) {
    static TrackFiles files;
    if (!files.ok) {
        state.SkipWithError("the tracks could not be written");
        return;
    }
    const int frames = int(state.range(0));
    const bool effectsOn = state.range(1) != 0;
    Engine engine(files, frames);
    if (!engine.error.empty()) {
        state.SkipWithError(engine.error.c_str());
        return;
    }
    // Both units of every deck on, through the row handlers (no skin: the handlers
    // reach the channel alone).
    resetEffectHandlerState();
    for (int d = 0; d < 4; ++d) {
        for (int unit = 0; unit < 2; ++unit) {
            const int row = g_fxUnitRow[d][unit].load();
            FDeckFxButton(effectsOn ? 1 : 0, getDeckEffect(row)->effectIndex, d, nullptr);
        }
    }
    std::vector<float> out(size_t(frames) * kDeviceOutputs);
    float peak = 0;
    for (int i = 0; i < 100; ++i) {
        MvAudioRouter::OutputCallback(out.data(), frames, kDeviceOutputs, engine.router.get());
        for (float v : out) peak = std::max(peak, std::fabs(v));
    }
    if (peak < 0.01f) {
        state.SkipWithError("the engine plays silence");
        return;
    }
    std::vector<double> times;
    times.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        MvAudioRouter::OutputCallback(out.data(), frames, kDeviceOutputs, engine.router.get());
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        benchmark::DoNotOptimize(out.data());
        engine.keepPlaying();
    }
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size())))]; };
    const double budgetUs = frames * 1e6 / 44100.0;
    state.counters["p50_us"] = at(0.5);
    state.counters["p999_us"] = at(0.999);
    state.counters["max_us"] = times.back();
    state.counters["p50_share_pct"] = 100.0 * at(0.5) / budgetUs;
    state.counters["p999_share_pct"] = 100.0 * at(0.999) / budgetUs;
    state.counters["max_share_pct"] = 100.0 * times.back() / budgetUs;
}

}  // namespace

// Arg 1: effects on (0 all off); ten seconds of audio per run.
BENCHMARK(BM_EngineCallbackWithDeckEffects)
    ->Args({128, 0})
    ->Args({128, 1})
    ->Iterations(10 * 44100 / 128)
    ->Unit(benchmark::kMicrosecond);
