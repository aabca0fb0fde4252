// The router's device callbacks driven directly, with stand-in devices and a
// stand-in mixer that writes a known value into every bus.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "audio/CAudioSignalSource.h"
#include "audio/CMvMixer.h"
#include "audio/MvDspVector.h"
#include "common/MvString.h"
#include "soundio/MvAudioRouter.h"

namespace {
// Bus values: deck d left 0.1(d+1) right -0.1(d+1); sampler 0.5/-0.5;
// headphones (block number, block number + 0.5); master 0.8/-0.7.
struct FakeMixer : MvBusRenderer {
    int blocks = 0;
    std::vector<int> frames;
    void Render(float* const* decks, float* sampler, float* monitor, float* master,
                int n) override {
        ++blocks;
        frames.push_back(n);
        for (int f = 0; f < n; ++f) {
            for (int d = 0; d < 4; ++d) {
                if (!decks || !decks[d]) continue;
                decks[d][2 * f] = 0.1f * float(d + 1);
                decks[d][2 * f + 1] = -0.1f * float(d + 1);
            }
            sampler[2 * f] = 0.5f;
            sampler[2 * f + 1] = -0.5f;
            monitor[2 * f] = float(blocks);
            monitor[2 * f + 1] = float(blocks) + 0.5f;
            master[2 * f] = 0.8f;
            master[2 * f + 1] = -0.7f;
        }
    }
};

struct FakeDevice : MvAudioDevice {
    FakeDevice(int idx, int ins, int outs, int second) : ins_(ins), outs_(outs) {
        index = idx;
        spare = second;
    }
    bool IsOpen() const override { return true; }
    int GetInputChannels() const override { return ins_; }
    int GetOutputChannels() const override { return outs_; }
    int GetOutputLatency() const override { return 512; }
    int ins_, outs_;
};

// Device index i has the channel counts of channels[i].
struct TestRouter : MvAudioRouter {
    using MvAudioRouter::MvAudioRouter;
    std::map<int, std::pair<int, int>> channels;  // index -> (inputs, outputs)
    std::vector<std::pair<int, int>> opened;      // (index, second)
    MvAudioDevice* CreateDevice(int idx, MvAudioCallback, MvAudioCallback, int,
                                MvAudioMessageTarget*, int second) override {
        opened.emplace_back(idx, second);
        auto c = channels.count(idx) ? channels[idx] : std::make_pair(0, 2);
        return new FakeDevice(idx, c.first, c.second, second);
    }
};

struct FakeInput : MvRoutedInput {
    std::vector<float> block = std::vector<float>(4410 * 2, 7.0f);
    float* GetInputBlock() override { return block.data(); }
    int GetInputBlockFrames() const override { return 4410; }
};

std::vector<float> render(MvAudioRouter& r, int frames, int channels) {
    std::vector<float> out(size_t(frames) * size_t(channels), 99.0f);
    EXPECT_EQ(MvAudioRouter::OutputCallback(out.data(), frames, channels, &r), frames);
    return out;
}
}  // namespace

TEST(AudioRouterRoutes, ChoicesOnTwoAndEightOutputs) {
    struct Case { int choice, n, left, right; };
    for (Case c : {Case{0, 2, -1, -1}, {-3, 2, -1, -1}, {1, 2, 0, 1}, {2, 2, 0, 0}, {3, 2, 1, 1},
                   {1, 8, 0, 1}, {4, 8, 6, 7}, {5, 8, 0, 0}, {12, 8, 7, 7}, {13, 8, 8, 8},
                   {1, 1, 0, 0}, {1, 0, 0, 0}}) {
        MvRoute r = MvAudioRouter::RouteFromChoice(c.choice, c.n);
        EXPECT_EQ(r.left, c.left) << c.choice << "/" << c.n;
        EXPECT_EQ(r.right, c.right) << c.choice << "/" << c.n;
    }
}

