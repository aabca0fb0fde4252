// MIDI devices: the way of a message from the back end's reader thread to the
// input callback, and the render thread's poll of the input count.
//
// BM_MidiShortMessage: a fake device's message to the callback on the fake's
// reader thread, in batches of 64 (time per message). budget_share_pct = time per
// message / 1 ms (what a 3-byte message takes on a MIDI cable) x 100.
// BM_MidiShortMessageRoundTrip: one message at a time, injected and waited for.
// BM_MidiReceive: the connection's own work for one message (no thread), with the
// heap allocations per message.
// BM_MidiPollDeviceCount: the poll with 32 fake inputs; budget_share_pct = time /
// 16.7 ms (one frame of the render thread) x 100.
// BM_MidiPollDeviceCountAlsa: the same on the ALSA sequencer, where there is one.
// BM_MidiOutputSend: what a send costs the calling thread (the render thread, for
// scripts): per iteration 32 short messages and 32 SysEx of 512 bytes, to a device
// that takes them at once (argument 0) or one that holds the output's thread the whole
// time (1, a SysEx it does not take). mean_send_us, p999_send_us (99.9 % of sends
// take no longer) and worst_send_us (the slowest, which a busy machine's scheduler
// decides); p999_ratio_50us = p999 / 50 us; frame_share_pct the mean send / 16.7 ms x 100.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/MvLog.h"
#include "soundio/MvAudioMidiUtils.h"
#include "support/FakeMidiBackend.h"

#include "bench/support/CountingNew.h"

namespace {
std::atomic<long long> g_allocations{0};
}  // namespace

