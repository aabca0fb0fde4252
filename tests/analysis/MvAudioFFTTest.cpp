/*
 * Checks MvQuarnFFT, a real-input transform. init sizes it to a power of two, and forward writes
 * n/2+1 real and imaginary bins, unscaled and with the e^(-i) sign. Its output is compared with
 * known spectra, with a long-double DFT at sizes 4 to 4096, and with a 2^18-point tone; inverse
 * must return the input with no further scaling. The last test reads the tables that init builds:
 * the same length keeps them, another length rebuilds them, and a length that is not a power of
 * two is refused.
 */
#include "analysis/MvAudioFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

TEST(QuarnFFT, ConstantInputGivesOnlyTheDcBin) {
    MvQuarnFFT fft;
    fft.init(8);
    const float in[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float re[5], im[5];
    fft.forward(in, re, im);
    // The sum of eight ones, 8, lands in bin 0 because forward does not divide by n.
    const float wantRe[5] = {8, 0, 0, 0, 0};
    for (int k = 0; k < 5; k++) {
        EXPECT_NEAR(re[k], wantRe[k], 1e-6) << k;
        EXPECT_NEAR(im[k], 0.0, 1e-6) << k;
    }
}

TEST(QuarnFFT, ShiftedImpulseGivesTheUnitCircle) {
    MvQuarnFFT fft;
    fft.init(8);
    const float in[8] = {0, 1, 0, 0, 0, 0, 0, 0};
    float re[5], im[5];
    fft.forward(in, re, im);
    for (int k = 0; k <= 4; k++) {
        // An impulse at index 1 gives X[k] = e^(-2 pi i k / 8), so re is the cosine and im the
        // negated sine.
        EXPECT_NEAR(re[k], std::cos(2 * M_PI * k / 8), 1e-6) << k;
        EXPECT_NEAR(im[k], -std::sin(2 * M_PI * k / 8), 1e-6) << k;
    }
    // Bin 0 and the Nyquist bin need an imaginary part of exactly zero, not merely a small one.
    EXPECT_EQ(im[0], 0.0f);
    EXPECT_EQ(im[4], 0.0f);
}

// Every size from the smallest up to the tempo search's long transforms agrees
// with a plain DFT and comes back through the inverse.
TEST(QuarnFFT, AgreesWithNaiveDftAndInvertsForEverySize) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int n : {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}) {
        MvQuarnFFT fft;
        fft.init(n);
        std::vector<float> in(n), re(n / 2 + 1), im(n / 2 + 1), back(n);
        for (auto& v : in) v = dist(rng);
        fft.forward(in.data(), re.data(), im.data());
        // Reference twiddles are in long double and indexed by j*k mod n, so each angle stays
        // within one turn.
        std::vector<long double> cosTab(n), sinTab(n);
        for (int j = 0; j < n; j++) {
            cosTab[j] = cosl(-2.0L * M_PIl * j / n);
            sinTab[j] = sinl(-2.0L * M_PIl * j / n);
        }
        double maxErr = 0;
        for (int k = 0; k <= n / 2; k++) {
            long double sr = 0, si = 0;
            for (int j = 0; j < n; j++) {
                const int idx = int((long long)j * k % n);
                sr += in[j] * cosTab[idx];
                si += in[j] * sinTab[idx];
            }
            maxErr = std::max(maxErr, double(std::fabs(sr - re[k])));
            maxErr = std::max(maxErr, double(std::fabs(si - im[k])));
        }
        // The bound grows with sqrt(n); n = 4096 allows 6.4e-4.
        EXPECT_LT(maxErr, 1e-5 * std::sqrt(double(n))) << "n=" << n;
        fft.inverse(back.data(), re.data(), im.data());
        double maxBack = 0;
        for (int j = 0; j < n; j++) maxBack = std::max(maxBack, double(std::fabs(back[j] - in[j])));
        // The round-trip bound does not depend on n, so inverse must apply the 1/n itself.
        EXPECT_LT(maxBack, 2e-6) << "n=" << n;
    }
}

TEST(QuarnFFT, LongTransformInvertsAndFindsItsTone) {
    const int n = 1 << 18;
    MvQuarnFFT fft;
    fft.init(n);
    std::vector<float> in(n), re(n / 2 + 1), im(n / 2 + 1), back(n);
    // The input is 1234 whole cycles plus 0.25. Bin 0 should hold 0.25 n = 65536 and bin 1234 an
    // imaginary part of -n/2 = -131072, while bin 1000 stays near zero.
    for (int j = 0; j < n; j++) in[j] = float(std::sin(2 * M_PI * 1234.0 * j / n) + 0.25);
    fft.forward(in.data(), re.data(), im.data());
    EXPECT_NEAR(re[0], 0.25 * n, 1e-2 * n);
    EXPECT_NEAR(im[1234], -0.5 * n, 1e-3 * n);
    EXPECT_NEAR(re[1234], 0.0, 1e-3 * n);
    EXPECT_NEAR(std::hypot(re[1000], im[1000]), 0.0, 1e-3 * n);
    fft.inverse(back.data(), re.data(), im.data());
    for (int j = 0; j < n; j += 997) EXPECT_NEAR(back[j], in[j], 1e-5) << j;
}

TEST(QuarnFFT, TablesAreKeptForTheSameLengthAndRebuiltForAnother) {
    MvQuarnFFT fft;
    EXPECT_EQ(fft.getSize(), 0);
    fft.init(2048);
    ASSERT_EQ(fft.getSize(), 2048);
    // For 2048 the bit-reverse table has int(45.25) + 2 = 47 entries and the trig table has n/2 =
    // 1024.
    EXPECT_EQ(fft.getBitReverseTable().size(), size_t(int(std::sqrt(2048.0)) + 2));
    ASSERT_EQ(fft.getTrigTable().size(), 1024u);
    EXPECT_EQ(fft.getBitReverseTable()[0], 512);
    EXPECT_EQ(fft.getBitReverseTable()[1], 512);
    const double* before = fft.getTrigTable().data();
    fft.init(2048);
    // A repeated length must not reallocate the trig table.
    EXPECT_EQ(fft.getTrigTable().data(), before);
    // Real-data cosine part: c[0] = cos(pi / 4), c[h] = c[0] / 2, c[j] = cos(delta j) / 2.
    const double* c = fft.getTrigTable().data() + 512;
    EXPECT_DOUBLE_EQ(c[0], std::cos(M_PI / 4));
    EXPECT_DOUBLE_EQ(c[256], 0.5 * std::cos(M_PI / 4));
    // Here delta is (pi/4) / 256, and c[511] = cos(511 delta) / 2 = cos(pi/2 - delta) / 2 =
    // sin(delta) / 2, which the next line checks.
    EXPECT_DOUBLE_EQ(c[1], 0.5 * std::cos(std::atan(1.0) / 256));
    EXPECT_DOUBLE_EQ(c[511], 0.5 * std::sin(std::atan(1.0) / 256));
    fft.init(64);
    EXPECT_EQ(fft.getSize(), 64);
    EXPECT_EQ(fft.getTrigTable().size(), 32u);
    EXPECT_EQ(fft.getBitReverseTable()[0], 16);
    // Lengths that are no power of two are refused and keep the tables.
    fft.init(100);
    EXPECT_EQ(fft.getSize(), 64);
}
