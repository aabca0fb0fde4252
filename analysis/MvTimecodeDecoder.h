// The timecode decoder a live input owns: for every step of 32 input samples it
// yields the medium's signed speed (1.0 = nominal forward), the signal level (0 to 1)
// and, when it can read one, the absolute position in symbols (-1 otherwise).
// Seven signal formats, `MvTimecodePreset` 0 to 6.
//
// processTimecodeBlock and setTimecodePreset allocate nothing, take no lock and
// log nothing, so both may run on the audio thread; the caller keeps a preset
// change from overlapping a block (the live input applies it between blocks).
#pragma once

#include "analysis/MvTimecodeCarrierTracker.h"
#include "analysis/MvTimecodeDemodulator.h"

#include <atomic>
#include <vector>

class MvTimecodeDecoder {
public:
    static constexpr int kTrackerSteps = 512;
    static constexpr int kDemodulatedSteps = 256;
    static constexpr int kSymbolValues = 704;
    static constexpr int kStepLength = 32;

    MvTimecodeDecoder(int bufferSize, double sampleRate);

    void setPreset(int preset);
    void setSensitivity(double value) { tracker.setSensitivity(value); }
    void setDecodePositions(bool on) { decodePositions = on; }
    // *steps: on entry the most steps wanted, on return the steps written.
    int processBlock(const float left[], const float right[], int frames, double speedOut[], double levelOut[],
                     double positionOut[], int* steps);

    int preset() const { return presetNumber; }
    int capacity() const { return static_cast<int>(workL.size()); }

private:
    // One piece of a block that fits every array; returns the steps written.
    int processPiece(const float left[], const float right[], int frames, double speedOut[], double levelOut[],
                     double positionOut[], int room, bool repeatWhenEmpty);

    MvTimecodeCarrierTracker tracker;
    MvTimecodeDemodulator demodulator;
    MvStereoRing delayLong{256};
    MvStereoRing delayShort{128};
    MvStereoRing* delay = &delayShort;
    double sampleRate;
    // 0 while a preset change is under way; a block that starts then does nothing.
    std::atomic<int> ready{1};
    std::vector<float> workL;
    std::vector<float> workR;
    double speed[kTrackerSteps] = {};
    double level[kTrackerSteps] = {};
    int spread[kTrackerSteps] = {};
    int bins[MvTimecodeDemodulator::kMaxBins] = {};
    double symbolsI[kSymbolValues] = {};
    double symbolsQ[kSymbolValues] = {};
    int words[kDemodulatedSteps] = {};
    double metrics[kDemodulatedSteps] = {};
    double positions[kDemodulatedSteps] = {};
    float kernelCos[MvCarrierCorrelator::kLength] = {};
    float kernelSin[MvCarrierCorrelator::kLength] = {};
    bool decodePositions = true;
    int presetNumber = 0;
    // The last step reported, repeated by a block in which no hop completes.
    double lastSpeed = 0.0;
    double lastLevel = 0.0;
    int lastSpread = 0;
};

MvTimecodeDecoder* createTimecodeDecoder(int bufferSize, double sampleRate);
void destroyTimecodeDecoder(MvTimecodeDecoder* decoder);
void setTimecodePreset(MvTimecodeDecoder* decoder, int preset);
void setTimecodeSensitivity(MvTimecodeDecoder* decoder, double value);
void setTimecodeDecodePositions(MvTimecodeDecoder* decoder, bool on);
int processTimecodeBlock(MvTimecodeDecoder* decoder, const float left[], const float right[], int frames,
                         double speedOut[], double levelOut[], double positionOut[], int* steps);
