// Numeric primitives of the timecode decoder: an in-place forward complex FFT of
// power-of-two length with its two tables, a two-channel linear-interpolation
// resampler that keeps its state between calls, and a fast arctangent.
// Nothing here allocates or locks; all of it runs on the audio thread.
#pragma once

#include <cstdint>

// Cosine table of order d (N = 2^d): N / 4 + 1 floats, entry i = cos(2 pi i / N),
// entry N / 4 = 0. The sines are the same table read backwards.
void makeFftCosineTable(int d, float table[]);
inline int fftCosineTableSize(int d) { return (1 << d) / 4 + 1; }

// Bit-reversal table of order d: 2^m entries with m = d / 2 - 1; entry i is i with
// its m low bits reversed.
void makeFftBitReverseTable(int d, int16_t table[]);
inline int fftBitReverseTableSize(int d) { return d >= 2 ? 1 << (d / 2 - 1) : 1; }

// Transforms count consecutive blocks of N = 2^d complex values (interleaved real,
// imaginary) in place: X[k] = sum over n of x[n] e^(-2 pi i k n / N), unscaled,
// natural order. The tables must be those of order d; nothing is checked.
void fftForward(float data[], int d, int count, const float cosineTable[], const int16_t bitReverseTable[]);

// Common interface of the timecode resamplers. The defaults do nothing.
class MvResamplerBase {
public:
    virtual ~MvResamplerBase() = default;
    virtual int process(const float inLeft[], const float inRight[], float outLeft[], float outRight[], int* inCount,
                        int* outCount, double step) = 0;
    virtual int channelCount() = 0;
    virtual int getLeftState(int out[], int room) = 0;
    virtual int getRightState(int out[], int room) = 0;
    virtual int setLeftState(const int in[], int count) = 0;
    virtual int setRightState(const int in[], int count) = 0;
    virtual int reset() = 0;
    virtual int setPhase(double phase) = 0;
    virtual float getPhase() = 0;
    virtual int reserved1() { return 0; }
    virtual int reserved2() { return 0; }
    virtual int reserved3() { return 0; }
    virtual int64_t outputSpan(int n, double step) = 0;
};

// Linear interpolation between the last two consumed input pairs. step is the
// input advance per output sample; phase and samples carry over between calls.
class MvLinearResampler : public MvResamplerBase {
public:
    // Consumes at most *inCount pairs and writes at most *outCount; on return they
    // hold what was consumed and written. Returns 0.
    int process(const float inLeft[], const float inRight[], float outLeft[], float outRight[], int* inCount,
                int* outCount, double step) override;
    int channelCount() override { return 2; }
    int getLeftState(int out[], int room) override;
    int getRightState(int out[], int room) override;
    int setLeftState(const int in[], int count) override;
    int setRightState(const int in[], int count) override;
    int reset() override;
    int setPhase(double phase) override;
    float getPhase() override { return phase; }
    // floor(n * step + phase).
    int64_t outputSpan(int n, double step) override;

private:
    float previousLeft = 0.0f;
    float currentLeft = 0.0f;
    float previousRight = 0.0f;
    float currentRight = 0.0f;
    float phase = 0.0f;
};

// Rational approximation of the arctangent, largest error about 4e-8.
class MvFastArctan {
public:
    virtual ~MvFastArctan() = default;
    virtual double evaluate(double x) const;
};
