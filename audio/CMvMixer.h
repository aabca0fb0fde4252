// CMvMixer: up to 16 channel sources mixed into the four deck outputs, the
// sampler-and-microphone bus, the monitor (headphone) bus and the master bus,
// with channel gain, faders, crossfader, cue mix, bus volumes, talkover, the
// microphone channel, the master effects channel, balance and level meters.
//
// Render runs on the audio thread and takes no lock it could wait on. The
// setters run on the GUI and render threads; the gain stages reach the signal
// through a 100-frame ramp, everything else at the next block.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/CAudioSignalSource.h"

class CMvMixerChannel;
class CEffect;

class CMvMixer {
public:
    static constexpr int kMaxChannels = 16;
    static constexpr int kDeckOutputs = 4;

    explicit CMvMixer(int maxFrames);
    ~CMvMixer();
    CMvMixer(const CMvMixer&) = delete;
    CMvMixer& operator=(const CMvMixer&) = delete;

    // Appends a channel; its index, or -1 when 16 exist, the source is null or
    // its buffer cannot be allocated. A new channel is silent (fader level 0) and
    // not on the crossfader until set otherwise.
    int AddChannel(CAudioSignalSource* source);
    // 1, or 0 (and no microphone channel) when the buffer cannot be allocated.
    int SetMicrophoneChannel(CMvMixerChannel* channel);
    void SetMasterEffectsChannel(CMvMixerChannel* channel);
    // The master limiter, run over the master bus after the master effects channel
    // and before the master meter while it is active; null removes it. Taken over
    // at the next block; the caller keeps it alive while it is set.
    void SetMasterLimiter(CEffect* limiter);
    // Drops every channel and the microphone channel and frees their buffers.
    void RemoveAllChannels();
    int GetChannelCount() const { return channelCount.load(std::memory_order_acquire); }

    // Per channel; an index outside 0..count-1 does nothing.
    void SetChannelGainDb(int index, float db);
    void SetChannelVolume(int index, int level);
    void SetChannelMonitorLevel(int index, int level);
    void SetChannelCrossfaderSide(int sideA, int index);
    void SetChannelCueMixBypass(int index, int on);

    void SetFaderResolution(int steps);
    void SetCrossfaderResolution(int steps);
    void SetCrossfaderCurve(int curve, int flag);
    void SetCrossfader(int position);
    void SetCueMix(int position);
    void SetMasterGain(float db);
    void SetMasterVolume(int level);
    void SetMonitorGain(float db);
    void SetMonitorVolume(int level);
    void SetMicrophoneGain(float db);
    void SetMicrophoneVolume(int level);
    void SetMasterBalance(float x);
    void SetInternalMixing(int on);
    void SetTalkover(int on);
    void SetMicrophoneOnAir(int on);
    void SetMonitorSplit(int on);

    float GetChannelGainDb(int index);
    float GetMasterGain();
    float GetMonitorGain();
    float GetMicrophoneGainDb();
    // RMS level in dB since the previous reading (which they reset).
    void GetChannelLevelDb(int index, float* left, float* right);
    void GetMasterLevelDb(float* left, float* right);
    void GetMicrophoneLevelDb(float* left, float* right);

    // Mixes one device buffer. deckOutputs is an array of four buffers (it and
    // each entry may be null); the three buses must be valid. Every buffer holds
    // `frames` stereo frames; longer buffers than one block are mixed in pieces.
    void Render(float* const* deckOutputs, float* samplerMicBus, float* monitorBus, float* masterBus,
                int frames);

