#include "analysis/MvTimecodeDsp.h"

#include <cmath>
#include <cstring>

void makeFftCosineTable(int d, float table[]) {
    const int n = 1 << d;
    const int quarter = n / 4;
    table[0] = 1.0f;
    if (n >= 8) {
        for (int i = 1; i < quarter; ++i) {
            const long double angle = 6.283185307179586476925286766559L * i / n;
            table[i] = static_cast<float>(std::cos(angle));
        }
    }
    if (quarter > 0) table[quarter] = 0.0f;
}

void makeFftBitReverseTable(int d, int16_t table[]) {
    const int m = d / 2 - 1;
    if (m <= 0) {
        table[0] = 0;
        return;
    }
    for (int i = 0; i < (1 << m); ++i) {
        int r = 0;
        for (int b = 0; b < m; ++b)
            if (i & (1 << b)) r |= 1 << (m - 1 - b);
        table[i] = static_cast<int16_t>(r);
    }
}

namespace {

struct Cx {
    double re;
    double im;
};

inline Cx mul(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// e^(-2 pi i a / n) for 0 <= a < n, from the quarter-wave cosine table of size n.
inline Cx twiddle(const float* cosine, int n, int a) {
    const int half = n / 2;
    bool negate = false;
    if (a >= half) {
        a -= half;
        negate = true;
    }
    const int quarter = n / 4;
    Cx w;
    if (a <= quarter) {
        w = {cosine[a], -static_cast<double>(cosine[quarter - a])};
    } else {
        const int b = a - quarter;
        w = {-static_cast<double>(cosine[quarter - b]), -static_cast<double>(cosine[b])};
    }
    return negate ? Cx{-w.re, -w.im} : w;
}

// Direct transform of 2, 4 or 8 points: bit-reversed load, then the stages in
// double precision with exact twiddles.
void smallTransform(float* data, int d) {
    const int n = 1 << d;
    Cx x[8];
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < d; ++b)
            if (i & (1 << b)) r |= 1 << (d - 1 - b);
        x[i] = {data[2 * r], data[2 * r + 1]};
    }
    constexpr double h = 0.70710678118654752440;
    const Cx w8[4] = {{1, 0}, {h, -h}, {0, -1}, {-h, -h}};
    for (int half = 1; half < n; half *= 2) {
        for (int base = 0; base < n; base += 2 * half) {
            for (int k = 0; k < half; ++k) {
                const Cx t = mul(w8[k * (4 / half)], x[base + k + half]);
                const Cx u = x[base + k];
                x[base + k] = {u.re + t.re, u.im + t.im};
                x[base + k + half] = {u.re - t.re, u.im - t.im};
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        data[2 * i] = static_cast<float>(x[i].re);
        data[2 * i + 1] = static_cast<float>(x[i].im);
    }
}

// Bit-reversal permutation fused with the first radix-2 stage. An index is split
// into its top bit t, the d - 2 middle bits and its bottom bit b; reversal maps
// (t, mid, b) to (b, rev(mid), t). The table reverses the outer m bits of the middle
// part; a middle bit left over for odd d stays in place. Each pair of middle values
// (mid, rev(mid)) owns eight values that only move among themselves.
void reverseWithFirstStage(float* data, int d, const int16_t* reverse) {
    const int middleBits = d - 2;
    const int m = d / 2 - 1;
    const int centre = middleBits - 2 * m;  // 0 or 1
    const int highShift = m + centre;
    const int top = 1 << (d - 1);
    auto group = [&](int mid, int rmid) {
        const int i0 = 2 * mid;
        const int i1 = 2 * mid + 1;
        const int i2 = top + 2 * mid;
        const int i3 = top + 2 * mid + 1;
        const double a0r = data[2 * i0], a0i = data[2 * i0 + 1];
        const double a1r = data[2 * i1], a1i = data[2 * i1 + 1];
        const double a2r = data[2 * i2], a2i = data[2 * i2 + 1];
        const double a3r = data[2 * i3], a3i = data[2 * i3 + 1];
        const int o0 = 2 * rmid;
        const int o1 = 2 * rmid + 1;
        const int o2 = top + 2 * rmid;
        const int o3 = top + 2 * rmid + 1;
        data[2 * o0] = static_cast<float>(a0r + a2r);
        data[2 * o0 + 1] = static_cast<float>(a0i + a2i);
        data[2 * o1] = static_cast<float>(a0r - a2r);
        data[2 * o1 + 1] = static_cast<float>(a0i - a2i);
        data[2 * o2] = static_cast<float>(a1r + a3r);
        data[2 * o2 + 1] = static_cast<float>(a1i + a3i);
        data[2 * o3] = static_cast<float>(a1r - a3r);
        data[2 * o3 + 1] = static_cast<float>(a1i - a3i);
    };
    const int outer = 1 << m;
    for (int hi = 0; hi < outer; ++hi) {
        for (int c = 0; c <= centre; ++c) {
            for (int lo = 0; lo < outer; ++lo) {
                const int mid = (hi << highShift) | (c << m) | lo;
                const int rmid = (reverse[lo] << highShift) | (c << m) | reverse[hi];
                if (mid > rmid) continue;
                if (mid == rmid) {
                    group(mid, mid);
                } else {
                    // Both groups are read before either is written.
                    float saved[16];
                    const int idx[4] = {2 * rmid, 2 * rmid + 1, top + 2 * rmid, top + 2 * rmid + 1};
                    for (int q = 0; q < 4; ++q) {
                        saved[4 * q] = data[2 * idx[q]];
                        saved[4 * q + 1] = data[2 * idx[q] + 1];
                    }
                    group(mid, rmid);
                    // The values saved from rmid now land in mid's slots.
                    const int o[4] = {2 * mid, 2 * mid + 1, top + 2 * mid, top + 2 * mid + 1};
                    const double a0r = saved[0], a0i = saved[1], a1r = saved[4], a1i = saved[5];
                    const double a2r = saved[8], a2i = saved[9], a3r = saved[12], a3i = saved[13];
                    data[2 * o[0]] = static_cast<float>(a0r + a2r);
                    data[2 * o[0] + 1] = static_cast<float>(a0i + a2i);
                    data[2 * o[1]] = static_cast<float>(a0r - a2r);
                    data[2 * o[1] + 1] = static_cast<float>(a0i - a2i);
                    data[2 * o[2]] = static_cast<float>(a1r + a3r);
                    data[2 * o[2] + 1] = static_cast<float>(a1i + a3i);
                    data[2 * o[3]] = static_cast<float>(a1r - a3r);
                    data[2 * o[3] + 1] = static_cast<float>(a1i - a3i);
                }
            }
        }
    }
}

// One pass of r radix-2 stages (r = 1, 2 or 3) over a block of n complex values whose
// sub-transforms of length span are done. fullN is the order of the cosine table;
// values are loaded once, combined in double precision and stored rounded to float.
template <int r>
void radixPass(float* data, int n, int span, const float* cosine, int fullN) {
    constexpr int width = 1 << r;
    const int groupLength = span * width;
    for (int k = 0; k < span; ++k) {
        // Twiddles of stage s for j mod 2^s = jj: W_(2h)^(k + jj span), h = span 2^s.
        Cx w[3][4] = {};
        for (int s = 0; s < r; ++s) {
            const int twoH = 2 * span << s;
            for (int jj = 0; jj < (1 << s); ++jj)
                w[s][jj] = twiddle(cosine, fullN, (k + jj * span) * (fullN / twoH));
        }
        for (int base = 0; base < n; base += groupLength) {
            float* p = data + 2 * (base + k);
            Cx x[8];
            for (int j = 0; j < width; ++j) x[j] = {p[2 * j * span], p[2 * j * span + 1]};
            for (int s = 0; s < r; ++s) {
                const int dist = 1 << s;
                for (int j = 0; j < width; ++j) {
                    if (j & dist) continue;
                    const Cx t = mul(w[s][j & (dist - 1)], x[j + dist]);
                    const Cx u = x[j];
                    x[j] = {u.re + t.re, u.im + t.im};
                    x[j + dist] = {u.re - t.re, u.im - t.im};
                }
            }
            for (int j = 0; j < width; ++j) {
                p[2 * j * span] = static_cast<float>(x[j].re);
                p[2 * j * span + 1] = static_cast<float>(x[j].im);
            }
        }
    }
}

// The second stage on its own: twiddles 1 and -i, no multiplication.
void radix2SecondStage(float* data, int n) {
    for (int base = 0; base < n; base += 4) {
        float* p = data + 2 * base;
        const double x0r = p[0], x0i = p[1], x1r = p[2], x1i = p[3];
        const double x2r = p[4], x2i = p[5], x3r = p[6], x3i = p[7];
        // -i x3 = (x3i, -x3r)
        p[0] = static_cast<float>(x0r + x2r);
        p[1] = static_cast<float>(x0i + x2i);
        p[4] = static_cast<float>(x0r - x2r);
        p[5] = static_cast<float>(x0i - x2i);
        p[2] = static_cast<float>(x1r + x3i);
        p[3] = static_cast<float>(x1i - x3r);
        p[6] = static_cast<float>(x1r - x3i);
        p[7] = static_cast<float>(x1i + x3r);
    }
}

// A complex double in one vector register: (real, imaginary).
typedef double V2 __attribute__((vector_size(16)));

inline V2 load(const float* p) { return V2{p[0], p[1]}; }
inline void store(float* p, V2 v) {
    p[0] = static_cast<float>(v[0]);
    p[1] = static_cast<float>(v[1]);
}
inline V2 cmul(V2 a, V2 b) {
    const V2 swapped = {b[1], b[0]};
    const V2 re = a[0] * b;         // (ar br, ar bi)
    const V2 im = a[1] * swapped;   // (ai bi, ai br)
    return re + V2{-im[0], im[1]};  // (ar br - ai bi, ar bi + ai br)
}
inline V2 minusI(V2 a) { return V2{a[1], -a[0]}; }

// Three stages at once: the eight sub-transform values of output k are turned by
// their twiddles W_(8 span)^(k r), r the bit reversal of their eighth, then meet in
// an eight-point transform whose own twiddles need no table.
void radix8Pass(float* data, int n, int span, const float* cosine, int fullN) {
    constexpr int kReversed[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    constexpr double h = 0.70710678118654752440;
    const int scale = fullN / (8 * span);
    const int groupLength = 8 * span;
    for (int k = 0; k < span; ++k) {
        V2 w[8];
        w[0] = V2{1.0, 0.0};
        for (int j = 1; j < 8; ++j) {
            const Cx t = twiddle(cosine, fullN, k * kReversed[j] * scale);
            w[j] = V2{t.re, t.im};
        }
        const bool plain = k == 0;
        for (int base = 0; base < n; base += groupLength) {
            float* p = data + 2 * (base + k);
            V2 x[8];
            x[0] = load(p);
            if (plain) {
                for (int j = 1; j < 8; ++j) x[j] = load(p + 2 * j * span);
            } else {
                for (int j = 1; j < 8; ++j) x[j] = cmul(w[j], load(p + 2 * j * span));
            }
            // Stage 1: pairs (0,1) (2,3) (4,5) (6,7).
            for (int j = 0; j < 8; j += 2) {
                const V2 u = x[j], v = x[j + 1];
                x[j] = u + v;
                x[j + 1] = u - v;
            }
            // Stage 2: twiddles 1 and -i.
            for (int b = 0; b < 8; b += 4) {
                V2 u = x[b], v = x[b + 2];
                x[b] = u + v;
                x[b + 2] = u - v;
                u = x[b + 1];
                v = minusI(x[b + 3]);
                x[b + 1] = u + v;
                x[b + 3] = u - v;
            }
            // Stage 3: twiddles 1, (1 - i)/sqrt 2, -i, (-1 - i)/sqrt 2.
            V2 t[4];
            t[0] = x[4];
            t[1] = h * V2{x[5][0] + x[5][1], x[5][1] - x[5][0]};
            t[2] = minusI(x[6]);
            t[3] = h * V2{x[7][1] - x[7][0], -(x[7][0] + x[7][1])};
            for (int j = 0; j < 4; ++j) {
                store(p + 2 * j * span, x[j] + t[j]);
                store(p + 2 * (j + 4) * span, x[j] - t[j]);
            }
        }
    }
}

// Stages 2 .. d of a block of order d whose first stage is done. Above order 11 the
// block is finished as eight transforms of order d - 3 and one final radix-8 pass.
void remainingStages(float* data, int d, const float* cosine, int fullN) {
    const int n = 1 << d;
    if (d > 11) {
        const int eighth = n / 8;
        for (int e = 0; e < 8; ++e) remainingStages(data + 2 * e * eighth, d - 3, cosine, fullN);
        radix8Pass(data, n, eighth, cosine, fullN);
        return;
    }
    int span = 2;
    const int lead = (d - 1) % 3;
    if (lead == 1) {
        radix2SecondStage(data, n);
        span *= 2;
    } else if (lead == 2) {
        radixPass<2>(data, n, span, cosine, fullN);
        span *= 4;
    }
    for (; span < n; span *= 8) radix8Pass(data, n, span, cosine, fullN);
}

}  // namespace

void fftForward(float data[], int d, int count, const float cosineTable[], const int16_t bitReverseTable[]) {
    if (d <= 0) return;
    const int n = 1 << d;
    for (int block = 0; block < count; ++block) {
        float* p = data + 2 * static_cast<long>(block) * n;
        if (d <= 3) {
            smallTransform(p, d);
            continue;
        }
        reverseWithFirstStage(p, d, bitReverseTable);
        remainingStages(p, d, cosineTable, n);
    }
}

// ---- resampler ----

int MvLinearResampler::process(const float inLeft[], const float inRight[], float outLeft[], float outRight[],
                               int* inCount, int* outCount, double step) {
    int i = 0;
    int j = 0;
    const int inputs = *inCount;
    const int outputs = *outCount;
    auto shiftIn = [&] {
        previousLeft = currentLeft;
        currentLeft = inLeft[i];
        previousRight = currentRight;
        currentRight = inRight[i];
        phase -= 1.0f;
        ++i;
    };
    while (phase >= 1.0f && i < inputs) shiftIn();
    while (phase <= 1.0f && j < outputs) {
        outLeft[j] = previousLeft + (currentLeft - previousLeft) * phase;
        outRight[j] = previousRight + (currentRight - previousRight) * phase;
        ++j;
        phase = static_cast<float>(phase + step);
        while (phase >= 1.0f && i < inputs) shiftIn();
    }
    *inCount = i;
    *outCount = j;
    return 0;
}

int MvLinearResampler::getLeftState(int out[], int room) {
    if (room < 2) return -1;
    static_assert(sizeof(float) == sizeof(int));
    std::memcpy(&out[0], &previousLeft, sizeof(float));
    std::memcpy(&out[1], &currentLeft, sizeof(float));
    return 2;
}

int MvLinearResampler::getRightState(int out[], int room) {
    if (room < 2) return -1;
    std::memcpy(&out[0], &previousRight, sizeof(float));
    std::memcpy(&out[1], &currentRight, sizeof(float));
    return 2;
}

int MvLinearResampler::setLeftState(const int in[], int count) {
    if (count < 2) return -1;
    std::memcpy(&previousLeft, &in[0], sizeof(float));
    std::memcpy(&currentLeft, &in[1], sizeof(float));
    return 2;
}

int MvLinearResampler::setRightState(const int in[], int count) {
    if (count < 2) return -1;
    std::memcpy(&previousRight, &in[0], sizeof(float));
    std::memcpy(&currentRight, &in[1], sizeof(float));
    return 2;
}

int MvLinearResampler::reset() {
    previousLeft = currentLeft = previousRight = currentRight = 0.0f;
    phase = 0.0f;
    return 0;
}

int MvLinearResampler::setPhase(double value) {
    phase = static_cast<float>(value);
    return 0;
}

int64_t MvLinearResampler::outputSpan(int n, double step) {
    return static_cast<int64_t>(std::floor(n * step + phase));
}

// ---- arctangent ----

namespace {

struct ArctanConstants {
    double sixthPi;
    double tanSixth;
    double tanTwelfth;
    double halfPi;
};

// Computed once on first use (thread-safe) and kept for the life of the process.
const ArctanConstants& arctanConstants() {
    static const ArctanConstants constants = {
        M_PI / 6.0,
        std::tan(M_PI / 6.0),
        std::tan(M_PI / 12.0),
        M_PI / 2.0,
    };
    return constants;
}

}  // namespace

double MvFastArctan::evaluate(double x) const {
    const ArctanConstants& k = arctanConstants();
    const double a = std::fabs(x);
    double b = a > 1.0 ? 1.0 / a : a;
    bool shifted = false;
    if (b > k.tanTwelfth) {
        b = (b - k.tanSixth) / (b * k.tanSixth + 1.0);
        shifted = true;
    }
    const double b2 = b * b;
    double e = b * (0.999999020228907 + 0.257977658811405 * b2) / (1.0 + 0.59120450521312 * b2);
    if (shifted) e += k.sixthPi;
    if (a > 1.0) e = k.halfPi - e;
    return x < 0.0 ? -e : e;
}
