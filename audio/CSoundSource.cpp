// The deck player: construction, transport, getters and setters, markers.
#include "audio/CSoundSource.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "analysis/MvAudioDetection.h"
#include "audio/CDecoderSelector.h"
#include "audio/MvBrightCrate.h"
#include "audio/MvWakeRelay.h"
#include "common/MvLog.h"
#include "common/MvRingBuffer.h"

#include <cstdlib>
#include <new>

namespace {

// rint rounds half to even under the default rounding mode. With the -0.5 shift its callers apply,
// a position of 10.7 becomes 10.2 and so frame 10.
int roundToInt(double v) { return int(std::rint(v)); }

}  // namespace

CSoundSource::CSoundSource(int index, MvString deckName, const CSoundSourceServices& svc)
    : deckIndex(index), name(std::move(deckName)), services(svc) {
    // Reserved up front to kMaxBlocks, so later retirements do not need to grow it.
    retiredBlocks.reserve(kMaxBlocks);
    pendingJump = -1.0;
    // -1 at both ends marks an empty slot. GetMarkers skips any slot with a negative end.
    for (auto& loop : savedLoops) {
        loop[0] = -1;
        loop[1] = -1;
    }
    scratchBlock.reset(new float[size_t(kMaxRenderFrames) * 2]());

    analyser.reset(MakeAnalyser(false));
    if (analyser) analyser->setFoldRange(55, 65);

    if (services.makeDecoder)
        decoder = services.makeDecoder(deckIndex);
    else
        decoder = std::make_unique<CDecoderSelector>(deckIndex);
    audioFormat = TAudioFormat{kEngineSampleRate, 2, 32, 32, 0, 0};
    SetDirection(1);
    currentSpeed = 1.0;
    lastTarget = 1.0;
    pitchRatio = 1.0;

    // Each ring gets zeroed stereo frame memory from calloc. A failed allocation throws bad_alloc,
    // the same exception the make_unique calls around it throw.
    for (TStretchRing& ring : rings) {
        ring.frames.reset(static_cast<float*>(std::calloc(size_t(kRingFrames) * 2, sizeof(float))));
        if (!ring.frames) throw std::bad_alloc();
        ring.collect = std::make_unique<MvRingBuffer>(kRingBufferBytes, false);
        ring.ratio = 1.0;
    }
    stretchFrames.resize(size_t(kStretchChunkFrames) * 2);
    stretchIn.resize(size_t(kStretchChunkFrames) * 2);
    stretchOut.resize(size_t(kStretchChunkFrames) * 2);
    // Smooth transients: with the crisp default the phase of a sustained tone is
    // reset at every detected onset, and a held note or pad stretched by a few per
    // cent dips and crackles dozens of times a minute. The finer engine is as
    // continuous but costs about five times as much per deck.
    using RB = RubberBand::RubberBandStretcher;
    stretcher = std::make_unique<RB>(kEngineSampleRate, 2,
                                     RB::OptionProcessRealTime | RB::OptionStretchPrecise |
                                         RB::OptionThreadingNever | RB::OptionChannelsTogether |
                                         RB::OptionTransientsSmooth,
                                     1.0, 1.0);
    {
        // ResetStretchRing is called with stretchMutex held.
        std::lock_guard<std::mutex> lock(stretchMutex);
        ResetStretchRing(-1, false);
    }

    // The workers and the relay exist only when the services ask for them, which is why
    // WakeDecoder and the destructor check for null. The relay targets are set only after both
    // workers exist.
    if (services.startWorkers) {
        decoderWorker = std::make_unique<MvWorkerThread>(DecoderThreadCallback, this, 0, kDecoderPeriodMs);
        stretchWorker = std::make_unique<MvWorkerThread>(TimeStretchThreadCallback, this, 5, kStretchPeriodMs);
        wakeRelay = std::make_unique<MvWakeRelay>();
        wakeRelay->setTarget(kWakeDecoder, decoderWorker.get());
        wakeRelay->setTarget(kWakeStretch, stretchWorker.get());
    }
}

CSoundSource::~CSoundSource() {
    // From here on a late completion of a download is ignored (OnStreamLoaded).
    closing = true;
    // A download still running would call back into this deck and wake its decoder
    // worker: it is cancelled while everything it could reach still exists.
    MvBrightCrate* client = g_brightCrate.load();
    // Taking the request count now lets the check after the workers stop see whether a decoder
    // pass asked for another download meanwhile.
    const int requested = streamRequests.load();
    if (client && requested) client->cancelLoad(deckIndex);
    // The relay wakes the workers, so it goes first.
    wakeRelay.reset();
    if (stretchWorker) stretchWorker->stop();
    stretchWorker.reset();
    if (decoderWorker) decoderWorker->stop();
    decoderWorker.reset();
    // A request the last decoder pass made after the cancel above.
    if (client && streamRequests.load() != requested) client->cancelLoad(deckIndex);
    // Joined before CloseSource and the analyser reset, since this thread runs detectAudioFeatures
    // on this deck. closing already makes AnalysisCalledOff true, so the analysis is called off
    // early.
    if (analysisThread) analysisThread->join();
    analysisThread.reset();
    CloseSource();
    FlushRetiredBlocks();
    decoder.reset();
    analyser.reset();
    stretcher.reset();
    // Pops and drops any play events still queued.
    TQueueItemPlayEvent e;
    while (playEvents.pop(&e)) {
    }
}

