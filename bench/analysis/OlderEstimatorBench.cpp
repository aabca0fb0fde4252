// The older tempo estimator alone on a five-minute track: feeding (the band-pass
// curve) and finish (onset curve, autocorrelation table, lag search, beat walks), as
// a multiple of real time, without key detection.
#include "analysis/MvAudioDetection.h"
#include "analysis/TempoTestAudio.h"
#include "common/MvLog.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kOlderSeconds = 300;

void silentLog(const char*, int, void*) {}

void BM_OlderEstimatorFiveMinuteTrack(benchmark::State& state) {
    static const std::vector<int16_t> track = tempotest::makeTrack(tempotest::Pattern::Full, 126.0, kOlderSeconds, 9);
    setDebugLogSink(silentLog, nullptr);
    float bpm = 0;
    for (auto _ : state) {
        std::unique_ptr<MvAudioDetection> d(createAudioDetection(1, true));
        d->setFoldRange(55, 65);
        bpm = tempotest::analyseTrack(*d, track, -1, 0).bpm;
        benchmark::DoNotOptimize(bpm);
    }
    setDebugLogSink(nullptr, nullptr);
    state.counters["x_realtime"] =
        benchmark::Counter(double(kOlderSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bpm"] = bpm;
}
BENCHMARK(BM_OlderEstimatorFiveMinuteTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
