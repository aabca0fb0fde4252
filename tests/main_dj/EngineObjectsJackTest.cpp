// The program's engine objects, made as start-up makes them, on a JACK server of the
// test's own (dummy back end): a generated WAV on deck 1 plays through the real deck,
// channel, mixer and router; the master tap hands every block on (to a stand-in
// video recorder, the broadcaster and the recording sampler slots) and leaves it
// unchanged. Then the server stops under the playing engine: one re-open request
// reaches the GUI thread, which re-opens without hanging.
#include "support/HangWatch.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/MvDspVector.h"
#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvAudioBroadcast.h"
#include "audio/MvAudioFileRecorder.h"
#include "audio/MvSamplerPlayer.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvAudioObjects.h"
#include "soundio/MvAsioJack.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestIcecastServer.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

using namespace std::chrono_literals;

namespace {
constexpr int kRate = 44100;
constexpr int kTrackSeconds = 5;
constexpr int kPlaySeconds = 4;
constexpr int kCaptureFrames = 8 * kRate;
constexpr float kScale = CSoundSource::kSampleScale;

// Tones with a little noise on both sides, so that no stretch repeats.
struct Track {
    TempDir dir;
    std::string path;
    std::vector<int16_t> samples;
    bool ok = false;
    Track() {
        path = dir.file("deck one.wav");
        samples.resize(size_t(2 * kTrackSeconds * kRate));
        uint32_t seed = 46;
        auto noise = [&] {
            seed = seed * 1664525u + 1013904223u;
            return int(seed >> 21) - 1024;
        };
        for (int n = 0; n < kTrackSeconds * kRate; ++n) {
            const double t = double(n) / kRate;
            samples[size_t(2 * n)] = int16_t(std::lrint(9000.0 * std::sin(2 * M_PI * 441.0 * t)) + noise());
            samples[size_t(2 * n + 1)] = int16_t(std::lrint(6000.0 * std::sin(2 * M_PI * 661.5 * t)) + noise());
        }
        ok = decktest::writeWav(path, samples);
    }
    double rms(int first, int count, int channel) const {
        double s = 0;
        for (int i = first; i < first + count; ++i) {
            const double v = samples[size_t(2 * i + channel)] * double(kScale);
            s += v * v;
        }
        return count > 0 ? std::sqrt(s / count) : 0.0;
    }
};

// The stand-in video recorder: the tap's first consumer keeps every frame it gets.
struct Capture {
    std::vector<float> frames = std::vector<float>(size_t(2 * kCaptureFrames));
    std::atomic<int> count{0};
    std::atomic<long long> seen{0};
    std::atomic<int> calls{0};
    static void push(MvVideoRecorder* recorder, const float* block, int n) {
        auto* c = reinterpret_cast<Capture*>(recorder);
        int at = c->count.load(std::memory_order_relaxed);
        for (int f = 0; f < n && at < kCaptureFrames; ++f, ++at) {
            c->frames[size_t(2 * at)] = block[2 * f];
            c->frames[size_t(2 * at + 1)] = block[2 * f + 1];
        }
        c->count.store(at, std::memory_order_release);
        c->seen.fetch_add(n, std::memory_order_release);
        c->calls.fetch_add(1, std::memory_order_relaxed);
    }
    bool silent(int i) const {
        return std::fabs(frames[size_t(2 * i)]) < 1e-9f && std::fabs(frames[size_t(2 * i + 1)]) < 1e-9f;
    }
};

// The track from a frame on, as a deck plays it.
struct TrackSource : CAudioSignalSource {
    const Track* track;
    int at;
    TrackSource(const Track* t, int first) : track(t), at(first) {}
    void Render(float* block, int frames) override {
        for (int f = 0; f < frames; ++f, ++at)
            for (int ch = 0; ch < 2; ++ch)
                block[2 * f + ch] = at < kTrackSeconds * kRate ? track->samples[size_t(2 * at + ch)] * kScale : 0.0f;
    }
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return 0.0f; }
    int GetPosition() override { return at; }
    int GetLength() override { return kTrackSeconds * kRate; }
    void PrepareRender(int) override {}
};

// RMS per side of n frames of the track from `first` through a deck channel in its
// start state, in the blocks of the server's period.
std::vector<double> referenceRms(const Track& track, int first, int n) {
    TrackSource source(&track, first);
    CMvMixerChannel channel(&source, nullptr, 0);
    std::vector<float> block(2 * 512);
    double s[2] = {0, 0};
    for (int done = 0; done < n;) {
        const int k = std::min(512, n - done);
        channel.PrepareRender(0);
        channel.PrepareRender(1);
        channel.PrepareRender(2);
        channel.Render(block.data(), k);
        for (int f = 0; f < k; ++f)
            for (int ch = 0; ch < 2; ++ch) s[ch] += double(block[size_t(2 * f + ch)]) * block[size_t(2 * f + ch)];
        done += k;
    }
    return {std::sqrt(s[0] / n), std::sqrt(s[1] / n)};
}

