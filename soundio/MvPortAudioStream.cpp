#include "soundio/MvPortAudioStream.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstring>
#include <thread>

#include "common/MvLog.h"

// ---------------------------------------------------------------------------
// Pairing

std::string bracketText(const std::string& name) {
    size_t close = name.rfind(')');
    if (close == std::string::npos) return {};
    int depth = 0;
    for (size_t i = close + 1; i-- > 0;) {
        if (name[i] == ')') {
            ++depth;
        } else if (name[i] == '(') {
            if (--depth == 0) return name.substr(i + 1, close - i - 1);
        }
    }
    return {};  // unbalanced
}

bool isDigitalDeviceName(const std::string& name) {
    std::string lower(name);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("s/pdif") != std::string::npos || lower.find("digital") != std::string::npos ||
           lower.find("optical") != std::string::npos;
}

int findInputPartner(const std::vector<MvPaDeviceInfo>& devices, int j) {
    if (j < 0 || j >= int(devices.size())) return -1;
    const MvPaDeviceInfo& out = devices[size_t(j)];
    if (out.maxInputChannels > 0) return j;
    for (int i = 0; i < int(devices.size()); ++i)
        if (i != j && devices[size_t(i)].maxInputChannels > 0 && devices[size_t(i)].name == out.name)
            return i;
    std::string bracket = bracketText(out.name);
    if (bracket.empty()) return -1;
    bool digital = isDigitalDeviceName(out.name);
    for (int i = 0; i < int(devices.size()); ++i) {
        const MvPaDeviceInfo& d = devices[size_t(i)];
        if (i == j || d.maxInputChannels <= 0 || d.maxOutputChannels != 0) continue;
        if (bracketText(d.name) == bracket && isDigitalDeviceName(d.name) == digital) return i;
    }
    return -1;
}

MvPaCapacity portAudioCapacity(int inputChannels, int outputChannels, int rate) {
    MvPaCapacity c;
    if (rate == kEngineRate) return c;
    int channels = std::max(std::max(inputChannels, outputChannels), 1);
    c.floats = channels * std::max(rate, kEngineRate) / 5;
    c.blockFrames = c.floats / channels;
    return c;
}

// ---------------------------------------------------------------------------
// Device list

namespace {
bool g_paRunning = false;
std::vector<MvPaDeviceRecord> g_paDevices;
// Set once a stream of PortAudio's JACK interface outlived its server (see
// abandonDeadJackStream); that interface is dead for the rest of the process.
bool g_paJackGone = false;

void logPaError(PaError err) { debugLog("PortAudio error: %s", Pa_GetErrorText(err)); }

const char* hostLabel(PaHostApiTypeId type) {
    switch (type) {
        case paALSA: return "ALSA";
        case paJACK: return "JACK";
        default: return nullptr;  // other host interfaces are not offered
    }
}
}  // namespace

// PortAudio's ALSA interface aborts the process (a failed assertion while it builds
// its device list) when the ALSA configuration defines no PCM at all, as with an
// empty configuration file. Such a system has no ALSA device PortAudio could offer.
static bool alsaConfigurationHasPcms() {
    if (snd_config_update() < 0 || !snd_config) return false;
    snd_config_t* pcms = nullptr;
    return snd_config_search(snd_config, "pcm", &pcms) >= 0 && pcms;
}

int listPortAudioDevices() {
    g_paDevices.clear();
    if (!alsaConfigurationHasPcms()) {
        debugLog("warning: portaudio: the ALSA configuration defines no PCM; PortAudio devices are not listed");
        return 0;
    }
    PaError err = Pa_Initialize();
    if (err != paNoError) {
        logPaError(err);
        return 0;
    }
    g_paRunning = true;
    int n = Pa_GetDeviceCount();
    if (n < 0) {
        debugLog("ERROR: Pa_CountDevices returned 0x%x", unsigned(n));
        return 0;
    }
    std::vector<MvPaDeviceInfo> infos;
    infos.resize(size_t(n));
    std::vector<int> hostTypes(size_t(n), -1);
    for (int j = 0; j < n; ++j) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(j);
        if (!info) continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        if (!host || !hostLabel(host->type)) continue;  // only ALSA and JACK devices pair
        if (host->type == paJACK && g_paJackGone) continue;
        infos[size_t(j)].name = info->name ? info->name : "";
        infos[size_t(j)].maxInputChannels = info->maxInputChannels;
        infos[size_t(j)].maxOutputChannels = info->maxOutputChannels;
        hostTypes[size_t(j)] = int(host->type);
    }
    for (int j = 0; j < n; ++j) {
        if (hostTypes[size_t(j)] < 0 || infos[size_t(j)].maxOutputChannels < 1) continue;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(j);
        MvPaDeviceRecord rec;
        rec.name = infos[size_t(j)].name + " (" + hostLabel(PaHostApiTypeId(hostTypes[size_t(j)])) + ")";
        if (rec.name.size() > 255) rec.name.resize(255);
        rec.outputChannels = info->maxOutputChannels;
        rec.outputDevice = j;
        rec.outputRate = int(info->defaultSampleRate);
        rec.hostType = hostTypes[size_t(j)];
        // A partner must belong to the same host interface.
        std::vector<MvPaDeviceInfo> sameHost = infos;
        for (int i = 0; i < n; ++i)
            if (hostTypes[size_t(i)] != hostTypes[size_t(j)]) sameHost[size_t(i)] = MvPaDeviceInfo{};
        int p = findInputPartner(sameHost, j);
        if (p >= 0) {
            const PaDeviceInfo* pin = Pa_GetDeviceInfo(p);
            rec.inputDevice = p;
            rec.inputChannels = pin->maxInputChannels;
            rec.inputRate = int(pin->defaultSampleRate);
        }
        g_paDevices.push_back(std::move(rec));
    }
    return int(g_paDevices.size());
}