    // Values the tests and displays read back.
    float GetChannelFaderGain(int index) const;
    float GetChannelMonitorGainFactor(int index) const;
    float GetChannelCrossfaderGain(int index) const;
    float GetMasterEffectiveGain() const { return masterEff.load(std::memory_order_relaxed); }
    float GetMonitorEffectiveGain() const { return monitorEff.load(std::memory_order_relaxed); }
    float GetMicrophoneEffectiveGain() const { return micEff.load(std::memory_order_relaxed); }
    float GetCueChannelWeight() const { return cueChannelWeight.load(std::memory_order_relaxed); }
    float GetCueMasterWeight() const { return cueMasterWeight.load(std::memory_order_relaxed); }
    int GetCrossfaderCurve() const { return xfCurve.load(std::memory_order_relaxed); }
    // Channel settings as set (null / -1 outside 0..count-1); side -1 none, 0 A, 1 B.
    CAudioSignalSource* GetChannelSource(int index) const;
    int GetChannelVolume(int index) const;
    int GetChannelMonitorLevel(int index) const;
    int GetChannelCrossfaderSide(int index) const;
    int GetChannelCueMixBypass(int index) const;
    int GetFaderResolution() const { return faderResolution.load(std::memory_order_relaxed); }
    int GetCrossfaderResolution() const { return xfResolution.load(std::memory_order_relaxed); }
    bool GetCrossfaderCurveTable() const { return xfCurveFlag.load(std::memory_order_relaxed) != 0; }
    CMvMixerChannel* GetMicrophoneChannel() const { return micChannel.load(std::memory_order_acquire); }
    CMvMixerChannel* GetMasterEffectsChannel() const { return masterFxChannel.load(std::memory_order_acquire); }
    CEffect* GetMasterLimiter() const { return masterLimiter.load(std::memory_order_acquire); }

private:
    struct Meter {
        std::atomic<float> sumLeft{0.0f};
        std::atomic<float> sumRight{0.0f};
        std::atomic<int> count{1};
    };
    // A channel's gain ramp, on gain + 1. The control threads publish the target
    // as one value; the audio thread derives the per-frame ratio from its own
    // current value when it first sees a new target.
    struct Ramp {
        std::atomic<double> computed{1.0};  // control threads: the last computed target
        std::atomic<double> target{1.0};    // published to the audio thread
        double seen = 1.0;                  // audio thread: the target its ratio leads to
        double current = 1.0;               // audio thread
        double ratio = 1.0;                 // audio thread
    };

    void renderBlock(float* const* deckOutputs, float* s, float* m, float* b, int frames);
    float faderCurve(int level) const;
    float busGain(int level, float db) const;
    float crossfaderGain(int side, int position) const;
    void applyCrossfader(int position);
    void applyCueMix(int position);
    void updateRamp(int index);
    bool validIndex(int index) const;
    static void runMeter(float* block, int frames, Meter& meter);
    static void readMeter(Meter& meter, float* left, float* right);

    const int maxFrames;
    const int blockFrames;  // frames per mixed piece
    std::atomic<int> channelCount{0};
    std::atomic<CAudioSignalSource*> sources[kMaxChannels] = {};
    float* buffers[kMaxChannels] = {};

    std::atomic<int> masterLevel{127}, monitorLevel{127}, micLevel{127};
    std::atomic<float> masterDb{0.0f}, monitorDb{0.0f}, micDb{0.0f};
    std::atomic<float> masterEff{1.0f}, monitorEff{1.0f}, micEff{1.0f};
    std::atomic<float> balance{0.0f}, balanceLeft{1.0f}, balanceRight{1.0f};

    std::atomic<float> channelGain[kMaxChannels];
    std::atomic<float> faderGain[kMaxChannels];
    std::atomic<int> faderResolution{128};
    std::atomic<int> faderLevel[kMaxChannels];
    std::atomic<float> faderRatio{1.0f};
    std::atomic<float> monitorGain[kMaxChannels];
    std::atomic<int> monitorLevelOf[kMaxChannels];
    std::atomic<int> monitorSplit{0};
    std::atomic<float> cueChannelWeight{1.0f}, cueMasterWeight{0.0f};
    std::atomic<int> cueMixPosition{0};
    std::atomic<int> cueBypass[kMaxChannels];
    std::atomic<int> internalMixing{1};
    std::atomic<float> xfGain[kMaxChannels];
    std::atomic<float> xfRatio{1.0f};
    std::atomic<int> xfSide[kMaxChannels];
    std::atomic<int> xfResolution{128}, xfPosition{0}, xfCurve{0};
    std::atomic<uint8_t> xfCurveFlag{0};

    Meter channelMeters[kMaxChannels];
    Meter masterMeter, monitorMeter, micMeter;

    const int rampLength = 100;
    Ramp ramps[kMaxChannels];

    std::atomic<int> micOnAir{0}, talkover{0};
    std::atomic<CMvMixerChannel*> micChannel{nullptr};
    float* micBuffer = nullptr;
    std::atomic<CMvMixerChannel*> masterFxChannel{nullptr};
    std::atomic<CEffect*> masterLimiter{nullptr};

    // Held by changes of the channel set and buffers; Render only tries it.
    std::mutex structureMutex;
    // Serialises the setters of the control threads (never taken by Render).
    std::mutex controlMutex;
};

// log10 approximated from the float's exponent and a quadratic in its mantissa
// (the arithmetic of the meters and gain readings); x must be positive.
float log10Approx(float x);
