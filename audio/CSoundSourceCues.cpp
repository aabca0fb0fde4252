// The deck player: cues, hot cues, loops and the automatic cue points.
//
// The operations run on the GUI and render threads and write the deck's atomic
// fields; the render carries out what they ask on the audio thread (the cue return,
// loop turns, and the change of a running loop, which it takes over from the pending
// loop at a quantum boundary). A running loop is changed only through the pending
// loop: its fields are written first and the pending-change flag last.
#include "audio/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int roundToInt(double v) { return int(std::rint(v)); }

// 2 to the power e for the beat counts; e is taken modulo 32 as a shift count is.
int powerOfTwo(int e) { return int(1u << (unsigned(e) & 31u)); }

}  // namespace

// ---- beat maths -------------------------------------------------------------------------

float CSoundSource::FastLog2(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // The sign bit is masked off, so a negative x is treated as its magnitude; the bias subtracted
    // is 128 rather than 127 because the polynomial below adds 1 at m = 1, e.g. x = 8 gives e = 2
    // and a result of 3.
    const int e = int((bits >> 23) & 255u) - 128;
    const uint32_t mantissaBits = (bits & 0x7FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    // m (2 - m / 3) - 2 / 3, written so that it is exactly 1 at m = 1: the result is
    // exact at powers of two, which the loop lengths rely on.
    return float(e) + (6.0f * m - m * m - 2.0f) / 3.0f;
}

// Divides the base-2 estimate by a fixed constant: FastLog10(10) comes out as exactly 1, and
// FastLog10(100) as about 2.006.
float CSoundSource::FastLog10(float x) { return FastLog2(x) / 3.3125f; }

// Returns 0 while a load is pending, the deck is closing or the source is not ready, which callers
// treat as "no beat"; a tempo of 126 gives 21000, and a tempo of 1 or less falls back to 22050.
float CSoundSource::GetBeatLength() {
    if (loadRequest.load() || closing || !sourceReady) return 0.0f;
    const float t = GetBPM();
    return t > 1.0f ? 2646000.0f / t : 22050.0f;
}

// Converts frames to 1/64-beat units, takes the rounded log2 and returns that power of two. With
// beatLength 22050, 30000 frames is about 87 units, log2 rounds to 6, and the result is 64 (one
// beat). The cap of 30 keeps 1 << e inside an int.
int CSoundSource::LoopBeatsOf(int frames, int beatLength) {
    if (beatLength <= 0 || frames <= 0) return 0;
    const int e = roundToInt(FastLog2(float(frames / (beatLength * 0.015625))));
    // Shorter than 1/64 beat: no beat count (a shift by a negative count would wrap
    // round to a huge one).
    if (e < 0) return 0;
    return powerOfTwo(std::min(e, 30));
}

// Also refreshes cachedBeatLength; with no running loop it passes -1, so the result is 0.
int CSoundSource::GetLoopBeats() {
    const int b = roundToInt(GetBeatLength());
    cachedBeatLength = b;
    return LoopBeatsOf(loopActive ? loopLength.load() : -1, b);
}

// Gives a power of two only when asked or when the length is at most one beat, else a plain
// rounded count. With b = 22050, 33075 frames gives 96, or 128 with pow2.
int CSoundSource::FramesToLoopBeats(int frames, bool pow2) {
    const int b = roundToInt(GetBeatLength());
    cachedBeatLength = b;
    if (b == 0 || frames <= 0) return 0;
    if (pow2 || b >= frames) return LoopBeatsOf(frames, b);
    return roundToInt(frames / (b * 0.015625));
}

// Beat counts are in 1/64-beat units: a loop of a beat or more (64+), or no loop (0), is at a
// boundary on every pass; a 16 (quarter-beat) loop only on every fourth passCount.
bool CSoundSource::IsQuantumBoundary() {
    const int beats = GetLoopBeats();
    return beats < 1 || beats >= 64 || passCount.load() % (64 / beats) == 0;
}

// Scans the envelope (one point per 100 frames) from P - back up to just before P + fwd for the
// first point above 50 or the inferred beat point, returning its frame clamped into the track,
// else the floored position. A forward of -1 makes the window symmetric.
int CSoundSource::FindBeatMark(int back, int forward) {
    if (loadRequest.load() || closing || !sourceReady) return 0;
    const int len = length.load();
    if (len <= 0) return 0;
    const double pos = position.load();
    const int P = roundToInt(pos - 0.5);
    const int fwd = forward == -1 ? back : forward;
    const int lastPoint = len / 100;
    const int from = std::clamp((P - back) / 100, 0, lastPoint);
    const int to = std::clamp((P + fwd) / 100 - 1, 0, lastPoint);
    {
        // The reader section is held for every access to the waveform and its envelope.
        MvReaderSection section(memoryGate);
        const TWaveform* wf = waveform.load();
        if (wf && envelopeReady) {
            const float* env = wf->envelope.get();
            const int inferred = inferredBeatPoint.load();
            for (int j = from; j <= to && j <= wf->pointCount; ++j) {
                if (env[j] > 50 || j == inferred) return std::clamp(roundToInt(j * 100.0), 0, len - 1);
            }
        }
    }
    return int(std::floor(pos));
}

// ---- the cue button -------------------------------------------------------------------------

bool CSoundSource::TrackReady() { return !loadRequest.load() && !closing && sourceReady && sourceOpen; }

// Yields 0 with no track length or an out-of-range selection, so the cue is then the track start.
int CSoundSource::SelectedCueFrame() {
    const int selected = selectedHotCue.load();
    if (length.load() <= 0 || selected < 0 || selected >= kHotCueCount) return 0;
    return hotCues[selected].load();
}

// The comparison is exact. When the deck is stopped on the cue, it previews from there; when it is
// stopped and was moved by scratching, it stores the current frame as the cue; otherwise it asks
// the render to return to the cue. While playing exactly on the cue, nothing happens.
void CSoundSource::CuePress() {
    if (!sourceReady) return;
    const int c = SelectedCueFrame();
    if (position.load() == double(c)) {
        if (!playing) {
            PlayPause(-1);
            cuePreview = 1;
        }
    } else if (!playing && movedByScratch) {
        SetHotCue(roundToInt(std::floor(position.load())), -1);
        movedByScratch = 0;
    } else {
        movedByScratch = 0;
        cueReturnPending = 1;
        cuePreview = 0;
    }
}

void CSoundSource::CueRelease() {
    // Only during a preview that has drifted 4 or more frames from the cue: the repeated press no
    // longer matches the cue frame, so it takes one of the other branches.
    if (cuePreview && std::abs(GetPosition() - SelectedCueFrame()) >= 4) CuePress();
}

bool CSoundSource::CanSetCue() { return cueMode == 2 && !playing && !scratching && movedByScratch; }

// Notifies only on a stop-to-play change; clearing cueReturnPending after the jump keeps the
// render from returning to the cue a second time.
void CSoundSource::PlayFromCue() {
    const int c = SelectedCueFrame();
    if (!playing) NotifyPlayState(1);
    playing = 1;
    movedByScratch = 0;
    EndLoopForStop();
    JumpTo(c);
    position = double(c);
    cueReturnPending = 0;
}

// ---- hot cues ---------------------------------------------------------------------------------

void CSoundSource::SelectHotCue(int index) {
    if (index >= 0 && index < kHotCueCount) selectedHotCue = index;
}

// The first block and the last two keep a floor of one pin that this never removes.
// compare_exchange_weak reloads pins on failure, so the loop retries against the current count and
// never drops below the floor.
void CSoundSource::UnpinBlock(int block) {
    const int count = std::min(blockCount.load(), kMaxBlocks);
    if (block < 0 || block >= count) return;
    MvReaderSection section(memoryGate);
    TBlock* b = blocks[block].load();
    if (!b) return;
    const int floor = (block == 0 || block >= count - 2) ? 1 : 0;
    int pins = b->pinCount.load();
    while (pins > floor && !b->pinCount.compare_exchange_weak(pins, pins - 1)) {
    }
}

void CSoundSource::UnpinBlocksAround(int frame) {
    // A frame below 1 means an empty cue, which took no pins.
    if (frame < 1) return;
    const int block = frame / kBlockFrames;
    UnpinBlock(block - 1);
    UnpinBlock(block);
    UnpinBlock(block + 1);
}

// Adds one pin to each existing block of the three around the frame; missing or out-of-range
// blocks are skipped.
void CSoundSource::PinBlocksAround(int frame) {
    if (frame < 1) return;
    const int count = std::min(blockCount.load(), kMaxBlocks);
    const int centre = frame / kBlockFrames;
    MvReaderSection section(memoryGate);
    for (int block = centre - 1; block <= centre + 1; ++block) {
        if (block < 0 || block >= count) continue;
        if (TBlock* b = blocks[block].load()) b->pinCount.fetch_add(1);
    }
}

void CSoundSource::ReleaseHotCuePin(int index) {
    if (index < 0 || index >= kHotCueCount) return;
    // Only the pins this cue took are released: a cue read from the database took
    // none, and unpinning for it would take away another cue's pin.
    if (hotCuePinned[index].exchange(false)) UnpinBlocksAround(hotCues[index].load());
}

// Uses the same three-block window as PinBlocksAround: a pinned cue in block 5 counts for blocks
// 4, 5 and 6.
int CSoundSource::HotCuePinsOn(int block) {
    int pins = 0;
    for (int i = 0; i < kHotCueCount; ++i) {
        if (!hotCuePinned[i].load()) continue;
        const int frame = hotCues[i].load();
        if (frame < 1) continue;
        const int centre = frame / kBlockFrames;
        if (block >= centre - 1 && block <= centre + 1) ++pins;
    }
    return pins;
}

void CSoundSource::SetHotCue(int frame, int index) {
    if (index == -1) index = selectedHotCue.load();
    if (index < 0 || index >= kHotCueCount) return;
    // Must come before the store, since the release finds its blocks from the old frame.
    ReleaseHotCuePin(index);
    hotCues[index] = frame;
    // Matches PinBlocksAround, which pins nothing for a frame below 1.
    hotCuePinned[index] = frame >= 1;
    PinBlocksAround(frame);
    // Marks the cue-in and cue-out points as user-set when they are non-zero, so that
    // DetectAutoCue keeps them.
    if (index == kCueInIndex || index == kCueOutIndex) {
        MvLockExclusive lock(&detailsLock);
        if (detailsValid) {
            if (index == kCueInIndex)
                currentDetails.cue_in_user = frame > 0;
            else
                currentDetails.cue_out_user = frame > 0;
        }
    }
}

void CSoundSource::SetCuePoint() {
    movedByScratch = 0;
    SetHotCue(roundToInt(std::floor(position.load())), -1);
}

void CSoundSource::ClearHotCue() {
    const int index = selectedHotCue.load();
    if (index < 0 || index >= kHotCueCount) return;
    // Released before zeroing, for the same reason as in SetHotCue; clearing the user flag lets
    // DetectAutoCue place the point again.
    ReleaseHotCuePin(index);
    hotCues[index] = 0;
    if (index == kCueInIndex || index == kCueOutIndex) {
        MvLockExclusive lock(&detailsLock);
        if (detailsValid) {
            if (index == kCueInIndex)
                currentDetails.cue_in_user = false;
            else
                currentDetails.cue_out_user = false;
        }
    }
}

int CSoundSource::GetHotCue(int index) {
    if (length.load() <= 0) return 0;
    if (index == -1) index = selectedHotCue.load();
    if (index < 0 || index >= kHotCueCount) return 0;
    return hotCues[index].load();
}

int CSoundSource::GetSelectedHotCue() { return selectedHotCue.load(); }

// A cue-in is honoured only in the first half: with len 5000, 1000 is returned, while 3000 gives
// 0.
int CSoundSource::GetCueIn() {
    const int len = length.load();
    if (len <= 0) return 0;
    const int in = hotCues[kCueInIndex].load();
    return 2.0 * in < double(len) ? in : 0;
}

// A cue-out is honoured only in the second half and before the end, else the track length is
// returned; with len 0 the result is 0.
int CSoundSource::GetCueOut() {
    const int len = length.load();
    const int out = hotCues[kCueOutIndex].load();
    return (2.0 * out > double(len) && out < len) ? out : len;
}

// ---- loops ----------------------------------------------------------------------------------------

void CSoundSource::StartLoop(int start, int end) {
    // Running and pending loops are set equal with no change flagged, so the render sees no
    // takeover; the end is inclusive. loopActive is left to callers.
    loopStart = start;
    loopEnd = end;
    loopLength = end - start + 1;
    pendingLoopStart = start;
    pendingLoopEnd = end;
    pendingLoopLength = end - start + 1;
    pendingLoopChange = 0;
    exitAfterPass = 0;
}

// Reads the pending fields before clearing the flag, mirroring the writers, which set the flag
// last.
void CSoundSource::TakeOverPendingLoop() {
    loopStart = pendingLoopStart.load();
    loopEnd = pendingLoopEnd.load();
    loopLength = pendingLoopLength.load();
    pendingLoopChange = 0;
    displayRefresh = true;
}

// Returns the slip accumulated during the loop only in slip mode 1, and resets it either way; a
// pendingLoopEnd of 0 marks "no loop end", as in ExitLoop.
double CSoundSource::EndLoopAfterPass() {
    pendingLoopEnd = 0;
    loopActive = 0;
    loopInSet = 0;
    exitAfterPass = 0;
    pendingLoopChange = 0;
    displayRefresh = true;
    const double slip = slipMode.load() == 1 ? slipAccumulator.load() : 0.0;
    slipAccumulator = 0.0;
    return slip;
}

// beats64 counts 1/64 beats: with b = 22050, 256 gives d = 88200 frames. Asking for the running
// loop's length exits it after the pass. A running loop only gets pending fields with the flag
// last; a new one may snap its start to a beat mark up to almost a beat back.
bool CSoundSource::SetBeatLoop(int beats64, bool snap) {
    if (!TrackReady()) return false;
    if (beats64 <= 0) {
        ExitLoop(false);
        return false;
    }
    if (slipMode.load() == 1) return LoopBack(beats64);
    const int b = roundToInt(GetBeatLength());
    cachedBeatLength = b;
    if (b <= 0) return false;
    const bool active = loopActive.load() != 0;
    if (active && LoopBeatsOf(loopLength.load(), b) == beats64) {
        ExitLoop(false);
        return true;
    }
    loopInSet = 0;
    // Widened so that beats64 * b cannot overflow an int.
    const int d = int(static_cast<long long>(beats64) * b / 64);
    if (!active) {
        passCount = 0;
        const int s = (snap && beats64 >= 64) ? FindBeatMark(b - 1, 1) : roundToInt(position.load() - 0.5);
        loopStart = s;
        pendingLoopStart = s;
        exitAfterPass = 0;
        pendingLoopChange = 0;
    }
    const int ps = pendingLoopStart.load();
    // A loop reaching past the track end is refused.
    if (static_cast<long long>(ps) + d >= length.load()) {
        if (!active) pendingLoopEnd = 0;
        return false;
    }
    const int e = ps + d - 1;
    pendingLoopEnd = e;
    pendingLoopLength = e - ps + 1;
    if (!active) {
        loopEnd = e;
        loopLength = e - ps + 1;
    } else {
        pendingLoopChange = 1;
    }
    loopActive = 1;
    displayRefresh = true;
    return true;
}

// Builds a loop that ends at the current position and reaches back. For a running loop, the
// pending end is kept and the start moved back, clamped at 0: pe 100000 and d 22050 give start
// 77951.
bool CSoundSource::LoopBack(int beats64) {
    if (!TrackReady()) return false;
    if (beats64 <= 0) {
        ExitLoop(false);
        return false;
    }
    const int b = roundToInt(GetBeatLength());
    cachedBeatLength = b;
    if (b <= 0) return false;
    if (loopActive && LoopBeatsOf(loopLength.load(), b) == beats64) {
        ExitLoop(false);
        return true;
    }
    loopInSet = 0;
    const int d = int(static_cast<long long>(beats64) * b / 64);
    if (loopActive) {
        const int pe = pendingLoopEnd.load();
        const int ps = std::max(0, pe - d + 1);
        pendingLoopStart = ps;
        pendingLoopLength = pe - ps + 1;
        pendingLoopChange = 1;
    } else {
        passCount = 0;
        slipAccumulator = 0.0;
        const int e = roundToInt(position.load() - 0.5);
        const int s = std::max(0, e - d);
        StartLoop(s, e);
    }
    loopActive = 1;
    displayRefresh = true;
    return true;
}

// A running loop is halved. The first press marks a start at a beat mark within 3/4 beat either
// side, and the second press closes the loop.
bool CSoundSource::LoopInOut() {
    if (!TrackReady()) return false;
    const int b = roundToInt(GetBeatLength());
    cachedBeatLength = b;
    if (b <= 0) return false;
    if (loopActive) {
        ResizeLoop(-(loopLength.load() / 2));
        return true;
    }
    if (!loopInSet) {
        passCount = 0;
        const int s = FindBeatMark(3 * b / 4, -1);
        loopStart = s;
        pendingLoopStart = s;
        loopInSet = 1;
        return true;
    }
    // Second press: the loop is the power of two above the measured length.
    loopInSet = 0;
    const int ps = pendingLoopStart.load();
    // With b = 22050 and the position 20000 frames past the start, this gives 14 sixteenths, k =
    // 3, and L = 16 * 22050 / 16, i.e. one beat.
    const int sixteenths = roundToInt(std::fabs(position.load() - ps) / (b * 0.0625) - 0.5);
    const int k = roundToInt(FastLog2(float(sixteenths)) - 0.5);
    const long long L = static_cast<long long>(powerOfTwo(k + 1)) * b / 16;
    // On failure the in-point is dropped too, since loopInSet is already cleared.
    if (L <= 0 || ps + L >= length.load()) {
        pendingLoopEnd = 0;
        return false;
    }
    passCount = 0;
    StartLoop(ps, int(ps + L - 1));
    slipAccumulator = 0.0;
    loopActive = 1;
    displayRefresh = true;
    return true;
}

// Saves the running loop for Reloop. A bare in-point with no running loop is always cleared at
// once.
void CSoundSource::ExitLoop(bool now) {
    if (!TrackReady()) return;
    const bool active = loopActive.load() != 0;
    if (!active && !loopInSet) return;
    if (active) {
        lastLoopStart = loopStart.load();
        lastLoopEnd = loopEnd.load();
        lastLoopLength = loopLength.load();
        if (!now) {
            // The render ends it at the next quantum boundary.
            exitAfterPass = 1;
            return;
        }
    }
    pendingLoopEnd = 0;
    loopActive = 0;
    loopInSet = 0;
    exitAfterPass = 0;
    pendingLoopChange = 0;
    slipAccumulator = 0.0;
    passCount = 0;
    displayRefresh = true;
}

void CSoundSource::Reloop() {
    // Loops shorter than 44 frames are not restored.
    if (!TrackReady() || lastLoopLength.load() < 44) return;
    StartLoop(lastLoopStart.load(), lastLoopEnd.load());
    passCount = 0;
    loopInSet = 0;
    slipAccumulator = 0.0;
    loopActive = 1;
    displayRefresh = true;
}

bool CSoundSource::MoveLoop(int frames) {
    // Refused while a change is queued, or while the pending loop differs from the running one, so
    // a shift never stacks on an untaken change.
    if (!TrackReady() || !loopActive || pendingLoopChange) return false;
    const int ls = loopStart.load(), le = loopEnd.load();
    if (pendingLoopStart.load() != ls || pendingLoopEnd.load() != le) return false;
    const long long ns = static_cast<long long>(ls) + frames, ne = static_cast<long long>(le) + frames;
    if (ne > length.load() - 1 || ns < 0) return false;
    pendingLoopStart = int(ns);
    pendingLoopEnd = int(ne);
    pendingLoopLength = int(ne - ns + 1);
    const double pos = position.load();
    // Stopped strictly inside the new range, the move applies at once; otherwise the render takes
    // it over at a boundary.
    if (!playing && pos > ns && pos < ne) {
        TakeOverPendingLoop();
    } else {
        pendingLoopChange = 1;
    }
    return true;
}

bool CSoundSource::ResizeLoop(int frames) {
    if (!TrackReady() || !loopActive || pendingLoopChange) return false;
    const long long newLength = static_cast<long long>(pendingLoopLength.load()) + frames;
    // The minimum is 4 in 1/64-beat units: with b = 22050, 1378 frames passes (4), while 800
    // frames rounds to 2 and is refused.
    if (newLength <= 0 || newLength > length.load() || FramesToLoopBeats(int(newLength), true) < 4) return false;
    const long long newEnd = static_cast<long long>(pendingLoopEnd.load()) + frames;
    if (newEnd > length.load() - 1) return false;
    pendingLoopEnd = int(newEnd);
    pendingLoopLength = int(newEnd - loopStart.load() + 1);
    const double pos = position.load();
    // Stopped inside the range, the resize applies at once, restarting the pass count.
    if (!playing && pos > pendingLoopStart.load() && pos < newEnd) {
        passCount = 0;
        TakeOverPendingLoop();
    } else {
        pendingLoopChange = 1;
    }
    return true;
}

void CSoundSource::RecallSavedLoop(int slot) {
    if (slot < 0 || slot >= kSavedLoopCount || !TrackReady()) return;
    // A negative start or end marks an empty slot: recalling it stores the running loop instead.
    const int s = savedLoops[slot][0].load(), e = savedLoops[slot][1].load();
    if (s >= 0 && e >= 0) {
        if (loopActive && loopStart.load() == s) {
            // Recalling the running loop leaves it.
            loopEnd = e;
            loopLength = e - s + 1;
            pendingLoopEnd = e;
            pendingLoopLength = e - s + 1;
            // A saved end of 0 skips the exit.
            if (e != 0) ExitLoop(false);
            return;
        }
        // A stored loop that is not a loop of this track is left alone.
        if (e <= s || e > length.load() - 1) return;
        StartLoop(s, e);
        passCount = 0;
        loopInSet = 0;
        slipAccumulator = 0.0;
        loopActive = 1;
        displayRefresh = true;
        // A valid recall starts the loop and plays.
        PlayPause(1);
    } else if (loopActive) {
        savedLoops[slot][0] = loopStart.load();
        savedLoops[slot][1] = loopEnd.load();
    }
}

// No range check on the frames; negative values leave the slot empty for RecallSavedLoop.
void CSoundSource::SetSavedLoop(int slot, int start, int end) {
    if (slot < 0 || slot >= kSavedLoopCount) return;
    savedLoops[slot][0] = start;
    savedLoops[slot][1] = end;
}

int CSoundSource::GetSavedLoopStart(int slot) {
    if (slot < 0 || slot >= kSavedLoopCount) return -1;
    return savedLoops[slot][0].load();
}

// -1 means no running loop, as in GetLoopBeats.
int CSoundSource::GetLoopLength() { return loopActive ? loopLength.load() : -1; }

// ---- automatic cue points ------------------------------------------------------------------------

void CSoundSource::DetectAutoCue(bool soft, float cueInLevelDb, float cueOutLevelDb) {
    const int len = length.load();
    // Shorter tracks, or tracks with an unknown tempo, are left as they are.
    if (len < 2646000 || !tempoKnown) return;
    MvReaderSection section(memoryGate);
    const TWaveform* wf = waveform.load();
    if (!wf) return;
    const float* curve = soft ? wf->envelope.get() : wf->curveA.get();
    const int n = wf->pointCount;
    // Values in the 50–60, 60–70 and 70–80 bands first lose their band centre; then 10 gives 20 dB
    // and 58 gives about 9.6 dB, while 0 or less gives the -318.7 floor.
    auto level = [](float v) {
        if (v > 40) {
            if (v > 50 && v < 60)
                v -= 55;
            else if (v > 60 && v < 70)
                v -= 65;
            else if (v > 70 && v < 80)
                v -= 75;
        }
        return v > 0 ? 20.0f * FastLog10(v) : -318.7f;
    };

    // Taken inside the memoryGate reader section, so the two are held together, in this order.
    MvLockExclusive lock(&detailsLock);
    const bool valid = detailsValid;
    const bool inByUser = valid && currentDetails.cue_in_user;
    const bool outByUser = valid && currentDetails.cue_out_user;
    // A user-set non-zero cue-in is kept; otherwise the first point of the first half above the
    // threshold is used, or 0 if none is.
    if (!(inByUser && hotCues[kCueInIndex].load() > 0)) {
        int point = 0;
        for (int i = 0; i < n / 2; ++i) {
            if (level(curve[i]) > cueInLevelDb) {
                point = i;
                break;
            }
        }
        // Detected cues take no pins, so any pin the old cue held is released and none is set.
        ReleaseHotCuePin(kCueInIndex);
        hotCues[kCueInIndex] = point * 100;
        if (valid) currentDetails.cue_in_user = false;
    }
    const int out = hotCues[kCueOutIndex].load();
    // A user-set cue-out strictly inside the track is kept; otherwise it searches down from the
    // last point to just above the middle, falling back to the last point.
    if (!(outByUser && out >= 1 && out <= len - 2)) {
        int point = n - 1;
        for (int i = n - 1; i > n / 2; --i) {
            if (level(curve[i]) > cueOutLevelDb) {
                point = i;
                break;
            }
        }
        ReleaseHotCuePin(kCueOutIndex);
        hotCues[kCueOutIndex] = point * 100;
        if (valid) currentDetails.cue_out_user = false;
    }
}