// The cancel lambda captures this, which is why the destructor resets the analyser before the deck
// is gone.
MvAudioDetection* CSoundSource::MakeAnalyser(bool useOldBpmDetection) {
    MvAudioDetection* a =
        services.makeAnalyser ? services.makeAnalyser(useOldBpmDetection) : createAudioDetection(1, useOldBpmDetection);
    // The analysis of a long track runs for a second or more: a load of another
    // track (or the end of the deck) calls it off instead of waiting for it.
    if (a) a->setCancelCheck([this] { return AnalysisCalledOff(); });
    return a;
}

// True while another load is requested or while the deck is closing.
bool CSoundSource::AnalysisCalledOff() const { return loadRequest.load() != 0 || closing.load(); }

// Static entry points for the threads. The void* is the deck given when the thread was created.
void CSoundSource::DecoderThreadCallback(void* deck) { static_cast<CSoundSource*>(deck)->DecoderThread(); }

void CSoundSource::TimeStretchThreadCallback(void* deck) {
    static_cast<CSoundSource*>(deck)->TimeStretchThread();
}

void CSoundSource::AnalysisThreadCallback(void* deck) { static_cast<CSoundSource*>(deck)->detectAudioFeatures(); }

void CSoundSource::WakeDecoder() {
    if (decoderWorker) decoderWorker->wake();
}

// ---- CAudioSignalSource ------------------------------------------------------------

void CSoundSource::ClearBuffer(float* buffer, int count) {
    // count is in floats, not frames.
    if (buffer && count > 0) std::memset(buffer, 0, size_t(count) * sizeof(float));
}

// Reads the tempo of the block under the play position. The reader section on memoryGate keeps
// that block from being freed during the read. A deck that is not ready, a position outside the
// decoded blocks, or a block without a valid tempo gives 0.
float CSoundSource::GetBPM() {
    if (loadRequest.load() || closing || !sourceReady) return 0.0f;
    const int block = roundToInt(position.load() - 0.5) / kBlockFrames;
    if (block < 0 || block >= blockCount.load() || block >= kMaxBlocks) return 0.0f;
    MvReaderSection section(memoryGate);
    const TBlock* b = blocks[block].load();
    if (!b || !b->tempoValid.load()) return 0.0f;
    return b->tempo.load();
}

int CSoundSource::GetPosition() { return roundToInt(position.load() - 0.5); }

// The length reads 0 while no source is open.
int CSoundSource::GetLength() { return sourceOpen ? length.load() : 0; }

// Stage 0 updates the beat phase, and stage 1 applies a correction if one is pending. Other stages
// do nothing.
void CSoundSource::PrepareRender(int stage) {
    if (stage == 0)
        UpdateBeatPhase();
    else if (stage == 1 && phaseCorrectionPending)
        ApplyPhaseCorrection();
}

// ---- transport -----------------------------------------------------------------------

void CSoundSource::PlayPause(int state) {
    // state 1 plays, 0 pauses, and any other value toggles. While a cue preview is playing, the
    // call only ends the preview and leaves playing as it is.
    if (cuePreview && playing) {
        cuePreview = 0;
        return;
    }
    const int was = playing.load();
    const int now = state == 1 ? 1 : state == 0 ? 0 : (was ? 0 : 1);
    playing = now;
    if (now)
        movedByScratch = 0;
    else
        scratchMode = 0;
    // An event is queued only on a real change, so repeated play requests queue just one.
    if (now != was) NotifyPlayState(now);
}

void CSoundSource::NotifyPlayState(int isPlaying) {
    // The position is rounded to nearest here, without the -0.5 shift GetPosition uses.
    QueuePlayEvent(isPlaying ? kEventPlay : kEventPause, roundToInt(position.load()), -1);
}

// The active loop is remembered as the last loop before all loop state is cleared. With no loop
// and no loop-in set, nothing changes.
void CSoundSource::EndLoopForStop() {
    if (!loopActive && !loopInSet) return;
    if (loopActive) {
        lastLoopStart = loopStart.load();
        lastLoopEnd = loopEnd.load();
        lastLoopLength = loopLength.load();
    }
    pendingLoopEnd = 0;
    loopActive = 0;
    loopInSet = 0;
    slipAccumulator = 0.0;
    passCount = 0;
    displayRefresh = true;
}

