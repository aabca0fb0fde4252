// The block-ring output with a stand-in sound card, and the PortAudio stream's
// conversion paths driven without a device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "soundio/MvPortAudioStream.h"
#include "soundio/TDSoutput.h"
#include "JackTestLock.h"

namespace {
// A card whose play position the test moves.
struct FakeCardState {
    int position = 0;
    int channels = 0;
    int blockFrames = 0;
    int writable = 1 << 20;
    bool started = false;
    bool stopped = false;
    std::vector<std::vector<int16_t>> blocks;
};

class FakeCard : public MvPcmOutput {
public:
    explicit FakeCard(FakeCardState* s) : s_(s) {}
    int open() override { return 0; }
    int setFormat(int channels, uint32_t) override {
        s_->channels = channels;
        return 0;
    }
    int startRing(int blockFrames, int blocks) override {
        s_->blockFrames = blockFrames;
        s_->started = blocks == 8;
        return 0;
    }
    bool isPlaying() override { return !s_->stopped; }
    int playPosition() override { return s_->position; }
    bool writeBlock(const int16_t* samples, int frames) override {
        s_->blocks.emplace_back(samples, samples + frames * s_->channels);
        return true;
    }
    int writableFrames() override { return s_->writable; }
    bool recover() override { return true; }
    void stop() override { s_->stopped = true; }

private:
    FakeCardState* s_;
};

struct Counter {
    std::vector<int> frames;
    float value = 0.0f;
};

int countingOutput(float* out, int frames, int channels, void* user) {
    auto* c = static_cast<Counter*>(user);
    c->frames.push_back(frames);
    c->value += 0.125f;
    for (int i = 0; i < frames * channels; ++i) out[i] = c->value;
    return frames;
}
}  // namespace

TEST(BlockRingOutput, FillsTheBlocksThePositionLeftInOrder) {
    FakeCardState card;
    Counter counter;
    // The final false leaves polling to the test, which drives it step by step through PollOnce.
    TDSoutput out(std::make_unique<FakeCard>(&card), 1760, 2, &countingOutput, &counter, false);
    ASSERT_TRUE(out.IsOpen());
    // 880 bytes is one block of 220 frames times 2 channels times 2 bytes per int16 sample. The
    // 220-frame block is the 1760-frame latency split over the 8 ring blocks that card.started
    // checks for.
    EXPECT_EQ(out.GetBlockBytes(), 880);
    EXPECT_EQ(card.blockFrames, 220);
    EXPECT_TRUE(card.started);
    // The latency reported is the whole ring, 8 blocks of 220 frames each.
    EXPECT_EQ(out.GetOutputLatency(), 1760);

    out.PollOnce();  // start: one block (the last of the ring)
    EXPECT_EQ(card.blocks.size(), 1u);
    out.PollOnce();  // position unchanged: nothing
    EXPECT_EQ(card.blocks.size(), 1u);
    // Position 225 lies in block 1, because 225 / 220 = 1. Block 0 is the one being played, so one
    // new block is due.
    card.position = 220 + 5;  // into block 1
    out.PollOnce();
    EXPECT_EQ(card.blocks.size(), 2u);
    // Position 880 lies in block 4, because 880 / 220 = 4. Blocks 1, 2 and 3 are all still owed,
    // so the total jumps from 2 to 5 in a single poll.
    card.position = 4 * 220;  // two block changes missed: blocks 1, 2 and 3 now
    out.PollOnce();
    EXPECT_EQ(card.blocks.size(), 5u);
    // Position 1319 is the last frame of block 5. Only the block that position left behind is
    // filled, which gives a total of 6.
    card.position = 5 * 220 + 219;
    out.PollOnce();
    EXPECT_EQ(card.blocks.size(), 6u);

    // Every engine call asked for one block of 220 frames, in order of the blocks.
    ASSERT_EQ(counter.frames.size(), 6u);
    for (int f : counter.frames) EXPECT_EQ(f, 220);
    for (size_t i = 0; i < card.blocks.size(); ++i) {
        // Each written block holds 220 frames times 2 interleaved channels, which is 440 samples.
        ASSERT_EQ(card.blocks[i].size(), 440u);
        // The nth engine call filled its block with 0.125 * n, so block i carries 0.125 * (i + 1)
        // scaled by 32000. Block 0 gives 4000 and block 5 gives 24000, which proves the blocks
        // reached the card in call order.
        EXPECT_EQ(card.blocks[i][0], int16_t(std::nearbyint(0.125f * float(i + 1) * 32000.0f)));
    }
}

TEST(BlockRingOutput, FullCardSkipsTheBlock) {
    FakeCardState card;
    Counter counter;
    TDSoutput out(std::make_unique<FakeCard>(&card), 1760, 2, &countingOutput, &counter, false);
    // 100 writable frames is less than one 220-frame block. The poll then neither calls the engine
    // nor writes anything.
    card.writable = 100;  // less than a block
    out.PollOnce();
    EXPECT_TRUE(card.blocks.empty());
    EXPECT_TRUE(counter.frames.empty());
}

