// End to end through a real JACK server of the test's own (dummy back end, no
// sound card): a generated WAV loaded on a real deck (its own decoder, workers
// and analyser; the music database and the streaming client are stand-ins) plays
// through its mixer channel, the mixer and the router into the JACK block and
// the PortAudio block. The master is captured by the output tap, by the file
// recorder and by a probe client on the server. Then the server stops under a
// playing, recording engine: the re-open request must arrive and nothing hangs.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/CAudioSignalSource.h"
#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvAudioFileRecorder.h"
#include "audio/MvDspVector.h"
#include "common/MvString.h"
#include "soundio/MvAsioJack.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"
#include "soundio/MvPortAudioStream.h"
#include "support/TestSupport.h"
#include "JackTestLock.h"
#include "JackTestServer.h"

using namespace std::chrono_literals;

namespace {
constexpr int kRate = 44100;
// Seconds played through each block at each rate: the dummy back end runs in real
// time, so the regular runs play 2 s; the DISABLED_ runs play 5 s.
constexpr int kShortPlaySeconds = 2;
constexpr int kLongPlaySeconds = 5;
constexpr int kTrackSeconds = 8;
constexpr int kCaptureFrames = 7 * kRate;
// The deck's sample scale: what a 16-bit sample of the track becomes on the bus.
constexpr float kScale = CSoundSource::kSampleScale;

// The generated track: a 441-Hz tone plus a little noise on the left, an 882-Hz
// tone plus other noise on the right, so that no stretch of it repeats.
struct Track {
    TempDir dir;
    std::string path;
    std::vector<int16_t> samples;
    bool ok = false;
    Track() {
        path = dir.file("tone and noise.wav");
        const int frames = kTrackSeconds * kRate;
        samples.resize(size_t(2 * frames));
        uint32_t seed = 2024;
        auto noise = [&] {
            seed = seed * 1664525u + 1013904223u;
            return int(seed >> 21) - 1024;  // -1024..1023
        };
        for (int n = 0; n < frames; ++n) {
            const double t = double(n) / kRate;
            samples[size_t(2 * n)] = int16_t(std::lrint(9000.0 * std::sin(2 * M_PI * 441.0 * t)) + noise());
            samples[size_t(2 * n + 1)] = int16_t(std::lrint(6000.0 * std::sin(2 * M_PI * 882.0 * t)) + noise());
        }
        ok = decktest::writeWav(path, samples);
    }
    int frames() const { return int(samples.size() / 2); }
    float at(int frame, int channel) const { return float(samples[size_t(2 * frame + channel)]) * kScale; }
    // RMS of one channel over [first, first + count) as the bus carries it.
    double rms(int first, int count, int channel) const {
        double s = 0;
        for (int i = 0; i < count; ++i) s += double(at(first + i, channel)) * at(first + i, channel);
        return count > 0 ? std::sqrt(s / count) : 0.0;
    }
};

const Track& track() {
    static Track t;
    return t;
}

// In front of the deck: notes the blocks the mixer channel asks it for.
struct BlockCounter : CAudioSignalSource {
    CAudioSignalSource* deck = nullptr;
    std::atomic<long long> frames{0};
    std::atomic<int> minBlock{1 << 30};
    std::atomic<int> maxBlock{0};
    void Render(float* block, int n) override {
        deck->Render(block, n);
        frames += n;
        if (n < minBlock) minBlock = n;
        if (n > maxBlock) maxBlock = n;
    }
    void ClearBuffer(float* b, int n) override { deck->ClearBuffer(b, n); }
    float GetBPM() override { return deck->GetBPM(); }
    int GetPosition() override { return deck->GetPosition(); }
    int GetLength() override { return deck->GetLength(); }
    void PrepareRender(int stage) override { deck->PrepareRender(stage); }
};

// The output tap: keeps every master frame (up to kCaptureFrames) it is handed.
struct Capture {
    std::vector<float> frames = std::vector<float>(size_t(2 * kCaptureFrames));
    std::atomic<int> count{0};
    std::atomic<long long> seen{0};
    static void tap(float* block, int n, int channels, void* user) {
        auto* c = static_cast<Capture*>(user);
        int at = c->count.load(std::memory_order_relaxed);
        for (int f = 0; f < n && at < kCaptureFrames; ++f, ++at) {
            c->frames[size_t(2 * at)] = block[f * channels];
            c->frames[size_t(2 * at + 1)] = block[f * channels + 1];
        }
        c->count.store(at, std::memory_order_release);
        c->seen.fetch_add(n, std::memory_order_release);
    }
};

// The engine of the program around one deck: deck 1 with its mixer channel on a
// mixer at full level, the router over that mixer with its file recorder and the
// tap. The channel carries no built-in effects, so the device path can be checked
// frame for frame (the effects are measured on their own).
struct DeckEngine {
    decktest::FakeDatabase database;
    decktest::DatabaseInstall databaseInstall{&database};
    decktest::FakeBrightCrate client;
    decktest::ClientInstall clientInstall{&client};
    std::unique_ptr<CSoundSource> deck;
    BlockCounter counter;
    std::unique_ptr<CMvMixerChannel> channel;
    CMvMixer mixer{kMixerMaxFrames};
    Capture capture;
    MvAudioFileRecorder* recorder = nullptr;  // owned by the router
    std::unique_ptr<MvAudioRouter> router;

