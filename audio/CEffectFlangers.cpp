/*
 * Runs a stereo flanger over one circular delay line per channel. Setters store knob values in
 * atomics and raise bits in pending. At the start of each block, applyPending turns them into
 * audio-thread state, and a variant change rebuilds everything through configure. Per frame, the
 * read position sweeps between lower and upper. The delayed sample, interpolated between two
 * neighbouring entries, is fed back into the line and mixed into the output.
 */
#include "audio/CEffectFlangers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/MvDspVector.h"

namespace {

struct Preset {
    float dry, wet;
    float feedBase, feedRange;  // feedback = (base + range x f) / 100
    int baseDelayMs;
    float depthMs;
};

constexpr Preset kPresets[CEffectFlangers::kVariants] = {
    {0.60f, 0.50f, 20.0f, 20.0f, 2, 3.0f},  {0.60f, 0.50f, 30.0f, 60.0f, 1, 3.0f},
    {0.00f, 1.00f, 65.0f, 30.0f, 2, 3.0f},  {0.90f, 0.90f, 10.0f, 20.0f, 3, 0.5f},
    {0.00f, 1.00f, 0.0f, 0.0f, 1, 18.0f},   {0.60f, 0.60f, 0.0f, 0.0f, 20, 20.0f},
};

// A modulo that also maps negative offsets into 0..kLineLength-1.
inline int wrapLine(long long i) {
    long long r = i % CEffectFlangers::kLineLength;
    return static_cast<int>(r < 0 ? r + CEffectFlangers::kLineLength : r);
}

}  // namespace

CEffectFlangers::CEffectFlangers(void* ctx, CAudioSignalSource* src) : CEffect(ctx, src) {
    left = static_cast<float*>(dspAlloc(sizeof(float) * kLineLength, true));
    right = static_cast<float*>(dspAlloc(sizeof(float) * kLineLength, true));
    if (!left || !right) {
        dspFree(left);
        dspFree(right);
        throw std::bad_alloc();
    }
    configure(0);
}

CEffectFlangers::~CEffectFlangers() {
    dspFree(left);
    dspFree(right);
}

void CEffectFlangers::Activate() {
    pending.fetch_or(kConfigure, std::memory_order_release);
    CEffect::Activate();
}

void CEffectFlangers::Reset() {
    pending.fetch_or(kReset, std::memory_order_release);
}

int CEffectFlangers::GetParameter(int index) {
    switch (index) {
        case 1: return speedKnob.load(std::memory_order_relaxed);
        case 2: return feedKnob.load(std::memory_order_relaxed);
        default: return 0;
    }
}

void CEffectFlangers::SetParameter(int index, int value) {
    switch (index) {
        case 0:
            variantKnob.store(value, std::memory_order_relaxed);
            pending.fetch_or(kConfigure, std::memory_order_release);
            break;
        case 1:
            speedKnob.store(clampKnob(value), std::memory_order_relaxed);
            pending.fetch_or(kStep, std::memory_order_release);
            break;
        case 2:
            feedKnob.store(clampKnob(value), std::memory_order_relaxed);
            pending.fetch_or(kFeed, std::memory_order_release);
            break;
        default:
            break;
    }
}

void CEffectFlangers::clearLines() {
    std::memset(left, 0, sizeof(float) * kLineLength);
    std::memset(right, 0, sizeof(float) * kLineLength);
    writeIndex = readIndex = previousReadIndex = 0;
}

void CEffectFlangers::deriveFeedback() {
    if (variant < 0 || variant >= kVariants)
        return;
    const Preset& p = kPresets[variant];
    const float f = static_cast<float>(feedKnob.load(std::memory_order_relaxed)) / 1000.0f;
    // Variants with no feedback range get no feedback at all. Otherwise, variant 0 with the knob
    // at 500 gives (20 + 20 x 0.5) / 100 = 0.3.
    feedback = p.feedRange == 0.0f ? 0.0f : (p.feedBase + p.feedRange * f) / 100.0f;
}

