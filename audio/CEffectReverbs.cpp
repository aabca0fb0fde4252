/*
 * Runs a stereo multi-tap delay with feedback and cross-feed. The control side (SetParameter,
 * Reset, Activate) only stores atomic knob values and sets bits in pending. Each Process call
 * first takes those bits through applyPending, which rebuilds the taps with configure (lines
 * emptied) or retime (lines kept, moved taps cross-faded). tapList turns the variant, knobs and
 * tempo into tap times and mix percentages, and setTaps or retime turn those into read indices on
 * two 88200-sample lines. Process then writes input plus smoothed, fed-back tap sums into the
 * lines and mixes the same sums into the output.
 */
#include "audio/CEffectReverbs.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/MvDspVector.h"

namespace {

// Hard-limits every sample written to a line or to the output to -1..1, so feedback cannot make
// the stored values grow past full scale.
inline float clampUnit(float v) {
    return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
}

}  // namespace

CEffectReverbs::CEffectReverbs(void* ctx, CAudioSignalSource* src) : CEffect(ctx, src) {
    left = static_cast<float*>(dspAlloc(sizeof(float) * kLineLength, true));
    right = static_cast<float*>(dspAlloc(sizeof(float) * kLineLength, true));
    // If either line failed, both pointers go to dspFree and construction throws bad_alloc, so an
    // object never exists with only one line.
    if (!left || !right) {
        dspFree(left);
        dspFree(right);
        throw std::bad_alloc();
    }
    // Variant 0 with both knobs at 500 gives taps of 90, 120 and 148 ms and a line feedback of
    // 0.45.
    configure(0);
}

CEffectReverbs::~CEffectReverbs() {
    dspFree(left);
    dspFree(right);
}

void CEffectReverbs::Activate() {
    // Only the echo is rebuilt on activation, because its tap time depends on GetSyncTempo; the
    // multi-tap variant keeps its lines and taps.
    if (variantKnob.load(std::memory_order_relaxed) == 1)
        pending.fetch_or(kConfigure, std::memory_order_release);
    CEffect::Activate();
}

void CEffectReverbs::Reset() {
    // Only a flag is set here; the lines are cleared in applyPending, on the thread that reads and
    // writes them.
    pending.fetch_or(kReset, std::memory_order_release);
}

int CEffectReverbs::GetParameter(int index) {
    // Index 0 (the variant) falls to the default and reads as 0.
    switch (index) {
        case 1: return knob1.load(std::memory_order_relaxed);
        case 2: return knob2.load(std::memory_order_relaxed);
        default: return 0;
    }
}

void CEffectReverbs::SetParameter(int index, int value) {
    switch (index) {
        case 0:
            variantKnob.store(value, std::memory_order_relaxed);
            pending.fetch_or(kConfigure, std::memory_order_release);
            break;
        case 1: knob1.store(clampKnob(value), std::memory_order_relaxed); break;
        case 2: knob2.store(clampKnob(value), std::memory_order_relaxed); break;
        default: return;
    }
    // Knob changes set kKnobs, which retimes without clearing; an unknown index has already
    // returned and sets no flag.
    if (index != 0)
        pending.fetch_or(kKnobs, std::memory_order_release);
}

void CEffectReverbs::clear() {
    std::memset(left, 0, sizeof(float) * kLineLength);
    std::memset(right, 0, sizeof(float) * kLineLength);
    leftMemory = rightMemory = 0.0f;
    writeIndex = 0;
}

