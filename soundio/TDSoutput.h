// The polled block-ring output over ALSA PCM devices.
//
// A device plays a ring of 8 blocks of 16-bit samples. A polling thread at the
// highest priority wakes every millisecond, reads the play position and, when
// the position has entered a new block, renders the block(s) it has left behind
// through the engine's output callback. The ring therefore holds about seven
// blocks of latency. Devices offer outputs only.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "soundio/MvAudioDevice.h"

class MvThread;

constexpr int kDsBlockCount = 8;
constexpr int kDsMaxDevices = 100;

// Block arithmetic of the ring (F = frames per buffer of the device).
// Bytes of one block: (F / 8) x channels x 2.
int dsBlockBytes(int framesPerBuffer, int outputChannels);
// Frames of one block.
int dsBlockFrames(int blockBytes, int outputChannels);
// Float sample to the device's 16-bit sample: rint(x x 32000) in single
// precision (halves to even), clamped to -32768..32767.
int16_t dsFloatToSample(float x);
// Speaker mask of a channel count: 1 -> 0x4, 2 -> 0x3, 3 -> 0x7, 4 -> 0x33,
// 5 -> 0x37, 6 -> 0x3F, 7..16 -> 0xFF, others 0.
uint32_t dsChannelMask(int channels);
// The blocks to fill when the play position has entered block playBlock and
// lastFilled was filled last (-1 none): from lastFilled + 1 up to the block just
// left, (playBlock + 7) mod 8, in order; that block alone when nothing is
// missing. Writes at most 8 indices into blocks; returns their number.
int dsBlocksToFill(int lastFilled, int playBlock, int* blocks);

// One record of the device list.
struct MvDsDeviceRecord {
    std::string pcmName;      // ALSA PCM name
    std::string description;  // shown to the user
    int inputChannels = 0;
    int outputChannels = 2;
};

// Builds the list of ALSA output devices (at start-up); returns the count.
int listDirectSoundDevices();
void freeDirectSoundDevices();
int getDirectSoundDeviceCount();
const MvDsDeviceRecord* getDirectSoundDevice(int index);
// Keeps descriptions that do not name a controller whose sound card is driven
// through its own channel ("BCD-2000", "BCD2000", "BCD-3000", "BCD3000").
bool isListableDsDevice(const std::string& pcmName, const std::string& description);

// The device's refusal of the sample format or channel layout (no ALSA code
// says just that).
constexpr int kDsErrorWaveFormat = -100064;

// The text of an ALSA result as the device messages word it; null for 0. The
// conditions with a message of their own: EBUSY, ENOMEM, EINVAL, ENODEV and
// ENOENT, EPIPE and ESTRPIPE, kDsErrorWaveFormat; any other code gives ALSA's text.
const char* dsErrorString(int error);
// Logs dsErrorString through debugLog; 0 logs nothing.
void dsErrorText(int error);

// The sound card behind the ring: ALSA in the program, a stand-in in tests.
// The results are 0 or a negative ALSA error code.
class MvPcmOutput {
public:
    virtual ~MvPcmOutput() = default;
    virtual int open() = 0;
    // 16-bit samples at 44100 Hz, `channels` interleaved; channelMask (when not
    // 0) gives the speaker of each channel. kDsErrorWaveFormat when refused.
    virtual int setFormat(int channels, uint32_t channelMask) = 0;
    // Makes the ring of `blocks` blocks of blockFrames frames in the format set
    // and starts it with all but one block of silence queued.
    virtual int startRing(int blockFrames, int blocks) = 0;
    // Play position in frames inside the ring (0 .. blockFrames x blocks - 1),
    // or -1 when the device has stopped (it is then restarted by recover()).
    virtual int playPosition() = 0;
    // Queues one block; false when the device refused it (the block is skipped).
    virtual bool writeBlock(const int16_t* samples, int frames) = 0;
    // Frames the device can take at once without waiting.
    virtual int writableFrames() = 0;
    // Restarts a device that stopped (under-run); the ring starts over.
    virtual bool recover() = 0;
    virtual void stop() = 0;
    // True while the device plays (false once stopped).
    virtual bool isPlaying() = 0;
};

// Makes the output of a PCM name (not yet opened); null when it cannot.
using MvPcmOutputFactory = std::function<std::unique_ptr<MvPcmOutput>(const std::string& pcmName)>;

std::unique_ptr<MvPcmOutput> createAlsaPcmOutput(const std::string& pcmName);

class TDSoutput {
public:
    // Opens device index of the list. multichannel: the main device opens with
    // the device's channel count; otherwise (the second device) in stereo.
    TDSoutput(MvAudioMessageTarget* window, int deviceIndex, int framesPerBuffer,
              bool multichannel, MvAudioCallback inputCallback,
              MvAudioCallback outputCallback, void* user);
    // Opens pcmName through the factory (tests and tools); startThread false
    // leaves the polling to PollOnce. The device index in the log lines is -1.
    TDSoutput(MvPcmOutputFactory factory, const std::string& pcmName, int framesPerBuffer,
              int outputChannels, MvAudioCallback outputCallback, void* user, bool startThread);
    // Plays through the given output (tests): the factory hands it out once.
    TDSoutput(std::unique_ptr<MvPcmOutput> pcm, int framesPerBuffer, int outputChannels,
              MvAudioCallback outputCallback, void* user, bool startThread);
    // Pauses the filling, stops the device, then stops the polling thread and
    // waits for it (a wait beyond 1000 ms is logged, and goes on).
    ~TDSoutput();
    TDSoutput(const TDSoutput&) = delete;
    TDSoutput& operator=(const TDSoutput&) = delete;

    bool IsOpen() const { return open_; }
    int GetInputChannels() const { return open_ ? inputChannels : 0; }
    int GetOutputChannels() const { return open_ ? outputChannels : 0; }
    int GetBlockBytes() const { return blockBytes; }
    // The whole ring in frames.
    int GetOutputLatency() const;
    // One step of the polling thread: fills the blocks the play position left.
    void PollOnce();

    int blockBytes = 0;
    int blockCount = kDsBlockCount;
    int inputChannels = 0;
    int outputChannels = 2;
    int multichannelFlag = 0;
    std::atomic<int> stopFlag{0};
    std::atomic<int> paused{0};

private:
    void init(int framesPerBuffer, MvAudioCallback outputCallback, void* user);
    void openAndStart(const MvPcmOutputFactory& factory, const std::string& pcmName,
                      int deviceIndex, int framesPerBuffer, bool runThread);
    bool openDevice(const MvPcmOutputFactory& factory, const std::string& pcmName);
    void startThread();
    static void pollThread(void* self);
    void fillBlock();

    std::unique_ptr<MvPcmOutput> pcm_;
    std::vector<float> scratch_;
    std::vector<int16_t> samples_;
    MvAudioCallback inputCallback_ = nullptr;
    MvAudioCallback outputCallback_ = nullptr;
    void* user_ = nullptr;
    int lastPlayBlock_ = -1;
    int lastFilled_ = -1;
    bool open_ = false;
    // Set by the polling thread around each pass; with paused, lets the
    // destructor know that no pass touches the device any more.
    std::atomic<int> busy_{0};
    std::unique_ptr<MvThread> thread_;
};
