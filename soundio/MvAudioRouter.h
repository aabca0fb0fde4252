// MvAudioRouter: the hub between the engine and the sound devices. It owns the
// main device and an optional second (headphone) device, renders the mixer from
// the main device's output callback, spreads the mixer's buses over the device's
// channels by a route table, feeds the headphone bus to the second device through
// a ring, hands the master mix to an output tap and to the file recorder, and
// spreads the main device's input channels over the live inputs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/MvMasterRecorder.h"
#include "common/MvAudioFifo.h"
#include "soundio/MvAudioDevice.h"

class CMvMixer;
class MvString;

// The mixer as the router drives it: fills the four deck outputs (the array or an
// entry may be null), the sampler-and-microphone bus, the monitor bus and the
// master bus with `frames` stereo frames. Runs on the audio thread.
class MvBusRenderer {
public:
    virtual ~MvBusRenderer() = default;
    virtual void Render(float* const* deckOutputs, float* samplerMicBus, float* monitorBus,
                        float* masterBus, int frames) = 0;
};

// A live input whose input block the router fills before the mixer renders.
class MvRoutedInput {
public:
    virtual ~MvRoutedInput() = default;
    // Interleaved stereo block of GetInputBlockFrames() frames.
    virtual float* GetInputBlock() = 0;
    virtual int GetInputBlockFrames() const = 0;
};

// Device channels (left, right) of one route; -1 unrouted.
struct MvRoute {
    int left = -1;
    int right = -1;
    bool operator==(const MvRoute& o) const { return left == o.left && right == o.right; }
};

// The route choices the preference code writes back when the main device changes.
struct MvDefaultRouteChoices {
    int deckOutput = 0;         // every deck and the sampler-and-microphone output
    int samplerMicOutput = 0;
    int headphonesOutput = 0;
    int microphoneInput = 0;
    int deckInput[4] = {0, 0, 0, 0};
};

class MvAudioRouter {
public:
    using OutputTap = void (*)(float* block, int frames, int channels, void* user);

    enum RouteIndex {
        kRouteDeckAOut = 0,
        kRouteDeckBOut,
        kRouteDeckCOut,
        kRouteDeckDOut,
        kRouteSamplerMicOut,
        kRouteHeadphonesOut,
        kRouteDeckAIn,
        kRouteDeckBIn,
        kRouteDeckCIn,
        kRouteDeckDIn,
        kRouteMicrophoneIn,
        kRouteCount
    };
    static constexpr int kBusFrames = 9600;
    static constexpr int kHeadphoneRingBytes = 153600;

    // The program's router, over its mixer, with the file recorder of the master
    // output. deckInputs may be null (no deck inputs); the spare value is ignored.
    MvAudioRouter(CMvMixer* mixer, MvRoutedInput* const* deckInputs,
                  MvRoutedInput* microphoneInput, int spare);
    // Over any bus renderer (tests and tools); no recorder until SetRecorder.
    MvAudioRouter(MvBusRenderer* renderer, MvRoutedInput* const* deckInputs,
                  MvRoutedInput* microphoneInput, int spare);
    virtual ~MvAudioRouter();
    MvAudioRouter(const MvAudioRouter&) = delete;
    MvAudioRouter& operator=(const MvAudioRouter&) = delete;

    // Opens the main and the second device (indices of the device list, -1 none)
    // when force is set or they differ from the open ones; returns 1.
    int OpenDevices(int mainIndex, int secondIndex, int framesPerBuffer,
                    MvAudioMessageTarget* window, int force);
    // Opens both devices again as they were (the answer to the re-open message).
    int ReopenDevices();

    void SetDeckOutput(int deck, int choice);
    void SetSamplerMicOutput(int choice);
    void SetHeadphonesOutput(int choice);
    void SetDeckInput(int deck, int choice);
    void SetMicrophoneInput(int choice);
    void SetZoneOutput(int zone, int choice);

    // Installs (callback) or removes (null) the master tap; the audio thread takes
    // it over at the start of its next buffer.
    void SetOutputTap(OutputTap callback, void* user);
    // The main device's output latency in frames, as it was opened (0 without one). Any
    // thread may ask, also while another reopens the devices.
    int GetOutputLatency() const;

    // Replaces the recorder of the master output; owned. Set it before the devices open.
    void SetRecorder(std::unique_ptr<MvMasterRecorder> recorder);
    bool StartRecording(const MvString& path);
    void StopRecording();
    bool IsRecording() const;
    float GetRecordingTime() const;
    // The last recording's file could not be written or completed.
    bool RecordingHadWriteError() const;

    // Device callbacks (the router is the user pointer).
    static int InputCallback(float* in, int frames, int channels, void* router);
    static int OutputCallback(float* out, int frames, int channels, void* router);
    static int MonitorInputCallback(float* in, int frames, int channels, void* router);
    static int MonitorOutputCallback(float* out, int frames, int channels, void* router);

