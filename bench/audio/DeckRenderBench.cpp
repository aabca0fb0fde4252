// Deck render figures (one thread, the workers' bodies run in line):
// - BM_DeckRender: ns per frame of Render in 512-frame blocks at speed 1, 1.08
//   (plain and with key lock by the splicer), -1, and while scratching (a target
//   speed that swings between -3 and 3 twice a second, changed every 25 ms).
// - BM_DeckSplicerWorstBlock: key lock by the splicer at 1.08: the slowest, the 99th
//   percentile and the mean 512-frame block among those in which a splicer period begins (75 + 7
//   correlations of 400 frames), beside the mean of all blocks.
// - BM_FourDecksKeyLock: four decks playing with key lock, by the stretcher (high
//   quality, each deck's stretch pass run every 110 ms of audio as its worker does)
//   or by the splicer: the CPU time of rendering and stretching as a share of real
//   time on one core (budget: four decks under 20 % of one core). The stretcher runs
//   with smooth transients, which keeps sustained tones continuous; for comparison,
//   the crisp default measured about 9 % and the finer engine about 50 %.
#include "audio/CSoundSource.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/DeckRenderSupport.h"

namespace {

constexpr int kBlock = 512;
constexpr int kTrackFrames = 3 * 60 * 44100;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A playing deck on a decoded three-minute track (the tone, so that the splicer's
// correlations see real periods).
std::unique_ptr<CSoundSource> playingDeck() {
    auto deck = decktest::loadedDeck(kTrackFrames, decktest::toneSample);
    deck->PlayPause(1);
    return deck;
}

enum Mode { kSpeed1, kSpeed108, kSpeed108KeyLock, kReverse, kScratching };

void BM_DeckRender(benchmark::State& state) {
    const Mode mode = Mode(state.range(0));
    auto deck = playingDeck();
    if (mode == kSpeed108 || mode == kSpeed108KeyLock) deck->SetPitch(800);
    if (mode == kSpeed108KeyLock) deck->SetKeyLock(1);
    if (mode == kReverse) deck->SetDirection(-1);
    const double middle = kTrackFrames / 2.0;
    deck->SetPosition(middle);
    if (mode == kScratching) {
        deck->wasPlaying = 1;
        deck->scratching = 1;
    }
    std::vector<float> out(2 * kBlock);
    long long frames = 0;
    for (auto _ : state) {
        if (mode == kScratching && frames % 1102 < kBlock) {
            const double t = double(frames) / 44100.0;
            deck->targetSpeed = 3.0 * std::sin(2 * 3.14159265358979 * 2.0 * t);
        }
        deck->Render(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        frames += kBlock;
        const double pos = deck->position.load();
        if (pos < 5.0 * 44100 || pos > kTrackFrames - 5.0 * 44100) deck->SetPosition(middle);
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    static const char* names[] = {"speed 1", "speed 1.08", "speed 1.08, key lock (splicer)", "speed -1", "scratching"};
    state.SetLabel(names[mode]);
}

void BM_DeckSplicerWorstBlock(benchmark::State& state) {
    auto deck = playingDeck();
    deck->SetPitch(800);
    deck->SetKeyLock(1);
    deck->SetPosition(60.0 * 44100);
    std::vector<float> out(2 * kBlock);
    double worst = 0, spliceSum = 0, allSum = 0;
    long spliceBlocks = 0, allBlocks = 0;
    std::vector<double> spliceTimes;
    spliceTimes.reserve(4096);
    for (auto _ : state) {
        const double seconds = 20.0;
        for (int b = 0; b < int(seconds * 44100 / kBlock); ++b) {
            const int before = deck->splicerCounter;
            const double t0 = threadCpuSeconds();
            deck->Render(out.data(), kBlock);
            const double dt = threadCpuSeconds() - t0;
            benchmark::DoNotOptimize(out.data());
            allSum += dt;
            ++allBlocks;
            if (deck->splicerCounter < before + kBlock) {  // a period began in this block
                worst = std::max(worst, dt);
                spliceSum += dt;
                ++spliceBlocks;
                spliceTimes.push_back(dt);
            }
            if (deck->position.load() > kTrackFrames - 10.0 * 44100) deck->SetPosition(60.0 * 44100);
        }
        state.SetIterationTime(allSum);
    }
    std::sort(spliceTimes.begin(), spliceTimes.end());
    state.counters["p99_splice_block_us"] = spliceTimes.empty() ? 0 : spliceTimes[spliceTimes.size() * 99 / 100] * 1e6;
    state.counters["worst_splice_block_us"] = worst * 1e6;
    state.counters["mean_splice_block_us"] = spliceBlocks ? spliceSum / spliceBlocks * 1e6 : 0;
    state.counters["mean_block_us"] = allBlocks ? allSum / allBlocks * 1e6 : 0;
    state.counters["worst_splice_ns_per_frame"] = worst * 1e9 / kBlock;
    state.counters["block_duration_us"] = kBlock / 44100.0 * 1e6;
    state.SetLabel("512-frame blocks, key lock at +8 %");
}

void BM_FourDecksKeyLock(benchmark::State& state) {
    const bool stretcher = state.range(0) != 0;
    const int pitches[4] = {500, -300, 800, 0};
    std::vector<std::unique_ptr<CSoundSource>> decks;
    for (int i = 0; i < 4; ++i) {
        auto deck = playingDeck();
        deck->SetHighQualityTimeStretch(stretcher ? 1 : 0);
        deck->SetKeyLock(1);
        deck->SetPitch(pitches[i]);
        deck->position = 30.0 * 44100 + i * 12345;
        for (int k = 0; stretcher && k < 4; ++k) deck->TimeStretchThread();
        decks.push_back(std::move(deck));
    }
    std::vector<float> out(2 * kBlock);
    const double seconds = 20.0;
    const int blocks = int(seconds * 44100 / kBlock);
    const int stretchEvery = int(0.110 * 44100 / kBlock);  // the stretch worker's 110 ms
    double renderCpu = 0, stretchCpu = 0;
    int starved = 0;
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) {
            double t0 = threadCpuSeconds();
            for (auto& d : decks) {
                d->PrepareRender(0);
                d->Render(out.data(), kBlock);
                benchmark::DoNotOptimize(out.data());
            }
            renderCpu += threadCpuSeconds() - t0;
            if (stretcher && b % stretchEvery == 0) {
                t0 = threadCpuSeconds();
                for (auto& d : decks) d->TimeStretchThread();
                stretchCpu += threadCpuSeconds() - t0;
            }
        }
        state.SetIterationTime(renderCpu + stretchCpu);
    }
    for (auto& d : decks) starved += d->stretchStarved.load();
    const double audio = seconds * double(state.iterations());
    state.counters["share_of_one_core_pct"] = (renderCpu + stretchCpu) / audio * 100;
    state.counters["render_pct"] = renderCpu / audio * 100;
    state.counters["stretch_pct"] = stretchCpu / audio * 100;
    state.counters["starved_blocks"] = starved;
    state.SetLabel(stretcher ? "four decks, key lock by the stretcher (smooth transients)" : "four decks, key lock by the splicer");
}

}  // namespace

BENCHMARK(BM_DeckRender)->DenseRange(kSpeed1, kScratching)->MinTime(0.5);
BENCHMARK(BM_DeckSplicerWorstBlock)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourDecksKeyLock)->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
