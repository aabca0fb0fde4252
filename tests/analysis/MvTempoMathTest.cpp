/*
 * Tests the free tempo helpers: lag products, conversion between tempo and period at 441 curve
 * values per second, a 2048-point Hann window, and a peak search that skips beat marks.
 */
#include "analysis/MvTempoMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(TempoMath, AutocorrelationLeavesOutTheLastProduct) {
    const float v[] = {1, 2, 3, 4};
    // count - 1 products are summed, v[j + lag] * v[j] for j from 0 to count - 2.
    EXPECT_EQ(autocorrelationAt(v, 3, 0), 5.0L);   // 1 + 4, not + 9
    EXPECT_EQ(autocorrelationAt(v, 3, 1), 8.0L);   // 2*1 + 3*2
    EXPECT_EQ(autocorrelationAt(v, 3, -1), 0.0L);
    EXPECT_EQ(autocorrelationAt(v, 1, 0), 0.0L);
    EXPECT_EQ(autocorrelationAt(nullptr, 3, 0), 0.0L);
}

TEST(TempoMath, TempoAndPeriodAtTheCurveRate) {
    // Period = 60 x rate / bpm, so 60 x 441 / 120 = 220.5; the reverse conversion divides 26460 by
    // the period.
    EXPECT_FLOAT_EQ(bpmPeriodConvert(120.0f, 441.0f), 220.5f);
    EXPECT_NEAR(periodBpmConvert(220.0f, 441.0f), 120.27f, 0.005f);
    EXPECT_EQ(periodBpmConvert(220.0f, 441.0f), float(26460.0f / 220.0f));
    EXPECT_FLOAT_EQ(periodBpmConvert(bpmPeriodConvert(127.8f, 441.0f), 441.0f), 127.8f);
}

TEST(TempoMath, HannWindowOf2048Points) {
    std::vector<float> w(2048, 1.0f);
    applyWindow(3, 2048, w.data());
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[2047], 0.0f);
    EXPECT_LT(w[1023], 1.0f);
    EXPECT_GT(w[1023], 0.999999f);
    EXPECT_EQ(w[1023], w[1024]);
    for (int i = 0; i < 2048; i++) EXPECT_LE(w[i], w[1023]) << i;
    // Type 3 is 0.5 - 0.5 cos(2 pi i / (N - 1)): zero at both ends and symmetric, so the middle
    // pair is equal and just under 1.
    EXPECT_NEAR(w[512], 0.5 - 0.5 * std::cos(2 * M_PI * 512 / 2047), 1e-7);
    // Other types leave the values alone; a single point is left as it is.
    std::vector<float> v(4, 2.0f);
    applyWindow(1, 4, v.data());
    applyWindow(3, 1, v.data());
    EXPECT_EQ(v, std::vector<float>(4, 2.0f));
}

TEST(TempoMath, PeakSearchSkipsBeatMarks) {
    struct Case {
        std::vector<float> v;
        int from, to;
        float peak;
        int index;
    };
    // Values of 50 or more are skipped. If nothing exceeds the starting peak of 0, index stays at
    // from; on a tie the first index is kept.
    const Case cases[] = {
        {{0.2f, 55.3f, 0.4f}, 0, 3, 0.4f, 2},
        {{0.0f, -1.0f, 0.0f}, 0, 3, 0.0f, 0},
        {{-1.0f, 60.0f}, 1, 2, 0.0f, 1},
        {{0.3f, 0.3f, 0.1f}, 0, 3, 0.3f, 0},  // the first of equal values
        {{49.9f, 50.0f, 7.0f}, 0, 3, 49.9f, 0},
        {{1.0f, 2.0f, 3.0f}, 0, 2, 2.0f, 1},  // `to` is not included
    };
    for (const auto& c : cases) {
        float peak = -5;
        int index = -5;
        findPeak(c.v.data(), c.from, c.to, &peak, &index);
        EXPECT_EQ(peak, c.peak);
        EXPECT_EQ(index, c.index);
    }
}
