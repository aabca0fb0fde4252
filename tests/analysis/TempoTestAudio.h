// Synthetic music at a known tempo for the tempo tests and benchmarks, and a
// helper that analyses a whole track the way the background analyser does.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "analysis/MvAudioDetection.h"

namespace tempotest {

enum class Pattern {
    Click,      // a short click on every beat, accented downbeat
    Drums,      // kick on every beat, snare on 2 and 4, hi-hat on eighths
    DrumsBass,  // drums plus an eighth-note bass line
    Full,       // drums, bass and sustained chords
    Chords,     // bass and chords only, no drums
};

inline const char* patternName(Pattern p) {
    switch (p) {
    case Pattern::Click: return "click";
    case Pattern::Drums: return "drums";
    case Pattern::DrumsBass: return "drums+bass";
    case Pattern::Full: return "full";
    case Pattern::Chords: return "chords";
    }
    // Reached only for a value outside the five enumerators.
    return "?";
}

// Stereo float track at 44100 Hz, beats at start + i * 60 / bpm seconds.
class Synth {
public:
    // frames is seconds x 44100 truncated. Both channels start silent, and the seed makes the
    // noise repeatable.
    Synth(double seconds, unsigned seed) : frames(int(seconds * 44100)), left(size_t(frames)), right(size_t(frames)),
                                           rng(seed) {}

    // Glides linearly from freq to endFreq over length seconds, accumulating phase per sample so
    // the glide has no jumps; a 44-sample attack and exp(-t x decay) shape it. Pan 0.5 puts amp on
    // each side; 0.45 puts 1.1 amp left and 0.9 right. Samples outside the track are dropped.
    void addTone(double at, double freq, double endFreq, double length, double amp, double decay, double pan = 0.5) {
        const int start = int(std::lround(at * 44100));
        const int n = int(length * 44100);
        double phase = 0;
        for (int i = 0; i < n && start + i < frames; i++) {
            if (start + i < 0) continue;
            const double t = double(i) / 44100;
            const double f = freq + (endFreq - freq) * std::min(1.0, t / length);
            phase += 2 * M_PI * f / 44100;
            const double attack = std::min(1.0, i / 44.0);
            const double v = amp * attack * std::exp(-t * decay) * std::sin(phase);
            left[size_t(start + i)] += float(v * (1 - pan) * 2);
            right[size_t(start + i)] += float(v * pan * 2);
        }
    }

    // Uses the same placement and decay as addTone, with uniform noise equal on both channels;
    // highPass takes the first difference x - prev. All draws share rng, so a track repeats only
    // for the same seed and the same order of calls.
    void addNoise(double at, double length, double amp, double decay, bool highPass) {
        const int start = int(std::lround(at * 44100));
        const int n = int(length * 44100);
        std::uniform_real_distribution<double> d(-1, 1);
        double prev = 0;
        for (int i = 0; i < n && start + i < frames; i++) {
            if (start + i < 0) continue;
            double x = d(rng);
            double y = highPass ? x - prev : x;
            prev = x;
            const double v = amp * std::exp(-double(i) / 44100 * decay) * y;
            left[size_t(start + i)] += float(v);
            right[size_t(start + i)] += float(v);
        }
    }

    // A soft-attack chord held for `length` seconds.
    void addChord(double at, const double* freqs, int count, double length, double amp) {
        const int start = int(std::lround(at * 44100));
        const int n = int(length * 44100);
        for (int i = 0; i < n && start + i < frames; i++) {
            if (start + i < 0) continue;
            const double t = double(i) / 44100;
            const double env = std::min(1.0, t / 0.08) * std::min(1.0, (length - t) / 0.05);
            double v = 0;
            for (int k = 0; k < count; k++)
                v += std::sin(2 * M_PI * freqs[k] * t) + 0.3 * std::sin(4 * M_PI * freqs[k] * t);
            left[size_t(start + i)] += float(amp * env * v * 0.8);
            right[size_t(start + i)] += float(amp * env * v * 1.2);
        }
    }

    // Scales the loudest sample on either channel to 0.7 of full scale and interleaves L, R.
    // Starting peak at 1e-9 keeps a silent track from dividing by zero.
    std::vector<int16_t> toInt16() const {
        float peak = 1e-9f;
        for (int i = 0; i < frames; i++)
            peak = std::max({peak, std::fabs(left[size_t(i)]), std::fabs(right[size_t(i)])});
        const float scale = 0.7f * 32767 / peak;
        std::vector<int16_t> out(size_t(frames) * 2);
        for (int i = 0; i < frames; i++) {
            out[size_t(2 * i)] = int16_t(std::lrint(left[size_t(i)] * scale));
            out[size_t(2 * i + 1)] = int16_t(std::lrint(right[size_t(i)] * scale));
        }
        return out;
    }

