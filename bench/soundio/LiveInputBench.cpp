// Four decks under timecode control, per device block.
//
// BM_LiveInputsTimecode/<frames>: four live inputs (timecode type 1, data carriers,
// wow) each decode a block of <frames> frames and render their deck. Counter
// budget_share_pct = time per block / block duration x 100 (share of one core).
// BM_LiveInputsTimecodeDecoder/<frames>: the decoders' part alone, the same four signals.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "analysis/MvTimecodeDecoder.h"
#include "audio/DeckRenderSupport.h"
#include "soundio/CLiveInputSource.h"
#include "support/TimecodeSignal.h"

namespace {

constexpr int kDecks = 4;

// The four signals are built on the first call and kept, so both benchmarks use the same ones.
// Each deck gets its own start, speed and noise seed.
const std::vector<TimecodeSignal>& benchSignals() {
    static std::vector<TimecodeSignal> signals;
    if (signals.empty()) {
        for (int d = 0; d < kDecks; ++d) {
            TimecodeMotion motion;
            // Deck d starts at 30 + 10d seconds and runs at 1 + 0.02d speed. For deck 2 that is
            // 2,205,000 frames in, at speed 1.04.
            motion.startAt((30.0 + 10.0 * d) * 44100.0).constant(4.0, 1.0 + 0.02 * d).wow(0.005, 0.5);
            TimecodeSignalOptions options;
            options.preset = CLiveInputSource::PresetForType(1);
            options.data = true;
            options.snrDb = 40.0;
            options.seed = uint32_t(d + 1);
            signals.push_back(makeTimecodeSignal(motion, options));
        }
    }
    return signals;
}

// The counter works out to per-block seconds / blockSeconds x 100: a rate counter gives value x
// iterations / time, and kInvert flips it. For example, 128 frames make a 2.902 ms block, so 29 us
// per block reports 1 %.
void setBudget(benchmark::State& state, int frames) {
    const double blockSeconds = double(frames) / 44100.0;
    // (seconds per block / block duration) x 100: a rate of blockSeconds / 100 per iteration, inverted.
    state.counters["budget_share_pct"] = benchmark::Counter(
        blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

static void BM_LiveInputsTimecode(benchmark::State& state) {
    const int frames = int(state.range(0));
    const std::vector<TimecodeSignal>& signals = benchSignals();
    std::vector<std::unique_ptr<CSoundSource>> decks;
    std::vector<std::unique_ptr<CLiveInputSource>> inputs;
    for (int d = 0; d < kDecks; ++d) {
        // Each deck is a loaded 120-second deck under analog control, fed by its own live input.
        decks.push_back(decktest::loadedDeck(44100 * 120));
        decks.back()->SetAnalogControl(1);
        inputs.push_back(std::make_unique<CLiveInputSource>(decks.back().get(), 4410));
        inputs.back()->SetActive(1);
    }
    std::vector<float> out(2 * size_t(frames));
    int at = 0;
    const int length = signals[0].frames();
    for (auto _ : state) {
        // The read position wraps to the start before a block would run past the end of signal 0.
        // All four decks read from the same position.
        if (at + frames > length) at = 0;
        for (int d = 0; d < kDecks; ++d) {
            // The signal's separate left and right arrays are interleaved into the input's block
            // before Render decodes it and renders the deck. Each deck's Render writes into the
            // same out buffer.
            float* in = inputs[size_t(d)]->GetInputBlock();
            const TimecodeSignal& s = signals[size_t(d)];
            for (int i = 0; i < frames; ++i) {
                in[2 * i] = s.left[size_t(at + i)];
                in[2 * i + 1] = s.right[size_t(at + i)];
            }
            inputs[size_t(d)]->Render(out.data(), frames);
        }
        benchmark::DoNotOptimize(out.data());
        at += frames;
    }
    setBudget(state, frames);
}
BENCHMARK(BM_LiveInputsTimecode)->Arg(128)->MinTime(2.0);

static void BM_LiveInputsTimecodeDecoder(benchmark::State& state) {
    const int frames = int(state.range(0));
    const std::vector<TimecodeSignal>& signals = benchSignals();
    std::vector<MvTimecodeDecoder*> decoders;
    for (int d = 0; d < kDecks; ++d) {
        decoders.push_back(createTimecodeDecoder(4410, 44100.0));
        setTimecodePreset(decoders.back(), CLiveInputSource::PresetForType(1));
        setTimecodeSensitivity(decoders.back(), 1.0);
    }
    // Output arrays hold frames / 32 + 1 entries, which is 5 for 128 frames.
    std::vector<double> speed(size_t(frames / 32 + 1)), level(speed.size()), position(speed.size());
    int at = 0;
    const int length = signals[0].frames();
    for (auto _ : state) {
        if (at + frames > length) at = 0;
        for (int d = 0; d < kDecks; ++d) {
            const TimecodeSignal& s = signals[size_t(d)];
            // steps is passed by address, so it is set back to frames / 32 before each call.
            int steps = frames / 32;
            processTimecodeBlock(decoders[size_t(d)], s.left.data() + at, s.right.data() + at, frames, speed.data(),
                                 level.data(), position.data(), &steps);
        }
        benchmark::DoNotOptimize(speed.data());
        at += frames;
    }
    // The decoders are destroyed after timing ends, so their cleanup stays off the clock.
    for (MvTimecodeDecoder* d : decoders) destroyTimecodeDecoder(d);
    setBudget(state, frames);
}
BENCHMARK(BM_LiveInputsTimecodeDecoder)->Arg(128)->MinTime(2.0);
