// The deck player: loading, block decoding, the decoder, stretch and analysis workers
// and the key-lock rings.
#include "audio/CSoundSource.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "analysis/MvAudioDetection.h"
#include "analysis/MvKeyIndex.h"
#include "audio/CDecoderSelector.h"
#include "audio/MvBrightCrate.h"
#include "common/MvLog.h"
#include "common/MvRingBuffer.h"
#include "library/MvMusicDatabase.h"

namespace {

int roundToInt(double v) { return int(std::rint(v)); }

// A tempo the beat maths can divide by: anything else counts as no tempo.
bool usableTempo(float t) { return std::isfinite(t) && t >= 1.0f && t < 1000.0f; }

// Frees blocks in batches: every grace period costs a wait for the readers.
constexpr size_t kRetireBatch = 64;

// The bookkeeping of a stretch ring changes only while its generation is odd.
class RingChange {
public:
    explicit RingChange(CSoundSource::TStretchRing& r) : ring(r) {
        ring.generation.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    ~RingChange() { ring.generation.fetch_add(1, std::memory_order_release); }

private:
    CSoundSource::TStretchRing& ring;
};

inline void storeSample(float* p, float v) { std::atomic_ref<float>(*p).store(v, std::memory_order_relaxed); }
inline float loadSample(float* p) { return std::atomic_ref<float>(*p).load(std::memory_order_relaxed); }

}  // namespace

// ---- LoadSong ---------------------------------------------------------------------------

bool CSoundSource::LoadSong(MvString path, bool playAfter, const MvTrackDetails* details) {
    MvLockExclusive lock(&detailsLock);
    if (loadRequest.load()) return false;
    PlayPause(0);
    sourceReady = false;
    loadStatus = kLoadLoading;
    blocksAnalysed = 0;
    analysisDone = false;
    requestedPath = path;
    stream = nullptr;
    if (details) {
        desiredDetails = *details;
        detailsValid = true;
    } else {
        MvMusicDatabase* db = MvMusicDatabase::getInstance();
        detailsValid = db && db->getTrackByIdOrPath(-1, path, &desiredDetails);
    }
    if (!detailsValid) {
        debugLog("error: desiredSong_Details NOT VALID ! (deck id=%d)", deckIndex);
        desiredDetails.reset(true);
    }
    playAfterLoad = playAfter;
    scratchMode = 0;
    barSkipAccumulator = 0;
    loadRequest.exchange(1);
    WakeDecoder();
    return true;
}

// ---- the decoder worker ------------------------------------------------------------------

void CSoundSource::DecoderThread() {
    if (decoderBusy.exchange(true)) return;
    ReportPlayEvents();

    if (loadRequest.load()) {
        MvString path;
        {
            MvLockShared lock(&detailsLock);
            path = requestedPath;
        }
        const std::string narrow = path.toStdString();
        debugLog(" *|* requesting loading track '%s', CloseSource", narrow.c_str());
        CloseSource();
        MvBrightCrate* client = g_brightCrate.load();
        if (path != lastStreamedLocation) {
            if (client) {
                client->cancelLoad(deckIndex);
                // The client has dropped the media: a stream it handed over before is
                // no longer valid.
                stream = nullptr;
            }
            debugLog(" *|* requesting different track (cancel any currently loaded/loading song)");
        }
        {
            // A stream a new load (or the line above) dropped is let go here, on this thread.
            std::shared_ptr<std::istream> stale;
            std::lock_guard<std::mutex> lock(streamMutex);
            if (streamHold.get() != stream.load()) stale = std::move(streamHold);
        }
        if (path.contains(MvString(MvBrightCrate::kSongPrefix))) {
            if (!stream.load() || path != lastStreamedLocation) {
                lastStreamedLocation = path;
                loadRequest = 0;
                debugLog(" *|* requesting Brightcrate track '%s'", narrow.c_str());
                if (client && !closing) {
                    streamRequests.fetch_add(1);
                    client->loadTrack(
                        deckIndex, narrow.c_str(),
                        [this](std::shared_ptr<std::istream> s, const char* error, bool show) {
                            return OnStreamLoaded(std::move(s), error, show);
                        },
                        [this](float fraction) { return OnStreamProgress(fraction); });
                }
                decoderBusy = false;
                return;
            }
            lastStreamedLocation = MvString();
            debugLog(" *|* loading same Brightcrate track '%s'", narrow.c_str());
        }
        debugLog(" *|* OpenSource track stream=%d", stream.load() ? 1 : 0);
        OpenSource();
        loadRequest = 0;
        if (playAfterLoad) {
            PlayPause(1);
            playAfterLoad = false;
        }
    }

    if (sourceOpen) {
        const int count = blockCount.load();
        const int i = int(std::floor(position.load())) / kBlockFrames;
        DecodeBlock(i);
        if (closing) return;
        const double target = targetSpeed.load();
        const bool loopHeld = loopActive || loopInSet;
        int next;
        if (target > 0) {
            if (std::fabs(target) > 0.1 && !loopHeld) FreeBlock(i - 2);
            next = i + 1;
        } else {
            if (std::fabs(target) > 0.1 && !loopHeld) FreeBlock(i + 2);
            next = i - 1;
        }
        DecodeBlock(next);

        // One block of the sweeps: decode it when needed, then keep only the play
        // block and its neighbours of a long track (FreeBlock keeps every block of a
        // track of up to 30 minutes and the pinned ones). A long track is trimmed
        // while paused too, so that it never fills memory whole. False ends the
        // sweep.
        auto sweep = [&](int j) {
            if (closing) return false;
            const bool longTrack = !keepAllBlocks;
            const bool trim = longTrack || (playing && std::fabs(targetSpeed.load()) > 0.1);
            const int b = int(std::floor(position.load())) / kBlockFrames;
            const bool far = j < b - 1 || j > b + 1;
            // A long track's block that has been analysed and would be freed again at
            // once is not decoded at all.
            const bool wasted = longTrack && far && analysedFlags[j].load() && j != 0 && j < count - 2;
            if (!decodedFlags[j].load() && !wasted) {
                DecodeBlock(j);
                if (loadRequest.load()) return false;
            }
            if (trim) {
                if (far) FreeBlock(j);
                const bool missing = (b >= 0 && b < count && !decodedFlags[b].load()) ||
                                     (b - 1 >= 0 && b - 1 < count && !decodedFlags[b - 1].load()) ||
                                     (b + 1 < count && b + 1 >= 0 && !decodedFlags[b + 1].load());
                if (missing) return false;
            }
            return true;
        };
        for (int j = std::max(i, 0); j < count && j < kMaxBlocks; ++j)
            if (!sweep(j)) break;
        if (closing) return;
        for (int j = 0; j < i && j < count && j < kMaxBlocks; ++j)
            if (!sweep(j)) break;
        if (closing) return;
        FlushRetiredBlocks();

        if (!tempoKnown && !loadRequest.load() && GetDecodedPercent() == 100 && !analysisStarted) {
            analysisStarted = true;
            if (!closing) StartAnalysis();
        }
    }
    decoderBusy = false;
}

void CSoundSource::StartAnalysis() {
    if (!services.startWorkers) {
        if (analyserPreparePending.exchange(false) && analyser) analyser->prepare();
        detectAudioFeatures();
        return;
    }
    if (analysisThread) analysisThread->join();
    // A forced tempo is told to the analyser on the thread that owns it, once the
    // previous analysis has ended.
    if (analyserPreparePending.exchange(false) && analyser) analyser->prepare();
    analysisThread = std::make_unique<MvThread>(AnalysisThreadCallback, this, 1);
}

// ---- open and close ------------------------------------------------------------------------

void CSoundSource::KeyBlockRange(double seconds, double* f, double* s) {
    double first = 0, span = 1;
    if (seconds > 900) {
        first = 0.05;
        span = 0.15;
    } else if (seconds > 600) {
        first = 0.3;
        span = 0.3;
    } else if (seconds > 360) {
        first = 0.25;
        span = 0.45;
    } else if (seconds > 240) {
        first = 0.2;
        span = 0.6;
    } else if (seconds > 120) {
        first = 0.1;
        span = 0.75;
    } else if (seconds > 60) {
        first = 0;
        span = 0.9;
    }
    if (f) *f = first;
    if (s) *s = span;
}

bool CSoundSource::OpenSource() {
    if (sourceOpen) return false;
    MvString path;
    {
        MvLockExclusive lock(&detailsLock);
        currentDetails = desiredDetails;
        path = requestedPath;
        openedPath = path;
        loadErrorText = MvString();
        loadNoticeText = MvString();
    }
    // Only a streamed location is opened from the client's stream; the deck keeps its
    // share of it while the track is open.
    std::shared_ptr<std::istream> held;
    if (path.contains(MvString(MvBrightCrate::kSongPrefix))) {
        std::lock_guard<std::mutex> lock(streamMutex);
        if (stream.load() && streamHold.get() == stream.load()) held = streamHold;
    }
    std::istream* in = held.get();
    audioFormat = TAudioFormat{kEngineSampleRate, 2, 32, 32, 0, 0};
    const bool opened = decoder && decoder->Open(path, in, &audioFormat, false, kDecodeFramesPerRead);
    if (decoder) {
        const MvString notice = decoder->TakeOpenProblem();
        if (!notice.isEmpty()) {
            MvLockExclusive lock(&detailsLock);
            loadNoticeText = notice;
        }
    }
    if (!opened) {
        loadStatus = kLoadFailed;
        length = 0;
        return false;
    }
    const int len = audioFormat.frames;
    pendingJump = -1.0;
    if (len <= 0) {
        // Nothing to play: the file is closed again without a save, since nothing of
        // it was taken over (the deck still holds the state CloseSource left).
        debugLog("error: track has no audio frames");
        decoder->Close();
        length = 0;
        loadStatus = kLoadFailed;
        return false;
    }
    const int count = int((static_cast<long long>(len) + kBlockFrames - 1) / kBlockFrames);
    if (count > kMaxBlocks) {
        // The block table ends after kMaxBlocks seconds; a longer track is refused
        // rather than played in part.
        debugLog("error: track too long for a deck (%d frames, at most %d s)", len, kMaxBlocks);
        decoder->Close();
        {
            MvLockExclusive lock(&detailsLock);
            loadErrorText = MvString("Track too long (more than 5 h 33 min)");
        }
        length = 0;
        loadStatus = kLoadFailed;
        return false;
    }
    length = len;
    openStream = std::move(held);
    streamTrack = in != nullptr;
    blockCount = count;
    {
        std::lock_guard<std::mutex> lock(stretchMutex);
        ResetStretchRing(-1);
    }

    double keySpan = 0;
    if (detectKey) {
        double first = 0;
        KeyBlockRange(double(len) / kBlockFrames, &first, &keySpan);
        keyBlockFirst = int(std::floor(count * first));
        keyBlockLast = keyBlockFirst + roundToInt(count * keySpan) - 1;
    } else {
        keyBlockFirst = 0;
        keyBlockLast = -1;
    }
    if (analyserMethodChanged.exchange(false)) {
        analyser.reset(MakeAnalyser(oldBpmDetection));
        if (analyser) analyser->setFoldRange(55, 65);
    }
    if (analyser) analyser->reset(len, roundToInt(len * keySpan));

    forcedTempo = -1.0f;
    keepAllBlocks = len < kKeepAllMaxFrames + 1;
    if (!keepAllBlocks) tempo = 0.0f;
    blocksAnalysed = 0;
    analysisDone = false;
    tempoKnown = false;
    analysisStarted = false;
    measuredGainValid = false;
    measuredGain = 0.0f;
    envelopeReady = false;
    inferredBeatPoint = -1;

    auto* wf = new TWaveform;
    wf->framesCovered = count * kBlockFrames;
    wf->pointCount = roundToInt(wf->framesCovered * 0.01);
    wf->envelope.reset(new float[size_t(wf->pointCount) + 1]());
    wf->curveA.reset(new float[size_t(wf->pointCount) + 1]());
    wf->curveB.reset(new float[size_t(wf->pointCount) + 1]());
    TWaveform* old;
    {
        MvLockExclusive lock(&waveformLock);
        old = waveform.exchange(wf);
    }
    if (old) {
        memoryGate.waitForReaders();
        delete old;
    }

    ResetTrackState();
    hotCues[kCueOutIndex] = len;
    loadDetailsFromDatabase();

    for (int j = 0; j < kMaxBlocks; ++j) {
        decodedFlags[j].store(0, std::memory_order_relaxed);
        analysedFlags[j].store(0, std::memory_order_relaxed);
    }

    if (playing) QueuePlayEvent(kEventPause, roundToInt(position.load()), -1);
    position = 0.0;
    playing = 0;
    phaseCorrectionPending = 0;
    splicerOffset = 0;
    splicerCorrection = 0;
    scratching = 0;
    // A touch scratch of the old track ends with it (the new one is not scratched).
    touchScratch = 0;
    touchMovement = 0.0f;
    loopActive = 0;
    loopInSet = 0;
    exitAfterPass = 0;
    lastLoopLength = -1;
    brake = 0;
    momentum = 0;
    instantStop = 0;
    cueReturnPending = 0;
    cueButtonState = -1;
    movedByScratch = 0;
    scratchMode = 0;
    barSkipAccumulator = 0;
    SetDirection(1);
    pitch = 0;
    nominalSpeed = double(direction.load());
    targetSpeed = nominalSpeed.load();
    const double target = targetSpeed.load();
    currentSpeed = target;
    lastTarget = target;
    stretchSpeed = target;
    stretcherSpeed = target;
    speedStep = 0.0;
    pitchRatio = 1.0;
    stretcherPitch = 1.0;
    keyShift = 0;

    DecodeBlock(0);
    openedAt = autoCue ? double(hotCues[kCueInIndex].load()) : 0.0;
    if (autoCue) pendingJump = openedAt.load();
    gainCounter = kGainLength;
    sourceOpen = true;
    sourceReady = true;
    loadStatus = kLoadOpened;
    if (!keepAllBlocks) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        loadStatus = kLoadReady;
    }
    return true;
}