    DeckEngine() {
        initCpuFeatures();
        deck = std::make_unique<CSoundSource>(0, MvString("Deck 1"));
        counter.deck = deck.get();
        channel = std::make_unique<CMvMixerChannel>(&counter, nullptr, 1);
        mixer.AddChannel(channel.get());
        mixer.SetFaderResolution(128);
        mixer.SetChannelVolume(0, 127);
        router = std::make_unique<MvAudioRouter>(&mixer, nullptr, nullptr, 0);
        auto rec = std::make_unique<MvAudioFileRecorder>(true, false);
        recorder = rec.get();
        router->SetRecorder(std::move(rec));
        router->SetOutputTap(&Capture::tap, &capture);
    }
    ~DeckEngine() {
        router.reset();  // closes the devices before anything they call goes
        channel.reset();
        deck.reset();
    }
    // Loads the track and waits until it is decoded and analysed.
    bool load() {
        if (!track().ok || !deck->LoadSong(MvString(track().path.c_str()), false, nullptr)) return false;
        int status = 0;
        bool ready = waitUntil(
            [&] {
                status = deck->TakeLoadStatus();
                return status == CSoundSource::kLoadReady || status == CSoundSource::kLoadFailed;
            },
            20s);
        return ready && status == CSoundSource::kLoadReady && deck->GetLength() == track().frames();
    }
    // Every deck output and the sampler bus on the first pair.
    void routeToFirstPair() {
        for (int d = 0; d < 4; ++d) router->SetDeckOutput(d, 1);
        router->SetSamplerMicOutput(1);
    }
};

// A client on the server that listens to everything our process plays.
struct Probe {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<double> sum{0};
    std::atomic<long long> count{0};
    std::atomic<bool> heard{false};
    int status = 0;
    explicit Probe(const std::string& server) {
        // Servers of other test programs may be starting at the same time: retry.
        for (int i = 0; i < 40 && !client; ++i) {
            jack_status_t st{};
            client = jack_client_open("qova-probe", jack_options_t(JackNoStartServer | JackServerName),
                                      &st, server.c_str());
            if (!client) {
                status = int(st);
                std::this_thread::sleep_for(50ms);
            }
        }
        if (!client) return;
        in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Probe::process, this);
        jack_activate(client);
    }
    ~Probe() {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    static int process(jack_nframes_t n, void* arg) {
        auto* p = static_cast<Probe*>(arg);
        const float* b = static_cast<const float*>(jack_port_get_buffer(p->in, n));
        jack_nframes_t i = 0;
        if (!p->heard.load()) {
            while (i < n && std::fabs(b[i]) < 1e-9f) ++i;  // the silence before the deck plays
            if (i == n) return 0;
            p->heard.store(true);
        }
        double s = 0;
        for (jack_nframes_t k = i; k < n; ++k) s += double(b[k]) * b[k];
        p->sum.store(p->sum.load() + s);
        p->count.store(p->count.load() + (n - i));
        return 0;
    }
    // Connects the first output port of `client` to the probe.
    bool listenTo(const std::string& clientPrefix) {
        const char** ports = jack_get_ports(client, (clientPrefix + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput);
        bool ok = ports && ports[0] && jack_connect(client, ports[0], jack_port_name(in)) == 0;
        if (ports) jack_free(ports);
        return ok;
    }
    // Starts counting at the first sound heard from now on.
    void restart() {
        heard = false;
        sum = 0;
        count = 0;
    }
    double rms() const { return count ? std::sqrt(sum / double(count)) : 0.0; }
};

struct ReopenWindow : MvAudioMessageTarget {
    std::atomic<int> resets{0};
    std::atomic<int> others{0};
    void postAudioMessage(int message, int wParam) override {
        if (message == kAudioReopenMessage && wParam == kAudioReopenReset)
            ++resets;
        else
            ++others;
    }
};

std::vector<std::string> g_reported;
std::mutex g_reportedMutex;
void recordError(const char* text, const char*) {
    std::lock_guard<std::mutex> lock(g_reportedMutex);
    g_reported.emplace_back(text);
}

// What the engine plays is the track, frame for frame: the mixer at full level may
// move a sample by a rounding step at most, far below one step of the 16-bit track
// (kScale).
constexpr float kSampleTolerance = kScale / 8;

// Ends the test program with a message when it is still armed after `limit`.
class HangWatch {
public:
    HangWatch(const char* what, std::chrono::milliseconds limit)
        : thread_([this, what, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return disarmed_; })) {
                  std::fprintf(stderr, "hang: %s took longer than %lld ms\n", what, (long long)limit.count());
                  std::_Exit(3);
              }
          }) {}
    ~HangWatch() { disarm(); }
    void disarm() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool disarmed_ = false;
    std::thread thread_;
};

