// The timecode carrier tracker: every hop it measures how fast and in which
// direction the timecode's pilot carrier runs and how strong the signal is. The
// stereo input is read as one complex signal z = L + jR, so a right channel a
// quarter period behind the left shows one line at a positive frequency (forward)
// and one ahead shows it at a negative frequency (backward).
#pragma once

#include "analysis/MvTimecodeBlocks.h"
#include "analysis/MvTimecodeDsp.h"

// Collects sample pairs and transforms the last 256 of them every hop.
class MvSpectrumFramer {
public:
    static constexpr int kSize = 256;
    virtual ~MvSpectrumFramer() = default;
    // Takes pairs until a frame completes (true; re and im hold its spectrum and
    // *consumed the pairs taken) or the input runs out (false, *consumed = available).
    bool push(const float L[], const float R[], float re[], float im[], int available, int* consumed, int hop);
    void reset();

private:
    float ringL[kSize] = {};
    float ringR[kSize] = {};
    int write = 0;
    int counted = 0;
    float work[2 * kSize] = {};
    MvComplexFft fft;
};

// Refines the position of a spectral peak from the bins around it.
class MvBinInterpolator {
public:
    // Fractional offset of the peak from bin k, given X[k], X[k-1] and X[k+1]
    // as (real, imaginary) pairs.
    static double estimate(const float peak[2], const float below[2], const float above[2]);
};

// Finds the strongest line of each frame and its refined bin.
class MvCarrierEstimator {
public:
    static constexpr int kSize = 256;
    MvCarrierEstimator();
    virtual ~MvCarrierEstimator() = default;
    // Returns whether a step was produced. speedRaw is in bins of the transform
    // (negative: backward); spread is not written during the warm-up.
    bool process(const float L[], const float R[], int available, int* consumed, int hop, double* speedRaw,
                 double* level, int* spread);
    void reset();
    void setMedianLength(int n);
    void setCompensation(bool on) { compensation = on; }
    int medianLength() const { return medianLong ? 5 : 3; }

private:
    struct Spectrum {
        float re[kSize];
        float im[kSize];
    };
    MvSpectrumFramer framer;
    Spectrum spectra[3] = {};
    Spectrum* current;
    Spectrum* older;    // A: one frame old
    Spectrum* oldest;   // B: two frames old
    float power[kSize] = {};
    MvMedianFilter3i median3;
    MvMedianFilter5i median5;
    bool medianLong = true;
    bool compensation = true;
    int frames = 0;

    void age();
};

class MvTimecodeCarrierTracker {
public:
    MvTimecodeCarrierTracker();
    virtual ~MvTimecodeCarrierTracker() = default;

    // Analyses L and R (changed in place). *steps holds the room of speed, level and
    // spread on entry and the steps written on return; steps beyond the room are
    // measured (the tracker's state runs on) but not written.
    void process(float L[], float R[], int frames, double speed[], double level[], int spread[], int* steps,
                 double sampleRate);

    void setSensitivity(double x) { sensitivity = x; }
    void setLevelOffset(double dB) { levelOffset = dB; }
    void setLowGain(float g);
    void setCorner(double f);
    void setSpeedFactor(double x) { speedFactor = x; }
    void reset();
    void configure(int stages, int hop, int medianLength, bool compensation);
    int stages() const { return decimator.stages(); }
    int hop() const { return hopLength; }

private:
    static constexpr double kRate = 44100.0;
    MvHalfbandDecimator decimator{1};
    int hopLength = 32;
    MvShelvingFilter filters[4];
    float lowGain = 1.0f;
    MvCarrierEstimator estimator;
    MvMedianFilter3d smoother3;
    MvMedianFilter5d smoother5;
    bool smootherLong = true;
    double levelOffset = 0.0;
    double sensitivity = 10.0;
    double speedFactor = 1.0 / 8.0;
    MvFastArctan arctan;
    bool ready = true;
};
