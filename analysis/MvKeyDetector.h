// Musical key detection of a track.
//
// The mono signal is cut into segments of 8192 samples; every segment is projected
// onto a bank of Gaussian-windowed cosines (12 pitch classes in each of 8 octaves)
// to get a chroma vector, which a KeyChromaAccumulator scores against the key
// profiles. Halfway through the announced part of the track the accumulator starts
// afresh, so the key reflects the second half of that part.
//
// Use: reset(frames, rate), any number of addSamples, getResult; reset again for the
// next track. A detector belongs to one thread at a time; the filter banks and the
// key cache it uses are shared process-wide and guarded.
#pragma once

#include "analysis/KeyProbabilityFilter.h"

#include <memory>
#include <vector>

// The analysis kernel for one rate argument (half the sample rate), shared by every
// detector: for each octave o (0..7), sample position k (0..8191) and pitch class l
// (0..11, from A) one value, stored as kernel[(o * 8192 + k) * 12 + l].
class KeyFilterBank {
public:
    static constexpr int kOctaves = 8;
    static constexpr int kWindowsPerOctave = 1;
    static constexpr int kSegmentSamples = 8192;

    explicit KeyFilterBank(int rateArgument);

    int rateArgument() const { return rateArgument_; }
    double value(int octave, int position, int pitchClass) const {
        return kernel_[(static_cast<size_t>(octave) * kSegmentSamples + position) * kKeyPitchClasses + pitchClass];
    }
    // The 8192 rows of 12 values of one octave.
    const double* octave(int o) const {
        return kernel_.data() + static_cast<size_t>(o) * kSegmentSamples * kKeyPitchClasses;
    }

private:
    int rateArgument_;
    std::vector<double> kernel_;
};

// The bank for a rate argument from the process-wide cache, built on first use and
// kept until the process ends. Safe from several threads at once. Never null.
const KeyFilterBank* getKeyFilterBank(int rateArgument);

class MvKeyDetector {
public:
    static constexpr int kSegmentSamples = KeyFilterBank::kSegmentSamples;
    // Two seconds at 44100 Hz.
    static constexpr int kFifoSamples = 88200;
    // Segments projected together in one pass over the filter bank.
    static constexpr int kBatchSegments = 10;

    MvKeyDetector();
    ~MvKeyDetector();
    MvKeyDetector(const MvKeyDetector&) = delete;
    MvKeyDetector& operator=(const MvKeyDetector&) = delete;

    // Starts a new analysis of keyFrames frames at sampleRate. A sample rate below 2
    // is refused (false, logged) and leaves the detector idle.
    bool reset(int keyFrames, int sampleRate);
    // Feeds frames of `stride` interleaved channels (1 for mono); only the first
    // channel is analysed. Returns the frame count.
    int addSamples(const float* samples, int frames, int stride);
    // Writes the key name ("A" .. "G#", "Am" .. "G#m"; the empty text when no key was
    // found) into out (at least 8 bytes) and ends the analysis. False, with the empty
    // text, when nothing was fed since reset.
    bool getResult(char* out);

    // State, for diagnostics and tests.
    int bufferedSamples() const { return kFifoSamples - fifoFree_; }
    int segmentsAnalysed() const { return segments_; }
    bool hasRestarted() const { return restarted_; }
    double elapsedSeconds() const { return elapsedSeconds_; }
    double keyWindowSeconds() const { return keyWindowSeconds_; }
    double segmentMs() const { return segmentMs_; }
    const KeyChromaAccumulator* accumulator() const { return accumulator_.get(); }

private:
    bool writeFifo(const float* samples, int count);
    void readFifo(float* samples, int count);
    void analyzeWaitingSegments();
    bool projectSegments(int count);
    void analyzeSegment(const double* chroma);

    // The sample FIFO: all-or-nothing writes, like the program's byte ring buffer.
    std::vector<float> fifo_;
    int fifoRead_ = 0;
    int fifoWrite_ = 0;
    int fifoFree_ = kFifoSamples;

    int sampleRate_ = 0;
    double keyWindowSeconds_ = 0.0;
    double segmentMs_ = 0.0;
    double elapsedSeconds_ = 0.0;
    int segments_ = 0;
    bool hasData_ = false;
    bool restarted_ = false;
    bool reportedBadSamples_ = false;
    double segmentChroma_[kKeyPitchClasses] = {};
    double batchChroma_[kBatchSegments * kKeyPitchClasses] = {};
    std::vector<float> chunk_;
    std::vector<float> batch_;
    const KeyFilterBank* bank_ = nullptr;
    std::unique_ptr<KeyChromaAccumulator> accumulator_;
};
