// The broadcaster: the Vorbis stream it makes, and its connection to an icecast2
// server of the test's own (connect, refusal, stop while connecting, a second
// start, a server that goes away and comes back, mono).
#include <gtest/gtest.h>
#include <shout/shout.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/MvAudioBroadcast.h"
#include "audio/MvEncoderVorbis.h"
#include "support/TestHttpServer.h"
#include "support/TestIcecastServer.h"
#include "support/TestOggVorbis.h"
#include "support/TestSupport.h"

using namespace std::chrono;
using namespace std::chrono_literals;

// libshout's constructor, counted: the shout_t objects the broadcasters of this program
// make (libshout cannot free one whole, so each one made is memory kept).
std::atomic<int> g_shoutsMade{0};
extern "C" shout_t* shout_new(void) {
    using New = shout_t* (*)(void);
    static const New real = reinterpret_cast<New>(dlsym(RTLD_NEXT, "shout_new"));
    g_shoutsMade.fetch_add(1);
    return real ? real() : nullptr;
}

namespace {
constexpr int kRate = 44100;

struct PageCollector : MvEncoderDelegate {
    std::string bytes;
    int calls = 0;
    void OnEncodedData(const unsigned char* h, const unsigned char* b, long hl, long bl) override {
        bytes.append(reinterpret_cast<const char*>(h), size_t(hl));
        bytes.append(reinterpret_cast<const char*>(b), size_t(bl));
        ++calls;
    }
};

// Stereo frames: `left` Hz on the left, `right` Hz on the right, from frame `first`.
std::vector<float> tones(int frames, double left, double right, long long first = 0, float level = 0.5f) {
    std::vector<float> v(size_t(2 * frames));
    for (int i = 0; i < frames; ++i) {
        double t = double(first + i) / kRate;
        v[size_t(2 * i)] = level * float(std::sin(2 * M_PI * left * t));
        v[size_t(2 * i + 1)] = level * float(std::sin(2 * M_PI * right * t));
    }
    return v;
}

template <class F>
bool waitUntil(F f, milliseconds limit) {
    auto end = steady_clock::now() + limit;
    while (!f()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Feeds the broadcaster as the master tap would, in real time, from its own thread.
class Pusher {
public:
    explicit Pusher(MvAudioBroadcast& b) : thread_([this, &b] {
        long long frame = 0;
        auto next = steady_clock::now();
        while (!stop_) {
            auto block = tones(441, 1000, 2000, frame);
            b.PushAudio(block.data(), 441);
            frame += 441;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }) {}
    ~Pusher() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

MvBroadcastSettings settingsFor(int port, const char* password) {
    MvBroadcastSettings s;
    s.port = MvString(std::to_string(port).c_str());
    s.password = MvString(password);
    return s;
}

// The content type the server took from the source's declaration.
bool isOgg(const std::string& type) { return type == "audio/ogg" || type == "application/ogg"; }

bool noLineHas(LogCapture& log, const std::string& secret) {
    for (const auto& line : log.lines())
        if (line.find(secret) != std::string::npos) return false;
    return true;
}

int countLines(LogCapture& log, const std::string& part) {
    int n = 0;
    for (const auto& line : log.lines()) n += line.find(part) != std::string::npos;
    return n;
}

#define NEED_ICECAST()                                                      \
    if (!TestIcecastServer::available()) FAIL() << "icecast2 missing"

const char* kPassword = "pw-Qx7-secret";
}  // namespace

TEST(EncoderVorbis, StreamCarriesHeadersCommentsToneAndEnd) {
    PageCollector pages;
    MvEncoderVorbis encoder(&pages);
    encoder.SetMetadata(MvString("Artist"), MvString("Title"), MvString("Album"));
    ASSERT_EQ(encoder.Init(128000, kRate), 0);
    const int first = encoder.GetSerialNumber();
    for (int i = 0; i < 20; ++i) {
        auto block = tones(kRate / 10, 1000, 2000, (long long)i * kRate / 10);
        encoder.Encode(block.data(), kRate / 10);
    }
    encoder.Finish();
    TestOggVorbis ogg = decodeOggVorbis(pages.bytes);
    ASSERT_TRUE(ogg.ok);
    EXPECT_TRUE(ogg.headersFirst);
    EXPECT_TRUE(ogg.endsWithEndOfStream);
    EXPECT_EQ(ogg.rate, kRate);
    EXPECT_EQ(ogg.channels, 2);
    for (const char* c : {"ENCODER=mivra/oggvorbis", "ARTIST=Artist", "TITLE=Title", "ALBUM=Album"})
        EXPECT_TRUE(ogg.hasComment(c)) << c;
    EXPECT_NEAR(ogg.seconds(), 2.0, 0.01);
    // 1 kHz left, 2 kHz right, each clearly above the other side's tone.
    const size_t from = kRate / 2, n = kRate;
    EXPECT_NEAR(ogg.toneLevel(0, 1000, from, n), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(ogg.toneLevel(1, 2000, from, n), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_LT(ogg.toneLevel(0, 2000, from, n), 0.01);
    EXPECT_LT(ogg.toneLevel(1, 1000, from, n), 0.01);

    // A new stream gets a serial number of its own; empty texts are left out.
    PageCollector again;
    MvEncoderVorbis second(&again);
    second.SetMetadata(MvString(""), MvString("Only"), MvString(""));
    ASSERT_EQ(second.Init(96000, kRate), 0);
    EXPECT_NE(second.GetSerialNumber(), first);
    auto block = tones(kRate, 440, 440);
    second.Encode(block.data(), kRate);
    second.Finish();
    TestOggVorbis other = decodeOggVorbis(again.bytes);
    EXPECT_TRUE(other.hasComment("TITLE=Only"));
    EXPECT_EQ(other.comments.size(), 2u);
}

TEST(EncoderVorbis, MonoSendsTheMeanOfBothSidesAndBadSettingsFail) {
    PageCollector pages;
    MvEncoderVorbis encoder(&pages, 1);
    ASSERT_EQ(encoder.Init(64000, kRate), 0);
    auto block = tones(kRate, 1000, 1000);
    encoder.Encode(block.data(), kRate);
    encoder.Finish();
    TestOggVorbis ogg = decodeOggVorbis(pages.bytes);
    ASSERT_TRUE(ogg.ok);
    EXPECT_EQ(ogg.channels, 1);
    EXPECT_NEAR(ogg.toneLevel(0, 1000, kRate / 4, kRate / 2), 0.5 / std::sqrt(2.0), 0.03);

    PageCollector none;
    MvEncoderVorbis bad(&none);
    EXPECT_EQ(bad.Init(128000, 0), -1);
    EXPECT_EQ(bad.Init(5, kRate), -1);  // no Vorbis mode for 5 bit/s
    bad.Encode(block.data(), kRate);
    bad.Finish();
    EXPECT_EQ(none.calls, 0);
}

TEST(Broadcast, DefaultsReachTheServerAsDeclared) {
    NEED_ICECAST();
    TestIcecastServer server(kPassword);
    ASSERT_TRUE(server.started());
    MvAudioBroadcast broadcast;
    EXPECT_EQ(broadcast.PushAudio(tones(441, 1, 1).data(), 441), 0);  // idle: nothing taken
    broadcast.SetSettings(settingsFor(server.port(), kPassword));
    broadcast.Start();
    ASSERT_TRUE(waitUntil([&] { return broadcast.IsConnected(); }, 60s));
    Pusher pusher(broadcast);
    ASSERT_TRUE(waitUntil([&] { return server.sourceCount() == 1; }, 60s));
    EXPECT_TRUE(isOgg(server.sourceStat("/stream1", "server_type")));
    std::string info = server.sourceStat("/stream1", "audio_info");
    EXPECT_NE(info.find("bitrate=128000"), std::string::npos) << info;
    EXPECT_NE(info.find("samplerate=44100"), std::string::npos) << info;
    EXPECT_NE(info.find("channels=2"), std::string::npos) << info;
    EXPECT_EQ(server.sourceStat("/stream1", "server_name"), "stream1");
    EXPECT_EQ(server.sourceStat("/stream1", "server_description"), "Live music");
    EXPECT_EQ(server.sourceStat("/stream1", "genre"), "Live");
}

TEST(Broadcast, WrongPasswordFailsThreeTimesAndNeverLogsThePassword) {
    NEED_ICECAST();
    TestIcecastServer server(kPassword);
    ASSERT_TRUE(server.started());
    LogCapture log;
    MvAudioBroadcast broadcast;
    const char* wrong = "wrong-Zk9-secret";
    broadcast.SetSettings(settingsFor(server.port(), wrong));
    auto start = steady_clock::now();
    broadcast.Start();
    ASSERT_TRUE(waitUntil([&] { return log.contains("disconnected from broadcast server"); }, 60s));
    double took = duration<double>(steady_clock::now() - start).count();
    std::vector<std::string> wanted = {"Shoutcast failed connect. Failures:1", "Shoutcast failed connect. Failures:2",
                                       "Shoutcast failed connect. Failures:3", "status: NOT connected",
                                       "disconnected from broadcast server"};
    std::vector<std::string> seen;
    for (const auto& line : log.lines())
        for (const auto& w : wanted)
            if (line == w) seen.push_back(line);
    EXPECT_EQ(seen, wanted);
    EXPECT_GE(took, 1.9);  // a second between the attempts
    EXPECT_FALSE(broadcast.IsConnected());
    EXPECT_EQ(broadcast.GetState(), MvAudioBroadcast::kIdle);
    EXPECT_EQ(server.sourceCount(), 0);
    EXPECT_TRUE(noLineHas(log, wrong));
    EXPECT_TRUE(noLineHas(log, kPassword));
    // It stays idle: no further attempts without a new Start.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(countLines(log, "Shoutcast failed connect"), 3);
}

TEST(Broadcast, StopAndDestructionWhileTheServerNeverAnswers) {
    // A server that accepts the connection and then says nothing, holding it far beyond
    // the broadcaster's connect time-out; it counts the connections the client left.
    std::atomic<int> clientLeft{0};
    TestHttpServer silent([&](const TestHttpRequest&, TestHttpResponder& r) {
        if (r.waitForClientToLeave(300000)) ++clientLeft;
    });
    int round = 0;
    for (bool destroyWhileConnecting : {false, true}) {
        ++round;
        auto broadcast = std::make_unique<MvAudioBroadcast>();
        broadcast->SetSettings(settingsFor(silent.port(), kPassword));
        broadcast->Start();
        ASSERT_TRUE(waitUntil([&] { return broadcast->GetState() == MvAudioBroadcast::kConnecting; }, 60s));
        ASSERT_TRUE(waitUntil([&] { return int(silent.requests().size()) == round; }, 60s));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(broadcast->GetState(), MvAudioBroadcast::kConnecting);
        if (!destroyWhileConnecting) {
            broadcast->Stop();
            EXPECT_TRUE(waitUntil([&] { return broadcast->GetState() == MvAudioBroadcast::kIdle; }, 60s));
        }
        broadcast.reset();
        // The stop hung up on the server while the server still held the connection:
        // it did not wait for the connect time-out.
        EXPECT_TRUE(waitUntil([&] { return clientLeft.load() == round; }, 60s));
    }
}

TEST(Broadcast, StartTwiceGivesOneSourceAndStopEndsTheStream) {
    NEED_ICECAST();
    TestIcecastServer server(kPassword);
    ASSERT_TRUE(server.started());
    LogCapture log;
    MvAudioBroadcast broadcast;
    broadcast.SetSettings(settingsFor(server.port(), kPassword));
    broadcast.Start();
    broadcast.Start();  // while connecting
    ASSERT_TRUE(waitUntil([&] { return broadcast.IsConnected(); }, 60s));
    broadcast.Start();  // while connected
    {
        Pusher pusher(broadcast);
        ASSERT_TRUE(waitUntil([&] { return server.sourceCount() == 1; }, 60s));
        EXPECT_TRUE(waitUntil([&] { return broadcast.GetStreamedSeconds() > 0.3f; }, 60s));
        EXPECT_EQ(server.sourceCount(), 1);
        EXPECT_EQ(countLines(log, "status: connected"), 1);
    }
    broadcast.Stop();
    ASSERT_TRUE(waitUntil([&] { return broadcast.GetState() == MvAudioBroadcast::kIdle; }, 60s));
    EXPECT_EQ(broadcast.GetStreamedSeconds(), 0.0f);
    EXPECT_TRUE(waitUntil([&] { return server.sourceCount() == 0; }, 60s));
    EXPECT_TRUE(noLineHas(log, kPassword));
}

TEST(Broadcast, LostServerIsLoggedOnceAndTheStreamComesBack) {
    NEED_ICECAST();
    TestIcecastServer server(kPassword);
    ASSERT_TRUE(server.started());
    LogCapture log;
    const int shoutsBefore = g_shoutsMade.load();
    MvAudioBroadcast broadcast;
    broadcast.SetSettings(settingsFor(server.port(), kPassword));
    broadcast.Start();
    ASSERT_TRUE(waitUntil([&] { return broadcast.IsConnected(); }, 60s));
    Pusher pusher(broadcast);
    ASSERT_TRUE(waitUntil([&] { return server.sourceCount() == 1; }, 60s));

    server.kill();
    ASSERT_TRUE(waitUntil([&] { return !broadcast.IsConnected(); }, 60s));
    const size_t linesAtLoss = log.lines().size();
    // Two attempts at least fail while the server is away.
    ASSERT_TRUE(waitUntil([&] { return countLines(log, "could not be reached again") >= 2; }, 120s));
    ASSERT_TRUE(server.restart());
    ASSERT_TRUE(waitUntil([&] { return broadcast.IsConnected(); }, 60s));
    // A new listener hears the stream again.
    std::string heard;
    ASSERT_TRUE(waitUntil(
        [&] {
            TestStreamReader reader(server.port(), "/stream1", 1.0);
            heard = reader.body();
            return heard.size() > 8000;
        },
        60s));
    EXPECT_EQ(countLines(log, "connection to the broadcast server was lost"), 1);
    EXPECT_EQ(countLines(log, "NOT opened anymore"), 0);
    // At most one line per attempt while the server was away.
    const int attempts = countLines(log, "could not be reached again") + countLines(log, "connected to the server again");
    EXPECT_GE(attempts, 1);
    EXPECT_LE(int(log.lines().size() - linesAtLoss), attempts + 1);
    EXPECT_GT(broadcast.GetStreamedSeconds(), 0.0f);
    EXPECT_TRUE(noLineHas(log, kPassword));
    // Every connection and attempt used the broadcaster's one connection object.
    EXPECT_EQ(g_shoutsMade.load() - shoutsBefore, 1);
}

TEST(Broadcast, MonoAndTheMp3FormatStillSendOgg) {
    NEED_ICECAST();
    TestIcecastServer server(kPassword);
    ASSERT_TRUE(server.started());
    LogCapture log;
    MvAudioBroadcast broadcast;
    MvBroadcastSettings s = settingsFor(server.port(), kPassword);
    s.channels = 1;
    s.format = 1;
    broadcast.SetSettings(s);
    broadcast.Start();
    ASSERT_TRUE(waitUntil([&] { return broadcast.IsConnected(); }, 60s));
    EXPECT_EQ(countLines(log, "MP3 broadcasting is not available"), 1);
    std::string stream;
    {
        Pusher pusher(broadcast);
        ASSERT_TRUE(waitUntil([&] { return server.sourceCount() == 1; }, 60s));
        EXPECT_TRUE(isOgg(server.sourceStat("/stream1", "server_type")));
        EXPECT_NE(server.sourceStat("/stream1", "audio_info").find("channels=1"), std::string::npos);
        // Enough bytes for a few seconds of mono sound, however long they take to come.
        TestStreamReader reader(server.port(), "/stream1", 60.0, 40000);
        stream = reader.body();
    }
    TestOggVorbis ogg = decodeOggVorbis(stream);
    ASSERT_TRUE(ogg.ok);
    EXPECT_EQ(ogg.channels, 1);
    EXPECT_GT(ogg.seconds(), 0.5);
}

TEST(Broadcast, WithoutAPasswordNothingConnects) {
    // No password by default; a server is never asked (none listens on the port).
    EXPECT_TRUE(MvBroadcastSettings().password.isEmpty());
    LogCapture log;
    MvAudioBroadcast broadcast;
    broadcast.SetSettings(settingsFor(9, ""));
    broadcast.Start();
    EXPECT_TRUE(log.contains("broadcast refused: no password is set for the server"));
    EXPECT_EQ(broadcast.GetState(), MvAudioBroadcast::kIdle);
    EXPECT_FALSE(broadcast.IsConnected());
    EXPECT_EQ(broadcast.PushAudio(tones(441, 1, 1).data(), 441), 0);
    EXPECT_EQ(countLines(log, "Shoutcast failed connect"), 0);
}
