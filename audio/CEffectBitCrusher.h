// CEffectBitCrusher and CEffectBeatSplice: reduce the resolution of the samples
// by clearing low-order bits of a 2^23 fixed-point image of each sample.
// Parameter 0 is both the amount and the on/off control (0 = off).
#pragma once

#include <atomic>

#include "audio/CEffect.h"

class CEffectBitCrusherBase : public CEffect {
public:
    void ReservedPrepare() override {}
    void Reset() override {}
    void Activate() override { CEffect::Activate(); }
    int UsesDryWet() override { return 0; }
    void Process(float* frames, int count, float bpm) override;
    int GetParameter(int index) override;
    // 0: amount 0..1000.
    void SetParameter(int index, int value) override;

    // Number of low-order bits the current amount clears.
    int GetClearedBits() const { return clearedBits.load(std::memory_order_relaxed); }
    // One sample through the fixed-point image with these bits cleared.
    static float crush(float sample, int mask);

protected:
    CEffectBitCrusherBase(void* context, CAudioSignalSource* source, int steps, int topBits, int defaultAmount);

private:
    const int steps;
    const int topBits;
    std::atomic<int> amount{0};
    std::atomic<int> clearedBits{14};
    std::atomic<int> mask{0};
};

// Eight steps from 14 to 22 cleared bits; amount 1000 at construction.
class CEffectBitCrusher : public CEffectBitCrusherBase {
public:
    CEffectBitCrusher(void* context, CAudioSignalSource* source);
};

// Nine steps from 14 to 23 cleared bits; amount 0 at construction.
class CEffectBeatSplice : public CEffectBitCrusherBase {
public:
    CEffectBeatSplice(void* context, CAudioSignalSource* source);
};
