// Learned MIDI on the render thread: a burst of 1000 learned notes pushed onto the MIDI
// queue and drained into the mapped button nodes, as an unscripted controller's
// messages go (queue, stand-in controller, table lookup, node event, bound handler).
//
// BM_LearnedMidiDrain: items = messages; budget_share_pct = the time of one burst of
// 1000 / 16.7 ms (one frame) x 100 (printed with a unit "s" that is none). The budget
// per message is 5 us. handler_calls_per_message: bound handler calls per message (a
// toggle entry clicks: two).
#include <benchmark/benchmark.h>

#include "control/MvMidiQueue.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvLearnedMappings.h"
#include "main_dj/tables/MvNodeIds.h"

#include <memory>

namespace {

long long g_handled = 0;
void countHandled(int, int, int, MvDrawNode*) { ++g_handled; }

class UnscriptedController : public MvMidiMessageTarget {
public:
    void handleMidiMessage(int status, int channel, int data1, int data2, int timestamp) override {
        dispatchLearnedMidi(0, status, channel, data1, data2, timestamp);
    }
    void handleSysEx(const uint8_t*, int) override {}
};

constexpr int kBurst = 1000;

void BM_LearnedMidiDrain(benchmark::State& state) {
    g_handled = 0;
    registerStandardNodeClasses();
    auto manager = std::make_unique<MvSkinManager>(nullptr);
    setControlSkinManager(manager.get());
    resetLearnedMappings();
    // 128 notes x 8 channels learned onto the cue and play buttons of the four decks.
    const int ids[2] = {nid_deck_cue, nid_deck_play_pause};
    for (int d = 0; d < 4; ++d)
        for (int id : ids)
            if (auto* b = dynamic_cast<MvNodeButton*>(manager->getNode(id, d))) {
                b->onPress = &countHandled;
                b->onRelease = &countHandled;
            }
    for (int number = 0; number < 128; ++number)
        for (int channel = 0; channel < 8; ++channel)
            setMidiNoteMapping(number, channel, TMidiMapping{ids[number & 1], channel & 3, (number & 2) != 0, false});

    MvMidiQueue queue;
    UnscriptedController controller;
    const uint32_t g = queue.setTarget(0, &controller);
    int timestamp = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            queue.pushMessage(0, g, (i & 1) ? 128 : 144, (i >> 7) & 7, i & 127, (i & 1) ? 0 : 100, ++timestamp);
        benchmark::DoNotOptimize(queue.drain());
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.counters["handler_calls_per_message"] = double(g_handled) / double(state.iterations() * kBurst);
    state.counters["budget_share_pct"] = benchmark::Counter(double(state.iterations()) * 16.7e-3 / 100.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    setControlSkinManager(nullptr);
    resetLearnedMappings();
}
BENCHMARK(BM_LearnedMidiDrain)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
