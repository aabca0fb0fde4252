#include "soundio/TDSoutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "common/MvLog.h"
#include "common/MvThread.h"

// ---------------------------------------------------------------------------
// Block arithmetic

int dsBlockBytes(int framesPerBuffer, int outputChannels) {
    if (framesPerBuffer < 0 || outputChannels <= 0) return 0;
    return (framesPerBuffer / kDsBlockCount) * outputChannels * 2;
}

int dsBlockFrames(int blockBytes, int outputChannels) {
    if (outputChannels <= 0) return 0;
    return blockBytes / (outputChannels * 2);
}

int16_t dsFloatToSample(float x) {
    float v = std::nearbyint(x * 32000.0f);  // default rounding: halves to even
    if (!(v > -32768.0f)) return -32768;     // also NaN
    if (v > 32767.0f) return 32767;
    return int16_t(v);
}

uint32_t dsChannelMask(int channels) {
    switch (channels) {
        case 1: return 0x4;
        case 2: return 0x3;
        case 3: return 0x7;
        case 4: return 0x33;
        case 5: return 0x37;
        case 6: return 0x3F;
        default: return channels >= 7 && channels <= 16 ? 0xFF : 0;
    }
}

int dsBlocksToFill(int lastFilled, int playBlock, int* blocks) {
    const int n = kDsBlockCount;
    int target = (playBlock + n - 1) % n;
    int k = ((target - lastFilled) % n + n) % n;
    if (k == 0) {
        blocks[0] = target;
        return 1;
    }
    for (int i = 1; i <= k; ++i) blocks[i - 1] = ((lastFilled + i) % n + n) % n;
    return k;
}

// ---------------------------------------------------------------------------
// Device list

namespace {
std::vector<MvDsDeviceRecord> g_dsDevices;

// Largest channel count the device takes; 2 when it cannot be asked or when it
// converts any count (plug-in devices report thousands).
int countAlsaChannels(const std::string& pcmName) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return 2;
    int result = 2;
    snd_pcm_hw_params_t* hw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) == 0) {
        unsigned int maxChannels = 0;
        if (snd_pcm_hw_params_any(pcm, hw) >= 0 &&
            snd_pcm_hw_params_get_channels_max(hw, &maxChannels) >= 0 && maxChannels >= 1 &&
            maxChannels <= 32)
            result = int(maxChannels);
        snd_pcm_hw_params_free(hw);
    }
    snd_pcm_close(pcm);
    return result;
}

bool containsText(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
}  // namespace

bool isListableDsDevice(const std::string& pcmName, const std::string& description) {
    if (pcmName.empty() || pcmName == "null") return false;
    for (const char* name : {"BCD-2000", "BCD2000", "BCD-3000", "BCD3000"})
        if (containsText(description, name)) return false;
    return true;
}

int listDirectSoundDevices() {
    g_dsDevices.clear();
    void** hints = nullptr;
    int err = snd_device_name_hint(-1, "pcm", &hints);
    if (err < 0) {
        debugLog("error: alsa device list: %s", snd_strerror(err));
        return 0;
    }
    for (void** h = hints; *h && int(g_dsDevices.size()) < kDsMaxDevices; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        bool output = ioid == nullptr || std::strcmp(ioid, "Output") == 0;
        std::string pcmName = name ? name : "";
        std::string description = desc ? desc : pcmName;
        std::replace(description.begin(), description.end(), '\n', ' ');
        if (output && isListableDsDevice(pcmName, description)) {
            MvDsDeviceRecord rec;
            rec.pcmName = pcmName;
            rec.description = description;
            g_dsDevices.push_back(rec);
        }
        free(name);
        free(desc);
        free(ioid);
    }
    snd_device_name_free_hint(hints);
    for (auto& rec : g_dsDevices) rec.outputChannels = countAlsaChannels(rec.pcmName);
    return int(g_dsDevices.size());
}