TEST(AudioRouterRoutes, DefaultChoicesForANewDevice) {
    MvDefaultRouteChoices d = MvAudioRouter::DefaultRouteChoices(2, 0);
    EXPECT_EQ(d.deckOutput, 1);
    EXPECT_EQ(d.headphonesOutput, 0);
    EXPECT_EQ(d.microphoneInput, 0);
    EXPECT_EQ(d.deckInput[0], 0);
    d = MvAudioRouter::DefaultRouteChoices(8, 8);
    EXPECT_EQ(d.headphonesOutput, 2);
    EXPECT_EQ(d.microphoneInput, 5);
    EXPECT_EQ(d.deckInput[0], 1);
    EXPECT_EQ(d.deckInput[1], 2);
    EXPECT_EQ(d.deckInput[2], 3);
    EXPECT_EQ(d.deckInput[3], 4);
    d = MvAudioRouter::DefaultRouteChoices(1, 2);
    EXPECT_EQ(d.deckOutput, 0);
    EXPECT_EQ(d.deckInput[1], 1);
    EXPECT_EQ(d.deckInput[2], 0);
}

TEST(AudioRouterOutput, TwoOutputDeviceMonoAndPair) {
    FakeMixer mixer;
    TestRouter r(&mixer, nullptr, nullptr, 0);
    r.channels[0] = {0, 2};
    r.OpenDevices(0, -1, 512, nullptr, 0);
    EXPECT_EQ(r.GetMainOutputChannels(), 2);
    r.SetDeckOutput(0, 2);  // channel 1 mono: (0.1 + -0.1) x 0.5
    r.SetDeckOutput(1, 3);  // channel 2 mono
    r.SetDeckOutput(2, 1);  // the pair
    r.SetDeckOutput(7, 1);  // ignored
    EXPECT_FALSE(r.IsSharedOutput());
    auto out = render(r, 64, 2);
    EXPECT_FLOAT_EQ(out[0], 0.0f + 0.3f);
    EXPECT_FLOAT_EQ(out[1], 0.0f - 0.3f);
    // A mono route of an asymmetric bus: sampler 0.5/-0.5 halves to 0; headphones
    // on channel 1 alone: 0.5 x (1 + 1.5).
    r.SetDeckOutput(0, 0);
    r.SetDeckOutput(1, 0);
    r.SetDeckOutput(2, 0);
    r.SetHeadphonesOutput(2);
    out = render(r, 64, 2);
    EXPECT_FLOAT_EQ(out[0], 0.5f * (2.0f + 2.5f));  // the second block
    EXPECT_FLOAT_EQ(out[1], 0.0f);
}

TEST(AudioRouterOutput, EightOutputDeviceSingleChannel) {
    FakeMixer mixer;
    TestRouter r(&mixer, nullptr, nullptr, 0);
    r.channels[3] = {0, 8};
    r.OpenDevices(3, -1, 512, nullptr, 0);
    r.SetDeckOutput(3, 12);  // channel 8 alone: 0.5 x (0.4 - 0.4) = 0
    r.SetSamplerMicOutput(12);
    r.SetDeckOutput(0, 4);   // channels 7+8
    auto out = render(r, 16, 8);
    for (int f = 0; f < 16; ++f) {
        for (int c = 0; c < 6; ++c) EXPECT_EQ(out[size_t(f * 8 + c)], 0.0f);
        EXPECT_FLOAT_EQ(out[size_t(f * 8 + 6)], 0.1f);
        EXPECT_FLOAT_EQ(out[size_t(f * 8 + 7)], -0.1f + 0.0f + 0.0f);
    }
    r.SetDeckOutput(3, 9);  // channel 5 alone
    out = render(r, 4, 8);
    EXPECT_FLOAT_EQ(out[4], 0.0f);
    r.SetSamplerMicOutput(5);  // channel 1 alone: (0.5 - 0.5) / 2
    r.SetDeckOutput(1, 6);     // channel 2 alone
    out = render(r, 4, 8);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
}

TEST(AudioRouterOutput, SharedPairCarriesTheMaster) {
    FakeMixer mixer;
    TestRouter r(&mixer, nullptr, nullptr, 0);
    r.channels[0] = {0, 4};
    r.OpenDevices(0, -1, 512, nullptr, 0);
    for (int d = 0; d < 4; ++d) r.SetDeckOutput(d, 1);
    r.SetSamplerMicOutput(1);
    r.SetHeadphonesOutput(2);
    EXPECT_TRUE(r.IsSharedOutput());
    auto out = render(r, 8, 4);
    EXPECT_FLOAT_EQ(out[0], 0.8f);  // master, not the sum of the decks
    EXPECT_FLOAT_EQ(out[1], -0.7f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);  // headphones on 3+4 still
    EXPECT_FLOAT_EQ(out[3], 1.5f);
    // Deck D elsewhere: the sum of the buses again.
    r.SetDeckOutput(3, 2);
    EXPECT_FALSE(r.IsSharedOutput());
    out = render(r, 8, 4);
    EXPECT_FLOAT_EQ(out[0], 0.1f + 0.2f + 0.3f + 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.1f - 0.2f - 0.3f - 0.5f);
    // A mono deck A never makes a shared pair.
    for (int d = 0; d < 4; ++d) r.SetDeckOutput(d, 3);
    r.SetSamplerMicOutput(3);
    EXPECT_FALSE(r.IsSharedOutput());
}

