// CEffectEqualizerIIR: the three-band equaliser with kill switches of a mixer
// channel. Fixed 4th-order crossovers split the block into a low, a mid and a
// high band; the bands are summed again, each with its own gain, which glides
// multiplicatively over 220 samples whenever it changes.
#pragma once

#include <atomic>

#include "audio/CEffect.h"

class CEffectEqualizerIIR : public CEffect {
public:
    // Gains below this many dB are kills; gains above kMaxGainDb are held there.
    static constexpr int kKillBelowDb = -34;
    static constexpr int kKillDb = -100;
    static constexpr int kMaxGainDb = 40;
    static constexpr int kGlideSamples = 220;

    CEffectEqualizerIIR(void* context, CAudioSignalSource* source);
    ~CEffectEqualizerIIR() override;

    void ReservedPrepare() override {}
    void Activate() override;
    void Reset() override {}
    int UsesDryWet() override { return 0; }
    void Process(float* frames, int count, float bpm) override;
    // 1000 for index 0 (so the direct path always processes), else 0.
    int GetParameter(int index) override;
    // Bands 1 low, 2 mid, 3 high, gain in whole dB (below -34 kills the band).
    // Takes effect at the next block.
    void SetParameter(int index, int value) override;

    // The factor band 0..2 is summed with right now (audio thread's view).
    float GetAppliedGain(int band) const { return bands[band].applied; }

private:
    struct Band {
        double target = 2.0;
        double current = 1.0;
        double ratio = 1.0;
        float applied = 0.0f;
        float* buffer = nullptr;  // kMaxRenderFrames stereo frames
        double state[2][4][2] = {};  // channel, section, w[n-1] / w[n-2]
    };

    void splitBand(int band, const float* in, int count);

    Band bands[3];
    std::atomic<int> gainDb[3] = {};
    std::atomic<int> pending{0};  // bit per band
};