void shutdownPortAudio() {
    if (!g_paRunning) return;
    g_paRunning = false;
    g_paDevices.clear();
    PaError err = Pa_Terminate();
    if (err != paNoError) logPaError(err);
}

int getPortAudioDeviceCount() { return int(g_paDevices.size()); }
const MvPaDeviceRecord* getPortAudioDevice(int index) {
    if (index < 0 || index >= int(g_paDevices.size())) return nullptr;
    return &g_paDevices[size_t(index)];
}
bool isPortAudioRunning() { return g_paRunning; }

// ---------------------------------------------------------------------------
// Stream

bool MvPortAudioStream::setUpConversion(const MvPaDeviceRecord& record) {
    inputChannels_ = record.inputDevice >= 0 ? record.inputChannels : 0;
    outputChannels_ = record.outputChannels;
    rate_ = record.outputRate;
    if (rate_ == kEngineRate || rate_ <= 0) return true;
    int err = 0;
    outResampler_ = speex_resampler_init(spx_uint32_t(std::max(outputChannels_, 1)), kEngineRate,
                                         spx_uint32_t(rate_), 3, &err);
    if (!outResampler_) {
        debugLog("error: speex (out): %s", speex_resampler_strerror(err));
        return false;
    }
    if (inputChannels_ > 0) {
        inResampler_ = speex_resampler_init(spx_uint32_t(inputChannels_), spx_uint32_t(rate_),
                                            kEngineRate, 3, &err);
        if (!inResampler_) {
            debugLog("error: speex (in): %s", speex_resampler_strerror(err));
            return false;
        }
    }
    capacity_ = portAudioCapacity(inputChannels_, outputChannels_, rate_);
    outRing_ = std::make_unique<MvAudioFifo>(capacity_.floats * 4);
    inRing_ = std::make_unique<MvAudioFifo>(capacity_.floats * 4);
    scratchA_.assign(size_t(capacity_.floats), 0.0f);
    scratchB_.assign(size_t(capacity_.floats), 0.0f);
    return true;
}

std::unique_ptr<MvPortAudioStream> MvPortAudioStream::CreateUnopened(
    const MvPaDeviceRecord& record, MvAudioCallback inputCallback,
    MvAudioCallback outputCallback, void* user) {
    std::unique_ptr<MvPortAudioStream> s(new MvPortAudioStream());
    s->user_ = user;
    s->inputCallback_ = inputCallback;
    s->outputCallback_ = outputCallback;
    s->setUpConversion(record);
    return s;
}