void CSoundSource::ResetTrackState() {
    selectedHotCue = 0;
    for (auto& c : hotCues) c = 0;
    for (auto& pinned : hotCuePinned) pinned = false;
    for (auto& loop : savedLoops) {
        loop[0] = -1;
        loop[1] = -1;
    }
    lastLoopStart = 0;
    lastLoopEnd = 0;
    lastLoopLength = -1;
    forcedTempo = -1.0f;
    cuePreview = 0;
}

void CSoundSource::CloseSource() {
    if (!sourceOpen) {
        // An empty deck, or one whose last load failed, is closed as well (whoever
        // closes all decks waits for this flag).
        closedFlag = true;
        return;
    }
    MvBrightCrate* client = g_brightCrate.load();
    if (client && streamTrack)
        client->reportPlayEvent(deckIndex, kEventEject, roundToInt(position.load() / 44.1), -1);
    streamTrack = false;
    EndLoopForStop();
    saveDetailsToDatabase();

    // The analysis thread reads the blocks and writes the waveform arrays: it ends
    // before anything is freed.
    if (analysisThread) {
        analysisThread->join();
        analysisThread.reset();
    }

    // Hand-over: unpublish, wait until no reader can still hold what was unpublished,
    // then free. The render and JumpTo use the decoder front-end only inside a reader
    // section while the source is open, so it is closed after the same grace period.
    sourceOpen = false;
    envelopeReady = false;
    const int count = std::min(blockCount.load(), kMaxBlocks);
    for (int j = 0; j < count; ++j) {
        decodedFlags[j] = 0;
        if (TBlock* b = blocks[j].exchange(nullptr)) retiredBlocks.push_back(b);
    }
    TWaveform* wf;
    {
        MvLockExclusive lock(&waveformLock);
        wf = waveform.exchange(nullptr);
    }
    memoryGate.waitForReaders();
    if (decoder) decoder->Close();
    openStream.reset();
    for (TBlock* b : retiredBlocks) delete b;
    retiredBlocks.clear();
    delete wf;
    blockCount = 0;
    length = 0;
    // The track's cues, loops and tempo were saved above; nothing of them may reach
    // the record of whatever is opened next.
    ResetTrackState();
    closedFlag = true;
}