TEST(AudioRouterOutput, NoMixerMeansSilenceAndZeroFrames) {
    TestRouter r(static_cast<MvBusRenderer*>(nullptr), nullptr, nullptr, 0);
    std::vector<float> out(32, 5.0f);
    EXPECT_EQ(MvAudioRouter::OutputCallback(out.data(), 16, 2, &r), 0);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(AudioRouterOutput, LongDeviceBuffersRenderInPieces) {
    FakeMixer mixer;
    TestRouter r(&mixer, nullptr, nullptr, 0);
    r.channels[0] = {0, 2};
    r.OpenDevices(0, -1, 512, nullptr, 0);
    r.SetDeckOutput(0, 1);
    auto out = render(r, 12000, 2);  // longer than the buses
    std::vector<int> expected = {4410, 4410, 3180};
    EXPECT_EQ(mixer.frames, expected);
    EXPECT_FLOAT_EQ(out[2 * 11999], 0.1f);
}

TEST(AudioRouterDevices, OpeningRules) {
    FakeMixer mixer;
    TestRouter r(&mixer, nullptr, nullptr, 0);
    r.OpenDevices(2, 2, 512, nullptr, 0);  // same index: only the main device
    ASSERT_EQ(r.opened.size(), 1u);
    EXPECT_EQ(r.opened[0], std::make_pair(2, 0));
    EXPECT_FALSE(r.HasSecondDevice());
    r.OpenDevices(2, -1, 512, nullptr, 0);  // nothing changed: nothing re-opened
    EXPECT_EQ(r.opened.size(), 1u);
    r.OpenDevices(2, 4, 512, nullptr, 0);   // only the second opens
    ASSERT_EQ(r.opened.size(), 2u);
    EXPECT_EQ(r.opened[1], std::make_pair(4, 1));
    r.OpenDevices(2, 4, 1024, nullptr, 0);  // new buffer size: both again
    EXPECT_EQ(r.opened.size(), 4u);
    r.ReopenDevices();                       // forced
    EXPECT_EQ(r.opened.size(), 6u);
    EXPECT_EQ(r.GetOutputLatency(), 512);
    r.OpenDevices(-1, 4, 1024, nullptr, 0);  // main closed, second stays
    EXPECT_FALSE(r.HasMainDevice());
    EXPECT_TRUE(r.HasSecondDevice());
    EXPECT_EQ(r.GetMainOutputChannels(), 0);
    EXPECT_EQ(r.GetOutputLatency(), 0);
    // The second device alone plays silence.
    std::vector<float> hp(64 * 2, 3.0f);
    MvAudioRouter::MonitorOutputCallback(hp.data(), 64, 2, &r);
    for (float v : hp) EXPECT_EQ(v, 0.0f);
}

namespace {
// A mixer whose headphone bus counts frames: frame k of the stream is (k, -k),
// k from 1, so that a dropped, repeated or silent frame shows in the headphones.
struct CountingMixer : MvBusRenderer {
    long long next = 1;
    void Render(float* const*, float*, float* monitor, float* master, int n) override {
        for (int f = 0; f < n; ++f, ++next) {
            monitor[2 * f] = float(next);
            monitor[2 * f + 1] = -float(next);
            master[2 * f] = master[2 * f + 1] = 0.0f;
        }
    }
};

struct HeadphoneRun {
    long long silent = 0;          // silent frames after the first second
    long long discontinuities = 0;  // frames after the first second not following the one before
    long long underruns = 0, trims = 0;
    double largestDelay = 0;  // seconds between a frame's render and its play, after the first second
};

// Runs the main device (write frames per buffer) and the second device (read frames
// per buffer) for `seconds` on two clocks, the second's running `drift` times as fast;
// each callback comes up to `jitter` of its period late (fixed pseudo-random).
HeadphoneRun runHeadphones(int write, int read, double seconds, double drift = 1.0, double jitter = 0.5) {
    CountingMixer mixer;
    TestRouter r(&mixer, nullptr, nullptr, 0);
    r.channels[0] = {0, 2};
    r.channels[1] = {0, 2};
    r.OpenDevices(0, 1, 512, nullptr, 0);
    EXPECT_TRUE(r.HasSecondDevice());
    const double rate = 44100.0;
    uint32_t seed = 99;
    auto late = [&](double period) {
        seed = seed * 1664525u + 1013904223u;
        return period * jitter * double(seed >> 8) / double(1u << 24);
    };
    HeadphoneRun run;
    std::vector<float> out(size_t(write) * 2), hp(size_t(read) * 2);
    long long writes = 0, reads = 0, last = 0;
    double nextWrite = write / rate + late(write / rate);
    double nextRead = read / rate / drift + late(read / rate / drift) + 0.37 * read / rate;
    while (std::min(nextWrite, nextRead) < seconds) {
        if (nextWrite <= nextRead) {
            MvAudioRouter::OutputCallback(out.data(), write, 2, &r);
            ++writes;
            nextWrite = (writes + 1) * write / rate + late(write / rate);
            continue;
        }
        const double now = nextRead;
        MvAudioRouter::MonitorOutputCallback(hp.data(), read, 2, &r);
        ++reads;
        nextRead = (reads + 1) * read / rate / drift + late(read / rate / drift) + 0.37 * read / rate;
        if (now < 1.0) {
            for (int f = 0; f < read; ++f)
                if (hp[2 * f] != 0.0f) last = (long long)hp[2 * f];
            continue;
        }
        for (int f = 0; f < read; ++f) {
            const long long k = (long long)hp[2 * f];
            if (hp[2 * f] == 0.0f) {
                ++run.silent;
                continue;
            }
            if (k != last + 1 || hp[2 * f + 1] != -hp[2 * f]) ++run.discontinuities;
            last = k;
        }
        // Frame `last` was rendered when frame `mixer.next - 1` was.
        run.largestDelay = std::max(run.largestDelay, double(mixer.next - 1 - last) / rate);
    }
    run.underruns = r.GetMonitorUnderruns();
    run.trims = r.GetMonitorTrims();
    return run;
}
}  // namespace

// Main and second device with different block sizes (a 1024-frame JACK period at
// 48000 Hz renders 941 frames; a DirectSound second device reads 220): after the
// first second every frame reaches the headphones, in order, none twice.
TEST(AudioRouterDevices, HeadphonesOnADeviceWithAnotherBlockSizePlayEveryFrame) {
    struct Case { int write, read; } cases[] = {{941, 128}, {1024, 220}, {128, 941}, {220, 1024}, {256, 256}, {64, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.write) + "/" + std::to_string(c.read));
        HeadphoneRun run = runHeadphones(c.write, c.read, 10.0);
        EXPECT_EQ(run.silent, 0);
        EXPECT_EQ(run.discontinuities, 0);
        EXPECT_EQ(run.trims, 0);
        // The cushion: a buffer of the main device and two of the second, plus the
        // up to one period each device may be late.
        EXPECT_LT(run.largestDelay, 3.0 * (c.write + c.read) / 44100.0);
    }
}

