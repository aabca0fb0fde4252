/*
 * Limits the master bus frame by frame. Each frame, the gain first recovers a little toward unity.
 * If the louder channel at that gain would still pass the ceiling, the gain drops to exactly the
 * ceiling. The gain is kept in dB between blocks. Reset only raises a flag, which Process takes up
 * on the audio thread.
 */
#include "audio/CEffectDynamics.h"

#include <cfloat>
#include <cmath>

namespace {

constexpr float kCeilingDb = -0.3f;
constexpr float kReleaseSeconds = 0.1f;
// The slowest recovery: a deep reduction is gone within about half a second.
constexpr float kReleaseFloorDbPerSecond = 20.0f;

}  // namespace

// At 44.1 kHz the ceiling is about 0.966 linear and releaseShare about 0.000227 per frame.
CEffectDynamics::CEffectDynamics(void* ctx, CAudioSignalSource* src)
    : CEffect(ctx, src),
      ceiling(std::pow(10.0f, kCeilingDb / 20.0f)),
      releaseShare(1.0f - std::exp(-1.0f / (kReleaseSeconds * 44100.0f))),
      releaseFloorDb(kReleaseFloorDbPerSecond / 44100.0f) {}

void CEffectDynamics::Activate() {
    Reset();
    CEffect::Activate();
}

void CEffectDynamics::Reset() {
    resetRequested.store(1, std::memory_order_release);
}

void CEffectDynamics::SetParameter(int index, int value) {
    if (index == 0)
        setting.store(value, std::memory_order_relaxed);
}

void CEffectDynamics::Process(float* frames, int count, float) {
    // This runs before the active check, so a reset asked for while inactive still takes effect.
    if (resetRequested.exchange(0, std::memory_order_acquire)) {
        gainDb = 0.0f;
        lastGain.store(1.0f, std::memory_order_relaxed);
    }
    if (!IsActive() || !frames || count <= 0)
        return;
    const float c = ceiling;
    float db = gainDb;
    float g = db < 0.0f ? std::pow(10.0f, db / 20.0f) : 1.0f;
    for (int i = 0; i < count; ++i) {
        float* f = frames + 2 * i;
        if (db < 0.0f) {
            float step = -db * releaseShare;
            // The floor wins below 2 dB of reduction. At -6 dB a frame recovers 0.0014 dB; below 2
            // dB it recovers the floor's 0.00045 dB, so the tail fades at 20 dB per second.
            if (step < releaseFloorDb)
                step = releaseFloorDb;
            db += step;
            if (db >= 0.0f) {
                db = 0.0f;
                g = 1.0f;
            } else {
                g = std::pow(10.0f, db / 20.0f);
            }
        }
        const float a = std::fabs(f[0]), b = std::fabs(f[1]);
        if (!(a <= FLT_MAX) || !(b <= FLT_MAX)) {  // not a number or infinite: nothing sane to pass on
            f[0] = f[1] = 0.0f;
            continue;
        }
        const float peak = a > b ? a : b;
        if (peak * g > c) {
            g = c / peak;
            // c / peak can round so that a side still lands just above c; stepping g down one
            // float at a time brings both sides to c or below.
            while (g > 0.0f && (std::fabs(f[0]) * g > c || std::fabs(f[1]) * g > c))
                g = std::nextafter(g, 0.0f);
            db = g > 0.0f ? 20.0f * std::log10(g) : -200.0f;
        }
        if (g != 1.0f) {
            f[0] *= g;
            f[1] *= g;
        }
    }
    gainDb = db;
    lastGain.store(g, std::memory_order_relaxed);
}
