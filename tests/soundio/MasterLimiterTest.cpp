// The master limiter on the master bus: through the mixer and the router into
// the file recorder, and on its own.
#include "audio/CEffectDynamics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/CMvMixer.h"
#include "audio/MvAudioFileRecorder.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestSupport.h"

namespace {

// Frames rendered per callback. Recordings come out as whole blocks, so three seconds (132300
// frames) become 259 blocks of 512, which is 132608 frames, or 308 frames past the three seconds.
constexpr int kBlock = 512;

// +6 dBFS sine for a second, a drum-like burst (noise under a fast decay, peaks
// near +12 dBFS), then a quiet tone.
class LoudSource : public CAudioSignalSource {
public:
    // Picks the section from the running frame counter n: frames 0–44099 are a 440 Hz sine of
    // amplitude 2.0, the next 4410 frames are the noise burst, and every later frame is a 0.3
    // amplitude 220 Hz tone. Output is interleaved stereo.
    void Render(float* block, int frames) override {
        for (int i = 0; i < frames; ++i, ++n) {
            float l, r;
            if (n < 44100) {
                l = r = float(2.0 * std::sin(2 * M_PI * 440.0 * double(n) / 44100.0));
            } else if (n < 44100 + 4410) {
                // Linear congruential step from a fixed seed, so every run and every recording
                // gets the same noise.
                seed = seed * 1664525u + 1013904223u;
                const double env = 4.0 * std::exp(-double(n - 44100) / 800.0);
                // seed >> 8 keeps 24 bits, so dividing by 2^23 and subtracting 1 gives a value in
                // [-1, 1). The envelope starts at 4.0 and falls by a factor of e every 800 frames;
                // 800 frames into the burst it is about 1.47.
                l = float(env * (double(seed >> 8) / double(1 << 23) - 1.0));
                // The right channel is the left inverted and scaled by 0.8, so the two channels
                // never hold the same sample.
                r = -0.8f * l;
            } else {
                l = r = float(0.3 * std::sin(2 * M_PI * 220.0 * double(n) / 44100.0));
            }
            block[2 * i] = l;
            block[2 * i + 1] = r;
        }
    }
    // Only Render produces sound; GetPosition reports n and the other overrides return fixed
    // values.
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return 0.0f; }
    int GetPosition() override { return int(n); }
    int GetLength() override { return -1; }
    void PrepareRender(int) override {}
    // Public so the threaded test can wrap it back into the loud section.
    long long n = 0;
    unsigned seed = 5;
};

// Skips the 12-byte RIFF header, then walks chunk headers (4-byte id, 4-byte size) until it finds
// "data". It returns that chunk as 16-bit samples. A missing file or a file with no data chunk
// gives an empty vector.
std::vector<int16_t> wavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 12; i + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[i + 4], 4);
        if (std::memcmp(&bytes[i], "data", 4) == 0) {
            // The min stops a size field larger than the file from reading past the end; dividing
            // by 2 drops a trailing odd byte.
            std::vector<int16_t> s(std::min<size_t>(size, bytes.size() - i - 8) / 2);
            std::memcpy(s.data(), &bytes[i + 8], s.size() * 2);
            return s;
        }
        // Chunks of odd size are followed by one pad byte, which the (size & 1) term skips.
        i += 8 + size + (size & 1);
    }
    return {};
}

// None leaves the mixer without a limiter, Off attaches one that is never activated, On attaches
// it after Reset and Activate.
enum class Limiter { None, Off, On };

// Three seconds of the loud source through mixer, router and file recorder.
std::vector<int16_t> record(const std::string& path, Limiter mode, float* gainAfterBurst = nullptr) {
    LoudSource source;
    CMvMixer mixer(kMixerMaxFrames);
    mixer.SetFaderResolution(128);
    mixer.AddChannel(&source);
    mixer.SetChannelVolume(0, 127);
    CEffectDynamics limiter(nullptr, nullptr);
    // Parameter 0 is set before the limiter is attached in all three modes, so Off differs from On
    // only in activation.
    limiter.SetParameter(0, CEffectDynamics::kLimiterSetting);
    if (mode != Limiter::None)
        mixer.SetMasterLimiter(&limiter);
    if (mode == Limiter::On) {
        limiter.Reset();
        limiter.Activate();
    }
    // Each OutputCallback below pulls one block from the mixer through this router and hands it to
    // the recorder.
    MvAudioRouter router(&mixer, nullptr, nullptr, 0);
    router.SetRecorder(std::make_unique<MvAudioFileRecorder>(false, false));
    // An empty result here makes the ASSERT on the size or on emptiness fail in the test.
    if (!router.StartRecording(MvString(path.c_str())))
        return {};
    std::vector<float> out(2 * kBlock);
    for (int done = 0; done < 3 * 44100; done += kBlock) {
        MvAudioRouter::OutputCallback(out.data(), kBlock, 2, &router);
        // Overwritten after each block that starts before frame 70560, which is half a second
        // after the burst ends. The last such block starts at 70144, so the value kept is the gain
        // read after frames 70144–70655 were rendered.
        if (gainAfterBurst && done < 44100 + 4410 + 22050)
            *gainAfterBurst = limiter.GetGain();
    }
    router.StopRecording();
    // Detached before the local limiter is destroyed at return, since the mixer was given its
    // address.
    mixer.SetMasterLimiter(nullptr);
    return wavSamples(path);
}

}  // namespace

