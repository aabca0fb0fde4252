// Timecode analysis speed, per deck, on a made-up timecode signal at 20 dB SNR.
//
// BM_TimecodeTracker/<preset>/<frames>: the carrier tracker over one block of
// <frames> frames. Counter core_share_pct = the share of one core that one deck's
// tracker takes at real time (time per block / block duration x 100).
//
// BM_TimecodeDecodePerDeck/<preset>/<frames>: processTimecodeBlock with positions on,
// on a timecode signal with its data carriers (20 dB SNR, wow). core_share_pct as
// above; worst_block_pct = the slowest block's time against its real-time budget.
#include "analysis/MvTimecodeCarrierTracker.h"
#include "analysis/MvTimecodeDecoder.h"
#include "analysis/MvTimecodePresets.h"
#include "support/TimecodeSignal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

const TimecodeSignal& benchSignal(int preset, bool data = false) {
    static std::vector<TimecodeSignal> signals[2];
    std::vector<TimecodeSignal>& set = signals[data ? 1 : 0];
    if (set.empty()) {
        for (int p = 0; p < kTimecodePresetCount; ++p) {
            TimecodeMotion motion;
            motion.startAt(1000.0 * timecodePresetSettings(p).symbolLength).constant(4.0, 1.0).wow(0.01, 0.5);
            TimecodeSignalOptions options;
            options.preset = p;
            options.snrDb = 20.0;
            options.data = data;
            set.push_back(makeTimecodeSignal(motion, options));
        }
    }
    return set[size_t(preset)];
}

}  // namespace

static void BM_TimecodeTracker(benchmark::State& state) {
    const int preset = int(state.range(0));
    const int frames = int(state.range(1));
    const TimecodeSignal& signal = benchSignal(preset);
    const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
    MvTimecodeCarrierTracker tracker;
    tracker.setLowGain(0.0001f);
    tracker.setLevelOffset(-30.0);
    tracker.setSensitivity(2.0);
    tracker.configure(s.trackerStages, s.hop, s.medianLength, s.compensation);
    tracker.setSpeedFactor(s.speedFactor);
    tracker.setCorner(s.cornerHz);
    tracker.reset();
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    double speed[512], level[512];
    int spread[512];
    int at = 0;
    for (auto _ : state) {
        // The tracker works in place: each block is a fresh copy (counted in the time).
        if (at + frames > signal.frames()) at = 0;
        std::copy(signal.left.begin() + at, signal.left.begin() + at + frames, left.begin());
        std::copy(signal.right.begin() + at, signal.right.begin() + at + frames, right.begin());
        at += frames;
        int steps = 512;
        tracker.process(left.data(), right.data(), frames, speed, level, spread, &steps, 44100.0);
        benchmark::DoNotOptimize(speed[0]);
    }
    state.counters["core_share_pct"] = benchmark::Counter(
        double(state.iterations()) * frames / 44100.0 / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TimecodeTracker)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {128, 4410}});

// BM_TimecodeFft256: one 256-point complex transform, the tracker's per-step core.
static void BM_TimecodeFft256(benchmark::State& state) {
    MvComplexFft fft;
    std::vector<float> source(512), data(512);
    for (size_t i = 0; i < source.size(); ++i) source[i] = float(std::sin(0.01 * double(i)));
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), data.begin());
        fft.forward(data.data());
        benchmark::DoNotOptimize(data[0]);
    }
}
BENCHMARK(BM_TimecodeFft256);

static void BM_TimecodeDecodePerDeck(benchmark::State& state) {
    const int preset = int(state.range(0));
    const int frames = int(state.range(1));
    const TimecodeSignal& signal = benchSignal(preset, true);
    MvTimecodeDecoder* decoder = createTimecodeDecoder(8 * 4410, 44100.0);
    setTimecodePreset(decoder, preset);
    setTimecodeSensitivity(decoder, 1.0);
    setTimecodeDecodePositions(decoder, true);
    std::vector<double> speed(size_t(frames / 32 + 2)), level(speed.size()), position(speed.size());
    int at = 0;
    double worst = 0.0;
    long located = 0;
    for (auto _ : state) {
        if (at + frames > signal.frames()) at = 0;
        int steps = frames / 32;
        const auto start = std::chrono::steady_clock::now();
        processTimecodeBlock(decoder, signal.left.data() + at, signal.right.data() + at, frames, speed.data(),
                             level.data(), position.data(), &steps);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, took);
        located += std::count_if(position.begin(), position.begin() + std::max(steps, 0), [](double p) { return p >= 0.0; });
        at += frames;
    }
    destroyTimecodeDecoder(decoder);
    state.counters["core_share_pct"] = benchmark::Counter(
        double(state.iterations()) * frames / 44100.0 / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_block_pct"] = 100.0 * worst / (frames / 44100.0);
    state.counters["located_steps"] = double(located);
}
BENCHMARK(BM_TimecodeDecodePerDeck)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {128, 4410}});
