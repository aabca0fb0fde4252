// CSoundSource: the deck player, one per deck.
//
// A deck decodes the loaded track into memory in one-second blocks of interleaved
// stereo 16-bit samples at 44100 Hz on its decoder worker and plays from those blocks
// on the audio thread (Render) at any speed, with loops, cues and key lock. A stretch
// worker keeps a time-stretched copy ahead of the play head for the key-lock path,
// and a one-shot analysis thread measures tempo, key and loudness once every block
// has been decoded.
//
// Units: positions and lengths are frames at 44100 Hz; speeds are play-rate factors
// (1.0 normal, negative backwards); pitch is in 0.01 % (10000 = +100 %); key shift in
// cents.
//
// The class is split over several files:
//   CSoundSource.cpp        construction, transport, getters and setters, markers
//   CSoundSourceRender.cpp  the render paths (Render)
//   CSoundSourceLoad.cpp    loading, block decoding, the workers, the stretch rings
//   CSoundSourceCues.cpp    cues, hot cues, loops, automatic cue points
//   CSoundSourceDetails.cpp the track's details in the music database, play reports
//   CSoundSourceTempo.cpp   tempo, pitch, bend, sync, beat phase, key shift
//   (scratching, jog and beat skipping go into a file of their own)
//
// Threads and memory (read this before touching a field):
// - The audio thread runs Render and PrepareRender. It takes no lock, allocates
//   nothing, logs nothing; it wakes workers only through `wakeRelay`.
// - The GUI and render threads call the operations; they write the atomic fields
//   below, which the next audio block picks up.
// - Decoded blocks and the waveform arrays are read without a lock by the audio
//   thread, the stretch worker, the analysis thread and callers such as CopyFrames
//   and GetBPM. They are published through atomic pointers (`blocks`, `waveform`)
//   and read only inside a reader section of `memoryGate` (MvReaderSection). Only
//   the decoder worker (and the destructor) frees them, always in this order:
//   unpublish (store null), `memoryGate.waitForReaders()`, free. A section that
//   began earlier has ended by then; a later one finds null and reads silence. Block
//   fields that change after publication (pins, tempo) are atomics.
// - The envelope is written by the decoder worker (per block, under the waveform
//   lock) and by the analysis thread (after finish, under the waveform lock) while
//   `envelopeReady` is off; the audio thread reads it only while `envelopeReady` is
//   on. Whoever writes it later clears `envelopeReady`, waits for readers, writes
//   under the waveform lock and sets the flag again (BeginEnvelopeWrite /
//   EndEnvelopeWrite). The display reads envelope and curveA under the waveform lock.
// - Texts and the two details records are guarded by `detailsLock` (never taken on
//   the audio thread).
// - The stretch rings are written only by the stretch worker (stretchMutex held) and
//   read by the render through ReadStretchRing, which validates against the ring's
//   generation counter; see TStretchRing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/CAudioSignalSource.h"
#include "audio/CBaseCodec.h"
#include "audio/MvBoundedQueue.h"
#include "audio/MvReaderGate.h"
#include "audio/MvSliderMarker.h"
#include "common/MvString.h"
#include "common/MvThread.h"
#include "library/MvTrackDetails.h"

class CDecoderSelector;
class MvAudioDetection;
class MvRingBuffer;
class MvWakeRelay;
namespace RubberBand {
class RubberBandStretcher;
}

// What a deck is built from. The defaults are the program's; tests replace the
// decoder front-end and the analyser and may run the workers' bodies themselves.
struct CSoundSourceServices {
    // The decoder front-end of the deck; default CDecoderSelector (deck index).
    std::function<std::unique_ptr<CDecoderSelector>(int deckIndex)> makeDecoder;
    // A new analyser; default createAudioDetection (1, useOldBpmDetection).
    std::function<MvAudioDetection*(bool useOldBpmDetection)> makeAnalyser;
    // False: no worker threads are started; the caller runs DecoderThread and
    // TimeStretchThread, and the analysis runs inside the decoder pass that finishes
    // decoding the track.
    bool startWorkers = true;
};

