/*
 * Checks the timecode DSP primitives against independent references: the in-place FFT against a
 * direct double-precision DFT and closed-form impulse responses, the FFT table builders against
 * known entries, the linear stereo resampler against hand-traced outputs and against itself fed in
 * random pieces, and the fast arctangent against std::atan. FftOfOrder builds the cosine and
 * bit-reverse tables once for an order, and every transform of that order reuses them.
 */
#include "analysis/MvTimecodeDsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Sizes both tables with the library's own size functions, so the buffers always match what the
// builders write for order d.
struct FftOfOrder {
    explicit FftOfOrder(int d) : d(d), cosine(size_t(fftCosineTableSize(d))), reverse(size_t(fftBitReverseTableSize(d))) {
        makeFftCosineTable(d, cosine.data());
        makeFftBitReverseTable(d, reverse.data());
    }
    // Data holds count consecutive blocks of 2^d complex values stored as interleaved
    // real/imaginary floats, transformed in place.
    void run(std::vector<float>& data, int count = 1) { fftForward(data.data(), d, count, cosine.data(), reverse.data()); }
    int d;
    std::vector<float> cosine;
    std::vector<int16_t> reverse;
};

// Direct O(n^2) forward DFT in double precision, used as the reference; input is the same
// interleaved layout, so n is half the float count.
std::vector<std::complex<double>> naiveDft(const std::vector<float>& data) {
    const size_t n = data.size() / 2;
    std::vector<std::complex<double>> turn(n);
    // Precomputes the n roots of unity once; (k*j) % n picks the right root, because the exponent
    // is periodic in n.
    for (size_t m = 0; m < n; ++m) turn[m] = std::polar(1.0, -2.0 * M_PI * double(m) / double(n));
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t j = 0; j < n; ++j) sum += std::complex<double>(data[2 * j], data[2 * j + 1]) * turn[(k * j) % n];
        out[k] = sum;
    }
    return out;
}

}  // namespace

TEST(TimecodeFft, ImpulsesAndTheFourPointExample) {
    FftOfOrder fft(8);
    std::vector<float> data(512, 0.0f);
    data[0] = 1.0f;
    fft.run(data);
    for (int k = 0; k < 256; ++k) {
        EXPECT_FLOAT_EQ(data[size_t(2 * k)], 1.0f) << k;
        // Adding 1 before a ULP comparison turns "imaginary part is zero" into an absolute
        // tolerance of about one float epsilon.
        EXPECT_FLOAT_EQ(data[size_t(2 * k + 1)] + 1.0f, 1.0f) << k;
    }
    std::fill(data.begin(), data.end(), 0.0f);
    // Index 2 is the real part of sample 1; a unit impulse there must give e^{-2πik/256}, which
    // pins the forward sign convention.
    data[2] = 1.0f;
    fft.run(data);
    for (int k = 0; k < 256; ++k) {
        EXPECT_NEAR(data[size_t(2 * k)], std::cos(-2.0 * M_PI * k / 256), 1e-6) << k;
        EXPECT_NEAR(data[size_t(2 * k + 1)], std::sin(-2.0 * M_PI * k / 256), 1e-6) << k;
    }
    FftOfOrder four(2);
    // The samples 1, i, -1, -i are one positive cycle over four points, so all energy lands in bin
    // 1 (floats 2 and 3) with magnitude 4.
    std::vector<float> quad = {1, 0, 0, 1, -1, 0, 0, -1};
    four.run(quad);
    const std::vector<float> expected = {0, 0, 4, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(quad[i], expected[i], 1e-6) << i;
}

TEST(TimecodeFft, EveryOrderAgreesWithADirectTransform) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int d = 1; d <= 12; ++d) {
        FftOfOrder fft(d);
        const int n = 1 << d;
        // Two blocks in one call: each is transformed on its own.
        std::vector<float> data(size_t(4 * n));
        for (float& v : data) v = value(rng);
        const std::vector<float> first(data.begin(), data.begin() + 2 * n);
        const std::vector<float> second(data.begin() + 2 * n, data.end());
        fft.run(data, 2);
        for (int block = 0; block < 2; ++block) {
            const auto want = naiveDft(block == 0 ? first : second);
            double norm = 0.0;
            double err = 0.0;
            for (int k = 0; k < n; ++k) {
                const std::complex<double> got(data[size_t(2 * (block * n + k))], data[size_t(2 * (block * n + k) + 1)]);
                norm = std::max(norm, std::abs(want[size_t(k)]));
                err = std::max(err, std::abs(got - want[size_t(k)]));
            }
            // Error is measured relative to the largest reference magnitude, so the bound stays
            // meaningful as sums grow with n.
            EXPECT_LT(err / norm, 1e-5) << "order " << d << " block " << block;
        }
    }
}

