/*
 * Implements the older tempo estimator. processBlock band-limits each block with a low-pass and a
 * high-pass filter and keeps every 100th sample as curveA. estimate scales that curve and calls
 * tempoSearch. tempoSearch builds an onset curve, scans candidate tempos by windowed
 * autocorrelation and narrows the lag. It then refines by walking beat grids forwards and
 * backwards from onset peaks. The walks share searchSum and searchCount, whose mean becomes the
 * result, and may write beat and gap marks that shiftMarks moves back at the end.
 */
#include "analysis/MvAudioDetectionMivra.h"

#include "analysis/MvAudioDetectionMivraNew2.h"
#include "common/MvLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Mark levels added onto a value; unmark recognises a mark by the value lying within 5 of its
// level.
constexpr int kBeatMark = 55;
constexpr int kGapMark = 65;
constexpr int kResyncMark = 75;
constexpr int kMinSteps = 20;  // a walk must hold longer than this to count

// Rounds to nearest with ties to even under the default rounding mode, so 1.5 and 2.5 both give 2.
int roundToInt(double v) { return int(std::rint(v)); }

// The onset value at a position; 0 outside the curve.
float at(const float onset[], int length, long pos) { return pos >= 0 && pos < length ? onset[pos] : 0.0f; }

// Adds rather than sets, so a marked value keeps its underlying level; a null array or an
// out-of-range position is ignored.
void addMark(float marks[], int z, long pos, float amount) {
    if (marks && pos >= 0 && pos < z) marks[pos] += amount;
}

}  // namespace

MvAudioDetectionMivra::MvAudioDetectionMivra(int smoothEnvelope) : MvAudioDetection(smoothEnvelope) {
    lowPass.SetParams(215.0f, 1, 0.5f);
    highPass.SetParams(132.0f, 0, 0.5f);
    // The kernel rises as 1.145^j up to j = 32, then falls as 1.145 to the power of the distance
    // from the kernel's end.
    for (int j = 0; j <= 32; j++) smoothingKernel[j] = std::pow(1.145, j);
    for (int j = 33; j < kOnsetKernelLength; j++) smoothingKernel[j] = std::pow(1.145, kOnsetKernelLength - j);
}

MvAudioDetectionMivra::~MvAudioDetectionMivra() = default;

void MvAudioDetectionMivra::processBlock(const float mono[], int count, float curveA[], float[]) {
    if (!curveA || !mono || count <= 0) return;
    // The clamp keeps the copy within workBuffer's one-block size.
    count = std::min(count, int(kMaxBlockFrames));
    // One curve value per 100 samples, 441 for a full block.
    const int n = roundToInt(count * 0.01);
    float* work = workBuffer.get();
    // Filters a copy, because mono is read unfiltered by feedBlock next.
    std::memcpy(work, mono, size_t(count) * sizeof(float));
    // Whole chunks only; the rest of the block stays as it came.
    for (int c = 0; c < count / kChunk; c++) {
        lowPass.ProcessMono(work + size_t(c) * kChunk, kChunk);
        highPass.ProcessMono(work + size_t(c) * kChunk, kChunk);
    }
    // Every 100th sample; the last value from the block's end (rounding n up may
    // ask for a sample past it, which the block does not have).
    for (int i = 0; i < n - 1; i++) curveA[i] = work[100 * i];
    // Example: 150 frames give n = 2 (rint of 1.5), so curveA[0] = work[0] and curveA[1] =
    // work[min(199, 149)] = work[149].
    if (n > 0) curveA[n - 1] = work[std::min(100 * n - 1, count - 1)];
}

int MvAudioDetectionMivra::estimate(float curveA[], float[], int count, int tempoHint, float marks[]) {
    bpm = 0;
    // Returns 1 in every case; a failed or skipped search shows only as bpm 0.
    if (!curveA || count <= 0) return 1;
    try {
        float m = 0.01f;
        for (int i = 0; i < count; i++) m = std::max(m, curveA[i]);
        // Scales so the largest value becomes 0.75; the 0.01 floor avoids dividing by zero.
        const double factor = 0.75 / m;
        for (int i = 0; i < count; i++) curveA[i] = float(curveA[i] * factor);
        const float result = tempoSearch(curveA, count, tempoHint, marks);
        bpm = result > 0 ? result : 0;
    } catch (const std::bad_alloc&) {
        debugLog("error: out of memory in the tempo search");
        bpm = 0;
    }
    return 1;
}

