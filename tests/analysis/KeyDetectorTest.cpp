/*
 * Tests MvKeyDetector with sine chords synthesised in the test itself. The tests check the shared
 * filter-bank kernel, an exact dense recomputation of the projection, and the bookkeeping of
 * 8192-sample segments and FIFO leftovers. They also cover the restart after half the key window,
 * analysis of the first channel only, and the one-shot getResult lifecycle. The rest covers
 * refused and spoilt input, other sample rates, and agreement of detectors running concurrently.
 */
#include "analysis/MvKeyDetector.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;

// Sine tones of MIDI notes sounding together, in the 16-bit range.
std::vector<float> tones(const std::vector<int>& notes, double seconds) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    for (int note : notes) {
        // The MIDI note maps to frequency with 69 at 440 Hz, e.g. note 33 gives 55 Hz. Each note
        // adds a sine of amplitude 6000, so a four-note chord peaks below 24000.
        const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] += static_cast<float>(6000.0 * std::sin(2.0 * M_PI * f * i / kRate));
        }
    }
    return out;
}

// MIDI 48/60/64/67 is a C major triad over a low C; kFsMajor is the same shape six semitones
// higher.
const std::vector<int> kCMajor = {48, 60, 64, 67};
const std::vector<int> kFsMajor = {54, 66, 70, 73};

std::string result(MvKeyDetector& detector, bool* ok = nullptr) {
    char out[8];
    // The buffer is pre-filled with 'x' so nothing looks like an empty string by chance. The tests
    // that expect "" on a false result show that getResult writes a terminated empty string even
    // then.
    std::memset(out, 'x', sizeof out);
    bool r = detector.getResult(out);
    if (ok != nullptr) *ok = r;
    return out;
}

// Feeds mono samples in blocks of one second.
void feed(MvKeyDetector& detector, const std::vector<float>& samples) {
    // Blocks are whole seconds except the last. For example, 132300 samples go in as three blocks
    // of 44100.
    for (size_t done = 0; done < samples.size(); done += kRate) {
        detector.addSamples(samples.data() + done, static_cast<int>(std::min<size_t>(kRate, samples.size() - done)), 1);
    }
}

std::string detect(const std::vector<float>& samples) {
    MvKeyDetector detector;
    // The clip's own length is passed as the key window, so the whole clip counts.
    detector.reset(static_cast<int>(samples.size()), kRate);
    feed(detector, samples);
    return result(detector);
}

}  // namespace

TEST(KeyDetector, FilterBankKernelValues) {
    const KeyFilterBank* bank = getKeyFilterBank(22050);
    ASSERT_NE(bank, nullptr);
    // The second call returns the same pointer: one bank per rate is built and shared, which the
    // multithreaded test relies on.
    EXPECT_EQ(getKeyFilterBank(22050), bank);  // built once, shared
    const double r = 1.0 / 22050;
    // At the centre the window is 1 and the cosine 1: the value is r * 2^(o/2).
    for (int o = 0; o < 8; ++o) {
        // Index 4096 is the kernel centre. For example, o = 2 gives 2r.
        for (int l = 0; l < 12; ++l) EXPECT_NEAR(bank->value(o, 4096, l), r * std::pow(2.0, o / 2.0), 1e-15);
    }
    // Octave 1, pitch class A (27.5 Hz there... doubled: 55 Hz) a quarter period off centre.
    const double t = r * (4096 + 100 - 4096.0) / 0.5;
    EXPECT_NEAR(bank->value(1, 4196, 0), r * std::exp(-M_PI * t * t) * std::cos(2 * M_PI * 13.75 * t) / std::sqrt(0.5),
                1e-18);
    // Symmetric around the centre.
    EXPECT_DOUBLE_EQ(bank->value(3, 4096 - 1000, 7), bank->value(3, 4096 + 1000, 7));
}

