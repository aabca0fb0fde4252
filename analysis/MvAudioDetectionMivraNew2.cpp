/*
 * Turns fed audio into a tempo and beat marks. processBlock keeps leftover samples in sampleRing
 * between calls, transforms each 2048-sample window with a hop of kHop samples, and writes one
 * band-weighted spectral-flux value per frame into curveA, comparing against previousMagnitude
 * carried across frames. estimate then scales that curve and runs tempoSearch, which smooths it
 * into an onset curve, takes three independent tempo estimates, chooses one, refines it with
 * Goertzel probes, and lets markBeats trace a dynamic-programming beat path. processBlock must run
 * for the whole track before estimate, and onReset clears only the flux baseline.
 */
#include "analysis/MvAudioDetectionMivraNew2.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "analysis/MvTempoMath.h"
#include "common/MvLog.h"

namespace {

constexpr int kKernelLength = kOnsetKernelLength;
// Caps the classic autocorrelation's tempo loop at 299 BPM whatever the hint range says.
constexpr int kScoreRows = 300;  // tempos 0 .. 299 BPM

// Smallest power of two that is at least n, never below 4: n = 5 gives 8, n = 3 gives 4. The long
// long parameter lets callers pass 2 * z - 1 without int overflow.
int nextPowerOfTwo(long long n) {
    int p = 4;
    while (p < n) p <<= 1;
    return p;
}

// Milliseconds since a time point, used only for the timing lines tempoSearch prints.
double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

MvSampleFifo::MvSampleFifo(int capacity) : data(size_t(capacity)) {}

// Refused whole when count is not positive or exceeds the free space. When the free space is
// split, the stored samples are first moved to the front: capacity 10, read 6, write 9, a write of
// 4 moves 3 samples to 0..2 and copies the new ones to 3..6.
bool MvSampleFifo::write(const float* samples, int count) {
    const int capacity = int(data.size());
    if (count <= 0 || count > capacity - getFilled()) return false;
    if (writePos + count > capacity) {
        const int filled = getFilled();
        std::memmove(data.data(), data.data() + readPos, size_t(filled) * sizeof(float));
        readPos = 0;
        writePos = filled;
    }
    std::memcpy(data.data() + writePos, samples, size_t(count) * sizeof(float));
    writePos += count;
    return true;
}

// The returned pointer is contiguous because write compacts rather than wraps; a later write may
// move the data, so it is only valid until then.
const float* MvSampleFifo::peek(int count) const {
    if (count <= 0 || count > getFilled()) return nullptr;
    return data.data() + readPos;
}

// The count is clamped to 0..filled; once the queue empties both positions return to 0, so
// following writes start at the front and compaction is needed less often.
void MvSampleFifo::advance(int count) {
    readPos += std::min(std::max(count, 0), getFilled());
    if (readPos == writePos) readPos = writePos = 0;
}

MvAudioDetectionMivraNew2::MvAudioDetectionMivraNew2(int smoothEnvelope)
    : MvAudioDetection(smoothEnvelope),
      spectrumRe(new float[kBinCount]()),
      spectrumIm(new float[kBinCount]()),
      previousMagnitude(new float[kBinCount]()),
      sampleRing(88200),
      window(new float[kFftSize]),
      frame(new float[kFftSize]()),
      binWeight(new double[kBinCount]()) {
    // The kernel rises as 1.145^j up to j = 32 and falls as 1.145^(kKernelLength - j) from j = 33
    // onward.
    for (int j = 0; j <= 32; j++) smoothingKernel[j] = std::pow(1.145, j);
    for (int j = 33; j < kKernelLength; j++) smoothingKernel[j] = std::pow(1.145, kKernelLength - j);
    fft.init(fftSize);
    // The window starts as all ones so that applyWindow can shape it in place.
    std::fill(window.get(), window.get() + kFftSize, 1.0f);
    applyWindow(3, kFftSize, window.get());
    // A non-positive bandEnd tells processBlock the band weights are not yet computed; it computes
    // them on its first call.
    bandEnd = -1;
}

MvAudioDetectionMivraNew2::~MvAudioDetectionMivraNew2() = default;

// With the baseline at zero, the first frame after a reset counts its whole weighted magnitude as
// flux.
void MvAudioDetectionMivraNew2::onReset() {
    std::fill(previousMagnitude.get(), previousMagnitude.get() + binCount, 0.0f);
}

// Converts each band edge to a bin by rounding hz * fftSize / kSampleRate, then weights 90 to 450
// Hz at 1, 450 to 4500 Hz at 0.1 and 4500 to 8000 Hz at 0.15, with every other bin at 0. bandStart
// and bandEnd then limit the flux loop to the weighted bins.
void MvAudioDetectionMivraNew2::computeBandWeights() {
    auto edge = [this](double hz) { return int(std::rint(hz * fftSize / kSampleRate)); };
    const int e90 = edge(90), e450 = edge(450), e4500 = edge(4500), e8000 = edge(8000);
    for (int k = 0; k < binCount; k++) {
        double w = 0;
        if (k >= e90 && k < e450)
            w = 1.0;
        else if (k >= e450 && k < e4500)
            w = 0.1;
        else if (k >= e4500 && k < e8000)
            w = 0.15;
        binWeight[k] = w;
    }
    bandStart = e90;
    bandEnd = e8000;
}

// The second curve is ignored. Output is written from curveA[0] on every call, one value per
// complete 2048-sample window; fewer than 2048 remaining samples stay queued for the next block.
void MvAudioDetectionMivraNew2::processBlock(const float mono[], int count, float curveA[], float[]) {
    if (!curveA) return;
    if (bandEnd <= 0) computeBandWeights();
    if (count > 0 && mono) sampleRing.write(mono, count);  // a block that does not fit is dropped
    float* re = spectrumRe.get();
    float* im = spectrumIm.get();
    float* prev = previousMagnitude.get();
    int out = 0;
    while (sampleRing.getFilled() >= fftSize) {
        const float* src = sampleRing.peek(fftSize);
        for (int j = 0; j < fftSize; j++) frame[j] = src[j] * window[j];
        // Advancing only kHop samples makes consecutive frames overlap by 1948 samples.
        sampleRing.advance(kHop);
        fft.forward(frame.get(), re, im);
        double flux = 0;
        for (int k = bandStart; k < bandEnd; k++) {
            // Each bin's weighted magnitude only counts when it rises, and prev is updated either
            // way, so a fall lowers the baseline for the next frame.
            const float m = float(std::sqrt(re[k] * re[k] + im[k] * im[k]) * binWeight[k]);
            if (m > prev[k]) flux += double(m) - double(prev[k]);
            prev[k] = m;
        }
        curveA[out++] = float(flux / fftSize);
    }
}

// Returns 1 on every path and leaves bpm at 0 when the search fails or runs out of memory. The
// curve is scaled so its maximum becomes 0.75, and the 0.01 floor keeps near-silence from being
// blown up: a maximum of 0.003 gives factor 75 and a top value of 0.225.
int MvAudioDetectionMivraNew2::estimate(float curveA[], float curveB[], int count, int tempoHint, float marks[]) {
    bpm = 0;
    if (!curveA || count <= 0) return 1;
    try {
        float m = 0.01f;
        for (int i = 0; i < count; i++) m = std::max(m, curveA[i]);
        const double factor = 0.75 / m;
        for (int i = 0; i < count; i++) curveA[i] = float(curveA[i] * factor);
        const float result = tempoSearch(curveA, curveB, count, tempoHint, marks);
        bpm = result > 0 ? result : 0;
    } catch (const std::bad_alloc&) {
        debugLog("error: out of memory in the tempo search");
        bpm = 0;
    }
    return 1;
}

void MvAudioDetectionMivraNew2::tempoRange(int tempoHint, float* lo, float* hi) {
    switch (tempoHint) {
    case -3:
        *lo = 101, *hi = 195;
        return;
    case -2:
        *lo = 56, *hi = 100;
        return;
    case -1:
        *lo = 76, *hi = 150;
        return;
    default:
        break;
    }
    // A tempo hint pins the search to a window of plus or minus 1 BPM, so 120 searches 119 to 121.
    if (tempoHint >= kMinHint && tempoHint <= kMaxHint) {
        *lo = float(tempoHint - 1);
        *hi = float(tempoHint + 1);
        return;
    }
    debugLog("warning: tempo hint %d out of range, searching the usual range", tempoHint);
    *lo = 76, *hi = 150;
}

// seconds comes from the frames fed to the base class, not from z. Only whole seconds but the last
// are smoothed: for 20 s, n = 441 * 19 = 8379, capped at z.
float MvAudioDetectionMivraNew2::tempoSearch(float curveA[], float curveB[], int z, int tempoHint, float marks[]) {
    const int seconds = totalFrames / kSampleRate;
    if (seconds < 2) return 0;
    float lo, hi;
    tempoRange(tempoHint, &lo, &hi);

    // Onset curves of the whole seconds but the last; the rest of the arrays stay 0.
    const int n = std::min(kCurveRate * (seconds - 1), z);
    std::vector<float> work(static_cast<size_t>(z) + 1, 0.0f);
    std::vector<float> second(static_cast<size_t>(z) + 1, 0.0f);
    float kernel[kKernelLength];
    for (int j = 0; j < kKernelLength; j++) kernel[j] = float(smoothingKernel[j]);
    makeOnsetCurve(curveA, work.data(), n, kernel);
    if (curveB) makeOnsetCurve(curveB, second.data(), n, kernel);
    float m = 0;
    for (int i = 0; i < n; i++) m = std::max(m, work[size_t(i)]);
    // The onset curve is divided by its peak only when that peak is above 0.5, which leaves weak
    // curves unscaled.
    if (m > 0.5f)
        for (int i = 0; i < n; i++) work[size_t(i)] /= m;
    // Tracks of 2 to 9 seconds still have their onset curves built but get tempo 0.
    if (seconds <= 9) return 0;

    // A long track takes a while: the owner may call the search off between its steps.
    if (cancelRequested()) return 0;
    auto t0 = std::chrono::steady_clock::now();
    const float a = autocorrelationClassicAdaptive(work.data(), z, lo, hi, this);
    std::printf("* estimated BPM = %f (%5.1f ms) AutocorrelationClassicAdaptive \n", a, elapsedMs(t0));
    t0 = std::chrono::steady_clock::now();
    if (cancelRequested()) return 0;
    const float f = autocorrelationFFT(work.data(), second.data(), z, lo, hi, this);
    std::printf("* estimated BPM = %f (%5.1f ms) AutocorrelationFFT \n", f, elapsedMs(t0));
    t0 = std::chrono::steady_clock::now();
    if (cancelRequested()) return 0;
    const float q = simpleFFT(work.data(), z, lo, hi);
    std::printf("* estimated BPM = %f (%5.1f ms) SimpleFFT \n", q, elapsedMs(t0));
    const float c = chooseEstimate(a, f, q);

    // Refine around the chosen tempo in DFT bins of the whole curve.
    const double binsPerBpm = double(z) / kPeriodFactor;
    double loBin = (c - 1.2) * binsPerBpm;
    double hiBin = (c + 1.2) * binsPerBpm;
    float globalBestValue = 0;
    float globalBestBin = 0;
    // Each stage probes 8 evenly spaced bins and narrows to the best one plus or minus one step,
    // shrinking the width by 2/7 each time: 2.4 BPM, then about 0.69, then about 0.20. The
    // strongest probe over all stages is kept.
    for (int stage = 0; stage < 8; stage++) {
        if (cancelRequested()) return 0;
        const double step = (hiBin - loBin) / 7;
        std::printf("(refinement stage %d) checking BPM %f - %f (bins %f - %f) (%d points) \n", stage,
                    loBin / binsPerBpm, hiBin / binsPerBpm, loBin, hiBin, 8);
        float bestValue = 0;
        float bestBin = 0;
        for (int i = 0; i < 8; i++) {
            const float bin = float(loBin + i * step);
            const float value = goertzel(work.data(), z, bin);
            std::printf("    checking point %d BPM %f (bin %f) val=%f \n", i, bin / binsPerBpm, bin, value);
            if (value > bestValue) {
                bestValue = value;
                bestBin = bin;
            }
        }
        std::printf("  best BPM %f (bin %f) val=%f \n\n", bestBin / binsPerBpm, bestBin, bestValue);
        if (bestValue > globalBestValue) {
            globalBestValue = bestValue;
            globalBestBin = bestBin;
        }
        loBin = bestBin - step;
        hiBin = bestBin + step;
    }
    float result = float(globalBestBin / binsPerBpm);

    // A whole tempo wins when its probe is stronger still.
    const double whole = std::round(result);
    const float wholeBin = float(whole * binsPerBpm);
    const float wholeValue = goertzel(work.data(), z, wholeBin);
    std::printf("  testing exact BPM %f (bin %f) val=%f \n\n", whole, wholeBin, wholeValue);
    float finalBin = globalBestBin;
    if (wholeValue > globalBestValue) {
        globalBestValue = wholeValue;
        finalBin = wholeBin;
        result = float(wholeBin / binsPerBpm);
    }
    std::printf("  best BPM %f (bin %f) val=%f \n\n", result, finalBin, globalBestValue);

    // Beats are marked on curveA, the 0.75-scaled flux curve, not on the smoothed work curve.
    if (result > 0 && marks && !cancelRequested()) {
        markBeats(curveA, z, result, marks, this);
        debugLog("markBeatsUsingD");
    }
    return result;
}

// For f = 120.3 and q = 121.5 the difference is 1.2, so f is returned; for f = 120 and q = 60, a
// is returned.
float MvAudioDetectionMivraNew2::chooseEstimate(float a, float f, float q) {
    return std::fabs(f - q) < 2 ? f : a;
}

// Windows are 10 s long for tracks under 30 s and 30 s otherwise, with (seconds - 9) /
// windowSeconds of them, so 95 s gives 2 windows. Each whole tempo scores twice its period lag
// plus its 4- and 8-period lags, with periods rounded by rint: 26460 / 120 = 220.5 gives 220.
// Because of >=, ties go to the higher tempo.
float MvAudioDetectionMivraNew2::autocorrelationClassicAdaptive(const float onset[], int z, float lo, float hi,
                                                                const MvAudioDetection* owner) {
    const int seconds = z / kCurveRate;
    const int windowSeconds = seconds < 30 ? 10 : 30;
    const int windowValues = windowSeconds * kCurveRate;
    const int windows = (seconds - 9) / windowSeconds;
    const int length = z + 1;
    const int first = std::max(1, int(lo));
    const int last = std::min(kScoreRows - 1, int(hi));
    long double best = -1;
    int bestTempo = 0;
    for (int b = first; b <= last; b++) {
        if (owner && owner->cancelRequested()) return 0;
        const int period = int(std::rint(kPeriodFactor / float(b)));
        long double score = 0;
        for (int w = 0; w < windows; w++) {
            const int start = w * windowValues;
            score += 2 * boundedAutocorrelation(onset, length, start, windowValues, period) +
                     boundedAutocorrelation(onset, length, start, windowValues, 4 * period) +
                     boundedAutocorrelation(onset, length, start, windowValues, 8 * period);
        }
        if (score >= best) {
            best = score;
            bestTempo = b;
        }
    }
    return float(bestTempo);
}

// Zero padding to at least 2z - 1 makes the circular autocorrelation equal the linear one for the
// kept lags. Lags are searched in the bands [m * shortPeriod, m * longPeriod) for m = 1, 4 and 8,
// summing both curves; a null second curve adds zeros. With 76 to 150 BPM the periods are 176 and
// 348, and a best lag of 1764 at m = 8 gives period 220, about 120.27 BPM.
float MvAudioDetectionMivraNew2::autocorrelationFFT(const float onset[], const float onset2[], int z, float lo,
                                                    float hi, const MvAudioDetection* owner) {
    if (z <= 0 || lo <= 0 || hi <= 0) return 0;
    const int shortPeriod = int(std::rint(kPeriodFactor / hi));
    const int longPeriod = int(std::rint(kPeriodFactor / lo));
    const int minLag = 8 * shortPeriod;
    const int maxLag = 8 * longPeriod;
    const int size = nextPowerOfTwo(2LL * z - 1);
    const int kept = std::min(maxLag, size);

    MvQuarnFFT transform;
    transform.init(size);
    const size_t bins = static_cast<size_t>(size / 2 + 1);
    std::vector<float> buffer(static_cast<size_t>(size)), re(bins), im(bins);
    std::vector<float> a1(static_cast<size_t>(kept)), a2(static_cast<size_t>(kept));
    const float* curves[2] = {onset, onset2};
    std::vector<float>* results[2] = {&a1, &a2};
    for (int c = 0; c < 2; c++) {
        if (owner && owner->cancelRequested()) return 0;
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        if (curves[c]) std::copy(curves[c], curves[c] + z, buffer.begin());
        transform.forward(buffer.data(), re.data(), im.data());
        if (owner && owner->cancelRequested()) return 0;
        // Power spectrum -> autocorrelation (squaring the real and imaginary parts
        // separately would not give one and pulls the estimate off by a BPM or two).
        for (size_t k = 0; k < re.size(); k++) {
            re[k] = re[k] * re[k] + im[k] * im[k];
            im[k] = 0;
        }
        transform.inverse(buffer.data(), re.data(), im.data());
        std::copy(buffer.begin(), buffer.begin() + kept, results[c]->begin());
    }

    float best = 0;
    int bestLag = minLag;
    int bestMultiple = 1;
    for (int multiple : {1, 4, 8}) {
        const int end = std::min(multiple * longPeriod, kept);
        for (int lag = multiple * shortPeriod; lag < end; lag++) {
            const float value = a1[size_t(lag)] + a2[size_t(lag)];
            if (value > best) {
                best = value;
                bestLag = lag;
                bestMultiple = multiple;
            }
        }
    }
    const int period = bestLag / bestMultiple;
    const float result = period > 0 ? float(kCurveRate * 60) / float(period) : 0.0f;
    std::printf("bpmFromBestDrift=%f, bestDrift=%d, minDrift=%d, maxDrift=%d, maxBpmBin=%f, bestOverlapBeats=%d, "
                "fftSize=%d \n",
                result, period, minLag, maxLag, double(period > 0 ? size / period : 0), bestMultiple, size);
    return result;
}

// Bin k corresponds to k * 26460 / size BPM, and the result is the centre of the strongest bin
// between lo and hi. For z = 44100 the size is 65536, so each bin spans about 0.40 BPM.
float MvAudioDetectionMivraNew2::simpleFFT(const float onset[], int z, float lo, float hi) {
    if (z <= 0) return 0;
    const int size = nextPowerOfTwo(z);
    const int kLo = std::max(0, int(std::ceil(size * (double(lo) / 60) / kCurveRate)));
    const int kHi = std::min(size / 2, int(std::ceil(size * (double(hi) / 60) / kCurveRate)));
    MvQuarnFFT transform;
    transform.init(size);
    const size_t bins = static_cast<size_t>(size / 2 + 1);
    std::vector<float> buffer(static_cast<size_t>(size), 0.0f), re(bins), im(bins);
    std::copy(onset, onset + z, buffer.begin());
    transform.forward(buffer.data(), re.data(), im.data());
    float best = 0;
    int bestBin = -1;
    for (int k = kLo; k <= kHi; k++) {
        const float magnitude = std::sqrt(re[size_t(k)] * re[size_t(k)] + im[size_t(k)] * im[size_t(k)]);
        if (magnitude > best) {
            best = magnitude;
            bestBin = k;
        }
    }
    return float(kCurveRate * ((bestBin + 0.5) * 60) / size);
}

// Uses the second-order Goertzel recurrence, which works for fractional bins. Its long double
// state limits the rounding error that builds up over long curves.
float MvAudioDetectionMivraNew2::goertzel(const float values[], int count, float bin) {
    if (!values || count <= 0) return 0;
    const long double omega = 2.0L * M_PIl * bin / count;
    const long double cosine = cosl(omega);
    const long double coeff = 2 * cosine;
    long double s1 = 0, s2 = 0;
    for (int i = 0; i < count; i++) {
        const long double s = values[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const long double real = s1 - cosine * s2;
    const long double imag = sinl(omega) * s2;
    return float(sqrtl(real * real + imag * imag));
}

// Each position's score is its curve value plus the best earlier score at offsets -2p to -p/2,
// each offset weighted by exp(-0.5 * (3.8 ln(o / -p))^2) - 1. That weight is 0 at one period back
// and about -0.97 at two. At 120 BPM, p is 220.5, period 220 and the offsets run -440 to -110, 331
// in all.
void MvAudioDetectionMivraNew2::markBeats(const float x[], int z, float bpm, float marks[],
                                          const MvAudioDetection* owner) {
    if (!x || !marks || z <= 0 || !(bpm > 0)) return;
    const double p = kPeriodFactor / double(bpm);
    if (!(p < 1e6)) return;
    const int period = int(std::rint(p));
    if (period < 2) return;
    const int firstOffset = -2 * period;
    const int lastOffset = -(period / 2);
    const int offsets = lastOffset - firstOffset + 1;
    std::vector<double> weight(static_cast<size_t>(offsets));
    for (int t = 0; t < offsets; t++) {
        const double o = firstOffset + t;
        const double l = 3.8 * std::log(o / -p);
        weight[size_t(t)] = std::exp(-0.5 * l * l) - 1;
    }
    debugLog("bpm=%.1f, period=%d, alpha=%.1f, prange_min=%d, prange_max=%d, prange_total=%d", bpm, period, 1.9,
             firstOffset, lastOffset, offsets);

    std::vector<double> score(x, x + z);
    std::vector<int> link(static_cast<size_t>(z), -1);
    // Positions before 2 * period keep their raw value and link -1, so every path begins there.
    for (int i = 2 * period; i < z; i++) {
        // Cancellation is checked once every 65536 positions to keep the inner loop cheap.
        if ((i & 0xffff) == 0 && owner && owner->cancelRequested()) return;
        double best = 0;
        int bestIndex = -1;
        const double* base = score.data() + i + firstOffset;
        for (int t = 0; t < offsets; t++) {
            const double v = weight[size_t(t)] + base[t];
            if (v > best) {
                best = v;
                bestIndex = t;
            }
        }
        score[size_t(i)] = x[i] + best;
        link[size_t(i)] = i + bestIndex - 2 * period;
    }

    // The path ends at the first position with the highest positive cumulative score; if none is
    // positive, nothing is marked.
    double endValue = 0;
    int endBeat = -1;
    for (int i = 0; i < z; i++) {
        if (score[size_t(i)] > endValue) {
            endValue = score[size_t(i)];
            endBeat = i;
        }
    }
    if (endBeat < 0) {
        debugLog("ERROR: totalBeats is 0 !");
        return;
    }
    debugLog("totalBeats=%d (value=%f, pos=%d), samples=%d", 1, endValue, endBeat, z);
    std::vector<int> beats{endBeat};
    // Backtracking follows links only while they point to an earlier, non-negative position,
    // collecting beats from the last one to the first.
    for (int pos = endBeat; link[size_t(pos)] >= 0 && link[size_t(pos)] < pos;) {
        pos = link[size_t(pos)];
        beats.push_back(pos);
    }
    const int total = int(beats.size());
    double beatTempo = 0;
    // This tempo is only logged: 10 beats from 440 to 2420 give spacing 1980 / 9 = 220, about
    // 120.27 BPM.
    if (total >= 2) {
        const int spacing = std::abs(beats.front() - beats.back()) / (total - 1);
        if (spacing > 0) beatTempo = kPeriodFactor / spacing;
    }
    debugLog("totalBeats=%d, first beat pos=%d, last beat pos=%d, BPM=%f", total, endBeat, beats.back(), beatTempo);
    // Only the path's positions are written, each set to 55; all other marks are left as they
    // were.
    for (int pos : beats) marks[pos] = kBeatMark;
}