    // Frames read from the headphone ring in one window of the backlog check.
    static constexpr int kMonitorWindowFrames = 22050;
    // What the second device's reads met: underruns (silence padded) and trims of a
    // backlog that had grown (each a jump in the headphones). Its thread only.
    long long GetMonitorUnderruns() const { return monitor_.underruns; }
    long long GetMonitorTrims() const { return monitor_.trims; }

    int RenderOutput(float* out, int frames, int channels);
    int ProcessInput(float* in, int frames, int channels);
    int MonitorOutput(float* out, int frames, int channels);

    // Route of a choice for a device with channelCount channels: <= 0 unrouted;
    // 1..n/2 the stereo pair 2(v-1), 2(v-1)+1; above that channel v-1-n/2 alone.
    static MvRoute RouteFromChoice(int choice, int channelCount);
    static MvDefaultRouteChoices DefaultRouteChoices(int outputs, int inputs);

    MvRoute GetRoute(int route) const;
    bool IsSharedOutput() const { return sharedOutput_.load(std::memory_order_relaxed) != 0; }
    int GetMainOutputChannels() const { return mainOutputs_; }
    int GetMainInputChannels() const { return mainInputs_; }
    int GetMainIndex() const { return mainIndex_; }
    int GetSecondIndex() const { return secondIndex_; }
    bool HasMainDevice() const { return main_ != nullptr; }
    bool HasSecondDevice() const { return second_ != nullptr; }

protected:
    // Opens one device; tests put stand-in devices here.
    virtual MvAudioDevice* CreateDevice(int index, MvAudioCallback inputCallback,
                                        MvAudioCallback outputCallback, int framesPerBuffer,
                                        MvAudioMessageTarget* window, int second);

private:
    void setRoute(int route, MvRoute r);
    void updateSharedOutput();
    void closeMain();
    void closeSecond();
    void renderPiece(float* out, int frames, int channels);
    void takePendingTap();

    MvAudioDevice* main_ = nullptr;
    std::atomic<int> mainLatency_{0};
    MvAudioDevice* second_ = nullptr;
    std::atomic<bool> secondOpen_{false};
    std::unique_ptr<MvBusRenderer> ownedRenderer_;  // the adapter over the mixer
    MvBusRenderer* mixer_;
    MvRoutedInput* deckInputs_[4] = {};
    MvRoutedInput* microphoneInput_ = nullptr;
    std::unique_ptr<MvMasterRecorder> recorder_;
    std::atomic<int> sharedOutput_{0};

    // Tap hand-over: the setter writes the pending pair between two increments of
    // tapSeq_ (odd while writing); the audio thread takes a pair whose sequence is
    // even, unchanged across the read and not yet installed.
    std::mutex tapSetterMutex_;  // control threads only
    std::atomic<uint32_t> tapSeq_{0};
    std::atomic<OutputTap> pendingTap_{nullptr};
    std::atomic<void*> pendingTapUser_{nullptr};
    uint32_t installedSeq_ = 0;  // audio thread
    OutputTap tap_ = nullptr;    // audio thread
    void* tapUser_ = nullptr;    // audio thread

    int mainIndex_ = -1;
    int secondIndex_ = -1;
    int framesPerBuffer_ = 2048;
    MvAudioMessageTarget* window_ = nullptr;
    // Each route packed as (left + 1) | (right + 1) << 16 so that the audio thread
    // never sees half of a change.
    std::atomic<uint32_t> routes_[kRouteCount];

    std::unique_ptr<float[]> buses_;  // 7 buses of kBusFrames stereo frames
    float* deckBus_[4] = {};
    float* samplerMicBus_ = nullptr;
    float* headphoneBus_ = nullptr;
    float* masterBus_ = nullptr;
    std::unique_ptr<float[]> monitorScratch_;  // second device's thread
    MvAudioFifo headphoneRing_{kHeadphoneRingBytes};
    // The most frames one main-device buffer wrote into the headphone ring since
    // the second device opened (main device's thread; read by the second's).
    std::atomic<int> headphoneBurst_{0};
    // The second device's side of the ring (its thread only): whether it plays
    // (it waits for a cushion first), the least backlog left after a read in the
    // current window and the frames read in that window.
    struct MonitorState {
        bool fresh = true;  // the first call since the device opened
        bool playing = false;
        int leastBacklog = 0;
        int windowFrames = 0;
        int extra = 0;  // cushion added after underruns
        long long underruns = 0;
        long long trims = 0;
    };
    MonitorState monitor_;
    int mainOutputs_ = 0;
    int mainInputs_ = 0;
};