void* benchCountedAlloc(std::size_t n) {
    ++g_allocations;
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void benchCountedFree(void* p) noexcept { std::free(p); }

namespace {

void quietLog(const char*, int, void*) {}

std::atomic<long long> g_messages{0};
void countMessage(void*, int, int, int, int, int) { g_messages.fetch_add(1, std::memory_order_release); }

void waitForMessages(long long target) {
    while (g_messages.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void setBudget(benchmark::State& state, double budgetSeconds, double perIteration) {
    state.counters["budget_share_pct"] = benchmark::Counter(
        budgetSeconds * perIteration / 100.0,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

static void BM_MidiShortMessage(benchmark::State& state) {
    setDebugLogSink(&quietLog, nullptr);
    FakeMidiBackend fake;
    const int pad = fake.plugInput("Fake Pad");
    enumerateMidiDevices(false, nullptr);
    MvMidiInputConnection in;
    in.open(0, &countMessage, nullptr, nullptr);
    constexpr int kBatch = 64;
    long long target = g_messages.load();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) fake.inject(pad, {0x90, uint8_t(i), 100});
        target += kBatch;
        waitForMessages(target);
    }
    in.close();
    releaseMidiDeviceLists();
    setDebugLogSink(nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * kBatch);
    setBudget(state, 1e-3, kBatch);
}
BENCHMARK(BM_MidiShortMessage)->UseRealTime();

static void BM_MidiShortMessageRoundTrip(benchmark::State& state) {
    setDebugLogSink(&quietLog, nullptr);
    FakeMidiBackend fake;
    const int pad = fake.plugInput("Fake Pad");
    enumerateMidiDevices(false, nullptr);
    MvMidiInputConnection in;
    in.open(0, &countMessage, nullptr, nullptr);
    long long target = g_messages.load();
    for (auto _ : state) {
        fake.inject(pad, {0xB0, 7, 64});
        waitForMessages(++target);
    }
    in.close();
    releaseMidiDeviceLists();
    setDebugLogSink(nullptr, nullptr);
    setBudget(state, 1e-3, 1);
}
BENCHMARK(BM_MidiShortMessageRoundTrip)->UseRealTime();

static void BM_MidiReceive(benchmark::State& state) {
    setDebugLogSink(&quietLog, nullptr);
    FakeMidiBackend fake;
    fake.plugInput("Fake Pad");
    enumerateMidiDevices(false, nullptr);
    MvMidiInputConnection in;
    in.open(0, &countMessage, nullptr, nullptr);
    const uint8_t message[3] = {0x90, 36, 100};
    const long long before = g_allocations.load();
    for (auto _ : state) in.receive(message, 3);
    const long long allocations = g_allocations.load() - before;
    in.close();
    releaseMidiDeviceLists();
    setDebugLogSink(nullptr, nullptr);
    state.counters["allocs_per_msg"] = double(allocations) / double(state.iterations());
    setBudget(state, 1e-3, 1);
}
BENCHMARK(BM_MidiReceive);

static void BM_MidiPollDeviceCount(benchmark::State& state) {
    setDebugLogSink(&quietLog, nullptr);
    FakeMidiBackend fake;
    for (int i = 0; i < 32; ++i) fake.plugInput("Pad " + std::to_string(i));
    enumerateMidiDevices(false, nullptr);
    const long long before = g_allocations.load();
    for (auto _ : state) pollMidiDeviceCount();
    state.counters["allocs_per_poll"] = double(g_allocations.load() - before) / double(state.iterations());
    releaseMidiDeviceLists();
    setDebugLogSink(nullptr, nullptr);
    setBudget(state, 1.0 / 60.0, 1);
}
BENCHMARK(BM_MidiPollDeviceCount);

static void BM_MidiPollDeviceCountAlsa(benchmark::State& state) {
    setDebugLogSink(&quietLog, nullptr);
    setMidiBackend(nullptr);
    if (midiBackend()->countInputs() < 0) {
        setDebugLogSink(nullptr, nullptr);
        state.SkipWithError("no ALSA sequencer (/dev/snd/seq)");
        return;
    }
    for (auto _ : state) pollMidiDeviceCount();
    setDebugLogSink(nullptr, nullptr);
    setBudget(state, 1.0 / 60.0, 1);
}
BENCHMARK(BM_MidiPollDeviceCountAlsa);

static void BM_MidiOutputSend(benchmark::State& state) {
    setDebugLogSink(&quietLog, nullptr);
    {
        FakeMidiBackend fake;
        const int synth = fake.plugOutput("Synth");
        enumerateMidiDevices(false, nullptr);
        MvMidiOutputConnection out;
        out.open(0);
        const bool stuck = state.range(0) == 1;
        uint8_t sysEx[512];
        sysEx[0] = 0xF0;
        for (int i = 1; i < 511; ++i) sysEx[i] = uint8_t(i & 0x7F);
        sysEx[511] = 0xF7;
        const uint8_t hold[4] = {0xF0, 0x7D, 0x00, 0xF7};
        std::vector<double> times;
        times.reserve(1 << 22);
        auto timed = [&](auto&& send) {
            const auto start = std::chrono::steady_clock::now();
            send();
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (times.size() < times.capacity()) times.push_back(t);
        };
        for (auto _ : state) {
            state.PauseTiming();
            if (stuck) {
                fake.refuseSysEx(synth, true);
                out.sendSysEx(hold, 4);
                while (!fake.sysExWaiting()) std::this_thread::yield();
            }
            state.ResumeTiming();
            for (int i = 0; i < 32; ++i) {
                timed([&] { out.sendShort(0xB0, 7, i); });
                timed([&] { out.sendSysEx(sysEx, 512); });
            }
            state.PauseTiming();
            fake.refuseSysEx(synth, false);
            out.waitSent(30000);
            state.ResumeTiming();
        }
        state.counters["dropped"] = double(out.droppedCount());
        out.close();
        waitForMidiOutputs(30000);
        releaseMidiDeviceLists();
        if (!times.empty()) {
            double total = 0;
            for (double t : times) total += t;
            std::sort(times.begin(), times.end());
            const double p999 = times[size_t(double(times.size() - 1) * 0.999)];
            const double worst = times.back();
            state.counters["mean_send_us"] = total / double(times.size()) * 1e6;
            state.counters["p999_send_us"] = p999 * 1e6;
            state.counters["worst_send_us"] = worst * 1e6;
            state.counters["p999_ratio_50us"] = p999 / 50e-6;
            state.counters["frame_share_pct"] = total / double(times.size()) / (1.0 / 60.0) * 100.0;
        }
    }
    setDebugLogSink(nullptr, nullptr);
}
BENCHMARK(BM_MidiOutputSend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
