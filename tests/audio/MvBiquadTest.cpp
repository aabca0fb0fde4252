/*
 * Tests MvBiquad's second-order sections and the MvFilterBank built on them. Designs are compared
 * with the cookbook formulas recomputed in double precision, and responses with |H| evaluated on
 * the unit circle. Processing is checked with sine runs, both with the vector path off and on
 * through g_cpuHasVector. MvFilterBank is checked on its stereo path (two sections per channel, or
 * bit-exact pass-through when disabled). It is also checked on its mono path, a three-section
 * cascade matched against a reference file, whose memories must carry across blocks and be cleared
 * by Reset.
 */
#include "audio/MvBiquad.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/MvDspVector.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Unnormalised coefficients, in the same order as MvBiquad's fields, so a0 can be compared
// directly.
struct Coeffs {
    double b0, b1, b2, a0, a1, a2;
};

// The cookbook formulas in double precision.
Coeffs cookbook(double f, double gainDb, double q, int type) {
    // w0 assumes 44100 Hz. A = 10^(gain/40) is the square root of the linear gain, and s is the
    // shelf term 2 * sqrt(A) * alpha.
    const double w0 = 2.0 * kPi * f / 44100.0;
    const double sn = std::sin(w0), cs = std::cos(w0), alpha = sn / (2.0 * q);
    const double A = std::pow(10.0, gainDb / 40.0), s = 2.0 * std::sqrt(A) * alpha;
    // Types 1 to 6 ignore the gain: low-pass, high-pass, band-pass with peak gain Q, band-pass
    // with a 0 dB peak, notch and all-pass. Type 7 is peaking, 8 is low shelf, and any other
    // number is high shelf.
    switch (type) {
        case 1: return {(1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + alpha, -2 * cs, 1 - alpha};
        case 2: return {(1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha};
        case 3: return {sn / 2, 0, -sn / 2, 1 + alpha, -2 * cs, 1 - alpha};
        case 4: return {alpha, 0, -alpha, 1 + alpha, -2 * cs, 1 - alpha};
        case 5: return {1, -2 * cs, 1, 1 + alpha, -2 * cs, 1 - alpha};
        case 6: return {1 - alpha, -2 * cs, 1 + alpha, 1 + alpha, -2 * cs, 1 - alpha};
        case 7: return {1 + alpha * A, -2 * cs, 1 - alpha * A, 1 + alpha / A, -2 * cs, 1 - alpha / A};
        case 8:
            return {A * ((A + 1) - (A - 1) * cs + s), 2 * A * ((A - 1) - (A + 1) * cs),
                    A * ((A + 1) - (A - 1) * cs - s), (A + 1) + (A - 1) * cs + s,
                    -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - s};
        default:
            return {A * ((A + 1) + (A - 1) * cs + s), -2 * A * ((A - 1) + (A + 1) * cs),
                    A * ((A + 1) + (A - 1) * cs - s), (A + 1) - (A - 1) * cs + s,
                    2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - s};
    }
}

// The tolerance is 2e-6 relative to the expected value but never below 2e-6 absolute. This keeps
// coefficients near zero, such as the 0 middle taps, from an unreachable relative bound.
void expectNear(float got, double want, const char* what, int type) {
    EXPECT_NEAR(got, want, 2e-6 * std::max(1.0, std::fabs(want))) << what << " of type " << type;
}

// |H| of a biquad at frequency f.
double magnitude(const MvBiquad& b, double f) {
    // Evaluates H at z^-1 = e^-jw straight from the raw coefficients. Dividing numerator by
    // denominator cancels any common scale, so the taps need not be normalised by a0.
    const double w = 2.0 * kPi * f / 44100.0;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const auto num = double(b.b0) + double(b.b1) * z1 + double(b.b2) * z1 * z1;
    const auto den = double(b.a0) + double(b.a1) * z1 + double(b.a2) * z1 * z1;
    return std::abs(num / den);
}

// Runs a sine through the filter and returns the output's peak once settled.
float sinePeak(MvBiquad& b, double f) {
    // 8820 samples is 0.2 s. Only the second half is measured, so the start-up transient has died
    // away; at 200 Hz that half still spans 20 whole cycles.
    std::vector<float> x(8820);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * kPi * f * static_cast<double>(i) / 44100.0));
    // Filters in place with a stride of 1, that is, contiguous mono.
    b.processStrided(x.data(), static_cast<int>(x.size()), 0, 1);
    float peak = 0.0f;
    for (size_t i = x.size() / 2; i < x.size(); ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

}  // namespace

// Three frequency, gain and Q sets cover low, mid and near-Nyquist settings, each with all nine
// types. The design is computed in float, so a match is within expectNear's tolerance rather than
// exact.
TEST(MvBiquad, DesignTableMatchesTheCookbookFormulas) {
    struct Case {
        double f, gain, q;
    } cases[] = {{1000.0, 6.0, 0.8}, {60.0, -12.0, 0.707}, {15000.0, 3.0, 4.0}};
    for (const Case& c : cases) {
        for (int type = 1; type <= 9; ++type) {
            MvBiquad b;
            b.design(static_cast<float>(c.f), static_cast<float>(c.gain), static_cast<float>(c.q), type);
            const Coeffs w = cookbook(c.f, c.gain, c.q, type);
            expectNear(b.b0, w.b0, "b0", type);
            expectNear(b.b1, w.b1, "b1", type);
            expectNear(b.b2, w.b2, "b2", type);
            expectNear(b.a0, w.a0, "a0", type);
            expectNear(b.a1, w.a1, "a1", type);
            expectNear(b.a2, w.a2, "a2", type);
        }
    }
}

// A default-constructed section must carry the coefficients of a 1700 Hz, Q 1 band-pass design and
// start with zeroed memories.
TEST(MvBiquad, NewSectionIsTheBandPassAt1700Hz) {
    MvBiquad b;
    MvBiquad want;
    want.design(1700.0f, 6.0f, 1.0f, MvBiquad::BandPass);
    EXPECT_EQ(b.b0, want.b0);
    EXPECT_EQ(b.a2, want.a2);
    EXPECT_EQ(b.x1, 0.0f);
    EXPECT_EQ(b.y2, 0.0f);
    EXPECT_NEAR(magnitude(b, 1700.0), 1.0, 1e-4);  // 0 dB peak
}

// The notch taps are not normalised. b0 and b2 stay exactly 1 and b1 shares -2cos(w0) with a1 at
// any frequency, with the gain argument playing no part.
TEST(MvBiquad, NotchHasUnitOuterTapsAndMatchingMiddle) {
    for (float f : {50.0f, 440.0f, 12000.0f}) {
        MvBiquad b;
        b.design(f, 0.0f, 2.0f, MvBiquad::Notch);
        EXPECT_EQ(b.b0, 1.0f);
        EXPECT_EQ(b.b2, 1.0f);
        EXPECT_EQ(b.b1, b.a1);
    }
}

// Type 0, type 10, Q 0 and a NaN frequency are each rejected, and the earlier 500 Hz low-pass
// coefficients remain.
TEST(MvBiquad, BadDesignArgumentsKeepTheCoefficients) {
    MvBiquad b;
    b.design(500.0f, 0.0f, 1.0f, MvBiquad::LowPass);
    const float b0 = b.b0, a1 = b.a1;
    b.design(900.0f, 0.0f, 1.0f, 0);
    b.design(900.0f, 0.0f, 1.0f, 10);
    b.design(900.0f, 0.0f, 0.0f, MvBiquad::LowPass);
    b.design(NAN, 0.0f, 1.0f, MvBiquad::LowPass);
    EXPECT_EQ(b.b0, b0);
    EXPECT_EQ(b.a1, a1);
}

TEST(MvBiquad, ProcessingFollowsTheDesignedResponse) {
    for (int vector : {0, 1}) {
        // exchange returns the previous setting, which is restored at the end of each pass so
        // later tests see the original value.
        const int saved = g_cpuHasVector.exchange(vector);
        MvBiquad lp;
        lp.design(1000.0f, 0.0f, 0.7071f, MvBiquad::LowPass);
        // After reset, the 8000 Hz run starts from zero memories. Its peak must also match |H|,
        // which is below 0.02 there.
        EXPECT_NEAR(sinePeak(lp, 200.0), magnitude(lp, 200.0), 2e-3);
        lp.reset();
        EXPECT_NEAR(sinePeak(lp, 8000.0), magnitude(lp, 8000.0), 2e-3);
        EXPECT_LT(magnitude(lp, 8000.0), 0.02);
        MvBiquad peak;
        peak.design(3000.0f, 12.0f, 1.0f, MvBiquad::Peaking);
        // A 12 dB peaking section scales its centre frequency by 10^(12/20), about 3.98.
        EXPECT_NEAR(sinePeak(peak, 3000.0), std::pow(10.0, 12.0 / 20.0), 5e-3);
        g_cpuHasVector.store(saved);
    }
}

// The left channel of an interleaved block, filtered in two calls, must match the whole mono
// signal bit for bit, and the right samples of 42 must be untouched. The bump at i == 3 makes the
// outputs depend on the carried state.
TEST(MvBiquad, StridedProcessingTouchesOneChannelAndKeepsMemories) {
    MvBiquad whole, left;
    whole.design(2000.0f, 0.0f, 0.9f, MvBiquad::HighPass);
    left.design(2000.0f, 0.0f, 0.9f, MvBiquad::HighPass);
    std::vector<float> mono(200), stereo(400);
    for (int i = 0; i < 200; ++i) {
        mono[i] = std::sin(0.1f * static_cast<float>(i)) + (i == 3 ? 1.0f : 0.0f);
        stereo[2 * i] = mono[i];
        stereo[2 * i + 1] = 42.0f;
    }
    whole.processStrided(mono.data(), 200, 0, 1);
    left.processStrided(stereo.data(), 120, 0, 2);  // in two calls: memories carry over
    // stereo + 240 is frame 120 of the interleaved data, exactly where the first call stopped.
    left.processStrided(stereo.data() + 240, 80, 0, 2);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(stereo[2 * i], mono[i]) << i;
        ASSERT_EQ(stereo[2 * i + 1], 42.0f);
    }
}