// ---- blocks -------------------------------------------------------------------------------

bool CSoundSource::DecodeBlock(int block) {
    if (block < 0 || block >= blockCount.load() || block >= kMaxBlocks) return false;
    if (blocks[block].load()) return false;
    TBlock* b = new (std::nothrow) TBlock;
    if (!b) {
        debugLog("ERROR -- could not allocate block from pool or memory !");
        return false;
    }
    const int len = length.load();
    const int frames = std::min(kBlockFrames, len - block * kBlockFrames);
    int got = decoder ? decoder->ReadInt16(b->samples, frames, block * kBlockFrames) : 0;
    got = std::clamp(got, 0, std::max(frames, 0));
    if (got < frames && EndTrackAt(block * kBlockFrames + got)) {
        // The track ends inside this block now; nothing past the end is kept.
        if (block >= blockCount.load()) {
            delete b;
            return false;
        }
    }
    const int count = blockCount.load();
    // Whatever the decoder did not deliver plays as silence.
    std::memset(b->samples + size_t(got) * 2, 0, size_t(kBlockFrames - got) * 2 * sizeof(int16_t));
    b->framesDecoded = got;
    if (tempoKnown) {
        b->tempo = tempo.load();
        b->tempoValid = 1;
    }
    // The floor, and the pins of the hot cues near it (a block freed and decoded
    // again keeps them, so that clearing a cue later takes away only its own).
    b->pinCount = ((block == 0 || block >= count - 2) ? 1 : 0) + HotCuePinsOn(block);

    if (!analysedFlags[block].load() && !analysisDone && analyser) {
        // The analyser writes into scratch curves; the waveform display may be
        // reading the arrays, so the values are copied in under the waveform lock.
        float env[kPointsPerBlock + 1] = {}, curveA[kPointsPerBlock + 1] = {}, curveB[kPointsPerBlock + 1] = {};
        const bool forKey = block >= keyBlockFirst && block <= keyBlockLast;
        analyser->addSamples(b->samples, got, 2, curveA, curveB, env, forKey);
        {
            MvLockExclusive lock(&waveformLock);
            TWaveform* wf = waveform.load();
            const int at = block * kPointsPerBlock;
            if (wf && at + kPointsPerBlock <= wf->pointCount + 1) {
                std::memcpy(wf->envelope.get() + at, env, sizeof(float) * kPointsPerBlock);
                std::memcpy(wf->curveA.get() + at, curveA, sizeof(float) * kPointsPerBlock);
            }
        }
        analysedFlags[block] = 1;
        if (++blocksAnalysed > count) debugLog("ERROR -- reporting more blocks processed than there are!");
    }
    if (keepAllBlocks) {
        int expected = kLoadNothing;
        loadStatus.compare_exchange_strong(expected, kLoadDecoding);
    }
    blocks[block].store(b);
    decodedFlags[block] = 1;
    return true;
}