class CSoundSource : public CAudioSignalSource {
public:
    // ---- constants ---------------------------------------------------------------
    static constexpr int kMaxBlocks = 20000;         // block table: 20000 s, about 5 h 33 min
    static constexpr int kBlockFrames = 44100;       // one second per block
    static constexpr float kSampleScale = 0.00003f;  // 16-bit sample -> float
    static constexpr int kKeepAllMaxFrames = 30 * 60 * 44100;  // 79380000: 30 minutes
    static constexpr int kPointsPerBlock = 441;      // waveform values per block (one per 100 frames)
    static constexpr int kMinAnalysisPoints = 1324;  // about 3 s
    static constexpr int kGainLength = 441;          // fade length, 10 ms
    static constexpr int kHotCueCount = 12;
    static constexpr int kCueInIndex = 10;
    static constexpr int kCueOutIndex = 11;
    static constexpr int kSavedLoopCount = 5;
    static constexpr int kMarkerCount = 32;
    static constexpr int kLoopQuantum = 64;          // 1/64 beat units per beat
    static constexpr int kRingFrames = 705600;       // 16 s per key-lock ring
    static constexpr int kRingBufferBytes = 352800;  // 44100 stereo float frames
    static constexpr int kStretchChunkFrames = 22050;
    static constexpr int kDecodeFramesPerRead = 88200;
    static constexpr int kPlayEventCapacity = 256;
    static constexpr int kDecoderPeriodMs = 157;
    static constexpr int kStretchPeriodMs = 110;
    static constexpr int kSplicerPeriod = 3528;
    static constexpr int kSplicerWindow = 400;

    // Load status values (an event for the deck's displays; see TakeLoadStatus).
    enum : int {
        kLoadNothing = 0,
        kLoadLoading = 1,
        kLoadOpened = 2,
        kLoadFailed = 4,
        kLoadDecoding = 8,
        kLoadAnalysing = 16,
        kLoadReady = 32,
        kLoadDownloading = 0x2000,
    };
    enum : int { kPathDirect = 0, kPathKeyLock = 1 };
    // Play event types (as MvBrightCrate::PlayEventType).
    enum : int { kEventPlay = 0, kEventPause = 1, kEventSeek = 2, kEventEject = 3 };
    // Wake relay slots.
    enum : int { kWakeDecoder = 0, kWakeStretch = 1 };

    // One play event of a streamed track: type, start frame, end frame or -1.
    struct TQueueItemPlayEvent {
        int32_t type;
        int32_t start;
        int32_t end;
    };

    // One second of decoded track. samples and framesDecoded are written before the
    // block is published and never after; frames past framesDecoded are silence.
    struct TBlock {
        int16_t samples[kBlockFrames * 2];
        int framesDecoded = 0;
        std::atomic<int> pinCount{0};
        std::atomic<int> tempoValid{0};
        std::atomic<float> tempo{0.0f};  // beats per minute at the block's first frame
    };

    // The three per-100-frame arrays of a track, each pointCount + 1 values.
    struct TWaveform {
        int pointCount = 0;
        int framesCovered = 0;
        std::unique_ptr<float[]> envelope;  // overview waveform; beat marks above 50
        std::unique_ptr<float[]> curveA;
        std::unique_ptr<float[]> curveB;
    };

    // One key-lock ring: the last 16 s of stretched sound as a circular array of
    // kRingFrames stereo float frames. Only the stretch worker writes it. The
    // bookkeeping (start, end, offset, written, ratio, pitch ratio) changes only while
    // `generation` is odd; readers copy, then check that the generation did not move
    // (ReadStretchRing). New audio is written only beyond `end`: when the ring is full
    // the oldest frames are first released (start and offset move on) and then
    // overwritten, so a validated read never sees a torn frame. Samples are accessed
    // as relaxed atomics.
    struct TStretchRing {
        // Freed with std::free: made by calloc, whose fresh pages the system zeroes
        // when they are first touched (a deck costs no 11 MB of clearing at start-up).
        struct FreeFrames {
            void operator()(float* p) const { std::free(p); }
        };
        std::unique_ptr<float[], FreeFrames> frames;  // kRingFrames x 2
        std::unique_ptr<MvRingBuffer> collect;  // the stretcher's output, kRingBufferBytes
        std::atomic<unsigned> generation{0};
        std::atomic<int> start{0};    // source frame of the oldest frame held
        std::atomic<int> end{0};      // source frame after the newest frame held
        std::atomic<int> offset{0};   // ring index of the frame that belongs to start
        std::atomic<int> written{0};  // frames held, up to kRingFrames
        std::atomic<double> ratio{1.0};       // source frames per ring frame
        std::atomic<double> pitchRatio{0.0};
        int feedPosition = 0;  // next source frame for the stretcher (worker only)
    };