void CEffectFlangers::deriveStep() {
    if (variant < 0 || variant >= kVariants)
        return;
    const float s = static_cast<float>(speedKnob.load(std::memory_order_relaxed)) / 1000.0f;
    if (variant <= 2) {
        const double tempo = GetSyncTempo();
        const double beats = beatLengthQuarterToSixteen(s);
        // 2646000 / tempo is the number of samples in one beat at 44.1 kHz. The position therefore
        // crosses the range twice, up and back, over the returned number of beats.
        step = 2.0 * (upper - lower) / (2646000.0 / tempo) / beats;
    } else {
        // The free-running rate: knob 0 gives 0.03 and knob 1000 gives 0.15 samples per frame.
        step = (120.0 * s + 30.0) * 0.001;
    }
}

void CEffectFlangers::configure(int v) {
    variant = v;
    if (v < 0 || v >= kVariants)
        return;
    const Preset& p = kPresets[v];
    dry = p.dry;
    wet = p.wet;
    baseDelayMs = std::min(p.baseDelayMs, kMaxBaseDelayMs);
    depthMs = p.depthMs;
    deriveFeedback();
    clearLines();
    // The position is an offset from the write index, so upper holds the read baseDelayMs plus two
    // samples behind the write. Variant 0 gives 11025 - 88 - 2 = 10935, which is 90 samples of
    // delay.
    upper = kLineLength - (baseDelayMs * 44100) / 1000 - 2;
    // lower adds the sweep depth in samples; variant 0 gives rint(10935 - 132.3 - 0.5) = 10802.
    const float low = std::rint(static_cast<float>(upper - 44100.0 * depthMs / 1000.0 - 0.5));
    lower = std::max(0, static_cast<int>(low));
    position = (lower + upper) * 0.5;
    deriveStep();
}

void CEffectFlangers::applyPending() {
    const int what = pending.exchange(0, std::memory_order_acquire);
    if (!what)
        return;
    if (what & kConfigure) {
        configure(variantKnob.load(std::memory_order_relaxed));
        // configure already clears the lines and derives step and feedback, so the remaining bits
        // need no work.
        return;
    }
    if (what & kReset) {
        clearLines();
        position = (lower + upper) / 2;
    }
    if (what & kStep)
        deriveStep();
    if (what & kFeed)
        deriveFeedback();
}

void CEffectFlangers::Process(float* frames, int count, float) {
    applyPending();
    if (!IsActive() || !frames || count <= 0 || variant < 0 || variant >= kVariants)
        return;
    // Works on local copies, which are written back after the loop.
    int w = writeIndex, r = readIndex, pr = previousReadIndex;
    double pos = position, st = step;
    const float fb = feedback, d = dry, wt = wet;
    const double hi = upper, lo = lower;
    for (int i = 0; i < count; ++i) {
        const double frac = pos - std::floor(pos);
        const double keep = 1.0 - frac;
        float* f = frames + 2 * i;
        const float delayedL = static_cast<float>(keep * left[pr] + frac * left[r]);
        // The line stores the input plus the fed-back delay, so echoes recirculate. The output
        // mixes that sum at the dry level with the delayed sample at the wet level.
        const float vL = delayedL * fb + f[0];
        left[w] = vL;
        f[0] = vL * d + delayedL * wt;
        const float delayedR = static_cast<float>(keep * right[pr] + frac * right[r]);
        const float vR = delayedR * fb + f[1];
        right[w] = vR;
        f[1] = vR * d + delayedR * wt;
        w = w + 1 == kLineLength ? 0 : w + 1;
        pos += st;
        // Indices for the next frame: r lies floor(pos) samples after the new write index and pr
        // just before it, both wrapped.
        r = wrapLine(static_cast<long long>(std::floor(pos)) + w);
        pr = r == 0 ? kLineLength - 1 : r - 1;
        // The sweep reverses only after the position has passed a bound, so it can overshoot by up
        // to one step.
        if (pos > hi || pos < lo)
            st = -st;
    }
    writeIndex = w;
    readIndex = r;
    previousReadIndex = pr;
    position = pos;
    step = st;
}
