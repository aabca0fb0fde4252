// MvBatchAnalyzer: analyses library files in the background, one at a time, so that
// tracks have tempo, duration, key and loudness gain before a deck ever loads them.
//
// The application's background analysis worker owns one and calls analyzeFile for
// each queued path; everything runs on that worker's thread. A file is decoded whole
// (44100 Hz stereo 16-bit, one-second blocks), fed to a track analyser and the results
// go to the music database with updateTrackAnalysis. The analyser shares the decoders'
// process-wide lock with the decks: one read of at most 88200 frames holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "analysis/MvAudioDetection.h"
#include "audio/CBaseCodec.h"
#include "audio/CDecoderSelector.h"
#include "common/MvString.h"

class MvBatchAnalyzer {
public:
    static constexpr int kBlockFrames = 44100;
    static constexpr int kFramesPerRead = 88200;
    static constexpr int kCurvePerBlock = 441;
    static constexpr int kMaxSeconds = 1200;  // longer files are skipped

    // The analyser the preference "UseOldBpmDetection" chooses, and the real decoders.
    explicit MvBatchAnalyzer(bool useOldBpmDetection);
    // Takes over a decoder front-end and an analyser (tests put fakes here); either
    // may be null, and then analyzeFile does nothing.
    MvBatchAnalyzer(std::unique_ptr<CDecoderSelector> decoder, std::unique_ptr<MvAudioDetection> detector);
    ~MvBatchAnalyzer();
    MvBatchAnalyzer(const MvBatchAnalyzer&) = delete;
    MvBatchAnalyzer& operator=(const MvBatchAnalyzer&) = delete;

    // A flag another thread sets to end the running analysis: it is read between blocks,
    // and an analysis it ended stores nothing. Null (the default): never stopped.
    void setStopFlag(const std::atomic<bool>* flag) { stopFlag = flag; }
    bool stopRequested() const { return stopFlag && stopFlag->load(std::memory_order_acquire); }

    // Key detection for the next files; off at construction.
    void setDetectMusicalKey(bool on) { detectMusicalKey = on; }
    // Analyses one file and stores the results in the database (when one is installed
    // and knows the path). A file that does not open, has no frames or has
    // 1201 × 44100 frames or more is skipped silently. A read that comes up short ends
    // the track there: the duration stored is what was decoded.
    void analyzeFile(const MvString& path);

    // How a file of `frames` frames is fed: `blocks` blocks of 44100 frames (the last
    // may be shorter), a curve of `curveLength` values, and with key detection the
    // blocks firstKeyBlock..lastKeyBlock feed the key detector, which is asked for
    // keyFrames frames (0, and no key blocks, without key detection).
    struct Plan {
        bool analyse = false;
        int blocks = 0;
        int curveLength = 0;
        int firstKeyBlock = 0;
        int lastKeyBlock = -1;
        int keyFrames = 0;
    };
    static Plan plan(int frames, bool detectKey);

    TAudioFormat format;
    std::unique_ptr<CDecoderSelector> decoder;
    std::unique_ptr<MvAudioDetection> detector;
    bool detectMusicalKey = false;
    const std::atomic<bool>* stopFlag = nullptr;
};