bool CSoundSource::EndTrackAt(int frames) {
    const int len = length.load();
    // A first block without any audio leaves the length as the file gave it: there
    // is no end of audio to go by.
    if (frames < 1 || frames >= len) return false;
    debugLog("warning: decoding ended at frame %d of %d, the track ends there", frames, len);
    const int oldCount = std::min(blockCount.load(), kMaxBlocks);
    const int count = (frames + kBlockFrames - 1) / kBlockFrames;
    length = frames;
    blockCount = count;
    // The blocks past the end were decoded as silence, if at all: they go after a
    // grace period like every freed block.
    for (int j = count; j < oldCount; ++j) {
        decodedFlags[j] = 0;
        if (analysedFlags[j].exchange(0)) blocksAnalysed.fetch_sub(1);
        if (TBlock* b = blocks[j].exchange(nullptr)) retiredBlocks.push_back(b);
    }
    // The new last two blocks hold the floor pin of the track's end.
    for (int j = std::max(1, count - 2); j < count && j < oldCount - 2; ++j) {
        MvReaderSection section(memoryGate);
        if (TBlock* b = blocks[j].load()) b->pinCount.fetch_add(1);
    }
    if (hotCues[kCueOutIndex].load() > frames) hotCues[kCueOutIndex] = frames;
    // The waveform arrays keep their size (other threads read their point count
    // without a lock); the points past the end stay silent.
    FlushRetiredBlocks();
    return true;
}

