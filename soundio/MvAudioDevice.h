// The sound-device layer: one list of every device of the three back ends
// (ALSA devices first, then the JACK server, then PortAudio devices) with one
// global index, and the device object that opens one of them and calls the
// engine with interleaved float buffers.
#pragma once

#include <cstdint>

// Engine callback: (interleaved float buffer, frames, channels, user) -> frames
// handled. An output callback fills frames x channels floats; a result of 0
// makes the device play silence.
using MvAudioCallback = int (*)(float* buffer, int frames, int channels, void* user);

// The message the device layer posts when a driver asks to be re-opened.
constexpr int kAudioReopenMessage = 0xA74;
// wParam of that message: 0 reset or buffer-size change, 1 resync or latency change.
constexpr int kAudioReopenReset = 0;
constexpr int kAudioReopenResync = 1;

// The window that receives the device layer's messages. The application's main
// window implements it by queueing an asynchronous message to the GUI thread;
// postAudioMessage is called on driver threads and must not block.
class MvAudioMessageTarget {
public:
    virtual ~MvAudioMessageTarget() = default;
    virtual void postAudioMessage(int message, int wParam) = 0;
};

// Shows a device error to the user (text, caption). The application installs a
// message box; without one the text goes to the diagnostics log. Called on the
// thread that opens the device (the GUI thread).
using MvAudioErrorReporter = void (*)(const char* text, const char* caption);
void setAudioDeviceErrorReporter(MvAudioErrorReporter reporter);
void reportAudioDeviceError(const char* text, const char* caption);

// The most frames one engine render carries; device buffers are split into
// pieces of at most this many frames.
constexpr int kEngineMaxFrames = 4410;
constexpr int kEngineRate = 44100;

// Runs one duplex device buffer through the engine in pieces of at most
// maxPiece frames: for each piece the input callback, then the output callback.
// in may be null (no input) and so may out; a piece whose output callback
// returns 0 (or that has no callback) is silence. Allocates nothing.
void runEngineInPieces(float* in, int inChannels, float* out, int outChannels, int frames,
                       int maxPiece, MvAudioCallback inputCallback,
                       MvAudioCallback outputCallback, void* user);

// Back end of a global index.
enum MvAudioDeviceKind { kAudioKindAlsa = 0, kAudioKindJack = 1, kAudioKindPortAudio = 2 };

struct MvAudioDeviceSlot {
    int kind;   // MvAudioDeviceKind
    int local;  // index inside its back end's list
};

// Clamps a global index to 0..total-1 (0 for an empty list).
int clampAudioDeviceIndex(int index, int total);
// Maps a global index (clamped) onto its back end with the three list sizes;
// kind -1 when the list is empty.
MvAudioDeviceSlot resolveAudioDeviceIndex(int index, int alsaCount, int jackCount,
                                          int portAudioCount);

// Device list, built once at start-up and freed at shutdown (GUI thread).
void initAudioDevices();
void shutdownAudioDevices();
int getAudioDeviceCount(bool withJack, bool withPortAudio);
int getDefaultAudioDevice();
// Copies the name (cut to bufferSize - 1 bytes); false (empty buffer) when the
// index is out of range or the buffer is null.
bool getAudioDeviceName(int index, char* buffer, int bufferSize = 256);
int getAudioDeviceInputChannels(int index);
int getAudioDeviceOutputChannels(int index);
// JACK: the port name of the channel (outputs numbered from 0); false beyond the
// count. ALSA: true with an empty name. PortAudio and out of range: false, empty.
bool getAudioChannelName(bool isOutput, int index, int channel, char* buffer,
                         int bufferSize = 64);

class TDSoutput;
class MvPortAudioStream;

// One opened device of the list.
class MvAudioDevice {
public:
    MvAudioDevice(int index, MvAudioCallback inputCallback, MvAudioCallback outputCallback,
                  int framesPerBuffer, void* user, MvAudioMessageTarget* window, int second,
                  int spare = 0);
    virtual ~MvAudioDevice();
    MvAudioDevice(const MvAudioDevice&) = delete;
    MvAudioDevice& operator=(const MvAudioDevice&) = delete;

    // Output latency in frames at 44100 Hz; 0 when the device is not open.
    virtual int GetOutputLatency() const;
    // True while the device runs and calls back.
    virtual bool IsOpen() const;
    // Channel counts the callbacks see; 0 while the device is not open.
    virtual int GetInputChannels() const;
    virtual int GetOutputChannels() const;

    int kind = kAudioKindAlsa;
    int index = 0;
    int spare = 0;

protected:
    // For stand-in devices (tests): opens nothing.
    MvAudioDevice() = default;

private:
    TDSoutput* alsa_ = nullptr;
    MvPortAudioStream* portAudio_ = nullptr;
    int jackToken_ = 0;
};
