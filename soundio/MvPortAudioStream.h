// The PortAudio back end: the output devices of PortAudio's ALSA and JACK host
// interfaces, each paired with an input device of the same hardware, and one
// full-duplex float stream per opened device. A device that does not run at
// 44100 Hz is resampled with speexdsp in both directions and the engine is then
// called in fixed blocks of 128 frames.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "soundio/MvAudioDevice.h"
#include "common/MvAudioFifo.h"

struct SpeexResamplerState_;
typedef struct SpeexResamplerState_ SpeexResamplerState;

constexpr int kPaEngineBlock = 128;

// What the pairing needs of one PortAudio device.
struct MvPaDeviceInfo {
    std::string name;
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
};

// The PortAudio index of the input device that belongs to output device j, or -1:
// j itself when it has inputs; else the first other device with inputs of exactly
// the same name; else the first other input-only device whose name has the same
// bracket text and the same digital flag.
int findInputPartner(const std::vector<MvPaDeviceInfo>& devices, int j);
// The text inside the parentheses closed by the name's last ')', nesting counted;
// empty when there is none or they do not balance.
std::string bracketText(const std::string& name);
// The lower-cased name contains "s/pdif", "digital" or "optical".
bool isDigitalDeviceName(const std::string& name);

struct MvPaDeviceRecord {
    std::string name;  // device name and host interface, at most 255 bytes
    int inputChannels = 0;
    int outputChannels = 0;
    int inputDevice = -1;
    int outputDevice = -1;
    int inputRate = 0;
    int outputRate = 0;
    int hostType = 0;
};

// Initialises PortAudio and lists its devices (start-up); returns the count.
int listPortAudioDevices();
void shutdownPortAudio();
int getPortAudioDeviceCount();
const MvPaDeviceRecord* getPortAudioDevice(int index);
bool isPortAudioRunning();

// Sizes of the resampling rings: floats = max channels x max(rate, 44100) / 5
// (0.2 s); block capacity = floats / max channels frames. Both 0 at 44100 Hz.
struct MvPaCapacity {
    int floats = 0;
    int blockFrames = 0;
};
MvPaCapacity portAudioCapacity(int inputChannels, int outputChannels, int rate);

class MvPortAudioStream {
public:
    // framesPerBuffer: the device buffer asked for, in frames at 44100 Hz (0: let
    // PortAudio choose).
    MvPortAudioStream(int recordIndex, MvAudioCallback inputCallback,
                      MvAudioCallback outputCallback, void* user, int framesPerBuffer = 0);
    ~MvPortAudioStream();
    MvPortAudioStream(const MvPortAudioStream&) = delete;
    MvPortAudioStream& operator=(const MvPortAudioStream&) = delete;

    bool IsOpen() const;
    int GetOutputLatency() const;
    int GetInputChannels() const { return IsOpen() ? inputChannels_ : 0; }
    int GetOutputChannels() const { return IsOpen() ? outputChannels_ : 0; }
    int GetRate() const { return rate_; }

    // The stream callback's two halves (public for tests: they run without a device).
    void ProcessInput(const float* input, int frames);
    void ProcessOutput(float* output, int frames);

    // Builds the conversion state for a record without opening PortAudio (tests).
    static std::unique_ptr<MvPortAudioStream> CreateUnopened(const MvPaDeviceRecord& record,
                                                             MvAudioCallback inputCallback,
                                                             MvAudioCallback outputCallback,
                                                             void* user);

private:
    MvPortAudioStream() = default;
    bool setUpConversion(const MvPaDeviceRecord& record);
    static int streamCallback(const void* input, void* output, unsigned long frames,
                              const void* timeInfo, unsigned long statusFlags, void* link);
    int runCallback(const void* input, void* output, unsigned long frames);

    void* user_ = nullptr;
    MvAudioCallback inputCallback_ = nullptr;
    MvAudioCallback outputCallback_ = nullptr;
    int record_ = -1;
    int inputChannels_ = 0;
    int outputChannels_ = 0;
    int rate_ = kEngineRate;
    int hostType_ = 0;        // PaHostApiTypeId of the device
    void* stream_ = nullptr;  // PaStream
    // What the stream's callback is handed instead of the object itself, so that a
    // stream that has to be left open (a JACK server gone under it) never reaches a
    // freed object: the owner is cleared and the link outlives the stream.
    struct CallbackLink {
        std::atomic<MvPortAudioStream*> owner{nullptr};
        std::atomic<int> busy{0};
    };
    CallbackLink* link_ = nullptr;
    SpeexResamplerState* outResampler_ = nullptr;
    SpeexResamplerState* inResampler_ = nullptr;
    std::unique_ptr<MvAudioFifo> outRing_;
    std::unique_ptr<MvAudioFifo> inRing_;
    std::vector<float> scratchA_;
    std::vector<float> scratchB_;
    MvPaCapacity capacity_;
    // Problems met on the audio thread, logged when the stream closes.
    std::atomic<int> shortInput_{0};
    std::atomic<int> shortOutput_{0};
    std::atomic<int> outputUnderruns_{0};
};
