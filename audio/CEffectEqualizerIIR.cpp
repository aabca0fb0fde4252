/*
 * Splits each stereo block into a low, a mid and a high band with fixed Direct Form II cascades,
 * each band filtering the same input into its own buffer. The buffers are then summed back into
 * the block, each with its own gain. Gains arrive through atomics and a bit mask, and Process
 * turns them into glide targets at the start of its next block. A gain is held as 1 + linear
 * factor, so even a kill stays above zero, where a multiplicative glide can reach it.
 */
#include "audio/CEffectEqualizerIIR.h"

#include <cmath>
#include <new>

#include "audio/MvDspVector.h"
#include "common/MvUtils.h"

namespace {

// Added to each stored w so that a section decaying in silence does not sink into denormal
// numbers.
constexpr double kDenormalGuard = 1e-30;

// One Direct Form II section: w = g x + c1 w1 + c2 w2, y = w + k w1 + w2 with
// k = 2 (low-pass) or -2 (high-pass).
struct Section {
    double gain, c1, c2, k;
};

constexpr Section kLow[2] = {
    {1.61606803597387e-06, 1.902381209719362, -0.90813023596589, 2.0},
    {1.0, 1.871143706630871, -0.8756413532699335, 2.0},
};
// Two high-pass sections (k = -2) followed by two low-pass sections (k = 2); together they leave
// the middle band.
constexpr Section kMid[4] = {
    {0.06624911184645224, 0.009262113814037748, -0.2432914511959453, -2.0},
    {1.0, 1.961681660190477, -0.9626416678272747, -2.0},
    {1.0, 0.1456873794746027, -0.02829410901906353, 2.0},
    {1.0, 1.932673631143553, -0.9339131720449145, 2.0},
};
constexpr Section kHigh[2] = {
    {0.293256802062472, 1.014854146667207, -0.4007327809326599, -2.0},
    {1.0, 0.776218060344873, -0.1662120709779701, -2.0},
};

// Each section's output feeds the next; state[i] holds that section's w[n-1] and w[n-2].
template <int N>
inline double runSections(const Section (&s)[N], double (*state)[2], double x) {
    for (int i = 0; i < N; ++i) {
        const double w = s[i].gain * x + s[i].c1 * state[i][0] + s[i].c2 * state[i][1];
        x = w + s[i].k * state[i][0] + state[i][1];
        state[i][1] = state[i][0];
        state[i][0] = w + kDenormalGuard;
    }
    return x;
}

template <int N>
void splitWith(const Section (&s)[N], double (*left)[2], double (*right)[2], const float* in, float* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[2 * i] = static_cast<float>(runSections(s, left, in[2 * i]));
        out[2 * i + 1] = static_cast<float>(runSections(s, right, in[2 * i + 1]));
    }
}

}  // namespace

CEffectEqualizerIIR::CEffectEqualizerIIR(void* ctx, CAudioSignalSource* src) : CEffect(ctx, src) {
    for (Band& b : bands) {
        b.buffer = static_cast<float*>(dspAlloc(sizeof(float) * 2 * kMaxRenderFrames, true));
        if (!b.buffer) {
            // Frees the buffers before throwing, because the destructor does not run when the
            // constructor throws.
            for (Band& f : bands)
                dspFree(f.buffer);
            throw std::bad_alloc();
        }
        // With current 1 and target 2, applied starts at 0, so the first active blocks fade every
        // band in to unity gain over the glide.
        b.ratio = stepRatio(b.current, b.target, kGlideSamples);
    }
}

CEffectEqualizerIIR::~CEffectEqualizerIIR() {
    for (Band& b : bands)
        dspFree(b.buffer);
}

void CEffectEqualizerIIR::Activate() {
    Reset();
    CEffect::Activate();
}

int CEffectEqualizerIIR::GetParameter(int index) {
    return index == 0 ? 1000 : 0;
}

void CEffectEqualizerIIR::SetParameter(int index, int value) {
    if (index < 1 || index > 3)
        return;
    // Anything under -34 dB becomes -100 dB; Process then targets 1 + 0.00001, an applied factor
    // of 1e-5.
    if (value < kKillBelowDb)
        value = kKillDb;
    else if (value > kMaxGainDb)
        value = kMaxGainDb;
    gainDb[index - 1].store(value, std::memory_order_relaxed);
    // The release pairs with the acquire exchange in Process, so the gain stored above is visible
    // there.
    pending.fetch_or(1 << (index - 1), std::memory_order_release);
}

void CEffectEqualizerIIR::splitBand(int band, const float* in, int count) {
    Band& b = bands[band];
    switch (band) {
        case 0: splitWith(kLow, b.state[0], b.state[1], in, b.buffer, count); break;
        case 1: splitWith(kMid, b.state[0], b.state[1], in, b.buffer, count); break;
        default: splitWith(kHigh, b.state[0], b.state[1], in, b.buffer, count); break;
    }
}

void CEffectEqualizerIIR::Process(float* frames, int count, float) {
    if (const int changed = pending.exchange(0, std::memory_order_acquire)) {
        for (int j = 0; j < 3; ++j) {
            if (!(changed & (1 << j)))
                continue;
            Band& b = bands[j];
            const double db = gainDb[j].load(std::memory_order_relaxed);
            // For example, 6 dB gives a factor of about 1.995, stored as target 2.995.
            b.target = static_cast<float>(std::pow(10.0, db / 20.0)) + 1.0;
            b.ratio = stepRatio(b.current, b.target, kGlideSamples);
        }
    }
    if (!IsActive() || !frames || count <= 0)
        return;
    // Frames past kMaxRenderFrames pass unchanged, since the band buffers hold no more than that.
    if (count > kMaxRenderFrames)
        count = kMaxRenderFrames;
    for (int j = 0; j < 3; ++j)
        splitBand(j, frames, count);
    const float* band0 = bands[0].buffer;
    const float* band1 = bands[1].buffer;
    const float* band2 = bands[2].buffer;
    const bool gliding = bands[0].current != bands[0].target || bands[1].current != bands[1].target ||
                         bands[2].current != bands[2].target;
    if (!gliding) {
        const float g0 = bands[0].applied, g1 = bands[1].applied, g2 = bands[2].applied;
        for (int i = 0; i < 2 * count; ++i) {
            float out = 0.0f;
            out += band0[i] * g0;
            out += band1[i] * g1;
            out += band2[i] * g2;
            frames[i] = out;
        }
        return;
    }
    for (int i = 0; i < 2 * count; ++i) {
        float out = 0.0f;
        const float* buf[3] = {band0, band1, band2};
        for (int j = 0; j < 3; ++j) {
            Band& b = bands[j];
            if (b.current != b.target) {
                b.current *= b.ratio;
                // Clamps an overshoot in either direction, so current ends exactly on target and
                // the glide stops.
                if (b.ratio > 1.0 ? b.current > b.target : b.current < b.target)
                    b.current = b.target;
                b.applied = static_cast<float>(b.current - 1.0);
            }
            out += buf[j][i] * b.applied;
        }
        frames[i] = out;
    }
}
