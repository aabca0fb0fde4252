// The channel's built-in effects, one at a time:
// - BM_ChannelEffect/<index>/<frames>: one effect of a channel switched on at a mid
//   setting (dry/wet 0.6, so the cross-fade runs; direct-path effects at parameter
//   0 = 250) over a looped tone in blocks of 128 and 4410 frames. "ns_per_frame" is
//   the time per stereo frame; "budget_pct" the share of one core's real-time
//   budget (22676 ns per frame at 44100 Hz).
// - BM_DeckEffectsAllOn/<frames>: four deck channels, each with every built-in
//   effect on at mid settings (dry/wet 0.5, knobs at 0.5), rendered in blocks of
//   128, 416 and 4410 frames. "budget_pct" is the share of one core's real-time
//   budget the four channels take together (sources included).
// - BM_EchoKnobMove/<knob>: one 128-frame echo block right after a move of knob 1
//   (the tap time: the read position moves, cross-faded over the block) or knob 2
//   (the feed), as a controller knob sends them ("us_per_block" against the
//   2902 us a 128-frame block lasts).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "audio/CEffect.h"
#include "audio/CMvMixerChannel.h"
#include "audio/MvBuiltinEffects.h"
#include "audio/MvDspVector.h"
#include "bench/support/BenchSources.h"

namespace {

constexpr double kNsPerFrame = 1e9 / 44100.0;

// The variant or type the channel gives each index.
void setUpLikeTheChannel(CEffect& e, int index) {
    static const int variants[] = {0, 1, 5, 0, 1, 2, 3, 4};
    if (index <= 7)
        e.SetParameter(0, variants[index]);
    else if (index == 9)
        e.SetParameter(0, 1);
    else if (index >= 17 && index <= 19)
        e.SetParameter(10, index == 17 ? 1 : (index == 18 ? 2 : 0));
}

void BM_ChannelEffect(benchmark::State& state) {
    initCpuFeatures();
    setThreadFloatMode();
    const int index = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(1));
    BenchLoopSource source(220.0);
    std::unique_ptr<CEffect> effect(createBuiltinEffect(index, nullptr, &source));
    if (!effect) {
        state.SkipWithError("no effect at this index");
        return;
    }
    setUpLikeTheChannel(*effect, index);
    if (effect->UsesDryWet())
        effect->SetDryWet(0.6f);
    else
        effect->SetParameter(0, index == 19 ? 250 : 400);
    if (index == 11)
        effect->Activate();
    std::vector<float> block(2 * static_cast<size_t>(frames));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        source.Render(block.data(), frames);
        if (effect->UsesDryWet())
            effect->ProcessDryWet(block.data(), frames, 126.0f);
        else
            effect->ProcessDirect(block.data(), frames, 126.0f);
        benchmark::ClobberMemory();
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double perFrame = ns / (double(state.iterations()) * frames);
    state.counters["ns_per_frame"] = perFrame;
    state.counters["budget_pct"] = 100.0 * perFrame / kNsPerFrame;
}

void effectArgs(benchmark::internal::Benchmark* b) {
    for (int index : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 18, 19})
        for (int frames : {128, 4410})
            b->Args({index, frames});
}

BENCHMARK(BM_ChannelEffect)->Apply(effectArgs);

void BM_DeckEffectsAllOn(benchmark::State& state) {
    initCpuFeatures();
    setThreadFloatMode();
    const int frames = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<BenchLoopSource>> sources;
    std::vector<std::unique_ptr<CMvMixerChannel>> channels;
    for (int d = 0; d < 4; ++d) {
        sources.push_back(std::make_unique<BenchLoopSource>(110.0 * (d + 1)));
        channels.push_back(std::make_unique<CMvMixerChannel>(sources.back().get(), nullptr, 0));
        CMvMixerChannel& ch = *channels.back();
        for (int i = 0; i < kChannelEffectSlots; ++i) {
            if (!ch.GetEffect(i) || i == CMvMixerChannel::kEqualizerSlot)
                continue;
            ch.SetEffectParam1(i, 0.5f);
            ch.SetEffectParam2(i, 0.5f);
            ch.SetEffectDryWet(i, i == 19 ? 0.3f : 0.5f);
        }
        ch.SetEqBandGain(1, 3.0f);
    }
    std::vector<float> block(2 * static_cast<size_t>(frames));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (auto& ch : channels)
            ch->Render(block.data(), frames);
        benchmark::ClobberMemory();
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double perFrame = ns / (double(state.iterations()) * frames);
    state.counters["ns_per_frame"] = perFrame;
    state.counters["budget_pct"] = 100.0 * perFrame / kNsPerFrame;
}

BENCHMARK(BM_DeckEffectsAllOn)->Arg(128)->Arg(416)->Arg(4410);

void BM_EchoKnobMove(benchmark::State& state) {
    initCpuFeatures();
    setThreadFloatMode();
    BenchLoopSource source(220.0);
    std::unique_ptr<CEffect> echo(createBuiltinEffect(9, nullptr, &source));
    echo->SetParameter(0, 1);
    echo->SetDryWet(0.5f);
    std::vector<float> block(2 * 128);
    const int which = int(state.range(0));
    int knob = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Knob 1 steps across the half-beat, beat and two-beat ranges.
        echo->SetParameter(which, knob = (knob + (which == 1 ? 337 : 7)) % 1001);
        source.Render(block.data(), 128);
        echo->ProcessDryWet(block.data(), 128, 126.0f);
        benchmark::ClobberMemory();
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["us_per_block"] = ns / double(state.iterations()) / 1000.0;
}

BENCHMARK(BM_EchoKnobMove)->Arg(1)->Arg(2);

}  // namespace