// The two devices' clocks differ: a second device that is slower has the surplus
// skipped now and then, so the delay stays bounded; one that is faster meets an
// empty ring now and then and waits for the cushion again.
TEST(AudioRouterDevices, HeadphoneDelayStaysBoundedWhenTheClocksDiffer) {
    HeadphoneRun slow = runHeadphones(941, 128, 30.0, 0.995);
    EXPECT_GE(slow.trims, 1);
    EXPECT_EQ(slow.underruns, 0);
    // (at most three buffers of each waiting, plus what half a second of drift adds)
    EXPECT_LT(slow.largestDelay, 5.0 * (941 + 128) / 44100.0);
    EXPECT_LE(slow.discontinuities, slow.trims);

    HeadphoneRun fast = runHeadphones(941, 128, 30.0, 1.005);
    EXPECT_GE(fast.underruns, 1);
    EXPECT_EQ(fast.trims, 0);
    EXPECT_LT(fast.largestDelay, 5.0 * (941 + 128) / 44100.0);
}

TEST(AudioRouterDevices, HeadphoneRingWaitsForItsCushionAndSurvivesAFullRing) {
    FakeMixer mixer;
    TestRouter r(&mixer, nullptr, nullptr, 0);
    r.channels[0] = {0, 2};
    r.channels[1] = {0, 4};
    r.OpenDevices(0, 1, 256, nullptr, 0);
    ASSERT_TRUE(r.HasSecondDevice());
    std::vector<float> hp(256 * 4, 3.0f);
    // Before the cushion (one main buffer and two reads) is there: silence.
    MvAudioRouter::MonitorOutputCallback(hp.data(), 256, 4, &r);
    EXPECT_EQ(hp[0], 0.0f);
    render(r, 256, 2);
    render(r, 256, 2);
    MvAudioRouter::MonitorOutputCallback(hp.data(), 256, 4, &r);
    EXPECT_EQ(hp[0], 0.0f);
    render(r, 256, 2);
    // Now the oldest block plays first, on the first two channels only.
    MvAudioRouter::MonitorOutputCallback(hp.data(), 256, 4, &r);
    EXPECT_EQ(hp[0], 1.0f);
    EXPECT_EQ(hp[1], 1.5f);
    EXPECT_EQ(hp[2], 0.0f);
    EXPECT_EQ(hp[3], 0.0f);
    MvAudioRouter::MonitorOutputCallback(hp.data(), 256, 4, &r);
    EXPECT_EQ(hp[0], 2.0f);
    // A full ring drops what does not fit; the reads go on.
    for (int i = 0; i < 200; ++i) render(r, 256, 2);
    MvAudioRouter::MonitorOutputCallback(hp.data(), 256, 4, &r);
    EXPECT_GT(hp[0], 0.0f);
    // A second device opened again drops what waits when it starts, and plays
    // from its own cushion on.
    r.OpenDevices(0, 1, 256, nullptr, 1);
    for (int i = 0; i < 3; ++i) render(r, 256, 2);
    MvAudioRouter::MonitorOutputCallback(hp.data(), 256, 4, &r);
    EXPECT_EQ(hp[0], 0.0f);
    for (int i = 0; i < 3; ++i) render(r, 256, 2);
    MvAudioRouter::MonitorOutputCallback(hp.data(), 256, 4, &r);
    EXPECT_EQ(hp[0], float(mixer.blocks - 2));
}