float MvAudioDetectionMivra::tempoSearch(const float curve[], int z, int tempoHint, float marks[]) {
    last = Search();
    // Whole seconds from the frame count given to reset, not from the curve length.
    const int seconds = totalFrames / kSampleRate;
    last.seconds = seconds;
    if (seconds < 2 || z <= 0) return 0;

    // The onset curve of the whole seconds but the last; the rest stays 0.
    const int length = z + 1;
    std::vector<float> onset(size_t(length), 0.0f);
    // Example: a 200 s track gets onset values for 199 seconds at kCurveRate per second, capped at
    // z.
    const int n = std::min(kCurveRate * (seconds - 1), z);
    float kernel[kOnsetKernelLength];
    for (int j = 0; j < kOnsetKernelLength; j++) kernel[j] = float(smoothingKernel[j]);
    makeOnsetCurve(curve, onset.data(), n, kernel);
    float largest = 0;
    for (int i = 0; i < n; i++) largest = std::max(largest, onset[size_t(i)]);
    // Divides only when the peak is above 0.5, so a quiet curve keeps its own scale.
    if (largest > 0.5f)
        for (int i = 0; i < n; i++) onset[size_t(i)] /= largest;
    // A tempo needs ten seconds or more; shorter tracks stop after the onset curve.
    if (seconds <= 9) return 0;

    const int windowSeconds = seconds < 30 ? 10 : 30;
    const int windowValues = windowSeconds * kCurveRate;
    // Nine seconds are held back: a 200 s track uses (200 - 9) / 30 = 6 windows of 30 s, a 25 s
    // track one of 10 s. Tracks of 10 to 18 s get no windows, so every total is 0 and the >= below
    // keeps the highest tempo in range.
    const int windows = (seconds - 9) / windowSeconds;
    last.windows = windows;
    last.windowSeconds = windowSeconds;
    // Hints outside the table fall back to the usual range, as for the current estimator.
    float lo, hi;
    MvAudioDetectionMivraNew2::tempoRange(tempoHint, &lo, &hi);

    long double bestTotal = -1;
    int best = 0;
    long double bestParts[3] = {0, 0, 0};
    // Lags of one, four and eight beat periods; the one-period score counts twice in the total.
    const int multiples[3] = {1, 4, 8};
    for (int b = std::max(1, int(lo)); b <= int(hi); b++) {
        const int period = roundToInt(kPeriodFactor / float(b));
        long double total = 0, parts[3] = {0, 0, 0};
        for (int w = 0; w < windows; w++) {
            const int start = w * windowValues;
            for (int k = 0; k < 3; k++) {
                const long double r =
                    boundedAutocorrelation(onset.data(), length, start, windowValues, multiples[k] * period);
                parts[k] += r;
                total += k == 0 ? 2 * r : r;
            }
        }
        // With >=, a tie goes to the later, faster tempo.
        if (total >= bestTotal) {
            bestTotal = total;
            best = b;
            std::copy(parts, parts + 3, bestParts);
        }
    }
    last.bestTempo = best;
    // Below 10 gives -1, which estimate turns into bpm 0; this also covers an empty range, where
    // best stays 0.
    if (best < 10) return -1;

    int multiple = 16;
    long double bestPart = 0;
    // The multiple whose parts scored highest for the winner; 16 remains when none is positive.
    for (int k = 0; k < 3; k++)
        if (bestParts[k] > bestPart) {
            bestPart = bestParts[k];
            multiple = multiples[k];
        }
    last.multiple = multiple;

    int bestLag = roundToInt(kPeriodFactor / float(best));
    long double bestValue = 0;
    const int lagFrom = roundToInt(kPeriodFactor / float(best + 1));
    const int lagTo = roundToInt(kPeriodFactor / float(best - 1));
    // Tries every lag from the period of best + 1 up to, but not including, that of best - 1, over
    // the whole (seconds - 9) span at the chosen multiple; ties go to the longer lag.
    for (int lag = lagFrom; lag < lagTo; lag++) {
        const long double v = boundedAutocorrelation(onset.data(), length, 0, (seconds - 9) * kCurveRate, lag * multiple);
        if (v >= bestValue) {
            bestValue = v;
            bestLag = lag;
        }
    }
    last.lag = bestLag;
    const float t0 = kPeriodFactor / float(bestLag);
    last.firstTempo = t0;

    searchSum = 0;
    searchCount = 0;
    // Refines between positions 5 and z - 5, keeping the walks clear of the curve ends.
    refine(onset.data(), z, t0, 5.0f, float(z - 5), marks);
    last.walks = searchCount;
    // The walk mean is used only when the sum exceeds 10, so a search where no walk lasted long
    // enough falls back to t0.
    const float result = searchSum > 10 && searchCount > 0 ? float(searchSum / searchCount) : t0;
    if (marks) shiftMarks(marks, z);
    return result;
}