TEST(BlockRingOutput, PollingThreadRunsAndStops) {
    FakeCardState card;
    Counter counter;
    {
        // With six channels and the polling thread on, the block grows to 220 frames times 6
        // channels times 2 bytes, which is 2640 bytes.
        TDSoutput out(std::make_unique<FakeCard>(&card), 1760, 6, &countingOutput, &counter, true);
        EXPECT_EQ(out.multichannelFlag, 1);
        EXPECT_EQ(out.GetBlockBytes(), 220 * 6 * 2);
        // The sleep gives the thread time to poll. Leaving the scope destroys the output, and that
        // is what must stop the card before the checks below.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(card.stopped);
    EXPECT_EQ(card.channels, 6);
    EXPECT_EQ(card.blocks.size(), 1u);  // the position never moved
}

TEST(BlockRingOutput, AlsaDeviceThatCannotOpenStaysClosed) {
    // A device name that cannot open leaves the output closed, and a closed output reports a
    // latency of 0.
    TDSoutput out(createAlsaPcmOutput("qova_no_such_device"), 1760, 2, &countingOutput, nullptr,
                  true);
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.GetOutputLatency(), 0);
}

// ---------------------------------------------------------------------------

namespace {
struct Engine {
    std::vector<int> inFrames;
    std::vector<int> outFrames;
    long long rendered = 0;
    double phase = 0;
};

int engineInput(float*, int frames, int, void* user) {
    static_cast<Engine*>(user)->inFrames.push_back(frames);
    return frames;
}

int engineOutput(float* out, int frames, int channels, void* user) {
    auto* e = static_cast<Engine*>(user);
    e->outFrames.push_back(frames);
    for (int f = 0; f < frames; ++f) {
        float v = float(0.5 * std::sin(e->phase));
        // Each frame advances the phase by 2π/100. At 44100 Hz that makes a 441 Hz sine with
        // amplitude 0.5, whose RMS is 0.5/√2, about 0.354.
        e->phase += 2 * M_PI * 441.0 / 44100.0;
        for (int c = 0; c < channels; ++c) out[f * channels + c] = v;
    }
    e->rendered += frames;
    return frames;
}

MvPaDeviceRecord record(int rate, int inputs, int outputs) {
    MvPaDeviceRecord r;
    r.name = "test";
    r.outputChannels = outputs;
    r.inputChannels = inputs;
    // Zero inputs gives input device -1 and input rate 0, which describes an output-only stream.
    r.inputDevice = inputs > 0 ? 1 : -1;
    r.outputDevice = 0;
    r.outputRate = rate;
    r.inputRate = inputs > 0 ? rate : 0;
    return r;
}

double rms(const std::vector<float>& v, size_t from, int channels) {
    double sum = 0;
    size_t n = 0;
    // The step of `channels` samples reads only the first channel of interleaved data, starting at
    // sample `from`.
    for (size_t i = from; i < v.size(); i += size_t(channels), ++n) sum += double(v[i]) * v[i];
    // A start at or past the end gives n = 0, and the result is then 0 instead of a division by
    // zero.
    return n ? std::sqrt(sum / double(n)) : 0.0;
}
}  // namespace

TEST(PortAudioConversion, ResampledDeviceSeesEngineIn128FrameBlocks) {
    Engine e;
    auto s = MvPortAudioStream::CreateUnopened(record(48000, 2, 2), &engineInput, &engineOutput, &e);
    std::vector<float> in(480 * 2, 0.25f), out(480 * 2);
    std::vector<float> all;
    // 100 buffers of 480 frames at 48 kHz add up to 48000 frames, exactly one second.
    for (int i = 0; i < 100; ++i) {  // one second in 10-ms device buffers
        s->ProcessInput(in.data(), 480);
        s->ProcessOutput(out.data(), 480);
        all.insert(all.end(), out.begin(), out.end());
    }
    ASSERT_FALSE(e.outFrames.empty());
    for (int f : e.outFrames) EXPECT_EQ(f, 128);
    for (int f : e.inFrames) EXPECT_EQ(f, 128);
    // About one second of engine audio went out, and as a clean sine.
    EXPECT_NEAR(double(e.rendered), 44100.0, 400.0);
    // The RMS check starts at sample 4800 * 2, which skips the first 4800 frames (0.1 s) of the
    // output.
    EXPECT_NEAR(rms(all, 4800 * 2, 2), 0.5 / std::sqrt(2.0), 0.01);
    // The input was handed over one block before each rendered block.
    EXPECT_NEAR(double(e.inFrames.size()), double(e.outFrames.size()), 3.0);
}

