/*
 * Lists ALSA playback PCMs, drives one of them as a ring of kDsBlockCount blocks of interleaved
 * 16-bit samples at kEngineRate, and keeps that ring filled from the engine's output callback.
 * TDSoutput gets an MvPcmOutput from a factory, sets its format and starts the ring, retrying once
 * through a "plug:" name when that fails. A polling thread then wakes every millisecond, asks the
 * output for its play position and renders, converts and appends as many blocks as the play block
 * has moved. The destructor and the thread share the paused, busy_ and stopFlag atomics, which fix
 * the order of shutdown; AlsaPcmOutput needs open, setFormat, then startRing before any position
 * or write call.
 */
#include "soundio/TDSoutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "common/MvLog.h"
#include "common/MvThread.h"

// ---------------------------------------------------------------------------
// Block arithmetic

int dsBlockBytes(int framesPerBuffer, int outputChannels) {
    // Negative frames or no channels give 0; otherwise one block's frames (the remainder of the
    // division is dropped) times 2 bytes per channel, so 1000 frames in stereo give (1000 /
    // kDsBlockCount) × 4 bytes.
    if (framesPerBuffer < 0 || outputChannels <= 0) return 0;
    return (framesPerBuffer / kDsBlockCount) * outputChannels * 2;
}

int dsBlockFrames(int blockBytes, int outputChannels) {
    // The inverse of dsBlockBytes: 1024 bytes of stereo are 1024 / 4 = 256 frames.
    if (outputChannels <= 0) return 0;
    return blockBytes / (outputChannels * 2);
}

int16_t dsFloatToSample(float x) {
    // Full scale maps to ±32000: 0.5 gives 16000, 1.1 gives 35200 and is clamped to 32767 below.
    float v = std::nearbyint(x * 32000.0f);  // default rounding: halves to even
    // Written as a negated comparison because every comparison with NaN is false, so NaN lands
    // here too.
    if (!(v > -32768.0f)) return -32768;     // also NaN
    if (v > 32767.0f) return 32767;
    return int16_t(v);
}

// Bit b selects speaker b in setChannelMap's table: FL, FR, FC, LFE, RL, RR, FLC, FRC. So 1
// channel is centre only, 4 is FL FR RL RR, and 7 to 16 all get the eight-bit mask, which
// setChannelMap applies only when the count is exactly 8.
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

// The target is the block just behind playBlock; k is the forward distance from lastFilled to it,
// and the blocks after lastFilled up to the target are listed. With more than 5 blocks, lastFilled
// 2 and playBlock 5 give target 4, k 2, blocks 3 and 4; lastFilled -1 gives blocks 0 up to the
// target. When k is 0 the target is returned once, and k never exceeds n - 1, so a kDsBlockCount
// array holds the result.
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
// Result texts

const char* dsErrorString(int error) {
    // Zero means success and gets no text, so dsErrorText logs nothing. Other codes are matched by
    // their absolute value, so -EBUSY and EBUSY read alike, and the fallback hands snd_strerror
    // the negative form.
    if (error == 0) return nullptr;
    if (error == kDsErrorWaveFormat) return "The specified wave format is not supported.";
    switch (error < 0 ? -error : error) {
        case EBUSY:
            return "The request failed because resources, such as a priority level, were already "
                   "in use by another caller.";
        case ENOMEM:
            return "The DirectSound subsystem could not allocate sufficient memory to complete the "
                   "caller''s request.";
        case EINVAL: return "An invalid parameter was passed to the returning function.";
        case ENODEV:
        case ENOENT: return "No sound driver is available for use.";
        case EPIPE:
        case ESTRPIPE: return "The buffer memory has been lost and must be restored.";
        default: return snd_strerror(error < 0 ? error : -error);
    }
}

void dsErrorText(int error) {
    if (const char* text = dsErrorString(error)) debugLog("%s", text);
}

// ---------------------------------------------------------------------------
// Device list