MvPortAudioStream::MvPortAudioStream(int recordIndex, MvAudioCallback inputCallback,
                                     MvAudioCallback outputCallback, void* user,
                                     int framesPerBuffer)
    : user_(user), inputCallback_(inputCallback), outputCallback_(outputCallback),
      record_(recordIndex) {
    const MvPaDeviceRecord* rec = getPortAudioDevice(recordIndex);
    if (!g_paRunning || !rec) return;
    hostType_ = rec->hostType;
    if (!setUpConversion(*rec)) return;

    PaStreamParameters in{};
    PaStreamParameters out{};
    bool withInput = rec->inputDevice >= 0 && inputChannels_ > 0;
    if (withInput) {
        in.device = rec->inputDevice;
        in.channelCount = inputChannels_;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = Pa_GetDeviceInfo(rec->inputDevice)->defaultLowInputLatency;
    }
    out.device = rec->outputDevice;
    out.channelCount = outputChannels_;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = Pa_GetDeviceInfo(rec->outputDevice)->defaultLowOutputLatency;

    // The buffer follows the latency setting (given at 44100 Hz).
    unsigned long deviceFrames = paFramesPerBufferUnspecified;
    if (framesPerBuffer > 0) {
        int f = rate_ == kEngineRate ? framesPerBuffer
                                     : int(std::lround(double(framesPerBuffer) * rate_ / kEngineRate));
        // A resampled device must leave room in its rings for one more block.
        if (capacity_.blockFrames > 0)
            f = std::min(f, capacity_.blockFrames / 2 - kPaEngineBlock);
        if (f > 0) deviceFrames = (unsigned long)f;
    }
    PaStream* stream = nullptr;
    auto* link = new CallbackLink;
    link->owner.store(this, std::memory_order_release);
    PaError err = Pa_OpenStream(&stream, withInput ? &in : nullptr, &out, double(rate_),
                                deviceFrames, paNoFlag,
                                reinterpret_cast<PaStreamCallback*>(&MvPortAudioStream::streamCallback),
                                link);
    if (err != paNoError) {
        logPaError(err);
        delete link;
        return;
    }
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        // A stream that does not run is closed, so that the device reads as not open.
        logPaError(err);
        Pa_CloseStream(stream);
        delete link;
        return;
    }
    stream_ = stream;
    link_ = link;
}

// PortAudio's JACK interface cannot stop or close a stream once the server has
// gone: it waits ten minutes for a process callback that never comes, in
// Pa_StopStream, in Pa_CloseStream and in the Pa_Terminate that closes what is
// still open. Such a stream is left as it is (no callback can reach it any more),
// and PortAudio is held initialised by one more Pa_Initialize so that no later
// Pa_Terminate tries to close it. The dead interface's devices are not listed again.
static void abandonDeadJackStream() {
    debugLog("warning: portaudio: the JACK server went away under the stream; the stream is left open");
    if (!g_paJackGone) {
        g_paJackGone = true;
        PaError err = Pa_Initialize();
        if (err != paNoError) logPaError(err);
    }
}

