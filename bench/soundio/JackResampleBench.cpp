// The conversion the JACK block does per period when the server runs at 48000 Hz:
// the engine's stereo output (44100 Hz) brought to the server's rate and the
// server's stereo input brought to 44100 Hz, both with speexdsp at the block's
// quality, the engine frames per period carrying their fraction.
//
// Counter: share_pct is the time of one period's conversion as a share of the
// period's real-time budget (period / 48000 s) on one core.
//
// Also what every JACK callback of ours adds to hold JACK's cancel off while it runs
// (two calls a period), as a share of the shortest period's budget (64 / 44100 s).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <speex/speex_resampler.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "soundio/MvAsioJack.h"

namespace {

void BM_JackPeriodResampling(benchmark::State& state) {
    const int period = int(state.range(0));
    constexpr int kServerRate = 48000;
    int err = 0;
    SpeexResamplerState* out = speex_resampler_init(2, 44100, kServerRate, kAsioResampleQuality, &err);
    SpeexResamplerState* in = speex_resampler_init(2, kServerRate, 44100, kAsioResampleQuality, &err);
    std::vector<float> engine(2 * 4410), device(2 * 8192), captured(2 * size_t(period)), toEngine(2 * 8192);
    for (size_t i = 0; i < engine.size(); ++i) engine[i] = float(std::sin(0.01 * double(i)));
    for (size_t i = 0; i < captured.size(); ++i) captured[i] = float(std::sin(0.02 * double(i)));
    long long owed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        spx_uint32_t inLen = spx_uint32_t(period), outLen = 8192;
        speex_resampler_process_interleaved_float(in, captured.data(), &inLen, toEngine.data(), &outLen);
        owed += (long long)period * 44100;
        const int m = int(owed / kServerRate);
        owed -= (long long)m * kServerRate;
        inLen = spx_uint32_t(m);
        outLen = 8192;
        speex_resampler_process_interleaved_float(out, engine.data(), &inLen, device.data(), &outLen);
        benchmark::DoNotOptimize(device.data());
        benchmark::DoNotOptimize(toEngine.data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    speex_resampler_destroy(out);
    speex_resampler_destroy(in);
    const double perPeriod = seconds / double(state.iterations());
    state.counters["share_pct"] = 100.0 * perPeriod / (double(period) / kServerRate);
}

}  // namespace

BENCHMARK(BM_JackPeriodResampling)->Arg(64)->Arg(1024);

namespace {

void BM_JackCallbackCancelHold(benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int previous = PTHREAD_CANCEL_ENABLE;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
        benchmark::ClobberMemory();
        pthread_setcancelstate(previous, nullptr);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perPeriod = seconds / double(state.iterations());
    state.counters["share_pct"] = 100.0 * perPeriod / (64.0 / 44100.0);
}

}  // namespace

BENCHMARK(BM_JackCallbackCancelHold);