namespace {
std::vector<MvDsDeviceRecord> g_dsDevices;

// Largest channel count the device takes; 2 when it cannot be asked or when it
// converts any count (plug-in devices report thousands).
int countAlsaChannels(const std::string& pcmName) {
    // Opened non-blocking, so a busy device fails at once and counts as 2 channels instead of
    // stalling the listing.
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return 2;
    int result = 2;
    snd_pcm_hw_params_t* hw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) == 0) {
        unsigned int maxChannels = 0;
        // Only a maximum from 1 to 32 is believed; anything larger is taken as a converting
        // plug-in device.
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
    // The "null" PCM and descriptions naming those models are never listed.
    if (pcmName.empty() || pcmName == "null") return false;
    for (const char* name : {"BCD-2000", "BCD2000", "BCD-3000", "BCD3000"})
        if (containsText(description, name)) return false;
    return true;
}

int listDirectSoundDevices() {
    g_dsDevices.clear();
    void** hints = nullptr;
    // Hints for every card (-1) of the PCM interface.
    int err = snd_device_name_hint(-1, "pcm", &hints);
    if (err < 0) {
        debugLog("error: alsa device list: %s", snd_strerror(err));
        return 0;
    }
    for (void** h = hints; *h && int(g_dsDevices.size()) < kDsMaxDevices; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        // A hint without IOID serves both directions and is kept as an output.
        bool output = ioid == nullptr || std::strcmp(ioid, "Output") == 0;
        std::string pcmName = name ? name : "";
        // A missing description falls back to the PCM name, and newlines are flattened to keep it
        // one line.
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
    // Probed after the hints are freed; each probe opens and closes the device once.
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
        if (hw_) snd_pcm_hw_params_free(hw_);
        if (pcm_) snd_pcm_close(pcm_);
    }

    int open() override {
        // Non-blocking, so writes return short instead of waiting. On failure pcm_ is cleared, so
        // setFormat and startRing report -EBADFD.
        int err = snd_pcm_open(&pcm_, name_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err < 0) pcm_ = nullptr;
        return err;
    }

    int setFormat(int channels, uint32_t mask) override {
        // The result is stored so that startRing refuses a device whose format was never set or
        // failed.
        if (!pcm_) return formatError_ = -EBADFD;
        int err = snd_pcm_hw_params_malloc(&hw_);
        if (err < 0) return formatError_ = err;
        if ((err = snd_pcm_hw_params_any(pcm_, hw_)) < 0 ||
            (err = snd_pcm_hw_params_set_access(pcm_, hw_, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
            return formatError_ = err;
        // Any refusal of S16_LE, the channel count or the exact kEngineRate (no nearest rate)
        // becomes kDsErrorWaveFormat, reported as an unsupported wave format.
        if (snd_pcm_hw_params_set_format(pcm_, hw_, SND_PCM_FORMAT_S16_LE) < 0 ||
            snd_pcm_hw_params_set_channels(pcm_, hw_, unsigned(channels)) < 0 ||
            snd_pcm_hw_params_set_rate(pcm_, hw_, kEngineRate, 0) < 0)
            return formatError_ = kDsErrorWaveFormat;
        channels_ = channels;
        mask_ = mask;
        return formatError_ = 0;
    }

    int startRing(int blockFrames, int blocks) override {
        if (!pcm_ || !hw_) return -EBADFD;
        if (formatError_ < 0) return formatError_;
        snd_pcm_uframes_t period = snd_pcm_uframes_t(blockFrames);
        snd_pcm_uframes_t buffer = snd_pcm_uframes_t(blockFrames) * snd_pcm_uframes_t(blocks);
        // Both sizes are requests the device may round; only a smaller ring is logged.
        snd_pcm_hw_params_set_period_size_near(pcm_, hw_, &period, nullptr);
        snd_pcm_hw_params_set_buffer_size_near(pcm_, hw_, &buffer);
        int err = snd_pcm_hw_params(pcm_, hw_);
        if (err < 0) return err;
        snd_pcm_hw_params_get_buffer_size(hw_, &buffer);
        if (int(buffer) < blockFrames * blocks) {
            debugLog("warning: alsa '%s': ring of %d frames instead of %d", name_.c_str(),
                     int(buffer), blockFrames * blocks);
        }
        // The ring is counted in whole blocks of the asked size.
        blockFrames_ = blockFrames;
        ringFrames_ = blockFrames * blocks;
        blocks_ = blocks;
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm_, sw);
        snd_pcm_uframes_t boundary = 0;
        snd_pcm_sw_params_get_boundary(sw, &boundary);
        // A start threshold at the boundary means no write starts the device; prime starts it
        // explicitly.
        snd_pcm_sw_params_set_start_threshold(pcm_, sw, boundary);  // started by prime()
        snd_pcm_sw_params_set_avail_min(pcm_, sw, period);
        if ((err = snd_pcm_sw_params(pcm_, sw)) < 0) return err;
        // A channel map is only set for more than two channels with a non-zero mask.
        if (mask_ != 0 && channels_ > 2) setChannelMap(channels_, mask_);
        silence_.assign(size_t(blockFrames_) * size_t(channels_), 0);
        return prime();
    }

    // Frames played = frames written minus frames still queued (ring minus avail), wrapped into
    // the ring. With a ring of 1024, 2048 written and avail 256, 768 are queued and 1280 played,
    // giving position 256. An ALSA error (such as an underrun) gives -1, which PollOnce treats as
    // a lost buffer.
    int playPosition() override {
        snd_pcm_sframes_t avail = snd_pcm_avail(pcm_);
        if (avail < 0) return -1;
        long long played = written_ - (long long)(ringFrames_ - std::min<long long>(avail, ringFrames_));
        if (played < 0) played = 0;
        return int(played % ringFrames_);
    }

    // Partial writes are still counted, so playPosition stays in step with what the device holds.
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

    // snd_pcm_prepare clears the error state; prime then resets written_ and queues silence again.
    bool recover() override {
        if (snd_pcm_prepare(pcm_) < 0) return false;
        return prime() == 0;
    }

    void stop() override {
        if (pcm_) snd_pcm_drop(pcm_);
    }

    bool isPlaying() override {
        if (!pcm_) return false;
        snd_pcm_state_t state = snd_pcm_state(pcm_);
        return state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_DRAINING;
    }

private:
    // The buffer has snd_pcm_chmap_t's layout: the count, then one position per channel. The set
    // mask bits are taken from low to high, so 0x33 maps four channels to FL, FR, RL, RR.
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
    int prime() {
        // The count restarts here, so playPosition measures from this start.
        written_ = 0;
        // One block short of full, so the polling has a block to fill first; a short write ends
        // the silence early.
        for (int b = 0; b < blocks_ - 1; ++b)
            if (!writeBlock(silence_.data(), blockFrames_)) break;
        return snd_pcm_start(pcm_);
    }

    std::string name_;
    snd_pcm_t* pcm_ = nullptr;
    snd_pcm_hw_params_t* hw_ = nullptr;
    int formatError_ = -EBADFD;
    int channels_ = 2;
    uint32_t mask_ = 0;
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
    // -1 for both trackers makes the first poll fill from block 0 up to the block behind the play
    // position.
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
    // Without the multichannel request or a record the device is plain stereo without input.
    if (multichannel && rec) {
        inputChannels = rec->inputChannels;
        outputChannels = rec->outputChannels;
    } else {
        inputChannels = 0;
        outputChannels = 2;
    }
    multichannelFlag = (outputChannels == 2 && inputChannels == 0) ? 0 : 1;
    init(framesPerBuffer, outputCallback, user);
    // Without a record the factory is empty, so openAndStart logs and the output stays closed.
    openAndStart(rec ? MvPcmOutputFactory(&createAlsaPcmOutput) : MvPcmOutputFactory(),
                 rec ? rec->pcmName : std::string(), deviceIndex, framesPerBuffer, true);
}

TDSoutput::TDSoutput(MvPcmOutputFactory factory, const std::string& pcmName, int framesPerBuffer,
                     int channels, MvAudioCallback outputCallback, void* user, bool runThread) {
    outputChannels = channels;
    multichannelFlag = channels == 2 ? 0 : 1;
    init(framesPerBuffer, outputCallback, user);
    openAndStart(factory, pcmName, -1, framesPerBuffer, runThread);
}

namespace {
// Hands out one prepared output, then nothing.
MvPcmOutputFactory onceFactory(std::unique_ptr<MvPcmOutput> pcm) {
    // The shared holder keeps the lambda copyable. The first call moves the output out and later
    // calls return null, so the "plug:" retry in openDevice ends with -ENODEV.
    auto holder = std::make_shared<std::unique_ptr<MvPcmOutput>>(std::move(pcm));
    return [holder](const std::string&) { return std::move(*holder); };
}
}  // namespace

TDSoutput::TDSoutput(std::unique_ptr<MvPcmOutput> pcm, int framesPerBuffer, int channels,
                     MvAudioCallback outputCallback, void* user, bool runThread)
    : TDSoutput(onceFactory(std::move(pcm)), "", framesPerBuffer, channels, outputCallback, user,
                runThread) {}

void TDSoutput::openAndStart(const MvPcmOutputFactory& factory, const std::string& pcmName,
                             int deviceIndex, int framesPerBuffer, bool runThread) {
    // A device without channels would have blocks of 0 bytes: it stays closed.
    const bool usable = dsBlockFrames(blockBytes, outputChannels) > 0 && factory;
    if (!usable || !openDevice(factory, pcmName)) {
        debugLog("can't open audio device %d, FramesPerBuffer=%d, Buffers=%d", deviceIndex,
                 framesPerBuffer / kDsBlockCount, kDsBlockCount);
        pcm_.reset();
        return;
    }
    open_ = true;
    // Without the thread the caller drives PollOnce itself.
    if (runThread) startThread();
}

bool TDSoutput::openDevice(const MvPcmOutputFactory& factory, const std::string& pcmName) {
    const int frames = dsBlockFrames(blockBytes, outputChannels);
    const uint32_t mask = multichannelFlag ? dsChannelMask(outputChannels) : 0;
    std::unique_ptr<MvPcmOutput> pcm = factory ? factory(pcmName) : nullptr;
    int err = pcm ? pcm->open() : -ENODEV;
    if (err < 0) {
        debugLog("DirectSoundCreate8 ERROR");
        dsErrorText(err);
        return false;
    }
    if (multichannelFlag) {
        debugLog("directsound - opening in wdm multichannel - %d channels", outputChannels);
        err = pcm->setFormat(outputChannels, mask);
        if (err < 0) {
            debugLog("error setting the format for the primary buffer");
            dsErrorText(err);
            return false;
        }
    } else {
        debugLog("directsound - opening in normal stereo mode");
        // In stereo a format error is only logged; startRing then returns the stored error, which
        // leads into the plug retry below.
        dsErrorText(pcm->setFormat(outputChannels, 0));
    }
    err = pcm->startRing(frames, blockCount);
    if (err < 0) {
        // Once more through ALSA's plug layer, which converts the sample format
        // and the channel layout in software.
        debugLog("CreateSoundBuffer Error -- re-trying with no acceleration");
        dsErrorText(err);
        pcm.reset();
        // The factory may return null here; that case counts as -ENODEV.
        pcm = factory("plug:" + pcmName);
        err = pcm ? pcm->open() : -ENODEV;
        if (err >= 0) err = pcm->setFormat(outputChannels, mask);
        if (err >= 0) err = pcm->startRing(frames, blockCount);
        if (err < 0) {
            debugLog("CreateSoundBuffer Error -- exiting");
            dsErrorText(err);
            return false;
        }
    }
    pcm_ = std::move(pcm);
    return true;
}

void TDSoutput::startThread() {
    thread_ = std::make_unique<MvThread>(&TDSoutput::pollThread, this, 6);
}

TDSoutput::~TDSoutput() {
    using Clock = std::chrono::steady_clock;
    // The deadline only decides when the one error line is logged; the waits go on past it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
    bool logged = false;
    const timespec oneMs{0, 1000000};
    auto waitStep = [&] {
        if (!logged && Clock::now() > deadline) {
            debugLog("ERROR on TDSoutput.deINIT");
            logged = true;
        }
        nanosleep(&oneMs, nullptr);
    };
    // Paused: the thread fills no more blocks. Wait until it is out of its pass,
    // then stop the device and wait (briefly) until it reports so.
    paused.store(1);
    if (thread_)
        while (busy_.load() != 0) waitStep();
    if (pcm_) {
        pcm_->stop();
        // The device gets up to about 100 ms to report it has stopped.
        for (int i = 0; i < 100 && pcm_->isPlaying(); ++i) nanosleep(&oneMs, nullptr);
    }
    // Then the thread itself ends. Nothing it uses is freed before.
    stopFlag.store(1);
    if (thread_) {
        while (!thread_->isFinished()) waitStep();
        // pcm_ is released only after the thread has been joined, since PollOnce uses it.
        thread_->join();
    }
    thread_.reset();
    pcm_.reset();
}

int TDSoutput::GetOutputLatency() const {
    if (!open_ || outputChannels <= 0) return 0;
    // The whole ring in frames: blockCount blocks of blockBytes / (channels × 2) frames each.
    return blockCount * blockBytes / (outputChannels * 2);
}

void TDSoutput::pollThread(void* arg) {
    auto* self = static_cast<TDSoutput*>(arg);
    const timespec oneMs{0, 1000000};
    while (!self->stopFlag.load(std::memory_order_relaxed)) {
        nanosleep(&oneMs, nullptr);
        // Checked again after the sleep, so a stop request does not cost another pass.
        if (self->stopFlag.load(std::memory_order_relaxed)) break;
        // busy before paused is read, paused before busy is read by the
        // destructor (both sequentially consistent): one of them sees the other.
        self->busy_.store(1);
        if (!self->paused.load()) self->PollOnce();
        self->busy_.store(0);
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
    // The ring position becomes a block number: 256-frame blocks and position 700 give block 2.
    int block = (pos / frames) % blockCount;
    // Blocks are filled only when playback has moved into a new block.
    if (block == lastPlayBlock_) return;
    lastPlayBlock_ = block;
    int blocks[kDsBlockCount];
    // Only the count is used: writeBlock appends at ALSA's write position, not at a chosen block.
    int count = dsBlocksToFill(lastFilled_, block, blocks);
    for (int i = 0; i < count; ++i) {
        // Without room for a whole block the remaining fills of this pass are dropped.
        if (pcm_->writableFrames() < frames) break;  // the card has no room: skip
        fillBlock();
    }
    // Set even when fills were skipped, so the next pass counts from the block behind this play
    // block.
    lastFilled_ = (block + blockCount - 1) % blockCount;
}

void TDSoutput::fillBlock() {
    // With no callback nothing is written and the ring drains until playPosition reports an error.
    if (!outputCallback_) return;
    int frames = dsBlockFrames(blockBytes, outputChannels);
    float* scratch = scratch_.data();
    // The engine is called in pieces of at most kEngineMaxFrames frames to fill one block.
    runEngineInPieces(nullptr, 0, scratch, outputChannels, frames, kEngineMaxFrames, nullptr,
                      outputCallback_, user_);
    size_t n = size_t(frames) * size_t(outputChannels);
    for (size_t i = 0; i < n; ++i) samples_[i] = dsFloatToSample(scratch[i]);
    // A short write is ignored here; writeBlock has already counted its frames.
    pcm_->writeBlock(samples_.data(), frames);
}
