/*
 * Multiplies each frame by the gain 0.5 + 0.5 cos(phase). Per frame the phase advances by g × bpm
 * × 2π / 44100 / 60, which gives g cycles per beat. Reset only raises a flag from any thread;
 * Process consumes it on the audio thread. When the tempo changes, the phase reached so far is
 * folded into phaseOffset, so the cosine continues without a jump. A long run is folded the same
 * way, to keep the counter small.
 */
#include "audio/CEffectAmplitudes.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kRadiansPerSample = 0.00014247585730565955;  // 2 pi / 44100
// The counter is folded into the phase offset once it passes this many frames.
constexpr long long kFoldFrames = 1 << 20;

}  // namespace

CEffectAmplitudes::CEffectAmplitudes(void* ctx, CAudioSignalSource* src) : CEffect(ctx, src) {}

void CEffectAmplitudes::Activate() {
    Reset();
    CEffect::Activate();
}

void CEffectAmplitudes::Reset() {
    resetRequested.store(1, std::memory_order_release);
}

int CEffectAmplitudes::GetParameter(int index) {
    return index == 1 ? rateKnob.load(std::memory_order_relaxed) : 0;
}

void CEffectAmplitudes::SetParameter(int index, int value) {
    if (index == 0) {
        if (value == 0 || value == 1)
            autopan.store(value, std::memory_order_relaxed);
    } else if (index == 1) {
        rateKnob.store(clampKnob(value), std::memory_order_relaxed);
    }
}

void CEffectAmplitudes::Process(float* frames, int count, float bpm) {
    if (resetRequested.exchange(0, std::memory_order_acquire)) {
        counter = -1;
        phaseOffset = 0.0;
    }
    if (!IsActive() || !frames || count <= 0)
        return;
    const bool pan = autopan.load(std::memory_order_relaxed) != 0;
    // Knob 500 → 0.5 → 4 beats; Beat Waw then makes 4 cycles per beat, and Autopan 0.25 cycles per
    // beat (one sweep every 4 beats).
    const double r = beatLengthOneToSixteen(static_cast<float>(rateKnob.load(std::memory_order_relaxed)) / 1000.0f);
    const double g = pan ? 1.0 / r : r;
    if (!(bpm > 0.0f) || !std::isfinite(bpm))
        bpm = 120.0f;
    if (bpm != rememberedTempo) {
        // The old tempo is used because the counted frames were played at it.
        phaseOffset = std::fmod(phaseOffset + g * rememberedTempo * kRadiansPerSample * static_cast<double>(counter) / 60.0,
                                kTwoPi);
        if (phaseOffset < 0.0)
            phaseOffset += kTwoPi;
        counter = 0;
        rememberedTempo = bpm;
    }
    // E.g. g 4 at 120 bpm: about 0.00114 rad per frame, so 44100 frames make 8 cycles (4 per beat
    // at 2 beats a second).
    const double perFrame = g * bpm * kRadiansPerSample / 60.0;
    long long n = counter;
    for (int i = 0; i < count; ++i, ++n) {
        const float m = static_cast<float>(0.5 + 0.5 * std::cos(phaseOffset + perFrame * static_cast<double>(n)));
        frames[2 * i] *= m;
        // In Autopan the right gain is the complement, so the two gains always sum to 1.
        frames[2 * i + 1] *= pan ? 1.0f - m : m;
    }
    counter = n;
    // 2^20 frames is about 23.8 seconds at 44100 Hz.
    if (counter > kFoldFrames) {
        phaseOffset = std::fmod(phaseOffset + perFrame * static_cast<double>(counter), kTwoPi);
        counter = 0;
    }
}
