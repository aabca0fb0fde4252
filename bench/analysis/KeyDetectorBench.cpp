// Key detection speed and memory.
//
// BM_KeyDetection5MinTrack: a whole 5-minute track (44100 Hz mono, fed in one-second
// blocks as the deck's analysis does). Counters: x_realtime = track seconds per
// second of work; peak_rss_MB = the process's peak resident memory; detector_MB =
// what the peak grew by from before the first detector (filter bank, FIFO, filters).
#include "analysis/KeyProbabilityFilter.h"
#include "analysis/MvKeyDetector.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kTrackSeconds = 300;

// Peak resident memory of the process in MB (VmHWM).
double peakResidentMB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
    }
    std::fclose(f);
    return kb / 1024.0;
}

// Ten seconds of a chord progression in D major with a little noise; the track
// repeats it.
const std::vector<float>& progressionLoop() {
    static const std::vector<float> loop = [] {
        const int chords[5][4] = {{50, 62, 66, 69}, {47, 59, 62, 66}, {43, 62, 67, 71}, {45, 61, 64, 69}, {50, 62, 66, 69}};
        std::vector<float> out(10 * kRate);
        unsigned noise = 12345;
        for (size_t i = 0; i < out.size(); ++i) {
            const int* chord = chords[i / (2 * kRate)];
            double v = 0.0;
            for (int n = 0; n < 4; ++n) {
                const double f = 440.0 * std::pow(2.0, (chord[n] - 69) / 12.0);
                v += std::sin(2.0 * M_PI * f * static_cast<double>(i) / kRate);
            }
            noise = noise * 1664525u + 1013904223u;
            v += (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.2;
            out[i] = static_cast<float>(v * 5000.0);
        }
        return out;
    }();
    return loop;
}

}  // namespace

static void BM_KeyDetection5MinTrack(benchmark::State& state) {
    const std::vector<float>& loop = progressionLoop();
    static const double before = peakResidentMB();  // the first run builds the filter bank
    char key[8] = {};
    for (auto _ : state) {
        MvKeyDetector detector;
        detector.reset(kTrackSeconds * kRate, kRate);
        for (int second = 0; second < kTrackSeconds; ++second) {
            const float* block = loop.data() + static_cast<size_t>(second % 10) * kRate;
            detector.addSamples(block, kRate, 1);
        }
        detector.getResult(key);
        benchmark::DoNotOptimize(key);
    }
    state.SetLabel(key);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kTrackSeconds) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = peakResidentMB();
    state.counters["detector_MB"] = peakResidentMB() - before;
}
BENCHMARK(BM_KeyDetection5MinTrack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The one-time cost of a filter bank (shared afterwards by every detector).
static void BM_KeyFilterBankBuild(benchmark::State& state) {
    for (auto _ : state) {
        KeyFilterBank bank(22050);
        benchmark::DoNotOptimize(bank.value(3, 4000, 5));
    }
}
BENCHMARK(BM_KeyFilterBankBuild)->Unit(benchmark::kMillisecond);

// The key choice over the standard filters.
static void BM_KeyChoice(benchmark::State& state) {
    KeyChromaAccumulator accumulator;
    double chroma[12] = {2, 0, 1, 0, 1, 3, 0, 1, 0, 1, 1, 0};
    accumulator.accumulate(chroma, 0.2);
    for (auto _ : state) benchmark::DoNotOptimize(accumulator.debugKeyScores());
}
BENCHMARK(BM_KeyChoice)->Unit(benchmark::kMicrosecond);
