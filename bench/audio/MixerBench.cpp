// The full mixer as the program sets it up: four deck channels, the preview
// player and eight sampler slots, the microphone channel on air and the master
// effects channel, at three device buffer sizes.
//
// "x_realtime" is how many times faster than real time one core mixes: the
// share of the real-time budget a block uses is 100 / x_realtime percent
// (x_realtime 50 means 2 % of one core).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/CAudioSignalSource.h"
#include "bench/support/BenchSources.h"
#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/MvDspVector.h"

namespace {

void BM_MixerRender(benchmark::State& state) {
    initCpuFeatures();
    const int frames = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<BenchLoopSource>> sources;
    for (int i = 0; i < 14; ++i)
        sources.push_back(std::make_unique<BenchLoopSource>(110.0 * (i + 1)));
    std::vector<std::unique_ptr<CMvMixerChannel>> decks;
    for (int d = 0; d < 4; ++d)
        decks.push_back(std::make_unique<CMvMixerChannel>(sources[static_cast<size_t>(d)].get(), nullptr, 0));
    CMvMixerChannel mic(sources[13].get(), nullptr, 0);
    CMvMixerChannel masterFx(nullptr, nullptr, 1);

    CMvMixer mixer(kMixerMaxFrames);
    for (int d = 0; d < 4; ++d)
        mixer.AddChannel(decks[static_cast<size_t>(d)].get());
    mixer.AddChannel(sources[4].get());
    mixer.SetMicrophoneChannel(&mic);
    mixer.SetMasterEffectsChannel(&masterFx);
    for (int i = 5; i < 13; ++i) {
        mixer.AddChannel(sources[static_cast<size_t>(i)].get());
        mixer.SetChannelCueMixBypass(i, 1);
        mixer.SetChannelVolume(i, 127);
        mixer.SetChannelMonitorLevel(i, 110);
    }
    mixer.SetChannelCueMixBypass(4, 1);
    mixer.SetCrossfaderCurve(50, 0);
    for (int d = 0; d < 4; ++d) {
        mixer.SetChannelCrossfaderSide(d % 2 == 0, d);
        mixer.SetChannelVolume(d, 127);
    }
    mixer.SetChannelMonitorLevel(4, 127);
    mixer.SetChannelMonitorLevel(1, 100);
    mixer.SetCrossfader(64);
    mixer.SetCueMix(40);
    mixer.SetMicrophoneOnAir(1);

    std::vector<float> deckOut[4], s(2 * static_cast<size_t>(frames)), m(s.size()), b(s.size());
    for (auto& d : deckOut)
        d.resize(s.size());
    float* outs[4] = {deckOut[0].data(), deckOut[1].data(), deckOut[2].data(), deckOut[3].data()};
    for (auto _ : state) {
        mixer.Render(outs, s.data(), m.data(), b.data(), frames);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
        // Gain changes keep the ramps moving, as a DJ moving faders does.
        mixer.SetChannelGainDb(0, (state.iterations() & 1) ? -1.0f : 0.0f);
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100.0,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    mixer.RemoveAllChannels();
}

}  // namespace

BENCHMARK(BM_MixerRender)->Arg(128)->Arg(416)->Arg(2848)->Unit(benchmark::kMicrosecond);
