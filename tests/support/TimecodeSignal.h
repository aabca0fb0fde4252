// A timecode signal made from scratch for tests and benchmarks: the medium's motion
// (speeds, ramps, stops, reverse play, wow, flutter, needle drops) is integrated
// into the position on the medium tau(t) in nominal samples, and the signal of the
// chosen preset is written at that position. Every sample comes with its true
// position and speed, so results can be compared against the truth.
#pragma once

#include "analysis/MvTimecodePresets.h"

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

// The pilot: L = A cos(2 pi f tau / 44100), R = A sin(2 pi f tau / 44100), so the
// right channel lags by a quarter period in forward play.
inline TimecodeSignal makeTimecodeSignal(const TimecodeMotion& motion, const TimecodeSignalOptions& options) {
    constexpr double kRate = 44100.0;
    const MvTimecodePresetSettings& preset = timecodePresetSettings(options.preset);
    const int frames = static_cast<int>(std::lround(motion.seconds() * kRate));
    TimecodeSignal out;
    out.left.resize(size_t(frames));
    out.right.resize(size_t(frames));
    out.tau.resize(size_t(frames));
    out.speed.resize(size_t(frames));

    const double a = options.pilotAmplitude;
    const double signalPower = a * a / 2.0;
    out.symbolLength = preset.symbolLength;
    const double noiseSigma = std::isfinite(options.snrDb) ? std::sqrt(signalPower / std::pow(10.0, options.snrDb / 10.0)) : 0.0;
    const double hum = std::isfinite(options.humDb) ? a * std::pow(10.0, options.humDb / 20.0) : 0.0;
    std::mt19937 rng(options.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);

    const double w = 2.0 * M_PI * preset.pilotHz / kRate;
    double tau = motion.start;
    size_t nextDrop = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / kRate;
        const double v = motion.speedAt(t);
        tau += v;
        while (nextDrop < motion.drops.size() && motion.drops[nextDrop].seconds <= t) {
            tau += motion.drops[nextDrop].samples;
            ++nextDrop;
        }
        const double phase = std::fmod(w * tau, 2.0 * M_PI);
        double l = a * std::cos(phase);
        double r = a * std::sin(phase);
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