TEST(TimecodeFft, Tables) {
    int16_t reverse[8];
    makeFftBitReverseTable(8, reverse);
    // For this argument the table is the 3-bit reversal of 0..7, e.g. 1 = 001 becomes 100 = 4.
    const int16_t expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(reverse[i], expected[i]) << i;
    EXPECT_EQ(fftBitReverseTableSize(8), 8);
    std::vector<float> cosine(size_t(fftCosineTableSize(8)));
    makeFftCosineTable(8, cosine.data());
    // 65 entries = 256/4 + 1: a quarter period of cos(2πi/256) including both ends, so entry 32 is
    // cos(π/4) and entry 64 is cos(π/2).
    ASSERT_EQ(cosine.size(), 65u);
    EXPECT_EQ(cosine[0], 1.0f);
    EXPECT_EQ(cosine[64], 0.0f);
    EXPECT_EQ(cosine[32], static_cast<float>(std::cos(M_PI / 4)));
}

TEST(TimecodeResampler, HalfStepInterpolatesBetweenInputs) {
    MvLinearResampler r;
    r.reset();
    const float in[4] = {2.0f, 4.0f, 6.0f, 8.0f};
    const float inR[4] = {-2.0f, -4.0f, -6.0f, -8.0f};
    float outL[16];
    float outR[16];
    int inCount = 4;
    int outCount = 9;
    EXPECT_EQ(r.process(in, inR, outL, outR, &inCount, &outCount, 0.5), 0);
    // Outputs start from the reset all-zero state, so the first three are 0; after that each half
    // step adds 1, landing on inputs (2, 4, 6) or midway between them.
    const float expected[9] = {0, 0, 0, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(outCount, 9);
    EXPECT_EQ(inCount, 4);
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(outL[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(outR[i], -expected[i]) << i;
    }
    EXPECT_EQ(r.channelCount(), 2);
    int state[2];
    // A capacity of 1 is too small for the two-value state and returns -1; capacity 2 returns the
    // number of values written.
    EXPECT_EQ(r.getLeftState(state, 1), -1);
    EXPECT_EQ(r.getLeftState(state, 2), 2);
    float prev, cur;
    // The state values are float bit patterns held in int slots, so they are copied out with
    // memcpy, not converted.
    std::memcpy(&prev, &state[0], 4);
    std::memcpy(&cur, &state[1], 4);
    EXPECT_EQ(prev, 6.0f);
    EXPECT_EQ(cur, 8.0f);
    EXPECT_EQ(r.setRightState(state, 1), -1);
    EXPECT_EQ(r.setRightState(state, 2), 2);
    // For 4 inputs at step 0.5, the expected span is floor(2 + the phase left over from the
    // previous call).
    EXPECT_EQ(r.outputSpan(4, 0.5), static_cast<int64_t>(std::floor(2.0 + r.getPhase())));
}

TEST(TimecodeResampler, DoubleStepConsumesTwoInputsPerOutput) {
    MvLinearResampler r;
    std::vector<float> in(100);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(i + 1);
    std::vector<float> outL(100), outR(100);
    int inCount = 100;
    int outCount = 100;
    r.process(in.data(), in.data(), outL.data(), outR.data(), &inCount, &outCount, 2.0);
    // The first output is the zero state at phase 0; every later one is two inputs on.
    EXPECT_EQ(inCount, 100);
    EXPECT_EQ(outCount, 51);
    EXPECT_EQ(outL[1], 1.0f);
    // With inputs 1..100, output 1 is 1 and each later one is two larger, ending at 99 for output
    // 50.
    for (int j = 2; j < outCount; ++j) EXPECT_FLOAT_EQ(outL[size_t(j)] - outL[size_t(j - 1)], 2.0f) << j;
}

TEST(TimecodeResampler, StateCarriesAcrossPiecesOfAnySize) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    const int n = 5000;
    std::vector<float> inL(n), inR(n);
    for (int i = 0; i < n; ++i) inL[size_t(i)] = value(rng), inR[size_t(i)] = value(rng);
    for (double step : {0.37, 0.5, 1.0, 1.3, 2.0}) {
        MvLinearResampler whole;
        std::vector<float> wantL(3 * n), wantR(3 * n);
        int inCount = n;
        int outCount = 3 * n;
        whole.process(inL.data(), inR.data(), wantL.data(), wantR.data(), &inCount, &outCount, step);
        ASSERT_EQ(inCount, n);

        MvLinearResampler pieces;
        std::vector<float> gotL, gotR;
        // Piece sizes include 0, so calls with no input must leave the state untouched.
        std::uniform_int_distribution<int> size(0, 97);
        int at = 0;
        // 400 outputs per call is enough: at most 97 inputs at step 0.37 give about 262 outputs.
        float bufL[400], bufR[400];
        while (at < n) {
            int in = std::min(size(rng), n - at);
            int out = 400;
            pieces.process(inL.data() + at, inR.data() + at, bufL, bufR, &in, &out, step);
            at += in;
            gotL.insert(gotL.end(), bufL, bufL + out);
            gotR.insert(gotR.end(), bufR, bufR + out);
        }
        ASSERT_EQ(gotL.size(), size_t(outCount)) << step;
        for (int j = 0; j < outCount; ++j) {
            // A piece that ends at phase 1 interpolates to the current sample instead of
            // taking it as the next previous one: the same value up to rounding.
            ASSERT_NEAR(gotL[size_t(j)], wantL[size_t(j)], 1e-6) << step << " " << j;
            ASSERT_NEAR(gotR[size_t(j)], wantR[size_t(j)], 1e-6) << step << " " << j;
        }
    }
}

TEST(TimecodeArctan, MatchesTheArctangent) {
    MvFastArctan atan;
    EXPECT_EQ(atan.evaluate(0.0), 0.0);
    EXPECT_NEAR(atan.evaluate(1.0), M_PI / 4, 1e-15);
    // For large x, atan(x) ≈ π/2 - 1/x, so 1e6 checks the far tail of the approximation.
    EXPECT_NEAR(atan.evaluate(1e6), M_PI / 2 - 1e-6, 1e-9);
    double worst = 0.0;
    for (int i = 0; i <= 200000; ++i) {
        // The logarithmic sweep covers 1e-4 to 1e6 and also requires exact odd symmetry at every
        // point.
        const double x = std::pow(10.0, -4.0 + 10.0 * i / 200000.0);
        EXPECT_EQ(atan.evaluate(-x), -atan.evaluate(x));
        worst = std::max(worst, std::fabs(atan.evaluate(x) - std::atan(x)));
    }
    for (int i = 0; i <= 100000; ++i) {
        // A dense linear sweep over [0, 4] samples the region around 1 at a fine, even spacing.
        const double x = 4.0 * i / 100000.0;
        worst = std::max(worst, std::fabs(atan.evaluate(x) - std::atan(x)));
    }
    EXPECT_LE(worst, 5e-8);
}
