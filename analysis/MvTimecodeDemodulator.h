// Reads absolute positions from a timecode signal. The audio is resampled to the
// nominal speed with the tracker's speeds, a correlator on one carrier finds the
// symbol boundaries, each symbol is transformed, every data carrier becomes one
// point (the phase difference of left and right, and in the 16-point code their
// amplitude ratio), and a trellis decoder turns the points into a position word.
#pragma once

#include "analysis/MvTimecodeBlocks.h"
#include "analysis/MvTimecodeDsp.h"
#include "analysis/MvTimecodeTrellis.h"

#include <cstdint>

// Accepts or rejects the position of each decoded symbol by its path metric: at or
// below the first threshold directly, at or below the second only when two accepted
// symbols came before it since the last rejection, and then replaced by the median
// of the last three when it lies 4 or more symbols away from it.
class MvPositionAcceptor {
public:
    void setThreshold(double value, int index) {
        if (index == 0 || index == 1) threshold[index] = value;
    }
    // Returns whether P was accepted; last() is then the accepted position.
    bool offer(double P, double metric, bool bad);
    void reset() { median.reset(); }
    double last() const { return lastAccepted; }

private:
    double threshold[2] = {0.2, 0.6};
    MvMedianFilter3d median;
    double lastAccepted = -1.0;
};

class MvTimecodeDemodulator {
public:
    static constexpr int kMaxChunk = 768;
    static constexpr int kResampleRoom = 1920;
    static constexpr int kRingPairs = 4096;
    static constexpr int kMaxBins = 11;
    static constexpr int kNoWord = -32767;
    static constexpr double kNoMetric = 10000.0;

    MvTimecodeDemodulator();
    virtual ~MvTimecodeDemodulator() = default;

    // Processes frames samples of L and R with one speed and spread per step of
    // stepLength samples. The points of decoded symbols go to symbolsI/Q (at most
    // symbolRoom values; symbols past the room are decoded but not stored), *blocks
    // the symbols decoded; words, metrics and positions get one value per step
    // processed (*stepsDone, never more than steps). Returns -1 without doing
    // anything when the steps do not cover the block, else 0.
    int demodulate(const float L[], const float R[], int frames, const double speed[], const int spread[], int steps,
                   int stepLength, int stepPairs, double symbolsI[], double symbolsQ[], int symbolRoom, int* blocks,
                   int words[], double metrics[], double positions[], int* stepsDone, double sampleRate);
    void reset();

    void setKernels(const float cosine[], const float sine[]);
    void setThreshold(double value, int index) { acceptor.setThreshold(value, index); }
    void setBins(int count, const int table[]);
    void setTail(int n) { tail = n; }
    void setCode(int size, int type);
    void setWordWidth(int W) { wordWidth = W; }
    void setReverse(bool on) { reverse = on; }
    void setInvert(bool on) { invert = on; }
    void setParity(bool on) { parity = on; }
    void setAmplitudeRatio(bool on) { amplitudeRatio = on; }
    void setDeinterleave(bool on) { deinterleave = on; }
    void setFirstDecimation(int stages) { firstDecimator.setStages(stages); }
    void setSpeedWindow(double minimum, double maximum) {
        speedMin = minimum;
        speedMax = maximum;
    }
    void setSpreadLimit(int limit) { spreadLimit = limit; }

    int direction() const { return directionState; }
    double lastPosition() const { return acceptor.last(); }

private:
    static constexpr double kRate = 44100.0;
    static constexpr int kBlock = 256;
    static constexpr int kWindow = 8;        // correlations per window: one symbol
    static constexpr int kSlotHistory = 16;  // summed powers kept, two windows

    // Decodes the symbol whose boundary lies `after` correlation slots before the
    // newest one (refined between slots). Returns whether its position was accepted.
    bool decodeBlock(bool forward, int stepPairs, int after, int symbol, double symbolsI[], double symbolsQ[],
                     int symbolRoom, int* word, double* metric);

    MvLinearResampler resampler;
    MvHalfbandDecimator firstDecimator{1};
    MvHalfbandDecimator secondDecimator{1};
    MvStereoRing ring{kRingPairs};
    int pending = 0;
    MvCarrierCorrelator correlator[2];
    MvWindowPeakFinder finder[2] = {MvWindowPeakFinder(8), MvWindowPeakFinder(8)};
    int peakIndex[2][2] = {};
    double peakMaximum[2][2] = {};
    double fraction[2] = {};
    // The symbol boundary: the peak of both channels' correlation powers summed (a
    // channel whose carrier phase turns by only a quarter at a boundary has a flat
    // plateau there, and its own peak may lie anywhere on it), placed between slots
    // by a parabola through the peak and its neighbours.
    MvWindowPeakFinder boundaryFinder{kWindow};
    int boundaryIndex[2] = {};
    double boundaryMaximum[2] = {};
    double boundaryFraction[2] = {};
    // Once a symbol was decoded, the next boundary is looked for one symbol later,
    // in a window of slots centred on it (slots: completed correlations since the
    // last reset; their summed powers kept for the last kSlotHistory).
    double slotPower[kSlotHistory] = {};
    long slot = 0;
    long expectedBoundary = -1;

    MvHannTable hann{256};
    MvComplexFft fft;
    float complexBuffer[2 * kBlock] = {};
    float blockL[kBlock] = {};
    float blockR[kBlock] = {};
    float spectrumRe[kBlock] = {};
    float spectrumIm[kBlock] = {};

    float resampledL[kResampleRoom] = {};
    float resampledR[kResampleRoom] = {};
    float correlatorL[kResampleRoom] = {};
    float correlatorR[kResampleRoom] = {};

    int binCount = 0;
    int bins[kMaxBins] = {};
    double pointI[kMaxBins] = {};
    double pointQ[kMaxBins] = {};

    int codeSize = 8;
    int codeType = 3;
    MvTrellisDecoder8Psk code8{3};
    MvTrellisDecoder8Psk code8Wide{4};
    MvTrellisDecoder16Point code16;
    MvTrellisDecoder* code = &code8;
    double stateMetrics[16] = {};
    uint32_t stateSurvivors[16] = {};
    int tail = 3;
    int wordWidth = 17;

    bool reverse = false;
    bool parity = false;
    bool invert = false;
    bool amplitudeRatio = false;
    bool deinterleave = true;

    double speedMin = 0.25;
    double speedMax = 2.5;
    int spreadLimit = 2;

    int directionState = 0;
    MvPositionAcceptor acceptor;
};