TEST(PortAudioConversion, OversizedDeviceBufferDoesNotSpin) {
    Engine e;
    auto s = MvPortAudioStream::CreateUnopened(record(48000, 0, 2), nullptr, &engineOutput, &e);
    // 30000 frames are more than the 0.2-s ring holds: served in pieces. A spin would
    // never return; the bound is far above the few milliseconds this takes, so a busy
    // machine does not fail it.
    std::vector<float> out(30000 * 2, 9.0f);
    auto t0 = std::chrono::steady_clock::now();
    s->ProcessOutput(out.data(), 30000);
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    for (float v : out) ASSERT_LE(std::fabs(v), 1.0f);
    // 30000 device frames at 48 kHz correspond to 30000 * 44100 / 48000, about 27562 engine
    // frames.
    EXPECT_NEAR(double(e.rendered), 30000.0 * 44100 / 48000, 600.0);
}

TEST(PortAudioConversion, EngineRateDeviceGetsTheDeviceBufferInPieces) {
    Engine e;
    // The device runs at 44100 Hz, the same rate as the engine, so frames pass through without
    // resampling.
    auto s = MvPortAudioStream::CreateUnopened(record(44100, 0, 2), nullptr, &engineOutput, &e);
    std::vector<float> out(512 * 2);
    s->ProcessOutput(out.data(), 512);
    ASSERT_EQ(e.outFrames.size(), 1u);
    EXPECT_EQ(e.outFrames[0], 512);
    std::vector<float> big(5000 * 2);
    s->ProcessOutput(big.data(), 5000);
    ASSERT_EQ(e.outFrames.size(), 3u);
    // The 5000-frame buffer reaches the engine as one call of 4410 frames followed by one of 590.
    EXPECT_EQ(e.outFrames[1], 4410);
    EXPECT_EQ(e.outFrames[2], 590);
}

namespace {
// The fields are atomic because the callback runs on the polling thread while the test thread
// reads them.
struct AtomicCounter {
    std::atomic<int> calls{0};
    std::atomic<int> badFrames{0};
};
int atomicCountingOutput(float* out, int frames, int channels, void* user) {
    auto* c = static_cast<AtomicCounter*>(user);
    // Any call that does not ask for exactly one 220-frame block is counted as bad.
    if (frames != 220) c->badFrames++;
    c->calls++;
    for (int i = 0; i < frames * channels; ++i) out[i] = 0.25f;
    return frames;
}
}  // namespace

TEST(BlockRingOutput, RunsOnAnAlsaDevice) {
    // ALSA's "null" device takes everything at once, so the ring turns quickly.
    AtomicCounter counter;
    {
        TDSoutput out(createAlsaPcmOutput("null"), 1760, 2, &atomicCountingOutput, &counter, true);
        if (!out.IsOpen()) GTEST_SKIP() << "ALSA has no null device here";
        // The loop runs at most 6000 waits of 5 ms each and stops as soon as three engine calls
        // have happened.
        for (int i = 0; i < 6000 && counter.calls.load() < 3; ++i)  // up to 30 s
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(counter.calls.load(), 3);
    EXPECT_EQ(counter.badFrames.load(), 0);
}

TEST(DeviceList, NamesCountsAndChannelNames) {
    JackTestLock lock;
    initAudioDevices();
    int total = getAudioDeviceCount(true, true);
    // The count called with both flags false must equal the count from getDirectSoundDeviceCount.
    EXPECT_EQ(getAudioDeviceCount(false, false), getDirectSoundDeviceCount());
    char name[256];
    for (int i = 0; i < total; ++i) {
        EXPECT_TRUE(getAudioDeviceName(i, name));
        EXPECT_GT(std::strlen(name), 0u);
        EXPECT_GE(getAudioDeviceOutputChannels(i), 1) << name;
        EXPECT_GE(getAudioDeviceInputChannels(i), 0) << name;
    }
    for (int i = 0; i < getDirectSoundDeviceCount(); ++i) {
        // Setting a non-empty marker first lets the check that follows prove the call really wrote
        // an empty name.
        name[0] = 'x';
        EXPECT_TRUE(getAudioChannelName(true, i, 0, name));
        EXPECT_STREQ(name, "");
        EXPECT_EQ(getAudioDeviceInputChannels(i), 0);
    }
    // An index one past the end must fail, and it must also clear the name buffer.
    EXPECT_FALSE(getAudioDeviceName(total, name));
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(getAudioDeviceName(-1, name));
    EXPECT_FALSE(getAudioDeviceName(0, nullptr));
    EXPECT_FALSE(getAudioChannelName(true, total, 0, name));
    EXPECT_EQ(getAudioDeviceOutputChannels(total), 0);
    EXPECT_EQ(getDefaultAudioDevice(), 0);
    // Opening beyond the list clamps to its last device; an empty list opens nothing.
    shutdownAudioDevices();
    // After shutdown the device list is empty.
    EXPECT_EQ(getAudioDeviceCount(true, true), 0);
    // Device index 3 on an empty list opens nothing, and the device then reports 0 output channels
    // and 0 latency.
    MvAudioDevice inert(3, nullptr, nullptr, 512, nullptr, nullptr, 0);
    EXPECT_FALSE(inert.IsOpen());
    EXPECT_EQ(inert.GetOutputChannels(), 0);
    EXPECT_EQ(inert.GetOutputLatency(), 0);
}
