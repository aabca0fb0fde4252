#include "analysis/MvTempoMath.h"

#include <cmath>

long double autocorrelationAt(const float values[], int n, int lag) {
    if (lag < 0 || !values) return 0;
    long double sum = 0;
    for (int i = 0; i < n - 1; i++) sum += (long double)values[i + lag] * values[i];
    return sum;
}

float bpmPeriodConvert(float x, float rate) {
    return float(rate * 60.0f / x);
}

float periodBpmConvert(float x, float rate) {
    return float(rate * 60.0f / x);
}

void applyWindow(int type, int count, float values[]) {
    if (type != 3 || !values || count <= 0) return;
    if (count == 1) return;  // a one-point window is 1 (the formula would divide by 0)
    for (int i = 0; i < count; i++) {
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
