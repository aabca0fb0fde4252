// CEffectReverbs: a stereo multi-tap delay with feedback and cross-feed. Variant
// 1 is the beat-synchronised echo (one tap at half a beat, one or two beats);
// variant 0 a three-tap short reverberation. Knob and variant changes are
// stored by the setters and applied by the audio thread at the start of its next
// block: a variant change (and switching the echo on) starts with empty lines; a
// knob keeps what the lines hold, so the echo sounds on while it is turned. A new
// tap time moves the read positions, cross-faded over that block.
#pragma once

#include <atomic>

#include "audio/CEffect.h"

class CEffectReverbs : public CEffect {
public:
    static constexpr int kLineLength = 88200;
    static constexpr int kMaxTaps = 10;
    static constexpr int kMaxTapMs = 2000;

    struct TapSpec {
        int milliseconds;
        int gainPercent;
    };

    CEffectReverbs(void* context, CAudioSignalSource* source);
    ~CEffectReverbs() override;

    void ReservedPrepare() override {}
    // The echo re-times itself to the source's tempo (and starts empty); the
    // multi-tap variant keeps its lines.
    void Activate() override;
    void Reset() override;
    void Process(float* frames, int count, float bpm) override;
    // 1 knob 1, 2 knob 2; the variant reads as 0.
    int GetParameter(int index) override;
    // 0 variant (0 multi-tap, 1 echo), 1 knob 1, 2 knob 2 (knobs 0..1000).
    void SetParameter(int index, int value) override;

    // The audio thread's state, for tests.
    int GetTapCount() const { return tapCount; }
    int GetTapReadIndex(int tap) const { return taps[tap].readIndex; }
    int GetTapMilliseconds(int tap) const { return tapMs[tap]; }
    int GetWriteIndex() const { return writeIndex; }
    float GetLineFeed() const { return lineFeed; }
    float GetCrossFeed() const { return crossFeed; }

private:
    enum : int { kConfigure = 1, kReset = 2, kKnobs = 4 };
    struct Tap {
        int readIndex;
        float gain;
    };

    void applyPending();
    void configure(int variant);
    // The taps and mixes of the current variant from the knobs and the tempo.
    // False for a variant that has none.
    bool tapList(TapSpec* list, int* count, int* inputPercent, int* crossPercent, int* wetPercent,
                 int* feedPercent) const;
    // A knob moved: the same with the lines kept; taps whose time changed read
    // from their new place, faded in over the next block.
    void retime();
    // False (nothing changes) for more than kMaxTaps taps.
    bool setTaps(const TapSpec* list, int count, int inputPercent, int crossPercent, int wetPercent, int feedPercent);
    void clear();

    std::atomic<int> variantKnob{0};
    std::atomic<int> knob1{500};
    std::atomic<int> knob2{500};
    std::atomic<int> pending{0};

    // Audio-thread state.
    int variant = 0;
    int tapCount = 0;
    Tap taps[kMaxTaps] = {};
    int fadeFrom[kMaxTaps] = {};  // the read index a moved tap fades out from
    bool fading = false;
    int tapMs[kMaxTaps] = {};
    float inputGain = 1.0f;
    float crossFeed = 0.5f;
    float wetLevel = 0.5f;
    float lineFeed = 0.0f;
    float* left = nullptr;
    float* right = nullptr;
    float leftMemory = 0.0f;
    float rightMemory = 0.0f;
    int writeIndex = 0;
};
