/*
 * Implements the shared half of the track analyser. Each block is mixed down to mono in a
 * one-block buffer. It then passes through the energy envelope, the subclass's tempo curve
 * (processBlock) and last the loudness and key input, which scales the buffer in place. finish
 * normalises the envelope, takes gain and key once per reset and runs the subclass estimate
 * between cancel checks. The key detector and name normalizer are fixed when the analyser is made,
 * from atomically stored hooks or the built-in pair.
 */
#include "analysis/MvAudioDetection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "analysis/MvAudioDetectionMivra.h"
#include "analysis/MvAudioDetectionMivraNew2.h"
#include "common/MvLog.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// Flush-to-zero and denormals-are-zero while the analyser works, as the program
// sets them for its own threads: the loudness filters decay into denormals in
// quiet passages, which would slow them down many times.
class DenormalGuard {
public:
#if defined(__SSE__)
    // Saves the control register and restores it on scope exit, so the mode holds only while one
    // add or finish runs; without SSE the guard does nothing.
    DenormalGuard() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040); }
    ~DenormalGuard() { _mm_setcsr(saved); }

private:
    unsigned saved;
#endif
};

// Atomic so a hook stored on one thread is read whole by a constructor on another; null selects
// the built-in function.
std::atomic<MvKeyDetectorFactory> g_keyDetectorFactory{nullptr};
std::atomic<MvKeyNameNormalizer> g_keyNameNormalizer{nullptr};

// Mono factors per channel count (index = channels), single-precision constants.
const float kInt16Factors[9] = {0.0f,        0.00003052f, 0.00001526f, 0.00001018f, 0.00000763f,
                                0.00000611f, 0.00000509f, 0.00000436f, 0.00000382f};
// Averages channels: three channels at 0.6 sum to 1.8 and give about 0.6. Index 0 is never read,
// since counts outside 1..8 are caught first.
const float kFloatFactors[9] = {0.0f, 1.0f, 0.5f, 0.33334f, 0.25f, 0.2f, 0.16667f, 0.14286f, 0.125f};

}  // namespace

void setKeyDetectorHooks(MvKeyDetectorFactory factory, MvKeyNameNormalizer normalizer) {
    g_keyDetectorFactory.store(factory);
    g_keyNameNormalizer.store(normalizer);
}

// Both buffers hold one full block and are zero-filled by the value-initialising new[].
MvAudioDetection::MvAudioDetection(int smoothEnvelope)
    : monoBuffer(new float[kMaxBlockFrames]()),
      workBuffer(new float[kMaxBlockFrames]()),
      smoothEnvelope(smoothEnvelope != 0) {
    MvKeyDetectorFactory factory = g_keyDetectorFactory.load();
    // The factory may return null; keyDetector then stays empty and every key step is skipped.
    keyDetector.reset(factory ? factory() : createKeyDetector());
    keyNormalizer = g_keyNameNormalizer.load();
    if (!keyNormalizer) keyNormalizer = normalizeKeyName;
}

MvAudioDetection::~MvAudioDetection() = default;

void MvAudioDetection::reset(int totalFrames_, int keyFrames_) {
    // A negative value means the whole track: reset(441000, -1) gives keyFrames 441000.
    if (keyFrames_ < 0) keyFrames_ = totalFrames_;
    keyEnabled = keyFrames_ > 0;
    totalFrames = totalFrames_;
    keyFrames = keyFrames_;
    dataFed = false;
    lastEnvelope = 0;
    gainDb = 0;
    gainValid = false;
    // Restarts the loudness measure; gainDone and keyDone are cleared so the next finish computes
    // both again.
    replayGain.Init(kSampleRate);
    gainDone = false;
    keyDone = false;
    keyName[0] = 0;
    if (keyEnabled && keyDetector) keyDetector->reset(keyFrames, kSampleRate);
    // Called last, so the subclass starts from a base state that is already reset.
    onReset();
}

void MvAudioDetection::addSamples(const int16_t samples[], int frames, int channels, float curveA[],
                                  float curveB[], float envelope[], bool forKey) {
    // Rejected input returns before anything is touched, so dataFed is not set and the curves get
    // nothing for this block.
    if (frames > kMaxBlockFrames || frames < 0 || !samples) return;
    DenormalGuard guard;
    float* mono = monoBuffer.get();
    // An unsupported channel count still analyses a silent block, keeping the curves in step with
    // the track.
    if (channels < 1 || channels > 8) {
        std::fill(mono, mono + frames, 0.0f);
    } else {
        const double factor = kInt16Factors[channels];
        const int16_t* s = samples;
        for (int i = 0; i < frames; i++) {
            int sum = 0;
            // The int sum cannot overflow with at most 8 channels; stereo 16384 and 16384 sum to
            // 32768, times 0.00001526 gives about 0.5.
            for (int c = 0; c < channels; c++) sum += *s++;
            mono[i] = float(double(sum) * factor);
        }
    }
    analyseMonoBlock(frames, curveA, curveB, envelope, forKey);
}

void MvAudioDetection::addFloatSamples(const float samples[], int frames, int channels, float curveA[],
                                       float curveB[], float envelope[], bool forKey) {
    if (frames > kMaxBlockFrames || frames < 0 || !samples) return;
    DenormalGuard guard;
    float* mono = monoBuffer.get();
    if (channels < 1 || channels > 8) {
        std::fill(mono, mono + frames, 0.0f);
    } else if (channels == 1) {
        // Mono passes straight through without the factor.
        std::memcpy(mono, samples, size_t(frames) * sizeof(float));
    } else {
        const double factor = kFloatFactors[channels];
        const float* s = samples;
        for (int i = 0; i < frames; i++) {
            float sum = 0;
            for (int c = 0; c < channels; c++) sum += *s++;
            mono[i] = float(double(sum) * factor);
        }
    }
    analyseMonoBlock(frames, curveA, curveB, envelope, forKey);
}

