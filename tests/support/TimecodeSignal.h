// A timecode signal made from scratch for tests and benchmarks: the medium's motion
// (speeds, ramps, stops, reverse play, wow, flutter, needle drops) is integrated
// into the position on the medium tau(t) in nominal samples, and the signal of the
// chosen preset is written at that position. Every sample comes with its true
// position and speed, so results can be compared against the truth.
#pragma once

#include "analysis/MvTimecodePresets.h"
#include "analysis/MvTimecodeTrellis.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

// The speed of the medium over time (1.0 = nominal forward, negative = reverse).
class TimecodeMotion {
public:
    TimecodeMotion& constant(double seconds, double speed) { return ramp(seconds, speed, speed); }
    TimecodeMotion& ramp(double seconds, double from, double to) {
        segments.push_back({seconds, from, to});
        return *this;
    }
    TimecodeMotion& stop(double seconds) { return ramp(seconds, 0.0, 0.0); }
    // Relative depth (0.01 = +-1 %) and rate of a sine modulation of the speed.
    TimecodeMotion& wow(double depth, double hz) {
        wowDepth = depth;
        wowHz = hz;
        return *this;
    }
    TimecodeMotion& flutter(double depth, double hz) {
        flutterDepth = depth;
        flutterHz = hz;
        return *this;
    }
    // A jump of the position by `samples` nominal samples at `seconds`.
    TimecodeMotion& drop(double seconds, double samples) {
        drops.push_back({seconds, samples});
        return *this;
    }
    TimecodeMotion& startAt(double tau) {
        start = tau;
        return *this;
    }

    double seconds() const {
        double total = 0.0;
        for (const Segment& s : segments) total += s.seconds;
        return total;
    }
    double speedAt(double t) const {
        double base = 0.0;
        double begin = 0.0;
        for (const Segment& s : segments) {
            if (t < begin + s.seconds) {
                base = s.from + (s.to - s.from) * ((t - begin) / s.seconds);
                break;
            }
            begin += s.seconds;
            base = s.to;
        }
        return base * (1.0 + wowDepth * std::sin(2.0 * M_PI * wowHz * t) +
                       flutterDepth * std::sin(2.0 * M_PI * flutterHz * t));
    }

    struct Segment {
        double seconds;
        double from;
        double to;
    };
    struct Drop {
        double seconds;
        double samples;
    };
    std::vector<Segment> segments;
    std::vector<Drop> drops;
    double wowDepth = 0.0;
    double wowHz = 0.0;
    double flutterDepth = 0.0;
    double flutterHz = 0.0;
    double start = 0.0;
};

struct TimecodeSignalOptions {
    int preset = 0;
    double pilotAmplitude = 0.35;
    double snrDb = std::numeric_limits<double>::infinity();   // noise against the signal's power
    double humDb = -std::numeric_limits<double>::infinity();  // 50-Hz hum against the pilot's amplitude
    double scale = 1.0;                                        // level of the whole signal
    uint32_t seed = 1;
    bool data = false;             // add the data carriers that carry the position
    double dataAmplitude = 0.0;    // per carrier and channel (16-point code: their geometric mean);
                                   // 0: 0.05; 0.035 with the pilot at 0.5 in the 11-carrier formats,
                                   // 0.06 with the pilot at 0.3 in the 16-point format
};

struct TimecodeSignal {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<double> tau;    // position on the medium after each sample, nominal samples
    std::vector<double> speed;  // speed of the medium at each sample
    int symbolLength = 512;     // nominal samples per symbol
    // Position in symbols after sample i.
    double symbolAt(int i) const { return tau[size_t(i)] / symbolLength; }
    int frames() const { return static_cast<int>(left.size()); }
};


