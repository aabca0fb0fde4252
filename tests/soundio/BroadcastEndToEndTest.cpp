// The master broadcast end to end: a generated track (1 kHz left, 2 kHz right) on a
// real deck plays through its mixer channel, the mixer and the router; the output
// tap hands every master block to the broadcaster, which streams it to an
// icecast2 server of the test's own, where a listener records the stream.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvAudioBroadcast.h"
#include "audio/MvDspVector.h"
#include "common/MvString.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestIcecastServer.h"
#include "support/TestOggVorbis.h"
#include "support/TestSupport.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {
constexpr int kRate = 44100;
constexpr int kTrackSeconds = 14;
constexpr int kStreamSeconds = 10;

template <class F>
bool waitFor(F f, milliseconds limit) {
    auto end = steady_clock::now() + limit;
    while (!f()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void tapIntoBroadcast(float* block, int frames, int channels, void* user) {
    if (channels != 2) return;
    static_cast<MvAudioBroadcast*>(user)->PushAudio(block, frames);
}
}  // namespace

TEST(BroadcastEndToEnd, DeckThroughMixerAndRouterToTheServer) {
    if (!TestIcecastServer::available()) FAIL() << "icecast2 missing";
    const char* password = "e2e-Pw-71";
    TestIcecastServer server(password);
    ASSERT_TRUE(server.started());

    TempDir dir;
    const std::string path = dir.file("tones.wav");
    {
        std::vector<int16_t> samples(size_t(2 * kTrackSeconds * kRate));
        for (int n = 0; n < kTrackSeconds * kRate; ++n) {
            double t = double(n) / kRate;
            samples[size_t(2 * n)] = int16_t(std::lrint(12000.0 * std::sin(2 * M_PI * 1000.0 * t)));
            samples[size_t(2 * n + 1)] = int16_t(std::lrint(12000.0 * std::sin(2 * M_PI * 2000.0 * t)));
        }
        ASSERT_TRUE(decktest::writeWav(path, samples));
    }

    decktest::FakeDatabase database;
    decktest::DatabaseInstall databaseInstall{&database};
    decktest::FakeBrightCrate client;
    decktest::ClientInstall clientInstall{&client};
    initCpuFeatures();
    auto deck = std::make_unique<CSoundSource>(0, MvString("Deck 1"));
    auto channel = std::make_unique<CMvMixerChannel>(deck.get(), nullptr, 0);
    CMvMixer mixer(22050);
    mixer.AddChannel(channel.get());
    mixer.SetFaderResolution(128);
    mixer.SetChannelVolume(0, 127);
    MvAudioRouter router(&mixer, nullptr, nullptr, 0);

    ASSERT_TRUE(deck->LoadSong(MvString(path.c_str()), false, nullptr));
    int status = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            status = deck->TakeLoadStatus();
            return status == CSoundSource::kLoadReady || status == CSoundSource::kLoadFailed;
        },
        120s));
    ASSERT_EQ(status, CSoundSource::kLoadReady);

    LogCapture log;
    MvAudioBroadcast broadcast;
    MvBroadcastSettings settings;
    settings.port = MvString(std::to_string(server.port()).c_str());
    settings.password = MvString(password);
    broadcast.SetSettings(settings);
    router.SetOutputTap(&tapIntoBroadcast, &broadcast);
    broadcast.Start();
    ASSERT_TRUE(waitFor([&] { return broadcast.IsConnected(); }, 60s));

    // The listener starts before the first audio and records until the server
    // ends the stream.
    TestStreamReader reader(server.port(), "/stream1", 60.0);
    ASSERT_TRUE(waitFor([&] { return server.sourceStat("/stream1", "listeners") == "1"; }, 60s));

    // The device's part: 441-frame blocks at up to twice real time for 10 s of audio.
    // The broadcast stages five seconds; the device here never runs more than three
    // seconds ahead of what was sent, so a starved sender on a busy machine slows the
    // test down instead of dropping blocks.
    deck->PlayPause(1);
    std::vector<float> out(2 * 441);
    auto next = steady_clock::now();
    for (int block = 0; block < kStreamSeconds * 100; ++block) {
        while (double(block) / 100.0 - double(broadcast.GetStreamedSeconds()) > 3.0)
            std::this_thread::sleep_for(5ms);
        router.RenderOutput(out.data(), 441, 2);
        next = std::max(next + 5ms, steady_clock::now());
        std::this_thread::sleep_until(next);
    }
    deck->PlayPause(0);
    ASSERT_TRUE(waitFor([&] { return broadcast.GetStreamedSeconds() >= kStreamSeconds - 0.05f; }, 60s));
    EXPECT_NEAR(broadcast.GetStreamedSeconds(), kStreamSeconds, 0.3);
    EXPECT_EQ(broadcast.GetDroppedBlocks(), 0u);

    broadcast.Stop();
    ASSERT_TRUE(waitFor([&] { return broadcast.GetState() == MvAudioBroadcast::kIdle; }, 60s));
    EXPECT_EQ(broadcast.GetStreamedSeconds(), 0.0f);
    EXPECT_TRUE(waitFor([&] { return server.sourceCount() == 0; }, 60s));
    router.SetOutputTap(nullptr, nullptr);

    const std::string stream = reader.body();
    EXPECT_TRUE(reader.closedByServer());
    TestOggVorbis ogg = decodeOggVorbis(stream);
    ASSERT_TRUE(ogg.ok);
    EXPECT_TRUE(ogg.headersFirst);
    EXPECT_TRUE(ogg.endsWithEndOfStream);
    EXPECT_EQ(ogg.rate, kRate);
    EXPECT_EQ(ogg.channels, 2);
    for (const char* c : {"ENCODER=mivra/oggvorbis", "ARTIST=Artist", "TITLE=Title", "ALBUM=Album"})
        EXPECT_TRUE(ogg.hasComment(c)) << c;
    EXPECT_GE(ogg.seconds(), 9.0);
    // The middle of the stream: 1 kHz on the left, 2 kHz on the right.
    const size_t from = size_t(ogg.seconds() / 2 * kRate), n = kRate;
    const double left1k = ogg.toneLevel(0, 1000, from, n), left2k = ogg.toneLevel(0, 2000, from, n);
    const double right1k = ogg.toneLevel(1, 1000, from, n), right2k = ogg.toneLevel(1, 2000, from, n);
    EXPECT_GT(left1k, 0.05);
    EXPECT_GT(right2k, 0.05);
    EXPECT_GT(left1k, 20 * left2k);
    EXPECT_GT(right2k, 20 * right1k);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
}
