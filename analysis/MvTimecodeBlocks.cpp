/*
 * Implements the small signal blocks of the timecode path: shared Hann and transform tables, a
 * two-channel half-band decimator, a shelving filter, a delay ring, a sliding cosine/sine
 * correlator and a window peak finder. The tables live in function-local statics, built on first
 * use and shared by all instances. Every other block keeps its own state, changed only by its
 * process, push, exchange or reset calls.
 */
#include "analysis/MvTimecodeBlocks.h"

#include "analysis/MvTimecodeDsp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

template <int N>
const float* hannValues() {
    static const std::array<float, N> table = [] {
        std::array<float, N> t{};
        // Dividing by N rather than N - 1 makes the window periodic: for N = 128, t[0] is 0 and
        // t[64] is 1.
        for (int i = 0; i < N; ++i) t[size_t(i)] = static_cast<float>(0.5 * (1.0 - std::cos(i * 6.28318530717958 / N)));
        return t;
    }();
    return table.data();
}

struct FftTables {
    float cosine[MvComplexFft::kSize / 4 + 1];
    int16_t reverse[8];
};

const FftTables& fftTables() {
    static const FftTables tables = [] {
        FftTables t{};
        makeFftCosineTable(MvComplexFft::kOrder, t.cosine);
        makeFftBitReverseTable(MvComplexFft::kOrder, t.reverse);
        return t;
    }();
    return tables;
}

// Subnormal results become 0, so very small tails after silence never reach the outputs.
inline float flushDenormal(double v) {
    const float f = static_cast<float>(v);
    return std::fpclassify(f) == FP_SUBNORMAL ? 0.0f : f;
}

// Nested allpass: y = c0 x + s0; v = x - c0 y; w = c1 v + s1; s0 = w; s1 = v - c1 w.
struct Allpass {
    static double run(double x, double c0, double c1, double& s0, double& s1) {
        const double y = c0 * x + s0;
        double v = x - c0 * y;
        const double w = c1 * v + s1;
        s0 = w;
        // The 1e-16 offset keeps the state from decaying into subnormal values when the input
        // falls silent.
        v = v - c1 * w + 1e-16;
        s1 = v;
        return y;
    }
};

constexpr double kBranchA0 = 0.216940906255;
constexpr double kBranchA1 = 0.918076321803;
constexpr double kBranchB0 = 0.620488245554;
constexpr double kBranchB1 = 0.992832812075;

}  // namespace

// ---- window and transform ----

MvHannTable::MvHannTable(int size) : values(size == 128 ? hannValues<128>() : hannValues<256>()),
                                     points(size == 128 ? 128 : 256) {}

MvComplexFft::MvComplexFft() : cosine(fftTables().cosine), reverse(fftTables().reverse) {}

void MvComplexFft::forward(float data[]) const { fftForward(data, kOrder, 1, cosine, reverse); }

// ---- decimator ----

MvHalfbandDecimator::MvHalfbandDecimator(int maxStages)
    : maxStageCount(maxStages < 0 ? 0 : (maxStages > kMaxStages ? kMaxStages : maxStages)), stageCount(maxStageCount) {}

void MvHalfbandDecimator::setStages(int s) {
    if (s < 0 || s > maxStageCount) return;
    stageCount = s;
    // Masking keeps the counter inside the new cycle of 2^s inputs; a stage count outside the
    // configured range is ignored.
    counter &= (1u << s) - 1u;
}

void MvHalfbandDecimator::reset() {
    for (Stage& s : stage) s = Stage{};
    counter = 0;
}

void MvHalfbandDecimator::process(const float inA[], const float inB[], float outA[], float outB[], int count,
                                  int* produced) {
    if (stageCount == 0) {
        if (outA != inA) std::memmove(outA, inA, sizeof(float) * size_t(count));
        if (outB != inB) std::memmove(outB, inB, sizeof(float) * size_t(count));
        *produced = count;
        return;
    }
    const unsigned mask = (1u << stageCount) - 1u;
    int out = 0;
    for (int i = 0; i < count; ++i) {
        double x[2] = {inA[i], inB[i]};
        // Stage k is reached only when bits 0..k-1 of counter are 1. If bit k is 0 the stage holds
        // the sample; otherwise it filters the held and the current sample into one sample for
        // stage k + 1. With 2 stages: counter 0 holds in stage 0, 1 passes a sample that stage 1
        // holds, 2 holds again, and 3 makes one output, so 4 inputs give 1 output.
        for (int k = 0; k < stageCount; ++k) {
            Stage& st = stage[k];
            if (((counter >> k) & 1u) == 0) {
                st.held[0] = x[0];
                st.held[1] = x[1];
                break;
            }
            for (int ch = 0; ch < 2; ++ch) {
                const double ya = Allpass::run(x[ch], kBranchA0, kBranchA1, st.a[ch].s0, st.a[ch].s1);
                const double yb = Allpass::run(st.held[ch], kBranchB0, kBranchB1, st.b[ch].s0, st.b[ch].s1);
                // Branch A runs on the current sample and branch B on the held earlier one; their
                // mean is the stage output.
                x[ch] = 0.5 * (ya + yb);
            }
            if (k + 1 == stageCount) {
                outA[out] = flushDenormal(x[0]);
                outB[out] = flushDenormal(x[1]);
                ++out;
            }
        }
        counter = (counter + 1u) & mask;
    }
    *produced = out;
}

// ---- shelving filter ----