float MvAudioDetectionMivra::unmark(float v) {
    // A marked value is the original plus its level: 57 gives 2 and 63 gives -2.
    if (v > 50 && v < 60) v -= kBeatMark;
    if (v > 60 && v < 70) v -= kGapMark;
    if (v > 70 && v < 80) v -= kResyncMark;
    return v;
}

void MvAudioDetectionMivra::shiftMarks(float marks[], int z) {
    if (!marks || z <= kMarkShift) return;
    // Ascending order moves each marked value to a position already passed, so nothing moves
    // twice; the copy keeps its mark and the source is unmarked.
    for (int l = kMarkShift; l < z; l++) {
        if (marks[l] > 50) {
            marks[l - kMarkShift] = marks[l];
            marks[l] = unmark(marks[l]);
        }
    }
}

float MvAudioDetectionMivra::walk(bool forwards, const float onset[], int z, float tempoIn, float start, int end,
                                  float peak, bool marking, float marks[], float* tempo, int* gap) {
    *tempo = -1;
    *gap = -1;
    const int length = z + 1;
    float score = 0;
    // e is the beat period in curve positions; f, e / 18 rounded, is the half-width of the window
    // searched around each expected beat.
    float e = kPeriodFactor / tempoIn;
    const int f = roundToInt(e / 18);
    // Stops f + 1 short of end so the window stays inside the range; a start already past the
    // limit returns 0 with tempo and gap left at -1.
    const float limit = forwards ? float(end - f - 1) : float(f + end + 1);
    if (forwards ? limit <= start : limit >= start) return 0;

    float o = start;
    int misses = 0, hits = 0, steps = 0;
    while (forwards ? o < limit : o > limit) {
        float b = o;
        float best = 0;
        bool accepted = false;
        int state = 1;
        const long centre = std::lrint(o);
        // The window runs from centre - f to centre + f - 1, clamped at 0; at() reads 0 beyond the
        // curve.
        for (long pos = std::max(centre - f, 0L); pos <= centre + f - 1; pos++) {
            const float v = std::fabs(at(onset, length, pos));
            // Only onsets above 30% of the range's peak count as a beat, and the strongest in the
            // window wins.
            if (v > best && v > 0.3f * peak) {
                best = v;
                b = float(pos);
                accepted = true;
                // A hit after more than three misses, following more than three hits, marks a gap.
                if (misses > 3 && hits > 3) {
                    if (marking) {
                        // A gap: take back the marks of the missed beats, mark the
                        // first of them and report where the rest begins.
                        const long k0 = forwards ? std::lrint(o - misses * e) : std::lrint(o + misses * e);
                        const long from = forwards ? k0 : std::lrint(o);
                        const long to = forwards ? std::lrint(o) : k0;
                        for (long k = from; k < to; k++)
                            if (marks && k >= 0 && k < z) marks[k] = unmark(marks[k]);
                        addMark(marks, z, k0, kGapMark);
                        *gap = int(forwards ? k0 + 1 : k0 - 1);
                        return score;
                    }
                    state = 2;
                }
                misses = 0;
                // After ten steps the period is re-estimated as distance walked over steps taken,
                // so the step follows the spacing of the beats found so far.
                if (steps > 10) e = forwards ? (o - start + 1) / float(steps) : (start - o + 1) / float(steps);
            }
        }
        // A step with no accepted onset keeps b = o, so the grid still advances by e.
        if (accepted)
            hits++;
        else
            misses++;

        const long rb = std::lrint(b);
        const bool inner = forwards ? b > start + 3 : b > float(end + 3);
        const bool innerToo = forwards ? b < float(end - 3) : b < start - 3;
        // Only beats more than 3 positions inside the start side score the two values before them;
        // the beat and the two after count only when it is also clear of the far side.
        if (inner) {
            score += std::fabs(at(onset, length, rb - 2)) + std::fabs(at(onset, length, rb - 1));
            if (innerToo)
                score += std::fabs(at(onset, length, rb)) + std::fabs(at(onset, length, rb + 1)) +
                         std::fabs(at(onset, length, rb + 2));
        }
        if (marking) addMark(marks, z, rb, state == 2 ? kResyncMark : kBeatMark);
        o = forwards ? b + e : b - e;
        steps++;
    }
    // Walks of 20 steps or fewer give no tempo and add nothing to the mean.
    if (steps > kMinSteps) {
        *tempo = kPeriodFactor / e;
        searchSum += *tempo;
        searchCount++;
    }
    return score;
}

