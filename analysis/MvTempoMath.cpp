/*
 * Numeric helpers for the tempo estimators: extended-precision autocorrelation, tempo/period
 * conversion, a Hann window, a capped peak search and an onset curve built from a smoothed,
 * differenced signal.
 */
#include "analysis/MvTempoMath.h"

#include <algorithm>
#include <cmath>
#include <vector>

long double autocorrelationAt(const float values[], int n, int lag) {
    if (lag < 0 || !values) return 0;
    long double sum = 0;
    for (int i = 0; i < n - 1; i++) sum += (long double)values[i + lag] * values[i];
    return sum;
}

float bpmPeriodConvert(float x, float rate) {
    // The map x -> rate * 60 / x is its own inverse: at rate 100, 120 becomes 50 and 50 becomes
    // 120.
    return float(rate * 60.0f / x);
}

float periodBpmConvert(float x, float rate) {
    return float(rate * 60.0f / x);
}

void applyWindow(int type, int count, float values[]) {
    if (type != 3 || !values || count <= 0) return;
    if (count == 1) return;  // a one-point window is 1 (the formula would divide by 0)
    for (int i = 0; i < count; i++) {
        // Symmetric form: the factor is 0 at both ends and 1 in the middle of an odd count.
        const float factor = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (count - 1)));
        values[i] *= factor;
    }
}

void findPeak(const float values[], int from, int to, float* peak, int* index) {
    if (!peak || !index) return;
    *peak = 0;
    *index = from;
    if (!values) return;
    for (int i = from; i < to; i++) {
        const float v = values[i];
        if (v > *peak && v < 50.0f) {
            *peak = v;
            *index = i;
        }
    }
}

void makeOnsetCurve(const float* in, float* out, int n, const float* kernel) {
    std::vector<float> smooth(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; i++) {
        float sum = 0;
        const int last = std::min(i, kOnsetKernelLength - 1);
        // kernel[j] weights the value j steps back; the first 65 values use fewer taps.
        for (int j = 0; j <= last; j++) sum += std::fabs(in[i - j]) * kernel[j];
        smooth[size_t(i)] = sum;
    }
    for (int i = 0; i < n; i++) {
        const float next = i + 1 < n ? smooth[size_t(i + 1)] : 0.0f;
        const float d = next - smooth[size_t(i)];
        out[i] = d > 0 ? d : 0.0f;
    }
}

long double boundedAutocorrelation(const float* values, int length, int start, int n, int lag) {
    // For length 100, start 10 and lag 5, room is 86, and the last read is values[10 + 84 + 5] =
    // values[99].
    const long long room = (long long)length - start - lag + 1;  // largest n that stays inside
    if (room < 2 || start < 0) return 0;
    if (n > room) n = int(room);
    return autocorrelationAt(values + start, n, lag);
}
