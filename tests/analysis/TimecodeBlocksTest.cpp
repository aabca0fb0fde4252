/*
 * Unit tests for the small blocks of the timecode analysis, each built on its own and fed
 * hand-made numbers or generated sines. Expected outputs are either worked out by hand, as in the
 * median, ring and peak cases, or taken from a reference formula, as with the first-order
 * high-pass magnitude and the direct order-8 transform. The rms helper measures only a settled
 * tail, so filter start-up does not count against a gain.
 */
#include "analysis/MvTimecodeBlocks.h"
#include "analysis/MvTimecodeDsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

// Root mean square of v from index `from` to the end; a unit-amplitude sine gives sqrt(0.5), about
// 0.707, which the gain checks compare against.
double rms(const std::vector<float>& v, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(v.size() - from));
}

}  // namespace

// Eight threads ask for the tables at once, odd ones for 128 points and even ones for 256, and
// every pointer must equal the one fetched afterwards on the main thread, so each size is built
// once and shared.
TEST(TimecodeBlocks, SharedTablesAreBuiltOnceForEveryThread) {
    const float* hann256 = nullptr;
    const float* hann128 = nullptr;
    std::vector<std::thread> threads;
    std::vector<const float*> seen(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&seen, t] { seen[size_t(t)] = MvHannTable(t % 2 ? 128 : 256).table(); });
    for (auto& th : threads) th.join();
    hann256 = MvHannTable(256).table();
    hann128 = MvHannTable(128).table();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(seen[size_t(t)], t % 2 ? hann128 : hann256);
    EXPECT_EQ(MvHannTable(128).size(), 128);
    // The table starts at zero and peaks at 1 in the middle (index 128 of 256); a quarter of the
    // way in (index 32 of 128) it is 0.5, and entries 1 and 255 mirror each other.
    EXPECT_EQ(hann256[0], 0.0f);
    EXPECT_EQ(hann256[128], 1.0f);
    EXPECT_FLOAT_EQ(hann128[32], 0.5f);
    EXPECT_FLOAT_EQ(hann256[1], hann256[255]);

    // The 256-point transform wrapper is the order-8 transform.
    std::vector<float> a(512), b(512);
    for (size_t i = 0; i < 512; ++i) a[i] = b[i] = float(std::sin(0.37 * double(i)));
    // Both buffers hold the same 512 floats, so the wrapper and a direct call with freshly built
    // order-8 tables (2^8 = 256) must agree bit for bit.
    MvComplexFft().forward(a.data());
    std::vector<float> cosine(65);
    int16_t reverse[8];
    makeFftCosineTable(8, cosine.data());
    makeFftBitReverseTable(8, reverse);
    fftForward(b.data(), 8, 1, cosine.data(), reverse);
    EXPECT_EQ(a, b);
}

TEST(TimecodeBlocks, DecimatorHalvesTheRate) {
    MvHalfbandDecimator dec(1);
    dec.setStages(1);
    float a[1] = {1.0f}, b[1] = {1.0f}, oa[1] = {}, ob[1] = {};
    int produced = -1;
    // With one stage, one output comes for every second input: the first sample yields none, the
    // second one, the third none again.
    dec.process(a, b, oa, ob, 1, &produced);
    EXPECT_EQ(produced, 0);
    dec.process(a, b, oa, ob, 1, &produced);
    EXPECT_EQ(produced, 1);
    dec.process(a, b, oa, ob, 1, &produced);
    EXPECT_EQ(produced, 0);

    // A low tone passes at unit gain, a tone near the input's Nyquist frequency is removed.
    for (auto [hz, lowGain] : {std::pair{1000.0, true}, std::pair{20000.0, false}}) {
        dec.reset();
        std::vector<float> l(44100), r(44100);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = float(std::sin(2 * M_PI * hz * double(i) / 44100.0));
            r[i] = float(std::cos(2 * M_PI * hz * double(i) / 44100.0));
        }
        // Processed in place; 44100 inputs give exactly 22050 outputs, and the first 1000 outputs
        // are skipped by rms so the filter's start-up is not measured.
        dec.process(l.data(), r.data(), l.data(), r.data(), int(l.size()), &produced);
        ASSERT_EQ(produced, 22050);
        l.resize(size_t(produced));
        r.resize(size_t(produced));
        if (lowGain) {
            EXPECT_NEAR(rms(l, 1000), std::sqrt(0.5), 0.01);
            EXPECT_NEAR(rms(r, 1000), std::sqrt(0.5), 0.01);
        } else {
            EXPECT_LT(rms(l, 1000), 0.02);  // more than 30 dB down
        }
    }
    // No stages: a copy.
    dec.setStages(0);
    float in[3] = {1, 2, 3}, out[3] = {};
    // The same arrays serve both channels here, and with no stages the output count equals the
    // input count.
    dec.process(in, in, out, out, 3, &produced);
    EXPECT_EQ(produced, 3);
    EXPECT_EQ(out[2], 3.0f);
}

