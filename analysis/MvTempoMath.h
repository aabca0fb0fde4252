// Small numeric routines shared by the tempo estimators.
#pragma once

// Sum over i = 0 .. n - 2 of values[i + lag] * values[i] in extended precision
// (n - 1 products); 0 for a negative lag or null values. The caller makes sure
// values[n - 2 + lag] exists.
long double autocorrelationAt(const float values[], int n, int lag);

// rate * 60 / x at single precision: tempo -> beat period ...
float bpmPeriodConvert(float x, float rate);
// ... and beat period -> tempo (the same formula).
float periodBpmConvert(float x, float rate);

// Type 3 multiplies values[0 .. count - 1] by the Hann window; other types do nothing.
void applyWindow(int type, int count, float values[]);

// Largest value in [from, to) that is below 50 (values of 50 and more are beat
// marks); *peak 0 and *index from when no value is positive.
void findPeak(const float values[], int from, int to, float* peak, int* index);

// Length of the smoothing kernel of the onset curves.
constexpr int kOnsetKernelLength = 66;

// The onset curve of n values: |in| smoothed with the 66-tap kernel (each value the
// sum of the current and earlier ones, weighted), then the positive part of its
// forward difference (the last value against 0).
void makeOnsetCurve(const float* in, float* out, int n, const float* kernel);

// autocorrelationAt over a window of n values starting at `start`, cut so that no
// product reads past `length` values; 0 when not two products fit.
long double boundedAutocorrelation(const float* values, int length, int start, int n, int lag);
