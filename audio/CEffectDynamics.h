// CEffectDynamics: the master limiter, a stereo-linked peak limiter without
// look-ahead. Its gain drops at once to what keeps the louder side of a frame at
// the ceiling and recovers smoothly afterwards; once it is back at unity the
// signal passes untouched. The mixer runs it over the master bus while it is
// active (CMvMixer::SetMasterLimiter).
#pragma once

#include <atomic>

#include "audio/CEffect.h"

class CEffectDynamics : public CEffect {
public:
    // The limiter setting the program selects at start-up.
    static constexpr int kLimiterSetting = 2;

    CEffectDynamics(void* context, CAudioSignalSource* source);

    void ReservedPrepare() override {}
    // Reset, then active.
    void Activate() override;
    // Clears the gain memory at the next block (on the audio thread).
    void Reset() override;
    void Process(float* frames, int count, float bpm) override;
    int GetParameter(int) override { return 0; }
    // (0, 2) selects the limiter setting: ceiling -0.3 dBFS, instant attack,
    // release about 100 ms. Other values are kept but change nothing.
    void SetParameter(int index, int value) override;

    // The gain applied to the last frame (1 when not limiting).
    float GetGain() const { return lastGain.load(std::memory_order_relaxed); }
    // The ceiling as a linear peak value.
    float GetCeiling() const { return ceiling; }

private:
    std::atomic<int> setting{0};
    std::atomic<int> resetRequested{0};
    std::atomic<float> lastGain{1.0f};
    // Audio-thread state.
    float ceiling;
    float gainDb = 0.0f;      // <= 0
    float releaseShare;       // share of the remaining reduction recovered per frame
    float releaseFloorDb;     // at least this many dB per frame
};