void CSoundSource::Stop() {
    // The pause event is queued while playing still reads 1.
    if (playing) QueuePlayEvent(kEventPause, roundToInt(position.load()), -1);
    playing = 0;
    scratchMode = 0;
    barSkipAccumulator = 0;
    EndLoopForStop();
    JumpTo(0);
    position = 0.0;
    // The render keeps its own copy of the position during a block; the jump makes
    // sure the next block starts at 0 too.
    pendingJump = 0.0;
    cueReturnPending = 0;
    movedByScratch = 0;
}

// Only stores the target frame in pendingJump.
void CSoundSource::SetPosition(double frame) { pendingJump = frame; }

// Returns 0 without a loaded length, whatever the play flag says.
int CSoundSource::IsPlaying() { return length.load() > 0 ? playing.load() : 0; }

int CSoundSource::GetPlayPosition() { return GetPosition(); }

// Counts the blocks that are decoded or analysed, among at most kMaxBlocks. Integer division
// rounds down, so 3 of 8 blocks give 37.
int CSoundSource::GetDecodedPercent() {
    const int count = std::min(blockCount.load(), kMaxBlocks);
    if (count <= 0) return 0;
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (decodedFlags[i].load(std::memory_order_relaxed) || analysedFlags[i].load(std::memory_order_relaxed)) ++n;
    return n * 100 / count;
}

// Empty until a track with details is loaded. The tag is copied out under the shared lock.
MvString CSoundSource::GetArtist() {
    if (length.load() <= 0 || !detailsValid) return MvString();
    MvLockShared lock(&detailsLock);
    return currentDetails.tags[kTagArtist];
}

MvString CSoundSource::GetTitle() {
    if (length.load() <= 0 || !detailsValid) return MvString();
    MvLockShared lock(&detailsLock);
    return currentDetails.tags[kTagTitle];
}

MvString CSoundSource::GetRequestedPath() {
    if (!sourceOpen) return MvString();
    MvLockShared lock(&detailsLock);
    return requestedPath;
}

// A value of -100 or less leaves that field unchanged, so callers can update one band alone.
// Storing a gain also marks pgain as valid.
void CSoundSource::StoreSongEq(float low, float mid, float high, float gain) {
    if (!sourceOpen || !sourceReady) return;
    MvLockExclusive lock(&detailsLock);
    if (low > -100) currentDetails.eql = low;
    if (mid > -100) currentDetails.eqm = mid;
    if (high > -100) currentDetails.eqh = high;
    if (gain > -100) {
        currentDetails.pgain = gain;
        currentDetails.pgainValid = true;
    }
}

// Any null output is skipped. Without an open source all four read 0, and gain reads 0 until a
// gain has been stored.
void CSoundSource::GetSongEq(float* low, float* mid, float* high, float* gain) {
    float l = 0, m = 0, h = 0, g = 0;
    if (sourceOpen) {
        MvLockShared lock(&detailsLock);
        l = currentDetails.eql;
        m = currentDetails.eqm;
        h = currentDetails.eqh;
        g = currentDetails.pgainValid ? currentDetails.pgain : 0.0f;
    }
    if (low) *low = l;
    if (mid) *mid = m;
    if (high) *high = h;
    if (gain) *gain = g;
}

// ---- markers -------------------------------------------------------------------------