MvPortAudioStream::~MvPortAudioStream() {
    if (g_paRunning && stream_) {
        PaStream* stream = static_cast<PaStream*>(stream_);
        // Our callback never ends the stream: an inactive JACK stream lost its server.
        if (hostType_ == paJACK && Pa_IsStreamActive(stream) == 0) {
            abandonDeadJackStream();
            // Cut the stream off from this object; a callback already inside is
            // waited for (it ends within one device buffer). The link stays behind
            // with the abandoned stream.
            link_->owner.store(nullptr);
            for (int i = 0; i < 1000 && link_->busy.load() != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            link_ = nullptr;
        } else {
            PaError err = Pa_StopStream(stream);
            if (err != paNoError) logPaError(err);
            err = Pa_CloseStream(stream);
            if (err != paNoError) logPaError(err);
        }
    }
    delete link_;
    link_ = nullptr;
    stream_ = nullptr;
    if (int n = shortInput_.load()) debugLog("error: speex(in): input not taken whole %d times", n);
    if (int n = shortOutput_.load()) debugLog("error: speex(out): block not taken whole %d times", n);
    if (int n = outputUnderruns_.load())
        debugLog("warning: portaudio: %d device buffers padded with silence", n);
    if (outResampler_) speex_resampler_destroy(outResampler_);
    if (inResampler_) speex_resampler_destroy(inResampler_);
}

bool MvPortAudioStream::IsOpen() const { return g_paRunning && stream_ != nullptr; }

int MvPortAudioStream::GetOutputLatency() const {
    if (!IsOpen()) return 0;
    const PaStreamInfo* info = Pa_GetStreamInfo(static_cast<PaStream*>(stream_));
    if (!info) return 0;
    return int(std::nearbyint(info->outputLatency * kEngineRate));
}

int MvPortAudioStream::streamCallback(const void* input, void* output, unsigned long frames,
                                      const void*, unsigned long, void* arg) {
    auto* link = static_cast<CallbackLink*>(arg);
    // Sequentially consistent on both sides: the owner's clear-then-check and the
    // callback's count-then-read must not pass each other.
    link->busy.fetch_add(1);
    MvPortAudioStream* self = link->owner.load();
    if (!self) {
        link->busy.fetch_sub(1);
        return paAbort;
    }
    const int result = self->runCallback(input, output, frames);
    link->busy.fetch_sub(1);
    return result;
}

int MvPortAudioStream::runCallback(const void* input, void* output, unsigned long frames) {
    MvPortAudioStream* self = this;
    int n = int(frames);
    if (!self->outResampler_) {
        // Same rate: the engine sees the device buffer, in pieces it can take.
        runEngineInPieces(const_cast<float*>(static_cast<const float*>(input)),
                          input ? self->inputChannels_ : 0, static_cast<float*>(output),
                          output ? self->outputChannels_ : 0, n, kEngineMaxFrames,
                          input ? self->inputCallback_ : nullptr, self->outputCallback_, self->user_);
        return paContinue;
    }
    if (input) self->ProcessInput(static_cast<const float*>(input), n);
    if (output) self->ProcessOutput(static_cast<float*>(output), n);
    return paContinue;
}

// Resampled input goes into the input ring; ProcessOutput hands it to the engine
// one 128-frame block before each block it renders, so that the live inputs see
// every block of input.
void MvPortAudioStream::ProcessInput(const float* input, int frames) {
    if (!inputCallback_ || inputChannels_ <= 0) return;
    if (!inResampler_) {
        runEngineInPieces(const_cast<float*>(input), inputChannels_, nullptr, 0, frames,
                          kEngineMaxFrames, inputCallback_, nullptr, user_);
        return;
    }
    const int ch = inputChannels_;
    int done = 0;
    while (done < frames) {
        spx_uint32_t inLen = spx_uint32_t(frames - done);
        spx_uint32_t outLen = spx_uint32_t(capacity_.blockFrames);
        speex_resampler_process_interleaved_float(inResampler_, input + size_t(done) * size_t(ch),
                                                  &inLen, scratchA_.data(), &outLen);
        if (outLen > 0 && !inRing_->write(scratchA_.data(), int(outLen) * ch * 4)) {
            shortInput_.fetch_add(1, std::memory_order_relaxed);  // ring full: input dropped
            break;
        }
        if (inLen == 0) {
            shortInput_.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        done += int(inLen);
    }
    // Without an output side nobody takes the blocks: hand them over now.
    if (outputChannels_ <= 0 || !outputCallback_) {
        const int blockBytes = kPaEngineBlock * ch * 4;
        while (inRing_->getFilled() >= blockBytes && inRing_->read(scratchA_.data(), blockBytes))
            inputCallback_(scratchA_.data(), kPaEngineBlock, ch, user_);
    }
}

void MvPortAudioStream::ProcessOutput(float* output, int frames) {
    const int och = outputChannels_;
    if (!outResampler_) {
        runEngineInPieces(nullptr, 0, output, och, frames, kEngineMaxFrames, nullptr,
                          outputCallback_, user_);
        return;
    }
    const int ich = inputChannels_;
    const int inBlockBytes = kPaEngineBlock * std::max(ich, 1) * 4;
    // Device buffers longer than the ring can hold are served in pieces.
    const int maxPiece = std::max(capacity_.blockFrames / 2, 1);
    for (int done = 0; done < frames;) {
        int piece = std::min(maxPiece, frames - done);
        const int need = piece * och * 4;
        // The ring can hold a bounded number of blocks: a render whose result does
        // not fit ends the loop instead of spinning.
        int budget = capacity_.blockFrames / kPaEngineBlock + 2;
        while (outRing_->getFilled() < need && budget-- > 0) {
            if (ich > 0 && inputCallback_ && inRing_->getFilled() >= inBlockBytes &&
                inRing_->read(scratchA_.data(), inBlockBytes))
                inputCallback_(scratchA_.data(), kPaEngineBlock, ich, user_);
            float* a = scratchA_.data();
            std::memset(a, 0, sizeof(float) * size_t(kPaEngineBlock) * size_t(och));
            if (!outputCallback_ || outputCallback_(a, kPaEngineBlock, och, user_) == 0)
                std::memset(a, 0, sizeof(float) * size_t(kPaEngineBlock) * size_t(och));
            spx_uint32_t inLen = kPaEngineBlock;
            spx_uint32_t outLen = spx_uint32_t(capacity_.blockFrames);
            speex_resampler_process_interleaved_float(outResampler_, a, &inLen, scratchB_.data(),
                                                      &outLen);
            if (inLen != kPaEngineBlock) shortOutput_.fetch_add(1, std::memory_order_relaxed);
            if (outLen > 0 && !outRing_->write(scratchB_.data(), int(outLen) * och * 4)) break;
        }
        float* dst = output + size_t(done) * size_t(och);
        if (!outRing_->read(dst, need)) {
            // Not enough: play what there is (whole frames) and pad with silence.
            int have = outRing_->getFilled() / (och * 4) * (och * 4);
            if (have > 0 && outRing_->read(dst, have)) {
                std::memset(reinterpret_cast<char*>(dst) + have, 0, size_t(need - have));
            } else {
                std::memset(dst, 0, size_t(need));
            }
            outputUnderruns_.fetch_add(1, std::memory_order_relaxed);
        }
        done += piece;
    }
}