void CSoundSource::FreeBlock(int block, bool force) {
    if (block < 0 || block >= blockCount.load() || block >= kMaxBlocks) return;
    TBlock* b = blocks[block].load();
    if (!b) return;
    if (!force && (b->pinCount.load() > 0 || keepAllBlocks)) return;
    decodedFlags[block] = 0;
    b = blocks[block].exchange(nullptr);
    if (b) retiredBlocks.push_back(b);
    if (retiredBlocks.size() >= kRetireBatch) FlushRetiredBlocks();
}

void CSoundSource::FlushRetiredBlocks() {
    if (retiredBlocks.empty()) return;
    memoryGate.waitForReaders();
    for (TBlock* b : retiredBlocks) delete b;
    retiredBlocks.clear();
}

void CSoundSource::ReadFramesAsFloat(int startFrame, int count, float* out) {
    if (!out || count <= 0) return;
    MvReaderSection section(memoryGate);
    const int len = length.load();
    for (int i = 0; i < count; ++i) {
        float l = 0, r = 0;
        const long long f = static_cast<long long>(startFrame) + i;
        if (f >= 0 && f < len) {
            ReadStoredFrame(f, l, r);
        }
        out[2 * i] = l;
        out[2 * i + 1] = r;
    }
}

void CSoundSource::JumpTo(double frame) {
    const double pos = position.load();
    if (std::fabs(frame - pos) <= 1.0) return;
    {
        MvReaderSection section(memoryGate);
        if (sourceOpen && decoder) decoder->NotifySeek(roundToInt(frame), loopActive.load());
    }
    if (playing) QueuePlayEvent(kEventSeek, roundToInt(pos), roundToInt(frame));
}

// ---- streamed tracks -------------------------------------------------------------------------

bool CSoundSource::OnStreamProgress(float fraction) {
    if (closing) return false;
    downloadFraction = fraction;
    loadStatus = kLoadDownloading;
    return true;
}

bool CSoundSource::OnStreamLoaded(std::shared_ptr<std::istream> s, const char* error, bool showError) {
    debugLog(" *|* loaded Brightcrate track OK=%d", s ? 1 : 0);
    // A download that completes while the deck is torn down is not taken: its
    // workers may be gone already.
    if (closing) return false;
    if (s) {
        std::shared_ptr<std::istream> previous;
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            previous = std::exchange(streamHold, s);
            stream = s.get();
        }
        loadRequest.exchange(1);
        WakeDecoder();
    } else {
        MvLockExclusive lock(&detailsLock);
        if (showError) {
            loadErrorText = MvString(error ? error : "");
            loadStatus = kLoadFailed;
        } else {
            loadErrorText = MvString();
            loadStatus = kLoadNothing;
        }
    }
    return true;
}

