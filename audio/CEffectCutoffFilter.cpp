/*
 * Turns knob settings into a stereo low- or high-pass filter. SetParameter may run on any thread:
 * it stores the knob and raises a dirty flag. Process consumes the reset and dirty flags before
 * filtering, so filter.Reset and derive run on the audio thread even while the effect is inactive.
 * derive maps the frequency knob to a signed step according to the type, then maps the step to a
 * cutoff frequency. Resonance runs from 0.207 up to 5.207.
 */
#include "audio/CEffectCutoffFilter.h"

#include <cmath>
#include <cstdio>

namespace {

// x^n for n >= 0 by repeated squaring in extended precision.
long double powExact(long double x, int n) {
    // n 0 returns 1.
    long double result = 1.0L;
    while (n > 0) {
        if (n & 1)
            result *= x;
        x *= x;
        n >>= 1;
    }
    return result;
}

}  // namespace

void cutoffStepToFrequency(int step, float* frequency, int* lowPass) {
    float f = -1.0f;
    int lp = 1;
    if (step < 0) {
        // Negative steps are low pass: −64 → 1.106^35 ≈ 34 Hz, −1 → 1.106^98 ≈ 19.4 kHz.
        f = static_cast<float>(powExact(1.106L, step + 99));
    } else if (step > 0) {
        // Positive steps are high pass: 1 → about 34 Hz, 63 → 1.106^97 ≈ 17.6 kHz.
        f = static_cast<float>(powExact(1.106L, step + 34));
        lp = 0;
    }
    if (frequency)
        *frequency = f;
    if (lowPass)
        *lowPass = lp;
}

void formatCutoffFrequency(float hz, char* value, char* unit) {
    value[0] = unit[0] = '\0';
    // Step 0 leaves −1, shown as OFF.
    if (hz == -1.0f) {
        std::snprintf(value, kEffectTextSize, "OFF");
        return;
    }
    const int rounded = static_cast<int>(std::lrint(hz));
    if (rounded < 1000) {
        std::snprintf(value, kEffectTextSize, "%d", rounded);
        std::snprintf(unit, kEffectTextSize, "Hz");
    } else {
        // One decimal, truncated: 19410 → "19.4" kHz.
        std::snprintf(value, kEffectTextSize, "%d.%d", rounded / 1000, (rounded % 1000) / 100);
        std::snprintf(unit, kEffectTextSize, "kHz");
    }
}

CEffectCutoffFilter::CEffectCutoffFilter(void* ctx, CAudioSignalSource* src) : CEffect(ctx, src) {}

void CEffectCutoffFilter::Activate() {
    // An already active filter keeps its memories.
    if (!IsActive())
        Reset();
    CEffect::Activate();
}

void CEffectCutoffFilter::Reset() {
    resetPending.store(1, std::memory_order_release);
}

void CEffectCutoffFilter::SetParameter(int index, int value) {
    switch (index) {
        case 0: frequencyKnob.store(clampKnob(value), std::memory_order_relaxed); break;
        case 1: resonanceKnob.store(clampKnob(value), std::memory_order_relaxed); break;
        case 10: type.store(value, std::memory_order_relaxed); break;
        default: return;
    }
    dirty.store(1, std::memory_order_release);
}

int CEffectCutoffFilter::GetParameter(int index) {
    switch (index) {
        case 0: return frequencyKnob.load(std::memory_order_relaxed);
        case 1: return resonanceKnob.load(std::memory_order_relaxed);
        case 10: return type.load(std::memory_order_relaxed);
        default: return 0;
    }
}

void CEffectCutoffFilter::derive() {
    const float f = static_cast<float>(frequencyKnob.load(std::memory_order_relaxed)) / 1000.0f;
    const float resonance = static_cast<float>(resonanceKnob.load(std::memory_order_relaxed)) / 1000.0f * 5.0f + 0.207f;
    float hz = 1000.0f;
    int lp = 1;
    switch (type.load(std::memory_order_relaxed)) {
        // Type 0 centres OFF on the knob: 500 → rint(63.5) = 64 → step 0; 0 → −64; 1000 → 63.
        case 0: cutoffStepToFrequency(static_cast<int>(std::rint(f * 127.0f)) - 64, &hz, &lp); break;
        // Type 1 is only low pass: knob 1000 → −64, knob 0 → OFF.
        case 1: cutoffStepToFrequency(static_cast<int>(std::rint(-f * 64.0f)), &hz, &lp); break;
        // Type 2 is only high pass, up to step 63.
        case 2: cutoffStepToFrequency(static_cast<int>(std::rint(f * 63.0f)), &hz, &lp); break;
        // An unknown type keeps 1000 Hz low pass.
        default: break;
    }
    frequency.store(hz, std::memory_order_relaxed);
    lowPass.store(lp, std::memory_order_relaxed);
    q.store(resonance, std::memory_order_relaxed);
    filter.SetParams(hz, lp, resonance);
}

void CEffectCutoffFilter::Process(float* frames, int count, float) {
    if (resetPending.exchange(0, std::memory_order_acquire))
        filter.Reset();
    if (dirty.exchange(0, std::memory_order_acquire))
        derive();
    if (!IsActive() || !frames || count <= 0)
        return;
    filter.ProcessStereo(frames, count);
}

int CEffectCutoffFilter::GetParameterText(int index, char* name, char* value, char* unit) {
    if (!name || !value || !unit)
        return 0;
    name[0] = value[0] = unit[0] = '\0';
    switch (index) {
        case 0: {
            std::snprintf(name, kEffectTextSize, "Frequency");
            formatCutoffFrequency(frequency.load(std::memory_order_relaxed), value, unit);
            break;
        }
        case 1:
            std::snprintf(name, kEffectTextSize, "Resonance");
            // The resonance value text is left empty; only its unit is filled.
            std::snprintf(unit, kEffectTextSize, "%%");
            break;
        case 10: {
            std::snprintf(name, kEffectTextSize, "Type");
            static const char* const names[] = {"LP & HP", "LP", "HP"};
            const int t = type.load(std::memory_order_relaxed);
            if (t >= 0 && t <= 2)
                std::snprintf(value, kEffectTextSize, "%s", names[t]);
            break;
        }
        default:
            break;
    }
    return 0;
}
