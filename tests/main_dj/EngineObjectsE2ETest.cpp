// The engine objects through the program's real start-up and shutdown (the in-process
// harness: one start per test process, so each test here runs in a process of its own
// under CTest). Suite name = the CTest name prefix of these end-to-end tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvAudioFileRecorder.h"
#include "audio/MvPreviewPlayer.h"
#include "audio/MvSamplerPlayer.h"
#include "common/MvThread.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvVideoRecorder.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The mixer as start-up leaves it.
void expectTheStartLayout() {
    ASSERT_NE(g_mixer, nullptr);
    ASSERT_EQ(g_mixer->GetChannelCount(), 13);
    for (int d = 0; d < 4; ++d) {
        ASSERT_NE(g_decks[d], nullptr);
        ASSERT_NE(g_deckInputs[d], nullptr);
        EXPECT_EQ(g_mixer->GetChannelSource(d), g_deckChannels[d]);
        EXPECT_EQ(g_deckChannels[d]->GetSource(), g_decks[d]);
        EXPECT_EQ(g_mixer->GetChannelCrossfaderSide(d), d % 2) << "decks A and C on side A";
        EXPECT_EQ(g_mixer->GetChannelVolume(d), 127);
        EXPECT_EQ(g_mixer->GetChannelCueMixBypass(d), 0);
    }
    EXPECT_EQ(g_mixer->GetChannelSource(4), g_previewPlayer);
    EXPECT_EQ(g_mixer->GetChannelMonitorLevel(4), 127);
    EXPECT_EQ(g_mixer->GetChannelCueMixBypass(4), 1);
    EXPECT_EQ(g_mixer->GetChannelCrossfaderSide(4), -1);
    for (int s = 0; s < 8; ++s) {
        ASSERT_NE(g_samplers[s], nullptr);
        EXPECT_EQ(g_mixer->GetChannelSource(5 + s), g_samplers[s]);
        EXPECT_EQ(g_mixer->GetChannelVolume(5 + s), 127);
        EXPECT_EQ(g_mixer->GetChannelMonitorLevel(5 + s), 110);
        EXPECT_EQ(g_mixer->GetChannelCueMixBypass(5 + s), 1);
    }
    EXPECT_EQ(g_mixer->GetMicrophoneChannel(), g_microphoneChannel);
    EXPECT_EQ(g_mixer->GetMasterEffectsChannel(), g_masterEffectsChannel);
    EXPECT_EQ(g_mixer->GetFaderResolution(), 128);
    EXPECT_EQ(g_mixer->GetCrossfaderResolution(), 128);
    EXPECT_EQ(g_mixer->GetCrossfaderCurve(), 50);
    EXPECT_NE(g_limiter, nullptr);
    EXPECT_NE(g_broadcaster, nullptr);
    EXPECT_NE(g_audioRouter, nullptr);
    ASSERT_NE(g_videoRecorder, nullptr);
    EXPECT_FALSE(g_videoRecorder->isRecording());
    // The nodes start with the values the objects give them ("cue_pfl_mix" 63, every
    // deck's effect controls = its channel's values x 1000), read back wherever the
    // slider class exists already.
    MvNodePreset presets[kAudioNodePresetCount];
    ASSERT_EQ(audioNodePresets(presets, kAudioNodePresetCount), kAudioNodePresetCount);
    EXPECT_EQ(presets[0].value, 63);
    MvMainFrame* frame = getMainFrame();
    ASSERT_NE(frame, nullptr);
    for (const MvNodePreset& p : presets) {
        int value = 0;
        if (controlSliderValue(frame->getSkinManager()->getNode(p.nodeId, p.deck), &value)) {
            EXPECT_EQ(value, p.value) << getNodeIdName(p.nodeId) << " of deck " << p.deck;
        }
    }
}

