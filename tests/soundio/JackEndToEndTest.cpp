// End to end through a real JACK server of the test's own (dummy back end, no
// sound card): a generated signal through the router into the JACK block and
// the PortAudio block, captured by the output tap and by a probe client on the
// server; then the server stops and the re-open request must arrive.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/CAudioSignalSource.h"
#include "audio/CMvMixer.h"
#include "audio/MvDspVector.h"
#include "soundio/MvAsioJack.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"
#include "soundio/MvPortAudioStream.h"
#include "JackTestLock.h"

using namespace std::chrono_literals;

namespace {
constexpr double kTone = 441.0;
constexpr float kAmplitude = 0.5f;
// Two seconds per block and rate: the dummy back end runs in real time.
constexpr int kPlayFrames = 2 * 44100;

// A JACK server on the dummy back end, started and stopped by the test.
class JackServer {
public:
    JackServer(int rate, int period) {
        name_ = "qova-test-" + std::to_string(getpid()) + "-" + std::to_string(rate);
        std::string r = std::to_string(rate), p = std::to_string(period);
        pid_ = fork();
        if (pid_ == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execlp("jackd", "jackd", "-n", name_.c_str(), "--no-realtime", "-d", "dummy", "-r",
                   r.c_str(), "-p", p.c_str(), (char*)nullptr);
            _exit(127);
        }
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        for (int i = 0; i < 100 && !ready_; ++i) {
            std::this_thread::sleep_for(50ms);
            jack_status_t st{};
            jack_client_t* c = jack_client_open("qova-probe-start", jack_options_t(JackNoStartServer | JackServerName),
                                                &st, name_.c_str());
            if (c) {
                ready_ = true;
                jack_client_close(c);
            }
        }
    }
    ~JackServer() { stop(); }
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    // Ends the server; true when it was gone within 5 s.
    bool stop() {
        if (pid_ <= 0) return true;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        return false;
    }

private:
    std::string name_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The mixer stand-in: a 441-Hz tone on every deck bus and the master bus.
struct ToneMixer : MvBusRenderer {
    double phase = 0;
    std::atomic<long long> frames{0};
    std::atomic<int> minBlock{1 << 30};
    std::atomic<int> maxBlock{0};
    void Render(float* const* decks, float* sampler, float* monitor, float* master, int n) override {
        for (int f = 0; f < n; ++f) {
            float v = kAmplitude * float(std::sin(phase));
            phase += 2 * M_PI * kTone / 44100.0;
            if (phase > 2 * M_PI) phase -= 2 * M_PI;
            for (int d = 0; d < 4; ++d)
                if (decks && decks[d]) decks[d][2 * f] = decks[d][2 * f + 1] = 0.25f * v;
            sampler[2 * f] = sampler[2 * f + 1] = 0.0f;
            monitor[2 * f] = monitor[2 * f + 1] = 0.0f;
            master[2 * f] = master[2 * f + 1] = v;
        }
        frames += n;
        if (n < minBlock) minBlock = n;
        if (n > maxBlock) maxBlock = n;
    }
};

// A generated deck: the tone as a signal source, noting the blocks it is asked for.
struct ToneSource : CAudioSignalSource {
    double phase = 0;
    std::atomic<long long> frames{0};
    std::atomic<int> minBlock{1 << 30};
    std::atomic<int> maxBlock{0};
    void Render(float* block, int n) override {
        for (int f = 0; f < n; ++f) {
            float v = kAmplitude * float(std::sin(phase));
            phase += 2 * M_PI * kTone / 44100.0;
            if (phase > 2 * M_PI) phase -= 2 * M_PI;
            block[2 * f] = block[2 * f + 1] = v;
        }
        frames += n;
        if (n < minBlock) minBlock = n;
        if (n > maxBlock) maxBlock = n;
    }
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return 0.0f; }
    int GetPosition() override { return 0; }
    int GetLength() override { return 0; }
    void PrepareRender(int) override {}
};

// The output tap: keeps the first kPlayFrames master frames.
struct Capture {
    std::vector<float> left = std::vector<float>(kPlayFrames);
    std::atomic<int> frames{0};
    static void tap(float* block, int n, int channels, void* user) {
        auto* c = static_cast<Capture*>(user);
        int at = c->frames.load(std::memory_order_relaxed);
        for (int f = 0; f < n && at < kPlayFrames; ++f) c->left[size_t(at++)] = block[f * channels];
        c->frames.store(at, std::memory_order_release);
    }
    double rms() const {
        double s = 0;
        int n = frames.load();
        for (int i = 0; i < n; ++i) s += double(left[size_t(i)]) * left[size_t(i)];
        return n ? std::sqrt(s / n) : 0.0;
    }
};

// A client on the server that listens to everything our process plays.
struct Probe {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<double> sum{0};
    std::atomic<long long> count{0};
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
        double s = 0;
        for (jack_nframes_t i = 0; i < n; ++i) s += double(b[i]) * b[i];
        p->sum.store(p->sum.load() + s);
        p->count.store(p->count.load() + n);
        return 0;
    }
    // Connects the first output port of `client` to the probe and starts counting.
    bool listenTo(const std::string& clientPrefix) {
        const char** ports = jack_get_ports(client, (clientPrefix + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput);
        bool ok = ports && ports[0] && jack_connect(client, ports[0], jack_port_name(in)) == 0;
        if (ports) jack_free(ports);
        return ok;
    }
    void restart() {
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

int findDevice(const char* part) {
    char name[256];
    for (int i = 0; i < getAudioDeviceCount(true, true); ++i)
        if (getAudioDeviceName(i, name) && std::string(name).find(part) != std::string::npos) return i;
    return -1;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Plays 2 s of the tone through device `index`, captured by the tap and the probe.
void playThrough(int index, const std::string& probeTarget, Probe& probe, ReopenWindow& window,
                 int expectBlock, double rate) {
    // The tone on deck A's channel of the mixer, fader and master at full level.
    initCpuFeatures();
    ToneSource tone;
    CMvMixer mixer(kMixerMaxFrames);
    ASSERT_EQ(mixer.AddChannel(&tone), 0);
    mixer.SetFaderResolution(128);
    mixer.SetChannelVolume(0, 127);
    MvAudioRouter router(&mixer, nullptr, nullptr, 0);
    Capture capture;
    router.SetOutputTap(&Capture::tap, &capture);
    router.OpenDevices(index, -1, 512, &window, 0);
    ASSERT_TRUE(router.HasMainDevice());
    ASSERT_EQ(router.GetMainOutputChannels(), 2);
    for (int d = 0; d < 4; ++d) router.SetDeckOutput(d, 1);
    router.SetSamplerMicOutput(1);
    ASSERT_TRUE(router.IsSharedOutput());
    ASSERT_TRUE(probe.listenTo(probeTarget));
    probe.restart();
    ASSERT_TRUE(waitFor([&] { return capture.frames.load() >= kPlayFrames; }, 30s))
        << "captured " << capture.frames.load();
    router.OpenDevices(-1, -1, 512, &window, 0);  // closes the device
    // Every rendered frame reached the tap (it keeps the first 2 s).
    EXPECT_GE(tone.frames.load(), kPlayFrames);
    EXPECT_EQ(capture.frames.load(), kPlayFrames);
    EXPECT_NEAR(capture.rms(), kAmplitude / std::sqrt(2.0), 0.002);
    // The server heard it at its own rate, at the same level.
    EXPECT_GT(probe.count.load(), (long long)(rate * 1.5));
    EXPECT_NEAR(probe.rms(), kAmplitude / std::sqrt(2.0), 0.02);
    if (expectBlock > 0) {
        EXPECT_EQ(tone.minBlock.load(), expectBlock);
        EXPECT_EQ(tone.maxBlock.load(), expectBlock);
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

void runAtRate(int rate) {
    JackTestLock lock;
    JackServer server(rate, 512);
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
        EXPECT_TRUE(waitFor([&] { return blocks.outCalls.load() >= 10; }, 5s));
        closeAsioDevice(token);
        EXPECT_GE(blocks.inCalls.load(), 10);
        EXPECT_EQ(blocks.badIn.load(), 0);
        EXPECT_EQ(blocks.badOut.load(), 0);
        playThrough(jack, "qova-rux3", probe, window, rate == 48000 ? 470 : 512, rate);

        int pa = findDevice("(JACK)");
        ASSERT_GE(pa, 0) << "PortAudio lists no JACK device";
        // PortAudio block: resampled devices call the engine in 128-frame blocks.
        playThrough(pa, "PortAudio", probe, window, rate == 48000 ? 128 : 0, rate);
    }
    shutdownAudioDevices();
    EXPECT_EQ(window.resets.load(), 0);  // nothing asked for a re-open while playing
    EXPECT_TRUE(server.stop());
    setAudioDeviceErrorReporter(nullptr);
}
}  // namespace

TEST(JackEndToEnd, PlaysThroughBothBlocksAt44100) { runAtRate(44100); }

TEST(JackEndToEnd, PlaysThroughBothBlocksAt48000) { runAtRate(48000); }

TEST(JackEndToEnd, ServerShutdownPostsTheReopenRequest) {
    JackTestLock lock;
    JackServer server(44100, 256);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    setAudioDeviceErrorReporter(&recordError);
    {
        std::lock_guard<std::mutex> lock(g_reportedMutex);
        g_reported.clear();
    }
    listAsioDrivers();  // the JACK part of the list alone
    ASSERT_EQ(getAsioDriverCount(), 1);
    ReopenWindow window;
    ToneMixer mixer;
    auto router = std::make_unique<MvAudioRouter>(&mixer, nullptr, nullptr, 0);
    router->OpenDevices(0, -1, 256, &window, 0);
    ASSERT_TRUE(waitFor([&] { return mixer.frames.load() > 4410; }, 10s));
    EXPECT_EQ(router->GetOutputLatency(), 256);

    EXPECT_TRUE(server.stop());
    ASSERT_TRUE(waitFor([&] { return window.resets.load() > 0; }, 10s)) << "no re-open request";

    // The GUI answers with a re-open: the server is gone, so the failure is reported
    // and the device does not count as open. Nothing of this may hang.
    auto t0 = std::chrono::steady_clock::now();
    router->ReopenDevices();
    EXPECT_EQ(router->GetMainOutputChannels(), 0);
    EXPECT_EQ(router->GetOutputLatency(), 0);
    router.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    {
        std::lock_guard<std::mutex> lock(g_reportedMutex);
        ASSERT_EQ(g_reported.size(), 1u);
        EXPECT_EQ(g_reported[0], "Can not open this audio device. Please try another one.");
    }
    freeAsioDrivers();
    setAudioDeviceErrorReporter(nullptr);
}