void MvAudioDetection::analyseMonoBlock(int frames, float curveA[], float curveB[], float envelope[],
                                        bool forKey) {
    float* mono = monoBuffer.get();
    // Order matters: feedBlock scales mono by 32768 in place, so the envelope and the tempo curve
    // must read it first.
    computeEnvelope(mono, frames, envelope);
    processBlock(mono, frames, curveA, curveB);
    feedBlock(mono, frames, forKey);
}

void MvAudioDetection::computeEnvelope(const float samples[], int count, float out[]) {
    if (!samples || !out) return;
    // Only complete runs count: 44100 frames give 441 values, and a tail under 100 samples is
    // dropped.
    const int runs = count / 100;
    for (int r = 0; r < runs; r++) {
        const float* p = samples + r * 100;
        float sum = 0;
        for (int i = 0; i < 100; i++) sum += p[i] * p[i];
        const float raw = std::sqrt(sum / 100.0f);
        if (smoothEnvelope) {
            // One-pole smoothing whose state carries across blocks and is cleared only by reset.
            lastEnvelope = 0.05f * raw + 0.95f * lastEnvelope;
            out[r] = lastEnvelope;
        } else {
            out[r] = raw;
        }
    }
}

void MvAudioDetection::feedBlock(float mono[], int count, bool forKey) {
    // Set before the early returns, so finish counts the block as data even when gain and key are
    // both off.
    dataFed = true;
    if (!gainEnabled && !keyEnabled) return;
    if (!mono || count <= 0) return;
    // Brings ±1 samples to 16-bit range, the scale the loudness meter and key detector read.
    for (int i = 0; i < count; i++) mono[i] *= 32768.0f;
    if (gainEnabled) replayGain.Feed(mono, nullptr, count, 1);
    if (keyEnabled && forKey && keyDetector) keyDetector->addSamples(mono, count, 1);
}

int MvAudioDetection::finish(float curveA[], float curveB[], float envelope[], int count, int tempoHint,
                             float marks[]) {
    DenormalGuard guard;
    if (count < 0) count = 0;
    if (envelope && count > 0) {
        // The 0.01 floor avoids dividing by zero; the loudest value becomes 0.9, so a peak of 0.45
        // scales every value by 2.
        float m = 0.01f;
        for (int i = 0; i < count; i++) m = std::max(m, envelope[i]);
        const double factor = 0.9 / m;
        for (int i = 0; i < count; i++) envelope[i] = float(envelope[i] * factor);
    }

    gainValid = false;
    // Only the first finish after reset measures; a repeat gives gain 0 with gainValid false.
    if (gainEnabled && dataFed && !gainDone) {
        gainDb = replayGain.TrackGain();
        gainValid = gainDb != MvReplayGain::kNoGain;
    } else {
        gainDb = 0;
    }

    if (keyEnabled && dataFed && !keyDone) {
        keyName[0] = 0;
        if (keyDetector && keyDetector->getResult(keyName)) {
            // Terminated before and after the normalizer, so a buffer filled to the end by either
            // side still ends in a terminator.
            keyName[kKeyNameSize - 1] = 0;
            if (keyNormalizer) keyNormalizer(keyName);
            keyName[kKeyNameSize - 1] = 0;
        } else {
            keyName[0] = 0;
        }
    }
    // Set even when finish is then cancelled, so a later finish without reset does not redo gain
    // or key.
    gainDone = true;
    keyDone = true;
    // Checked before and after the estimate; a cancel during the estimate still discards its
    // result.
    if (cancelRequested()) return 0;
    const int found = estimate(curveA, curveB, count, tempoHint, marks);
    return cancelRequested() ? 0 : found;
}

float MvAudioDetection::getGain() {
    return gainDb;
}

void MvAudioDetection::getKeyName(char out[], size_t outSize) {
    if (!out || outSize == 0) return;
    // Cuts to outSize - 1 bytes and always terminates: outSize 4 turns "08m/Am" into "08m".
    const size_t n = std::min(std::strlen(keyName), outSize - 1);
    std::memcpy(out, keyName, n);
    out[n] = 0;
}

void MvAudioDetection::setFoldRange(float lower, float upper) {
    foldLower = lower;
    foldUpper = upper;
}

void MvAudioDetection::foldValues(float values[], int count) {
    if (!values) return;
    // The larger level comes off first whatever the argument order: with levels 10 and 20, 35
    // becomes 15 and then 5, 15 becomes 5, and 5 stays.
    const float larger = foldLower > foldUpper ? foldLower : foldUpper;
    const float smaller = foldLower > foldUpper ? foldUpper : foldLower;
    for (int i = 0; i < count; i++) {
        float v = values[i];
        if (v >= larger) v -= larger;
        if (v >= smaller) v -= smaller;
        values[i] = v;
    }
}

MvAudioDetection* createAudioDetection(int smoothEnvelope, bool useOldBpmDetection) {
    try {
        // bad_alloc from new or from the constructor's buffers yields null instead.
        if (useOldBpmDetection) return new MvAudioDetectionMivra(smoothEnvelope);
        return new MvAudioDetectionMivraNew2(smoothEnvelope);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
