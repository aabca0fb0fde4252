/*
 * Tests the shared analyser base, MvAudioDetection. It covers how interleaved 16-bit and float
 * samples are mixed to mono, how the envelope is built and how reset picks the key window. It also
 * covers how finish scales the envelope, measures gain, hands the curves to the estimator, and how
 * key detection is wired through replaceable hooks. A Probe subclass stands in for an estimator
 * and only records what the base passes to processBlock and estimate. The fake key detector keeps
 * its observations in static fields, because the analyser builds its own instance through the
 * hooks. KeyHooks installs those hooks and resets the statics, and removes the hooks on
 * destruction so that later tests get the built-in detector.
 */
#include "analysis/MvAudioDetection.h"
#include "analysis/MvAudioDetectionMivra.h"
#include "analysis/MvAudioDetectionMivraNew2.h"
#include "analysis/TempoTestAudio.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// An analyser whose estimator only records what the base hands it.
class Probe : public MvAudioDetection {
public:
    Probe() : MvAudioDetection(1) {}
    // Tempo queries play no part in these tests and report 0.
    float getBpm() override { return 0; }
    float getBpmAt(int) override { return 0; }

    // Holds the mono block from the latest processBlock call; the downmix tests read it back.
    std::vector<float> lastMono;
    int resets = 0;
    int estimates = 0;
    int lastCount = -1;
    int lastHint = 0;
    // The marks pointer last given to estimate, compared by address to show that finish passes it
    // on unchanged.
    float* lastMarks = nullptr;

protected:
    void onReset() override { resets++; }
    void processBlock(const float mono[], int count, float[], float[]) override { lastMono.assign(mono, mono + count); }
    // Returns 7 so a test can see that finish returns the estimator's result.
    int estimate(float[], float[], int count, int tempoHint, float marks[]) override {
        estimates++;
        lastCount = count;
        lastHint = tempoHint;
        lastMarks = marks;
        return 7;
    }
};

// A key detector that records its input and reports a fixed name.
struct FakeKeyDetector : MvKeyDetectorInterface {
    // Static so the test can read them even though the analyser creates, owns and drives its own
    // instance through makeFake.
    static inline int resetFrames = -1;
    static inline int resetRate = -1;
    static inline int fedFrames = 0;
    static inline float firstSample = 0;
    static inline std::string result = "Am";

    // Set by addSamples and cleared by reset and getResult, so each batch of samples yields one
    // result.
    bool hasData = false;
    bool reset(int keyFrames, int sampleRate) override {
        resetFrames = keyFrames;
        resetRate = sampleRate;
        hasData = false;
        return true;
    }
    int addSamples(float* samples, int frames, int stride) override {
        // The base is expected to feed mono, one float per frame.
        EXPECT_EQ(stride, 1);
        // Only the first frame fed since the statics were cleared is kept; it is used to check the
        // sample scale.
        if (fedFrames == 0 && frames > 0) firstSample = samples[0];
        fedFrames += frames;
        hasData = true;
        return frames;
    }
    bool getResult(char* out) override {
        out[0] = 0;
        // Returns false before any data; the base then reports an empty key name.
        if (!hasData) return false;
        std::strcpy(out, result.c_str());
        hasData = false;
        return true;
    }
};

MvKeyDetectorInterface* makeFake() { return new FakeKeyDetector(); }
// Maps only "Am" to "08m/Am". Any other name, including an empty one, becomes a single space, the
// no-key text.
void fakeNormalize(char* name) {
    if (std::strcmp(name, "Am") == 0)
        std::strcpy(name, "08m/Am");
    else
        std::strcpy(name, " ");
}