void freeDirectSoundDevices() { g_dsDevices.clear(); }
int getDirectSoundDeviceCount() { return int(g_dsDevices.size()); }
const MvDsDeviceRecord* getDirectSoundDevice(int index) {
    if (index < 0 || index >= int(g_dsDevices.size())) return nullptr;
    return &g_dsDevices[size_t(index)];
}

// ---------------------------------------------------------------------------
// ALSA output

namespace {
class AlsaPcmOutput : public MvPcmOutput {
public:
    explicit AlsaPcmOutput(std::string name) : name_(std::move(name)) {}
    ~AlsaPcmOutput() override {
        if (pcm_) snd_pcm_close(pcm_);
    }

    bool start(int channels, int blockFrames, int blocks, uint32_t mask) override {
        channels_ = channels;
        int err = snd_pcm_open(&pcm_, name_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err < 0) {
            debugLog("error: alsa open '%s': %s", name_.c_str(), snd_strerror(err));
            pcm_ = nullptr;
            return false;
        }
        if (!setParams(channels, blockFrames, blocks)) return false;
        if (mask != 0 && channels > 2) setChannelMap(channels, mask);
        silence_.assign(size_t(blockFrames_) * size_t(channels), 0);
        if (!prime()) {
            debugLog("error: alsa '%s': cannot start", name_.c_str());
            return false;
        }
        return true;
    }

    int playPosition() override {
        snd_pcm_sframes_t avail = snd_pcm_avail(pcm_);
        if (avail < 0) return -1;
        long long played = written_ - (long long)(ringFrames_ - std::min<long long>(avail, ringFrames_));
        if (played < 0) played = 0;
        return int(played % ringFrames_);
    }

    bool writeBlock(const int16_t* samples, int frames) override {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, snd_pcm_uframes_t(frames));
        if (n == frames) {
            written_ += frames;
            return true;
        }
        if (n > 0) written_ += n;
        return false;
    }

    int writableFrames() override {
        snd_pcm_sframes_t avail = snd_pcm_avail(pcm_);
        return avail < 0 ? 0 : int(avail);
    }

    bool recover() override {
        if (snd_pcm_prepare(pcm_) < 0) return false;
        return prime();
    }

    void stop() override {
        if (pcm_) snd_pcm_drop(pcm_);
    }

