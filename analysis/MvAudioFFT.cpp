/*
 * Computes the forward and inverse real FFT of a power-of-two length n in place on a double
 * buffer. init builds two tables once per length: twiddle factors in bit-reversed order, then half
 * cosines and sines for the real-data step, and records their lengths in bitReverseTable[0] and
 * [1]. forward runs bit reversal, the radix-4 complex transform of n / 2 points and the real
 * post-processing, then unpacks the packed DC and Nyquist terms into n / 2 + 1 bins. inverse
 * repacks the bins and runs the mirror steps in reverse order. Until an init with a valid length
 * succeeds, forward and inverse do nothing.
 */
#include "analysis/MvAudioFFT.h"

#include <cmath>

namespace {

// Bit-reversal permutation of n / 2 complex values held in a[0 .. n - 1];
// ip is scratch of at least sqrt(n / 2) entries.
void bitReverse(int n, int* ip, double* a) {
    // ip collects the bit-reversed start offsets of m blocks by doubling: each pass halves l and
    // appends ip[j] + l. For n = 16 the loop runs once, leaving l = 8, m = 2 and ip = {0, 8}.
    ip[0] = 0;
    int l = n;
    int m = 1;
    while ((m << 3) < l) {
        l >>= 1;
        for (int j = 0; j < m; j++) ip[m + j] = ip[j] + l;
        m <<= 1;
    }
    const int m2 = 2 * m;
    // Swaps two complex values, each stored as a real part at x and an imaginary part at x + 1.
    auto swap2 = [a](int x, int y) {
        double xr = a[x], xi = a[x + 1];
        a[x] = a[y];
        a[x + 1] = a[y + 1];
        a[y] = xr;
        a[y + 1] = xi;
    };
    // For n = 16, 8 m = 16 differs from l = 8, so the else branch runs. It swaps complex points 1
    // and 4 (doubles 2 and 8), then 3 and 6 (doubles 6 and 12), which are the only pairs of 8
    // points that change under 3-bit reversal.
    if ((m << 3) == l) {
        for (int k = 0; k < m; k++) {
            for (int j = 0; j < k; j++) {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                swap2(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swap2(j1, k1);
                j1 += m2;
                k1 -= m2;
                swap2(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swap2(j1, k1);
            }
            int j1 = 2 * k + m2 + ip[k];
            int k1 = j1 + m2;
            swap2(j1, k1);
        }
    } else {
        for (int k = 1; k < m; k++) {
            for (int j = 0; j < k; j++) {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                swap2(j1, k1);
                j1 += m2;
                k1 += m2;
                swap2(j1, k1);
            }
        }
    }
}

// Twiddle factors for nw / 2 complex points (cosines and sines of the first
// quadrant), stored in bit-reversed order.
void makeTwiddles(int nw, int* ip, double* w) {
    // ip[0] records nw for forward and inverse. ip[1] = 1 is only a placeholder that makeCosines
    // overwrites, so makeCosines must run after this function.
    ip[0] = nw;
    ip[1] = 1;
    if (nw > 2) {
        const int nwh = nw >> 1;
        // delta is an eighth turn divided by nwh, so the loop fills angles 0 .. pi/4, and the
        // mirrored upper half supplies pi/4 .. pi/2 by swapping cosine and sine. For nw = 256,
        // delta = (pi/4) / 128.
        const double delta = std::atan(1.0) / nwh;
        w[0] = 1;
        w[1] = 0;
        // Both entries hold cos(pi/4), the eighth-turn twiddle. After the bit-reversed reordering
        // it sits at w[2], where firstStage and middleStage read it. For nw = 4 it is already at
        // w[2].
        w[nwh] = std::cos(delta * nwh);
        w[nwh + 1] = w[nwh];
        if (nwh > 2) {
            for (int j = 2; j < nwh; j += 2) {
                const double x = std::cos(delta * j);
                const double y = std::sin(delta * j);
                w[j] = x;
                w[j + 1] = y;
                w[nw - j] = y;
                w[nw - j + 1] = x;
            }
            // Reorders the nw / 2 complex twiddles into bit-reversed order. It uses ip + 2 as
            // scratch so that ip[0] and ip[1] survive. With nw of 4 or less there is nothing to
            // reorder.
            bitReverse(nw, ip + 2, w);
        }
    }
}

// Half cosines and sines for the real-data pre- and post-processing.
void makeCosines(int nc, int* ip, double* c) {
    // ip[1] records nc, the length of this table, which forward and inverse pass to the real-data
    // steps.
    ip[1] = nc;
    if (nc > 1) {
        const int nch = nc >> 1;
        // For nc = 256 the entries are 0.5 cos and 0.5 sin of j (pi/4) / 128. c[0] holds the full
        // cos(pi/4) and c[nch] holds half of it.
        const double delta = std::atan(1.0) / nch;
        c[0] = std::cos(delta * nch);
        c[nch] = 0.5 * c[0];
        for (int j = 1; j < nch; j++) {
            c[j] = 0.5 * std::cos(delta * j);
            c[nc - j] = 0.5 * std::sin(delta * j);
        }
    }
}

// First radix-4 stage over blocks of 16 doubles (8 complex points).
void firstStage(int n, double* a, const double* w) {
    // The first 8 complex points need no twiddle except in their second half. There the
    // eighth-turn factor w[2] = cos(pi/4) multiplies the sum and the difference of the real and
    // imaginary parts instead of a full complex product.
    double x0r = a[0] + a[2];
    double x0i = a[1] + a[3];
    double x1r = a[0] - a[2];
    double x1i = a[1] - a[3];
    double x2r = a[4] + a[6];
    double x2i = a[5] + a[7];
    double x3r = a[4] - a[6];
    double x3i = a[5] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    a[2] = x1r - x3i;
    a[3] = x1i + x3r;
    a[6] = x1r + x3i;
    a[7] = x1i - x3r;
    double wk1r = w[2];
    x0r = a[8] + a[10];
    x0i = a[9] + a[11];
    x1r = a[8] - a[10];
    x1i = a[9] - a[11];
    x2r = a[12] + a[14];
    x2i = a[13] + a[15];
    x3r = a[12] - a[14];
    x3i = a[13] - a[15];
    a[8] = x0r + x2r;
    a[9] = x0i + x2i;
    a[12] = x2i - x0i;
    a[13] = x0r - x2r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[10] = wk1r * (x0r - x0i);
    a[11] = wk1r * (x0r + x0i);
    x0r = x3i + x1r;
    x0i = x3r - x1i;
    a[14] = wk1r * (x0i - x0r);
    a[15] = wk1r * (x0i + x0r);
    // Each further 16-double block takes the next twiddle pair: k1 steps by 2 into w for the
    // second-power factor, and k2 = 2 k1 indexes the first-power one.
    int k1 = 0;
    for (int j = 16; j < n; j += 16) {
        k1 += 2;
        const int k2 = 2 * k1;
        const double wk2r = w[k1];
        const double wk2i = w[k1 + 1];
        wk1r = w[k2];
        double wk1i = w[k2 + 1];
        // The third-power factor is not read from the table but computed from the identity cos 3t
        // = cos t - 2 sin 2t sin t and its sine counterpart.
        double wk3r = wk1r - 2 * wk2i * wk1i;
        double wk3i = 2 * wk2i * wk1r - wk1i;
        x0r = a[j] + a[j + 2];
        x0i = a[j + 1] + a[j + 3];
        x1r = a[j] - a[j + 2];
        x1i = a[j + 1] - a[j + 3];
        x2r = a[j + 4] + a[j + 6];
        x2i = a[j + 5] + a[j + 7];
        x3r = a[j + 4] - a[j + 6];
        x3i = a[j + 5] - a[j + 7];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 4] = wk2r * x0r - wk2i * x0i;
        a[j + 5] = wk2r * x0i + wk2i * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 2] = wk1r * x0r - wk1i * x0i;
        a[j + 3] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 6] = wk3r * x0r - wk3i * x0i;
        a[j + 7] = wk3r * x0i + wk3i * x0r;
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        x0r = a[j + 8] + a[j + 10];
        x0i = a[j + 9] + a[j + 11];
        x1r = a[j + 8] - a[j + 10];
        x1i = a[j + 9] - a[j + 11];
        x2r = a[j + 12] + a[j + 14];
        x2i = a[j + 13] + a[j + 15];
        x3r = a[j + 12] - a[j + 14];
        x3i = a[j + 13] - a[j + 15];
        a[j + 8] = x0r + x2r;
        a[j + 9] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        // The second half of the block uses wk2 rotated by a quarter turn, (-wk2i, wk2r), in the
        // same way as middleStage.
        a[j + 12] = -wk2i * x0r - wk2r * x0i;
        a[j + 13] = -wk2i * x0i + wk2r * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 10] = wk1r * x0r - wk1i * x0i;
        a[j + 11] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 14] = wk3r * x0r - wk3i * x0i;
        a[j + 15] = wk3r * x0i + wk3i * x0r;
    }
}

