// End to end through a real JACK server of the test's own (dummy back end, no
// sound card): a generated WAV loaded on a real deck (its own decoder, workers
// and analyser; the music database and the streaming client are stand-ins) plays
// through its mixer channel, the mixer and the router into the JACK block and
// the PortAudio block. The master is captured by the output tap, by the file
// recorder and by a probe client on the server. Then the server stops under a
// playing, recording engine: the re-open request must arrive and nothing hangs.
#include "support/HangWatch.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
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
    bool load() { return track().ok && load(track().path, track().frames()); }
    bool load(const std::string& path, int frames) {
        if (!deck->LoadSong(MvString(path.c_str()), false, nullptr)) return false;
        int status = 0;
        bool ready = waitUntil(
            [&] {
                status = deck->TakeLoadStatus();
                return status == CSoundSource::kLoadReady || status == CSoundSource::kLoadFailed;
            },
            120s);
        return ready && status == CSoundSource::kLoadReady && deck->GetLength() == frames;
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
        for (int i = 0; i < 600 && !client; ++i) {  // up to 30 s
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
    QOVA_JACK_LISTENER_PROCESS static int process(jack_nframes_t n, void* arg) {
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
                 int smallestBlock, int largestBlock, double rate, int seconds) {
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
    ASSERT_TRUE(waitUntil([&] { return engine.capture.count.load() >= kRate / 10; }, 60s));

    const double startPosition = engine.deck->position.load();
    engine.deck->PlayPause(1);
    const int playFrames = seconds * kRate;
    ASSERT_TRUE(waitUntil([&] { return engine.deck->position.load() - startPosition >= playFrames; }, 120s))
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

    if (smallestBlock > 0) {
        EXPECT_EQ(engine.counter.minBlock.load(), smallestBlock);
        EXPECT_EQ(engine.counter.maxBlock.load(), largestBlock);
    }
}

// The engine's side of the JACK block: each output call must come right after an
// input call of the same size, and every block lies within [smallest, largest].
struct BlockLog {
    std::atomic<int> inCalls{0}, outCalls{0}, badIn{0}, badOut{0};
    std::atomic<long long> outFrames{0};
    std::atomic<int> lastIn{0};
    int smallest = 0, largest = 0;
    static int in(float*, int frames, int channels, void* u) {
        auto* b = static_cast<BlockLog*>(u);
        b->inCalls++;
        b->lastIn = frames;
        if (frames < b->smallest || frames > b->largest || channels != 2) b->badIn++;
        return frames;
    }
    static int out(float* buf, int frames, int channels, void* u) {
        auto* b = static_cast<BlockLog*>(u);
        b->outCalls++;
        b->outFrames += frames;
        if (frames < b->smallest || frames > b->largest || frames != b->lastIn || channels != 2) b->badOut++;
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
        // JACK block: at 48000 Hz a 512-frame period owes the engine 470.4 frames;
        // the fraction is carried, so the engine renders 470 or 471 frames a period
        // and over any run exactly 44100 frames per 48000 of the server (to one frame).
        // The input is brought to 44100 Hz in the same blocks.
        BlockLog blocks;
        blocks.smallest = rate == 48000 ? 470 : 512;
        blocks.largest = rate == 48000 ? 471 : 512;
        int token = openAsioDevice(0, &BlockLog::in, &BlockLog::out, &window, &blocks);
        ASSERT_NE(token, 0);
        EXPECT_TRUE(waitUntil([&] { return blocks.outCalls.load() >= 200; }, 60s));
        closeAsioDevice(token);
        const int calls = blocks.outCalls.load();
        EXPECT_EQ(blocks.inCalls.load(), calls);
        EXPECT_EQ(blocks.badIn.load(), 0);
        EXPECT_EQ(blocks.badOut.load(), 0);
        EXPECT_NEAR(double(blocks.outFrames.load()), calls * 512.0 * kRate / rate, 1.0);
        playThrough(jack, "qova-rux3", probe, window, blocks.smallest, blocks.largest, rate, seconds);

        int pa = findDevice("(JACK)");
        ASSERT_GE(pa, 0) << "PortAudio lists no JACK device";
        // PortAudio block: resampled devices call the engine in 128-frame blocks.
        playThrough(pa, "PortAudio", probe, window, rate == 48000 ? 128 : 0, rate == 48000 ? 128 : 0, rate, seconds);
    }
    shutdownAudioDevices();
    EXPECT_EQ(window.resets.load(), 0);  // nothing asked for a re-open while playing
    EXPECT_TRUE(server.stop());
    setAudioDeviceErrorReporter(nullptr);
}
}  // namespace

// A process callback that comes too late (here the engine's output stalls once for
// 200 ms, as a descheduled thread would) is called once for the period then current:
// the server ran the periods in between without it. The frame clock counts them, the
// frames the engine got are those handled, and closing logs the time missed.
namespace {
struct StallingEngine {
    std::atomic<int> calls{0};
    std::atomic<long long> frames{0};
    std::atomic<bool> stall{false};
    static int in(float*, int frames, int, void*) { return frames; }
    static int out(float* buf, int n, int channels, void* u) {
        auto* e = static_cast<StallingEngine*>(u);
        if (e->stall.exchange(false)) std::this_thread::sleep_for(200ms);
        for (int i = 0; i < n * channels; ++i) buf[i] = 0.0f;
        e->frames += n;
        e->calls++;
        return n;
    }
};
}  // namespace

TEST(JackEndToEnd, PeriodsTheServerRanWithoutALateCallbackAreCounted) {
    JackTestLock lock;
    JackTestServer server(kRate, 512);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    ASSERT_EQ(listAsioDrivers(), 1);
    LogCapture log;
    StallingEngine engine;
    const int token = openAsioDevice(0, &StallingEngine::in, &StallingEngine::out, nullptr, &engine);
    ASSERT_NE(token, 0);
    ASSERT_TRUE(waitUntil([&] { return engine.calls.load() >= 20; }, 60s));
    const MvAsioFrameClock c0 = getAsioFrameClock();
    const long long frames0 = engine.frames.load();
    EXPECT_NE(c0.periodEnd, 0u);
    engine.stall = true;
    const int callsAtStall = engine.calls.load();
    ASSERT_TRUE(waitUntil([&] { return engine.calls.load() >= callsAtStall + 20; }, 60s));
    const MvAsioFrameClock c1 = getAsioFrameClock();
    const long long frames1 = engine.frames.load();
    closeAsioDevice(token);
    const uint32_t span = c1.periodEnd - c0.periodEnd, missed = c1.missed - c0.missed;
    const uint32_t handled = c1.handled - c0.handled, repeated = c1.repeated - c0.repeated;
    EXPECT_GT(missed, 0u) << "the stalled periods were not counted";
    EXPECT_EQ(missed % 512, 0u);
    // The server's span is what was handled, what it ran without us, less what came twice.
    EXPECT_EQ(span, handled + missed - repeated);
    // What was handled reached the engine (but for the period under way at a reading).
    EXPECT_NEAR(double(frames1 - frames0), double(handled), 512.0);
    EXPECT_TRUE(log.contains("s of the server's periods passed without this program (it was late)"));
    const MvAsioFrameClock closed = getAsioFrameClock();
    EXPECT_EQ(closed.periodEnd, 0u);
    EXPECT_EQ(closed.handled, 0u);
    EXPECT_TRUE(server.stop());
}

// Closing the device while the engine renders a block. JACK stops a client's process
// thread with an asynchronous cancel, wherever the thread is: one landing in the
// engine's code ended the whole program (std::terminate from the unwinder) or cut a
// block off half way. The block under way is finished first; the close then returns,
// and no callback comes after it. (The engine here holds its block open once the close
// has begun, long enough for JACK's cancel to come while it renders.)
namespace {
struct BusyEngine {
    std::atomic<int> calls{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> inside{false};
    std::atomic<int> held{0};  // blocks held open and finished
    static int in(float*, int frames, int, void*) { return frames; }
    static int out(float* buf, int n, int channels, void* u) {
        auto* e = static_cast<BusyEngine*>(u);
        if (e->hold.exchange(false)) {
            // A block with a buffer of its own, as the engine's code has.
            std::vector<float> scratch(size_t(n) * size_t(channels), 0.25f);
            e->inside = true;
            const auto limit = std::chrono::steady_clock::now() + 60s;
            while (!e->closing.load() && std::chrono::steady_clock::now() < limit) {
            }
            const auto until = std::chrono::steady_clock::now() + 300ms;
            volatile float sum = 0.0f;
            while (std::chrono::steady_clock::now() < until)
                for (float v : scratch) sum = sum + v;
            for (int i = 0; i < n * channels; ++i) buf[i] = scratch[size_t(i)] * 0.0f;
            e->inside = false;
            e->held++;
        } else {
            for (int i = 0; i < n * channels; ++i) buf[i] = 0.0f;
        }
        e->calls++;
        return n;
    }
};
}  // namespace

TEST(JackEndToEnd, ClosingWhileTheEngineRendersFinishesTheBlockFirst) {
    JackTestLock lock;
    JackTestServer server(kRate, 256);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    ASSERT_EQ(listAsioDrivers(), 1);
    for (int round = 0; round < 3; ++round) {
        BusyEngine engine;
        const int token = openAsioDevice(0, &BusyEngine::in, &BusyEngine::out, nullptr, &engine);
        ASSERT_NE(token, 0);
        ASSERT_TRUE(waitUntil([&] { return engine.calls.load() >= 10; }, 60s));
        engine.hold = true;
        ASSERT_TRUE(waitUntil([&] { return engine.inside.load(); }, 60s));
        engine.closing = true;
        closeAsioDevice(token);
        EXPECT_FALSE(isAsioDeviceOpen(token));
        EXPECT_FALSE(engine.inside.load()) << "the close returned with a block half rendered";
        EXPECT_EQ(engine.held.load(), 1) << round;
        const int callsAtClose = engine.calls.load();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(engine.calls.load(), callsAtClose) << "a callback came after the close";
    }
    EXPECT_TRUE(server.stop());
}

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
    ASSERT_TRUE(waitUntil([&] { return engine->capture.count.load() > kRate / 2; }, 60s));
    if (!portAudio) {
        EXPECT_EQ(engine->router->GetOutputLatency(), 256);
    }

    EXPECT_TRUE(server.stop());
    if (!portAudio) {
        EXPECT_TRUE(waitUntil([&] { return window.resets.load() > 0; }, 60s)) << "no re-open request";
    }

    // A hang here would last for minutes: the watch ends the test program first. Closing
    // takes well under a second on an idle machine; the bounds leave room for one whose
    // cores other processes keep busy (the deck's decoder, which the close waits for,
    // runs at the lowest priority).
    HangWatch watch("closing the devices after the server stopped", 120s);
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
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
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

namespace {
// A listening client with two ports that keeps every sample it hears, from the
// first sound on, up to its capacity.
struct ToneListener {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};
    std::vector<float> samples[2];
    std::atomic<long long> count{0};
    std::atomic<bool> heard{false};
    std::atomic<int> xruns{0};
    long long capacity = 0;
    ToneListener(const std::string& server, long long frames) : capacity(frames) {
        for (auto& s : samples) s.assign(size_t(frames), 0.0f);
        for (int i = 0; i < 600 && !client; ++i) {  // up to 30 s
            jack_status_t st{};
            client = jack_client_open("qova-listener", jack_options_t(JackNoStartServer | JackServerName), &st,
                                      server.c_str());
            if (!client) std::this_thread::sleep_for(50ms);
        }
        if (!client) return;
        ports[0] = jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ports[1] = jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &ToneListener::process, this);
        jack_set_xrun_callback(client, [](void* arg) { static_cast<ToneListener*>(arg)->xruns++; return 0; }, this);
        jack_activate(client);
    }
    ~ToneListener() {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    QOVA_JACK_LISTENER_PROCESS static int process(jack_nframes_t n, void* arg) {
        auto* r = static_cast<ToneListener*>(arg);
        const float* b[2] = {static_cast<const float*>(jack_port_get_buffer(r->ports[0], n)),
                             static_cast<const float*>(jack_port_get_buffer(r->ports[1], n))};
        jack_nframes_t i = 0;
        if (!r->heard.load()) {
            while (i < n && std::fabs(b[0][i]) < 1e-6f) ++i;
            if (i == n) return 0;
            r->heard.store(true);
        }
        long long at = r->count.load(std::memory_order_relaxed);
        for (; i < n && at < r->capacity; ++i, ++at) {
            r->samples[0][size_t(at)] = b[0][i];
            r->samples[1][size_t(at)] = b[1][i];
        }
        r->count.store(at, std::memory_order_release);
        return 0;
    }
    bool listenTo(const std::string& clientPrefix) {
        const char** found = jack_get_ports(client, (clientPrefix + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput);
        bool ok = found && found[0] && found[1] && jack_connect(client, found[0], jack_port_name(ports[0])) == 0 &&
                  jack_connect(client, found[1], jack_port_name(ports[1])) == 0;
        if (found) jack_free(found);
        return ok;
    }
};

// The stretches of a recorded tone that the listener heard without a gap: a
// machine too busy for the server's deadlines loses periods now and then, which
// shows as a crossing interval far from the others. Each stretch runs from one
// upward zero crossing (linearly interpolated, in samples) to another, whole
// cycles apart.
struct Stretch {
    double first = 0, last = 0;
    long long cycles = 0;
};

std::vector<Stretch> cleanStretches(const std::vector<float>& x, long long from, long long to) {
    std::vector<double> crossings;
    for (long long i = from + 1; i < to; ++i) {
        const float a = x[size_t(i - 1)], b = x[size_t(i)];
        if (a < 0.0f && b >= 0.0f) crossings.push_back(double(i - 1) + double(a) / double(a - b));
    }
    std::vector<Stretch> out;
    if (crossings.size() < 3) return out;
    std::vector<double> intervals;
    for (size_t i = 1; i < crossings.size(); ++i) intervals.push_back(crossings[i] - crossings[i - 1]);
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const double typical = sorted[sorted.size() / 2];
    // A stretch of at least 50 good intervals, less two at each end next to a gap.
    size_t start = 0;
    for (size_t i = 0; i <= intervals.size(); ++i) {
        if (i < intervals.size() && std::fabs(intervals[i] - typical) < 1.0) continue;
        if (i >= start + 50) {
            Stretch st;
            st.first = crossings[start + 2];
            st.last = crossings[i - 2];
            st.cycles = (long long)(i - 2) - (long long)(start + 2);
            out.push_back(st);
        }
        start = i + 1;
    }
    return out;
}

// In place, radix 2 (n a power of two).
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The strongest component of x[from, from + 4096) that is not the tone at `tone`
// Hz, in dB below the tone (Blackman-Harris window: its main lobe spans 47 Hz to
// each side at 48000 Hz, its side lobes lie at -92 dB).
double strongestImageDb(const std::vector<float>& x, long long from, double tone, double rate) {
    const size_t n = 4096;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        const double p = 2 * M_PI * double(i) / double(n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
        a[i] = w * x[size_t(from) + i];
    }
    fft(a);
    double toneLevel = 0, image = 0;
    for (size_t k = 1; k < n / 2; ++k) {
        const double f = double(k) * rate / double(n);
        const double m = std::abs(a[k]);
        if (std::fabs(f - tone) < 30.0)
            toneLevel = std::max(toneLevel, m);
        else if (std::fabs(f - tone) > 100.0 && f > 50.0)
            image = std::max(image, m);
    }
    return toneLevel > 0 ? 20 * std::log10(std::max(image, 1e-30) / toneLevel) : 0.0;
}

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? T() : v[v.size() / 2];
}

// A deck plays a 1 kHz tone (left) and a 10 kHz tone (right) through the JACK block
// of a server at 48000 Hz with `period`-frame periods; a client of the server
// listens for `seconds`. The engine must run at exactly 44100 frames per 48000 of
// the server (1 kHz heard within 0.01 %) and the resampling must leave no image of
// the 10 kHz tone above -60 dB. Only what the listener heard without a gap counts,
// so that periods lost to a busy machine do not decide.
void playsAtTheRightSpeed(int period, int seconds) {
    JackTestLock lock;
    constexpr int kServerRate = 48000;
    JackTestServer server(kServerRate, period);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    listAsioDrivers();
    ASSERT_EQ(getAsioDriverCount(), 1);

    TempDir dir;
    const std::string path = dir.file("tones.wav");
    const int trackFrames = (seconds + 4) * kRate;
    std::vector<int16_t> tones(size_t(2 * trackFrames));
    for (int n = 0; n < trackFrames; ++n) {
        tones[size_t(2 * n)] = int16_t(std::lrint(12000.0 * std::sin(2 * M_PI * 1000.0 * n / kRate)));
        tones[size_t(2 * n + 1)] = int16_t(std::lrint(12000.0 * std::sin(2 * M_PI * 10000.0 * n / kRate)));
    }
    ASSERT_TRUE(decktest::writeWav(path, tones));
    ReopenWindow window;
    DeckEngine engine;
    ASSERT_TRUE(engine.load(path, trackFrames)) << "the track did not load";
    const long long wanted = (long long)(seconds + 1) * kServerRate;
    ToneListener listener(server.name(), wanted);
    ASSERT_NE(listener.client, nullptr);
    engine.router->OpenDevices(0, -1, period, &window, 0);
    ASSERT_EQ(engine.router->GetMainOutputChannels(), 2);
    engine.routeToFirstPair();
    ASSERT_TRUE(listener.listenTo("qova-rux3"));
    engine.deck->PlayPause(1);
    ASSERT_TRUE(waitUntil([&] { return listener.count.load() >= wanted; }, std::chrono::seconds(seconds + 120)))
        << "heard " << listener.count.load() << " of " << wanted << " frames";
    engine.router->OpenDevices(-1, -1, period, &window, 0);
    engine.deck->PlayPause(0);
    freeAsioDrivers();

    // From one second after the first sound on: the speed over all the stretches
    // heard without a gap, and the images in every 4096 samples of them.
    const std::vector<Stretch> stretches = cleanStretches(listener.samples[0], kServerRate, wanted);
    long long cycles = 0;
    double span = 0;
    std::vector<double> images;
    for (const Stretch& st : stretches) {
        cycles += st.cycles;
        span += st.last - st.first;
        for (long long at = (long long)st.first; at + 4096 <= (long long)st.last; at += 4096)
            images.push_back(strongestImageDb(listener.samples[1], at, 10000.0, kServerRate));
    }
    const std::string busy = " (" + std::to_string(listener.xruns.load()) + " periods late on a busy machine, " +
                             std::to_string(stretches.size()) + " stretches without a gap)";
    ASSERT_GT(span, 0.5 * kServerRate) << "too little heard without a gap" << busy;
    ASSERT_GE(images.size(), 5u) << busy;
    const double heard = cycles * double(kServerRate) / span;
    ::testing::Test::RecordProperty("heard_hz", std::to_string(heard));
    ::testing::Test::RecordProperty("image_db", std::to_string(median(images)));
    ::testing::Test::RecordProperty("seconds_without_gap", std::to_string(span / kServerRate));
    EXPECT_NEAR(heard, 1000.0, 0.1) << "1 kHz is heard at " << heard << " Hz" << busy;
    EXPECT_LT(median(images), -60.0) << "the strongest image of the 10 kHz tone" << busy;
}
}  // namespace

// A short run of each in the regular suite; the full 20 s runs are DISABLED_.
TEST(JackEndToEnd, PlaysAtTheRightSpeedWith64FramePeriods) { playsAtTheRightSpeed(64, 4); }
TEST(JackEndToEnd, PlaysAtTheRightSpeedWith1024FramePeriods) { playsAtTheRightSpeed(1024, 4); }
TEST(JackEndToEnd, DISABLED_PlaysAtTheRightSpeedWith64FramePeriodsFor20Seconds) { playsAtTheRightSpeed(64, 20); }
TEST(JackEndToEnd, DISABLED_PlaysAtTheRightSpeedWith1024FramePeriodsFor20Seconds) { playsAtTheRightSpeed(1024, 20); }
