// The MIDI message queue, producer side: what an input's reader thread spends to hand
// one short message on. The consumer drains between batches (outside the timing).
//
// BM_MidiQueuePush: time per pushed message; budget_share_pct = that time / 20 us (the
// reader's budget per message) x 100; queue_allocations: heap blocks the queue took
// during the timed pushes (0 once warmed up). ns_per_push and budget_share_pct are
// printed with a unit "s" that is none.
// BM_MidiQueueDrain: the consumer's side with a target that only counts.
#include <benchmark/benchmark.h>

#include "control/MvMidiQueue.h"

namespace {

class CountingTarget : public MvMidiMessageTarget {
public:
    void handleMidiMessage(int, int, int, int data2, int) override { sum += data2; }
    void handleSysEx(const uint8_t*, int length) override { sum += length; }
    long long sum = 0;
};

constexpr int kBatch = 1000;

void BM_MidiQueuePush(benchmark::State& state) {
    MvMidiQueue queue;
    CountingTarget target;
    const uint32_t g = queue.setTarget(0, &target);
    // Warm-up: this thread's producer bookkeeping.
    for (int i = 0; i < 4 * kBatch; ++i) queue.pushMessage(0, g, 144, 0, i & 127, 100, i);
    queue.drain();
    const uint64_t allocationsBefore = MvMidiQueue::allocationCount();
    int timestamp = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) queue.pushMessage(0, g, 144, i & 15, i & 127, 100, ++timestamp);
        state.PauseTiming();
        queue.drain();
        state.ResumeTiming();
    }
    const double allocations = double(MvMidiQueue::allocationCount() - allocationsBefore);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["queue_allocations"] = allocations;
    state.counters["ns_per_push"] =
        benchmark::Counter(double(state.iterations()) * kBatch * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["budget_share_pct"] = benchmark::Counter(double(state.iterations()) * kBatch * 20e-6 / 100.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(target.sum);
}
BENCHMARK(BM_MidiQueuePush)->UseRealTime();

void BM_MidiQueueDrain(benchmark::State& state) {
    MvMidiQueue queue;
    CountingTarget target;
    const uint32_t g = queue.setTarget(0, &target);
    int timestamp = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i) queue.pushMessage(0, g, 176, 0, 7, i & 127, ++timestamp);
        state.ResumeTiming();
        benchmark::DoNotOptimize(queue.drain());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    benchmark::DoNotOptimize(target.sum);
}
BENCHMARK(BM_MidiQueueDrain)->UseRealTime();

}  // namespace
