#include "soundio/MvAsioJack.h"

#include <jack/jack.h>
#include <pthread.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "audio/SampleFormat.h"
#include "common/MvAudioFifo.h"
#include "common/MvLog.h"

// ---------------------------------------------------------------------------
// Rate helpers

int asioMaxDevicePiece(double rate, int channels) {
    int piece = kEngineMaxFrames;
    if (rate > 0 && rate < kEngineRate) piece = int(std::floor(kEngineMaxFrames * rate / kEngineRate));
    if (channels > 0) piece = std::min(piece, kAsioWorkFloats / channels);
    return std::max(piece, 1);
}

long asioMessageTo(MvAudioMessageTarget* window, long selector, long /*value*/) {
    switch (selector) {
        case 1: return 1;
        case 2: return 2;
        case 3:
        case 4:
            if (window) window->postAudioMessage(kAudioReopenMessage, kAudioReopenReset);
            return 1;
        case 5:
        case 6:
            if (window) window->postAudioMessage(kAudioReopenMessage, kAudioReopenResync);
            return 1;
        case 7: return 1;
        default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Driver list

namespace {
std::vector<MvAsioDriverRecord> g_drivers;

const char* kClientName = "qova-rux3";

std::vector<std::string> physicalPorts(jack_client_t* client, unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | flags);
    if (!ports) return names;
    for (const char** p = ports; *p; ++p) names.emplace_back(*p);
    jack_free(ports);
    return names;
}
}  // namespace

int listAsioDrivers() {
    g_drivers.clear();
    jack_status_t status{};
    jack_client_t* client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client) return 0;  // no server runs: nothing to list
    MvAsioDriverRecord rec;
    rec.name = "JACK Audio Connection Kit";
    rec.listed = true;
    // The server's capture ports are our inputs, its playback ports our outputs.
    std::vector<std::string> ins = physicalPorts(client, JackPortIsOutput);
    std::vector<std::string> outs = physicalPorts(client, JackPortIsInput);
    rec.inputChannels = int(ins.size());
    rec.outputChannels = int(outs.size());
    for (const auto& n : ins) {
        if (int(rec.channels.size()) >= kAsioMaxChannels) break;
        rec.channels.push_back({true, n, kAsioSampleFloat32});
    }
    for (const auto& n : outs) {
        if (int(rec.channels.size()) >= kAsioMaxChannels) break;
        rec.channels.push_back({false, n, kAsioSampleFloat32});
    }
    jack_client_close(client);
    g_drivers.push_back(std::move(rec));
    return int(g_drivers.size());
}

void freeAsioDrivers() { g_drivers.clear(); }
int getAsioDriverCount() { return int(g_drivers.size()); }
const MvAsioDriverRecord* getAsioDriver(int index) {
    if (index < 0 || index >= int(g_drivers.size())) return nullptr;
    return &g_drivers[size_t(index)];
}

// ---------------------------------------------------------------------------
// The open driver (one at a time)