    // ---- construction --------------------------------------------------------------
    CSoundSource(int deckIndex, MvString name, const CSoundSourceServices& services = {});
    ~CSoundSource() override;
    CSoundSource(const CSoundSource&) = delete;
    CSoundSource& operator=(const CSoundSource&) = delete;

    // ---- CAudioSignalSource (audio thread) ----------------------------------------
    void Render(float* frames, int count) override;
    void ClearBuffer(float* buffer, int count) override;
    float GetBPM() override;
    int GetPosition() override;
    int GetLength() override;
    void PrepareRender(int stage) override;

    // ---- transport and getters (CSoundSource.cpp) ---------------------------------
    // Files a load request; false while one is pending. details: the track record to
    // use, or null to look the path up in the music database.
    bool LoadSong(MvString path, bool playAfterLoad, const MvTrackDetails* details);
    void PlayPause(int state);  // 1 play, 0 pause, -1 toggle
    void Stop();                // stop and return to frame 0
    void SetPosition(double frame);
    int IsPlaying();
    int GetPlayPosition();
    int GetDecodedPercent();
    MvString GetArtist();
    MvString GetTitle();
    MvString GetRequestedPath();
    void StoreSongEq(float low, float mid, float high, float gain);
    void GetSongEq(float* low, float* mid, float* high, float* gain);
    // Fills the marker array and sorts it by position. Render thread only (one caller).
    void GetMarkers(MvSliderMarker** list, int* count);
    void CopyFrames(float* out, int startFrame, int count);
    void LockWaveformData();
    void UnlockWaveformData();
    // The waveform arrays and their point count; only between LockWaveformData and
    // UnlockWaveformData. Null / 0 without a track.
    const float* GetWaveformEnvelope() const;
    const float* GetWaveformCurveA() const;
    int GetWaveformPointCount() const;
    // What the waveform displays read besides the curves (any thread): the loop
    // (playing; start set with its end pending; start and end frames) and the speed
    // the picture scrolls at, the magnitude of the speed ratio, or of the ratio from
    // before a running pitch bend.
    void GetDisplayLoop(bool* active, bool* startPending, int* start, int* end) const {
        if (active) *active = loopActive.load() != 0;
        if (startPending) *startPending = loopInSet.load() != 0;
        if (start) *start = loopStart.load();
        if (end) *end = loopEnd.load();
    }
    double GetDisplaySpeed() const {
        const bool bending = bendDown.load() != 0 || bendUp.load() != 0;
        const double s = bending ? bendSavedSpeed.load() : currentSpeed.load();
        return s < 0 ? -s : s;
    }
    bool IsStreamTrack();
    void SetAutoCue(bool on);
    void SetSoftAutoCue(bool soft, float cueInLevelDb, float cueOutLevelDb);
    void SetDetectKey(bool on);
    void SetSlipLoopMode(int mode);
    void SetOldBpmDetection(bool on);
    void SetHighQualityTimeStretch(int on);
    void SetKeyLock(int on);
    int GetKeyLock();
    // The display's side of the load status: the value posted since the last call,
    // which is reset to 0.
    int TakeLoadStatus();
    float GetDownloadFraction();
    MvString GetLoadErrorText();
    // What the user is told of the last open beside its status (a video whose pictures
    // can not be shown, say); empty when nothing. Taking it clears it.
    MvString TakeLoadNoticeText();
    // Queues a play (or pause) event for a streamed track.
    void NotifyPlayState(int playing);