TEST(MasterLimiter, KeepsTheRecordedMasterUnderTheCeilingAndRecovers) {
    TempDir dir;
    float gainHalfSecondAfter = 0.0f;
    const std::vector<int16_t> on = record(dir.file("on.wav"), Limiter::On, &gainHalfSecondAfter);
    // 2 × 132300 samples plus 2 × (512 − 132300 % 512) = 2 × 308 for the partial last block.
    ASSERT_EQ(on.size(), 2u * 3 * 44100 + 2u * (kBlock - (3 * 44100) % kBlock));
    // 0.3 dB under 30000: 30000 × 0.96605 ≈ 28981.6, truncated to 28981.
    const int ceiling = int(30000.0 * std::pow(10.0, -0.3 / 20.0));
    int peak = 0;
    for (int16_t s : on)
        peak = std::max(peak, std::abs(int(s)));
    EXPECT_LE(peak, ceiling);
    // A peak within 30 of the ceiling shows the limiter keeps the loud sine near the ceiling and
    // does not simply scale everything down.
    EXPECT_GT(peak, ceiling - 30);  // it limits, it does not just turn down
    // An exact 1.0 means the gain has fully recovered within half a second of the burst.
    EXPECT_EQ(gainHalfSecondAfter, 1.0f);

    const std::vector<int16_t> none = record(dir.file("none.wav"), Limiter::None);
    const std::vector<int16_t> off = record(dir.file("off.wav"), Limiter::Off);
    ASSERT_FALSE(none.empty());
    // An attached but inactive limiter must leave the recording bit for bit the same as no
    // limiter.
    EXPECT_EQ(off, none);
    // Once the gain is back, the quiet tail passes untouched.
    const size_t tail = 2 * size_t(44100 + 4410 + 22050);
    EXPECT_TRUE(std::equal(on.begin() + long(tail), on.end(), none.begin() + long(tail)));
}

TEST(MasterLimiter, GainNeverLetsASamplePastTheCeiling) {
    CEffectDynamics limiter(nullptr, nullptr);
    // With this setting, the ceiling checked below is −0.3 dB, about 0.96605 linear.
    limiter.SetParameter(0, 2);
    limiter.Activate();
    const float c = limiter.GetCeiling();
    EXPECT_NEAR(c, std::pow(10.0f, -0.3f / 20.0f), 1e-7f);
    std::vector<float> b(2 * 4410);
    unsigned seed = 3;
    for (int block = 0; block < 40; ++block) {
        for (float& s : b) {
            seed = seed * 1664525u + 1013904223u;
            // Uniform noise in [-1, 1), scaled by 8 in every third block and by 0.5 otherwise, so
            // the limiter must keep clamping and releasing.
            s = float(int(seed >> 8) - (1 << 23)) / float(1 << 23) * (block % 3 == 0 ? 8.0f : 0.5f);
        }
        // Processed in place: 4410 stereo frames, with every output sample checked against the
        // ceiling.
        limiter.Process(b.data(), 4410, 0.0f);
        for (float s : b)
            ASSERT_LE(std::fabs(s), c);
    }
    // All NaN except one huge value; the test requires every output to be finite and within the
    // ceiling.
    b.assign(b.size(), std::nanf(""));
    b[2] = 1e30f;
    limiter.Process(b.data(), 4410, 0.0f);
    for (float s : b)
        ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= c);
    // The test expects parameter 0 to read 0 after that input, although it was set to 2.
    EXPECT_EQ(limiter.GetParameter(0), 0);
}

TEST(MasterLimiter, SwitchingWhileTheMixerRendersIsSafe) {
#if defined(__SANITIZE_THREAD__)
    const auto runFor = std::chrono::seconds(10);
    const auto period = std::chrono::milliseconds(100);
#else
    const auto runFor = std::chrono::seconds(1);
    const auto period = std::chrono::milliseconds(10);
#endif
    LoudSource source;
    CMvMixer mixer(kMixerMaxFrames);
    mixer.SetFaderResolution(128);
    mixer.AddChannel(&source);
    mixer.SetChannelVolume(0, 127);
    CEffectDynamics limiter(nullptr, nullptr);
    limiter.SetParameter(0, 2);
    mixer.SetMasterLimiter(&limiter);
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        // The four channel outputs are null; only the third buffer handed to Render is checked for
        // non-finite samples.
        std::vector<float> outs[4], s(2 * kBlock), m(2 * kBlock), b(2 * kBlock);
        float* none[4] = {nullptr, nullptr, nullptr, nullptr};
        while (!stop.load()) {
            // Only the audio thread touches n; wrapping it keeps the source on the +6 dBFS sine
            // for the whole run.
            source.n %= 44100;  // stay on the loud sine
            mixer.Render(none, s.data(), m.data(), b.data(), kBlock);
            for (float v : b)
                if (!std::isfinite(v))
                    finite = false;
        }
    });
    const auto until = std::chrono::steady_clock::now() + runFor;
    bool on = false;
    // Turns the limiter on (Reset then Activate) or off every period from this thread while the
    // audio thread keeps calling Render.
    while (std::chrono::steady_clock::now() < until) {
        on = !on;
        if (on) {
            limiter.Reset();
            limiter.Activate();
        } else {
            limiter.Deactivate();
        }
        std::this_thread::sleep_for(period);
    }
    stop = true;
    audio.join();
    // Detached only after the audio thread has joined, so Render cannot see the pointer change.
    mixer.SetMasterLimiter(nullptr);
    EXPECT_TRUE(finite.load());
}
