// The broadcast's costs: Vorbis encoding of the master at 128 kbit/s as a share
// of one core (cpu_share: seconds of encoding per second of audio), and PushAudio,
// the audio thread's part, per 128-frame block while streaming to a local
// icecast2 server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/MvAudioBroadcast.h"
#include "audio/MvEncoderVorbis.h"
#include "support/TestIcecastServer.h"

namespace {
struct CountingDelegate : MvEncoderDelegate {
    long long bytes = 0;
    void OnEncodedData(const unsigned char*, const unsigned char*, long h, long b) override { bytes += h + b; }
};

std::vector<float> music(int frames) {
    std::vector<float> v(size_t(2 * frames));
    uint32_t seed = 99;
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        float noise = (float(seed >> 8) / float(1u << 24) - 0.5f) * 0.1f;
        double t = i / 44100.0;
        v[size_t(2 * i)] = 0.4f * float(std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 3300 * t)) + noise;
        v[size_t(2 * i + 1)] = 0.4f * float(std::sin(2 * M_PI * 330 * t)) - noise;
    }
    return v;
}
}  // namespace

// One worker pass worth of audio (250 ms) per iteration.
static void BM_VorbisEncode128k(benchmark::State& state) {
    const int frames = 11025;
    auto audio = music(frames);
    CountingDelegate out;
    MvEncoderVorbis encoder(&out);
    encoder.Init(128000, 44100);
    for (auto _ : state) encoder.Encode(audio.data(), frames);
    const double audioSeconds = double(state.iterations()) * frames / 44100.0;
    state.counters["cpu_share"] = benchmark::Counter(
        frames / 44100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["kbit_per_s"] = double(out.bytes) * 8 / 1000 / audioSeconds;
}
BENCHMARK(BM_VorbisEncode128k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

static void BM_BroadcastPushAudio128(benchmark::State& state) {
    if (!TestIcecastServer::available()) {
        state.SkipWithError("icecast2 missing");
        return;
    }
    TestIcecastServer server("bench-pw");
    MvAudioBroadcast broadcast;
    MvBroadcastSettings s;
    s.port = MvString(std::to_string(server.port()).c_str());
    s.password = MvString("bench-pw");
    broadcast.SetSettings(s);
    broadcast.Start();
    for (int i = 0; i < 500 && !broadcast.IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!broadcast.IsConnected()) {
        state.SkipWithError("no connection");
        return;
    }
    auto block = music(128);
    long long taken = 0;
    // Fewer blocks than the five-second FIFO holds, so every one is taken
    // whether or not the worker drained meanwhile.
    for (auto _ : state) taken += broadcast.PushAudio(block.data(), 128);
    state.counters["taken_share"] = double(taken) / double(state.iterations());
    broadcast.Stop();
}
BENCHMARK(BM_BroadcastPushAudio128)->Iterations(1500)->Unit(benchmark::kNanosecond);