class KeyHooks {
public:
    KeyHooks() {
        // The statics outlive each test, so they are cleared before the hooks are installed.
        FakeKeyDetector::resetFrames = FakeKeyDetector::resetRate = -1;
        FakeKeyDetector::fedFrames = 0;
        FakeKeyDetector::result = "Am";
        setKeyDetectorHooks(makeFake, fakeNormalize);
    }
    // Clearing the hooks brings back the built-in key detector for the tests that follow.
    ~KeyHooks() { setKeyDetectorHooks(nullptr, nullptr); }
};

// The buffer is filled with 'x' first, so a call that writes nothing cannot pass as an empty name.
std::string keyOf(MvAudioDetection& d) {
    char out[64];
    std::memset(out, 'x', sizeof(out));
    d.getKeyName(out);
    return out;
}

}  // namespace

// Each frame's mono value is the sum of its channels times a factor that depends on the channel
// count, computed in double and then rounded to float. For 16-bit input the factor is about
// 1/32768 divided by the channel count. For float input it is 1/channels written as a decimal, and
// a single channel passes through unscaled.
TEST(AudioDetection, DownmixFactorsPerChannelCount) {
    const float int16Factors[] = {0.00003052f, 0.00001526f, 0.00001018f, 0.00000763f,
                                  0.00000611f, 0.00000509f, 0.00000436f, 0.00000382f};
    const float floatFactors[] = {1.0f, 0.5f, 0.33334f, 0.25f, 0.2f, 0.16667f, 0.14286f, 0.125f};
    auto probe = std::make_unique<Probe>();
    probe->reset(44100, 0);
    for (int channels = 1; channels <= 8; channels++) {
        std::vector<int16_t> s16(size_t(3 * channels));
        std::vector<float> sf(size_t(3 * channels));
        for (int i = 0; i < 3 * channels; i++) {
            // Samples alternate between full scale 32767 and values near -12345, so a wrong factor
            // or channel order shows up in the sum.
            s16[size_t(i)] = int16_t(i % 2 ? 32767 : -12345 + i);
            sf[size_t(i)] = float(i % 2 ? 0.9 : -0.3 + 0.01 * i);
        }
        probe->addSamples(s16.data(), 3, channels, nullptr, nullptr, nullptr, false);
        ASSERT_EQ(probe->lastMono.size(), 3u);
        for (int f = 0; f < 3; f++) {
            int sum = 0;
            for (int c = 0; c < channels; c++) sum += s16[size_t(f * channels + c)];
            EXPECT_EQ(probe->lastMono[size_t(f)], float(double(sum) * double(int16Factors[channels - 1])))
                << channels << " channels, frame " << f;
        }
        probe->addFloatSamples(sf.data(), 3, channels, nullptr, nullptr, nullptr, false);
        for (int f = 0; f < 3; f++) {
            float sum = 0;
            for (int c = 0; c < channels; c++) sum += sf[size_t(f * channels + c)];
            const float want = channels == 1 ? sum : float(double(sum) * double(floatFactors[channels - 1]));
            EXPECT_EQ(probe->lastMono[size_t(f)], want) << channels << " channels, frame " << f;
        }
    }
    // Full scale on both channels is a little over 1, the factors being decimal constants.
    std::vector<int16_t> full(88200, 32767);
    probe->addSamples(full.data(), 44100, 2, nullptr, nullptr, nullptr, false);
    // 65534 * 0.00001526 is about 1.000049, so full scale mixes to just above 1.
    EXPECT_EQ(probe->lastMono[44099], float(2 * 32767 * double(0.00001526f)));
    EXPECT_NEAR(probe->lastMono[0], 1.00005, 1e-5);
}