bool CEffectReverbs::setTaps(const TapSpec* list, int count, int inputPercent, int crossPercent, int wetPercent,
                             int feedPercent) {
    // Rejected before any member is touched, so the old taps stay in use.
    if (count < 0 || count > kMaxTaps)
        return false;
    for (int i = 0; i < count; ++i) {
        int ms = list[i].milliseconds;
        if (ms > kMaxTapMs)
            ms = kMaxTapMs;
        // Tap delay in samples at 44100 Hz: 150 ms gives 6615, 0 ms is raised to 1 sample, and
        // anything above kMaxTapMs is capped at 2000 ms (88200 samples, the whole line).
        int samples = (44100 * ms) / 1000;
        if (samples < 1)
            samples = 1;
        tapMs[i] = ms;
        // Read position measured from writeIndex 0, which clear() below sets: 6615 samples behind
        // gives 81585.
        taps[i].readIndex = kLineLength - samples;
        taps[i].gain = static_cast<float>(list[i].gainPercent) / 100.0f;
    }
    // The lines are emptied and any pending cross-fade is dropped, since the old read positions no
    // longer belong to these taps.
    clear();
    fading = false;
    tapCount = count;
    inputGain = static_cast<float>(inputPercent) / 100.0f;
    crossFeed = static_cast<float>(crossPercent) / 100.0f;
    wetLevel = static_cast<float>(wetPercent) / 100.0f;
    lineFeed = static_cast<float>(feedPercent) / 100.0f;
    return true;
}

bool CEffectReverbs::tapList(TapSpec* list, int* count, int* inputPercent, int* crossPercent, int* wetPercent,
                              int* feedPercent) const {
    const float k1 = static_cast<float>(knob1.load(std::memory_order_relaxed)) / 1000.0f;
    const float k2 = static_cast<float>(knob2.load(std::memory_order_relaxed)) / 1000.0f;
    if (variant == 0) {
        // Knob 1 stretches all three times (at 500: 90, 120 and 148 ms); knob 2 sets the feedback
        // between 15 and 75 percent.
        list[0] = {static_cast<int>(std::trunc(120.0f * k1 + 30.0f)), 60};
        list[1] = {static_cast<int>(std::trunc(160.0f * k1 + 40.0f)), 40};
        list[2] = {static_cast<int>(std::trunc(196.0f * k1 + 50.0f)), 20};
        *count = 3;
        *inputPercent = 85;
        *crossPercent = 20;
        *wetPercent = 35;
        *feedPercent = static_cast<int>(std::trunc(60.0f * k2 + 15.0f));
        return true;
    }
    if (variant == 1) {
        // GetSyncTempo is not const, hence the cast; the tap is beats x 60000 / tempo ms, so one
        // beat at 120 BPM gives 500 ms.
        const float tempo = const_cast<CEffectReverbs*>(this)->GetSyncTempo();
        const float beats = beatLengthHalfToTwo(k1);
        list[0] = {static_cast<int>(std::rint(static_cast<float>(beats * 60000.0f / tempo))), 70};
        *count = 1;
        *inputPercent = 75;
        *crossPercent = 20;
        *wetPercent = 80;
        *feedPercent = static_cast<int>(std::trunc(60.0f * k2 + 30.0f));
        return true;
    }
    // Any other variant has no taps; configure and retime then leave the current taps unchanged.
    return false;
}

void CEffectReverbs::configure(int v) {
    // Stored before tapList runs, because tapList chooses its taps by this value.
    variant = v;
    TapSpec list[kMaxTaps];
    int count = 0, input = 0, cross = 0, wet = 0, feed = 0;
    if (tapList(list, &count, &input, &cross, &wet, &feed))
        setTaps(list, count, input, cross, wet, feed);
}

void CEffectReverbs::retime() {
    TapSpec list[kMaxTaps];
    int count = 0, input = 0, cross = 0, wet = 0, feed = 0;
    if (!tapList(list, &count, &input, &cross, &wet, &feed))
        return;
    // A different tap count cannot be cross-faded tap by tap, so it is rebuilt with cleared lines.
    if (count != tapCount) {
        setTaps(list, count, input, cross, wet, feed);
        return;
    }
    // Several knob messages before the next block: the fade starts from the place
    // last heard.
    const bool heard = !fading;
    for (int i = 0; i < count; ++i) {
        if (heard)
            fadeFrom[i] = taps[i].readIndex;
        const int ms = list[i].milliseconds > kMaxTapMs ? kMaxTapMs : list[i].milliseconds;
        int samples = (44100 * ms) / 1000;
        if (samples < 1)
            samples = 1;
        // Gain changes take effect at once, without a fade.
        taps[i].gain = static_cast<float>(list[i].gainPercent) / 100.0f;
        // An unchanged time keeps its read position, so a knob that does not move a tap causes no
        // jump.
        if (ms == tapMs[i])
            continue;
        tapMs[i] = ms;
        // The new place is measured back from the current write position and wrapped: writeIndex
        // 1000 with 6615 samples gives 82585.
        taps[i].readIndex = (writeIndex - samples + kLineLength) % kLineLength;
        fading = true;
    }
    inputGain = static_cast<float>(input) / 100.0f;
    crossFeed = static_cast<float>(cross) / 100.0f;
    wetLevel = static_cast<float>(wet) / 100.0f;
    lineFeed = static_cast<float>(feed) / 100.0f;
}

