// CEffectFlangers: a swept, fed-back stereo delay line in six variants. Variants
// 0-2 sweep once per a number of beats of the source's tempo, variants 3-5 at a
// rate set by the speed knob. Knob and variant changes are stored by the setters
// and applied by the audio thread at the start of its next block.
#pragma once

#include <atomic>

#include "audio/CEffect.h"

class CEffectFlangers : public CEffect {
public:
    static constexpr int kLineLength = 11025;
    static constexpr int kMaxBaseDelayMs = 250;
    static constexpr int kVariants = 6;

    CEffectFlangers(void* context, CAudioSignalSource* source);
    ~CEffectFlangers() override;

    void ReservedPrepare() override {}
    // Re-applies the current variant (empty lines, sweep from the middle) at the
    // next block, then the effect is active.
    void Activate() override;
    void Reset() override;
    void Process(float* frames, int count, float bpm) override;
    // 1 speed knob, 2 feed knob; the variant reads as 0.
    int GetParameter(int index) override;
    // 0 variant 0..5, 1 speed knob, 2 feed knob (knobs 0..1000).
    void SetParameter(int index, int value) override;

    // The audio thread's state, for tests and meters.
    int GetUpperBound() const { return upper; }
    int GetLowerBound() const { return lower; }
    double GetStep() const { return step; }
    double GetPosition() const { return position; }
    float GetFeedback() const { return feedback; }
    int GetReadIndex() const { return readIndex; }
    int GetPreviousReadIndex() const { return previousReadIndex; }

private:
    enum : int { kConfigure = 1, kStep = 2, kFeed = 4, kReset = 8 };

    void applyPending();
    void configure(int variant);
    void deriveStep();
    void deriveFeedback();
    void clearLines();

    // Set by the setters, read by the audio thread.
    std::atomic<int> variantKnob{0};
    std::atomic<int> speedKnob{1000};
    std::atomic<int> feedKnob{500};
    std::atomic<int> pending{0};

    // Audio-thread state.
    int variant = 0;
    int baseDelayMs = 2;
    float feedback = 0.0f;
    float dry = 0.6f;
    float wet = 0.5f;
    float depthMs = 3.0f;
    float* left = nullptr;
    float* right = nullptr;
    int writeIndex = 0;
    int readIndex = 0;
    int previousReadIndex = 0;
    int lower = 0;
    int upper = 0;
    double position = 0.0;
    double step = 0.0;
};
