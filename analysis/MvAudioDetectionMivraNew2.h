// The current tempo estimator: spectral-flux onset curve while the track is fed,
// then autocorrelation and spectrum estimates, a DFT refinement and a beat tracker.
#pragma once

#include <memory>
#include <vector>

#include "analysis/MvAudioDetection.h"
#include "analysis/MvAudioFFT.h"

// A first-in first-out queue of float samples of fixed capacity; a write that
// does not fit is refused whole.
class MvSampleFifo {
public:
    explicit MvSampleFifo(int capacity);
    bool write(const float* samples, int count);
    // The oldest `count` samples, without removing them; null when fewer are stored.
    const float* peek(int count) const;
    void advance(int count);
    int getFilled() const { return writePos - readPos; }
    void reset() { readPos = writePos = 0; }

private:
    std::vector<float> data;
    int readPos = 0;
    int writePos = 0;
};

class MvAudioDetectionMivraNew2 : public MvAudioDetection {
public:
    static constexpr int kFftSize = 2048;
    static constexpr int kBinCount = kFftSize / 2 + 1;
    static constexpr int kHop = 100;
    static constexpr int kCurveRate = 441;          // curve values per second
    static constexpr float kPeriodFactor = 26460;   // 60 * kCurveRate: period = kPeriodFactor / bpm
    static constexpr float kBeatMark = 55.0f;

    explicit MvAudioDetectionMivraNew2(int smoothEnvelope);
    ~MvAudioDetectionMivraNew2() override;

    float getBpm() override { return bpm; }
    float getBpmAt(int) override { return bpm; }

    // Search range of a tempo hint: -1 76..150, -2 56..100, -3 101..195, a tempo
    // v from kMinHint to kMaxHint v-1..v+1; any other hint counts as -1.
    static constexpr int kMinHint = 30;
    static constexpr int kMaxHint = 298;
    static void tempoRange(int tempoHint, float* lo, float* hi);

    // The three estimates over an onset curve of z values (arrays hold at least
    // z + 1 values), at kCurveRate values per second. owner, when given, may call the
    // two autocorrelations off part-way (cancelRequested; the result is then 0).
    static float autocorrelationClassicAdaptive(const float onset[], int z, float lo, float hi,
                                                const MvAudioDetection* owner = nullptr);
    static float autocorrelationFFT(const float onset[], const float onset2[], int z, float lo, float hi,
                                    const MvAudioDetection* owner = nullptr);
    static float simpleFFT(const float onset[], int z, float lo, float hi);
    // F when F and Q agree within 2 BPM, otherwise A.
    static float chooseEstimate(float a, float f, float q);
    // DFT magnitude of values[0 .. count) at a fractional bin.
    static float goertzel(const float values[], int count, float bin);
    // Marks the beats of the best beat path through curve x with kBeatMark.
    // owner, when given, may call the marking off (cancelRequested) part-way.
    static void markBeats(const float x[], int z, float bpm, float marks[], const MvAudioDetection* owner = nullptr);

    int getBandStart() const { return bandStart; }
    int getBandEnd() const { return bandEnd; }
    const double* getSmoothingKernel() const { return smoothingKernel; }
    int getBufferedSamples() const { return sampleRing.getFilled(); }

protected:
    void onReset() override;
    void processBlock(const float mono[], int count, float curveA[], float curveB[]) override;
    int estimate(float curveA[], float curveB[], int count, int tempoHint, float marks[]) override;

private:
    void computeBandWeights();
    float tempoSearch(float curveA[], float curveB[], int z, int tempoHint, float marks[]);

    MvQuarnFFT fft;
    int fftSize = kFftSize;
    int binCount = kBinCount;
    std::unique_ptr<float[]> spectrumRe;
    std::unique_ptr<float[]> spectrumIm;
    std::unique_ptr<float[]> previousMagnitude;
    MvSampleFifo sampleRing;
    std::unique_ptr<float[]> window;
    std::unique_ptr<float[]> frame;  // the windowed 2048 samples being transformed
    float bpm = 0;
    int bandEnd = -1;
    int bandStart = 0;
    std::unique_ptr<double[]> binWeight;
    double smoothingKernel[66];
};