// The detector's projection equals the plain dense sum over the kernel, bit for bit.
TEST(KeyDetector, ProjectionIsThePlainKernelSum) {
    // The extra 0.01 s makes sure 3 × 8192 samples exist. The added integer noise in -1000..1000
    // comes from (i × 7919) % 2001 and is fixed, so every run is the same.
    std::vector<float> samples = tones({45, 61, 64, 71, 80}, 3 * 8192.0 / kRate + 0.01);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] += static_cast<float>((i * 7919) % 2001) - 1000.0f;
    MvKeyDetector detector;
    // A 600 s window keeps the three segments far from any restart.
    detector.reset(kRate * 600, kRate);
    detector.addSamples(samples.data(), 3 * 8192, 1);
    ASSERT_EQ(detector.segmentsAnalysed(), 3);

    const KeyFilterBank* bank = getKeyFilterBank(kRate / 2);
    KeyChromaAccumulator reference;
    for (int s = 0; s < 3; ++s) {
        double chroma[12] = {};
        for (int o = 0; o < 8; ++o) {
            for (int l = 0; l < 12; ++l) {
                double sum = 0.0;
                // The reference sums all 8192 taps for each octave and pitch class and adds the
                // absolute values over 8 octaves. Each segment is weighted by 8192 / 44100 ≈ 0.186
                // s. The comparison below uses exact equality, so the detector must add in this
                // same order.
                for (int k = 0; k < 8192; ++k) sum += samples[s * 8192 + k] * bank->value(o, k, l);
                chroma[l] += std::fabs(sum);
            }
        }
        reference.accumulate(chroma, 8192.0 / kRate);
    }
    for (size_t f = 0; f < 6; ++f) {
        for (int k = 0; k < 12; ++k) {
            EXPECT_EQ(detector.accumulator()->filters()[f]->score(k), reference.filters()[f]->score(k)) << f << "/" << k;
        }
    }
}

TEST(KeyDetector, SegmentsAndWhatStaysInTheFifo) {
    MvKeyDetector detector;
    ASSERT_TRUE(detector.reset(kRate * 60, kRate));
    // One segment is 8192 / 44100 s, about 185.76 ms; the window is the reset length over the
    // rate, 60 s.
    EXPECT_NEAR(detector.segmentMs(), 185.7596372, 1e-6);
    EXPECT_DOUBLE_EQ(detector.keyWindowSeconds(), 60.0);
    std::vector<float> block = tones(kCMajor, 1.0);
    EXPECT_EQ(detector.addSamples(block.data(), kRate, 1), kRate);
    // 44100 = 5 × 8192 + 3140 stays buffered; after two seconds, 88200 = 10 × 8192 + 6280. Elapsed
    // time counts only analysed segments.
    EXPECT_EQ(detector.segmentsAnalysed(), 5);
    EXPECT_EQ(detector.bufferedSamples(), 3140);
    detector.addSamples(block.data(), kRate, 1);
    EXPECT_EQ(detector.segmentsAnalysed(), 10);
    EXPECT_EQ(detector.bufferedSamples(), 6280);
    EXPECT_NEAR(detector.elapsedSeconds(), 10 * 8192.0 / kRate, 1e-12);
}

TEST(KeyDetector, LongBlocksAreAnalysedWhole) {
    MvKeyDetector detector;
    detector.reset(kRate * 60, kRate);
    std::vector<float> block = tones(kCMajor, 7.0);  // longer than the two-second FIFO
    EXPECT_EQ(detector.addSamples(block.data(), static_cast<int>(block.size()), 1), static_cast<int>(block.size()));
    // Seven seconds are 308700 samples: 37 segments (303104) are analysed at once and 5596 stay
    // behind.
    EXPECT_EQ(detector.segmentsAnalysed(), static_cast<int>(block.size()) / 8192);
    EXPECT_EQ(detector.bufferedSamples(), static_cast<int>(block.size()) % 8192);
}

