// One main-device callback of the router with the full mixer behind it (four
// deck channels, preview, eight sampler slots, microphone on air, master
// effects channel) fed by synthetic sources, at three device buffer sizes, with
// a second (headphone) device taking the headphone ring and the output tap on.
//
// Counters: p50_us, p999_us and max_us are the time of one callback; the
// *_share_pct counters are that time as a share of the buffer's real-time
// budget (frames / 44100 s) on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/CAudioSignalSource.h"
#include "bench/support/BenchSources.h"
#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/MvDspVector.h"
#include "soundio/MvAudioRouter.h"

namespace {

struct BenchDevice : MvAudioDevice {
    explicit BenchDevice(int outs) : outs_(outs) {}
    bool IsOpen() const override { return true; }
    int GetInputChannels() const override { return 0; }
    int GetOutputChannels() const override { return outs_; }
    int outs_;
};

struct BenchRouter : MvAudioRouter {
    using MvAudioRouter::MvAudioRouter;
    MvAudioDevice* CreateDevice(int index, MvAudioCallback, MvAudioCallback, int,
                                MvAudioMessageTarget*, int) override {
        return new BenchDevice(index == 0 ? 4 : 2);
    }
};

void tapSink(float* block, int frames, int, void* user) {
    *static_cast<float*>(user) += block[2 * (frames - 1)];
}

void BM_RouterCallback(benchmark::State& state) {
    initCpuFeatures();
    const int frames = int(state.range(0));
    std::vector<std::unique_ptr<BenchLoopSource>> sources;
    for (int i = 0; i < 14; ++i) sources.push_back(std::make_unique<BenchLoopSource>(110.0 * (i + 1)));
    std::vector<std::unique_ptr<CMvMixerChannel>> decks;
    for (int d = 0; d < 4; ++d)
        decks.push_back(std::make_unique<CMvMixerChannel>(sources[size_t(d)].get(), nullptr, 0));
    CMvMixerChannel mic(sources[13].get(), nullptr, 0);
    CMvMixerChannel masterFx(nullptr, nullptr, 1);
    CMvMixer mixer(kMixerMaxFrames);
    for (int d = 0; d < 4; ++d) mixer.AddChannel(decks[size_t(d)].get());
    mixer.AddChannel(sources[4].get());
    mixer.SetMicrophoneChannel(&mic);
    mixer.SetMasterEffectsChannel(&masterFx);
    for (int i = 5; i < 13; ++i) {
        mixer.AddChannel(sources[size_t(i)].get());
        mixer.SetChannelCueMixBypass(i, 1);
        mixer.SetChannelVolume(i, 127);
        mixer.SetChannelMonitorLevel(i, 110);
    }
    mixer.SetChannelCueMixBypass(4, 1);
    mixer.SetChannelMonitorLevel(4, 127);
    mixer.SetCrossfaderCurve(50, 0);
    for (int d = 0; d < 4; ++d) {
        mixer.SetChannelCrossfaderSide(d % 2 == 0, d);
        mixer.SetChannelVolume(d, 127);
    }
    mixer.SetCrossfader(64);
    mixer.SetMicrophoneOnAir(1);

    BenchRouter router(&mixer, nullptr, nullptr, 0);
    router.OpenDevices(0, 1, frames, nullptr, 0);
    for (int d = 0; d < 4; ++d) router.SetDeckOutput(d, 1);
    router.SetSamplerMicOutput(1);
    router.SetHeadphonesOutput(2);
    float tapSum = 0;
    router.SetOutputTap(&tapSink, &tapSum);

    std::vector<float> out(size_t(frames) * 4);
    std::vector<float> headphones(size_t(frames) * 2);
    std::vector<double> times;
    times.reserve(1 << 20);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        MvAudioRouter::OutputCallback(out.data(), frames, 4, &router);
        auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        // The headphone device takes its block off the clock.
        MvAudioRouter::MonitorOutputCallback(headphones.data(), frames, 2, &router);
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(tapSum);
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size())))]; };
    const double budgetUs = frames * 1e6 / 44100.0;
    state.counters["p50_us"] = at(0.5);
    state.counters["p999_us"] = at(0.999);
    state.counters["max_us"] = times.back();
    state.counters["p50_share_pct"] = 100.0 * at(0.5) / budgetUs;
    state.counters["p999_share_pct"] = 100.0 * at(0.999) / budgetUs;
    state.counters["max_share_pct"] = 100.0 * times.back() / budgetUs;
}

}  // namespace

BENCHMARK(BM_RouterCallback)->Arg(128)->Arg(416)->Arg(2848)->MinTime(2.0);