// At near-zero gain the magnitude must follow f / sqrt(f² + 100²): 25 Hz gives 25/103.1 ≈ 0.243,
// 100 Hz gives 0.707 and 2000 Hz almost 1. Only the second of the two seconds is measured.
TEST(TimecodeBlocks, ShelvingFilterAtLowGainIsAFirstOrderHighPass) {
    for (double hz : {25.0, 100.0, 400.0, 2000.0}) {
        MvShelvingFilter f;
        f.setGain(0.0001f);
        f.setCorner(100.0, 44100.0);
        std::vector<float> x(88200);
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(2 * M_PI * hz * double(i) / 44100.0));
        f.process(x.data(), x.data(), int(x.size()));
        const double gain = rms(x, 44100) / std::sqrt(0.5);
        const double firstOrder = hz / std::sqrt(hz * hz + 100.0 * 100.0);
        EXPECT_NEAR(gain, firstOrder, 0.01) << hz;
    }
    // At unit gain the filter passes everything.
    MvShelvingFilter flat;
    std::vector<float> x(44100);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(2 * M_PI * 30.0 * double(i) / 44100.0));
    // A default-constructed filter leaves even a 30 Hz tone at full level.
    flat.process(x.data(), x.data(), int(x.size()));
    EXPECT_NEAR(rms(x, 4410), std::sqrt(0.5), 1e-3);
}

TEST(TimecodeBlocks, MedianFilters) {
    MvMedianFilter5i five;
    const int in[5] = {3, -2, 0, 0, 0};
    int out[5], spread[5];
    // The window starts filled with zeros: at step 0 it holds 3 and four zeros, so the spread
    // (largest minus smallest) is 3; at step 4 it holds 3, -2, 0, 0, 0, with median 0 and spread
    // 5.
    five.push(in, out, spread, 5);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(spread[4], 5);
    EXPECT_EQ(spread[0], 3);
    EXPECT_EQ(five.length(), 5);

    MvMedianFilter3d three;
    const double v[4] = {5.0, 1.0, 3.0, 9.0};
    double m[4];
    // The spread output is nullptr here; the history also starts at zero, as the trailing comments
    // trace.
    three.push(v, m, nullptr, 4);
    EXPECT_EQ(m[0], 0.0);  // 5, 0, 0
    EXPECT_EQ(m[1], 1.0);  // 1, 5, 0
    EXPECT_EQ(m[2], 3.0);  // 3, 1, 5
    EXPECT_EQ(m[3], 3.0);  // 9, 3, 1
    EXPECT_EQ(three.count(), 3);
    // reset empties the count, and the history starts from zeros again, so median(5, 0, 0) is 0.
    three.reset();
    EXPECT_EQ(three.count(), 0);
    three.push(v, m, nullptr, 1);
    EXPECT_EQ(three.count(), 1);
    EXPECT_EQ(m[0], 0.0);
}