// One radix-4 butterfly of span l at position j with the given twiddles.
inline void butterfly(double* a, int j, int l, double wk1r, double wk1i, double wk2r, double wk2i,
                      double wk3r, double wk3i) {
    const int j1 = j + l;
    const int j2 = j1 + l;
    const int j3 = j2 + l;
    double x0r = a[j] + a[j1];
    double x0i = a[j + 1] + a[j1 + 1];
    const double x1r = a[j] - a[j1];
    const double x1i = a[j + 1] - a[j1 + 1];
    const double x2r = a[j2] + a[j3];
    const double x2i = a[j2 + 1] + a[j3 + 1];
    const double x3r = a[j2] - a[j3];
    const double x3i = a[j2 + 1] - a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    x0r -= x2r;
    x0i -= x2i;
    // The position j2 receives the second-power twiddle, j1 the first and j3 the third.
    a[j2] = wk2r * x0r - wk2i * x0i;
    a[j2 + 1] = wk2r * x0i + wk2i * x0r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j1] = wk1r * x0r - wk1i * x0i;
    a[j1 + 1] = wk1r * x0i + wk1i * x0r;
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j3] = wk3r * x0r - wk3i * x0i;
    a[j3 + 1] = wk3r * x0i + wk3i * x0r;
}

// Radix-4 butterflies whose twiddle factors are all one: the first group of a
// stage, and the whole last stage.
void unitButterflies(int l, double* a) {
    // l is the span in doubles, so each butterfly reads four complex points l apart. With unit
    // twiddles the butterfly reduces to sums, differences and a quarter-turn swap of real and
    // imaginary parts.
    for (int j = 0; j < l; j += 2) {
        const int j1 = j + l;
        const int j2 = j1 + l;
        const int j3 = j2 + l;
        const double x0r = a[j] + a[j1];
        const double x0i = a[j + 1] + a[j1 + 1];
        const double x1r = a[j] - a[j1];
        const double x1i = a[j + 1] - a[j1 + 1];
        const double x2r = a[j2] + a[j3];
        const double x2i = a[j2 + 1] + a[j3 + 1];
        const double x3r = a[j2] - a[j3];
        const double x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x0r - x2r;
        a[j2 + 1] = x0i - x2i;
        a[j1] = x1r - x3i;
        a[j1 + 1] = x1i + x3r;
        a[j3] = x1r + x3i;
        a[j3 + 1] = x1i - x3r;
    }
}