void MvAudioDetectionMivra::refine(const float onset[], int z, float tempo, float from, float to, float marks[]) {
    // Each gap is refined in turn from a list of pending ranges (deepest first, as a
    // nested refine would), so that a long track with many gaps needs no deep stack.
    struct Range {
        float tempo, from, to;
    };
    // Works as a stack: the last pushed range is popped first.
    std::vector<Range> pending{{tempo, from, to}};
    while (!pending.empty()) {
        const Range r = pending.back();
        pending.pop_back();
        last.refines++;
        float a = r.tempo;
        // The negated test also drops NaN tempos.
        if (!(a > 0)) continue;
        const float p = kPeriodFactor / a;
        // Trial starts are spread over one period in eighths, beginning at the peak.
        const float g = p / 8;
        float peak = 0;
        int peakPos = int(r.from);
        findPeak(onset, int(r.from), std::min(int(r.to), z), &peak, &peakPos);

        auto bestTrial = [&](bool forwards, int end, float* bestStart, float* bestTempo) {
            float bestScore = -1;
            *bestStart = float(peakPos);
            *bestTempo = -1;
            for (int i = 0; i < 8; i++) {
                const float s = float(peakPos) + float(i) * g;
                float t;
                int gap;
                const float score = walk(forwards, onset, z, a, s, end, peak, false, nullptr, &t, &gap);
                if (score > bestScore) {
                    bestScore = score;
                    *bestStart = s;
                    *bestTempo = t;
                }
            }
            // A walk too short to give a tempo (-1), or one below 10, falls back to the range
            // tempo.
            if (*bestTempo < 10) *bestTempo = a;
        };

        float forwardStart, forwardTempo, t;
        bestTrial(true, int(r.to), &forwardStart, &forwardTempo);
        int forwardGap;
        // A second walk from the chosen start writes the marks and may stop at a gap.
        walk(true, onset, z, forwardTempo, forwardStart, int(r.to), peak, true, marks, &t, &forwardGap);
        // Only the first range, which starts at 5, takes over the walk tempo; bestTrial reads a by
        // reference, so the backward trial already uses it.
        if (r.from < 10 && t > 10) a = t;

        float backwardStart, backwardTempo;
        bestTrial(false, int(r.from), &backwardStart, &backwardTempo);
        int backwardGap;
        walk(false, onset, z, backwardTempo, backwardStart, int(r.from), peak, true, marks, &t, &backwardGap);
        // This a becomes the tempo of any gap range pushed below.
        if (r.from < 10 && t > 10) a = t;

        // The forward gap is refined before the backward one: pushed last.
        if (backwardGap >= 0 && float(backwardGap) - r.from > 2 * p && std::fabs(backwardStart - backwardGap) > 2 * p)
            pending.push_back({a, r.from, float(backwardGap)});
        // A gap is refined only when more than two periods remain to the range edge and it lies
        // more than two periods from the walk's start.
        if (forwardGap >= 0 && r.to - float(forwardGap) > 2 * p && std::fabs(forwardStart - forwardGap) > 2 * p)
            pending.push_back({a, float(forwardGap), r.to});
    }
}