// The main window's side of the device layer.
struct WindowTarget : MvAudioMessageTarget {
    std::atomic<int> messages{0};
    void postAudioMessage(int message, int wParam) override {
        ++messages;
        asyncAudioMessageTarget()->postAudioMessage(message, wParam);
    }
};

int findDevice(const char* part) {
    char name[256];
    for (int i = 0; i < getAudioDeviceCount(true, true); ++i)
        if (getAudioDeviceName(i, name) && std::string(name).find(part) != std::string::npos) return i;
    return -1;
}

std::vector<int16_t> readWavSamples(const std::string& path) {
    std::string bytes = readFileBytes(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0) return {};
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

std::vector<std::string> g_reported;
std::mutex g_reportedMutex;
void recordError(const char* text, const char*) {
    std::lock_guard<std::mutex> lock(g_reportedMutex);
    g_reported.emplace_back(text);
}

// The engine of the program with a stand-in music database and streaming client;
// deleted in shutdown order.
struct Engine {
    decktest::FakeDatabase database;
    decktest::DatabaseInstall databaseInstall{&database};
    decktest::FakeBrightCrate client;
    decktest::ClientInstall clientInstall{&client};
    Capture capture;
    MvVideoRecorder* realRecorder = nullptr;
    Engine() {
        initCpuFeatures();
        setAudioObjectsSetup(MvAudioObjectsSetup());
        createAudioObjects();
        realRecorder = g_videoRecorder;
        g_videoRecorder = reinterpret_cast<MvVideoRecorder*>(&capture);
        setVideoRecorderAudioPush(&Capture::push);
        startDeckWorker();
        installMasterTap();
    }
    ~Engine() {
        stopDeckWorker();
        removeMasterTap();
        g_videoRecorder = realRecorder;
        deleteAudioObjects();
        setVideoRecorderAudioPush(nullptr);
    }
    bool load(const Track& track) {
        if (!track.ok || !g_decks[0]->LoadSong(MvString(track.path.c_str()), false, nullptr)) return false;
        int status = 0;
        const bool ready = waitUntil(
            [&] {
                status = g_decks[0]->TakeLoadStatus();
                return status == CSoundSource::kLoadReady || status == CSoundSource::kLoadFailed;
            },
            60s);
        return ready && status == CSoundSource::kLoadReady && g_decks[0]->GetLength() == kTrackSeconds * kRate;
    }
    double played(double start) const { return g_decks[0]->position.load() - start; }
};

}  // namespace