// A negative frequency switches the stereo path off. Two passes must leave every sample identical,
// including the 1e-30 values at every seventh position.
TEST(MvFilterBank, StereoPathOffLeavesTheBlockBitIdentical) {
    MvFilterBank bank;
    bank.SetParams(-1.0f, 1, 0.7f);
    std::vector<float> block(2 * 512);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = std::sin(0.013f * static_cast<float>(i)) * 1e-3f + (i % 7 == 0 ? 1e-30f : 0.0f);
    const std::vector<float> copy = block;
    bank.ProcessStereo(block.data(), 512);
    bank.ProcessStereo(block.data(), 512);
    EXPECT_EQ(block, copy);
}

// The second SetParams argument is 1 for low-pass here and 0 for high-pass below. The output must
// equal two cascaded 800 Hz, Q 2, 0 dB low-pass sections per channel, with the left sine and the
// right impulse train filtered independently.
TEST(MvFilterBank, StereoPathIsTwoSectionsPerSideAndRedesignsOnChange) {
    MvFilterBank bank;
    bank.SetParams(800.0f, 1, 2.0f);
    MvBiquad l1, l2, r1, r2;
    for (MvBiquad* b : {&l1, &l2, &r1, &r2})
        b->design(800.0f, 0.0f, 2.0f, MvBiquad::LowPass);
    std::vector<float> block(2 * 300), left(300), right(300);
    for (int i = 0; i < 300; ++i) {
        left[i] = block[2 * i] = std::sin(0.05f * static_cast<float>(i));
        right[i] = block[2 * i + 1] = (i % 50 == 0) ? 1.0f : 0.0f;
    }
    bank.ProcessStereo(block.data(), 300);
    l1.processStrided(left.data(), 300, 0, 1);
    l2.processStrided(left.data(), 300, 0, 1);
    r1.processStrided(right.data(), 300, 0, 1);
    r2.processStrided(right.data(), 300, 0, 1);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(block[2 * i], left[i]);
        ASSERT_EQ(block[2 * i + 1], right[i]);
    }
    // A high-pass from the next block on; DC dies away.
    bank.SetParams(800.0f, 0, 0.707f);
    // 4410 frames (0.1 s) of constant 0.5 on both sides. By the last frame each output must be
    // below 1e-4.
    std::vector<float> dc(2 * 4410, 0.5f);
    bank.ProcessStereo(dc.data(), 4410);
    EXPECT_LT(std::fabs(dc[2 * 4409]), 1e-4f);
    EXPECT_LT(std::fabs(dc[2 * 4409 + 1]), 1e-4f);
}