// The W-bit word a symbol of the preset carries for count: the preset's word
// handling undone in reverse order (parity bit appended as bit 0, reversal,
// interleaving as the inverse of deinterleaveBits, inversion).
inline uint32_t timecodeWordForCount(int preset, uint32_t count) {
    const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
    const int W = s.wordBits;
    const uint32_t mask = (1u << W) - 1u;
    uint32_t word = count;
    if (s.parity) {
        const int countBits = W - 1;
        word &= (1u << countBits) - 1u;
        word = (word << 1) | uint32_t(wordParity(word, countBits));
    }
    word &= mask;
    if (s.reverse) word = reverseBits(word, W);
    if (s.deinterleave) {
        uint32_t mixed = 0;
        for (int j = 0; j < W; ++j) {
            const int from = j % 2 == 0 ? j / 2 : (W + 1) / 2 + (j - 1) / 2;
            if ((word >> from) & 1u) mixed |= 1u << j;
        }
        word = mixed;
    }
    if (s.invert) word = ~word & mask;
    return word;
}

// Trellis-encodes a word from state 0 back to state 0: point i of the symbol as
// (in-phase, quadrature), one per data carrier. Returns the final state (0).
inline int encodeTimecodeWord(int preset, uint32_t word, double I[], double Q[]) {
    const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
    const int K = s.binCount;
    const int dataSteps = K - s.tail;
    int state = 0;
    if (s.codeSize == 16) {
        MvTrellisDecoder16Point code;
        for (int i = 0; i < K; ++i) {
            const int u = i < dataSteps ? int((word >> (3 * i)) & 7u) : int((word >> (3 * dataSteps + i - dataSteps)) & 1u);
            const int t = 8 * state + u;
            const double* p = code.point(MvTrellisDecoder16Point::outputSymbol(t));
            I[i] = p[0];
            Q[i] = p[1];
            state = MvTrellisDecoder16Point::nextState(t);
        }
    } else {
        MvTrellisDecoder8Psk code(s.codeType == 4 ? 4 : 3);
        for (int i = 0; i < K; ++i) {
            int u;
            if (i < dataSteps)
                u = int((word >> (2 * i)) & 3u);
            else
                u = s.codeType == 3 ? int((word >> (2 * dataSteps + i - dataSteps)) & 1u) : 0;
            const int t = 4 * state + u;
            const double* p = code.point(code.outputSymbol(t));
            I[i] = p[0];
            Q[i] = p[1];
            state = code.nextState(t);
        }
    }
    return state;
}

// The largest count a preset's word holds.
inline uint32_t timecodeCountLimit(int preset) {
    const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
    return (1u << (s.parity ? s.wordBits - 1 : s.wordBits)) - 1u;
}

// The pilot: L = A cos(2 pi f tau / 44100), R = A sin(2 pi f tau / 44100), so the
// right channel lags by a quarter period in forward play. With data on, symbol s
// covers tau in [s L, (s + 1) L) and carries the count s: point i of its word goes
// on carrier table[B - 1 - i] as the phase of the left channel against the right
// (and in the 16-point code as their amplitude ratio); both phases change at every
// symbol boundary.
class TimecodeSignalSource {
public:
    TimecodeSignalSource(const TimecodeMotion& motion, const TimecodeSignalOptions& options)
        : motion(motion), options(options), preset(timecodePresetSettings(options.preset)), rng(options.seed) {
        // The whole signal stays below -1 dBFS: pilot plus all carriers at their peaks.
        const bool sixteen = preset.codeSize == 16;
        // By default the 11-carrier formats, whose carriers sit close to the pilot,
        // keep the data lower against it.
        const bool automatic = options.data && options.dataAmplitude == 0.0;
        const bool eleven = preset.binCount == 11;
        a = automatic && sixteen ? 0.3 : (automatic && eleven ? 0.5 : options.pilotAmplitude);
        B = preset.binCount;
        d = !options.data ? 0.0 : (options.dataAmplitude > 0.0 ? options.dataAmplitude : (sixteen ? 0.06 : (eleven ? 0.035 : 0.05)));
        const double signalPower = a * a / 2.0 + B * d * d / 2.0;
        const double binHz = kRate / preset.symbolLength;  // one cycle per symbol
        for (int i = 0; i < B; ++i) carrierW[i] = 2.0 * M_PI * preset.dataBins[B - 1 - i] * binHz / kRate;
        noiseSigma = std::isfinite(options.snrDb) ? std::sqrt(signalPower / std::pow(10.0, options.snrDb / 10.0)) : 0.0;
        hum = std::isfinite(options.humDb) ? a * std::pow(10.0, options.humDb / 20.0) : 0.0;
        pilotW = 2.0 * M_PI * preset.pilotHz / kRate;
        tau = motion.start;
        total = static_cast<long>(std::lround(motion.seconds() * kRate));
    }

