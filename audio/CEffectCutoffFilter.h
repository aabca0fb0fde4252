// CEffectCutoffFilter: the resonant sweep filter of a mixer channel. Its
// frequency knob is a step on a geometric scale; type 0 low-passes left of the
// knob's centre and high-passes right of it, type 1 only low-passes, type 2 only
// high-passes. Parameter 0 (the frequency knob) is also the intensity: 0 is off.
#pragma once

#include <atomic>

#include "audio/CEffect.h"
#include "audio/MvBiquad.h"

// Step k of the cut-off scale: k < 0 low-pass at 1.106^(k + 99) Hz, k = 0 off
// (frequency -1, low-pass flag 1), k > 0 high-pass at 1.106^(k + 34) Hz.
void cutoffStepToFrequency(int step, float* frequency, int* lowPass);
// The display of a cut-off (kEffectTextSize bytes each): "OFF" for -1, whole Hz
// below 1000 Hz, else kHz with one truncated decimal ("1.2" "kHz" for 1234.6 Hz).
void formatCutoffFrequency(float frequency, char* value, char* unit);

class CEffectCutoffFilter : public CEffect {
public:
    CEffectCutoffFilter(void* context, CAudioSignalSource* source);

    void ReservedPrepare() override {}
    // Switched on from off it starts with empty memories; switching on a filter
    // that already runs leaves it undisturbed.
    void Activate() override;
    // Asks the audio thread to clear the filter memories at the start of its next
    // block: the memories belong to the thread that filters.
    void Reset() override;
    int UsesDryWet() override { return 0; }
    void Process(float* frames, int count, float bpm) override;
    int GetParameterText(int index, char* name, char* value, char* unit) override;
    int GetParameter(int index) override;
    // 0 frequency knob, 1 resonance knob (both 0..1000), 10 type 0..2.
    void SetParameter(int index, int value) override;

    // What the last block derived: the cut-off in Hz (-1 off) and the low-pass flag.
    float GetFrequency() const { return frequency.load(std::memory_order_relaxed); }
    int IsLowPass() const { return lowPass.load(std::memory_order_relaxed); }
    float GetQ() const { return q.load(std::memory_order_relaxed); }
    // Whether a reset waits for the next block, and the filter (for tests).
    bool ResetPending() const { return resetPending.load(std::memory_order_relaxed) != 0; }
    const MvFilterBank& Filter() const { return filter; }

private:
    void derive();

    std::atomic<int> frequencyKnob{500};
    std::atomic<int> resonanceKnob{100};
    std::atomic<int> type{0};
    std::atomic<int> dirty{1};
    std::atomic<int> resetPending{0};
    MvFilterBank filter;
    std::atomic<int> lowPass{0};
    std::atomic<float> frequency{-1.0f};
    std::atomic<float> q{0.707f};
};
