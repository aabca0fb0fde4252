// Pre-listening end to end: the preview player on the mixer's monitor-only
// channel, through the real mixer and the router onto a four-channel device
// whose first pair carries the master and whose second the headphones.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/CAudioSignalSource.h"
#include "audio/CMvMixer.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvDspVector.h"
#include "audio/MvPreviewPlayer.h"
#include "common/MvString.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {
// 441 frames at 44100 Hz make every rendered block 10 ms, so the 100000-block cap in playToEnd is
// 1000 s of audio.
constexpr int kRate = 44100;
constexpr int kBlock = 441;

// Fills each frame of the interleaved stereo block with the same pair, so a deck feeds the mix a
// constant value that can be compared exactly frame by frame.
struct DcSource : CAudioSignalSource {
    float l, r;
    DcSource(float a, float b) : l(a), r(b) {}
    void Render(float* block, int frames) override {
        for (int f = 0; f < frames; ++f) {
            block[2 * f] = l;
            block[2 * f + 1] = r;
        }
    }
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return 0.0f; }
    int GetPosition() override { return 0; }
    int GetLength() override { return 0; }
    void PrepareRender(int) override {}
};

// Reports four outputs so that one interleaved frame has four floats; the tests read channels 0
// and 1 as the master and channels 2 and 3 as the headphones.
struct FourChannelDevice : MvAudioDevice {
    bool IsOpen() const override { return true; }
    int GetInputChannels() const override { return 0; }
    int GetOutputChannels() const override { return 4; }
    int GetOutputLatency() const override { return 512; }
};

// Returns the fake device so that OpenDevices succeeds without hardware; blocks are then pulled by
// hand through render().
struct TestRouter : MvAudioRouter {
    using MvAudioRouter::MvAudioRouter;
    MvAudioDevice* CreateDevice(int, MvAudioCallback, MvAudioCallback, int, MvAudioMessageTarget*,
                                int) override {
        return new FourChannelDevice;
    }
};

// Maps frames onto -15000..15000 in steps of 7, wrapping every 30001 frames (frame 3 gives 21 -
// 15000 = -14979), so a dropped, repeated or shifted frame shows as a mismatch.
int16_t levelAt(int frame) { return int16_t((frame * 7) % 30001 - 15000); }

