/*
 * SetParameter turns the amount into a count of low-order bits to clear (14 up to topBits) and
 * stores the matching mask. Process passes each sample through crush, which clamps it, scales it
 * by 2^23, rounds it to an integer, masks it and scales it back. Clearing 14 bits leaves steps of
 * 2^14 / 2^23 = 1/512.
 */
#include "audio/CEffectBitCrusher.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr float kScale = 8388608.0f;  // 2^23
// The largest magnitude whose fixed-point image fits a 32-bit integer.
constexpr float kLargest = 255.99998f;

int maskFor(int bits) {
    // E.g. 18 bits gives ~(2^18 − 1): every bit from 18 upward kept.
    return static_cast<int>(~((static_cast<uint32_t>(1) << bits) - 1u));
}

}  // namespace

CEffectBitCrusherBase::CEffectBitCrusherBase(void* ctx, CAudioSignalSource* src, int stepCount, int top,
                                             int defaultAmount)
    : CEffect(ctx, src), steps(stepCount), topBits(top) {
    // Applying the default here sets the mask; a mask of 0 would clear every bit.
    SetParameter(0, defaultAmount);
}

CEffectBitCrusher::CEffectBitCrusher(void* ctx, CAudioSignalSource* src) : CEffectBitCrusherBase(ctx, src, 8, 22, 1000) {}

CEffectBeatSplice::CEffectBeatSplice(void* ctx, CAudioSignalSource* src) : CEffectBitCrusherBase(ctx, src, 9, 23, 0) {}

int CEffectBitCrusherBase::GetParameter(int index) {
    return index == 0 ? amount.load(std::memory_order_relaxed) : 0;
}

void CEffectBitCrusherBase::SetParameter(int index, int value) {
    if (index != 0)
        return;
    value = clampKnob(value);
    // E.g. amount 500 with 8 steps: 0.5 × 8 = 4 → 18 cleared bits; amount 1000 → 22 for the
    // crusher, 23 for the splice.
    int bits = static_cast<int>(std::rint(static_cast<float>(static_cast<float>(value) / 1000.0f * float(steps)))) + 14;
    if (bits < 14)
        bits = 14;
    if (bits > topBits)
        bits = topBits;
    clearedBits.store(bits, std::memory_order_relaxed);
    mask.store(maskFor(bits), std::memory_order_relaxed);
    amount.store(value, std::memory_order_relaxed);
}

float CEffectBitCrusherBase::crush(float s, int m) {
    // Only NaN fails s == s; it becomes silence.
    if (!(s == s))
        s = 0.0f;
    else if (s > kLargest)
        s = kLargest;
    else if (s < -kLargest)
        s = -kLargest;
    // In two's complement the mask rounds negative values toward minus infinity and positive ones
    // toward zero.
    const int q = static_cast<int>(std::lrint(s * kScale)) & m;
    return static_cast<float>(q) / kScale;
}

void CEffectBitCrusherBase::Process(float* frames, int count, float) {
    if (!IsActive() || !frames || count <= 0)
        return;
    const int m = mask.load(std::memory_order_relaxed);
    for (int i = 0; i < 2 * count; ++i)
        frames[i] = crush(frames[i], m);
}
