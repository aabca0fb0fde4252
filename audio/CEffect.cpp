/*
 * Holds the behaviour shared by every effect. The constructor allocates a work buffer of
 * kMaxRenderFrames stereo floats and throws bad_alloc when that fails. Both processing paths cut a
 * block into pieces of at most kMaxRenderFrames frames and hand each piece to Process. Each path
 * activates the effect while its intensity is above zero. When the intensity drops to zero, it
 * deactivates the effect and calls Reset, so the next activation starts from cleared memories. The
 * dry/wet path runs Process on a copy and cross-fades that copy with the original.
 */
#include "audio/CEffect.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/MvDspVector.h"

CEffect::CEffect(void* ctx, CAudioSignalSource* src)
    : context(ctx),
      workBuffer(static_cast<float*>(dspAlloc(sizeof(float) * 2 * kMaxRenderFrames, true))),
      source(src) {
    if (!workBuffer)
        throw std::bad_alloc();
}

CEffect::~CEffect() {
    dspFree(workBuffer);
}

void CEffect::ReservedGetPair(int* a, int* b) {
    if (a)
        *a = 0;
    if (b)
        *b = 0;
}

void CEffect::Activate() {
    active.store(1, std::memory_order_relaxed);
}

void CEffect::Deactivate() {
    active.store(0, std::memory_order_relaxed);
}

void CEffect::SetDryWet(float amount) {
    dryWet.store(amount, std::memory_order_relaxed);
}

float CEffect::GetDryWet() {
    return dryWet.load(std::memory_order_relaxed);
}

void CEffect::ProcessDryWet(float* frames, int count, float bpm) {
    if (!frames || count <= 0)
        return;
    const float amount = dryWet.load(std::memory_order_relaxed);
    if (amount > 0.0f) {
        if (!IsActive())
            Activate();
        // Above 0.975 the dry share is ignored and the effect works in place with no copy.
        if (amount > 0.975f) {
            for (int done = 0; done < count; done += kMaxRenderFrames) {
                const int n = count - done < kMaxRenderFrames ? count - done : kMaxRenderFrames;
                // Interleaved stereo: frame index done starts at float 2 × done.
                Process(frames + 2 * done, n, bpm);
            }
            return;
        }
        const float dryShare = 1.0f - amount;
        for (int done = 0; done < count; done += kMaxRenderFrames) {
            const int n = count - done < kMaxRenderFrames ? count - done : kMaxRenderFrames;
            float* block = frames + 2 * done;
            std::memcpy(workBuffer, block, sizeof(float) * 2 * n);
            Process(workBuffer, n, bpm);
            for (int i = 0; i < 2 * n; ++i)
                block[i] = amount * workBuffer[i] + dryShare * block[i];
        }
    } else if (IsActive()) {
        Deactivate();
        Reset();
    }
}

void CEffect::ProcessDirect(float* frames, int count, float bpm) {
    if (!frames || count <= 0)
        return;
    // The base GetParameter returns 0, so an effect that does not override it is never processed
    // on this path.
    if (GetParameter(0) > 0) {
        if (!IsActive())
            Activate();
        for (int done = 0; done < count; done += kMaxRenderFrames) {
            const int n = count - done < kMaxRenderFrames ? count - done : kMaxRenderFrames;
            Process(frames + 2 * done, n, bpm);
        }
    } else if (IsActive()) {
        Deactivate();
        Reset();
    }
}

int CEffect::GetParameterText(int, char*, char*, char*) {
    return 0;
}

int CEffect::GetParameter(int) {
    return 0;
}

void CEffect::SetParameter(int, int) {}

float CEffect::GetSourceBPM() {
    return source ? source->GetBPM() : 120.0f;
}

float CEffect::GetSyncTempo() {
    float bpm = GetSourceBPM();
    // A NaN or infinite tempo falls back to 120; then 45 becomes 60 and 1200 becomes 999.
    if (!std::isfinite(bpm))
        bpm = 120.0f;
    if (bpm < 60.0f)
        bpm = 60.0f;
    if (bpm > 999.0f)
        bpm = 999.0f;
    return bpm;
}

// Thirds of the knob: 0.5 → 1 beat.
float beatLengthHalfToTwo(float x) {
    if (x > 0.666f)
        return 2.0f;
    if (x > 0.333f)
        return 1.0f;
    return 0.5f;
}

// Sevenths of the knob: 0.6 → 4 beats.
float beatLengthQuarterToSixteen(float x) {
    if (x > 0.857f)
        return 16.0f;
    if (x > 0.714f)
        return 8.0f;
    if (x > 0.571f)
        return 4.0f;
    if (x > 0.428f)
        return 2.0f;
    if (x > 0.285f)
        return 1.0f;
    if (x > 0.142f)
        return 0.5f;
    return 0.25f;
}

// Fifths of the knob: 0.5 → 4 beats.
float beatLengthOneToSixteen(float x) {
    if (x > 0.8f)
        return 16.0f;
    if (x > 0.6f)
        return 8.0f;
    if (x > 0.4f)
        return 4.0f;
    if (x > 0.2f)
        return 2.0f;
    return 1.0f;
}