TEST(KeyDetector, SecondHalfOfTheWindowDecides) {
    // First 162 segments F# major, then C major: after segment 162 (30.09 s > 30 s)
    // the gathered F# is dropped.
    std::vector<float> first = tones(kFsMajor, 162 * 8192.0 / kRate);
    // The resize pins the first part to exactly 162 segments whatever the float rounding of the
    // length. After 161 segments, at about 29.91 s, no restart has happened yet.
    first.resize(162 * 8192);
    std::vector<float> second = tones(kCMajor, 10.0);

    MvKeyDetector detector;
    detector.reset(kRate * 60, kRate);
    std::vector<float> head(first.begin(), first.begin() + 161 * 8192);
    detector.addSamples(head.data(), static_cast<int>(head.size()), 1);
    EXPECT_EQ(detector.segmentsAnalysed(), 161);
    EXPECT_FALSE(detector.hasRestarted());
    detector.addSamples(first.data() + 161 * 8192, 8192, 1);
    EXPECT_EQ(detector.segmentsAnalysed(), 162);
    EXPECT_TRUE(detector.hasRestarted());
    EXPECT_TRUE(detector.accumulator()->allEmpty());  // the new accumulator has nothing yet
    feed(detector, second);
    EXPECT_EQ(result(detector), "C");

    // Within the first half of a long window everything fed counts: F# outweighs C.
    MvKeyDetector whole;
    // A 600 s window has a 300 s half, far beyond the 40 s fed. Thirty seconds of F# outweigh ten
    // of C.
    whole.reset(kRate * 600, kRate);
    feed(whole, first);
    feed(whole, second);
    EXPECT_FALSE(whole.hasRestarted());
    EXPECT_EQ(result(whole), "F#");
}

TEST(KeyDetector, StereoIsAnalysedFromTheFirstChannelOnly) {
    std::vector<float> left = tones(kCMajor, 4.0);
    std::vector<float> right = tones(kFsMajor, 4.0);
    std::vector<float> stereo(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        stereo[2 * i] = left[i];
        // The second channel carries F# at three times the amplitude. If it were mixed in, F#
        // would win, so scores exactly equal to the mono run show only the first channel is used.
        stereo[2 * i + 1] = 3 * right[i];
    }
    MvKeyDetector mono, interleaved;
    mono.reset(static_cast<int>(left.size()), kRate);
    interleaved.reset(static_cast<int>(left.size()), kRate);
    for (size_t done = 0; done < left.size(); done += kRate) {
        const int n = static_cast<int>(std::min<size_t>(kRate, left.size() - done));
        mono.addSamples(left.data() + done, n, 1);
        // addSamples returns frames consumed, n, not n × 2 samples.
        EXPECT_EQ(interleaved.addSamples(stereo.data() + 2 * done, n, 2), n);
    }
    EXPECT_EQ(interleaved.segmentsAnalysed(), mono.segmentsAnalysed());
    EXPECT_EQ(interleaved.bufferedSamples(), mono.bufferedSamples());
    for (size_t f = 0; f < 6; ++f) {
        for (int k = 0; k < 12; ++k) {
            EXPECT_EQ(interleaved.accumulator()->filters()[f]->score(k), mono.accumulator()->filters()[f]->score(k));
        }
    }
    EXPECT_EQ(result(interleaved), "C");
    EXPECT_EQ(result(mono), "C");
}

TEST(KeyDetector, ResultLifecycle) {
    MvKeyDetector detector;
    bool ok = true;
    EXPECT_EQ(result(detector, &ok), "");  // never started
    EXPECT_FALSE(ok);

    detector.reset(kRate * 10, kRate);
    EXPECT_EQ(result(detector, &ok), "");  // nothing fed
    EXPECT_FALSE(ok);

    detector.reset(kRate * 10, kRate);
    std::vector<float> shortBlock = tones(kCMajor, 0.1);  // less than one segment
    detector.addSamples(shortBlock.data(), static_cast<int>(shortBlock.size()), 1);
    // 0.1 s is 4410 samples, less than one segment. The result is still available and true, but
    // holds no key.
    EXPECT_EQ(detector.segmentsAnalysed(), 0);
    EXPECT_EQ(result(detector, &ok), "");
    EXPECT_TRUE(ok);

    detector.reset(kRate * 10, kRate);
    std::vector<float> silence(kRate * 3, 0.0f);
    feed(detector, silence);
    EXPECT_EQ(result(detector, &ok), "");  // silence: no key
    EXPECT_TRUE(ok);

    detector.reset(kRate * 10, kRate);
    feed(detector, tones(kCMajor, 3.0));
    EXPECT_EQ(result(detector, &ok), "C");
    EXPECT_TRUE(ok);
    // getResult hands out a result once; asking again before a reset gives false.
    EXPECT_EQ(result(detector, &ok), "");  // asked twice without a reset
    EXPECT_FALSE(ok);

    // A reset in the middle starts over.
    detector.reset(kRate * 10, kRate);
    feed(detector, tones(kFsMajor, 3.0));
    detector.reset(kRate * 10, kRate);
    feed(detector, tones(kCMajor, 3.0));
    EXPECT_EQ(result(detector), "C");
}