TEST(EngineObjectsJack, DeckOnePlaysThroughTheObjectsAndTheTapFeedsEveryConsumerUnchanged) {
    JackTestLock lock;
    JackTestServer server(kRate, 512);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    static Track track;
    ASSERT_TRUE(track.ok);
    setAudioDeviceErrorReporter(&recordError);
    initAudioDevices();
    const int jack = findDevice("JACK Audio Connection Kit");
    ASSERT_GE(jack, 0) << "the JACK server is not listed";
    {
        Engine engine;
        ASSERT_TRUE(engine.load(track));
        TempDir dir;
        const std::string master = dir.file("master.wav"), sample = dir.file("sample-1.wav");
        ASSERT_TRUE(g_audioRouter->StartRecording(MvString(master.c_str())));
        WindowTarget window;
        g_audioRouter->OpenDevices(jack, -1, 512, &window, 0);
        ASSERT_TRUE(g_audioRouter->HasMainDevice());
        for (int d = 0; d < 4; ++d) g_audioRouter->SetDeckOutput(d, 1);
        g_audioRouter->SetSamplerMicOutput(1);
        ASSERT_TRUE(waitUntil([&] { return engine.capture.count.load() >= kRate / 10; }, 60s));
        EXPECT_EQ(g_broadcaster->GetState(), MvAudioBroadcast::kIdle);

        // The broadcaster streams from the second second to the third when an
        // icecast2 server is at hand.
        std::unique_ptr<TestIcecastServer> icecast;
        if (TestIcecastServer::available()) {
            icecast = std::make_unique<TestIcecastServer>("engine-Pw-46");
            if (!icecast->started()) icecast.reset();
        }

        const double start = g_decks[0]->position.load();
        g_decks[0]->PlayPause(1);
        ASSERT_TRUE(waitUntil([&] { return engine.played(start) >= kRate; }, 60s));
        ASSERT_TRUE(g_samplers[0]->SetRecording(1, MvString(sample.c_str())));
        std::chrono::steady_clock::time_point broadcastStart;
        if (icecast) {
            MvBroadcastSettings settings;
            settings.port = MvString(std::to_string(icecast->port()).c_str());
            settings.password = MvString("engine-Pw-46");
            g_broadcaster->SetSettings(settings);
            broadcastStart = std::chrono::steady_clock::now();
            g_broadcaster->Start();
        }
        ASSERT_TRUE(waitUntil([&] { return engine.played(start) >= 5 * kRate / 2; }, 60s));
        EXPECT_TRUE(g_samplers[0]->SetRecording(0, MvString()));
        float streamed = 0.0f;
        double broadcastWindow = 0.0;
        if (icecast) {
            EXPECT_TRUE(waitUntil([&] { return g_broadcaster->IsConnected(); }, 60s));
            EXPECT_TRUE(waitUntil([&] { return g_broadcaster->GetStreamedSeconds() > 0.2f; }, 60s));
            streamed = g_broadcaster->GetStreamedSeconds();
            broadcastWindow = std::chrono::duration<double>(std::chrono::steady_clock::now() - broadcastStart).count();
            g_broadcaster->Stop();
        }
        ASSERT_TRUE(waitUntil([&] { return engine.played(start) >= kPlaySeconds * kRate; }, 60s));
        g_audioRouter->OpenDevices(-1, -1, 512, &window, 0);  // closes the device: no block after this
        g_audioRouter->StopRecording();
        g_decks[0]->PlayPause(0);
        const double played = engine.played(start);
        EXPECT_EQ(window.messages.load(), 0) << "nothing asked for a re-open while playing";

        // Every master block reached the tap: silence, then as many frames as the deck moved on.
        const Capture& c = engine.capture;
        const int total = c.count.load();
        ASSERT_EQ(c.seen.load(), total) << "more than the capture holds";
        int silent = 0;
        while (silent < total && c.silent(silent)) ++silent;
        ASSERT_GE(silent, kRate / 10);
        const int n = total - silent;
        EXPECT_EQ(double(n), played);
        EXPECT_GE(n, kPlaySeconds * kRate);
        EXPECT_GT(c.calls.load(), total / 512 - 1) << "one call per block";

        // Its level is the track's through a deck channel in its start state (built-in
        // effects as created), the channel fader, the crossfader (deck A on side A) and
        // the master.
        const double gain = double(g_mixer->GetChannelFaderGain(0)) * g_mixer->GetChannelCrossfaderGain(0) *
                            g_mixer->GetMasterEffectiveGain();
        EXPECT_GT(gain, 0.5);
        const int first = int(std::lround(start));
        std::vector<double> expected = referenceRms(track, first, n);
        for (int ch = 0; ch < 2; ++ch) {
            double s = 0;
            for (int i = silent; i < total; ++i) s += double(c.frames[size_t(2 * i + ch)]) * c.frames[size_t(2 * i + ch)];
            EXPECT_NEAR(std::sqrt(s / n), gain * expected[size_t(ch)], 0.02 * gain * expected[size_t(ch)])
                << "channel " << ch << "; the track itself: " << gain * track.rms(first, n, ch);
        }

        // The router's recorder writes the block after the tap: the same frames, so the
        // tap left the block as it was.
        const std::vector<int16_t> recorded = readWavSamples(master);
        ASSERT_EQ(recorded.size(), size_t(2 * total));
        size_t changed = 0;
        for (size_t i = 0; i < recorded.size(); ++i) changed += recorded[i] != MvAudioFileRecorder::ToSample(c.frames[i]);
        EXPECT_EQ(changed, 0u);

        // The recording sampler slot got the blocks of its running time only: one
        // unbroken stretch of the master, from the second second to the third.
        const std::vector<int16_t> taken = readWavSamples(sample);
        const size_t takenFrames = taken.size() / 2;
        EXPECT_GT(takenFrames, size_t(kRate));
        EXPECT_LT(takenFrames, size_t(5 * kRate / 2));
        long at = -1;
        for (int i = silent; i + int(takenFrames) <= total && at < 0; ++i) {
            bool same = true;
            for (int k = 0; k < 64 && same; ++k) same = taken[size_t(k)] == MvAudioFileRecorder::ToSample(c.frames[size_t(2 * i) + size_t(k)]);
            if (same) at = i;
        }
        ASSERT_GE(at, long(silent + kRate / 2)) << "the slot's recording is not a stretch after the first second";
        size_t differ = 0;
        for (size_t i = 0; i < taken.size(); ++i) differ += taken[i] != MvAudioFileRecorder::ToSample(c.frames[size_t(2 * at) + i]);
        EXPECT_EQ(differ, 0u);
        for (int s = 1; s < 8; ++s) EXPECT_EQ(g_samplers[s]->GetRecorder(), nullptr) << "slot " << s << " never recorded";

        // The broadcaster took the master only while it ran.
        if (icecast) {
            EXPECT_GT(streamed, 0.2f);
            EXPECT_LE(streamed, broadcastWindow + 0.3) << "more audio than the broadcast ran";
            EXPECT_EQ(g_broadcaster->GetDroppedBlocks(), 0u);
        }
    }
    shutdownAudioDevices();
    EXPECT_TRUE(server.stop());
    setAudioDeviceErrorReporter(nullptr);
}

