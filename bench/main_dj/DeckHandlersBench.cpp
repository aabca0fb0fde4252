// Scripted actions reaching the real deck handlers as start-up binds them (row choice,
// node event, bound handler, deck player call): a controller burst of 1000 actions over
// the four decks, each holding a decoded track.
#include <benchmark/benchmark.h>

#include "audio/DeckRenderSupport.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/handlers/MvDeckHandlers.h"

#include <memory>
#include <vector>

namespace {

// Holds the deck handlers bound to the factory's nodes in a skin manager and four decks, each with
// a decoded track of 30 × 44100 samples.
struct HandlerBench {
    HandlerBench() {
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        setControlSkinManager(manager.get());
        bindDeckHandlers(manager.get());
        resetDeckHandlerState();
        for (int d = 0; d < 4; ++d) {
            decks.push_back(decktest::loadedDeck(30 * 44100));
            // The vector owns the decks; the global table only points at them.
            g_decks[d] = decks.back().get();
        }
    }
    // The destructor body runs before the members are destroyed, so the global pointers are
    // cleared before the decks they point at are freed.
    ~HandlerBench() {
        setControlSkinManager(nullptr);
        for (auto*& d : g_decks) d = nullptr;
        resetDeckHandlerState();
    }
    std::unique_ptr<MvSkinManager> manager;
    std::vector<std::unique_ptr<CSoundSource>> decks;
};

void BM_DeckHandlerActions1000(benchmark::State& state) {
    HandlerBench bench;
    struct Action {
        const char* name;
        int args[3];
        int count;
    };
    // Each row gives an action name, its arguments and how many of them are used; paired rows send
    // 127 and then 0 to the same deck.
    const Action mix[] = {
        {"deckPlayPause", {0}, 1},        {"deckCue", {1, 127}, 2},        {"deckCue", {1, 0}, 2},
        {"deckLoop4", {2}, 1},            {"deckLoopLess", {2}, 1},        {"deckLoopExitOrReloop", {2}, 1},
        {"deckCuePos3", {3, 127}, 2},     {"deckCuePos3", {3, 0}, 2},      {"deckFwd", {0, 127}, 2},
        {"deckFwd", {0, 0}, 2},           {"deckSetCue", {1}, 1},          {"deckLoopPoint2", {3}, 1},
        {"deckCuePosClear", {2}, 1},      {"deckBrake", {1}, 1},           {"deckSearchLeft", {0, 127}, 2},
        {"deckSearchLeft", {0, 0}, 2},
    };
    constexpr int kMix = int(sizeof(mix) / sizeof(mix[0]));
    for (auto _ : state) {
        // 1000 actions over 16 rows make 62 full passes plus 8, so the first eight rows run 63
        // times and the rest 62.
        for (int i = 0; i < 1000; ++i) {
            const Action& a = mix[i % kMix];
            benchmark::DoNotOptimize(callAction(a.name, a.args, a.count));
        }
    }
    // One item per action.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DeckHandlerActions1000)->Unit(benchmark::kMicrosecond);

}  // namespace
