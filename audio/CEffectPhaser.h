// CEffectPhaser: delays the right channel by 10 to 100 ms and leaves the left
// untouched; mixed with the dry signal by the dry/wet cross-fade it gives a comb
// colour, at full wet a wider image. After every delay change and activation the
// right channel stays dry for D + 1 frames, then lags by D samples.
#pragma once

#include <atomic>

#include "audio/CEffect.h"

class CEffectPhaser : public CEffect {
public:
    static constexpr int kLineLength = 22050;
    static constexpr int kMaxDelayMs = 500;

    CEffectPhaser(void* context, CAudioSignalSource* source);
    ~CEffectPhaser() override;

    void ReservedPrepare() override {}
    // Re-primes at the next block, so no audio from before the switch-off returns.
    void Activate() override;
    void Reset() override {}
    void Process(float* frames, int count, float bpm) override;
    // 0 delay knob.
    int GetParameter(int index) override;
    // 0 delay knob 0..1000 (10..100 ms), taken over at the next block.
    void SetParameter(int index, int value) override;

    // The configured delay in milliseconds (audio thread's view).
    int GetDelayMs() const { return delayMs; }
    // Delay in milliseconds of a knob value.
    static int delayForKnob(int knob);

private:
    void configure();

    std::atomic<int> delayKnob{167};
    std::atomic<int> reconfigure{0};
    // Audio-thread state.
    int delayedChannel = 1;
    int readIndex = 0;
    int delayMs = 25;
    int writeIndex = -1;
    int priming = 1;
    float* line = nullptr;
};