// A lone tone fits the major and the minor key on it about equally; either way the
// tonic is the tone's pitch class, in every octave.
TEST(KeyDetector, PureTonesGiveAKeyOnTheirPitchClass) {
    const char* const names[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
    // Notes 33..92 span five octaves starting at A (55 Hz). (note − 33) % 12 indexes names, e.g.
    // note 60 gives index 3, C.
    for (int note = 33; note < 33 + 5 * 12; note += 1) {
        const std::string key = detect(tones({note}, 1.0));
        const std::string name = names[(note - 33) % 12];
        EXPECT_TRUE(key == name || key == name + "m") << "MIDI note " << note << " gave " << key;
    }
}

TEST(KeyDetector, BadInputIsRefusedOrSkipped) {
    LogCapture log;
    MvKeyDetector detector;
    EXPECT_FALSE(detector.reset(kRate, 0));
    EXPECT_TRUE(log.contains("error: MvKeyDetector::reset(): invalid sample rate 0"));
    std::vector<float> block = tones(kCMajor, 1.0);
    // After the refused reset the detector stays idle: samples are ignored and getResult is false
    // even with a null buffer.
    detector.addSamples(block.data(), kRate, 1);  // idle: ignored
    EXPECT_FALSE(detector.getResult(nullptr));
    char out[8];
    EXPECT_FALSE(detector.getResult(out));

    detector.reset(kRate * 10, kRate);
    // Null data or zero channels consume nothing.
    EXPECT_EQ(detector.addSamples(nullptr, 100, 1), 0);
    EXPECT_EQ(detector.addSamples(block.data(), 100, 0), 0);
    // A segment holding samples that are not numbers is skipped; the rest decides.
    std::vector<float> spoilt = tones(kFsMajor, 1.0);
    spoilt[100] = std::numeric_limits<float>::quiet_NaN();
    spoilt[20000] = std::numeric_limits<float>::infinity();
    // The 8192 samples fed form one segment, which holds the NaN at index 100. That segment is
    // skipped and the C major that follows decides the key.
    detector.addSamples(spoilt.data(), 8192, 1);
    feed(detector, tones(kCMajor, 3.0));
    EXPECT_TRUE(log.contains("warning: analyzeSegment(): invalid samples skipped"));
    EXPECT_EQ(result(detector), "C");

    // Other sample rates use their own bank.
    MvKeyDetector slow;
    // The window is four seconds at 22050 Hz, which uses the bank for that rate.
    EXPECT_TRUE(slow.reset(22050 * 4, 22050));
    std::vector<float> low(22050 * 4);
    for (size_t i = 0; i < low.size(); ++i) {
        for (int note : kCMajor) {
            low[i] += static_cast<float>(6000.0 * std::sin(2.0 * M_PI * 440.0 * std::pow(2.0, (note - 69) / 12.0) * i / 22050));
        }
    }
    slow.addSamples(low.data(), static_cast<int>(low.size()), 1);
    EXPECT_EQ(result(slow), "C");
}

TEST(KeyDetector, DetectorsOnSeveralThreadsAgree) {
    std::vector<float> samples = tones({50, 62, 66, 69, 74}, 6.0);  // D major
    // The single-threaded answer is the reference. Five detectors then run at once over the shared
    // cached bank and must each give it.
    const std::string expected = detect(samples);
    EXPECT_EQ(expected, "D");
    std::string found[5];
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t) threads.emplace_back([&, t] { found[t] = detect(samples); });
    for (auto& thread : threads) thread.join();
    for (const std::string& key : found) EXPECT_EQ(key, expected);
}