namespace {
// Silent frames the conversion rings start with, so that the resamplers' rounding
// (a frame more or less per call) never leaves a period short.
constexpr int kAsioRingCushion = 16;

struct AsioState {
    jack_client_t* client = nullptr;
    int token = 0;
    int inputs = 0;
    int outputs = 0;
    jack_port_t* inPorts[kAsioMaxBuffers] = {};
    jack_port_t* outPorts[kAsioMaxBuffers] = {};
    int preferredSize = 0;
    double sampleRate = 0;
    bool resample = false;
    int maxPiece = kEngineMaxFrames;
    MvAudioCallback inputCallback = nullptr;
    MvAudioCallback outputCallback = nullptr;
    void* user = nullptr;
    MvAudioMessageTarget* window = nullptr;
    std::unique_ptr<float[]> work1;
    std::unique_ptr<float[]> work2;
    std::atomic<bool> shutDown{false};
    // Resampling (server not at 44100 Hz): the engine frames owed so far, in
    // units of 1/rate of a frame, so that the engine advances exactly 44100
    // frames per second of the server; the speexdsp resamplers and the rings
    // that even out their output.
    SpeexResamplerState* outResampler = nullptr;
    SpeexResamplerState* inResampler = nullptr;
    std::unique_ptr<MvAudioFifo> outRing;
    std::unique_ptr<MvAudioFifo> inRing;
    long long owed = 0;
    std::atomic<int> shortPeriods{0};  // output padded with silence
    std::atomic<int> shortInputs{0};   // input padded or dropped
    // The frame clock as the process callback met it: written by the process thread
    // only (whether it handled a period since the open, and the published figures),
    // read by others through the sequence number (odd while it is being written).
    bool handledOne = false;
    MvAsioFrameClock clock;
    std::atomic<uint32_t> clockSeq{0};
    std::atomic<uint32_t> clockFields[4] = {};
};

AsioState g_asio;
std::mutex g_asioMutex;  // open and close (GUI thread); never taken by callbacks
int g_nextToken = 0;

// Hands `frames` engine frames of input from the input ring to the engine (silence
// for what is missing), then lets the engine render `frames` frames and puts them,
// brought to the server's rate, into the output ring.
void renderResampled(AsioState& s, int frames) {
    const int I = s.inputs;
    const int O = s.outputs;
    float* w1 = s.work1.get();
    float* w2 = s.work2.get();
    if (I > 0 && s.inputCallback) {
        const int want = frames * I * 4;
        if (!s.inRing->read(w2, want)) {
            int have = s.inRing->getFilled() / (I * 4) * (I * 4);
            if (have > 0 && s.inRing->read(w2, have)) {
                std::memset(reinterpret_cast<char*>(w2) + have, 0, size_t(want - have));
            } else {
                std::memset(w2, 0, size_t(want));
            }
            s.shortInputs.fetch_add(1, std::memory_order_relaxed);
        }
        s.inputCallback(w2, frames, I, s.user);
    }
    std::memset(w2, 0, sizeof(float) * size_t(frames) * size_t(O));
    if (!s.outputCallback || s.outputCallback(w2, frames, O, s.user) == 0)
        std::memset(w2, 0, sizeof(float) * size_t(frames) * size_t(O));
    if (O <= 0 || !s.outResampler) return;
    spx_uint32_t inLen = spx_uint32_t(frames);
    spx_uint32_t outLen = spx_uint32_t(kAsioWorkFloats / std::max(O, 1));
    speex_resampler_process_interleaved_float(s.outResampler, w2, &inLen, w1, &outLen);
    if (outLen > 0 && !s.outRing->write(w1, int(outLen) * O * 4))
        s.shortPeriods.fetch_add(1, std::memory_order_relaxed);
}

// One piece of a period at a server rate other than 44100 Hz.
void processResampled(AsioState& s, float* const* inBuf, float* const* outBuf, int done, int p) {
    const int I = s.inputs;
    const int O = s.outputs;
    float* w1 = s.work1.get();
    float* w2 = s.work2.get();
    // Input: interleave, bring to 44100 Hz, keep for the engine.
    if (I > 0 && s.inputCallback) {
        for (int f = 0; f < p; ++f)
            for (int c = 0; c < I; ++c) w1[f * I + c] = inBuf[c][done + f];
        spx_uint32_t inLen = spx_uint32_t(p);
        spx_uint32_t outLen = spx_uint32_t(kAsioWorkFloats / I);
        speex_resampler_process_interleaved_float(s.inResampler, w1, &inLen, w2, &outLen);
        if (outLen > 0 && !s.inRing->write(w2, int(outLen) * I * 4))
            s.shortInputs.fetch_add(1, std::memory_order_relaxed);
    }
    // The engine frames this piece owes, the fraction carried to the next.
    const long long rate = (long long)std::llround(s.sampleRate);
    s.owed += (long long)p * kEngineRate;
    const int m = int(s.owed / rate);
    s.owed -= (long long)m * rate;
    if (m > 0) renderResampled(s, m);
    if (O <= 0) return;
    const int need = p * O * 4;
    // The resampler hands out a frame more or less per call; should the ring still
    // be short (its cushion spent), the engine renders a few frames ahead.
    for (int tries = 0; tries < 2 && s.outRing->getFilled() < need; ++tries) {
        const int missing = (need - s.outRing->getFilled()) / (O * 4) + 1;
        renderResampled(s, std::min(int(std::ceil(missing * kEngineRate / s.sampleRate)) + 2, kEngineMaxFrames));
    }
    if (!s.outRing->read(w1, need)) {
        std::memset(w1, 0, size_t(need));
        s.shortPeriods.fetch_add(1, std::memory_order_relaxed);
    }
    for (int c = 0; c < O; ++c) {
        float* dst = outBuf[c] + done;
        for (int f = 0; f < p; ++f) dst[f] = w1[f * O + c];
    }
}

void publishClock(AsioState& s) {
    const uint32_t seq = s.clockSeq.load(std::memory_order_relaxed);
    s.clockSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.clockFields[0].store(s.clock.periodEnd, std::memory_order_relaxed);
    s.clockFields[1].store(s.clock.handled, std::memory_order_relaxed);
    s.clockFields[2].store(s.clock.missed, std::memory_order_relaxed);
    s.clockFields[3].store(s.clock.repeated, std::memory_order_relaxed);
    s.clockSeq.store(seq + 2, std::memory_order_release);
}

[[gnu::noinline]] int asioProcess(jack_nframes_t nframes, void*) {
    AsioState& s = g_asio;
    const int n = int(nframes);
    // Periods the server ran while this thread was late are never handed to us: the
    // gap between the last period's end and this one's start.
    const jack_nframes_t cycleStart = jack_last_frame_time(s.client);
    MvAsioFrameClock& k = s.clock;
    if (s.handledOne) {
        const int32_t gap = int32_t(cycleStart - k.periodEnd);
        if (gap > 0) k.missed += uint32_t(gap);
        if (gap < 0) k.repeated += uint32_t(std::min<int64_t>(-int64_t(gap), nframes));
    }
    if (!s.handledOne || int32_t(cycleStart + nframes - k.periodEnd) >= 0) k.periodEnd = cycleStart + nframes;
    s.handledOne = true;
    k.handled += nframes;
    publishClock(s);
    float* inBuf[kAsioMaxBuffers];
    float* outBuf[kAsioMaxBuffers];
    for (int c = 0; c < s.inputs; ++c)
        inBuf[c] = static_cast<float*>(jack_port_get_buffer(s.inPorts[c], nframes));
    for (int c = 0; c < s.outputs; ++c)
        outBuf[c] = static_cast<float*>(jack_port_get_buffer(s.outPorts[c], nframes));
    float* w1 = s.work1.get();
    const int I = s.inputs;
    const int O = s.outputs;
    for (int done = 0; done < n;) {
        const int p = std::min(s.maxPiece, n - done);
        if (s.resample) {
            processResampled(s, inBuf, outBuf, done, p);
            done += p;
            continue;
        }
        // At 44100 Hz the engine sees the server's buffers as they are.
        if (I > 0 && s.inputCallback) {
            for (int f = 0; f < p; ++f)
                for (int c = 0; c < I; ++c) w1[f * I + c] = inBuf[c][done + f];
            s.inputCallback(w1, p, I, s.user);
        }
        bool rendered = false;
        if (s.outputCallback) {
            std::memset(w1, 0, sizeof(float) * size_t(p) * size_t(O));
            rendered = s.outputCallback(w1, p, O, s.user) != 0;
        }
        for (int c = 0; c < O; ++c) {
            float* dst = outBuf[c] + done;
            if (!rendered) {
                std::memset(dst, 0, sizeof(float) * size_t(p));
                continue;
            }
            for (int f = 0; f < p; ++f) dst[f] = w1[f * O + c];
        }
        done += p;
    }
    return 0;
}

[[gnu::noinline]] int asioBufferSizeChanged(jack_nframes_t nframes, void*) {
    // JACK also reports the size it starts with; only a change asks for a re-open.
    if (int(nframes) != g_asio.preferredSize) asioMessageTo(g_asio.window, 4, 0);
    return 0;
}

[[gnu::noinline]] int asioSampleRateChanged(jack_nframes_t rate, void*) {
    if (double(rate) != g_asio.sampleRate) asioMessageTo(g_asio.window, 3, 0);
    return 0;
}

[[gnu::noinline]] void asioServerShutdown(jack_status_t, const char*, void*) {
    g_asio.shutDown.store(true);
    asioMessageTo(g_asio.window, 3, 0);
}

// JACK stops a client's threads with an asynchronous cancel (the process thread at
// jack_deactivate, the one that brings the server's notices at jack_client_close): the
// thread is unwound wherever it runs. Landing in the engine, that cut a block off half
// way, left a lock the mixer's render holds taken for good (the next change of the
// mixer then waited for ever), or ended the program (a C++ frame cannot be unwound from
// just any instruction). So our callbacks run with cancelling held off: the close waits
// for the block under way, and a cancel asked meanwhile takes effect as the callback
// returns, here, where nothing is left to unwind. (No RAII guard: its destructor would
// make this frame one the unwinder refuses to leave.)
template <auto Callback>
struct HeldOffCancel;

template <class R, class... Args, R (*Callback)(Args...)>
struct HeldOffCancel<Callback> {
    static R call(Args... args) {
        int state = PTHREAD_CANCEL_ENABLE;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        if constexpr (std::is_void_v<R>) {
            Callback(args...);
            pthread_setcancelstate(state, nullptr);
        } else {
            const R result = Callback(args...);
            pthread_setcancelstate(state, nullptr);
            return result;
        }
    }
};

void closeLocked() {
    AsioState& s = g_asio;
    if (s.client) {
        jack_deactivate(s.client);
        jack_client_close(s.client);
    }
    s.client = nullptr;
    // No process callback runs any more.
    if (int n = s.shortPeriods.exchange(0)) debugLog("warning: jack: %d periods padded with silence", n);
    if (int n = s.shortInputs.exchange(0)) debugLog("warning: jack: %d input blocks padded or dropped", n);
    if (s.clock.missed > 0 && s.sampleRate > 0)
        debugLog("warning: jack: %.3f s of the server's periods passed without this program (it was late)",
                 double(s.clock.missed) / s.sampleRate);
    s.handledOne = false;
    s.clock = MvAsioFrameClock{};
    publishClock(s);
    if (s.outResampler) speex_resampler_destroy(s.outResampler);
    if (s.inResampler) speex_resampler_destroy(s.inResampler);
    s.outResampler = s.inResampler = nullptr;
    s.outRing.reset();
    s.inRing.reset();
    s.resample = false;
    s.token = 0;
    s.inputs = s.outputs = 0;
    s.preferredSize = 0;
    s.window = nullptr;
    s.inputCallback = s.outputCallback = nullptr;
    s.user = nullptr;
}

// The resamplers between the server's rate and 44100 Hz and their rings, which
// hold two pieces each and start with a few silent frames.
bool createResamplers(AsioState& s) {
    const spx_uint32_t rate = spx_uint32_t(std::llround(s.sampleRate));
    int err = 0;
    if (s.outputs > 0) {
        s.outResampler = speex_resampler_init(spx_uint32_t(s.outputs), kEngineRate, rate, kAsioResampleQuality, &err);
        if (!s.outResampler) {
            debugLog("error: speex (out): %s", speex_resampler_strerror(err));
            return false;
        }
    }
    if (s.inputs > 0) {
        s.inResampler = speex_resampler_init(spx_uint32_t(s.inputs), rate, kEngineRate, kAsioResampleQuality, &err);
        if (!s.inResampler) {
            debugLog("error: speex (in): %s", speex_resampler_strerror(err));
            return false;
        }
    }
    const int enginePiece = int(std::ceil(s.maxPiece * kEngineRate / s.sampleRate)) + 4;
    const int ringFrames = 2 * std::max(s.maxPiece, enginePiece) + 4 * kAsioRingCushion;
    s.outRing = std::make_unique<MvAudioFifo>(ringFrames * std::max(s.outputs, 1) * 4);
    s.inRing = std::make_unique<MvAudioFifo>(ringFrames * std::max(s.inputs, 1) * 4);
    std::vector<float> silence(size_t(kAsioRingCushion) * size_t(std::max(std::max(s.inputs, s.outputs), 1)));
    if (s.outputs > 0) s.outRing->write(silence.data(), kAsioRingCushion * s.outputs * 4);
    if (s.inputs > 0) s.inRing->write(silence.data(), kAsioRingCushion * s.inputs * 4);
    return true;
}

int failOpen(const char* why) {
    debugLog("error: jack: %s", why);
    closeLocked();
    return 0;
}
}  // namespace