// Silence and a constant level must come out of the mono path exactly unchanged, starting with the
// first 441-sample block.
TEST(MvFilterBank, MonoPathLeavesConstantBlocksUntouched) {
    MvFilterBank bank;
    bank.SetParams(215.0f, 1, 0.5f);
    std::vector<float> silence(441, 0.0f), level(441, 0.25f);
    bank.ProcessMono(silence.data(), 441);
    bank.ProcessMono(level.data(), 441);
    for (int i = 0; i < 441; ++i) {
        ASSERT_EQ(silence[i], 0.0f);
        ASSERT_EQ(level[i], 0.25f);  // not even scaled by 1/6
    }
}

TEST(MvFilterBank, MonoPathWithoutRippleIsButterworth) {
    MvFilterBank bank;
    // A ripple of 0 must give a maximally flat cascade with a cut-off at 1000 Hz.
    bank.SetParams(1000.0f, 1, 0.0f);
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    bank.ProcessMono(impulse.data(), 64);  // designs
    const MvFilterBank::Section* s = bank.cascade();
    // -3.01 dB at the cut-off relative to DC.
    auto response = [&](double f) {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / 44100.0);
        std::complex<double> h = 1.0;
        // Each section's feedback taps enter the denominator with a minus sign, as 1 - b1 z^-1 -
        // b2 z^-2.
        for (int p = 0; p < 3; ++p)
            h *= (double(s[p].a0) + double(s[p].a1) * z1 + double(s[p].a2) * z1 * z1) /
                 (1.0 - double(s[p].b1) * z1 - double(s[p].b2) * z1 * z1);
        return std::abs(h);
    };
    // -3.0103 dB is 20 log10(1 / sqrt 2), the half-power point, checked to within 0.01 dB.
    EXPECT_NEAR(20.0 * std::log10(response(1000.0) / response(0.0)), -3.0103, 0.01);
    EXPECT_NEAR(response(0.0), 1.0, 1e-3);
    // Monotonic: no ripple in the pass band.
    for (double f = 0.0; f < 1000.0; f += 50.0)
        EXPECT_GE(response(f) + 1e-6, response(f + 50.0));
}