void CSoundSource::GetMarkers(MvSliderMarker** list, int* count) {
    const int len = length.load();
    const int selected = selectedHotCue.load();
    int n = 0;
    auto add = [&](const MvString& label, int frame, int type) {
        if (n >= kMarkerCount) return;
        MvSliderMarker& m = markers[n++];
        m.label = label;
        m.position = len > 0 ? float(frame) / float(len) : 0.0f;
        m.second = 0.0f;
        m.type = type;
    };
    auto number = [](int v) {
        MvString s;
        s.format("%d", v);
        return s;
    };

    if (autoCue) {
        const int in = hotCues[kCueInIndex].load();
        // Unless selected, the cue-in shows only in the first half. With length 1000, a cue at 600
        // becomes frame 0 and is not drawn.
        int frame = (selected == kCueInIndex) ? in : (2.0 * in < double(len) ? in : 0);
        if (frame >= 1) add(MvString("In"), frame, MvSliderMarker::kCueIn);
        const int out = hotCues[kCueOutIndex].load();
        // Unless selected, the cue-out shows only in the second half and before the end; otherwise
        // it becomes len, which the next test drops. With length 1000, a cue at 300 is not drawn.
        frame = (selected == kCueOutIndex) ? out : (2.0 * out > double(len) && out < len ? out : len);
        if (frame >= 1 && frame <= len - 2) add(MvString("Out"), frame, MvSliderMarker::kCueOut);
    }
    // Hot cues 0..9 are labelled 1..10. The selected cue is left out here and added after the
    // others with its own type.
    for (int i = 0; i < 10; ++i) {
        const int frame = hotCues[i].load();
        if (i != selected && frame > 0) add(number(i + 1), frame, MvSliderMarker::kHotCue);
    }
    if (selected >= 0 && selected < 10 && len > 0) {
        const int frame = hotCues[selected].load();
        if (frame > 0) add(number(selected + 1), frame, MvSliderMarker::kSelectedHotCue);
    }
    const bool active = loopActive.load() != 0;
    const int ls = loopStart.load(), le = loopEnd.load();
    if (active && ls >= 0 && le >= 0) {
        add(MvString(">"), ls, MvSliderMarker::kLoopStart);
        add(MvString(), le, MvSliderMarker::kLoopEnd);
    }
    for (int slot = 0; slot < kSavedLoopCount; ++slot) {
        const int s = savedLoops[slot][0].load(), e = savedLoops[slot][1].load();
        if (s < 0 || e < 0) continue;
        // A saved loop equal to the active loop is not drawn twice.
        if (active && s == ls && e == le) continue;
        add(number(slot + 1), s, MvSliderMarker::kSavedLoopStart);
        add(MvString(), e, MvSliderMarker::kSavedLoopEnd);
    }

    // Insertion sort by position; equal positions keep their order.
    for (int i = 1; i < n; ++i) {
        for (int j = i; j > 0 && markers[j].position < markers[j - 1].position; --j)
            std::swap(markers[j], markers[j - 1]);
    }
    if (list) *list = markers;
    if (count) *count = n;
}

// ---- reading the decoded track ---------------------------------------------------------

void CSoundSource::CopyFrames(float* out, int startFrame, int count) {
    if (!out || count <= 0) return;
    MvReaderSection section(memoryGate);
    const int len = length.load();
    for (int i = 0; i < count; ++i) {
        float l = 0, r = 0;
        if (len > 0) {
            long long f = (static_cast<long long>(startFrame) + i) % len;
            if (f < 0) f += len;
            ReadStoredFrame(f, l, r);
        }
        out[2 * i] = l;
        out[2 * i + 1] = r;
    }
}

// Takes waveformLock shared. Each call must be paired with UnlockWaveformData.
void CSoundSource::LockWaveformData() { waveformLock.lockShared(); }

void CSoundSource::UnlockWaveformData() { waveformLock.unlockShared(); }

// Each waveform getter returns null or 0 while no waveform is stored.
const float* CSoundSource::GetWaveformEnvelope() const {
    const TWaveform* w = waveform.load();
    return w ? w->envelope.get() : nullptr;
}

const float* CSoundSource::GetWaveformCurveA() const {
    const TWaveform* w = waveform.load();
    return w ? w->curveA.get() : nullptr;
}

int CSoundSource::GetWaveformPointCount() const {
    const TWaveform* w = waveform.load();
    return w ? w->pointCount : 0;
}

// ---- small getters and setters -----------------------------------------------------------

bool CSoundSource::IsStreamTrack() { return streamTrack.load(); }

void CSoundSource::SetAutoCue(bool on) { autoCue = on; }

void CSoundSource::SetSoftAutoCue(bool soft, float cueInLevelDb, float cueOutLevelDb) {
    softAutoCue = soft;
    autoCueInLevel = cueInLevelDb;
    autoCueOutLevel = cueOutLevelDb;
}

void CSoundSource::SetDetectKey(bool on) { detectKey = on; }

void CSoundSource::SetSlipLoopMode(int mode) { slipMode = mode; }

void CSoundSource::SetOldBpmDetection(bool on) {
    // exchange returns the old setting, so analyserMethodChanged is set only when the value really
    // changes.
    if (oldBpmDetection.exchange(on) != on) analyserMethodChanged = true;
}

void CSoundSource::SetHighQualityTimeStretch(int on) { highQualityTimeStretch = on; }

void CSoundSource::SetKeyLock(int on) { keyLock = on; }

int CSoundSource::GetKeyLock() { return keyLock.load(); }

// Reads the status and resets it to kLoadNothing in one step, so each status is handed out once.
int CSoundSource::TakeLoadStatus() { return loadStatus.exchange(kLoadNothing); }

float CSoundSource::GetDownloadFraction() { return downloadFraction.load(); }

// Takes the exclusive lock because it clears the text after copying it.
MvString CSoundSource::TakeLoadNoticeText() {
    MvLockExclusive lock(&detailsLock);
    MvString text = loadNoticeText;
    loadNoticeText = MvString();
    return text;
}

MvString CSoundSource::GetLoadErrorText() {
    MvLockShared lock(&detailsLock);
    return loadErrorText;
}