void expectEveryObjectGone() {
    EXPECT_EQ(g_deckWorker, nullptr);
    EXPECT_FALSE(isMasterTapInstalled());
    EXPECT_EQ(g_audioRouter, nullptr);
    EXPECT_EQ(g_mixer, nullptr);
    EXPECT_EQ(g_broadcaster, nullptr);
    EXPECT_EQ(g_previewPlayer, nullptr);
    EXPECT_EQ(g_limiter, nullptr);
    EXPECT_EQ(g_microphoneInput, nullptr);
    EXPECT_EQ(g_microphoneChannel, nullptr);
    EXPECT_EQ(g_masterEffectsChannel, nullptr);
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(g_decks[d], nullptr);
        EXPECT_EQ(g_deckInputs[d], nullptr);
        EXPECT_EQ(g_deckChannels[d], nullptr);
    }
    for (MvSamplerPlayer* s : g_samplers) EXPECT_EQ(s, nullptr);
}

int findDevice(const char* part) {
    char name[256];
    for (int i = 0; i < getAudioDeviceCount(true, true); ++i)
        if (getAudioDeviceName(i, name) && std::string(name).find(part) != std::string::npos) return i;
    return -1;
}

}  // namespace

TEST(e2e_engine_objects, StartUpBuildsTheLayoutAndShutdownRemovesEveryObject) {
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    expectTheStartLayout();
    EXPECT_NE(g_deckWorker, nullptr) << "started at step 25";
    EXPECT_TRUE(isMasterTapInstalled()) << "installed at step 32";
    app.shutDown();
    expectEveryObjectGone();
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
}

// A JACK server of the test's own is listed by the program's start-up; the test opens
// the program's router on it (the preferences open the devices once they apply the
// device keys), plays a track on deck 1 and records the master through a sampler slot,
// which only the tap that start-up installed can feed. Then the program shuts down
// with the deck playing.
TEST(e2e_engine_objects, ADeckPlaysThroughTheRunningProgramAndTheTapFeedsASamplerSlot) {
    JackTestLock lock;
    JackTestServer server(44100, 512);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    TempDir dir;
    const std::string track = dir.file("e2e track.wav"), sample = dir.file("sample-e2e.wav");
    const int frames = 5 * 44100;
    {
        std::vector<int16_t> samples(size_t(2 * frames));
        for (int n = 0; n < frames; ++n) {
            samples[size_t(2 * n)] = int16_t(std::lrint(8000.0 * std::sin(2 * M_PI * 1000.0 * n / 44100.0)));
            samples[size_t(2 * n + 1)] = samples[size_t(2 * n)];
        }
        ASSERT_TRUE(decktest::writeWav(track, samples));
    }
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    expectTheStartLayout();
    const int jack = findDevice("JACK Audio Connection Kit");
    ASSERT_GE(jack, 0) << "the program did not list the JACK server";

    ASSERT_TRUE(g_decks[0]->LoadSong(MvString(track.c_str()), false, nullptr));
    ASSERT_TRUE(app.pumpUntil([&] { return g_decks[0]->GetLength() == frames && g_decks[0]->GetDecodedPercent() >= 100; },
                              30s));
    g_audioRouter->OpenDevices(jack, -1, 512, asyncAudioMessageTarget(), 1);
    ASSERT_EQ(g_audioRouter->GetMainOutputChannels(), 2);
    for (int d = 0; d < 4; ++d) g_audioRouter->SetDeckOutput(d, 1);
    g_audioRouter->SetSamplerMicOutput(1);

    ASSERT_TRUE(g_samplers[0]->SetRecording(1, MvString(sample.c_str())));
    const double start = g_decks[0]->position.load();
    g_decks[0]->PlayPause(1);
    ASSERT_TRUE(app.pumpUntil([&] { return g_decks[0]->position.load() - start >= 1.5 * 44100; }, 30s));
    EXPECT_TRUE(g_samplers[0]->SetRecording(0, MvString()));
    const std::string bytes = readFileBytes(sample);
    ASSERT_GT(bytes.size(), 44u + 4u * 44100u) << "the slot recorded less than a second";
    double sum = 0;
    const size_t count = (bytes.size() - 44) / 2;
    for (size_t i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, bytes.data() + 44 + 2 * i, 2);
        sum += double(s) * s;
    }
    EXPECT_GT(std::sqrt(sum / double(count)), 1000.0) << "the slot recorded silence";

    app.shutDown();  // with the deck playing and the device open
    expectEveryObjectGone();
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
    EXPECT_TRUE(server.stop());
}
