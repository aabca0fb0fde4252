// The engine's device callback with the program's master output tap: the objects as
// start-up makes them (four decks playing loaded, decoded and analysed tracks through
// their channels with the built-in effects, the preview player and the eight sampler
// slots idle, the microphone and master effects channels, the limiter attached), the
// router on a 4-output device (master on 1-2, headphones on 3-4). Arg 1 = the tap is
// installed and the broadcaster streams to a local icecast2 server; arg 0 = no tap.
//
// Counters: p50_us, p999_us and max_us are the time of one callback; the *_share_pct
// counters are that time as a share of the buffer's real-time budget (frames / 44100 s).
// The callbacks are paced at real time (the reported iteration time includes the wait);
// dropped_blocks counts master blocks the broadcaster had no room for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/MvDspVector.h"
#include "analysis/TempoTestAudio.h"
#include "audio/CMvMixer.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvAudioBroadcast.h"
#include "main_dj/MvAudioObjects.h"
#include "bench/support/BenchProgramEngine.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestIcecastServer.h"

namespace {

constexpr int kTrackSeconds = 60;
constexpr int kDeviceOutputs = 4;

struct TrackFiles : BenchTrackFiles {
    TrackFiles() : BenchTrackFiles("qova-tap-bench", kTrackSeconds) {}
};

void programTap(float* block, int frames, int channels, void* user) { onMasterOutput(block, frames, channels, user); }

struct Engine {
    decktest::FakeDatabase database;
    decktest::DatabaseInstall databaseInstall{&database};
    decktest::FakeBrightCrate client;
    decktest::ClientInstall clientInstall{&client};
    std::unique_ptr<TestIcecastServer> icecast;
    std::unique_ptr<BenchRouter> router;
    std::string error;

    Engine(const TrackFiles& files, int framesPerBuffer, bool tap) {
        initCpuFeatures();
        createAudioObjects();
        g_mixer->SetChannelMonitorLevel(0, 127);  // deck 1 cued in the headphones
        g_mixer->SetCrossfader(64);
        error = loadBenchTracksIntoDecks(files);
        if (!error.empty()) return;
        const int pitches[4] = {0, 160, -80, -320};
        for (int d = 0; d < 4; ++d) {
            g_decks[d]->SetPosition(double((5 + 7 * d) * 44100));
            g_decks[d]->SetPitch(pitches[d]);
            g_decks[d]->PlayPause(1);
        }
        router = openBenchProgramRouter(framesPerBuffer, kDeviceOutputs, true);
        if (!tap) return;
        if (!TestIcecastServer::available()) {
            error = "icecast2 missing";
            return;
        }
        icecast = std::make_unique<TestIcecastServer>("bench-tap-pw");
        MvBroadcastSettings s;
        s.port = MvString(std::to_string(icecast->port()).c_str());
        s.password = MvString("bench-tap-pw");
        g_broadcaster->SetSettings(s);
        g_broadcaster->Start();
        const auto connectLimit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!g_broadcaster->IsConnected() && std::chrono::steady_clock::now() < connectLimit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!g_broadcaster->IsConnected()) error = "the broadcaster did not connect";
        router->SetOutputTap(&programTap, g_videoRecorder);
        // Paced callbacks until the broadcaster sends what the tap hands it.
        std::vector<float> out(size_t(framesPerBuffer) * kDeviceOutputs);
        const auto period = std::chrono::nanoseconds(int64_t(framesPerBuffer) * 1000000000LL / 44100);
        auto next = std::chrono::steady_clock::now();
        const auto sendLimit = next + std::chrono::seconds(10);
        while (g_broadcaster->GetStreamedSeconds() <= 0.0f && std::chrono::steady_clock::now() < sendLimit) {
            MvAudioRouter::OutputCallback(out.data(), framesPerBuffer, kDeviceOutputs, router.get());
            next += period;
            std::this_thread::sleep_until(next);
        }
        if (g_broadcaster->GetStreamedSeconds() <= 0.0f) error = "the broadcaster sent nothing";
    }
    ~Engine() {
        if (router) router->SetOutputTap(nullptr, nullptr);
        router.reset();
        if (g_broadcaster) g_broadcaster->Stop();
        deleteAudioObjects();
    }
    void keepPlaying() {
        for (CSoundSource* deck : g_decks)
            if (deck->GetPosition() > (kTrackSeconds - 5) * 44100) deck->SetPosition(5.0 * 44100);
    }
};

void BM_EngineCallbackWithMasterTap(benchmark::State& state) {
    static TrackFiles files;
    if (!files.ok) {
        state.SkipWithError("the tracks could not be written");
        return;
    }
    const int frames = int(state.range(0));
    const bool tap = state.range(1) != 0;
    Engine engine(files, frames, tap);
    if (!engine.error.empty()) {
        state.SkipWithError(engine.error.c_str());
        return;
    }
    std::vector<float> out(size_t(frames) * kDeviceOutputs);
    float peak = 0;
    for (int i = 0; i < 100; ++i) {
        MvAudioRouter::OutputCallback(out.data(), frames, kDeviceOutputs, engine.router.get());
        for (float v : out) peak = std::max(peak, std::fabs(v));
    }
    if (peak < 0.01f) {
        state.SkipWithError("the engine plays silence");
        return;
    }
    // The callbacks come at the pace of the audio, as a device calls them, so that the
    // broadcaster's worker drains and sends what the tap hands it.
    std::vector<double> times;
    times.reserve(1 << 20);
    const auto period = std::chrono::nanoseconds(int64_t(frames) * 1000000000LL / 44100);
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        MvAudioRouter::OutputCallback(out.data(), frames, kDeviceOutputs, engine.router.get());
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        benchmark::DoNotOptimize(out.data());
        engine.keepPlaying();
        next += period;
        std::this_thread::sleep_until(next);
    }
    if (tap && !g_broadcaster->IsConnected()) state.SkipWithError("the broadcast ended");
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size())))]; };
    const double budgetUs = frames * 1e6 / 44100.0;
    state.counters["p50_us"] = at(0.5);
    state.counters["p999_us"] = at(0.999);
    state.counters["max_us"] = times.back();
    state.counters["p50_share_pct"] = 100.0 * at(0.5) / budgetUs;
    state.counters["p999_share_pct"] = 100.0 * at(0.999) / budgetUs;
    state.counters["max_share_pct"] = 100.0 * times.back() / budgetUs;
    state.counters["dropped_blocks"] = double(g_broadcaster->GetDroppedBlocks());
}

}  // namespace

// Eight seconds of audio per run, in one run (the set-up loads four tracks).
BENCHMARK(BM_EngineCallbackWithMasterTap)
    ->Args({128, 0})
    ->Args({128, 1})
    ->Iterations(8 * 44100 / 128)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCallbackWithMasterTap)
    ->Args({416, 0})
    ->Args({416, 1})
    ->Iterations(8 * 44100 / 416)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