int openAsioDevice(int driverIndex, MvAudioCallback inputCallback,
                   MvAudioCallback outputCallback, MvAudioMessageTarget* window, void* user) {
    std::lock_guard<std::mutex> lock(g_asioMutex);
    // Only one driver can be open: this one replaces any other.
    closeLocked();
    if (!getAsioDriver(driverIndex)) return failOpen("no such driver");
    AsioState& s = g_asio;
    if (!s.work1) {
        s.work1.reset(new float[kAsioWorkFloats]);
        s.work2.reset(new float[kAsioWorkFloats]);
    }
    s.user = user;
    s.window = window;
    s.inputCallback = inputCallback;
    s.outputCallback = outputCallback;
    s.shutDown.store(false);

    jack_status_t status{};
    s.client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!s.client) return failOpen("the server does not run");

    s.sampleRate = double(jack_get_sample_rate(s.client));
    s.preferredSize = int(jack_get_buffer_size(s.client));
    if (s.sampleRate <= 22050 || s.sampleRate > 96000)
        return failOpen("the server's sample rate is not usable (it cannot be set to 44100 Hz)");
    s.resample = s.sampleRate < 44099 || s.sampleRate > 44101;

    std::vector<std::string> capture = physicalPorts(s.client, JackPortIsOutput);
    std::vector<std::string> playback = physicalPorts(s.client, JackPortIsInput);
    s.inputs = std::min(int(capture.size()), kAsioMaxBuffers);
    s.outputs = std::min(int(playback.size()), kAsioMaxBuffers);
    s.maxPiece = asioMaxDevicePiece(s.sampleRate, std::max(std::max(s.inputs, s.outputs), 1));
    s.owed = 0;
    s.handledOne = false;
    s.clock = MvAsioFrameClock{};
    publishClock(s);
    if (s.resample && !createResamplers(s)) return failOpen("cannot create the resamplers");
    char portName[32];
    for (int c = 0; c < s.inputs; ++c) {
        std::snprintf(portName, sizeof portName, "in_%d", c + 1);
        s.inPorts[c] = jack_port_register(s.client, portName, JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsInput, 0);
        if (!s.inPorts[c]) return failOpen("cannot register an input port");
    }
    for (int c = 0; c < s.outputs; ++c) {
        std::snprintf(portName, sizeof portName, "out_%d", c + 1);
        s.outPorts[c] = jack_port_register(s.client, portName, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
        if (!s.outPorts[c]) return failOpen("cannot register an output port");
    }
    if (jack_set_process_callback(s.client, HeldOffCancel<asioProcess>::call, nullptr) != 0 ||
        jack_set_buffer_size_callback(s.client, HeldOffCancel<asioBufferSizeChanged>::call, nullptr) != 0 ||
        jack_set_sample_rate_callback(s.client, HeldOffCancel<asioSampleRateChanged>::call, nullptr) != 0)
        return failOpen("cannot install the callbacks");
    jack_on_info_shutdown(s.client, HeldOffCancel<asioServerShutdown>::call, nullptr);
    if (jack_activate(s.client) != 0) return failOpen("cannot start the client");
    for (int c = 0; c < s.inputs; ++c)
        if (jack_connect(s.client, capture[size_t(c)].c_str(), jack_port_name(s.inPorts[c])) != 0)
            debugLog("warning: jack: cannot connect %s", capture[size_t(c)].c_str());
    for (int c = 0; c < s.outputs; ++c)
        if (jack_connect(s.client, jack_port_name(s.outPorts[c]), playback[size_t(c)].c_str()) != 0)
            debugLog("warning: jack: cannot connect %s", playback[size_t(c)].c_str());
    debugLog("jack: opened at %d Hz, %d frames, %d inputs, %d outputs", int(s.sampleRate),
             s.preferredSize, s.inputs, s.outputs);
    s.token = ++g_nextToken;
    return s.token;
}

void closeAsioDevice(int token) {
    std::lock_guard<std::mutex> lock(g_asioMutex);
    if (token == 0 || token != g_asio.token) return;
    closeLocked();
}

bool isAsioDeviceOpen(int token) {
    std::lock_guard<std::mutex> lock(g_asioMutex);
    return token != 0 && token == g_asio.token && g_asio.client && !g_asio.shutDown.load();
}

int getAsioPreferredBufferSize() { return g_asio.preferredSize; }
int getAsioInputBuffers() { return g_asio.inputs; }
int getAsioOutputBuffers() { return g_asio.outputs; }
double getAsioSampleRate() { return g_asio.sampleRate; }
MvAsioFrameClock getAsioFrameClock() {
    const AsioState& s = g_asio;
    MvAsioFrameClock c;
    for (;;) {
        const uint32_t before = s.clockSeq.load(std::memory_order_acquire);
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        c.periodEnd = s.clockFields[0].load(std::memory_order_relaxed);
        c.handled = s.clockFields[1].load(std::memory_order_relaxed);
        c.missed = s.clockFields[2].load(std::memory_order_relaxed);
        c.repeated = s.clockFields[3].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.clockSeq.load(std::memory_order_relaxed) == before) return c;
    }
}
