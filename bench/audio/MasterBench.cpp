// The master limiter and the external-effect scan:
// - BM_MasterLimiter/<frames>/<loud>: the limiter over the master in blocks of
//   128 frames, on a quiet tone (argument 0, gain at unity) and on a +6 dBFS tone
//   (1, limiting all the time). "budget_pct" is the share of one core's real-time
//   budget (22676 ns per frame at 44100 Hz).
// - BM_ScanExternalEffects: one scan of the LV2 plug-ins installed on this
//   machine ("plugins" is how many it lists).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "audio/CEffectDynamics.h"
#include "audio/MvDspVector.h"
#include "audio/MvExternalEffects.h"

namespace {

void BM_MasterLimiter(benchmark::State& state) {
    initCpuFeatures();
    setThreadFloatMode();
    const int frames = static_cast<int>(state.range(0));
    const float amplitude = state.range(1) ? 2.0f : 0.3f;
    CEffectDynamics limiter(nullptr, nullptr);
    limiter.SetParameter(0, CEffectDynamics::kLimiterSetting);
    limiter.Activate();
    std::vector<float> tone(2 * 44100), block(2 * static_cast<size_t>(frames));
    for (int i = 0; i < 44100; ++i)
        tone[2 * i] = tone[2 * i + 1] = amplitude * float(std::sin(2 * M_PI * 441.0 * i / 44100.0));
    size_t at = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (float& s : block) {
            s = tone[at];
            at = at + 1 == tone.size() ? 0 : at + 1;
        }
        limiter.Process(block.data(), frames, 0.0f);
        benchmark::ClobberMemory();
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double perFrame = ns / (double(state.iterations()) * frames);
    state.counters["ns_per_frame"] = perFrame;
    state.counters["budget_pct"] = 100.0 * perFrame / (1e9 / 44100.0);
}

BENCHMARK(BM_MasterLimiter)->Args({128, 0})->Args({128, 1});

void BM_ScanExternalEffects(benchmark::State& state) {
    int found = 0;
    for (auto _ : state)
        found = scanExternalEffects();
    state.counters["plugins"] = found;
    clearExternalEffects();
}

BENCHMARK(BM_ScanExternalEffects)->Unit(benchmark::kMillisecond);

}  // namespace