void CEffectReverbs::applyPending() {
    // All flags are taken at once, so several messages sent before one block are handled together.
    const int what = pending.exchange(0, std::memory_order_acquire);
    if (what & kConfigure) {
        configure(variantKnob.load(std::memory_order_relaxed));
        // configure takes precedence, and the other flags of the same batch are dropped.
        return;
    }
    // Reset runs before retime, and fading is cleared so a retime in the same batch fades from the
    // current read positions.
    if (what & kReset) {
        clear();
        fading = false;
    }
    if (what & kKnobs)
        retime();
}

void CEffectReverbs::Process(float* frames, int count, float) {
    applyPending();
    // Pending messages are applied even when the effect is inactive or gets no frames, so they do
    // not pile up.
    if (!IsActive() || !frames || count <= 0 || tapCount <= 0)
        return;
    const float g = inputGain, b = crossFeed, c = wetLevel, d = lineFeed;
    const int n = tapCount;
    float lm = leftMemory, rm = rightMemory;
    int w = writeIndex;
    // A moved tap reads its old and its new place during this block, the new one
    // faded in linearly.
    const bool fade = fading;
    // Cleared before the loop so only this block cross-fades; the next block reads the new places
    // alone.
    fading = false;
    // With 4 frames the new place weighs 0.25, 0.5, 0.75 and 1, so the block ends fully on it.
    const float fadeStep = 1.0f / static_cast<float>(count);
    for (int i = 0; i < count; ++i) {
        float* f = frames + 2 * i;
        const float l = g * f[0];
        const float r = g * f[1];
        float sumL = 0.0f, sumR = 0.0f;
        if (fade) {
            const float in = static_cast<float>(i + 1) * fadeStep;
            for (int t = 0; t < n; ++t) {
                const int at = taps[t].readIndex;
                const int from = fadeFrom[t];
                sumL += taps[t].gain * ((1.0f - in) * left[from] + in * left[at]);
                sumR += taps[t].gain * ((1.0f - in) * right[from] + in * right[at]);
                // Both positions advance every frame, so the old place keeps playing the audio it
                // would have played.
                fadeFrom[t] = from + 1 == kLineLength ? 0 : from + 1;
                taps[t].readIndex = at + 1 == kLineLength ? 0 : at + 1;
            }
        } else {
            for (int t = 0; t < n; ++t) {
                const int at = taps[t].readIndex;
                sumL += taps[t].gain * left[at];
                sumR += taps[t].gain * right[at];
                taps[t].readIndex = at + 1 == kLineLength ? 0 : at + 1;
            }
        }
        // The tap sum is averaged with the previous value, y = (y + x) / 2, a one-pole low-pass
        // that darkens every repeat.
        lm = (lm + sumL) * 0.5f;
        // The line gets this channel's input, crossFeed of the other channel's input, and lineFeed
        // of the smoothed taps; the output is the input after inputGain plus wetLevel of those
        // smoothed taps.
        left[w] = clampUnit(l + b * r + d * lm);
        f[0] = clampUnit(l + c * lm);
        rm = (rm + sumR) * 0.5f;
        right[w] = clampUnit(r + b * l + d * rm);
        f[1] = clampUnit(r + c * rm);
        w = w + 1 == kLineLength ? 0 : w + 1;
    }
    // The loop copies are stored back so the smoothing and the write position continue into the
    // next block.
    leftMemory = lm;
    rightMemory = rm;
    writeIndex = w;
}
