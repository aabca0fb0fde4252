/*
 * Mixes up to 16 channel sources into deck, sampler-and-microphone, monitor and master buffers.
 * The control setters, serialised by controlMutex, turn levels and dB into linear gains held in
 * atomics. A channel's fader, channel gain and crossfader gain are multiplied and published,
 * offset by 1, as a ramp target. Render try-locks structureMutex, which AddChannel and
 * RemoveAllChannels hold, and mixes the buffer in pieces through renderBlock: sources are prepared
 * in three stages, then rendered, metered and routed, followed by the microphone, cue mix, master
 * effects, limiter, meters and balance. Meters accumulate squared samples until a getter reads and
 * resets them.
 */
#include "audio/CMvMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/CEffect.h"
#include "audio/CMvMixerChannel.h"
#include "audio/MvDspVector.h"
#include "common/MvUtils.h"

namespace {

constexpr float kSilenceDb = -318.8f;    // at or below: gain 0
constexpr float kZeroGainDb = -318.7f;   // what a gain of 0 reads as
// Returned by the gain and level getters for an index outside 0..count-1.
constexpr float kBadIndexDb = -320.0f;
// Adding and then subtracting this value makes samples far smaller than it round to exactly 0;
// runMeter writes the result back into the block.
constexpr float kMeterFlush = 1e-18f;
// Added to the sums once per frame, so a silent meter reads a tiny finite mean square, roughly
// -250 dB after readMeter.
constexpr float kMeterFloor = 1e-25f;
// 2^30 frames: the count above which runMeter restarts an unread meter.
constexpr int kMeterRestartCount = 1 << 30;

// 10^(db/20), 0 at or below the silence threshold.
float gainOfDb(float db) {
    if (db <= kSilenceDb)
        return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

// The per-step factor r with r^steps = 91. The curve value -(r^k - 1) is therefore 0 dB after no
// steps and -90 dB after `steps` steps. For 127 steps, r is about 1.036.
float ratioFor(int steps) {
    return static_cast<float>(std::pow(91.0, 1.0 / steps));
}

// Converts a gain to dB through the approximate log; 0 or a negative value reads as kZeroGainDb.
float dbOf(float x) {
    return x > 0.0f ? 20.0f * log10Approx(x) : kZeroGainDb;
}

// Caps dB arguments at +100. There is no lower cap, because values at or below kSilenceDb already
// map to gain 0.
float clampDbArgument(float db) {
    return db > 100.0f ? 100.0f : db;
}

}  // namespace

// Takes the biased exponent e and rebuilds the mantissa m in [1,2) by forcing the exponent to 127,
// keeping the sign bit. The term m(2 - m/3) - 2/3 is 1 at m=1 and 2 at m=2, so log2 is exact at
// powers of two. Dividing by 3.3125 makes x = 10 exact: e=130 and m=1.25 give 2 + 1.3125 = 3.3125,
// which yields 1.
float log10Approx(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    const int e = static_cast<int>((bits >> 23) & 0xFF);
    const uint32_t mbits = (bits & 0x807FFFFFu) | (127u << 23);
    float m;
    std::memcpy(&m, &mbits, sizeof(m));
    const float log2 = static_cast<float>(e - 128) + (m * (2.0f - m * 0.33333334f) - 0.6666667f);
    return log2 / 3.3125f;
}

// maxFrames is raised to at least 32. blockFrames also caps it at kMaxRenderFrames, so every mixed
// piece fits the per-channel buffers of maxFrames frames.
CMvMixer::CMvMixer(int maxFramesIn)
    : maxFrames(maxFramesIn < 32 ? 32 : maxFramesIn),
      blockFrames(std::min(maxFramesIn < 32 ? 32 : maxFramesIn, kMaxRenderFrames)) {
    // Each slot starts at 0 dB channel gain, fader and monitor level 0 (silent), cue bypass off
    // and no crossfader side, so its crossfader gain stays 1.
    for (int i = 0; i < kMaxChannels; ++i) {
        channelGain[i].store(1.0f);
        faderGain[i].store(0.0f);
        faderLevel[i].store(0);
        monitorGain[i].store(0.0f);
        monitorLevelOf[i].store(0);
        cueBypass[i].store(0);
        xfGain[i].store(1.0f);
        xfSide[i].store(-1);
    }
    // The ratio for curve 0 at 128 crossfader steps, which matches what SetCrossfaderCurve would
    // set.
    xfRatio.store(ratioFor(127));
    // Sets the fader ratio and computes each channel's fader gain and ramp target, plus the three
    // bus gains; bus levels of 127 with 0 dB trims come out as 1.
    SetFaderResolution(128);
}

CMvMixer::~CMvMixer() {
    RemoveAllChannels();
}

bool CMvMixer::validIndex(int index) const {
    // The acquire load pairs with AddChannel's release, so an index seen as valid already has its
    // buffer and source published.
    return index >= 0 && index < channelCount.load(std::memory_order_acquire);
}

int CMvMixer::AddChannel(CAudioSignalSource* source) {
    if (!source)
        return -1;
    // Held while the buffer and source are installed, so Render, which only try-locks it, outputs
    // silence instead of mixing a half-added channel.
    std::lock_guard<std::mutex> guard(structureMutex);
    const int index = channelCount.load(std::memory_order_relaxed);
    if (index >= kMaxChannels)
        return -1;
    float* buffer = static_cast<float*>(dspAlloc(sizeof(float) * 2 * static_cast<size_t>(maxFrames), true));
    if (!buffer)
        return -1;
    buffers[index] = buffer;
    sources[index].store(source, std::memory_order_relaxed);
    // Only the meter is reset here; the slot's gain, level and side settings are left as stored.
    channelMeters[index].sumLeft.store(0.0f);
    channelMeters[index].sumRight.store(0.0f);
    channelMeters[index].count.store(1);
    // Published last, with release, after the buffer and source are in place.
    channelCount.store(index + 1, std::memory_order_release);
    return index;
}

int CMvMixer::SetMicrophoneChannel(CMvMixerChannel* channel) {
    std::lock_guard<std::mutex> guard(structureMutex);
    // Allocated once and kept across calls until RemoveAllChannels frees it.
    if (!micBuffer)
        micBuffer = static_cast<float*>(dspAlloc(sizeof(float) * 2 * static_cast<size_t>(maxFrames), true));
    if (!micBuffer) {
        micChannel.store(nullptr, std::memory_order_release);
        return 0;
    }
    micChannel.store(channel, std::memory_order_release);
    return 1;
}

void CMvMixer::SetMasterEffectsChannel(CMvMixerChannel* channel) {
    std::lock_guard<std::mutex> guard(structureMutex);
    masterFxChannel.store(channel, std::memory_order_release);
}

void CMvMixer::SetMasterLimiter(CEffect* limiter) {
    std::lock_guard<std::mutex> guard(structureMutex);
    masterLimiter.store(limiter, std::memory_order_release);
}

void CMvMixer::RemoveAllChannels() {
    std::lock_guard<std::mutex> guard(structureMutex);
    // The count drops to 0 first, so setters and getters see no channels while the buffers are
    // freed. Render cannot be mid-block, because it holds structureMutex for a whole buffer.
    const int n = channelCount.exchange(0, std::memory_order_acq_rel);
    for (int i = 0; i < n; ++i) {
        dspFree(buffers[i]);
        buffers[i] = nullptr;
        sources[i].store(nullptr, std::memory_order_relaxed);
    }
    // Without its buffer the microphone channel cannot render any more.
    micChannel.store(nullptr, std::memory_order_release);
    dspFree(micBuffer);
    micBuffer = nullptr;
}

// ---- gain curves ----

float CMvMixer::faderCurve(int level) const {
    // Level 0 is silent and the top level n-1 is unity; between them dB = -(r^(n-1-level) - 1).
    // With n = 128, level 64 gives -(r^63 - 1), about -8.4 dB, which is a gain of about 0.38.
    const int n = faderResolution.load(std::memory_order_relaxed);
    if (level <= 0)
        return 0.0f;
    if (level >= n - 1)
        return 1.0f;
    const float db = -(powInt(faderRatio.load(std::memory_order_relaxed), n - 1 - level) - 1.0f);
    return std::pow(10.0f, db / 20.0f);
}

// The fader curve plus a dB trim, with the level not clamped. Below 1 the curve starts from -320
// dB, so a trim up to about +1.2 dB still yields 0. At n-1 and above it starts from 0 dB. Level
// 127 of 128 with a -6 dB trim gives about 0.50.
float CMvMixer::busGain(int level, float db) const {
    const int n = faderResolution.load(std::memory_order_relaxed);
    float base;
    if (level < 1)
        base = -320.0f;
    else if (level >= n - 1)
        base = 0.0f;
    else
        base = -(powInt(faderRatio.load(std::memory_order_relaxed), n - 1 - level) - 1.0f);
    const float c = base + db;
    return c > kSilenceDb ? std::pow(10.0f, c * 0.05f) : 0.0f;
}

float CMvMixer::crossfaderGain(int side, int p) const {
    const int n = xfResolution.load(std::memory_order_relaxed);
    const int k = xfCurve.load(std::memory_order_relaxed);
    // Curve -1 is a hard cut: side A is fully on in the lower half of positions and side B in the
    // upper half, and each is 0 otherwise.
    if (k == -1) {
        const bool leftHalf = p < n / 2;
        return (side == 0) == leftHalf ? 1.0f : 0.0f;
    }
    const float r = xfRatio.load(std::memory_order_relaxed);
    int steps;
    bool farEnd;
    // Side A's end is position 0. It stays at unity up to position k, then falls along the curve,
    // and is silent at the far end n-1; side B mirrors this from n-1. With n = 128, k = 0 and p =
    // 64, side A takes 64 steps of r = 91^(1/127), about -8.7 dB or 0.37.
    if (side == 0) {
        steps = std::max(p - k, 0);
        farEnd = p == n - 1;
    } else {
        steps = std::max((n - 1 - p) - k, 0);
        farEnd = p == 0;
    }
    if (steps == 0)
        return 1.0f;
    const float db = farEnd ? -320.0f : -(powInt(r, steps) - 1.0f);
    return gainOfDb(db);
}

// Multiplies the fader, channel and crossfader gains and adds 1. The audio thread's multiplicative
// ramp therefore never starts from or heads for 0, where no ratio could move it.
void CMvMixer::updateRamp(int i) {
    const float g = faderGain[i].load(std::memory_order_relaxed) * channelGain[i].load(std::memory_order_relaxed) *
                    xfGain[i].load(std::memory_order_relaxed);
    const double next = static_cast<double>(g) + 1.0;
    Ramp& r = ramps[i];
    r.computed.store(next, std::memory_order_relaxed);
    // Published only on a change, with release, so the audio thread restarts its ramp only for a
    // new value.
    if (next != r.target.load(std::memory_order_relaxed))
        r.target.store(next, std::memory_order_release);
}

// ---- per-channel setters ----

void CMvMixer::SetChannelGainDb(int index, float db) {
    // NaN is ignored. Other values are capped at +100 dB, and values at or below -318.8 dB become
    // gain 0.
    if (std::isnan(db))
        return;
    std::lock_guard<std::mutex> guard(controlMutex);
    if (!validIndex(index))
        return;
    db = clampDbArgument(db);
    channelGain[index].store(db <= kSilenceDb ? 0.0f : std::pow(10.0f, db * 0.05f), std::memory_order_relaxed);
    updateRamp(index);
}

void CMvMixer::SetChannelVolume(int index, int level) {
    std::lock_guard<std::mutex> guard(controlMutex);
    if (!validIndex(index))
        return;
    const int n = faderResolution.load(std::memory_order_relaxed);
    // Out-of-range levels are clamped; for example, 200 at 128 steps becomes 127.
    level = std::clamp(level, 0, n - 1);
    faderLevel[index].store(level, std::memory_order_relaxed);
    faderGain[index].store(faderCurve(level), std::memory_order_relaxed);
    updateRamp(index);
}

void CMvMixer::SetChannelMonitorLevel(int index, int level) {
    std::lock_guard<std::mutex> guard(controlMutex);
    if (!validIndex(index))
        return;
    const int n = faderResolution.load(std::memory_order_relaxed);
    level = std::clamp(level, 0, n - 1);
    monitorLevelOf[index].store(level, std::memory_order_relaxed);
    // There is no ramp here: renderBlock reads the monitor gain directly on each block.
    monitorGain[index].store(faderCurve(level), std::memory_order_relaxed);
}

void CMvMixer::SetChannelCrossfaderSide(int sideA, int index) {
    std::lock_guard<std::mutex> guard(controlMutex);
    if (!validIndex(index))
        return;
    // Any nonzero sideA puts the channel on side A (0) and zero puts it on side B (1); this setter
    // cannot take a channel off the crossfader.
    xfSide[index].store(sideA ? 0 : 1, std::memory_order_relaxed);
    // Recomputes all channels at the stored position, which applies the new side.
    applyCrossfader(xfPosition.load(std::memory_order_relaxed));
}

void CMvMixer::SetChannelCueMixBypass(int index, int on) {
    std::lock_guard<std::mutex> guard(controlMutex);
    if (!validIndex(index))
        return;
    // A bypassed channel reaches the monitor bus at weight 1, whatever the cue mix.
    cueBypass[index].store(on ? 1 : 0, std::memory_order_relaxed);
}

// ---- mixer-wide setters ----

void CMvMixer::SetFaderResolution(int steps) {
    std::lock_guard<std::mutex> guard(controlMutex);
    // At least 2 steps, so n - 1 is a valid step count for ratioFor.
    const int n = std::max(steps, 2);
    faderResolution.store(n, std::memory_order_relaxed);
    faderRatio.store(ratioFor(n - 1), std::memory_order_relaxed);
    for (int i = 0; i < kMaxChannels; ++i) {
        // Stored levels above the new top are clamped down to it, and every gain and ramp target
        // is recomputed.
        const int level = std::min(faderLevel[i].load(std::memory_order_relaxed), n - 1);
        faderLevel[i].store(level, std::memory_order_relaxed);
        faderGain[i].store(faderCurve(level), std::memory_order_relaxed);
        const int mon = std::min(monitorLevelOf[i].load(std::memory_order_relaxed), n - 1);
        monitorLevelOf[i].store(mon, std::memory_order_relaxed);
        monitorGain[i].store(faderCurve(mon), std::memory_order_relaxed);
        updateRamp(i);
    }
    // Bus levels are not clamped; busGain treats levels at or above n-1 as 0 dB.
    masterEff.store(busGain(masterLevel.load(), masterDb.load()), std::memory_order_relaxed);
    monitorEff.store(busGain(monitorLevel.load(), monitorDb.load()), std::memory_order_relaxed);
    micEff.store(busGain(micLevel.load(), micDb.load()), std::memory_order_relaxed);
}

void CMvMixer::SetCrossfaderResolution(int steps) {
    {
        std::lock_guard<std::mutex> guard(controlMutex);
        xfResolution.store(std::max(steps, 2), std::memory_order_relaxed);
    }
    // Reapplies the current curve so its ratio matches the new resolution; this also resets the
    // curve flag to 0.
    SetCrossfaderCurve(xfCurve.load(std::memory_order_relaxed), 0);
}

void CMvMixer::SetCrossfaderCurve(int curve, int flag) {
    std::lock_guard<std::mutex> guard(controlMutex);
    // The flag is stored even when the curve is rejected below.
    xfCurveFlag.store(static_cast<uint8_t>(flag), std::memory_order_relaxed);
    const int n = xfResolution.load(std::memory_order_relaxed);
    // Valid curves run from -1 (hard cut) to n-3. Any other value returns here, leaving the curve,
    // ratio and gains unchanged.
    if (curve < -1 || curve > n - 3)
        return;
    xfCurve.store(curve, std::memory_order_relaxed);
    // For curve k, the ratio spans the n-k-1 positions over which a side fades. Curve -1 keeps the
    // old ratio.
    if (curve != -1)
        xfRatio.store(ratioFor(n - curve - 1), std::memory_order_relaxed);
    // Both the crossfader and the cue mix gains depend on the curve and ratio, so both are
    // recomputed.
    applyCrossfader(xfPosition.load(std::memory_order_relaxed));
    applyCueMix(cueMixPosition.load(std::memory_order_relaxed));
}

void CMvMixer::SetCrossfader(int position) {
    std::lock_guard<std::mutex> guard(controlMutex);
    applyCrossfader(position);
}

// Callers hold controlMutex. Channels with no side keep their crossfader gain of 1.
void CMvMixer::applyCrossfader(int position) {
    const int n = xfResolution.load(std::memory_order_relaxed);
    position = std::clamp(position, 0, n - 1);
    xfPosition.store(position, std::memory_order_relaxed);
    for (int i = 0; i < kMaxChannels; ++i) {
        const int side = xfSide[i].load(std::memory_order_relaxed);
        if (side < 0)
            continue;
        xfGain[i].store(crossfaderGain(side, position), std::memory_order_relaxed);
        updateRamp(i);
    }
}

void CMvMixer::SetCueMix(int position) {
    std::lock_guard<std::mutex> guard(controlMutex);
    applyCueMix(position);
}

// Uses the crossfader curve with no silent far end: the channel weight fades as q rises past k,
// and the master weight fades as q falls towards 0. With n = 128 and k = 0, q = 0 gives a channel
// weight of 1 and a master weight of -90 dB, about 3.2e-5.
void CMvMixer::applyCueMix(int q) {
    const int n = xfResolution.load(std::memory_order_relaxed);
    q = std::clamp(q, 0, n - 1);
    cueMixPosition.store(q, std::memory_order_relaxed);
    const int k = xfCurve.load(std::memory_order_relaxed);
    const float r = xfRatio.load(std::memory_order_relaxed);
    cueChannelWeight.store(gainOfDb(-(powInt(r, std::max(q - k, 0)) - 1.0f)), std::memory_order_relaxed);
    cueMasterWeight.store(gainOfDb(-(powInt(r, std::max(n - q - 1 - k, 0)) - 1.0f)), std::memory_order_relaxed);
}

void CMvMixer::SetMasterGain(float db) {
    if (std::isnan(db))
        return;
    std::lock_guard<std::mutex> guard(controlMutex);
    db = clampDbArgument(db);
    masterDb.store(db);
    // The effective gain combines this trim with the stored volume level through busGain.
    masterEff.store(busGain(masterLevel.load(), db));
}

void CMvMixer::SetMasterVolume(int level) {
    std::lock_guard<std::mutex> guard(controlMutex);
    // Not clamped here; busGain handles levels below 1 and at or above the top.
    masterLevel.store(level);
    masterEff.store(busGain(level, masterDb.load()));
}

void CMvMixer::SetMonitorGain(float db) {
    if (std::isnan(db))
        return;
    std::lock_guard<std::mutex> guard(controlMutex);
    db = clampDbArgument(db);
    monitorDb.store(db);
    monitorEff.store(busGain(monitorLevel.load(), db));
}

void CMvMixer::SetMonitorVolume(int level) {
    std::lock_guard<std::mutex> guard(controlMutex);
    monitorLevel.store(level);
    monitorEff.store(busGain(level, monitorDb.load()));
}

void CMvMixer::SetMicrophoneGain(float db) {
    if (std::isnan(db))
        return;
    std::lock_guard<std::mutex> guard(controlMutex);
    db = clampDbArgument(db);
    micDb.store(db);
    micEff.store(busGain(micLevel.load(), db));
}

void CMvMixer::SetMicrophoneVolume(int level) {
    std::lock_guard<std::mutex> guard(controlMutex);
    micLevel.store(level);
    micEff.store(busGain(level, micDb.load()));
}

void CMvMixer::SetMasterBalance(float x) {
    // NaN centres the balance.
    if (std::isnan(x))
        x = 0.0f;
    x = std::clamp(x, -1.0f, 1.0f);
    std::lock_guard<std::mutex> guard(controlMutex);
    balance.store(x);
    // Linear. For example, x = 0.5 keeps the right side at 1 and scales the left to 0.5, while x =
    // -1 silences the right.
    balanceLeft.store(x > 0.0f ? 1.0f - x : 1.0f);
    balanceRight.store(x < 0.0f ? 1.0f + x : 1.0f);
}

void CMvMixer::SetInternalMixing(int on) {
    // No lock is taken; renderBlock reads the flag once per block.
    internalMixing.store(on ? 1 : 0);
}

void CMvMixer::SetTalkover(int on) {
    // In renderBlock, talkover lowers the music by 10^-0.6, about -12 dB.
    talkover.store(on ? 1 : 0);
}

void CMvMixer::SetMicrophoneOnAir(int on) {
    micOnAir.store(on ? 1 : 0);
}

void CMvMixer::SetMonitorSplit(int on) {
    monitorSplit.store(on ? 1 : 0);
}

// ---- getters and meters ----

float CMvMixer::GetChannelGainDb(int index) {
    if (!validIndex(index))
        return kBadIndexDb;
    // Read back through the approximate log, so the dB returned can differ slightly from the dB
    // that was set; a gain of 0 reads -318.7.
    return dbOf(channelGain[index].load(std::memory_order_relaxed));
}

float CMvMixer::GetMasterGain() {
    // Returns the stored trim, not the effective gain.
    return masterDb.load();
}

float CMvMixer::GetMonitorGain() {
    return monitorDb.load();
}

float CMvMixer::GetMicrophoneGainDb() {
    // Unlike the master and monitor getters, this derives dB from the effective gain, so the
    // volume curve is included.
    return dbOf(micEff.load());
}

float CMvMixer::GetChannelFaderGain(int index) const {
    // Bounded by the slot count, not the channel count, so slots past the last channel return
    // their stored values.
    return index >= 0 && index < kMaxChannels ? faderGain[index].load() : 0.0f;
}

float CMvMixer::GetChannelMonitorGainFactor(int index) const {
    return index >= 0 && index < kMaxChannels ? monitorGain[index].load() : 0.0f;
}

CAudioSignalSource* CMvMixer::GetChannelSource(int index) const {
    return index >= 0 && index < GetChannelCount() ? sources[index].load(std::memory_order_acquire) : nullptr;
}

int CMvMixer::GetChannelVolume(int index) const {
    return index >= 0 && index < GetChannelCount() ? faderLevel[index].load() : -1;
}

int CMvMixer::GetChannelMonitorLevel(int index) const {
    return index >= 0 && index < GetChannelCount() ? monitorLevelOf[index].load() : -1;
}

int CMvMixer::GetChannelCrossfaderSide(int index) const {
    return index >= 0 && index < GetChannelCount() ? xfSide[index].load() : -1;
}

int CMvMixer::GetChannelCueMixBypass(int index) const {
    return index >= 0 && index < GetChannelCount() ? cueBypass[index].load() : -1;
}

float CMvMixer::GetChannelCrossfaderGain(int index) const {
    return index >= 0 && index < kMaxChannels ? xfGain[index].load() : 0.0f;
}

// Exchanging the sums and resetting the count to 1 makes the next reading start afresh. The mean
// square is sum over count, and count began at 1 so it is never 0. Half its dB is the RMS level in
// dB.
void CMvMixer::readMeter(Meter& meter, float* left, float* right) {
    const float sl = meter.sumLeft.exchange(0.0f, std::memory_order_relaxed);
    const float sr = meter.sumRight.exchange(0.0f, std::memory_order_relaxed);
    const float count = static_cast<float>(meter.count.exchange(1, std::memory_order_relaxed));
    if (left)
        *left = 0.5f * dbOf(sl / count);
    if (right)
        *right = 0.5f * dbOf(sr / count);
}

void CMvMixer::GetChannelLevelDb(int index, float* left, float* right) {
    if (!validIndex(index)) {
        if (left)
            *left = kBadIndexDb;
        if (right)
            *right = kBadIndexDb;
        return;
    }
    float l, r;
    readMeter(channelMeters[index], &l, &r);
    // The meter sees the source output before any gain, so the channel gain is added back in dB;
    // faders and crossfader are not included.
    const float gainDb = dbOf(channelGain[index].load(std::memory_order_relaxed));
    if (left)
        *left = l + gainDb;
    if (right)
        *right = r + gainDb;
}

void CMvMixer::GetMasterLevelDb(float* left, float* right) {
    readMeter(masterMeter, left, right);
}

void CMvMixer::GetMicrophoneLevelDb(float* left, float* right) {
    readMeter(micMeter, left, right);
}

// Flushes tiny samples to zero in place and adds the block's energy to the meter.
void CMvMixer::runMeter(float* block, int frames, Meter& meter) {
    float sl = meter.sumLeft.load(std::memory_order_relaxed);
    float sr = meter.sumRight.load(std::memory_order_relaxed);
    int count = meter.count.load(std::memory_order_relaxed);
    if (count > kMeterRestartCount) {
        // Nobody reads this meter: start over instead of running the count out.
        sl = sr = 0.0f;
        count = 1;
    }
    for (int i = 0; i < frames; ++i) {
        const float l = (block[2 * i] + kMeterFlush) - kMeterFlush;
        const float r = (block[2 * i + 1] + kMeterFlush) - kMeterFlush;
        block[2 * i] = l;
        block[2 * i + 1] = r;
        sl = (sl + l * l) + kMeterFloor;
        sr = (sr + r * r) + kMeterFloor;
    }
    meter.sumLeft.store(sl, std::memory_order_relaxed);
    meter.sumRight.store(sr, std::memory_order_relaxed);
    // The count grows by the block's frames, matching what was added to the sums.
    meter.count.store(count + frames, std::memory_order_relaxed);
}

// ---- rendering ----

void CMvMixer::Render(float* const* deckOutputs, float* s, float* m, float* b, int frames) {
    // Null buses or no frames leave every buffer untouched.
    if (!s || !m || !b || frames <= 0)
        return;
    ensureThreadFloatMode();
    // The lock is only tried, so the audio thread never waits on AddChannel or RemoveAllChannels.
    // Once taken, it stays held across all pieces.
    std::unique_lock<std::mutex> structure(structureMutex, std::try_to_lock);
    if (!structure.owns_lock()) {
        // The channel set is being changed: this buffer stays silent.
        for (int d = 0; d < kDeckOutputs; ++d)
            if (deckOutputs && deckOutputs[d])
                std::memset(deckOutputs[d], 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        std::memset(s, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        std::memset(m, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        std::memset(b, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    }
    float* decks[kDeckOutputs] = {};
    // Mixes in pieces of at most blockFrames so each piece fits the channel buffers; with
    // blockFrames of 256, 1000 frames go as 256, 256, 256 and 232. Offsets are doubled because the
    // samples are interleaved stereo.
    for (int done = 0; done < frames; done += blockFrames) {
        const int n = std::min(blockFrames, frames - done);
        for (int d = 0; d < kDeckOutputs; ++d)
            decks[d] = deckOutputs && deckOutputs[d] ? deckOutputs[d] + 2 * done : nullptr;
        renderBlock(decks, s + 2 * done, m + 2 * done, b + 2 * done, n);
    }
}

void CMvMixer::renderBlock(float* const* decks, float* s, float* m, float* b, int frames) {
    // Every output is zeroed first, because later steps add into them.
    const size_t bytes = sizeof(float) * 2 * static_cast<size_t>(frames);
    const int samples = 2 * frames;
    for (int d = 0; d < kDeckOutputs; ++d)
        if (decks[d])
            std::memset(decks[d], 0, bytes);
    std::memset(s, 0, bytes);
    std::memset(m, 0, bytes);
    std::memset(b, 0, bytes);

    const int count = channelCount.load(std::memory_order_acquire);
    // Each stage runs over all channels before the next stage starts, and all three stages come
    // before any source's Render.
    for (int stage = 0; stage < 3; ++stage)
        for (int i = 0; i < count; ++i)
            sources[i].load(std::memory_order_relaxed)->PrepareRender(stage);

    const bool talk = talkover.load(std::memory_order_relaxed) != 0;
    // About 0.251, or -12 dB, while talkover is on.
    const float t = talk ? static_cast<float>(std::pow(10.0, -0.6)) : 1.0f;
    const float masterGain = masterEff.load(std::memory_order_relaxed);
    // Master gain times talkover, applied to the deck outputs and the sampler bus. The master sum
    // b gets the master gain at the end, and gets talkover only when a microphone channel is set.
    const float e = masterGain * t;
    const bool internal = internalMixing.load(std::memory_order_relaxed) != 0;

    for (int i = 0; i < count; ++i) {
        float* block = buffers[i];
        sources[i].load(std::memory_order_relaxed)->Render(block, frames);
        // Every channel is metered before routing, including channels that then reach no output.
        runMeter(block, frames, channelMeters[i]);

        const bool deck = i < kDeckOutputs;
        // Channel 4, and decks whose output is null, are rendered and metered but reach only the
        // monitor, through the cue loop below.
        if (i == kDeckOutputs || (deck && !decks[i]))
            continue;
        // Without internal mixing, a deck channel goes straight to its output at channel gain
        // only, bypassing fader, crossfader, ramp and master gain. Three quarters of it also goes
        // into the master sum.
        if (deck && !internal) {
            float* out = decks[i];
            const float cg = channelGain[i].load(std::memory_order_relaxed);
            for (int k = 0; k < samples; ++k) {
                out[k] = block[k] * cg;
                b[k] += 0.75f * out[k];
            }
            continue;
        }
        Ramp& ramp = ramps[i];
        const double target = ramp.target.load(std::memory_order_acquire);
        if (target != ramp.seen) {
            // A new target: the ramp leads there from where the gain is now.
            ramp.seen = target;
            ramp.ratio = stepRatio(ramp.current, target, rampLength);
            if (ramp.ratio == 1.0)
                ramp.current = target;  // too close to step towards: arrive at once
        }
        const double ratio = ramp.ratio;
        double current = ramp.current;
        // Channels 0..3 each own a deck output; channels 5 and up add into the sampler bus.
        float* out = deck ? decks[i] : s;
        for (int f = 0; f < frames; ++f) {
            // One multiply per frame in gain + 1 space. Any overshoot is clamped to the target,
            // and once the target is reached the gain stays there.
            if (current != target) {
                current *= ratio;
                if (ratio > 1.0 ? current > target : current < target)
                    current = target;
            }
            // Converts from gain + 1 back to the gain.
            const float g = static_cast<float>(current - 1.0);
            const float hl = g * block[2 * f];
            const float hr = g * block[2 * f + 1];
            if (deck) {
                out[2 * f] = hl * e;
                out[2 * f + 1] = hr * e;
            } else {
                out[2 * f] += hl * e;
                out[2 * f + 1] += hr * e;
            }
            // The master sum b is gathered without master gain; it is scaled at the end.
            b[2 * f] += hl;
            b[2 * f + 1] += hr;
        }
        // The point where the ramp stopped carries over into the next block.
        ramp.current = current;
    }

    CMvMixerChannel* mic = micChannel.load(std::memory_order_acquire);
    if (mic && micBuffer) {
        // Talkover ducks the music in b before the microphone is added, so the microphone itself
        // is not lowered.
        if (talk)
            vectorScale(b, t, samples);
        if (micOnAir.load(std::memory_order_relaxed)) {
            mic->Render(micBuffer, frames);
            const float mg = micEff.load(std::memory_order_relaxed);
            // The microphone meter is kept inline because the gain-scaled samples are never
            // written back to micBuffer.
            float sl = micMeter.sumLeft.load(std::memory_order_relaxed);
            float sr = micMeter.sumRight.load(std::memory_order_relaxed);
            int mc = micMeter.count.load(std::memory_order_relaxed);
            if (mc > kMeterRestartCount) {
                sl = sr = 0.0f;
                mc = 1;
            }
            for (int f = 0; f < frames; ++f) {
                const float ml = micBuffer[2 * f] * mg;
                const float mr = micBuffer[2 * f + 1] * mg;
                // The sampler bus takes master gain here; m and b receive monitor and master gain
                // at the end.
                s[2 * f] += ml * masterGain;
                s[2 * f + 1] += mr * masterGain;
                m[2 * f] += ml;
                m[2 * f + 1] += mr;
                b[2 * f] += ml;
                b[2 * f + 1] += mr;
                sl = (sl + ml * ml) + kMeterFloor;
                sr = (sr + mr * mr) + kMeterFloor;
            }
            micMeter.sumLeft.store(sl, std::memory_order_relaxed);
            micMeter.sumRight.store(sr, std::memory_order_relaxed);
            micMeter.count.store(mc + frames, std::memory_order_relaxed);
        } else {
            // Off air, the microphone is not rendered and its buffer is cleared.
            std::memset(micBuffer, 0, bytes);
        }
    }

    const float cueWeight = cueChannelWeight.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        // Each channel is cued from its raw source output times its monitor gain, channel gain and
        // cue weight; fader and crossfader do not apply. A zero product, such as the default
        // monitor level 0, skips the channel.
        const float w = cueBypass[i].load(std::memory_order_relaxed) ? 1.0f : cueWeight;
        const float mg = monitorGain[i].load(std::memory_order_relaxed);
        const float cg = channelGain[i].load(std::memory_order_relaxed);
        if (mg * cg * w == 0.0f)
            continue;
        const float* block = buffers[i];
        for (int k = 0; k < samples; ++k)
            m[k] += block[k] * mg * cg * w;
    }

    const float masterCue = cueMasterWeight.load(std::memory_order_relaxed);
    // Blends the master sum, before master gain and including the microphone, into the monitor by
    // the cue mix master weight.
    if (masterCue > 0.0f)
        for (int k = 0; k < samples; ++k)
            m[k] += b[k] * masterCue;

    // Monitor volume is applied before the monitor meter.
    vectorScale(m, monitorEff.load(std::memory_order_relaxed), samples);
    runMeter(m, frames, monitorMeter);

    // The order is master gain, master effects channel, limiter while active, meter, then balance,
    // so the master meter reads levels before balance.
    vectorScale(b, masterGain, samples);
    if (CMvMixerChannel* fx = masterFxChannel.load(std::memory_order_acquire))
        fx->Render(b, frames);
    if (CEffect* limiter = masterLimiter.load(std::memory_order_acquire))
        if (limiter->IsActive())
            limiter->Process(b, frames, 0.0f);
    runMeter(b, frames, masterMeter);

    const float bl = balanceLeft.load(std::memory_order_relaxed);
    const float br = balanceRight.load(std::memory_order_relaxed);
    // Balance scaling is skipped for a side left at 1.
    if (bl != 1.0f)
        for (int f = 0; f < frames; ++f)
            b[2 * f] *= bl;
    if (br != 1.0f)
        for (int f = 0; f < frames; ++f)
            b[2 * f + 1] *= br;
}
