/*
 * Adds a plate-style reverb to a stereo block. The mono sum is low-passed, pre-delayed and fed to
 * six damped combs in parallel, whose outputs are summed with two sign patterns into two sides.
 * Each side then passes three series all-passes, a tone low-pass and an output all-pass, before a
 * cross-mix with the dry signal. Every delay lives in one allocation. Setters and Reset only raise
 * bits in pending: 1 re-derives the comb gains and all-pass feedback, and 2 clears all memories.
 * Process handles them at the start of its next block.
 */
#include "audio/CEffectPlateReverb.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/MvDspVector.h"

namespace {

constexpr float kRate = 44100.0f;
// Preset 0.
constexpr float kWetDb = -10.0f;
constexpr float kDryDb = -2.0f;
constexpr float kCombDamping = 0.3f;
constexpr float kInputBandwidth = 0.7f;  // share of the new sample in the input low-pass
constexpr float kToneDamping = 0.43f;    // pole of the low-pass after the all-passes
constexpr float kWidth = 0.9f;
constexpr int kPreDelaySamples = 441;    // 10 ms
constexpr float kOutputAllPassFeedback = 0.5f;
// The damping low-passes in the comb loops shorten the broadband decay to about
// 7/8 of the comb's own: the combs are tuned for this much more, so the measured
// reverberation time is the one set.
constexpr float kDampingCompensation = 1.14f;
// Keeps the recirculating paths away from denormal numbers in a silent tail.
constexpr float kAntiDenormal = 1e-18f;

// Mutually prime lengths (samples at 44100 Hz).
constexpr int kCombLengths[CEffectPlateReverb::kCombs] = {1433, 1601, 1867, 2053, 2251, 2399};
constexpr int kSeriesLengths[2][CEffectPlateReverb::kSeriesAllPasses] = {{347, 113, 37}, {359, 107, 41}};
constexpr int kOutputLengths[2] = {1051, 1171};

// The line stores x + g x delayed and the call returns delayed - g x v, which passes every
// frequency at equal level while smearing it in time.
inline float allPass(float* data, int length, int& index, float x, float g) {
    const float delayed = data[index];
    const float v = x + g * delayed;
    data[index] = v;
    if (++index == length)
        index = 0;
    return delayed - g * v;
}

}  // namespace

CEffectPlateReverb::CEffectPlateReverb(void* ctx, CAudioSignalSource* src) : CEffect(ctx, src) {
    // 441 + 11604 comb + 1004 series + 2222 output samples gives 15271 floats.
    int total = kPreDelaySamples;
    for (int n : kCombLengths)
        total += n;
    for (const auto& side : kSeriesLengths)
        for (int n : side)
            total += n;
    for (int n : kOutputLengths)
        total += n;
    memory = static_cast<float*>(dspAlloc(sizeof(float) * static_cast<size_t>(total), true));
    if (!memory)
        throw std::bad_alloc();
    float* at = memory;
    // Carves consecutive slices in this order; clearAll relies on output[1] being the last slice.
    auto place = [&at](Delay& d, int length) {
        d.data = at;
        d.length = length;
        d.index = 0;
        at += length;
    };
    place(preDelay, kPreDelaySamples);
    for (int i = 0; i < kCombs; ++i)
        place(combs[i], kCombLengths[i]);
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < kSeriesAllPasses; ++i)
            place(series[s][i], kSeriesLengths[s][i]);
    for (int s = 0; s < 2; ++s)
        place(output[s], kOutputLengths[s]);
    dryLevel = std::pow(10.0f, kDryDb / 20.0f);
    wetLevel = std::pow(10.0f, kWetDb / 20.0f);
    // A width of 0.9 sends 0.95 of each side to its own channel and 0.05 to the other.
    sameSide = kWidth / 2.0f + 0.5f;
    otherSide = (1.0f - kWidth) / 2.0f;
    derive();
}

CEffectPlateReverb::~CEffectPlateReverb() {
    dspFree(memory);
}

void CEffectPlateReverb::Activate() {
    Reset();
    CEffect::Activate();
}

void CEffectPlateReverb::Reset() {
    pending.fetch_or(2, std::memory_order_release);
}

int CEffectPlateReverb::GetParameter(int index) {
    switch (index) {
        case 0: return preset.load(std::memory_order_relaxed);
        case 1: return sizeKnob.load(std::memory_order_relaxed);
        case 2: return feedKnob.load(std::memory_order_relaxed);
        default: return 0;
    }
}

