// Decks for the render, cue and loop tests: synthetic tracks whose samples encode
// their own frame index (or follow a given pattern), loaded and analysed at once with
// the workers' bodies run by the test.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/MvAudioFFT.h"
#include "audio/DeckTestSupport.h"

namespace decktest {

constexpr int kSecondFrames = 44100;
constexpr float kScale = CSoundSource::kSampleScale;

// The float a frame-index track plays for a frame (left channel).
inline float leftOf(long long frame) { return float(fakeLeft(frame)) * kScale; }
inline float rightOf(long long frame) { return float(fakeRight(frame)) * kScale; }

// A decoder front-end whose samples come from a function of frame and channel.
class PatternSelector : public FakeSelector {
public:
    using Pattern = std::function<int16_t(long long frame, int channel)>;
    PatternSelector(int deck, int frames, Pattern p) : FakeSelector(deck, frames), pattern(std::move(p)) {}
    int ReadInt16(int16_t* dst, int count, int start) override {
        if (!isOpen || count < 1 || start < 0) return 0;
        for (int i = 0; i < count; ++i) {
            dst[2 * i] = pattern(static_cast<long long>(start) + i, 0);
            dst[2 * i + 1] = pattern(static_cast<long long>(start) + i, 1);
        }
        return count;
    }
    Pattern pattern;
};

// A deck without worker threads holding a loaded, fully decoded and analysed track
// (120 BPM) of `frames` frames: the frame-index track, or the given pattern.
inline std::unique_ptr<CSoundSource> loadedDeck(int frames, PatternSelector::Pattern pattern = {}) {
    CSoundSourceServices s;
    s.startWorkers = false;
    s.makeDecoder = [frames, pattern](int deck) -> std::unique_ptr<CDecoderSelector> {
        if (pattern) return std::make_unique<PatternSelector>(deck, frames, pattern);
        return std::make_unique<FakeSelector>(deck, frames);
    };
    s.makeAnalyser = [](bool) -> MvAudioDetection* { return new QuickAnalyser(); };
    auto deck = std::make_unique<CSoundSource>(0, MvString("Deck 1"), s);
    deck->LoadSong(MvString("/music/synthetic.wav"), false, nullptr);
    deck->DecoderThread();
    // The first block takes the jump to the cue-in point (frame 0 here).
    float silence[32];
    deck->Render(silence, 16);
    return deck;
}

// Renders `frames` frames in blocks of `block`; the interleaved result.
inline std::vector<float> renderFrames(CSoundSource& deck, int frames, int block = 512) {
    std::vector<float> all(size_t(frames) * 2);
    for (int done = 0; done < frames;) {
        const int n = std::min(block, frames - done);
        deck.Render(all.data() + 2 * size_t(done), n);
        done += n;
    }
    return all;
}

// A 1 kHz sine of amplitude 10000 on both channels.
inline int16_t toneSample(long long frame, int) {
    return int16_t(std::lrint(10000.0 * std::sin(2 * 3.14159265358979 * 1000.0 * double(frame) / 44100.0)));
}

// The frequency of the strongest partial of the left channel of `n` frames (a power of
// two) from frame `from` on: Hann window, FFT, parabolic interpolation of the peak.
inline double peakFrequency(const std::vector<float>& interleaved, size_t from, int n) {
    const size_t bins = size_t(n) / 2 + 1;
    std::vector<float> in(static_cast<size_t>(n)), re(bins), im(bins);
    for (int i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * 3.14159265358979 * i / (n - 1));
        in[size_t(i)] = float(interleaved[2 * (from + size_t(i))] * w);
    }
    MvQuarnFFT fft;
    fft.init(n);
    fft.forward(in.data(), re.data(), im.data());
    std::vector<double> mag(re.size());
    int peak = 1;
    for (size_t k = 1; k + 1 < re.size(); ++k) {
        mag[k] = std::log(std::hypot(double(re[k]), double(im[k])) + 1e-12);
        if (mag[k] > mag[size_t(peak)]) peak = int(k);
    }
    const double a = mag[size_t(peak) - 1], b = mag[size_t(peak)], c = mag[size_t(peak) + 1];
    const double delta = 0.5 * (a - c) / (a - 2 * b + c);
    return (peak + delta) * 44100.0 / n;
}

}  // namespace decktest
