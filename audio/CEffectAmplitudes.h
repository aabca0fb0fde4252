// CEffectAmplitudes: level modulation by a raised cosine locked to the tempo
// handed to every block. Beat Waw pulses both channels 1-16 times per beat;
// Autopan moves the signal from left to right and back once every 1-16 beats.
#pragma once

#include <atomic>

#include "audio/CEffect.h"

class CEffectAmplitudes : public CEffect {
public:
    CEffectAmplitudes(void* context, CAudioSignalSource* source);

    void ReservedPrepare() override {}
    void Activate() override;
    // Restarts the modulation at the top of the cosine at the next block.
    void Reset() override;
    void Process(float* frames, int count, float bpm) override;
    // 1 rate knob; the variant reads as 0.
    int GetParameter(int index) override;
    // 0: 0 Beat Waw, 1 Autopan; 1: rate knob 0..1000.
    void SetParameter(int index, int value) override;

    // The audio thread's state, for tests.
    long long GetCounter() const { return counter; }
    double GetPhaseOffset() const { return phaseOffset; }

private:
    std::atomic<int> autopan{0};
    std::atomic<int> rateKnob{500};
    std::atomic<int> resetRequested{0};
    // Audio-thread state: frames since the phase offset was last taken over, the
    // phase offset in radians (kept within 0..2 pi) and the tempo it belongs to.
    long long counter = 0;
    double phaseOffset = 0.0;
    float rememberedTempo = 0.0f;
};