// A middle radix-4 stage of span l.
void middleStage(int n, int l, double* a, const double* w) {
    // m = 4 l is the extent of one butterfly group. The first group (unit twiddles) and the group
    // at m (eighth-turn twiddle) are handled before the general loop.
    const int m = l << 2;
    unitButterflies(l, a);
    const double wk1r = w[2];
    for (int j = m; j < l + m; j += 2) {
        const int j1 = j + l;
        const int j2 = j1 + l;
        const int j3 = j2 + l;
        double x0r = a[j] + a[j1];
        double x0i = a[j + 1] + a[j1 + 1];
        const double x1r = a[j] - a[j1];
        const double x1i = a[j + 1] - a[j1 + 1];
        const double x2r = a[j2] + a[j3];
        const double x2i = a[j2 + 1] + a[j3 + 1];
        const double x3r = a[j2] - a[j3];
        const double x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x2i - x0i;
        a[j2 + 1] = x0r - x2r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j1] = wk1r * (x0r - x0i);
        a[j1 + 1] = wk1r * (x0r + x0i);
        x0r = x3i + x1r;
        x0i = x3r - x1i;
        a[j3] = wk1r * (x0i - x0r);
        a[j3 + 1] = wk1r * (x0i + x0r);
    }
    int k1 = 0;
    const int m2 = 2 * m;
    // Groups start every 2 m and are processed in pairs at k and k + m. k1 advances by 2 per pair,
    // so the twiddles are read in sequence from the bit-reversed table.
    for (int k = m2; k < n; k += m2) {
        k1 += 2;
        const int k2 = 2 * k1;
        const double wk2r = w[k1];
        const double wk2i = w[k1 + 1];
        double w1r = w[k2];
        double w1i = w[k2 + 1];
        double w3r = w1r - 2 * wk2i * w1i;
        double w3i = 2 * wk2i * w1r - w1i;
        for (int j = k; j < l + k; j += 2) butterfly(a, j, l, w1r, w1i, wk2r, wk2i, w3r, w3i);
        w1r = w[k2 + 2];
        w1i = w[k2 + 3];
        w3r = w1r - 2 * wk2r * w1i;
        w3i = 2 * wk2r * w1r - w1i;
        // The second half of each group uses the twiddle w2 rotated by a quarter turn.
        for (int j = k + m; j < l + (k + m); j += 2) butterfly(a, j, l, w1r, w1i, -wk2i, wk2r, w3r, w3i);
    }
}

