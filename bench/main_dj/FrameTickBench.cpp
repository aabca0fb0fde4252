// The per-frame tick on the render thread, in its worst case: four playing decks with
// cue and loop markers, eight playing sampler slots, the mixer's meters, every node the
// factory makes, and in the same tick every periodic duty due (notifications, samplers,
// battery, status text, fast wind on all decks) together with the cycle position that
// carries the clock, the hold counters and the markers (6) or the CPU meters and the
// preview slider (0). The budget is one frame of 16.7 ms.
#include <benchmark/benchmark.h>

#include "audio/CSoundSource.h"
#include "audio/DeckRenderSupport.h"
#include "audio/MvSamplerPlayer.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/handlers/MvDeckHandlers.h"

#include <array>
#include <memory>
#include <vector>

namespace {

struct TickBench {
    TickBench() {
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        setControlSkinManager(manager.get());
        MvAudioObjectsSetup setup;
        setup.dataFolder = MvString("/tmp/qova-bench-data/");
        setAudioObjectsSetup(setup);
        createAudioObjects();
        setUpNodesBeforeBinding(manager.get());
        setUpInitialSliders(manager.get());
        // Decks that hold a decoded track without worker threads stand in for the
        // program's, so the bench measures the tick and not the decoders.
        for (int d = 0; d < 4; ++d) {
            programDecks[size_t(d)] = g_decks[d];
            decks.push_back(decktest::loadedDeck(300 * 44100));
            g_decks[d] = decks.back().get();
            for (int c = 0; c < 10; ++c) g_decks[d]->SetHotCue((20 + 10 * c) * 44100, c);
            g_decks[d]->SetSavedLoop(0, 44100, 88200);
            g_decks[d]->SetPosition(100.0 * 44100);
            g_decks[d]->PlayPause(1);
        }
        setUpNodesSecondPass(manager.get());
        std::vector<float> frames(2 * 44100, 0.25f);
        for (MvSamplerPlayer* sampler : g_samplers) {
            sampler->LoadFromBuffer(frames.data(), 44100);
            sampler->SetPlaying(1);
        }
        resetNotifications();
        g_startupRefreshTimer = -1.0f;
    }
    ~TickBench() {
        for (int d = 0; d < 4; ++d) {
            g_deckRewindCounter[d] = -1;
            g_deckForwardCounter[d] = -1;
            g_decks[d] = programDecks[size_t(d)];
        }
        deleteAudioObjects();
        setAudioObjectsSetup(MvAudioObjectsSetup());
        setControlSkinManager(nullptr);
    }
    // Every duty due in the next tick, the cycle moving to `cycle`.
    void makeEverythingDue(int cycle) {
        state.tickCycle = cycle == 0 ? 9 : cycle - 1;
        state.batteryTimer.accumulated = state.batteryTimer.period;
        state.samplerTimer.accumulated = state.samplerTimer.period;
        setAnalysisStatusText("analysing 3 of 12");
        for (int d = 0; d < 4; ++d) {
            g_deckForwardCounter[d] = 5;
            g_decks[d]->SetPosition(100.0 * 44100);
        }
    }
    std::unique_ptr<MvSkinManager> manager;
    std::vector<std::unique_ptr<CSoundSource>> decks;
    std::array<CSoundSource*, 4> programDecks{};
    MvFrameTickState state;
};

// A 0.07-s frame: longer than the notification and sampler periods, so both run.
constexpr float kFrame = 0.07f;

void BM_FrameTickWorstCaseCycle6(benchmark::State& state) {
    TickBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.makeEverythingDue(6);
        state.ResumeTiming();
        runFrameTickDuties(bench.state, bench.manager.get(), nullptr, kFrame);
    }
}
BENCHMARK(BM_FrameTickWorstCaseCycle6)->Unit(benchmark::kMicrosecond);

void BM_FrameTickWorstCaseCycle0(benchmark::State& state) {
    TickBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.makeEverythingDue(0);
        state.ResumeTiming();
        runFrameTickDuties(bench.state, bench.manager.get(), nullptr, kFrame);
    }
}
BENCHMARK(BM_FrameTickWorstCaseCycle0)->Unit(benchmark::kMicrosecond);

// The ordinary tick at 60 frames a second, averaged over whole ten-tick cycles.
void BM_FrameTickSteady60fps(benchmark::State& state) {
    TickBench bench;
    for (auto _ : state) runFrameTickDuties(bench.state, bench.manager.get(), nullptr, 1.0f / 60);
}
BENCHMARK(BM_FrameTickSteady60fps)->Unit(benchmark::kMicrosecond);

}  // namespace