int findDevice(const char* part) {
    char name[256];
    for (int i = 0; i < getAudioDeviceCount(true, true); ++i)
        if (getAudioDeviceName(i, name) && std::string(name).find(part) != std::string::npos) return i;
    return -1;
}

// The recorded WAV as interleaved 16-bit samples; empty when it is not one.
std::vector<int16_t> readWavSamples(const std::string& path) {
    std::string bytes = readFileBytes(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0) return {};
    uint32_t dataBytes = 0;
    std::memcpy(&dataBytes, bytes.data() + 40, 4);
    if (dataBytes != bytes.size() - 44) return {};
    std::vector<int16_t> samples(dataBytes / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

// The largest difference between the captured frames [from, from + n) and the
// track's frames from `first` on.
float largestDifference(const Capture& c, int from, int n, int first) {
    float worst = 0;
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            worst = std::max(worst, std::fabs(c.frames[size_t(2 * (from + i) + ch)] - track().at(first + i, ch)));
    return worst;
}

double captureRms(const Capture& c, int from, int n, int channel) {
    double s = 0;
    for (int i = from; i < from + n; ++i) s += double(c.frames[size_t(2 * i + channel)]) * c.frames[size_t(2 * i + channel)];
    return n > 0 ? std::sqrt(s / n) : 0.0;
}

// Plays `seconds` of the track through device `index`, recording the master: the
// device runs first (the new channel's fader ramps up from silence meanwhile),
// then the deck starts from the track's beginning. Checks the tap, the file, the
// deck's advance and the level the server hears.
void playThrough(int index, const std::string& probeTarget, Probe& probe, ReopenWindow& window,
                 int expectBlock, double rate, int seconds) {
    DeckEngine engine;
    ASSERT_TRUE(engine.load()) << "the track did not load";
    TempDir dir;
    const std::string file = dir.file("master.wav");
    ASSERT_TRUE(engine.router->StartRecording(MvString(file.c_str())));
    engine.router->OpenDevices(index, -1, 512, &window, 0);
    ASSERT_TRUE(engine.router->HasMainDevice());
    ASSERT_EQ(engine.router->GetMainOutputChannels(), 2);
    engine.routeToFirstPair();
    ASSERT_TRUE(engine.router->IsSharedOutput());
    ASSERT_TRUE(probe.listenTo(probeTarget));
    probe.restart();
    ASSERT_TRUE(waitUntil([&] { return engine.capture.count.load() >= kRate / 10; }, 10s));

    const double startPosition = engine.deck->position.load();
    engine.deck->PlayPause(1);
    const int playFrames = seconds * kRate;
    ASSERT_TRUE(waitUntil([&] { return engine.deck->position.load() - startPosition >= playFrames; }, 30s))
        << "played " << engine.deck->position.load() - startPosition;
    // What the server heard so far (it hears nothing once the device closes).
    const double probeRms = probe.rms();
    const long long probeFrames = probe.count.load();
    engine.router->OpenDevices(-1, -1, 512, &window, 0);  // closes the device
    engine.router->StopRecording();
    engine.deck->PlayPause(0);
    const double played = engine.deck->position.load() - startPosition;

    // Every frame the deck rendered reached the tap: silence until the play, then
    // as many frames as the deck moved on; none was dropped or played twice.
    const Capture& capture = engine.capture;
    const int total = capture.count.load();
    ASSERT_EQ(capture.seen.load(), total) << "more than the capture holds";
    EXPECT_EQ(engine.counter.frames.load(), total);
    // (The equaliser keeps a tiny offset against denormals on a silent channel.)
    auto isSilent = [&](int i) {
        return std::fabs(capture.frames[size_t(2 * i)]) < 1e-9f && std::fabs(capture.frames[size_t(2 * i + 1)]) < 1e-9f;
    };
    int silent = 0;
    while (silent < total && isSilent(silent)) ++silent;
    ASSERT_GE(silent, kRate / 10);
    EXPECT_EQ(double(total - silent), played);
    EXPECT_GE(total - silent, playFrames);

    // From there the tap holds the track, frame for frame, from the play position.
    int first = -1;
    for (int o = std::max(int(startPosition) - 4, 0); o <= int(startPosition) + 4 && first < 0; ++o)
        if (largestDifference(capture, silent, 64, o) <= kSampleTolerance) first = o;
    ASSERT_GE(first, 0) << "the first frames played are not the track's at " << startPosition;
    const int n = total - silent;
    ASSERT_LE(first + n, track().frames());
    EXPECT_LE(largestDifference(capture, silent, n, first), kSampleTolerance);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(captureRms(capture, silent, n, ch), track().rms(first, n, ch), 1e-6) << "channel " << ch;

    // The file holds the same frames as 16-bit samples (x 30000), nothing dropped.
    EXPECT_EQ(engine.recorder->GetDroppedBlocks(), 0u);
    EXPECT_FALSE(engine.recorder->HasWriteError());
    std::vector<int16_t> recorded = readWavSamples(file);
    ASSERT_EQ(recorded.size(), size_t(2 * total));
    size_t wrong = 0;
    for (size_t i = 0; i < recorded.size(); ++i) wrong += recorded[i] != MvAudioFileRecorder::ToSample(capture.frames[i]);
    EXPECT_EQ(wrong, 0u);
    for (int ch = 0; ch < 2; ++ch) {
        double s = 0;
        for (int i = silent; i < total; ++i) s += double(recorded[size_t(2 * i + ch)]) * recorded[size_t(2 * i + ch)];
        EXPECT_NEAR(std::sqrt(s / n), 30000.0 * track().rms(first, n, ch), 1.0) << "channel " << ch;
    }

    // The server heard the left side at its own rate, at the same level.
    EXPECT_GT(probeFrames, (long long)(rate * (seconds - 0.5)));
    EXPECT_NEAR(probeRms, track().rms(first, n, 0), 0.01 * track().rms(first, n, 0));

    if (expectBlock > 0) {
        EXPECT_EQ(engine.counter.minBlock.load(), expectBlock);
        EXPECT_EQ(engine.counter.maxBlock.load(), expectBlock);
    }
}

struct BlockLog {
    std::atomic<int> inCalls{0}, outCalls{0}, badIn{0}, badOut{0};
    int expect = 0;
    static int in(float*, int frames, int channels, void* u) {
        auto* b = static_cast<BlockLog*>(u);
        b->inCalls++;
        if (frames != b->expect || channels != 2) b->badIn++;
        return frames;
    }
    static int out(float* buf, int frames, int channels, void* u) {
        auto* b = static_cast<BlockLog*>(u);
        b->outCalls++;
        if (frames != b->expect || channels != 2) b->badOut++;
        for (int i = 0; i < frames * channels; ++i) buf[i] = 0.0f;
        return frames;
    }
};

void runAtRate(int rate, int seconds) {
    JackTestLock lock;
    JackTestServer server(rate, 512);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    setAudioDeviceErrorReporter(&recordError);
    initAudioDevices();
    ReopenWindow window;
    {
        Probe probe(server.name());
        ASSERT_NE(probe.client, nullptr) << "jack status 0x" << std::hex << probe.status;

        int jack = findDevice("JACK Audio Connection Kit");
        ASSERT_GE(jack, 0) << "the JACK server is not listed";
        EXPECT_EQ(getAudioDeviceOutputChannels(jack), 2);
        EXPECT_EQ(getAudioDeviceInputChannels(jack), 2);
        char port[64];
        EXPECT_TRUE(getAudioChannelName(true, jack, 1, port));
        EXPECT_STREQ(port, "system:playback_2");
        EXPECT_FALSE(getAudioChannelName(true, jack, 2, port));
        // JACK block: at 48000 Hz 512-frame periods become 470-frame renders, and
        // the input is brought to 44100 Hz the same way.
        BlockLog blocks;
        blocks.expect = rate == 48000 ? 470 : 512;
        int token = openAsioDevice(0, &BlockLog::in, &BlockLog::out, &window, &blocks);
        ASSERT_NE(token, 0);
        EXPECT_TRUE(waitUntil([&] { return blocks.outCalls.load() >= 10; }, 5s));
        closeAsioDevice(token);
        EXPECT_GE(blocks.inCalls.load(), 10);
        EXPECT_EQ(blocks.badIn.load(), 0);
        EXPECT_EQ(blocks.badOut.load(), 0);
        playThrough(jack, "qova-rux3", probe, window, rate == 48000 ? 470 : 512, rate, seconds);

        int pa = findDevice("(JACK)");
        ASSERT_GE(pa, 0) << "PortAudio lists no JACK device";
        // PortAudio block: resampled devices call the engine in 128-frame blocks.
        playThrough(pa, "PortAudio", probe, window, rate == 48000 ? 128 : 0, rate, seconds);
    }
    shutdownAudioDevices();
    EXPECT_EQ(window.resets.load(), 0);  // nothing asked for a re-open while playing
    EXPECT_TRUE(server.stop());
    setAudioDeviceErrorReporter(nullptr);
}
}  // namespace

TEST(JackEndToEnd, PlaysThroughBothBlocksAt44100) { runAtRate(44100, kShortPlaySeconds); }

TEST(JackEndToEnd, PlaysThroughBothBlocksAt48000) { runAtRate(48000, kShortPlaySeconds); }

// The same for five seconds per block (about 25 s in all).
TEST(JackEndToEnd, DISABLED_PlaysFiveSecondsThroughBothBlocksAt44100) { runAtRate(44100, kLongPlaySeconds); }

TEST(JackEndToEnd, DISABLED_PlaysFiveSecondsThroughBothBlocksAt48000) { runAtRate(48000, kLongPlaySeconds); }

namespace {
// The server stops under a playing, recording engine on the JACK block or on
// PortAudio's JACK device. The JACK block asks for a re-open; the GUI's re-open
// then fails (reported once, the device not open). The recording keeps what was
// played, and closing, re-opening and shutting down all return promptly.
void stopServerUnderThePlayingEngine(bool portAudio) {
    JackTestLock lock;
    JackTestServer server(44100, 256);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    setAudioDeviceErrorReporter(&recordError);
    {
        std::lock_guard<std::mutex> lock(g_reportedMutex);
        g_reported.clear();
    }
    int index = 0;
    if (portAudio) {
        initAudioDevices();
        index = findDevice("(JACK)");
        ASSERT_GE(index, 0) << "PortAudio lists no JACK device";
    } else {
        listAsioDrivers();  // the JACK part of the list alone: index 0
        ASSERT_EQ(getAsioDriverCount(), 1);
    }
    ReopenWindow window;
    auto engine = std::make_unique<DeckEngine>();
    ASSERT_TRUE(engine->load());
    TempDir dir;
    const std::string file = dir.file("master.wav");
    ASSERT_TRUE(engine->router->StartRecording(MvString(file.c_str())));
    const double startPosition = engine->deck->position.load();
    engine->deck->PlayPause(1);
    engine->router->OpenDevices(index, -1, 256, &window, 0);
    ASSERT_EQ(engine->router->GetMainOutputChannels(), 2);
    ASSERT_TRUE(waitUntil([&] { return engine->capture.count.load() > kRate / 2; }, 10s));
    if (!portAudio) {
        EXPECT_EQ(engine->router->GetOutputLatency(), 256);
    }

    EXPECT_TRUE(server.stop());
    if (!portAudio) {
        EXPECT_TRUE(waitUntil([&] { return window.resets.load() > 0; }, 10s)) << "no re-open request";
    }

    // A hang here would last for minutes: the watch ends the test program first.
    HangWatch watch("closing the devices after the server stopped", 20s);
    auto t0 = std::chrono::steady_clock::now();
    engine->router->ReopenDevices();
    EXPECT_EQ(engine->router->GetMainOutputChannels(), 0);
    EXPECT_EQ(engine->router->GetOutputLatency(), 0);
    engine->router->StopRecording();
    const int played = engine->capture.count.load();
    EXPECT_EQ(engine->capture.seen.load(), played);
    EXPECT_EQ(readWavSamples(file).size(), size_t(2 * played));
    EXPECT_EQ(engine->deck->position.load() - startPosition, double(played));
    engine.reset();
    if (portAudio)
        shutdownAudioDevices();
    else
        freeAsioDrivers();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    watch.disarm();
    {
        std::lock_guard<std::mutex> lock(g_reportedMutex);
        ASSERT_EQ(g_reported.size(), 1u);
        EXPECT_EQ(g_reported[0], "Can not open this audio device. Please try another one.");
    }
    setAudioDeviceErrorReporter(nullptr);
}
}  // namespace

TEST(JackEndToEnd, ServerShutdownPostsTheReopenRequest) { stopServerUnderThePlayingEngine(false); }

TEST(JackEndToEnd, ServerShutdownUnderPortAudioHangsNothing) { stopServerUnderThePlayingEngine(true); }
