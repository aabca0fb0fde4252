// The master output recorded through the router: the file holds exactly the
// master blocks the router rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/CMvMixer.h"
#include "audio/MvAudioFileRecorder.h"
#include "common/MvString.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestSupport.h"

namespace {
// A master bus with a new value in every sample, some of them beyond full scale.
struct SignalMixer : MvBusRenderer {
    uint32_t seed = 12345;
    // Each call advances a 32-bit linear congruential seed per sample, wrapping modulo 2^32, so no
    // two blocks repeat.
    void Render(float* const*, float* sampler, float* monitor, float* master, int frames) override {
        for (int i = 0; i < 2 * frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits over 2^24 give [0, 1); shifting and scaling by 2.6 gives [-1.3,
            // 1.3), so some samples exceed full scale.
            master[i] = (float(seed >> 8) / float(1u << 24) - 0.5f) * 2.6f;
            // Sampler and monitor stay at zero, so only the master carries signal.
            sampler[i] = 0.0f;
            monitor[i] = 0.0f;
        }
    }
};

struct Collected {
    std::vector<float> master;
};

// Appends frames times channels floats from each block the router hands to the tap.
void collect(float* block, int frames, int channels, void* user) {
    auto* c = static_cast<Collected*>(user);
    c->master.insert(c->master.end(), block, block + size_t(frames) * size_t(channels));
}
}  // namespace

TEST(RouterRecording, WavHoldsTheRenderedMasterSampleForSample) {
    TempDir dir;
    SignalMixer mixer;
    MvAudioRouter router(&mixer, nullptr, nullptr, 0);
    auto recorder = std::make_unique<MvAudioFileRecorder>(true, false);
    // Kept before ownership moves to the router, so the counters can be read after recording
    // stops.
    MvAudioFileRecorder* rec = recorder.get();
    router.SetRecorder(std::move(recorder));
    Collected seen;
    std::string file = dir.file("master.wav");
    ASSERT_TRUE(router.StartRecording(MvString(file.c_str())));
    router.SetOutputTap(&collect, &seen);
    // 0.9 s in device buffers of several sizes, faster than real time: it fits the
    // recorder's ring whatever its writer thread does meanwhile.
    std::vector<float> out(2 * 4096);
    int rendered = 0;
    // 39690 frames is 0.9 s; block sizes cycle 4096, 441 and 1024, and the last is cut to the
    // remainder.
    for (int i = 0; rendered < 39690; ++i) {
        int frames = std::min((i % 3 == 0) ? 4096 : (i % 3 == 1) ? 441 : 1024, 39690 - rendered);
        router.RenderOutput(out.data(), frames, 2);
        rendered += frames;
    }
    router.StopRecording();
    EXPECT_FALSE(router.IsRecording());
    EXPECT_EQ(rec->GetDroppedBlocks(), 0u);
    EXPECT_FALSE(rec->HasWriteError());

    ASSERT_EQ(seen.master.size(), size_t(2 * rendered));
    std::string bytes = readFileBytes(file);
    // A 44-byte header plus two bytes per sample.
    ASSERT_EQ(bytes.size(), 44 + seen.master.size() * 2);
    size_t clamped = 0;
    for (size_t i = 0; i < seen.master.size(); ++i) {
        int16_t s;
        std::memcpy(&s, bytes.data() + 44 + 2 * i, 2);
        float x = seen.master[i] * 30000.0f;
        // Scales by 30000, clamps to the 16-bit range and truncates towards zero: 1.2 gives 36000
        // and clamps to 32767, while -0.5 gives -15000.
        int16_t expected = x >= 32767.0f ? 32767 : x <= -32768.0f ? -32768 : int16_t(std::trunc(x));
        clamped += expected == 32767 || expected == -32768;
        ASSERT_EQ(s, expected) << "sample " << i;
    }
    // Makes sure the clamping branch was exercised at least once.
    EXPECT_GT(clamped, 0u);
}

TEST(RouterRecording, TheProgramsRouterHasItsRecorder) {
    TempDir dir;
    CMvMixer mixer(kMixerMaxFrames);
    MvAudioRouter router(&mixer, nullptr, nullptr, 0);
    std::string file = dir.file("mix.aiff");
    EXPECT_TRUE(router.StartRecording(MvString(file.c_str())));
    EXPECT_TRUE(router.IsRecording());
    std::vector<float> out(2 * 512);
    for (int i = 0; i < 20; ++i) router.RenderOutput(out.data(), 512, 2);
    router.StopRecording();
    EXPECT_FALSE(router.IsRecording());
    // A 54-byte header plus 4 bytes per frame for 20 blocks of 512 stereo frames.
    EXPECT_EQ(readFileBytes(file).size(), 54u + 20 * 512 * 4);
    // An .ogg name is refused, so StartRecording returns false.
    EXPECT_FALSE(router.StartRecording(MvString(dir.file("mix.ogg").c_str())));
}