// ---- analysis ---------------------------------------------------------------------------------

void CSoundSource::detectAudioFeatures() {
    if (!analyser) return;
    // A forced tempo that arrives while this runs makes its results void.
    const unsigned request = tempoRequests.load();
    // A re-analysis rewrites an envelope the audio thread may be reading.
    if (envelopeReady) BeginEnvelopeWrite();
    loadStatus = kLoadAnalysing;
    tempo = 0.0f;
    {
        MvLockExclusive lock(&detailsLock);
        currentDetails.pgain = 0;
        currentDetails.pgainValid = false;
        // The stored key stays unless this analysis detects one.
        currentDetails.suggested_bpm = forcedTempo.load();
    }
    // CloseSource joins this thread before it frees the arrays.
    TWaveform* wf = waveform.load();
    const int points = wf ? wf->pointCount : 0;
    const int len = length.load();
    // SetForceLockBPM waits while the results are written; when it came during the
    // analysis, nothing of this one is kept and the decoder worker starts the next.
    std::unique_lock<std::mutex> writer(envelopeWriteMutex, std::defer_lock);
    auto superseded = [&] {
        writer.lock();
        return tempoRequests.load() != request;
    };
    bool ok = false;
    if (points < kMinAnalysisPoints) {
        if (superseded()) {
            EndEnvelopeWrite();
            return;
        }
        debugLog("error: detectAudioFeatures failed");
    } else {
        // The analyser works on copies; the results go back under the waveform lock
        // (the display reads the arrays, and envelopeReady is off meanwhile).
        std::vector<float> env(size_t(points) + 1), curveA(size_t(points) + 1), curveB(size_t(points) + 1);
        {
            MvLockShared lock(&waveformLock);
            std::memcpy(env.data(), wf->envelope.get(), env.size() * sizeof(float));
            std::memcpy(curveA.data(), wf->curveA.get(), curveA.size() * sizeof(float));
            std::memcpy(curveB.data(), wf->curveB.get(), curveB.size() * sizeof(float));
        }
        const int hint = roundToInt(forcedTempo.load());
        const int found = analyser->finish(curveA.data(), curveB.data(), env.data(), points, hint, env.data());
        if (superseded()) {
            EndEnvelopeWrite();
            return;
        }
        if (AnalysisCalledOff()) {
            // Another track is on its way: nothing of this analysis is kept (the
            // track is analysed when it is loaded again).
            debugLog("analysis of deck %d called off for the next track", deckIndex);
            EndEnvelopeWrite();
            return;
        }
        if (found) {
            {
                MvLockExclusive lock(&waveformLock);
                std::memcpy(wf->envelope.get(), env.data(), env.size() * sizeof(float));
                std::memcpy(wf->curveA.get(), curveA.data(), curveA.size() * sizeof(float));
            }
            float bpm = analyser->getBpm();
            if (!usableTempo(bpm)) bpm = 0.0f;
            tempo = bpm;
            const int durationMs = roundToInt(len / 44.1);
            const bool fed = analyser->isDataFed();
            char keyText[MvAudioDetection::kKeyNameSize] = {};
            bool haveKey = false;
            const bool gainMeasured = fed && analyser->isGainValid();
            if (gainMeasured) {
                measuredGain = analyser->getGain();
                measuredGainValid = true;
            }
            MvString path;
            {
                MvLockExclusive lock(&detailsLock);
                path = openedPath;
                currentDetails.bpm = bpm;
                currentDetails.duration_ms = durationMs;
                currentDetails.tags[kTagBpm].format("%.1f", double(bpm));
                const int seconds = durationMs / 1000;
                currentDetails.tags[kTagTime].format("%02d:%02d", seconds / 60, seconds % 60);
                if (fed) {
                    if (detectKey) {
                        analyser->getKeyName(keyText, sizeof keyText);
                        haveKey = true;
                        const int key = keyIndexFromText(keyText);
                        if (key > 0) currentDetails.pitch_key = key;
                    }
                    // Only a measured gain is stored; a re-analysis measures none and
                    // keeps the gain of the first one.
                    if (measuredGainValid) {
                        currentDetails.pgain = measuredGain.load();
                        currentDetails.pgainValid = true;
                    }
                }
            }
            if (MvMusicDatabase* db = MvMusicDatabase::getInstance())
                db->updateTrackAnalysis(path, bpm, durationMs, false, haveKey ? keyText : nullptr, gainMeasured,
                                        gainMeasured ? measuredGain.load() : 0.0f);
            ok = true;
        } else {
            debugLog("error: detectAudioFeatures failed");
        }
    }

    float t = tempo.load();
    if (t < 0) {
        t = 0;
        tempo = 0.0f;
    }
    {
        MvReaderSection section(memoryGate);
        const int count = std::min(blockCount.load(), kMaxBlocks);
        for (int j = 0; j < count; ++j) {
            if (TBlock* b = blocks[j].load()) {
                const float bt = ok ? analyser->getBpmAt(j * kBlockFrames) : 0.0f;
                b->tempo = usableTempo(bt) ? bt : 0.0f;
                b->tempoValid = 1;
            }
        }
    }
    tempoKnown = true;
    DetectAutoCue(softAutoCue, autoCueInLevel, autoCueOutLevel);
    if (!playing && autoCue) {
        // Only a deck still standing where the open put it goes to the new cue-in
        // point; one the user has moved meanwhile stays. A jump the render has not
        // taken yet is replaced only while it is still the open's.
        const double target = double(hotCues[kCueInIndex].load());
        const double at = openedAt.load();
        double pending = pendingJump.load();
        if (pending >= 0) {
            if (pending == at) pendingJump.compare_exchange_strong(pending, target);
        } else if (position.load() == at) {
            pendingJump.compare_exchange_strong(pending, target);
        }
    }
    blocksAnalysed = blockCount.load();
    analysisDone = true;
    EndEnvelopeWrite();
    // A new load may have been asked for meanwhile; its own status then stands.
    if (!loadRequest.load()) loadStatus = kLoadReady;
}