namespace {
// The main window's asynchronous messages: queued as menu command 16 and handled on
// the GUI thread.
class MessageWindow : public wxEvtHandler {
public:
    std::vector<std::pair<int, int>> delivered;
    bool allOnGuiThread = true;
    MessageWindow() {
        Bind(wxEVT_MENU, &MessageWindow::onMenu, this, 16);
        setAsyncMessageSink([this](int type, int kind) {
            auto* event = new wxCommandEvent(wxEVT_MENU, 16);
            event->SetInt(type);
            event->SetExtraLong(kind);
            wxQueueEvent(this, event);
        });
    }
    ~MessageWindow() override { setAsyncMessageSink(nullptr); }

private:
    void onMenu(wxCommandEvent& e) {
        allOnGuiThread = allOnGuiThread && wxThread::IsMain();
        delivered.emplace_back(e.GetInt(), int(e.GetExtraLong()));
        onAsyncMessage(e.GetInt(), int(e.GetExtraLong()));
    }
};
}  // namespace

TEST(EngineObjectsJack, StoppingTheServerPostsOneReopenThatTheGuiThreadCarriesOut) {
    ASSERT_TRUE(startToolkitForTests());
    JackTestLock lock;
    JackTestServer server(kRate, 256);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    static Track track;
    ASSERT_TRUE(track.ok);
    setAudioDeviceErrorReporter(&recordError);
    {
        std::lock_guard<std::mutex> guard(g_reportedMutex);
        g_reported.clear();
    }
    // The JACK part of the device list alone (index 0): PortAudio's own JACK client
    // does not survive the server's end (Pa_Terminate crashes in jack_deactivate).
    listAsioDrivers();
    ASSERT_EQ(getAsioDriverCount(), 1);
    const int jack = 0;
    {
        Engine engine;
        ASSERT_TRUE(engine.load(track));
        MessageWindow messages;
        WindowTarget window;
        g_audioRouter->OpenDevices(jack, -1, 256, &window, 0);
        ASSERT_EQ(g_audioRouter->GetMainOutputChannels(), 2);
        g_decks[0]->PlayPause(1);
        ASSERT_TRUE(waitUntil([&] { return engine.capture.count.load() > kRate / 2; }, 60s));

        EXPECT_TRUE(server.stop());
        HangWatch watch("the re-open after the server stopped", 120s);
        // The GUI thread runs its loop while the request arrives, and half a second
        // longer so that a second request would be seen too.
        std::thread ender([&] {
            waitUntil([&] { return window.messages.load() > 0; }, 60s);
            std::this_thread::sleep_for(500ms);
            wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
        });
        wxTheApp->MainLoop();
        ender.join();
        EXPECT_EQ(window.messages.load(), 1);
        ASSERT_EQ(messages.delivered.size(), 1u);
        EXPECT_EQ(messages.delivered[0], std::make_pair(-1, 0));
        EXPECT_TRUE(messages.allOnGuiThread);
        // The re-open found no server: the device stays closed, reported once.
        EXPECT_FALSE(g_audioRouter->HasMainDevice() && g_audioRouter->GetMainOutputChannels() > 0);
        {
            std::lock_guard<std::mutex> guard(g_reportedMutex);
            EXPECT_EQ(g_reported.size(), 1u);
        }
        g_decks[0]->PlayPause(0);
        // Engine's destructor: the shutdown order, bounded by the watch.
    }
    freeAsioDrivers();
    setAudioDeviceErrorReporter(nullptr);
}