TEST(AudioRouterInput, StereoAndMonoInputRoutes) {
    FakeMixer mixer;
    FakeInput decks[4];
    FakeInput mic;
    MvRoutedInput* inputs[4] = {&decks[0], &decks[1], &decks[2], &decks[3]};
    TestRouter r(&mixer, inputs, &mic, 0);
    r.channels[0] = {6, 2};
    r.OpenDevices(0, -1, 512, nullptr, 0);
    EXPECT_EQ(r.GetMainInputChannels(), 6);
    r.SetDeckInput(1, 2);       // channels 3 and 4
    r.SetMicrophoneInput(4);    // channel 1 alone (6/2 + 1)
    r.SetDeckInput(2, 1);
    r.SetDeckInput(2, 0);       // unrouted again
    r.SetDeckInput(3, 9);       // channel 6 alone
    std::vector<float> in(100 * 6);
    for (int f = 0; f < 100; ++f)
        for (int c = 0; c < 6; ++c) in[size_t(f * 6 + c)] = float(c + 1) + 0.001f * float(f);
    EXPECT_EQ(MvAudioRouter::InputCallback(in.data(), 100, 6, &r), 100);
    EXPECT_FLOAT_EQ(decks[1].block[0], 3.0f);
    EXPECT_FLOAT_EQ(decks[1].block[1], 4.0f);
    EXPECT_FLOAT_EQ(decks[1].block[2 * 99], 3.099f);
    EXPECT_FLOAT_EQ(decks[1].block[2 * 99 + 1], 4.099f);
    EXPECT_FLOAT_EQ(mic.block[0], 1.0f);
    EXPECT_FLOAT_EQ(mic.block[1], 1.0f);
    EXPECT_FLOAT_EQ(decks[3].block[0], 6.0f);
    EXPECT_FLOAT_EQ(decks[3].block[1], 6.0f);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(decks[0].block[size_t(i)], 0.0f);  // unrouted inputs read silence
        EXPECT_EQ(decks[2].block[size_t(i)], 0.0f);
    }
    // Without live inputs nothing is taken.
    TestRouter bare(&mixer, nullptr, nullptr, 0);
    EXPECT_EQ(MvAudioRouter::InputCallback(in.data(), 100, 6, &bare), 0);
}