void CSoundSource::BeginEnvelopeWrite() {
    envelopeReady = false;
    memoryGate.waitForReaders();
}

void CSoundSource::EndEnvelopeWrite() { envelopeReady = true; }

// ---- the stretch worker and its rings -----------------------------------------------------------

void CSoundSource::TimeStretchThread() {
    ReportStretchStarvation();
    std::lock_guard<std::mutex> lock(stretchMutex);
    if (!highQualityTimeStretch || length.load() <= 0 || !sourceOpen || !sourceReady || !stretcher) return;
    const int a = activeRing.load(), b = 1 - a;
    const double pos = position.load();
    double speed = std::fabs(stretchSpeed.load());
    int r;
    bool switchRing;
    if (speed != stretcherSpeed.load() || pitchRatio.load() != stretcherPitch.load()) {
        r = b;
        switchRing = true;
    } else if (rings[a].start.load() > pos || pos + kBlockFrames > rings[a].end.load()) {
        r = a;
        switchRing = false;
    } else {
        return;
    }
    TStretchRing& ring = rings[r];
    bool reset = false;
    if (pos < ring.start.load() || pos > ring.end.load() + double(kStretchChunkFrames) || switchRing) {
        ResetStretchRing(r);
        const int start = int(std::trunc(std::max(0.0, pos - speed * kStretchChunkFrames * 0.25)));
        if (speed < 0.5) {
            stretchSpeed = direction.load() * 0.5;
            speed = 0.5;
        }
        const double pitchScale = pitchRatio.load();
        {
            RingChange change(ring);
            ring.start.store(start, std::memory_order_relaxed);
            ring.end.store(start, std::memory_order_relaxed);
            ring.ratio.store(speed, std::memory_order_relaxed);
            ring.pitchRatio.store(pitchScale, std::memory_order_relaxed);
        }
        stretcherSpeed = speed;
        stretcher->setTimeRatio(1.0 / speed);
        stretcherPitch = pitchScale;
        stretcher->setPitchScale(pitchScale);
        reset = true;
    }

    FillStretchRing(r, kStretchChunkFrames, reset, ring.end.load());
    float* chunk = stretchFrames.data();
    if (!ring.collect->read(chunk, kStretchChunkFrames * 8)) return;

    const int written = ring.written.load();
    const int m = std::min(kRingFrames - written, kStretchChunkFrames);
    const int released = kStretchChunkFrames - m;
    if (released > 0) {
        // The ring is full: the oldest frames leave it before they are overwritten.
        RingChange change(ring);
        ring.offset.store((ring.offset.load() + released) % kRingFrames, std::memory_order_relaxed);
        ring.start.store(ring.start.load() + int(speed * released), std::memory_order_relaxed);
        ring.written.store(written - released, std::memory_order_relaxed);
    }
    int at = (written - released + ring.offset.load()) % kRingFrames;
    float* frames = ring.frames.get();
    for (int i = 0; i < kStretchChunkFrames; ++i) {
        storeSample(frames + 2 * size_t(at), chunk[2 * i]);
        storeSample(frames + 2 * size_t(at) + 1, chunk[2 * i + 1]);
        if (++at == kRingFrames) at = 0;
    }
    {
        RingChange change(ring);
        ring.written.store(written - released + kStretchChunkFrames, std::memory_order_relaxed);
        ring.end.store(ring.end.load() + int(std::trunc(speed * kStretchChunkFrames)), std::memory_order_relaxed);
    }
    if (switchRing) activeRing = b;
}