void CEffectPlateReverb::SetParameter(int index, int value) {
    switch (index) {
        case 0:
            preset.store(value, std::memory_order_relaxed);
            // A non-zero preset is only stored; preset 0 also recentres both knobs and triggers a
            // re-derive.
            if (value != 0)
                return;
            sizeKnob.store(500, std::memory_order_relaxed);
            feedKnob.store(500, std::memory_order_relaxed);
            break;
        case 1: sizeKnob.store(clampKnob(value), std::memory_order_relaxed); break;
        case 2: feedKnob.store(clampKnob(value), std::memory_order_relaxed); break;
        default: return;
    }
    pending.fetch_or(1, std::memory_order_release);
}

void CEffectPlateReverb::derive() {
    const float rt60 = rt60ForKnob(sizeKnob.load(std::memory_order_relaxed)) * kDampingCompensation;
    for (int i = 0; i < kCombs; ++i)
        combGain[i] = std::pow(10.0f, -3.0f * static_cast<float>(kCombLengths[i]) / (rt60 * kRate));
    allPassFeedback = allPassFeedbackForKnob(feedKnob.load(std::memory_order_relaxed));
}

void CEffectPlateReverb::clearAll() {
    float* end = output[1].data + output[1].length;
    std::memset(memory, 0, sizeof(float) * static_cast<size_t>(end - memory));
    preDelay.index = 0;
    for (Delay& d : combs)
        d.index = 0;
    for (auto& side : series)
        for (Delay& d : side)
            d.index = 0;
    for (Delay& d : output)
        d.index = 0;
    for (float& v : combLowPass)
        v = 0.0f;
    toneLowPass[0] = toneLowPass[1] = 0.0f;
    inputLowPass = 0.0f;
}

void CEffectPlateReverb::Process(float* frames, int count, float) {
    // Derive runs before clear, and both run before the active check, so a reset asked for while
    // inactive still empties the memories.
    const int what = pending.exchange(0, std::memory_order_acquire);
    if (what & 1)
        derive();
    if (what & 2)
        clearAll();
    if (!IsActive() || !frames || count <= 0 || count > kMaxRenderFrames)
        return;
    const float g = allPassFeedback;
    for (int i = 0; i < count; ++i) {
        float* f = frames + 2 * i;
        const float in = 0.5f * (f[0] + f[1]);
        inputLowPass += kInputBandwidth * (in - inputLowPass);
        // Pre-delay.
        float* pd = preDelay.data + preDelay.index;
        // The sample leaving the pre-delay, 441 samples old; the filtered input takes its place.
        const float x = *pd + kAntiDenormal;
        *pd = inputLowPass;
        if (++preDelay.index == preDelay.length)
            preDelay.index = 0;
        // Parallel damped combs, summed with two sign patterns.
        float sumA = 0.0f, sumB = 0.0f;
        for (int c = 0; c < kCombs; ++c) {
            Delay& d = combs[c];
            const float y = d.data[d.index];
            // A one-pole low-pass inside the loop keeps 0.7 of the read sample and 0.3 of its last
            // value, so highs die away faster than lows.
            combLowPass[c] = y * (1.0f - kCombDamping) + combLowPass[c] * kCombDamping;
            d.data[d.index] = x + combGain[c] * combLowPass[c];
            if (++d.index == d.length)
                d.index = 0;
            sumA += y;
            // Odd combs subtract in the second sum, so the two sides carry different mixes of the
            // same combs.
            sumB += (c & 1) ? -y : y;
        }
        float side[2] = {sumA * (1.0f / kCombs), sumB * (1.0f / kCombs)};
        for (int s = 0; s < 2; ++s) {
            float v = side[s];
            for (Delay& d : series[s])
                v = allPass(d.data, d.length, d.index, v, g);
            toneLowPass[s] = v * (1.0f - kToneDamping) + toneLowPass[s] * kToneDamping;
            side[s] = allPass(output[s].data, output[s].length, output[s].index, toneLowPass[s], kOutputAllPassFeedback);
        }
        const float wetL = wetLevel * (sameSide * side[0] + otherSide * side[1]);
        const float wetR = wetLevel * (sameSide * side[1] + otherSide * side[0]);
        // Dry is scaled by about 0.79 and wet by about 0.32.
        f[0] = dryLevel * f[0] + wetL;
        f[1] = dryLevel * f[1] + wetR;
    }
}
