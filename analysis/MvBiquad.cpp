/*
 * Implements second-order IIR filtering at a fixed 44100 Hz. MvBiquad designs cookbook
 * coefficients and filters strided samples in direct form I, keeping four memories across calls.
 * MvFilterBank feeds one parameter set to two paths: a stereo path of four MvBiquad sections, two
 * in series per channel, and a mono path of three Chebyshev sections built by
 * designChebyshevSection. SetParams only stores the values and raises a shared dirty flag. Each
 * processing call redesigns its filters when it finds the flag set, so design work happens on the
 * thread that processes.
 */
#include "analysis/MvBiquad.h"

#include <cmath>

#include "analysis/MvDspVector.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
// Equal to 1/6 in float; ProcessMono multiplies its output by it.
constexpr float kMonoOutputScale = 0.16666670143604279f;
}  // namespace

MvBiquad::MvBiquad() {
    // The 6 dB gain has no effect here, because the band-pass formulas do not use A.
    design(1700.0f, 6.0f, 1.0f, BandPass);
}

void MvBiquad::design(float f, float gainDb, float q, int type) {
    // Invalid input returns before any coefficient is touched. The accepted range 1..9 matches the
    // switch cases, so a type that passes always assigns all six coefficients.
    if (type < 1 || type > 9 || !(q > 0.0f) || !std::isfinite(f) || !std::isfinite(gainDb) ||
        !std::isfinite(q))
        return;
    // w0 is the angle per sample: f = 1700 gives about 0.242 rad. alpha = sin(w0) / (2 q) sets the
    // bandwidth. A = 10^(gain / 40), so 6 dB gives about 1.41; A is used only by the peaking and
    // shelf types.
    const float w0 = static_cast<float>(static_cast<float>(f * 2.0 * kPi) / 44100.0f);
    const float sn = static_cast<float>(std::sin(static_cast<double>(w0)));
    const float cs = static_cast<float>(std::cos(static_cast<double>(w0)));
    const float alpha = sn / (2.0f * q);
    const float A = static_cast<float>(std::pow(10.0, gainDb / 40.0));
    switch (type) {
        case LowPass:
            b0 = (1.0f - cs) / 2.0f;
            b1 = 1.0f - cs;
            b2 = (1.0f - cs) / 2.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case HighPass:
            b0 = (1.0f + cs) / 2.0f;
            b1 = -(1.0f + cs);
            b2 = (1.0f + cs) / 2.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case BandPassPeakQ:
            b0 = sn / 2.0f;
            b1 = 0.0f;
            b2 = -sn / 2.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case BandPass:
            b0 = alpha;
            b1 = 0.0f;
            b2 = -alpha;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case Notch:
            b0 = 1.0f;
            b1 = -2.0f * cs;
            b2 = 1.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case AllPass:
            b0 = 1.0f - alpha;
            b1 = -2.0f * cs;
            b2 = 1.0f + alpha;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case Peaking:
            b0 = 1.0f + alpha * A;
            b1 = -2.0f * cs;
            b2 = 1.0f - alpha * A;
            a0 = 1.0f + alpha / A;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha / A;
            break;
        case LowShelf: {
            // s = 2 sqrt(A) alpha is the slope term that the shelf numerator and denominator
            // share.
            const float s = 2.0f * std::sqrt(A) * alpha;
            b0 = A * ((A + 1.0f) - (A - 1.0f) * cs + s);
            b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cs);
            b2 = A * ((A + 1.0f) - (A - 1.0f) * cs - s);
            a0 = (A + 1.0f) + (A - 1.0f) * cs + s;
            a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cs);
            a2 = (A + 1.0f) + (A - 1.0f) * cs - s;
            break;
        }
        case HighShelf: {
            const float s = 2.0f * std::sqrt(A) * alpha;
            b0 = A * ((A + 1.0f) + (A - 1.0f) * cs + s);
            b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cs);
            b2 = A * ((A + 1.0f) + (A - 1.0f) * cs - s);
            a0 = (A + 1.0f) - (A - 1.0f) * cs + s;
            a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cs);
            a2 = (A + 1.0f) - (A - 1.0f) * cs - s;
            break;
        }
    }
}

