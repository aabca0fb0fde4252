// The older tempo estimator, chosen by the preference "UseOldBpmDetection": a
// 132..215 Hz band-pass curve while the track is fed, then at finish the best whole
// tempo by windowed autocorrelation, a lag search and beat walks over the onset curve
// that adapt the period, forwards and backwards from the strongest peak. The walks
// that mark add 55 (a beat), 65 (the first beat missed before a gap) or 75 (the beat
// after a gap) to the caller's marks, which end up 33 values earlier.
#pragma once

#include "analysis/MvAudioDetection.h"
#include "analysis/MvBiquad.h"
#include "analysis/MvTempoMath.h"

class MvAudioDetectionMivra : public MvAudioDetection {
public:
    static constexpr int kChunk = 8820;          // samples filtered at a time
    static constexpr int kCurveRate = 441;       // curve values per second
    static constexpr float kPeriodFactor = 26460;  // period in values = kPeriodFactor / bpm
    static constexpr int kMarkShift = 33;

    explicit MvAudioDetectionMivra(int smoothEnvelope);
    ~MvAudioDetectionMivra() override;

    float getBpm() override { return bpm; }
    float getBpmAt(int) override { return bpm; }

    // What the last search found, for diagnostics and tests.
    struct Search {
        int seconds = 0;      // S: whole seconds of the track
        int windows = 0;      // N
        int windowSeconds = 0;
        int bestTempo = 0;    // the best whole tempo, 0 before the table was searched
        int multiple = 0;     // M: 1, 4, 8, or 16 when no part was positive
        int lag = 0;          // the lag search's best lag
        float firstTempo = 0; // t0
        int walks = 0;        // walks that held for more than 20 steps
        int refines = 0;      // refine steps run (the top one and one per gap)
    };
    const Search& getLastSearch() const { return last; }

    // The search of estimate over a normalised curve of z values (arrays of z + 1):
    // the tempo, 0 for a track of at most 9 seconds, -1 when no tempo of 10 or more
    // was found. marks (z values) receives the beat marks; may be null.
    float tempoSearch(const float curve[], int z, int tempoHint, float marks[]);

    // One beat walk over onset[0 .. z] (z + 1 values), as the search runs it: forwards
    // from start up to end, or backwards from start down to end. Returns the score;
    // *tempo the tempo when the walk held for more than 20 steps (else -1), *gap the
    // position after the gap at which a marking walk stopped (else -1).
    float walk(bool forwards, const float onset[], int z, float tempoIn, float start, int end, float peak, bool marking,
               float marks[], float* tempo, int* gap);
    // The refinement of the first tempo between two positions, and of every gap the
    // marking walks found (one after the other, not nested on the stack).
    void refine(const float onset[], int z, float tempo, float from, float to, float marks[]);
    // Moves every mark (a value above 50) kMarkShift values earlier and removes its
    // offset where it was.
    static void shiftMarks(float marks[], int z);
    // The value without its mark offset (55, 65 or 75).
    static float unmark(float value);

protected:
    void onReset() override {}
    void processBlock(const float mono[], int count, float curveA[], float curveB[]) override;
    int estimate(float curveA[], float curveB[], int count, int tempoHint, float marks[]) override;

private:
    MvFilterBank lowPass;
    MvFilterBank highPass;
    double smoothingKernel[kOnsetKernelLength];
    float bpm = 0;
    double searchSum = 0;
    int searchCount = 0;
    Search last;
};