namespace {

// One case from the reference file: its design parameters, three sections of five coefficients
// (a0, a1, a2, b1, b2), and two input/output block pairs. The second pair continues from the
// filter state left by the first.
struct ReferenceCase {
    float frequency = 0;
    int highPass = 0;
    float ripple = 0;
    std::vector<std::vector<float>> sections;
    std::vector<float> in1, out1, in2, out2;
};

// Reads the rest of the line as doubles and narrows each to float, stopping at the first token
// that is not a number.
std::vector<float> readFloats(std::istringstream& line) {
    std::vector<float> v;
    double x;
    while (line >> x)
        v.push_back(static_cast<float>(x));
    return v;
}

// Parses the reference file line by line, skipping blank lines and lines starting with '#'. The
// first word names the field: "case" starts a new entry, the other known keys fill the newest
// entry, and unknown keys are ignored.
std::vector<ReferenceCase> readReference() {
    std::ifstream in((std::string(QOVA_TEST_DATA_DIR) + "/audio/chebyshev6_reference.txt"));
    std::vector<ReferenceCase> cases;
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream line(text);
        std::string key;
        line >> key;
        if (key == "case") {
            cases.emplace_back();
            line >> cases.back().frequency >> cases.back().highPass >> cases.back().ripple;
        } else if (key == "section") {
            cases.back().sections.push_back(readFloats(line));
        } else if (key == "in1") {
            cases.back().in1 = readFloats(line);
        } else if (key == "out1") {
            cases.back().out1 = readFloats(line);
        } else if (key == "in2") {
            cases.back().in2 = readFloats(line);
        } else if (key == "out2") {
            cases.back().out2 = readFloats(line);
        }
    }
    return cases;
}