// Touches buffer[offset + i stride] for i < count, so the buffer must hold offset + (count - 1)
// stride + 1 floats. With stride 2 and offset 0 or 1 this is one channel of an interleaved block.
void MvBiquad::processStrided(float* buffer, int count, int offset, int stride) {
    if (!buffer || count <= 0 || stride <= 0 || offset < 0)
        return;
    float* p = buffer + offset;
    // The memories are copied to locals for the loop and written back afterwards, so the filter
    // continues without a break across calls.
    float sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
    // Both loops compute the same recurrence, and their results may differ in the last bit.
    if (g_cpuHasVector.load(std::memory_order_relaxed)) {
        // The vector build of this loop multiplies by the reciprocal of a0.
        const float inv = 1.0f / a0;
        for (int i = 0; i < count; ++i, p += stride) {
            const float x = *p;
            const float y = (b0 * x + b1 * sx1 + b2 * sx2 - a1 * sy1 - a2 * sy2) * inv;
            sx2 = sx1;
            sx1 = x;
            sy2 = sy1;
            sy1 = y;
            *p = y;
        }
    } else {
        for (int i = 0; i < count; ++i, p += stride) {
            const float x = *p;
            const float y = (b0 * x + b1 * sx1 + b2 * sx2 - a1 * sy1 - a2 * sy2) / a0;
            sx2 = sx1;
            sx1 = x;
            sy2 = sy1;
            sy1 = y;
            *p = y;
        }
    }
    x1 = sx1;
    x2 = sx2;
    y1 = sy1;
    y2 = sy2;
}

void MvBiquad::reset() {
    x1 = x2 = y1 = y2 = 0.0f;
}

// The stereo sections start as a 22000 Hz low-pass with Q 0.7, just under the 22050 Hz Nyquist
// limit. The mono sections start zeroed, and since dirty starts at 1, the first processing call
// designs them from the default parameters.
MvFilterBank::MvFilterBank() {
    for (MvBiquad& b : stereo)
        b.design(22000.0f, 0.0f, 0.7f, MvBiquad::LowPass);
    for (Section& s : sections)
        s = Section{0, 0, 0, 0, 0};
}

void MvFilterBank::SetParams(float f, int lp, float res) {
    // The values are stored relaxed and the flag with release. The acquire exchange on the
    // processing side therefore sees all three values written before the flag.
    frequency.store(f, std::memory_order_relaxed);
    lowPass.store(lp, std::memory_order_relaxed);
    resonance.store(res, std::memory_order_relaxed);
    dirty.store(1, std::memory_order_release);
}

void MvFilterBank::ProcessStereo(float* block, int frames) {
    if (!block || frames <= 0)
        return;
    // Take the dirty flag before the values: a change that lands in between is
    // designed again on the next call.
    const bool wasDirty = dirty.exchange(0, std::memory_order_acquire) != 0;
    const float f = frequency.load(std::memory_order_relaxed);
    // A frequency of -1 leaves the block untouched. On the call that first sees the change, the
    // memories are cleared, so a later re-enable starts from silence.
    if (f == -1.0f) {
        if (wasDirty)
            for (MvBiquad& b : stereo)
                b.reset();
        return;
    }
    // dirty is shared with ProcessMono: whichever path runs first after SetParams clears it and
    // redesigns only its own filters.
    if (wasDirty) {
        const int type = lowPass.load(std::memory_order_relaxed) ? MvBiquad::LowPass : MvBiquad::HighPass;
        const float q = resonance.load(std::memory_order_relaxed);
        for (MvBiquad& b : stereo)
            b.design(f, 0.0f, q, type);
    }
    // Left samples (offset 0) pass through stereo[0] and then stereo[1]; right samples (offset 1)
    // pass through stereo[2] and then stereo[3]. Two identical sections in series give a
    // fourth-order response.
    stereo[0].processStrided(block, frames, 0, 2);
    stereo[1].processStrided(block, frames, 0, 2);
    stereo[2].processStrided(block, frames, 1, 2);
    stereo[3].processStrided(block, frames, 1, 2);
}