MvShelvingFilter::MvShelvingFilter() { setCorner(100.0, 44100.0); }

void MvShelvingFilter::setCorner(double f, double rate) {
    // Bilinear-transform coefficient of a first-order allpass: at 100 Hz and 44100 Hz, t is about
    // 0.00712 and a about -0.9859.
    const double t = std::tan(f / rate * 3.14159265358979);
    a = static_cast<float>((t - 1.0) / (t + 1.0));
}

void MvShelvingFilter::process(const float in[], float out[], int count) {
    for (int i = 0; i < count; ++i) {
        const float x = in[i];
        const float v = x - a * state;
        const float ap = state + a * v;
        state = v + 1e-16f;
        // (x + ap) / 2 is the band below the corner and (x - ap) / 2 the band above it; only the
        // first is scaled by gain, so a gain of 1 returns x.
        out[i] = 0.5f * ((x + ap) * gain + (x - ap));
    }
}

// ---- stereo ring ----

MvStereoRing::MvStereoRing(int size) : length(size > 0 ? size : 1), ringA(size_t(length)), ringB(size_t(length)) {}

void MvStereoRing::push(const float a[], const float b[], int count) {
    for (int i = 0; i < count; ++i) {
        ringA[size_t(write)] = a[i];
        ringB[size_t(write)] = b[i];
        if (++write == length) write = 0;
    }
}

void MvStereoRing::read(float a[], float b[], int count, int offset) const {
    const int n = count < length ? count : length;
    // Offset 0 starts at the write position, the oldest pair. C++ % keeps the sign of a negative
    // offset, so length 8, write 2 and offset -5 give -3, which is corrected to 5.
    int pos = (write + offset) % length;
    if (pos < 0) pos += length;
    for (int i = 0; i < n; ++i) {
        a[i] = ringA[size_t(pos)];
        b[i] = ringB[size_t(pos)];
        if (++pos == length) pos = 0;
    }
}

void MvStereoRing::exchange(const float inA[], const float inB[], float outA[], float outB[], int count) {
    for (int i = 0; i < count; ++i) {
        const float a = inA[i];
        const float b = inB[i];
        // Each slot is read before it is written, which lets the outputs alias the inputs.
        outA[i] = ringA[size_t(write)];
        outB[i] = ringB[size_t(write)];
        ringA[size_t(write)] = a;
        ringB[size_t(write)] = b;
        if (++write == length) write = 0;
    }
}

void MvStereoRing::clear() {
    std::fill(ringA.begin(), ringA.end(), 0.0f);
    std::fill(ringB.begin(), ringB.end(), 0.0f);
}

// ---- carrier correlator ----

MvCarrierCorrelator::MvCarrierCorrelator() {
    std::memset(ring, 0, sizeof ring);
    std::memset(kernelCos, 0, sizeof kernelCos);
    std::memset(kernelSin, 0, sizeof kernelSin);
}

void MvCarrierCorrelator::setKernels(const float cosine[], const float sine[]) {
    std::memcpy(kernelCos, cosine, sizeof kernelCos);
    std::memcpy(kernelSin, sine, sizeof kernelSin);
}

void MvCarrierCorrelator::reset() {
    std::memset(ring, 0, sizeof ring);
    write = 0;
    counted = 0;
    c = 0.0f;
    s = 0.0f;
}

bool MvCarrierCorrelator::push(const float samples[], int count, int* consumed, int step) {
    for (int i = 0; i < count; ++i) {
        ring[write] = samples[i];
        // kLength is a power of two, so the mask wraps write; counted persists across calls, so
        // step counts samples over the whole stream.
        write = (write + 1) & (kLength - 1);
        if (++counted >= step) {
            counted = 0;
            float cs = 0.0f;
            float sn = 0.0f;
            // The oldest sample sits at the write position and meets kernel entry 0.
            const int first = kLength - write;
            // With write 100, ring[100..127] meet kernel entries 0..27 and ring[0..99] meet
            // 28..127; with write 0 the second loop is empty.
            for (int j = 0; j < first; ++j) {
                cs += ring[write + j] * kernelCos[j];
                sn += ring[write + j] * kernelSin[j];
            }
            for (int j = first; j < kLength; ++j) {
                cs += ring[j - first] * kernelCos[j];
                sn += ring[j - first] * kernelSin[j];
            }
            c = cs;
            s = sn;
            *consumed = i + 1;
            // Stopping after one correlation lets the caller read power() before the next
            // correlation overwrites c and s.
            return true;
        }
    }
    *consumed = count;
    return false;
}

// ---- window peak finder ----

MvWindowPeakFinder::MvWindowPeakFinder(int n)
    : length(n < 1 ? 1 : (n > kMaxLength ? kMaxLength : n)), inverse(1.0 / length) {}

void MvWindowPeakFinder::reset() {
    fill = 0;
    for (double& v : window) v = 0.0;
}

bool MvWindowPeakFinder::push(double x, int index[2], double maximum[2], double fraction[2]) {
    window[fill++] = x;
    if (fill < length) return false;
    fill = 0;
    index[1] = index[0];
    maximum[1] = maximum[0];
    fraction[1] = fraction[0];
    int best = 0;
    for (int i = 1; i < length; ++i)
        if (window[i] > window[best]) best = i;
    index[0] = best;
    maximum[0] = window[best];
    // fraction is the peak's distance from the window's last value, in window lengths: length 8
    // and best 2 give 5/8 = 0.625.
    fraction[0] = (length - 1 - best) * inverse;
    return true;
}
