// CEffectPlateReverb: the deck's reverb. A pre-delay feeds parallel damped comb
// filters, whose two differently signed sums run through series all-passes, a
// gentle low-pass and one more all-pass per side; the two sides are mixed by the
// stereo width. Knob 1 ("Size") sets the reverberation time, knob 2 ("Feed") the
// all-pass feedback; both at 500 give preset 0.
#pragma once

#include <atomic>

#include "audio/CEffect.h"

class CEffectPlateReverb : public CEffect {
public:
    static constexpr int kCombs = 6;
    static constexpr int kSeriesAllPasses = 3;

    CEffectPlateReverb(void* context, CAudioSignalSource* source);
    ~CEffectPlateReverb() override;

    void ReservedPrepare() override {}
    void Activate() override;
    // Clears every memory at the next block (the audio thread's).
    void Reset() override;
    void Process(float* frames, int count, float bpm) override;
    // 0 preset, 1 size knob, 2 feed knob.
    int GetParameter(int index) override;
    // 0 preset (0 re-applies preset 0), 1 size knob, 2 feed knob (0..1000).
    void SetParameter(int index, int value) override;

    // Reverberation time in seconds and all-pass feedback of a size and feed knob.
    static float rt60ForKnob(int knob) { return 0.5f + 3.1f * static_cast<float>(knob) / 1000.0f; }
    static float allPassFeedbackForKnob(int knob) { return 0.5f + 0.3f * static_cast<float>(knob) / 1000.0f; }

private:
    struct Delay {
        float* data = nullptr;
        int length = 0;
        int index = 0;
    };

    void derive();
    void clearAll();

    std::atomic<int> preset{0};
    std::atomic<int> sizeKnob{500};
    std::atomic<int> feedKnob{500};
    std::atomic<int> pending{0};

    // Audio-thread state.
    float* memory = nullptr;  // every delay line, one allocation
    Delay preDelay;
    Delay combs[kCombs];
    float combGain[kCombs] = {};
    float combLowPass[kCombs] = {};
    Delay series[2][kSeriesAllPasses];
    Delay output[2];
    float toneLowPass[2] = {};
    float inputLowPass = 0.0f;
    float allPassFeedback = 0.65f;
    float dryLevel = 0.0f;
    float wetLevel = 0.0f;
    float sameSide = 0.0f;
    float otherSide = 0.0f;
};