// Complex transform with the kernel e^(+2 pi i j k / N) of n / 2 complex points
// given in bit-reversed order; output in natural order.
void complexTransform(int n, double* a, const double* w) {
    // l is the current butterfly span in doubles. For n = 16: firstStage, l = 8, then a radix-2
    // pass. For n = 32: firstStage, l = 8, then a unit radix-4 stage. For n = 8: only the unit
    // radix-4 stage with l = 2. For n = 4: only the radix-2 pass.
    int l = 2;
    if (n > 8) {
        firstStage(n, a, w);
        l = 8;
        while ((l << 2) < n) {
            middleStage(n, l, a, w);
            l <<= 2;
        }
    }
    // A last radix-4 stage fits when 4 l equals n. Otherwise the remaining factor is 2, and a
    // twiddle-free radix-2 pass over span l finishes the transform.
    if ((l << 2) == n) {
        unitButterflies(l, a);
    } else {
        for (int j = 0; j < l; j += 2) {
            const int j1 = j + l;
            const double x0r = a[j] - a[j1];
            const double x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// Backward complex transform on pre-conjugated data: the same butterflies,
// output conjugated.
void complexTransformBackward(int n, double* a, const double* w) {
    complexTransform(n, a, w);
    // Negating every odd index, that is every imaginary part, conjugates the result.
    for (int j = 1; j < n; j += 2) a[j] = -a[j];
}

// Splits the half-length complex result into the real-data spectrum.
void realPostProcess(int n, double* a, int nc, const double* c) {
    // m is n / 2 doubles. ks = 2 nc / m equals 1 when nc = n / 4, as init sets it, so kk walks the
    // cosine table one entry per bin. For n = 1024, j runs 2 .. 510 and kk runs 1 .. 255.
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2) {
        const int k = n - j;
        kk += ks;
        // Bin j / 2 and its mirror at n - j share one rotation factor, so each step of the loop
        // finishes both bins.
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr - wki * xi;
        const double yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

// Inverse of realPostProcess; leaves the data conjugated for the backward transform.
void realPreProcess(int n, double* a, int nc, const double* c) {
    // The packed Nyquist term at a[1] and the middle bin's imaginary part at m + 1 are negated
    // outside the loop. This matches the conjugation that the loop applies to every other bin.
    a[1] = -a[1];
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2) {
        const int k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr + wki * xi;
        const double yi = wkr * xi - wki * xr;
        a[j] -= yr;
        // Writing yi - a[j + 1] subtracts the correction and conjugates in one step, which leaves
        // the data ready for complexTransformBackward.
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    a[m + 1] = -a[m + 1];
}

}  // namespace

MvAudioFFTBase::~MvAudioFFTBase() = default;

MvQuarnFFT::MvQuarnFFT() {
    // size 0 marks the object as uninitialised: forward and inverse return at once, and the first
    // valid init always builds the tables.
    size = 0;
}

MvQuarnFFT::~MvQuarnFFT() = default;

void MvQuarnFFT::init(int n) {
    // A repeated length keeps the existing tables. An invalid length returns without any change,
    // so an earlier size and its tables stay in use.
    if (n == size) return;
    if (n < 4 || (n & (n - 1)) != 0) return;  // only powers of two of at least 4
    // After the two header words, bit reversal needs about sqrt(n / 2) scratch entries. sqrt(n) +
    // 2 gives 34 entries for n = 1024.
    bitReverseTable.assign(size_t(int(std::sqrt(double(n))) + 2), 0);
    // Holds q = n / 4 twiddles followed by q cosines, which is 512 doubles for n = 1024.
    trigTable.assign(size_t(n / 2), 0.0);
    dataBuffer.assign(size_t(n), 0.0);
    size = n;
    const int q = n / 4;
    // makeTwiddles writes ip[0] and a placeholder ip[1]; makeCosines, called next, replaces ip[1]
    // and fills the second half of trigTable.
    makeTwiddles(q, bitReverseTable.data(), trigTable.data());
    makeCosines(q, bitReverseTable.data(), trigTable.data() + q);
}

void MvQuarnFFT::forward(const float in[], float re[], float im[]) {
    const int n = size;
    if (n < 4) return;
    // dataBuffer is the working array of both forward and inverse, so calls on one object must not
    // overlap.
    double* a = dataBuffer.data();
    int* ip = bitReverseTable.data();
    const double* w = trigTable.data();
    const int nw = ip[0];
    const int nc = ip[1];
    for (int j = 0; j < n; j++) a[j] = in[j];
    // With n = 4 the two complex points need no reordering, no twiddle and no real-data step.
    if (n > 4) {
        bitReverse(n, ip + 2, a);
        complexTransform(n, a, w);
        realPostProcess(n, a, nc, w + nw);
    } else {
        complexTransform(n, a, w);
    }
    // a[0] and a[1] become their sum (DC) and their difference (Nyquist). For a[0] = 4 and a[1] =
    // 2 the result is 6 and 2.
    const double d = a[0] - a[1];
    a[0] += a[1];
    a[1] = d;
    for (int k = 0; k < n / 2; k++) {
        re[k] = float(a[2 * k]);
        // Imaginary parts are stored negated, which conjugates the spectrum; inverse negates them
        // back.
        im[k] = float(-a[2 * k + 1]);
    }
    // The Nyquist value sat in a[1], which the loop copied negated into im[0]. It moves to re[n /
    // 2], and both end bins get a zero imaginary part.
    re[n / 2] = -im[0];
    im[0] = 0;
    im[n / 2] = 0;
}

void MvQuarnFFT::inverse(float out[], const float re[], const float im[]) {
    const int n = size;
    if (n < 4) return;
    double* a = dataBuffer.data();
    int* ip = bitReverseTable.data();
    const double* w = trigTable.data();
    const int nw = ip[0];
    const int nc = ip[1];
    for (int k = 0; k < n / 2; k++) {
        a[2 * k] = re[k];
        a[2 * k + 1] = -double(im[k]);
    }
    // a[1] first takes the Nyquist value and then half the difference. With re[0] = 6 and re[n /
    // 2] = 2 this gives a[1] = 2 and a[0] = 4, which exactly undoes the sum and difference made in
    // forward.
    a[1] = re[n / 2];
    a[1] = 0.5 * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4) {
        realPreProcess(n, a, nc, w + nw);
        bitReverse(n, ip + 2, a);
        complexTransformBackward(n, a, w);
    } else {
        // A two-point transform is its own inverse up to scale, so the forward butterfly is used
        // here.
        complexTransform(n, a, w);
    }
    // Scales by 2 / n, which is 1/512 for n = 1024, to return the samples that were passed to
    // forward.
    const double scale = 2.0 / n;
    for (int j = 0; j < n; j++) out[j] = float(a[j] * scale);
}