    // ---- loading, decoding and workers (CSoundSourceLoad.cpp) ---------------------
    bool OpenSource();
    void CloseSource();
    bool DecodeBlock(int block);
    void FreeBlock(int block, bool force = false);
    // The decoder delivered audio only up to `frames`, short of the length the file
    // gave: the track ends there (decoder worker). False when nothing changed.
    bool EndTrackAt(int frames);
    void DecoderThread();
    void TimeStretchThread();
    void FillStretchRing(int ring, int frames, bool reset, int start);
    // clearFrames false: the rings' frames are known to be zero (just made).
    void ResetStretchRing(int ring, bool clearFrames = true);
    void ReadFramesAsFloat(int startFrame, int count, float* out);
    // One stored frame 0 <= f < length as floats; silence when its block is not decoded.
    // Only inside a reader section.
    void ReadStoredFrame(long long f, float& l, float& r) const {
        const int block = int(f / kBlockFrames);
        if (block >= kMaxBlocks) return;
        if (const TBlock* b = blocks[block].load()) {
            const int o = int(f % kBlockFrames) * 2;
            l = float(b->samples[o]) * kSampleScale;
            r = float(b->samples[o + 1]) * kSampleScale;
        }
    }
    void detectAudioFeatures();
    void JumpTo(double frame);
    bool OnStreamProgress(float fraction);
    bool OnStreamLoaded(std::shared_ptr<std::istream> stream, const char* error, bool showError);
    // Copies count frames of ring i, starting at source frame p; false (nothing
    // usable) when the ring does not hold that range.
    bool ReadStretchRing(float* frames, int count, double p, int ring);
    // The key block range of a track of the given length in seconds: first block
    // fraction f and span s.
    static void KeyBlockRange(double seconds, double* f, double* s);
    // Frees the blocks unpublished by FreeBlock after a grace period (decoder worker).
    void FlushRetiredBlocks();
    // Around a write of the envelope after analysis (see the file comment).
    void BeginEnvelopeWrite();
    void EndEnvelopeWrite();

    // ---- details and play reports (CSoundSourceDetails.cpp) -----------------------
    bool loadDetailsFromDatabase();
    void saveDetailsToDatabase();
    // Queues an event when the streaming-service client exists and the deck holds a
    // stream. Any thread; never allocates or waits.
    void QueuePlayEvent(int type, int start, int end);
    // Pops and reports every queued event (decoder worker).
    void ReportPlayEvents();

    // ---- tempo, pitch and beat phase (CSoundSourceTempo.cpp) ----------------------
    void SetPitch(int pitch);
    void SetDirection(int direction);
    void UpdateBeatPhase();
    void ApplyPhaseCorrection();
    void NudgePosition(float frames);

    // ---- cues and loops (CSoundSourceCues.cpp) -------------------------------------
    void DetectAutoCue(bool soft, float cueInLevelDb, float cueOutLevelDb);
    static float FastLog2(float x);
    static float FastLog10(float x);

    // ---- the render (CSoundSourceRender.cpp) ---------------------------------------
    void RenderDirect(float* frames, int count);

    // ================================================================================
    // Fields. Public: the action layer and the displays read several directly.
    // ================================================================================

    // identity
    const int deckIndex;
    const MvString name;
    CSoundSourceServices services;

    // -- decoded audio
    std::atomic<TBlock*> blocks[kMaxBlocks] = {};
    std::atomic<uint8_t> decodedFlags[kMaxBlocks] = {};   // decoded at least once (0 when freed)
    std::atomic<uint8_t> analysedFlags[kMaxBlocks] = {};  // fed to the analyser
    std::atomic<int> blockFrames{kBlockFrames};
    std::atomic<int> blockCount{0};
    std::atomic<int> length{0};  // track length in frames
    MvReaderGate memoryGate;     // see the file comment
    std::vector<TBlock*> retiredBlocks;  // unpublished, freed after a grace period (decoder worker)

