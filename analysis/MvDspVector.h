// Processor features, the per-thread floating-point mode and element-wise helpers
// on float arrays (with a four-wide vector path where the processor has one).
#pragma once

#include <atomic>
#include <cstddef>

// 1 when the processor has the 128-bit single-precision vector extension (SSE).
extern std::atomic<int> g_cpuHasVector;
// 1 when the processor supports denormals-are-zero in its vector control register.
extern std::atomic<int> g_cpuHasDenormalsAreZero;

// Probes the processor once per process (later calls return at once), sets the
// two flags and sets the floating-point mode of the calling thread.
void initCpuFeatures();

// Flush-to-zero, the precision-exception mask and (where supported)
// denormals-are-zero for the calling thread. The mode is per thread: every audio
// and DSP thread calls this once before it processes audio.
void setThreadFloatMode();
// setThreadFloatMode unless this thread has already done so (cheap to call
// at the start of every block).
void ensureThreadFloatMode();

// a[i] = a[i] * b[i]
void vectorMultiply(float* a, const float* b, int count);
// a[i] = a[i] * k
void vectorScale(float* a, float k, int count);
// Scales a so that its largest (signed) value becomes peak; the largest value is
// taken as at least 0.01.
void vectorNormalize(float* a, int count, float peak);

// 16-byte aligned memory, zero-filled when asked; null on failure. Free with dspFree.
void* dspAlloc(size_t bytes, bool zeroFill);
void dspFree(void* p);

// x to the integer power n by repeated squaring in single precision; n < 0 gives
// 1 / x^|n|, n = 0 gives 1.
float powInt(float x, int n);