    int frames;
    std::vector<float> left, right;
    std::mt19937 rng;
};

// Interleaved 16-bit stereo music of `seconds` at `bpm`.
inline std::vector<int16_t> makeTrack(Pattern pattern, double bpm, double seconds, unsigned seed = 1) {
    Synth s(seconds, seed);
    const double beat = 60.0 / bpm;
    // The first beat moves by 10 ms per seed step, from 0.25 to 0.31 s.
    const double start = 0.25 + (seed % 7) * 0.01;
    // Includes the beat at start. For 120 BPM, 30 s, seed 2: start is 0.27 and beat 0.5, so
    // int(29.73 / 0.5) + 1 = 60 beats; sounds running past the end are cut off.
    const int beats = int((seconds - start) / beat) + 1;
    // A minor - F - C - G, one chord per bar.
    const double roots[4] = {55.0, 43.65, 65.41, 49.0};
    const double chords[4][3] = {{220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {261.63, 329.63, 392.0},
                                 {196.0, 246.94, 293.66}};
    const bool drums = pattern == Pattern::Drums || pattern == Pattern::DrumsBass || pattern == Pattern::Full;
    const bool bass = pattern == Pattern::DrumsBass || pattern == Pattern::Full || pattern == Pattern::Chords;
    const bool harmony = pattern == Pattern::Full || pattern == Pattern::Chords;
    for (int b = 0; b < beats; b++) {
        const double t = start + b * beat;
        // Position of the beat within its 4-beat bar, and of the bar within the 4-chord cycle.
        const int inBar = b % 4;
        const int bar = (b / 4) % 4;
        if (pattern == Pattern::Click) {
            // The downbeat click is 2000 Hz at full level, other beats 1500 Hz at 0.7, each 20 ms
            // long with decay 250.
            s.addTone(t, inBar == 0 ? 2000 : 1500, inBar == 0 ? 2000 : 1500, 0.02, inBar == 0 ? 1.0 : 0.7, 250);
        }
        if (drums) {
            s.addTone(t, 110, 45, 0.18, 1.0, 18);  // kick
            if (inBar == 1 || inBar == 3) {
                s.addNoise(t, 0.15, 0.35, 25, false);  // snare
                s.addTone(t, 190, 170, 0.1, 0.3, 30);
            }
            // Two hi-hats per beat, on the beat and half a beat later, with the off-beat one
            // louder.
            for (int h = 0; h < 2; h++) s.addNoise(t + h * beat / 2, 0.04, h ? 0.12 : 0.08, 90, true);  // hi-hat
        }
        if (bass) {
            // Two bass notes per beat, the root and then an octave up, each lasting 90% of half a
            // beat and panned slightly left.
            for (int h = 0; h < 2; h++)
                s.addTone(t + h * beat / 2, roots[bar] * (h ? 2 : 1), roots[bar] * (h ? 2 : 1), beat / 2 * 0.9, 0.35,
                          4, 0.45);
        }
        // One chord on each downbeat, held for the whole bar.
        if (harmony && inBar == 0) s.addChord(t, chords[bar], 3, 4 * beat, 0.06);
    }
    return s.toInt16();
}

struct Analysis {
    float bpm = 0;
    std::vector<float> curve;  // curveA after finish (with beat marks)
};

// Feeds a whole interleaved stereo track in one-second blocks, as the background
// analyser does, and finishes with the given tempo hint.
inline Analysis analyseTrack(MvAudioDetection& detector, const std::vector<int16_t>& track, int tempoHint = -1,
                             int keyFrames = 0) {
    // Takes the frame count of the interleaved stereo track. Of ceil(frames / 44100) blocks the
    // last may be short, and each block gets 441 curve values: 30 s gives 30 blocks and 13230
    // values, plus one spare slot per curve.
    const int frames = int(track.size() / 2);
    const int blocks = frames / 44100 + (frames % 44100 ? 1 : 0);
    const int count = blocks * 441;
    Analysis result;
    result.curve.assign(size_t(count) + 1, 0.0f);
    std::vector<float> curveB(size_t(count) + 1, 0.0f);
    // Resets with the total frame count before any block is fed.
    detector.reset(frames, keyFrames);
    for (int i = 0; i < blocks; i++) {
        const int n = std::min(44100, frames - 44100 * i);
        detector.addSamples(track.data() + size_t(2) * 44100 * i, n, 2, result.curve.data() + 441 * i,
                            curveB.data() + 441 * i, nullptr, true);
    }
    // finish reads both curves over count values and writes beat marks back into curveA, which is
    // passed both as input and as output.
    detector.finish(result.curve.data(), curveB.data(), nullptr, count, tempoHint, result.curve.data());
    result.bpm = detector.getBpm();
    return result;
}

inline float detectTempo(const std::vector<int16_t>& track, int tempoHint = -1) {
    // The factory-made detector is owned by the unique_ptr; its fold range of 55-65 matches the
    // estimator tests.
    std::unique_ptr<MvAudioDetection> d(createAudioDetection(1, false));
    d->setFoldRange(55, 65);
    return analyseTrack(*d, track, tempoHint).bpm;
}

}  // namespace tempotest
