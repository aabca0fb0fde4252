// The tick's display and automix steps for four playing decks, each holding a decoded
// 30-s track, on the factory's nodes: the deck displays (load status, times, position,
// BPM and progress over the ten-tick cycle, the automix trigger), the track info at
// cycle position 6 and the beat displays with a running crossfade. The positions move
// by one 60 Hz frame per tick, so the texts change as they do while playing.
#include <benchmark/benchmark.h>

#include "audio/DeckRenderSupport.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/handlers/MvAutomix.h"
#include "main_dj/handlers/MvDeckDisplays.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "support/TestSupport.h"

#include <memory>
#include <vector>

namespace {

constexpr float kFrameSeconds = 1.0f / 60.0f;
constexpr int kFramesPerTick = 735;

struct DisplayBench {
    DisplayBench() : store(dir.file("preferences.xml").c_str(), nullptr) {
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        setControlSkinManager(manager.get());
        setUpInitialSliders(manager.get());
        bindDeckHandlers(manager.get());
        bindMixerHandlers(manager.get());
        bindAutoMixHandlers(manager.get());
        resetDeckHandlerState();
        resetAutoMixState();
        resetTrackInfo();
        g_preferences.store(&store);
        store.setInt("AutoMixOn", 1);
        store.setInt("AutoMixFadeTime", 100);
        store.setInt("BeatMatchingWhenAutoMix", 1);
        for (int d = 0; d < 4; ++d) {
            decks.push_back(decktest::loadedDeck(30 * 44100));
            g_decks[d] = decks.back().get();
            decks.back()->loadStatus = CSoundSource::kLoadOpened;
            decks.back()->PlayPause(1);
            decks.back()->position = 44100.0 * (2 + d);
        }
    }
    ~DisplayBench() {
        g_preferences.store(nullptr);
        setControlSkinManager(nullptr);
        for (auto*& d : g_decks) d = nullptr;
        resetDeckHandlerState();
        resetAutoMixState();
    }
    // One tick's share: what the tick runs at steps 13, 16.1 and 21.
    void tick() {
        for (auto& d : decks) {
            double p = d->position.load() + kFramesPerTick;
            if (p > 20 * 44100.0) p = 2 * 44100.0;  // stay clear of the end
            d->position = p;
        }
        advanceTickCycle(g_frameTick);
        updateDeckDisplays(kFrameSeconds);
        if (g_frameTick.tickCycle == 6) updateTrackInfo();
        updateBeatSyncAndAutoMix(nullptr);
        if (!g_autoMixRunning.load()) startAutoMixFade(-1, -1, -1, nullptr);
    }

    TempDir dir;
    MvPreferences store;
    std::unique_ptr<MvSkinManager> manager;
    std::vector<std::unique_ptr<CSoundSource>> decks;
};

void BM_DisplayAndAutomixTickFourDecks(benchmark::State& state) {
    DisplayBench bench;
    for (auto _ : state) bench.tick();
    state.SetItemsProcessed(state.iterations());
    // Share of a 60 Hz frame (16.7 ms) the steps take, in percent.
    state.counters["frame_pct"] = benchmark::Counter(double(state.iterations()) / 6000.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DisplayAndAutomixTickFourDecks)->Unit(benchmark::kMicrosecond);

}  // namespace
