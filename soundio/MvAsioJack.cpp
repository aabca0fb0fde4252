#include "soundio/MvAsioJack.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "audio/SampleFormat.h"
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
};

AsioState g_asio;
std::mutex g_asioMutex;  // open and close (GUI thread); never taken by callbacks
int g_nextToken = 0;

int asioProcess(jack_nframes_t nframes, void*) {
    AsioState& s = g_asio;
    const int n = int(nframes);
    float* inBuf[kAsioMaxBuffers];
    float* outBuf[kAsioMaxBuffers];
    for (int c = 0; c < s.inputs; ++c)
        inBuf[c] = static_cast<float*>(jack_port_get_buffer(s.inPorts[c], nframes));
    for (int c = 0; c < s.outputs; ++c)
        outBuf[c] = static_cast<float*>(jack_port_get_buffer(s.outPorts[c], nframes));
    float* w1 = s.work1.get();
    float* w2 = s.work2.get();
    const int I = s.inputs;
    const int O = s.outputs;
    for (int done = 0; done < n;) {
        int p = std::min(s.maxPiece, n - done);
        int m = s.resample ? framesAtRate(int(s.sampleRate), p, kEngineRate) : p;
        // Input: interleave, bring to 44100 Hz, hand to the engine.
        if (I > 0 && s.inputCallback) {
            for (int f = 0; f < p; ++f)
                for (int c = 0; c < I; ++c) w1[f * I + c] = inBuf[c][done + f];
            if (!s.resample) {
                s.inputCallback(w1, p, I, s.user);
            } else if (m > 0) {
                resampleLinear(w1, p, w2, m, I);
                s.inputCallback(w2, m, I, s.user);
            }
        }
        // Output: the engine renders at 44100 Hz, brought to the device rate.
        bool rendered = false;
        if (s.outputCallback && m > 0) {
            float* target = s.resample ? w2 : w1;
            std::memset(target, 0, sizeof(float) * size_t(m) * size_t(O));
            rendered = s.outputCallback(target, m, O, s.user) != 0;
            if (rendered && s.resample) resampleLinear(w2, m, w1, p, O);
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

int asioBufferSizeChanged(jack_nframes_t nframes, void*) {
    // JACK also reports the size it starts with; only a change asks for a re-open.
    if (int(nframes) != g_asio.preferredSize) asioMessageTo(g_asio.window, 4, 0);
    return 0;
}

int asioSampleRateChanged(jack_nframes_t rate, void*) {
    if (double(rate) != g_asio.sampleRate) asioMessageTo(g_asio.window, 3, 0);
    return 0;
}

void asioServerShutdown(jack_status_t, const char*, void*) {
    g_asio.shutDown.store(true);
    asioMessageTo(g_asio.window, 3, 0);
}

void closeLocked() {
    AsioState& s = g_asio;
    if (s.client) {
        jack_deactivate(s.client);
        jack_client_close(s.client);
    }
    s.client = nullptr;
    s.token = 0;
    s.inputs = s.outputs = 0;
    s.preferredSize = 0;
    s.window = nullptr;
    s.inputCallback = s.outputCallback = nullptr;
    s.user = nullptr;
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
    if (jack_set_process_callback(s.client, asioProcess, nullptr) != 0 ||
        jack_set_buffer_size_callback(s.client, asioBufferSizeChanged, nullptr) != 0 ||
        jack_set_sample_rate_callback(s.client, asioSampleRateChanged, nullptr) != 0)
        return failOpen("cannot install the callbacks");
    jack_on_info_shutdown(s.client, asioServerShutdown, nullptr);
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