namespace {
struct TapLog {
    long long frames = 0;
    int calls = 0;
    float lastLeft = 0;
    int channels = 0;
};
void tap(float* block, int frames, int channels, void* user) {
    auto* t = static_cast<TapLog*>(user);
    t->frames += frames;
    ++t->calls;
    t->lastLeft = block[0];
    t->channels = channels;
}

struct FakeRecorder : MvMasterRecorder {
    bool recording = false;
    long long frames = 0;
    bool Start(const MvString&) override { return recording = true; }
    void Stop() override { recording = false; }
    bool IsRecording() const override { return recording; }
    int Write(const float*, int count) override {
        frames += count;
        return count;
    }
    float GetSeconds() const override { return float(frames) / 44100.0f; }
};
}  // namespace

TEST(AudioRouterTap, SeesEveryMasterBlockAndTheRecorderToo) {
    FakeMixer mixer;
    TestRouter r(&mixer, nullptr, nullptr, 0);
    r.channels[0] = {0, 2};
    r.OpenDevices(0, -1, 512, nullptr, 0);
    TapLog log;
    r.SetOutputTap(&tap, &log);
    auto rec = std::make_unique<FakeRecorder>();
    FakeRecorder* recorder = rec.get();
    r.SetRecorder(std::move(rec));
    EXPECT_TRUE(r.StartRecording(MvString("/tmp/x.wav")));
    EXPECT_TRUE(r.IsRecording());
    for (int n : {128, 416, 2848, 9000}) render(r, n, 2);
    EXPECT_EQ(log.frames, 128 + 416 + 2848 + 9000);
    EXPECT_EQ(recorder->frames, log.frames);
    EXPECT_FLOAT_EQ(log.lastLeft, 0.8f);
    EXPECT_EQ(log.channels, 2);
    EXPECT_NEAR(r.GetRecordingTime(), float(log.frames) / 44100.0f, 1e-4);
    r.StopRecording();
    EXPECT_FALSE(r.IsRecording());
    // Removing the tap: the next buffer no longer calls it.
    r.SetOutputTap(nullptr, nullptr);
    int calls = log.calls;
    render(r, 128, 2);
    EXPECT_EQ(log.calls, calls);
    EXPECT_EQ(recorder->frames, 128 + 416 + 2848 + 9000);
}

TEST(AudioRouterTap, RecordingWithoutRecorderIsRefused) {
    FakeMixer mixer;
    TestRouter r(&mixer, nullptr, nullptr, 0);
    EXPECT_FALSE(r.StartRecording(MvString("/tmp/x.wav")));
    EXPECT_FALSE(r.IsRecording());
    EXPECT_EQ(r.GetRecordingTime(), 0.0f);
    r.SetZoneOutput(2, 1);  // does nothing
    for (int i = 0; i < MvAudioRouter::kRouteCount; ++i) EXPECT_EQ(r.GetRoute(i).left, -1);
}

namespace {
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
}  // namespace

TEST(AudioRouterWithMixer, DeckBusesAndTheSharedMaster) {
    initCpuFeatures();
    DcSource deckA(0.5f, 0.25f), deckB(0.1f, 0.1f);
    CMvMixer mixer(kMixerMaxFrames);
    mixer.AddChannel(&deckA);
    mixer.AddChannel(&deckB);
    mixer.SetChannelVolume(0, 127);
    mixer.SetChannelVolume(1, 127);
    mixer.SetMasterBalance(0.5f);  // heard only on the shared pair (the master)
    TestRouter r(&mixer, nullptr, nullptr, 0);
    r.channels[0] = {0, 4};
    r.OpenDevices(0, -1, 512, nullptr, 0);
    r.SetDeckOutput(0, 1);
    r.SetDeckOutput(1, 2);
    render(r, 256, 4);  // past the gain ramp
    auto out = render(r, 256, 4);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.25f);
    EXPECT_FLOAT_EQ(out[2], 0.1f);
    EXPECT_FLOAT_EQ(out[3], 0.1f);
    for (int d = 0; d < 4; ++d) r.SetDeckOutput(d, 1);
    r.SetSamplerMicOutput(1);
    out = render(r, 256, 4);
    EXPECT_FLOAT_EQ(out[0], 0.5f * (0.5f + 0.1f));  // balance on the master
    EXPECT_FLOAT_EQ(out[1], 0.25f + 0.1f);
    EXPECT_EQ(out[2], 0.0f);
}
