// Small signal blocks shared by the timecode carrier tracker and the symbol
// demodulator. Everything allocates at construction only; processing takes no lock.
#pragma once

#include <cstdint>
#include <vector>

// Periodic Hann window of 128 or 256 points, built once per size for the whole
// process (on first use, thread-safe) and kept until exit.
class MvHannTable {
public:
    explicit MvHannTable(int size);
    virtual ~MvHannTable() = default;
    const float* table() const { return values; }
    int size() const { return points; }

private:
    const float* values;
    int points;
};

// In-place forward transform of 256 complex values (interleaved real, imaginary),
// unscaled, natural order. The tables are shared by every instance.
class MvComplexFft {
public:
    static constexpr int kOrder = 8;
    static constexpr int kSize = 256;
    MvComplexFft();
    virtual ~MvComplexFft() = default;
    void reset() {}
    void forward(float data[]) const;

private:
    const float* cosine;
    const int16_t* reverse;
};

// Two-channel half-band decimation by 2^S (S at most the number given at
// construction) with two nested allpass branches per stage.
class MvHalfbandDecimator {
public:
    explicit MvHalfbandDecimator(int maxStages = 1);
    virtual ~MvHalfbandDecimator() = default;
    // Consumes count input pairs, writes the produced pairs (outputs may be the inputs).
    void process(const float inA[], const float inB[], float outA[], float outB[], int count, int* produced);
    void setStages(int s);
    int stages() const { return stageCount; }
    void reset();

private:
    static constexpr int kMaxStages = 4;
    struct Branch {
        double s0 = 0.0;
        double s1 = 0.0;
    };
    struct Stage {
        double held[2] = {0.0, 0.0};
        Branch a[2];
        Branch b[2];
    };
    int maxStageCount;
    int stageCount;
    unsigned counter = 0;
    Stage stage[kMaxStages];
};

// First-order shelving filter: the band below the corner is scaled by the gain,
// the band above passes. With a gain of 0.0001 it acts as a first-order high-pass.
class MvShelvingFilter {
public:
    MvShelvingFilter();
    virtual ~MvShelvingFilter() = default;
    void process(const float in[], float out[], int count);  // in place allowed
    void setCorner(double f, double rate);
    void setGain(float g) { gain = g; }
    void setState(float z) { state = z; }
    float coefficient() const { return a; }
    void setCoefficient(float c) { a = c; }

private:
    float a;
    float gain = 1.0f;
    float state = 0.0f;
};

// Running median of the last N values (3 or 5), the history starting as zeros;
// spread is the largest minus the smallest kept value.
template <typename T, int N>
class MvMedianFilter {
public:
    static_assert(N == 3 || N == 5);
    virtual ~MvMedianFilter() = default;
    void push(const T in[], T out[], T spread[], int count) {
        for (int i = 0; i < count; ++i) {
            for (int k = N - 1; k > 0; --k) history[k] = history[k - 1];
            history[0] = in[i];
            if (inputs < 3) ++inputs;
            T sorted[N];
            for (int k = 0; k < N; ++k) sorted[k] = history[k];
            for (int k = 1; k < N; ++k) {
                const T v = sorted[k];
                int m = k;
                for (; m > 0 && sorted[m - 1] > v; --m) sorted[m] = sorted[m - 1];
                sorted[m] = v;
            }
            if (out != nullptr) out[i] = sorted[N / 2];
            if (spread != nullptr) spread[i] = sorted[N - 1] - sorted[0];
        }
    }
    void reset() {
        for (T& v : history) v = T(0);
        inputs = 0;
    }
    int length() const { return N; }
    // Inputs since the last reset, at most 3.
    int count() const { return inputs; }

private:
    T history[N] = {};
    int inputs = 0;
};

using MvMedianFilter3d = MvMedianFilter<double, 3>;
using MvMedianFilter5d = MvMedianFilter<double, 5>;
using MvMedianFilter3i = MvMedianFilter<int, 3>;
using MvMedianFilter5i = MvMedianFilter<int, 5>;

// Two float rings of N pairs with one write position.
class MvStereoRing {
public:
    explicit MvStereoRing(int size);
    virtual ~MvStereoRing() = default;
    int size() const { return length; }
    void push(const float a[], const float b[], int count);
    // Copies min(count, N) pairs from (write position + offset) mod N on, oldest first.
    void read(float a[], float b[], int count, int offset) const;
    // Stores each input pair after taking the pair stored there: the outputs are the
    // inputs delayed by N pairs. Outputs may be the inputs.
    void exchange(const float inA[], const float inB[], float outA[], float outB[], int count);
    void clear();

private:
    int length;
    int write = 0;
    std::vector<float> ringA;
    std::vector<float> ringB;
};

// Correlates the last 128 samples of one channel with a cosine and a sine kernel
// every `step` samples.
class MvCarrierCorrelator {
public:
    static constexpr int kLength = 128;
    MvCarrierCorrelator();
    virtual ~MvCarrierCorrelator() = default;
    // Takes samples until a correlation completes (true, *consumed = samples taken)
    // or the samples run out (false, *consumed = count).
    bool push(const float samples[], int count, int* consumed, int step);
    double power() const { return static_cast<double>(c) * c + static_cast<double>(s) * s; }
    void setKernels(const float cosine[], const float sine[]);
    void reset();

private:
    float ring[kLength];
    int write = 0;
    int counted = 0;
    float kernelCos[kLength];
    float kernelSin[kLength];
    float c = 0.0f;
    float s = 0.0f;
};

// Finds the first largest value of every window of N values. Results go to the
// caller's pairs: [0] the newest window, [1] the one before.
class MvWindowPeakFinder {
public:
    static constexpr int kMaxLength = 16;
    explicit MvWindowPeakFinder(int length = 8);
    virtual ~MvWindowPeakFinder() = default;
    bool push(double x, int index[2], double maximum[2], double fraction[2]);
    void reset();

private:
    int length;
    double inverse;
    int fill = 0;
    double window[kMaxLength] = {};
};
