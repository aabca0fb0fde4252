// The control layer's hot paths on the render thread: the notification refresh (about
// 15 times a second) with every entry changed and with none changed, and scripted
// actions (row choice, node event, bound handler) as a controller burst sends them.
// The skin manager holds the factory's nodes; four decks hold a decoded track.
#include <benchmark/benchmark.h>

#include "audio/DeckRenderSupport.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/tables/MvNodeIds.h"

#include <memory>
#include <vector>

namespace {

class Counter : public MvNotificationReceiver {
public:
    void notificationReceived(const char*, int, int, double, const char*) override { ++count; }
    long long count = 0;
};

void togglePlay(int, int, int deck, MvDrawNode*) {
    if (deck >= 0 && deck < 4 && g_decks[deck]) g_decks[deck]->PlayPause(-1);
}
void nothing(int, int, int, MvDrawNode*) {}

struct Bench {
    Bench() {
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        setControlSkinManager(manager.get());
        for (int d = 0; d < 4; ++d) {
            decks.push_back(decktest::loadedDeck(30 * 44100));
            g_decks[d] = decks.back().get();
            g_decks[d]->PlayPause(1);
        }
        for (int id = 1; id <= 636; ++id)
            for (int d = -1; d < 4; ++d)
                if (auto* b = dynamic_cast<MvNodeButton*>(manager->getNode(id, d))) {
                    b->onPress = &nothing;
                    b->onRelease = &nothing;
                }
        for (int d = 0; d < 4; ++d) {
            auto* play = dynamic_cast<MvNodeButton*>(manager->getNode(nid_deck_play_pause, d));
            play->onPress = &togglePlay;
        }
        resetNotifications();
        addNotificationReceiver(&counter, 0);
        refreshNotifications();
    }
    ~Bench() {
        removeNotificationReceiver(&counter);
        setControlSkinManager(nullptr);
        for (auto*& d : g_decks) d = nullptr;
    }
    std::unique_ptr<MvSkinManager> manager;
    std::vector<std::unique_ptr<CSoundSource>> decks;
    Counter counter;
};

void BM_RefreshNotificationsNoneChanged(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) refreshNotifications();
    state.counters["sent_per_call"] =
        benchmark::Counter(double(bench.counter.count), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshNotificationsNoneChanged)->Unit(benchmark::kMicrosecond);

void BM_RefreshNotificationsAllChanged(benchmark::State& state) {
    Bench bench;
    TNotificationEntry* table = getNotificationTable();
    int round = 0;
    for (auto _ : state) {
        // The polled entries get their deck's values back, so every entry's text changes
        // too (written directly: this benchmark is the only thread).
        ++round;
        for (int i = 0; i < kNotificationCount; ++i) {
            table[i].intValue.store(round + i, std::memory_order_relaxed);
            table[i].text[0] = (round & 1) ? 'a' : 'b';
            table[i].text[1] = 0;
        }
        refreshNotifications();
    }
    state.counters["sent_per_call"] =
        benchmark::Counter(double(bench.counter.count), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshNotificationsAllChanged)->Unit(benchmark::kMicrosecond);

// 1000 actions of a controller burst, mixed per-deck rows over the four decks.
void BM_ScriptedActions1000(benchmark::State& state) {
    Bench bench;
    struct Action {
        const char* name;
        int args[3];
        int count;
    };
    const Action mix[] = {
        {"deckPlayPause", {0, 127}, 2},      {"deckPlayPause", {0, 0}, 2},       {"setDeckVolume", {1, 100}, 2},
        {"deckCue", {2}, 1},                 {"deckLoop4", {3}, 1},              {"deckFx1ToggleOn", {1}, 1},
        {"setDeckMonitor", {2, 1}, 2},       {"moveDeckJogWheel", {0, 3}, 2},    {"deckCuePos3", {3, 127}, 2},
        {"deckCuePos3", {3, 0}, 2},          {"setDeckAnalogIn", {1, 0}, 2},     {"setCrossfader", {64}, 1},
        {"deckSkipBeatNext", {2}, 1},        {"holdDeckJogWheel", {0, 0}, 2},    {"deckEqLowKill", {1, -1}, 2},
        {"deckLoopInstant64ths", {3, 0}, 2},
    };
    constexpr int kMix = int(sizeof(mix) / sizeof(mix[0]));
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const Action& a = mix[i % kMix];
            benchmark::DoNotOptimize(callAction(a.name, a.args, a.count));
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ScriptedActions1000)->Unit(benchmark::kMicrosecond);

}  // namespace