    int blockFrames() const { return blockFrames_; }

private:
    bool setParams(int channels, int blockFrames, int blocks) {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_uframes_t period = snd_pcm_uframes_t(blockFrames);
        snd_pcm_uframes_t buffer = snd_pcm_uframes_t(blockFrames) * snd_pcm_uframes_t(blocks);
        int err = 0;
        if ((err = snd_pcm_hw_params_any(pcm_, hw)) < 0 ||
            (err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
            (err = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
            (err = snd_pcm_hw_params_set_channels(pcm_, hw, unsigned(channels))) < 0 ||
            (err = snd_pcm_hw_params_set_rate(pcm_, hw, kEngineRate, 0)) < 0) {
            debugLog("error: alsa '%s': the wave format is not supported: %s", name_.c_str(),
                     snd_strerror(err));
            return false;
        }
        snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr);
        snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer);
        if ((err = snd_pcm_hw_params(pcm_, hw)) < 0) {
            debugLog("error: alsa '%s': %s", name_.c_str(), snd_strerror(err));
            return false;
        }
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        // The ring is what the card gave, in whole blocks of the asked size.
        blockFrames_ = blockFrames;
        if (int(buffer) < blockFrames * blocks) {
            debugLog("warning: alsa '%s': ring of %d frames instead of %d", name_.c_str(),
                     int(buffer), blockFrames * blocks);
        }
        ringFrames_ = blockFrames * blocks;
        blocks_ = blocks;
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm_, sw);
        snd_pcm_uframes_t boundary = 0;
        snd_pcm_sw_params_get_boundary(sw, &boundary);
        snd_pcm_sw_params_set_start_threshold(pcm_, sw, boundary);  // started by prime()
        snd_pcm_sw_params_set_avail_min(pcm_, sw, period);
        if ((err = snd_pcm_sw_params(pcm_, sw)) < 0) {
            debugLog("error: alsa '%s': %s", name_.c_str(), snd_strerror(err));
            return false;
        }
        return true;
    }

    void setChannelMap(int channels, uint32_t mask) {
        static const unsigned positions[8] = {SND_CHMAP_FL, SND_CHMAP_FR,  SND_CHMAP_FC,
                                              SND_CHMAP_LFE, SND_CHMAP_RL, SND_CHMAP_RR,
                                              SND_CHMAP_FLC, SND_CHMAP_FRC};
        if (__builtin_popcount(mask) != channels) return;  // no position for some channels
        std::vector<unsigned> buf(size_t(channels) + 1);
        buf[0] = unsigned(channels);
        int c = 0;
        for (int bit = 0; bit < 8 && c < channels; ++bit)
            if (mask & (1u << bit)) buf[size_t(++c)] = positions[bit];
        if (snd_pcm_set_chmap(pcm_, reinterpret_cast<snd_pcm_chmap_t*>(buf.data())) < 0)
            debugLog("warning: alsa '%s': channel map not accepted", name_.c_str());
    }

    // All but one block of silence queued, then the device starts; the first
    // block the polling fills is the last of the ring. Also runs on the polling
    // thread (recover), so it does not log.
    bool prime() {
        written_ = 0;
        for (int b = 0; b < blocks_ - 1; ++b)
            if (!writeBlock(silence_.data(), blockFrames_)) break;
        return snd_pcm_start(pcm_) >= 0;
    }

    std::string name_;
    snd_pcm_t* pcm_ = nullptr;
    int channels_ = 2;
    int blockFrames_ = 0;
    int blocks_ = kDsBlockCount;
    int ringFrames_ = 1;
    long long written_ = 0;
    std::vector<int16_t> silence_;
};
}  // namespace

std::unique_ptr<MvPcmOutput> createAlsaPcmOutput(const std::string& pcmName) {
    return std::make_unique<AlsaPcmOutput>(pcmName);
}

// ---------------------------------------------------------------------------
// TDSoutput

void TDSoutput::init(int framesPerBuffer, MvAudioCallback outputCallback, void* user) {
    outputCallback_ = outputCallback;
    user_ = user;
    blockBytes = dsBlockBytes(framesPerBuffer, outputChannels);
    blockCount = kDsBlockCount;
    lastPlayBlock_ = -1;
    lastFilled_ = -1;
    int frames = dsBlockFrames(blockBytes, outputChannels);
    scratch_.assign(size_t(frames) * size_t(outputChannels), 0.0f);
    samples_.assign(size_t(frames) * size_t(outputChannels), 0);
}

TDSoutput::TDSoutput(MvAudioMessageTarget* /*window*/, int deviceIndex, int framesPerBuffer,
                     bool multichannel, MvAudioCallback inputCallback,
                     MvAudioCallback outputCallback, void* user) {
    inputCallback_ = inputCallback;
    const MvDsDeviceRecord* rec = getDirectSoundDevice(deviceIndex);
    if (multichannel && rec) {
        inputChannels = rec->inputChannels;
        outputChannels = rec->outputChannels;
    } else {
        inputChannels = 0;
        outputChannels = 2;
    }
    multichannelFlag = (outputChannels == 2 && inputChannels == 0) ? 0 : 1;
    init(framesPerBuffer, outputCallback, user);
    if (!rec || !startOutput(deviceIndex, framesPerBuffer)) {
        debugLog("can't open audio device %d, FramesPerBuffer=%d, Buffers=%d", deviceIndex,
                 framesPerBuffer / kDsBlockCount, kDsBlockCount);
        pcm_.reset();
        return;
    }
    open_ = true;
    startThread();
}