MvFilterBank::Section MvFilterBank::designChebyshevSection(double fc, bool highPass, double ripple, int p) {
    constexpr double np = 6.0;
    // Pole p of the 6-pole prototype sits at the angle pi/12 + (p - 1) pi/6, that is 15, 45 or 75
    // degrees. (-cos, sin) places it on the left half of the unit circle, which is the Butterworth
    // case.
    const double angle = kPi / (np * 2.0) + (p - 1) * kPi / np;
    double rp = -std::cos(angle);
    double ip = std::sin(angle);
    if (ripple != 0.0) {
        // Ripple warps the poles onto an ellipse. For ripple 0.5, es = sqrt((100 / 99.5)^2 - 1) ≈
        // 0.100. kx needs 1 / es^2 ≥ 1, that is (100 / (100 - ripple))^2 ≤ 2, which holds up to
        // about 29.3 %.
        const double es = std::sqrt(std::pow(100.0 / (100.0 - ripple), 2.0) - 1.0);
        const double vx = (1.0 / np) * std::log(1.0 / es + std::sqrt(1.0 / (es * es) + 1.0));
        double kx = (1.0 / np) * std::log(1.0 / es + std::sqrt(1.0 / (es * es) - 1.0));
        kx = (std::exp(kx) + std::exp(-kx)) / 2.0;
        rp = rp * ((std::exp(vx) - std::exp(-vx)) / 2.0) / kx;
        ip = ip * ((std::exp(vx) + std::exp(-vx)) / 2.0) / kx;
    }
    // t = 2 tan(1/2) is the bilinear transform for a prototype cut-off of 1 rad per sample; x0..x2
    // and y1, y2 form that prototype's digital section.
    const double t = 2.0 * std::tan(0.5);
    const double w = 2.0 * kPi * fc;
    const double m = rp * rp + ip * ip;
    double d = 4.0 - 4.0 * rp * t + m * t * t;
    const double x0 = t * t / d;
    const double x1 = 2.0 * t * t / d;
    const double x2 = t * t / d;
    const double y1 = (8.0 - 2.0 * m * t * t) / d;
    const double y2 = (-4.0 - 4.0 * rp * t - m * t * t) / d;
    // k maps the prototype cut-off of 1 rad to w = 2 pi fc. For a low-pass this is a low-to-low
    // transform; for a high-pass it is a low-to-high transform whose odd coefficients are negated
    // below.
    const double k = highPass ? -std::cos(w / 2.0 + 0.5) / std::cos(w / 2.0 - 0.5)
                              : std::sin(0.5 - w / 2.0) / std::sin(0.5 + w / 2.0);
    d = 1.0 + y1 * k - y2 * k * k;
    const double a0 = (x0 - x1 * k + x2 * k * k) / d;
    double a1 = (-2.0 * x0 * k + x1 + x1 * k * k - 2.0 * x2 * k) / d;
    const double a2 = (x0 * k * k - x1 * k + x2) / d;
    double b1 = (2.0 * k + y1 + y1 * k * k - 2.0 * y2 * k) / d;
    const double b2 = (-k * k - y1 * k + y2) / d;
    if (highPass) {
        a1 = -a1;
        b1 = -b1;
    }
    // The b coefficients are fed back with a plus sign (y += b1 y[n-1] + b2 y[n-2]), unlike
    // MvBiquad, which subtracts its a1 and a2 terms.
    return Section{static_cast<float>(a0), static_cast<float>(a1), static_cast<float>(a2),
                   static_cast<float>(b1), static_cast<float>(b2)};
}

void MvFilterBank::ProcessMono(float* buffer, int count) {
    if (!buffer || count <= 0)
        return;
    if (dirty.exchange(0, std::memory_order_acquire)) {
        // The default of 19000 Hz gives fc ≈ 0.431.
        const double fc = frequency.load(std::memory_order_relaxed) / 44100.0;
        const bool highPass = lowPass.load(std::memory_order_relaxed) == 0;
        double ripple = resonance.load(std::memory_order_relaxed);
        // Beyond 29 % the warping has no real solution; below 0 it means nothing.
        if (!(ripple >= 0.0))
            ripple = 0.0;
        else if (ripple > 29.0)
            ripple = 29.0;
        // Every redesign recomputes all three sections and keeps their memories.
        for (int p = 1; p <= 3; ++p)
            sections[p - 1] = designChebyshevSection(fc, highPass, ripple, p);
    }
    // A block whose samples all equal the first one returns unprocessed with its memories
    // unchanged. This covers constant non-zero blocks and every one-sample block. first == first
    // is false only for NaN, so such a block is filtered.
    const float first = buffer[0];
    int i = 1;
    while (i < count && buffer[i] == first)
        ++i;
    if (i == count && first == first)
        return;  // a constant block (digital silence) passes untouched
    // The three sections run in series over the whole block, each with its own two input and two
    // output memories.
    for (int s = 0; s < 3; ++s) {
        const Section c = sections[s];
        float xm1 = monoX[s][0], xm2 = monoX[s][1];
        float ym1 = monoY[s][0], ym2 = monoY[s][1];
        for (int n = 0; n < count; ++n) {
            const float x = buffer[n];
            const float y = c.a0 * x + c.a1 * xm1 + c.a2 * xm2 + c.b1 * ym1 + c.b2 * ym2;
            xm2 = xm1;
            xm1 = x;
            ym2 = ym1;
            ym1 = y;
            buffer[n] = y;
        }
        monoX[s][0] = xm1;
        monoX[s][1] = xm2;
        monoY[s][0] = ym1;
        monoY[s][1] = ym2;
    }
    for (int n = 0; n < count; ++n)
        buffer[n] = buffer[n] * kMonoOutputScale;
}

// Checks only the stereo path; the mono memories are not examined.
bool MvFilterBank::StereoMemoriesClear() const {
    for (const MvBiquad& b : stereo)
        if (b.x1 != 0.0f || b.x2 != 0.0f || b.y1 != 0.0f || b.y2 != 0.0f)
            return false;
    return true;
}

// Clears only the memories; coefficients, parameters and the dirty flag are kept.
void MvFilterBank::Reset() {
    for (MvBiquad& b : stereo)
        b.reset();
    for (int s = 0; s < 3; ++s) {
        monoX[s][0] = monoX[s][1] = 0.0f;
        monoY[s][0] = monoY[s][1] = 0.0f;
    }
}