    long remaining() const { return total - produced; }

    // The next frames of the signal (fewer at its end).
    TimecodeSignal render(long frames) {
        if (frames > remaining()) frames = remaining();
        TimecodeSignal out;
        out.symbolLength = preset.symbolLength;
        out.left.resize(size_t(frames));
        out.right.resize(size_t(frames));
        out.tau.resize(size_t(frames));
        out.speed.resize(size_t(frames));
        for (long i = 0; i < frames; ++i, ++produced) {
            const double t = produced / kRate;
            const double v = motion.speedAt(t);
            tau += v;
            while (nextDrop < motion.drops.size() && motion.drops[nextDrop].seconds <= t) {
                tau += motion.drops[nextDrop].samples;
                ++nextDrop;
            }
            const double phase = std::fmod(pilotW * tau, 2.0 * M_PI);
            double l = a * std::cos(phase);
            double r = a * std::sin(phase);
            if (options.data) addData(l, r);
            if (hum != 0.0) {
                const double h = hum * std::sin(2.0 * M_PI * 50.0 * t);
                l += h;
                r += h;
            }
            if (noiseSigma > 0.0) {
                l += noiseSigma * gauss(rng);
                r += noiseSigma * gauss(rng);
            }
            out.left[size_t(i)] = static_cast<float>(l * options.scale);
            out.right[size_t(i)] = static_cast<float>(r * options.scale);
            out.tau[size_t(i)] = tau;
            out.speed[size_t(i)] = v;
        }
        return out;
    }

private:
    static constexpr double kRate = 44100.0;

    void addData(double& l, double& r) {
        const long symbol = static_cast<long>(std::floor(tau / preset.symbolLength));
        if (symbol != cachedSymbol) {
            cachedSymbol = symbol;
            double I[11], Q[11];
            const uint32_t count = uint32_t(symbol) & timecodeCountLimit(options.preset);
            encodeTimecodeWord(options.preset, timecodeWordForCount(options.preset, count), I, Q);
            // Phases are a function of the symbol, the same whenever it is played: half a
            // turn from one symbol to the next with the point's angle split between the
            // channels, so each channel's phase jumps by at least a quarter turn at every
            // boundary and the correlation drops where a window straddles one.
            for (int i = 0; i < B; ++i) {
                const double common = M_PI * double(symbol & 1);
                const double angle = std::atan2(Q[i], I[i]);
                const double ratio = preset.amplitudeRatio ? std::sqrt(std::hypot(I[i], Q[i])) : 1.0;
                const bool leftLouder = i % 2 == 0;
                ampL[i] = d * (leftLouder ? ratio : 1.0 / ratio);
                ampR[i] = d * (leftLouder ? 1.0 / ratio : ratio);
                phaseR[i] = common - angle / 2.0;
                phaseL[i] = common + angle / 2.0;
            }
        }
        for (int i = 0; i < B; ++i) {
            const double th = std::fmod(carrierW[i] * tau, 2.0 * M_PI);
            l += ampL[i] * std::cos(th + phaseL[i]);
            r += ampR[i] * std::cos(th + phaseR[i]);
        }
    }

    TimecodeMotion motion;
    TimecodeSignalOptions options;
    const MvTimecodePresetSettings& preset;
    std::mt19937 rng;
    std::normal_distribution<double> gauss{0.0, 1.0};
    int B = 0;
    double a = 0.0;
    double d = 0.0;
    double carrierW[11] = {};
    double noiseSigma = 0.0;
    double hum = 0.0;
    double pilotW = 0.0;
    double tau = 0.0;
    long total = 0;
    long produced = 0;
    size_t nextDrop = 0;
    long cachedSymbol = std::numeric_limits<long>::min();
    double ampL[11] = {}, ampR[11] = {}, phaseL[11] = {}, phaseR[11] = {};
};

inline TimecodeSignal makeTimecodeSignal(const TimecodeMotion& motion, const TimecodeSignalOptions& options) {
    TimecodeSignalSource source(motion, options);
    return source.render(source.remaining());
}