TDSoutput::TDSoutput(std::unique_ptr<MvPcmOutput> pcm, int framesPerBuffer, int channels,
                     MvAudioCallback outputCallback, void* user, bool runThread) {
    outputChannels = channels;
    multichannelFlag = channels == 2 ? 0 : 1;
    init(framesPerBuffer, outputCallback, user);
    pcm_ = std::move(pcm);
    int frames = dsBlockFrames(blockBytes, outputChannels);
    if (frames <= 0 || !pcm_ ||
        !pcm_->start(outputChannels, frames, blockCount, multichannelFlag ? dsChannelMask(channels) : 0)) {
        pcm_.reset();
        return;
    }
    open_ = true;
    if (runThread) startThread();
}

bool TDSoutput::startOutput(int deviceIndex, int framesPerBuffer) {
    const MvDsDeviceRecord* rec = getDirectSoundDevice(deviceIndex);
    int frames = dsBlockFrames(blockBytes, outputChannels);
    if (!rec || frames <= 0) return false;
    if (multichannelFlag)
        debugLog("directsound - opening in wdm multichannel - %d channels", outputChannels);
    else
        debugLog("directsound - opening in normal stereo mode");
    (void)framesPerBuffer;
    pcm_ = createAlsaPcmOutput(rec->pcmName);
    return pcm_->start(outputChannels, frames, blockCount,
                       multichannelFlag ? dsChannelMask(outputChannels) : 0);
}

void TDSoutput::startThread() {
    thread_ = std::make_unique<MvThread>(&TDSoutput::pollThread, this, 6);
}

TDSoutput::~TDSoutput() {
    paused.store(1);
    stopFlag.store(1);
    if (thread_) thread_->join();
    thread_.reset();
    if (pcm_) pcm_->stop();
    pcm_.reset();
}

int TDSoutput::GetOutputLatency() const {
    if (!open_ || outputChannels <= 0) return 0;
    return blockCount * blockBytes / (outputChannels * 2);
}

void TDSoutput::pollThread(void* arg) {
    auto* self = static_cast<TDSoutput*>(arg);
    const timespec oneMs{0, 1000000};
    while (!self->stopFlag.load(std::memory_order_relaxed)) {
        nanosleep(&oneMs, nullptr);
        if (self->stopFlag.load(std::memory_order_relaxed)) break;
        if (self->paused.load(std::memory_order_relaxed)) continue;
        self->PollOnce();
    }
}

void TDSoutput::PollOnce() {
    if (!pcm_) return;
    int frames = dsBlockFrames(blockBytes, outputChannels);
    int pos = pcm_->playPosition();
    if (pos < 0) {
        // The device ran dry: start the ring over (the buffer was lost).
        if (!pcm_->recover()) return;
        lastPlayBlock_ = -1;
        lastFilled_ = -1;
        pos = pcm_->playPosition();
        if (pos < 0) return;
    }
    int block = (pos / frames) % blockCount;
    if (block == lastPlayBlock_) return;
    lastPlayBlock_ = block;
    int blocks[kDsBlockCount];
    int count = dsBlocksToFill(lastFilled_, block, blocks);
    for (int i = 0; i < count; ++i) {
        if (pcm_->writableFrames() < frames) break;  // the card has no room: skip
        fillBlock();
    }
    lastFilled_ = (block + blockCount - 1) % blockCount;
}

void TDSoutput::fillBlock() {
    if (!outputCallback_) return;
    int frames = dsBlockFrames(blockBytes, outputChannels);
    float* scratch = scratch_.data();
    runEngineInPieces(nullptr, 0, scratch, outputChannels, frames, kEngineMaxFrames, nullptr,
                      outputCallback_, user_);
    size_t n = size_t(frames) * size_t(outputChannels);
    for (size_t i = 0; i < n; ++i) samples_[i] = dsFloatToSample(scratch[i]);
    pcm_->writeBlock(samples_.data(), frames);
}
