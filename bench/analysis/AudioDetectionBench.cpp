// Track analysis speed (as a multiple of real time) and its peak heap use.
#include "analysis/MvAudioDetection.h"
#include "analysis/TempoTestAudio.h"
#include "common/MvLog.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "bench/support/CountingNew.h"

// Heap accounting for this benchmark binary: bytes in use and their peak.
namespace {
std::atomic<long long> g_heapInUse{0};
std::atomic<long long> g_heapPeak{0};
}  // namespace

void* benchCountedAlloc(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const long long now = g_heapInUse += (long long)malloc_usable_size(p);
    long long peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void benchCountedFree(void* p) noexcept {
    if (!p) return;
    g_heapInUse -= (long long)malloc_usable_size(p);
    std::free(p);
}

namespace {

constexpr int kSeconds = 300;

void quietLog(const char*, int, void*) {}

// The analyser prints its tempo search to standard output; keep it out of the report.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }

private:
    int saved;
};

const std::vector<int16_t>& fiveMinuteTrack() {
    static const std::vector<int16_t> track =
        tempotest::makeTrack(tempotest::Pattern::Full, 126.0, kSeconds, 9);
    return track;
}

// One whole analysis as a deck runs it: envelope, onset curve, loudness, tempo and
// beat marks, and the key over the whole track when withKey is set.
float analyse(const std::vector<int16_t>& track, bool withKey) {
    std::unique_ptr<MvAudioDetection> d(createAudioDetection(1, false));
    d->setFoldRange(55, 65);
    const int frames = int(track.size() / 2);
    const int blocks = (frames + 44099) / 44100;
    const int count = blocks * 441;
    std::vector<float> curveA(size_t(count) + 1), curveB(size_t(count) + 1), envelope(size_t(count) + 1);
    d->reset(frames, withKey ? -1 : 0);
    for (int i = 0; i < blocks; i++) {
        const int n = std::min(44100, frames - 44100 * i);
        d->addSamples(track.data() + size_t(2) * 44100 * i, n, 2, curveA.data() + 441 * i, curveB.data() + 441 * i,
                      envelope.data() + 441 * i, withKey);
    }
    d->finish(curveA.data(), curveB.data(), envelope.data(), count, -1, envelope.data());
    return d->getBpm();
}

void BM_AnalyseFiveMinuteTrack(benchmark::State& state) {
    setDebugLogSink(quietLog, nullptr);
    const auto& track = fiveMinuteTrack();
    long long peakBytes = 0;
    float bpm = 0;
    {
        QuietStdout quiet;
        for (auto _ : state) {
            const long long base = g_heapInUse.load();
            g_heapPeak = base;
            bpm = analyse(track, state.range(0) != 0);
            benchmark::DoNotOptimize(bpm);
            peakBytes = std::max(peakBytes, g_heapPeak.load() - base);
        }
    }
    setDebugLogSink(nullptr, nullptr);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["x_realtime"] =
        benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_heap_MB"] = double(peakBytes) / 1e6;
    state.counters["max_rss_MB"] = double(usage.ru_maxrss) / 1024;  // whole process, track audio included
    state.counters["bpm"] = bpm;
}
// Argument: key detection off (0) or on (1).
BENCHMARK(BM_AnalyseFiveMinuteTrack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The per-block part alone: one second of audio through downmix, envelope,
// onset curve and loudness.
void BM_AnalyseOneSecondBlock(benchmark::State& state) {
    const auto& track = fiveMinuteTrack();
    std::unique_ptr<MvAudioDetection> d(createAudioDetection(1, false));
    std::vector<float> curveA(442), curveB(442), envelope(442);
    d->reset(44100 * kSeconds, 0);
    int block = 0;
    for (auto _ : state) {
        d->addSamples(track.data() + size_t(2) * 44100 * block, 44100, 2, curveA.data(), curveB.data(),
                      envelope.data(), false);
        block = (block + 1) % kSeconds;
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyseOneSecondBlock)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
