// Sampler slots record the master output through the router's tap; a recording
// then loads into a slot and plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/CMvMixer.h"
#include "audio/MvAudioFileRecorder.h"
#include "audio/MvSamplerPlayer.h"
#include "common/MvString.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestSupport.h"

namespace {
// A master bus with a new value in every sample, within full scale.
struct NoiseMixer : MvBusRenderer {
    uint32_t seed = 777;
    void Render(float* const*, float* sampler, float* monitor, float* master, int frames) override {
        for (int i = 0; i < 2 * frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            master[i] = (float(seed >> 8) / float(1u << 24) - 0.5f) * 1.6f;
            sampler[i] = 0.0f;
            monitor[i] = 0.0f;
        }
    }
};

struct Tap {
    std::vector<float> master;
};

void samplerTap(float* block, int frames, int channels, void* user) {
    auto* t = static_cast<Tap*>(user);
    t->master.insert(t->master.end(), block, block + size_t(frames) * size_t(channels));
    recordIntoSamplers(block, frames);
}

struct SamplerTable {
    ~SamplerTable() { destroySamplerPlayers(); }
};
}  // namespace

TEST(SamplerRecording, TwoSlotsRecordTheMasterAndTheRecordingPlaysInASlot) {
    SamplerTable table;
    TempDir dir;
    NoiseMixer mixer;
    MvAudioRouter router(&mixer, nullptr, nullptr, 0);
    MvSamplerPlayer* idle = createSamplerPlayer(0);
    MvSamplerPlayer* first = createSamplerPlayer(1);
    MvSamplerPlayer* second = createSamplerPlayer(2);
    ASSERT_TRUE(idle && first && second);
    EXPECT_EQ(getSamplerCount(), 3);
    EXPECT_EQ(first->GetRecordingFileName().toStdString(), "");
    EXPECT_EQ(first->GetRecordingSeconds(), 0.0f);

    const std::string a = dir.file("sample-a.wav"), b = dir.file("sample-b.wav");
    ASSERT_TRUE(first->SetRecording(1, MvString(a.c_str())));
    ASSERT_TRUE(second->SetRecording(1, MvString(b.c_str())));
    Tap tap;
    router.SetOutputTap(&samplerTap, &tap);

    // Three seconds of master in device buffers of several sizes.
    constexpr int kFrames = 3 * 44100;
    std::vector<float> out(2 * 4096);
    int rendered = 0;
    for (int i = 0; rendered < kFrames; ++i) {
        const int frames = std::min(i % 2 ? 441 : 1024, kFrames - rendered);
        router.RenderOutput(out.data(), frames, 2);
        rendered += frames;
    }
    router.SetOutputTap(nullptr, nullptr);
    // The writer thread catches up in its own time: never more than was rendered.
    EXPECT_LE(first->GetRecordingSeconds(), 3.01f);
    EXPECT_TRUE(first->SetRecording(0, MvString()));
    EXPECT_TRUE(second->SetRecording(0, MvString()));
    EXPECT_TRUE(idle->SetRecording(0, MvString()));  // never recorded: nothing to stop
    EXPECT_EQ(first->GetRecordingFileName().toStdString(), a);
    EXPECT_EQ(first->GetRecorder()->GetDroppedBlocks(), 0u);

    ASSERT_EQ(tap.master.size(), size_t(2 * kFrames));
    for (const std::string& file : {a, b}) {
        SCOPED_TRACE(file);
        const std::string bytes = readFileBytes(file);
        ASSERT_EQ(bytes.size(), 44 + tap.master.size() * 2);
        for (size_t i = 0; i < tap.master.size(); ++i) {
            int16_t s;
            std::memcpy(&s, bytes.data() + 44 + 2 * i, 2);
            ASSERT_EQ(s, MvAudioFileRecorder::ToSample(tap.master[i])) << "sample " << i;
        }
    }

    // The recording becomes the slot's sample and plays (from frame 1 in the first block).
    ASSERT_TRUE(first->LoadFile(first->GetRecordingFileName()));
    EXPECT_EQ(first->GetLength(), kFrames);
    first->SetLoop(0);
    first->SetPlaying(1);
    std::vector<float> played(2 * 1024);
    first->Render(played.data(), 1024);
    for (int i = 0; i < 2 * 1024; ++i) {
        const float recorded = float(MvAudioFileRecorder::ToSample(tap.master[2 + size_t(i)])) / 32768.0f;
        ASSERT_NEAR(played[size_t(i)], recorded, 1.0f / 32768.0f) << i;
    }
}