// Nine channels is past the eight-entry table: the block still counts as fed but mixes to silence.
TEST(AudioDetection, OddChannelCountsGiveSilenceAndLongBlocksAreIgnored) {
    auto probe = std::make_unique<Probe>();
    probe->reset(44100, 0);
    std::vector<int16_t> s(9 * 100, 1000);
    probe->addSamples(s.data(), 100, 9, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(probe->lastMono, std::vector<float>(100, 0.0f));
    EXPECT_TRUE(probe->isDataFed());

    probe->reset(44100, 0);
    probe->lastMono.clear();
    // A block of 44101 frames, one more than 44100, is dropped whole, and so is a null buffer.
    // Neither counts as data.
    std::vector<int16_t> big(2 * 44101, 1000);
    probe->addSamples(big.data(), 44101, 2, nullptr, nullptr, nullptr, false);
    probe->addSamples(nullptr, 10, 2, nullptr, nullptr, nullptr, false);
    EXPECT_TRUE(probe->lastMono.empty());
    EXPECT_FALSE(probe->isDataFed());
}

// One value is made per whole 100 samples: 150 samples give one value and leave out[1] alone, and
// 99 give none. With no earlier value, smoothing makes the first value 0.05 * 0.5 = 0.025 and the
// next 0.025 + 0.95 * 0.025 = 0.04875.
TEST(AudioDetection, EnvelopeOneValuePerHundredSamples) {
    auto probe = std::make_unique<Probe>();
    probe->reset(44100, 0);
    std::vector<float> samples(150, 0.5f);
    float out[3] = {-1, -1, -1};
    probe->computeEnvelope(samples.data(), 150, out);
    // Smoothing on: the first value is 0.05 times the raw RMS of 0.5.
    EXPECT_FLOAT_EQ(out[0], 0.05f * 0.5f);
    EXPECT_EQ(out[1], -1.0f);
    probe->computeEnvelope(samples.data(), 100, out + 1);
    EXPECT_FLOAT_EQ(out[1], 0.05f * 0.5f + 0.95f * out[0]);
    float none = -1;
    probe->computeEnvelope(samples.data(), 99, &none);
    EXPECT_EQ(none, -1.0f);
    probe->computeEnvelope(samples.data(), 150, nullptr);  // no envelope wanted
}

// With smoothing off, each value is the RMS of its 100 samples: 0.25 for the constant run and 1
// for the alternating ±1 run.
TEST(AudioDetection, UnsmoothedEnvelopeIsTheRawRms) {
    struct Raw : Probe {
        Raw() { smoothEnvelope = false; }
    } raw;
    std::vector<float> samples(200);
    for (int i = 0; i < 200; i++) samples[size_t(i)] = i < 100 ? 0.25f : (i % 2 ? 1.0f : -1.0f);
    float out[2];
    raw.computeEnvelope(samples.data(), 200, out);
    EXPECT_FLOAT_EQ(out[0], 0.25f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
}

// A key window of -1 means the whole track, 0 turns key detection off, and a positive value is the
// window in frames. Each reset calls onReset once.
TEST(AudioDetection, ResetChoosesTheKeyWindow) {
    auto probe = std::make_unique<Probe>();
    probe->reset(441000, -1);
    EXPECT_TRUE(probe->isKeyEnabled());
    EXPECT_EQ(probe->getKeyFrames(), 441000);
    EXPECT_EQ(probe->getTotalFrames(), 441000);
    probe->reset(441000, 0);
    EXPECT_FALSE(probe->isKeyEnabled());
    probe->reset(441000, 1000);
    EXPECT_TRUE(probe->isKeyEnabled());
    EXPECT_EQ(probe->getKeyFrames(), 1000);
    EXPECT_EQ(probe->resets, 3);
}

// finish scales the first count values so that the largest becomes 0.9. The peak 0.4 becomes 0.9,
// and 0.1 becomes 0.1 / 0.4 * 0.9 = 0.225. The 5.0 sits past count, so it is neither scaled nor
// taken as the peak.
TEST(AudioDetection, FinishNormalisesTheEnvelopeAndPassesTheCurvesOn) {
    auto probe = std::make_unique<Probe>();
    probe->reset(44100, 0);
    float envelope[4] = {0.1f, 0.4f, 0.2f, 5.0f};
    float marks[4] = {};
    EXPECT_EQ(probe->finish(nullptr, nullptr, envelope, 3, -2, marks), 7);
    EXPECT_FLOAT_EQ(envelope[1], 0.9f);
    EXPECT_FLOAT_EQ(envelope[0], 0.225f);
    EXPECT_EQ(envelope[3], 5.0f);  // beyond count
    EXPECT_EQ(probe->lastCount, 3);
    EXPECT_EQ(probe->lastHint, -2);
    EXPECT_EQ(probe->lastMarks, marks);
    // A quiet envelope is scaled as if its peak were 0.01.
    float quiet[2] = {0.001f, 0.002f};
    probe->finish(nullptr, nullptr, quiet, 2, -1, nullptr);
    // The peak 0.002 is below 0.01, so 0.002 becomes 0.002 / 0.01 * 0.9 = 0.18.
    EXPECT_FLOAT_EQ(quiet[1], 0.18f);
}

// The gain must equal, exactly as floats, what MvReplayGain gives for the same mono mix multiplied
// by 32768.
TEST(AudioDetection, GainIsMeasuredOncePerAnalysis) {
    auto probe = std::make_unique<Probe>();
    probe->reset(2 * 44100, 0);
    std::vector<int16_t> block(2 * 44100);
    for (int i = 0; i < 44100; i++) block[size_t(2 * i)] = block[size_t(2 * i + 1)] = int16_t(8000 * std::sin(i * 0.1));
    probe->addSamples(block.data(), 44100, 2, nullptr, nullptr, nullptr, false);

    // The same block through the loudness analysis directly, at 16-bit scale.
    auto reference = std::make_unique<MvReplayGain>();
    reference->Init(44100);
    std::vector<float> mono(44100);
    for (int i = 0; i < 44100; i++)
        mono[size_t(i)] = float(double(2 * block[size_t(2 * i)]) * double(0.00001526f)) * 32768;
    reference->Feed(mono.data(), nullptr, 44100, 1);
    const float expected = reference->TrackGain();

    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(probe->getGain(), expected);
    EXPECT_TRUE(probe->isGainValid());
    // A second finish without reset reports gain 0, which is no measurement.
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(probe->getGain(), 0.0f);
    EXPECT_FALSE(probe->isGainValid());
    // estimate runs on both finishes, even though the gain is measured only once.
    EXPECT_EQ(probe->estimates, 2);

    // Under one window of audio: the no-gain value, not valid either.
    probe->reset(1000, 0);
    probe->addSamples(block.data(), 1000, 2, nullptr, nullptr, nullptr, false);
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(probe->getGain(), -24601.0f);
    EXPECT_FALSE(probe->isGainValid());

    // Nothing fed: gain 0.
    probe->reset(1000, 0);
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(probe->getGain(), 0.0f);
    EXPECT_FALSE(probe->isGainValid());
}

// Only blocks whose last addSamples argument is true reach the key detector. Their mono mix
// arrives at 16-bit scale, 2 * 16384 * factor * 32768 for the first frame. The detector is reset
// with the key window and 44100 Hz.
TEST(AudioDetection, KeyDetectorGetsTheChosenBlocksAtSixteenBitScale) {
    KeyHooks hooks;
    auto probe = std::make_unique<Probe>();
    std::vector<int16_t> block(2 * 1000, 16384);
    probe->reset(3000, -1);
    EXPECT_EQ(FakeKeyDetector::resetFrames, 3000);
    EXPECT_EQ(FakeKeyDetector::resetRate, 44100);
    probe->addSamples(block.data(), 1000, 2, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(FakeKeyDetector::fedFrames, 0);
    probe->addSamples(block.data(), 1000, 2, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(FakeKeyDetector::fedFrames, 1000);
    EXPECT_FLOAT_EQ(FakeKeyDetector::firstSample, float(2 * 16384 * double(0.00001526f)) * 32768);
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    // The fake's "Am" goes through fakeNormalize into the stored notation.
    EXPECT_EQ(keyOf(*probe), "08m/Am");
    // The key is taken once: a second finish keeps it.
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(keyOf(*probe), "08m/Am");

    // Fed but no key found: the no-key text.
    FakeKeyDetector::result = "";
    probe->reset(3000, -1);
    probe->addSamples(block.data(), 1000, 2, nullptr, nullptr, nullptr, true);
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    // The empty result still counts as a result and is normalised to a single space.
    EXPECT_EQ(keyOf(*probe), " ");

    // Nothing reached the key detector: empty.
    probe->reset(3000, -1);
    probe->addSamples(block.data(), 1000, 2, nullptr, nullptr, nullptr, false);
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(keyOf(*probe), "");

    // Key detection off: the detector is not even reset.
    FakeKeyDetector::resetFrames = -1;
    probe->reset(3000, 0);
    probe->addSamples(block.data(), 1000, 2, nullptr, nullptr, nullptr, true);
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(FakeKeyDetector::resetFrames, -1);
    EXPECT_EQ(keyOf(*probe), "");
}

// A four-byte buffer gets the first three characters and a terminator. A null buffer is also
// accepted.
TEST(AudioDetection, KeyNameCopiesAreBounded) {
    KeyHooks hooks;
    auto probe = std::make_unique<Probe>();
    std::vector<int16_t> block(2 * 100, 100);
    probe->reset(100, -1);
    probe->addSamples(block.data(), 100, 2, nullptr, nullptr, nullptr, true);
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    char small[4] = {'x', 'x', 'x', 'x'};
    probe->getKeyName(small, sizeof(small));
    EXPECT_STREQ(small, "08m");
    probe->getKeyName(nullptr);
}

// No hooks are installed, so the built-in detector is used.
TEST(AudioDetection, BuiltInKeyDetectorAndNotation) {
    auto probe = std::make_unique<Probe>();
    std::vector<int16_t> block(2 * 100, 100);
    // Fed, but too little for one segment: no key, the no-key text.
    probe->reset(100, -1);
    probe->addSamples(block.data(), 100, 2, nullptr, nullptr, nullptr, true);
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(keyOf(*probe), " ");
    // Nothing reached the detector: empty.
    probe->reset(100, -1);
    probe->addSamples(block.data(), 100, 2, nullptr, nullptr, nullptr, false);
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(keyOf(*probe), "");

    // Names come back as wheel number, an m for minor, then the name written with sharps, so Bbm
    // becomes 03m/A#m. An unknown name such as H, or an empty one, becomes a single space.
    char name[MvAudioDetection::kKeyNameSize] = "Am";
    normalizeKeyName(name);
    EXPECT_STREQ(name, "08m/Am");
    std::strcpy(name, "Bbm");
    normalizeKeyName(name);
    EXPECT_STREQ(name, "03m/A#m");
    std::strcpy(name, "H");
    normalizeKeyName(name);
    EXPECT_STREQ(name, " ");
    name[0] = 0;
    normalizeKeyName(name);
    EXPECT_STREQ(name, " ");
}

// The progression Am F C G through the whole analyser: its key in the stored
// notation, A minor or its relative C major (wheel number 8 either way).
TEST(AudioDetection, KeyOfGeneratedMusic) {
    std::unique_ptr<MvAudioDetection> d(createAudioDetection(1, false));
    d->setFoldRange(55, 65);
    // Thirty seconds of chords at 120 BPM with seed 4. A last analyseTrack argument of -1 here and
    // 0 below turns key detection on and off.
    auto track = tempotest::makeTrack(tempotest::Pattern::Chords, 120, 30, 4);
    tempotest::analyseTrack(*d, track, -1, -1);
    const std::string key = keyOf(*d);
    EXPECT_TRUE(key == "08m/Am" || key == "08/C") << key;
    // Key detection off for the next track: no key text.
    tempotest::analyseTrack(*d, track, -1, 0);
    EXPECT_EQ(keyOf(*d), "");
}

// The fold range starts with lower 0. With 55 and 65, 130.5 loses their sum 120, 60.5 loses 55 and
// 70.5 loses 65, while 54.5 and 0.25 lie below the range and stay. Swapping the bounds gives the
// same result, and with 55/55, 110 is taken from 120 and 55 from 56.
TEST(AudioDetection, FoldValuesRemovesMarkLevels) {
    auto probe = std::make_unique<Probe>();
    EXPECT_EQ(probe->getFoldLower(), 0.0f);
    struct Case {
        float lower, upper;
        std::vector<float> in, out;
    };
    const Case cases[] = {
        {55, 65, {130.5f, 60.5f, 70.5f, 54.5f, 0.25f}, {10.5f, 5.5f, 5.5f, 54.5f, 0.25f}},
        {65, 55, {130.5f, 60.5f, 70.5f, 54.5f}, {10.5f, 5.5f, 5.5f, 54.5f}},
        {55, 55, {120.0f, 56.0f, 54.0f}, {10.0f, 1.0f, 54.0f}},
    };
    for (const auto& c : cases) {
        probe->setFoldRange(c.lower, c.upper);
        std::vector<float> v = c.in;
        probe->foldValues(v.data(), int(v.size()));
        EXPECT_EQ(v, c.out) << c.lower << "/" << c.upper;
    }
    // A null array is accepted for any count.
    probe->foldValues(nullptr, 3);
}

// false selects MivraNew2 and true selects the older Mivra. Neither reports a tempo before
// analysis or logs anything while being built.
TEST(AudioDetection, FactoryMakesTheChosenEstimator) {
    LogCapture log;
    std::unique_ptr<MvAudioDetection> d(createAudioDetection(1, false));
    ASSERT_NE(d, nullptr);
    EXPECT_NE(dynamic_cast<MvAudioDetectionMivraNew2*>(d.get()), nullptr);
    EXPECT_EQ(d->getBpm(), 0.0f);
    std::unique_ptr<MvAudioDetection> old(createAudioDetection(1, true));
    ASSERT_NE(old, nullptr);
    EXPECT_NE(dynamic_cast<MvAudioDetectionMivra*>(old.get()), nullptr);
    EXPECT_EQ(old->getBpm(), 0.0f);
    EXPECT_TRUE(log.lines().empty());
}

namespace {
// A detector with the key detector's own signatures: const input and a verbose flag.
struct PlainKeyDetector {
    int frames = 0;
    bool verboseSeen = true;
    bool reset(int, int) {
        frames = 0;
        return true;
    }
    int addSamples(const float*, int n, int) {
        frames += n;
        return n;
    }
    bool getResult(char* out, bool verbose) {
        verboseSeen = verbose;
        std::strcpy(out, frames ? "Am" : "");
        return frames > 0;
    }
};
// MvKeyDetectorAdapter wraps the plain class so that the hooks can create it as an
// MvKeyDetectorInterface.
MvKeyDetectorInterface* makePlain() { return new MvKeyDetectorAdapter<PlainKeyDetector>(); }
}  // namespace

// The hooks are cleared right after the analyser is built, yet the key still comes out normalised.
// The test therefore expects the analyser to keep the hooks it was built with.
TEST(AudioDetection, AdapterLinksADetectorClass) {
    setKeyDetectorHooks(makePlain, fakeNormalize);
    auto probe = std::make_unique<Probe>();
    setKeyDetectorHooks(nullptr, nullptr);
    std::vector<int16_t> block(2 * 500, 300);
    probe->reset(500, -1);
    probe->addSamples(block.data(), 500, 2, nullptr, nullptr, nullptr, true);
    probe->finish(nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(keyOf(*probe), "08m/Am");
}