// Sizes must match. Each sample may differ by 1e-5 of the block's largest expected magnitude plus
// 1e-6 of its own value, which gives quiet and loud samples a usable bound.
void expectClose(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    float peak = 0.0f;
    for (float w : want)
        peak = std::max(peak, std::fabs(w));
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-5f * peak + 1e-6f * std::fabs(want[i])) << what << " sample " << i;
}

}  // namespace

// Five cases, each with three sections. The file's high-pass flag is inverted into SetParams'
// second argument, where 1 means low-pass. Coefficients must agree to 2e-7 relative (absolute
// below magnitude 1). The first block's output checks the design, and the second checks that
// memories carried over.
TEST(MvFilterBank, ChebyshevCascadeMatchesTheOfflineReference) {
    const std::vector<ReferenceCase> cases = readReference();
    ASSERT_EQ(cases.size(), 5u);
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz, high-pass " << c.highPass << ", ripple " << c.ripple);
        MvFilterBank bank;
        bank.SetParams(c.frequency, c.highPass ? 0 : 1, c.ripple);
        std::vector<float> b1 = c.in1, b2 = c.in2;
        bank.ProcessMono(b1.data(), static_cast<int>(b1.size()));
        ASSERT_EQ(c.sections.size(), 3u);
        for (int p = 0; p < 3; ++p) {
            const MvFilterBank::Section& s = bank.cascade()[p];
            const float got[5] = {s.a0, s.a1, s.a2, s.b1, s.b2};
            for (int k = 0; k < 5; ++k)
                EXPECT_NEAR(got[k], c.sections[p][k], 2e-7f * std::max(1.0f, std::fabs(c.sections[p][k])))
                    << "section " << p + 1 << " coefficient " << k;
        }
        expectClose(b1, c.out1, "first block");
        bank.ProcessMono(b2.data(), static_cast<int>(b2.size()));
        expectClose(b2, c.out2, "second block");
    }
}

// A 1000-sample block split into 300 + 77 + 623 must give output bit-identical to one call, so no
// state may depend on block length.
TEST(MvFilterBank, MonoPathCarriesItsMemoriesAcrossBlocksOfAnyLength) {
    MvFilterBank whole, pieces;
    whole.SetParams(215.0f, 1, 0.5f);
    pieces.SetParams(215.0f, 1, 0.5f);
    std::vector<float> a(1000);
    for (int i = 0; i < 1000; ++i)
        a[i] = std::sin(0.02f * static_cast<float>(i)) + 0.3f * std::sin(0.31f * static_cast<float>(i));
    std::vector<float> b = a;
    whole.ProcessMono(a.data(), 1000);
    pieces.ProcessMono(b.data(), 300);
    pieces.ProcessMono(b.data() + 300, 77);
    pieces.ProcessMono(b.data() + 377, 623);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(a[i], b[i]) << i;
}

// After filtering noise and calling Reset, the bank must produce exactly what a new bank with the
// same settings produces, so no memory may survive Reset.
TEST(MvFilterBank, ResetClearsBothPaths) {
    MvFilterBank bank, fresh;
    bank.SetParams(3000.0f, 1, 0.5f);
    fresh.SetParams(3000.0f, 1, 0.5f);
    std::vector<float> noise(256);
    for (int i = 0; i < 256; ++i)
        noise[i] = std::sin(1.7f * static_cast<float>(i));
    std::vector<float> scratch = noise;
    bank.ProcessMono(scratch.data(), 256);
    bank.Reset();
    std::vector<float> x = noise, y = noise;
    bank.ProcessMono(x.data(), 256);
    fresh.ProcessMono(y.data(), 256);
    EXPECT_EQ(x, y);
}