// The program's mixer set-up for decks 1 to 4 and the preview channel.
struct Rig {
    // Four silent decks take mixer channels 0 to 3, so the preview lands on channel 4.
    DcSource decks[4] = {{0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
    MvPreviewPlayer preview{0, 1};
    CMvMixer mixer{kMixerMaxFrames};
    TestRouter router{&mixer, nullptr, nullptr, 0};

    Rig() {
        initCpuFeatures();
        for (auto& d : decks) mixer.AddChannel(&d);
        EXPECT_EQ(mixer.AddChannel(&preview), 4);
        for (int d = 0; d < 4; ++d) mixer.SetChannelVolume(d, 127);
        // Only the decks get a channel volume; the preview gets a monitor level and cue-mix
        // bypass, and the first test checks that the master stays at zero.
        mixer.SetChannelMonitorLevel(4, 127);
        mixer.SetChannelCueMixBypass(4, 1);
        router.OpenDevices(0, -1, 512, nullptr, 0);
        // Decks and the sampler go to output 1 and the headphones to output 2, which the tests
        // read from channels 2 and 3.
        for (int d = 0; d < 4; ++d) router.SetDeckOutput(d, 1);
        router.SetSamplerMicOutput(1);
        router.SetHeadphonesOutput(2);
    }
    std::vector<float> render() {
        std::vector<float> out(size_t(kBlock) * 4);
        // Calls the router's static callback with the router as user data, as a device would, on a
        // zero-filled block of kBlock frames by four channels.
        MvAudioRouter::OutputCallback(out.data(), kBlock, 4, &router);
        return out;
    }
    // Plays the open preview to its end; hands every block to f(out, silentMonitor).
    template <class F>
    void playToEnd(F f) {
        for (int i = 0; i < 100000 && preview.IsPlaying(); ++i) {
            std::vector<float> out = render();
            // A block counts as silent only if channels 2 and 3 are zero in every one of its
            // frames.
            bool silent = true;
            for (int k = 0; k < kBlock && silent; ++k)
                silent = out[size_t(4 * k + 2)] == 0.0f && out[size_t(4 * k + 3)] == 0.0f;
            f(out, silent);
            if (silent) std::this_thread::sleep_for(1ms);  // the worker is behind
        }
    }
};
}  // namespace

TEST(PreviewEndToEnd, WavIsSampleExactOnTheMonitorAndTheMasterStaysSilent) {
    TempDir dir;
    const std::string wav = dir.file("preview.wav");
    // 20 s is 882000 frames, exactly 2000 blocks of 441.
    const int frames = 20 * kRate;
    std::vector<int16_t> samples(size_t(frames) * 2);
    for (int f = 0; f < frames; ++f) {
        samples[size_t(2 * f)] = levelAt(f);
        // The right channel is the negated level 11 frames later, so a swapped or mixed pair of
        // channels fails the comparison.
        samples[size_t(2 * f + 1)] = int16_t(-levelAt(f + 11));
    }
    ASSERT_TRUE(decktest::writeWav(wav, samples));

    Rig rig;
    ASSERT_TRUE(rig.preview.OpenFileName(MvString(wav.c_str())));
    std::vector<float> heard;
    // 8820 extra floats leave room for one padded block and more (4410 frames).
    heard.reserve(size_t(frames) * 2 + 8820);
    long long masterNonZero = 0;
    rig.playToEnd([&](const std::vector<float>& out, bool silent) {
        for (int k = 0; k < kBlock; ++k) {
            if (out[size_t(4 * k)] != 0.0f || out[size_t(4 * k + 1)] != 0.0f) ++masterNonZero;
            // Silent blocks are skipped so that gaps while the decoder fills do not shift the
            // heard signal; the sawtooth never stays at zero for a whole block.
            if (!silent) {
                heard.push_back(out[size_t(4 * k + 2)]);
                heard.push_back(out[size_t(4 * k + 3)]);
            }
        }
    });
    EXPECT_EQ(masterNonZero, 0);
    // Whole blocks: the last one is padded with silence.
    ASSERT_EQ(heard.size() / 2, size_t((frames + kBlock - 1) / kBlock * kBlock));
    long long bad = 0;
    for (int f = 0; f < frames; ++f) {
        // Compared with !=, so the chain must produce exactly the sample times this float
        // constant.
        const float l = float(samples[size_t(2 * f)]) * 0.000030518f;
        const float r = float(samples[size_t(2 * f + 1)]) * 0.000030518f;
        if (heard[size_t(2 * f)] != l || heard[size_t(2 * f + 1)] != r)
            if (bad++ == 0) ADD_FAILURE() << "frame " << f << ": " << heard[size_t(2 * f)] << " != " << l;
    }
    EXPECT_EQ(bad, 0);
    for (size_t i = size_t(frames) * 2; i < heard.size(); ++i) EXPECT_EQ(heard[i], 0.0f);
    EXPECT_EQ(rig.preview.GetPosition(), frames);
}

TEST(PreviewEndToEnd, Mp3PlaysOnTheMonitorWhileADeckPlaysUnaffected) {
    TempDir dir;
    const std::string mp3 = dir.file("preview.mp3");
    // Makes 20 s of a 1 kHz sine at amplitude 0.25 on both channels as a 192 kbit/s MP3; without
    // ffmpeg the test fails.
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i "
                            "'aevalsrc=0.25*sin(2*PI*1000*t)|0.25*sin(2*PI*1000*t):s=44100:d=20' "
                            "-c:a libmp3lame -b:a 192k '" + mp3 + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) FAIL() << "ffmpeg cannot make an MP3 here";

    Rig rig;
    rig.decks[0].l = 0.25f;
    rig.decks[0].r = -0.125f;
    for (int i = 0; i < 4; ++i) rig.render();  // past the gain ramps
    const std::vector<float> reference = rig.render();
    // The first frame is the reference; every frame later must equal it exactly while the preview
    // plays.
    const float masterL = reference[0], masterR = reference[1];
    EXPECT_NE(masterL, 0.0f);
    EXPECT_EQ(reference[2], 0.0f);  // the deck is not on the headphones

    ASSERT_TRUE(rig.preview.OpenFileName(MvString(mp3.c_str())));
    long long changed = 0, audible = 0;
    double sum = 0.0;
    rig.playToEnd([&](const std::vector<float>& out, bool silent) {
        for (int k = 0; k < kBlock; ++k) {
            if (out[size_t(4 * k)] != masterL || out[size_t(4 * k + 1)] != masterR) ++changed;
            if (!silent) {
                ++audible;
                sum += double(out[size_t(4 * k + 2)]) * out[size_t(4 * k + 2)];
            }
        }
    });
    EXPECT_EQ(changed, 0);
    // 0.1 s of tolerance is 4410 frames.
    EXPECT_NEAR(double(audible) / kRate, 20.0, 0.1);
    // A sine of amplitude 0.25: RMS 0.177.
    EXPECT_NEAR(std::sqrt(sum / double(audible)), 0.25 / std::sqrt(2.0), 0.01);
}