    // -- load state
    std::atomic<int> loadStatus{0};
    std::atomic<uint8_t> loadRequest{0};
    std::atomic<bool> playAfterLoad{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> closedFlag{false};  // set by CloseSource
    std::atomic<bool> sourceOpen{false};
    std::atomic<bool> sourceReady{true};
    // The stream the streaming-service client handed over (null: none, or dropped by a
    // new load); read without a lock. streamHold keeps it readable, shared with the
    // client (under streamMutex), until the decoder worker takes it for the open track
    // (openStream) or drops it as stale; openStream goes when the track is closed.
    std::atomic<std::istream*> stream{nullptr};
    std::mutex streamMutex;
    std::shared_ptr<std::istream> streamHold;
    std::shared_ptr<std::istream> openStream;  // decoder worker only
    std::atomic<bool> streamTrack{false};
    std::atomic<int> streamRequests{0};  // downloads asked of the client (cancelled at teardown)
    std::atomic<float> downloadFraction{0.0f};
    std::atomic<bool> detailsValid{false};
    MvLock detailsLock;            // guards the texts and the two details records
    MvString requestedPath;        // path or streamed location of the last LoadSong
    MvString openedPath;           // the requested path of the open track
    MvString lastStreamedLocation; // decoder worker only
    MvString loadErrorText;
    MvString loadNoticeText;       // see TakeLoadNoticeText
    MvTrackDetails currentDetails;
    MvTrackDetails desiredDetails;

    // -- analysis
    std::unique_ptr<MvAudioDetection> analyser;  // decoder worker and analysis thread, never at once
    std::atomic<bool> oldBpmDetection{false};
    std::atomic<bool> analyserMethodChanged{false};
    std::atomic<bool> detectKey{false};
    int keyBlockFirst = 0, keyBlockLast = -1;  // decoder worker only
    MvLock waveformLock;
    std::atomic<TWaveform*> waveform{nullptr};
    std::atomic<bool> envelopeReady{false};
    std::atomic<float> forcedTempo{-1.0f};
    std::atomic<bool> keepAllBlocks{true};
    std::atomic<int> blocksAnalysed{0};
    std::atomic<bool> analysisDone{false};
    std::atomic<float> tempo{0.0f};
    std::atomic<bool> tempoKnown{false};
    std::atomic<bool> analysisStarted{false};
    // The loudness gain measured for the open track (a later re-analysis measures
    // none and keeps this one).
    std::atomic<bool> measuredGainValid{false};
    std::atomic<float> measuredGain{0.0f};

    // -- transport and speed
    std::atomic<double> position{0.0};
    std::atomic<double> pendingJump{-1.0};
    // Where the open put the play position (the cue-in point with auto cue, else 0).
    std::atomic<double> openedAt{0.0};
    std::atomic<int> playing{0};
    std::atomic<int> direction{1};
    std::atomic<int> pitch{0};
    std::atomic<double> nominalSpeed{1.0};
    std::atomic<double> stretchSpeed{1.0};
    std::atomic<double> targetSpeed{1.0};
    std::atomic<double> lastTarget{1.0};
    std::atomic<double> currentSpeed{1.0};
    std::atomic<double> speedStep{0.0};
    std::atomic<int> brake{0};
    std::atomic<int> analogControl{0};
    std::atomic<int> instantStop{0};
    std::atomic<int> momentum{0};
    std::atomic<int> gainCounter{0};
    int gainLength = kGainLength;
    float lastOutput[2] = {0, 0};  // audio thread only

    // -- cues and loops
    std::atomic<int> hotCues[kHotCueCount] = {};
    // The hot cue holds a pin on its blocks (set by SetHotCue; cues read from the
    // database or found by the auto cue hold none).
    std::atomic<bool> hotCuePinned[kHotCueCount] = {};
    std::atomic<int> selectedHotCue{0};
    int cueMode = 2;
    std::atomic<int> cueReturnPending{0};
    std::atomic<int> movedByScratch{0};
    std::atomic<int> cuePreview{0};
    std::atomic<int> cueButtonState{-1};
    std::atomic<bool> autoCue{true};
    std::atomic<bool> softAutoCue{false};
    std::atomic<float> autoCueInLevel{-10.0f};
    std::atomic<float> autoCueOutLevel{-12.0f};
    std::atomic<int> loopActive{0};
    std::atomic<int> loopInSet{0};
    std::atomic<int> cachedBeatLength{0};
    std::atomic<int> loopStart{0}, loopEnd{0}, loopLength{0};
    std::atomic<int> pendingLoopStart{0}, pendingLoopEnd{0}, pendingLoopLength{0};
    std::atomic<int> lastLoopStart{0}, lastLoopEnd{0}, lastLoopLength{-1};
    std::atomic<int> pendingLoopChange{0};
    std::atomic<int> savedLoops[kSavedLoopCount][2] = {};  // start, end; -1 empty
    std::atomic<int> slipMode{0};
    std::atomic<double> slipAccumulator{0.0};
    std::atomic<int> passCount{0};
    std::atomic<int> exitAfterPass{0};
    int loopQuantum = kLoopQuantum;
    std::atomic<bool> displayRefresh{false};

    // -- beat phase and sync
    std::atomic<int> phasePosition{0};
    std::atomic<int> phaseBeatLength{22050};
    std::atomic<float> beatFraction{0.0f};
    std::atomic<int> beatInBar{-1};
    std::atomic<int> phaseCorrectionPending{0};
    std::atomic<CSoundSource*> syncMaster{nullptr};
    // A beat the phase search inferred one beat before a mark it found further on
    // (envelope point; -1 none). The audio thread keeps it here instead of writing it
    // into the envelope, which other threads read.
    std::atomic<int> inferredBeatPoint{-1};

    // -- tempo, bend and fast search
    std::atomic<int> bendDown{0}, bendUp{0}, jogNudge{0};
    std::atomic<int> bendDownTimer{-1}, bendUpTimer{-1};
    std::atomic<double> bendSavedSpeed{1.0};
    std::atomic<int> bendSavedPitch{0};
    std::atomic<float> bendAmount{0.0f};
    std::atomic<int> bendLimit{0};
    std::atomic<int> fastSearchBack{-1}, fastSearchForward{-1};

    // -- key lock and the stretch worker
    std::atomic<int> highQualityTimeStretch{0};
    std::atomic<int> keyLock{0};
    std::atomic<int> keyShift{0};
    std::atomic<double> pitchRatio{1.0};
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;  // stretchMutex
    std::mutex stretchMutex;  // held by the stretch pass and by every other ring reset
    TStretchRing rings[2];
    std::atomic<int> activeRing{0};
    std::atomic<double> stretcherSpeed{1.0};  // the values last given to the stretcher
    std::atomic<double> stretcherPitch{1.0};
    std::vector<float> stretchIn;   // de-interleaved stretcher input (stretch worker)
    std::vector<float> stretchOut;  // stretcher output
    std::vector<float> stretchFrames;  // interleaved frames (stretch worker)

    // -- the render's state
    std::atomic<int> renderPath{kPathDirect};
    // The ring the last key-lock render read.
    std::atomic<int> lastRenderRing{0};
    std::unique_ptr<float[]> scratchBlock;  // kMaxRenderFrames x 2 (audio thread)
    std::atomic<int> splicerOffset{0}, splicerCorrection{0};
    int splicerCounter = 0, splicerCandidate = 0, splicerReference = 0, splicerFade = 0;  // audio thread

    // -- jog and scratch
    std::atomic<int> scratching{0}, touchScratch{0}, jogTouched{0}, scratchMode{0};
    std::atomic<int> wasPlaying{0};
    std::atomic<int> scratchStartFrame{0};
    std::atomic<int> scratchStartCoordinate{0}, scratchLastCoordinate{0};
    std::atomic<int> accumulatedMovement{0};
    std::atomic<int> frameDeltaMode{0};
    std::atomic<int> lastMovement{0};
    std::atomic<float> touchMovement{0.0f};
    std::atomic<float> touchStep{1.0f};
    std::atomic<int> idleTicks{0};
    std::atomic<int> touchDirection{0};
    std::atomic<int> barSkipAccumulator{0};

    // -- markers of the overview display (GetMarkers)
    MvSliderMarker markers[kMarkerCount];

    // -- play events of streamed tracks
    MvBoundedQueue<TQueueItemPlayEvent> playEvents{kPlayEventCapacity};
    std::atomic<int> droppedPlayEvents{0};  // pushes refused by a full queue

    // -- workers
    std::unique_ptr<CDecoderSelector> decoder;  // decoder worker only
    TAudioFormat audioFormat;
    std::atomic<bool> decoderBusy{false};
    std::unique_ptr<MvWakeRelay> wakeRelay;
    std::unique_ptr<MvWorkerThread> decoderWorker;
    std::unique_ptr<MvWorkerThread> stretchWorker;
    std::unique_ptr<MvThread> analysisThread;  // decoder worker

private:
    static void DecoderThreadCallback(void* deck);
    static void TimeStretchThreadCallback(void* deck);
    static void AnalysisThreadCallback(void* deck);
    MvAudioDetection* MakeAnalyser(bool useOldBpmDetection);
    // The deck is about to close its track: a running analysis is of no use.
    bool AnalysisCalledOff() const;
    void StartAnalysis();
    void EndLoopForStop();
    void WakeDecoder();
    // Clears what belongs to a track rather than to the deck: hot cues, saved and
    // last loops, the forced tempo (decoder worker, after a save or before a load).
    void ResetTrackState();

    // Render paths, cues and loops
public:
    // ---- the render paths (CSoundSourceRender.cpp; audio thread) ------------------
    // The key-lock path: plays the active stretch ring. Without advance the position
    // stays where it was.
    void RenderKeyLock(float* frames, int count, bool advance);
    // Reads count frames of the active ring at the position (cross-fading after a ring
    // switch); the result is the ring's ratio (source frames per ring frame).
    double RenderFromStretchRing(float* frames, int count, bool advance);
    // Similarity of the `length` frames from `start` with those `shift` frames away;
    // 0 when a window leaves the track or touches audio that is not decoded.
    float Correlate(int start, int length, int shift);
    // Writes "dsp thread wake now" for key-lock blocks that found the stretcher behind
    // since the last call, at most once a second. Stretch worker (never the audio thread).
    void ReportStretchStarvation();

    // ---- cues, hot cues and loops (CSoundSourceCues.cpp) ---------------------------
    void CuePress();
    void CueRelease();
    void PlayFromCue();
    bool CanSetCue();
    void SelectHotCue(int index);           // 0..11
    void SetHotCue(int frame, int index);   // index -1: the selected one
    void SetCuePoint();
    void ClearHotCue();
    int GetHotCue(int index);               // index -1: the selected one
    int GetSelectedHotCue();
    int GetCueIn();
    int GetCueOut();
    // Loop lengths in beats are counted in 1/64 beat.
    bool SetBeatLoop(int beats64, bool snap);
    bool LoopBack(int beats64);
    bool LoopInOut();
    void ExitLoop(bool now);
    void Reloop();
    bool MoveLoop(int frames);
    bool ResizeLoop(int frames);
    void RecallSavedLoop(int slot);         // 0..4
    void SetSavedLoop(int slot, int start, int end);
    int GetSavedLoopStart(int slot);
    int GetLoopLength();                    // -1 without a loop
    int GetLoopBeats();                     // a power of two; 0 without a loop
    float GetBeatLength();                  // frames per beat; 0 while loading
    int FramesToLoopBeats(int frames, bool pow2);
    // A frame near the play position on a beat mark of the waveform (within `back`
    // frames before and `forward` after it; forward -1: as back), else the position.
    int FindBeatMark(int back, int forward);
    // A loop may end or change now: loops shorter than a beat only after whole beats.
    bool IsQuantumBoundary();
    void UnpinBlock(int block);
    void PinBlocksAround(int frame);
    void UnpinBlocksAround(int frame);
    // Releases the pins hot cue i holds, if any (the frame stays).
    void ReleaseHotCuePin(int index);
    // The pins the pinned hot cues hold on a block (for a block decoded anew).
    int HotCuePinsOn(int block);
    // The loop length in 1/64 beats as a power of two for a beat of b frames; 0 when
    // either is 0 or less, or when the loop is shorter than 1/64 beat.
    static int LoopBeatsOf(int frames, int beatLength);

    // Work blocks of the render for a ring switch and for the turn of a loop in the
    // key-lock path (the path switch uses scratchBlock).
    std::unique_ptr<float[]> ringSwitchBlock{new float[size_t(kMaxRenderFrames) * 2]()};
    std::unique_ptr<float[]> loopTurnBlock{new float[size_t(kMaxRenderFrames) * 2]()};
    // Key-lock blocks that found the stretcher behind, not yet reported.
    std::atomic<int> stretchStarved{0};
    long long lastStarvationLogMs = -1;  // stretch worker
    // The direct path holds the position at an end of the track and lets the last
    // value fade out across blocks (audio thread).
    bool heldAtTrackEnd = false;
    // The key-lock path found the rings behind the play head and is fading the last
    // frame heard out; the next block it can serve fades in (audio thread).
    bool ringMissed = false;
    void FadeOutRingMiss(float* out, int count, bool advance);
    void FadeInAfterRingMiss(float* out, int count, bool advance);

private:
    // Loops and cues need a ready, open track that is not being replaced.
    bool TrackReady();
    // The selected hot cue's frame; 0 without a track or for an invalid index.
    int SelectedCueFrame();
    // Makes the pending loop the active one (the render, at a quantum boundary).
    void TakeOverPendingLoop();
    // Ends the active loop after its passes (the render, at a quantum boundary); the
    // result is how far slip mode moves the position on.
    double EndLoopAfterPass();
    // Starts the given loop as the active and the pending one.
    void StartLoop(int start, int end);

    // Tempo, pitch, scratching and details
public:
    // ---- tempo, pitch, bend, sync and key shift (CSoundSourceTempo.cpp) -----------
    // Controller, script and database values are range-checked here: the pitch is
    // held to -10000..10000 (speed 0..2), the key shift to -1200..1200 cents, the
    // live input's speed to -4..4; a value that is not finite is ignored.
    static constexpr int kMaxPitch = 10000;
    static constexpr int kMaxKeyShift = 1200;
    static constexpr double kMaxAnalogSpeed = 4.0;
    int GetPitch();
    void PitchBendDownStart();
    void PitchBendDownStop();
    void PitchBendUpStart();
    void PitchBendUpStop();
    void UpdatePitchBend();  // once per application tick
    void FastSearchBackStart();
    void FastSearchBackStop();
    void FastSearchForwardStart();
    void FastSearchForwardStop();
    void SetBrake(int on);
    void SetAnalogControl(int on);
    void SetAnalogSpeed(double speed);  // audio thread (the live input's render)
    bool MatchTempo(CSoundSource* other);
    bool SyncToDeck(CSoundSource* other);
    void GetBeatPhase(int* phase, int* beatLength, float* fraction, int* barBeat);
    void SetKeyShift(int cents);
    double GetKeyShift();
    int GetKey();
    int GetShiftedKey();

    // ---- scratching, jog and beat skipping (CSoundSourceScratch.cpp) --------------
    static constexpr int kPlatterFrames = 31;      // frames per platter unit
    static constexpr int kJogFrames = 41;          // frames per jog unit
    static constexpr double kPlatterSpeedFrames = 2250.0;  // distance / this = speed
    static constexpr double kJogSpeedFrames = 1890.0;
    void ScratchStart(int coordinate, int frameDelta);
    void ScratchMove(int value);
    void ScratchEnd();
    void ScratchTick(int idleLimit);  // the 25 ms application worker
    void TouchScratchStart();
    void TouchScratchEnd();
    void SetJogTouch(int touched);
    void Jog(int value, int previous, int encoding, int forceScratch, int resolution);
    void SkipBarsByJog(int movement, int range);
    void SkipBeat();
    void SkipBeatPrev();
    void SkipBar();
    void SkipBarPrev();

    // ---- details (CSoundSourceDetails.cpp) ------------------------------------------
    // t: a tempo (0 < t < 1000), or -1 (search 76..150), -2 (56..100), -3 (101..195).
    void SetForceLockBPM(float t);
    // A forced tempo the deck accepts from the shell or the database.
    static bool IsValidForcedTempo(float t);

    // Serialises the read-modify-write of the speed controls (pitch, bend, scratch
    // and jog) between the GUI thread, the render thread and the 25 ms worker, so
    // that a release can never be overwritten by a step that began before it. Never
    // taken on the audio thread; nothing that holds it takes another deck's.
    std::mutex speedControlMutex;
    // Counts forced-tempo requests: an analysis that began before one discards its
    // tempo and beat marks, and the decoder worker starts a new one.
    std::atomic<unsigned> tempoRequests{0};
    // The analyser is told of a forced tempo on the thread that owns it.
    std::atomic<bool> analyserPreparePending{false};
    // Held by SetForceLockBPM for its whole envelope change and by the analysis from
    // the write-back of its results to EndEnvelopeWrite, so that the two writers of
    // the envelope never overlap.
    std::mutex envelopeWriteMutex;

private:
    void SetPitchLocked(int pitch);
    void BendStopLocked(bool down);
    void BendStartLocked(bool down);
    void TouchScratchStartLocked();
    void TouchScratchEndLocked();
    int ClampToTrack(double frame);
    bool SkipBeatStep(bool withTarget);  // false: against the target speed
};