void CSoundSource::FillStretchRing(int r, int frames, bool reset, int start) {
    if (r < 0 || r > 1 || !stretcher) return;
    TStretchRing& ring = rings[r];
    if (reset) {
        ring.feedPosition = start;
        stretcher->reset();
        ring.collect->reset();
    }
    const int capacity = kStretchChunkFrames;
    float* in[2] = {stretchIn.data(), stretchIn.data() + capacity};
    float* out[2] = {stretchOut.data(), stretchOut.data() + capacity};
    float* interleaved = stretchFrames.data();
    int idle = 0;
    while (ring.collect->getFilled() < frames * 8) {
        if (closing || (stretchWorker && stretchWorker->isStopping())) return;
        int n = int(stretcher->getSamplesRequired());
        if (n > 0) {
            n = std::min(n, capacity);
            ReadFramesAsFloat(ring.feedPosition, n, interleaved);
            ring.feedPosition += n;
            for (int i = 0; i < n; ++i) {
                in[0][i] = interleaved[2 * i];
                in[1][i] = interleaved[2 * i + 1];
            }
            stretcher->process(in, size_t(n), false);
        }
        int m = int(stretcher->available());
        const int room = (ring.collect->getSize() - ring.collect->getFilled()) / 8;
        m = std::min({m, capacity, room});
        if (m > 0) {
            const int got = int(stretcher->retrieve(out, size_t(m)));
            for (int i = 0; i < got; ++i) {
                interleaved[2 * i] = out[0][i];
                interleaved[2 * i + 1] = out[1][i];
            }
            if (got > 0) ring.collect->write(interleaved, got * 8);
            idle = 0;
        } else if (n <= 0 && ++idle > 16) {
            return;  // the stretcher neither wants input nor gives output
        }
    }
}

void CSoundSource::ResetStretchRing(int r, bool clearFrames) {
    if (stretcher) stretcher->reset();
    auto resetOne = [clearFrames](TStretchRing& ring) {
        {
            RingChange change(ring);
            float* f = ring.frames.get();
            if (clearFrames && f)
                for (size_t i = 0; i < size_t(kRingFrames) * 2; ++i) storeSample(f + i, 0.0f);
            ring.start.store(0, std::memory_order_relaxed);
            ring.end.store(0, std::memory_order_relaxed);
            ring.offset.store(0, std::memory_order_relaxed);
            ring.written.store(0, std::memory_order_relaxed);
            ring.ratio.store(1.0, std::memory_order_relaxed);
            ring.pitchRatio.store(0.0, std::memory_order_relaxed);
        }
        ring.feedPosition = 0;
        ring.collect->reset();
    };
    if (r == 0 || r == 1) {
        resetOne(rings[r]);
        return;
    }
    if (r != -1) return;
    resetOne(rings[0]);
    resetOne(rings[1]);
    stretchSpeed = 1.0;
    stretcherSpeed = 1.0;
    stretcherPitch = 1.0;
    pitchRatio = 1.0;
    activeRing = 0;
    keyShift = 0;
    if (stretcher) {
        stretcher->setPitchScale(1.0);
        stretcher->setTimeRatio(1.0);
    }
}

bool CSoundSource::ReadStretchRing(float* out, int count, double p, int r) {
    if (!out || count <= 0 || r < 0 || r > 1) return false;
    TStretchRing& ring = rings[r];
    float* frames = ring.frames.get();
    // A few tries: a read that overlaps a bookkeeping change of the worker is
    // repeated with the new values.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const unsigned g = ring.generation.load(std::memory_order_acquire);
        if (g & 1u) continue;
        const int start = ring.start.load(std::memory_order_relaxed);
        const int end = ring.end.load(std::memory_order_relaxed);
        const int offset = ring.offset.load(std::memory_order_relaxed);
        const double ratio = ring.ratio.load(std::memory_order_relaxed);
        // The count ring frames cover count x ratio source frames.
        const bool inside = ratio > 0 && start <= p && p + count * ratio < end;
        if (inside) {
            int c = int(std::trunc((p - start) / ratio + offset)) % kRingFrames;
            if (c < 0) c += kRingFrames;
            for (int i = 0; i < count; ++i) {
                out[2 * i] = loadSample(frames + 2 * size_t(c));
                out[2 * i + 1] = loadSample(frames + 2 * size_t(c) + 1);
                if (++c == kRingFrames) c = 0;
            }
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (ring.generation.load(std::memory_order_relaxed) != g) continue;
        if (inside) return true;
        break;
    }
    std::memset(out, 0, size_t(count) * 2 * sizeof(float));
    return false;
}