TEST(TimecodeBlocks, StereoRingDelaysByItsSize) {
    // Each output is the input from 128 samples earlier, with zeros for the first 128; pieces of
    // 100 make the data cross the ring's end at 128 and 256.
    MvStereoRing ring(128);
    std::vector<float> a(300), b(300), oa(300), ob(300);
    for (size_t i = 0; i < 300; ++i) a[i] = float(i + 1), b[i] = -float(i + 1);
    // In pieces, the last one in place.
    ring.exchange(a.data(), b.data(), oa.data(), ob.data(), 100);
    ring.exchange(a.data() + 100, b.data() + 100, oa.data() + 100, ob.data() + 100, 100);
    std::vector<float> ca(a.begin() + 200, a.end()), cb(b.begin() + 200, b.end());
    ring.exchange(ca.data(), cb.data(), ca.data(), cb.data(), 100);
    std::copy(ca.begin(), ca.end(), oa.begin() + 200);
    std::copy(cb.begin(), cb.end(), ob.begin() + 200);
    for (size_t i = 0; i < 300; ++i) {
        const float want = i < 128 ? 0.0f : float(i + 1 - 128);
        ASSERT_EQ(oa[i], want) << i;
        ASSERT_EQ(ob[i], -want) << i;
    }
    // read: oldest first from the write position plus the offset.
    float ra[4], rb[4];
    // After 300 samples the ring holds the values 173 to 300, and offset 0 starts at the oldest;
    // offset 126 reads 299 and 300, then wraps round to 173.
    ring.read(ra, rb, 4, 0);
    EXPECT_EQ(ra[0], 300.0f - 127.0f);
    ring.read(ra, rb, 4, 126);
    EXPECT_EQ(ra[0], 299.0f);
    EXPECT_EQ(ra[1], 300.0f);
    EXPECT_EQ(ra[2], 300.0f - 127.0f);
    ring.clear();
    ring.read(ra, rb, 4, 0);
    EXPECT_EQ(ra[0], 0.0f);
    EXPECT_EQ(ring.size(), 128);
}

TEST(TimecodeBlocks, CorrelatorReportsEveryStep) {
    MvCarrierCorrelator corr;
    float kc[128], ks[128];
    for (int j = 0; j < 128; ++j) {
        kc[j] = float(std::cos(0.1 * j));
        ks[j] = float(std::sin(0.3 * j));
    }
    corr.setKernels(kc, ks);
    std::vector<float> x(40);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(i + 1) * 0.25f;
    int consumed = -1;
    // The last argument is the step: the first push takes all 10 samples without completing it,
    // and the second takes only the 6 that make 16, leaving 24 unread and returning true.
    EXPECT_FALSE(corr.push(x.data(), 10, &consumed, 16));
    EXPECT_EQ(consumed, 10);
    EXPECT_TRUE(corr.push(x.data() + 10, 30, &consumed, 16));
    EXPECT_EQ(consumed, 6);
    // 112 zeros, then the 16 samples: sample i meets kernel entry 112 + i.
    float c = 0.0f, s = 0.0f;
    for (int i = 0; i < 16; ++i) {
        c += x[size_t(i)] * kc[112 + i];
        s += x[size_t(i)] * ks[112 + i];
    }
    // The power is c² + s² of the 128-entry window, in which only the 16 real samples sit at the
    // end.
    EXPECT_NEAR(corr.power(), double(c) * c + double(s) * s, 1e-4);
    corr.reset();
    EXPECT_EQ(corr.power(), 0.0);
}

TEST(TimecodeBlocks, PeakFinderReportsTheFirstMaximum) {
    MvWindowPeakFinder finder(8);
    int index[2] = {-1, -1};
    double maximum[2] = {0, 0}, fraction[2] = {0, 0};
    const double window[8] = {1, 4, 2, 7, 3, 7, 0, 1};
    // No result before the eighth value; 7 appears at indices 3 and 5, and the first one wins.
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(finder.push(window[i], index, maximum, fraction));
    EXPECT_TRUE(finder.push(window[7], index, maximum, fraction));
    EXPECT_EQ(index[0], 3);
    EXPECT_EQ(maximum[0], 7.0);
    EXPECT_DOUBLE_EQ(fraction[0], 4.0 / 8.0);
    for (int i = 0; i < 8; ++i) finder.push(i == 7 ? 9.0 : 0.0, index, maximum, fraction);
    EXPECT_EQ(index[0], 7);
    EXPECT_EQ(fraction[0], 0.0);
    // Slot 1 keeps the previous window's result, index 3 and maximum 7, while slot 0 holds the new
    // one.
    EXPECT_EQ(index[1], 3);
    EXPECT_EQ(maximum[1], 7.0);
}
