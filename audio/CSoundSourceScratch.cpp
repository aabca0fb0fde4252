// The deck player: scratching, jog and beat skipping.
//
// In a scratch the deck follows a target frame: every movement, and every step of
// the 25 ms application worker (ScratchTick), sets the target speed to the distance
// to that frame divided by a fixed number of frames, and the render glides the play
// head there. A platter scratch comes from the on-screen platter (start, moves,
// end); a touch scratch from a controller's or a script's jog wheel. A jog movement
// while the deck plays untouched nudges the pitch instead.
//
// The operations run on the GUI thread (platter), the render thread (jog, scripts)
// and the 25 ms worker (ScratchTick); speedControlMutex serialises them, so that the
// worker never writes a scratch speed after the scratch has ended. The audio thread
// only reads the fields.
#include "audio/CSoundSource.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

int roundToInt(double v) { return int(std::rint(v)); }

int saturate(long long v) { return int(std::clamp<long long>(v, INT_MIN + 1, INT_MAX)); }

int signOf(long long v) { return (v > 0) - (v < 0); }

constexpr int kTouchDefaultStep = 10;  // jog units when a movement gives no step
constexpr int kWheelWrap = 96;         // an absolute jump beyond this is a wheel wrap
constexpr int kWheelMaxStep = 69;      // larger absolute jumps give no step
constexpr int kRelative = -100;        // `previous` of a relative (script) movement

}  // namespace

int CSoundSource::ClampToTrack(double frame) {
    const int len = length.load();
    if (len <= 0 || !(frame > 0)) return 0;
    if (frame > len - 1) return len - 1;
    return int(frame);
}

// ---- platter scratch ---------------------------------------------------------------------

void CSoundSource::ScratchStart(int coordinate, int frameDelta) {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    if (touchScratch || loadRequest.load()) return;
    // A press while a platter scratch still runs (its release was lost) keeps the
    // state the deck had before the first press.
    const bool again = scratching.load() != 0;
    frameDeltaMode = frameDelta ? 1 : 0;
    accumulatedMovement = 0;
    scratchStartCoordinate = coordinate;
    scratchLastCoordinate = coordinate;
    scratchStartFrame = roundToInt(float(position.load() - 0.5));
    momentum = 0;
    lastMovement = 0;
    if (!again) {
        wasPlaying = IsPlaying();
        if (!wasPlaying) instantStop = 1;
    }
    targetSpeed = 0.0;
    playing = 1;
    scratching = 1;
}

void CSoundSource::ScratchMove(int value) {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    if (!scratching || touchScratch) return;
    double target;
    if (frameDeltaMode) {
        const long long limit = static_cast<long long>(kMaxBlocks) * kBlockFrames;
        const long long acc = std::clamp<long long>(static_cast<long long>(accumulatedMovement.load()) + value,
                                                    -limit, limit);
        accumulatedMovement = int(acc);
        lastMovement = 0;
        target = double(scratchStartFrame.load()) + double(acc);
    } else {
        lastMovement = saturate(static_cast<long long>(scratchLastCoordinate.load()) - value);
        scratchLastCoordinate = value;
        target = double(scratchStartFrame.load()) +
                 double(static_cast<long long>(scratchStartCoordinate.load()) - value) * kPlatterFrames;
    }
    const int frame = ClampToTrack(target);
    targetSpeed = (frame - position.load()) / kPlatterSpeedFrames;
}

void CSoundSource::ScratchEnd() {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    if (!scratching || touchScratch) return;
    const double speed = std::fabs(targetSpeed.load());
    const int moved = std::abs(lastMovement.load());
    const bool locked = keyLock.load() != 0;
    int resume = wasPlaying.load();
    // A fast release keeps the thrown speed (the render lets it fade to the
    // nominal speed) ...
    if (speed > 1.5 && resume && moved > 14 && !locked) momentum = 1;
    // ... and a throw of a paused deck starts it.
    if (speed > 0.25 && !resume && moved > 20) {
        if (!locked) momentum = 1;
        resume = 1;
        wasPlaying = 1;
    }
    targetSpeed = nominalSpeed.load();
    scratching = 0;
    playing = resume;
}

// ---- touch scratch -----------------------------------------------------------------------

void CSoundSource::TouchScratchStart() {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    TouchScratchStartLocked();
}

void CSoundSource::TouchScratchStartLocked() {
    if (scratching) return;
    touchScratch = 1;
    barSkipAccumulator = 0;
    idleTicks = 0;
    scratchStartCoordinate = 0;
    scratchStartFrame = roundToInt(std::floor(position.load()));
    momentum = 0;
    wasPlaying = playing.load();
    if (!playing) instantStop = 1;
    targetSpeed = 0.0;
    touchDirection = -1;
    playing = 1;
    scratching = 1;
}

void CSoundSource::TouchScratchEnd() {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    TouchScratchEndLocked();
}

void CSoundSource::TouchScratchEndLocked() {
    if (!touchScratch) return;
    targetSpeed = nominalSpeed.load();
    playing = wasPlaying.load();
    scratching = 0;
    touchScratch = 0;
    touchMovement = 0.0f;
    barSkipAccumulator = 0;
}

void CSoundSource::SetJogTouch(int touched) {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    jogTouched = touched ? 1 : 0;
    if (touched)
        TouchScratchStartLocked();
    else
        TouchScratchEndLocked();
}

// ---- the follower ------------------------------------------------------------------------

void CSoundSource::ScratchTick(int idleLimit) {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    if (!scratching) return;
    if (touchScratch) {
        const int frame =
            ClampToTrack(std::rint(double(touchMovement.load()) * kJogFrames + scratchStartFrame.load()));
        const int idle = idleTicks.load() + 1;
        idleTicks = idle;
        targetSpeed = (frame - position.load()) / kJogSpeedFrames;
        if (idle > idleLimit && !jogTouched) {
            TouchScratchEndLocked();
            idleTicks = 0;
        }
        return;
    }
    double target;
    if (frameDeltaMode)
        target = double(scratchStartFrame.load()) + accumulatedMovement.load();
    else
        target = double(scratchStartFrame.load()) +
                 double(static_cast<long long>(scratchStartCoordinate.load()) - scratchLastCoordinate.load()) *
                     kPlatterFrames;
    const int frame = ClampToTrack(target);
    targetSpeed = (frame - position.load()) / kPlatterSpeedFrames;
}

// ---- jog ---------------------------------------------------------------------------------

void CSoundSource::Jog(int value, int previous, int encoding, int forceScratch, int resolution) {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    if (loadRequest.load()) return;
    barSkipAccumulator = 0;

    // The step g (jog units, 0 = none) and the direction of the movement.
    const bool relative = previous == kRelative;
    const long long v = value, p = previous;
    float g = 0.0f;
    int dir = touchDirection.load();  // 1 backwards
    if (relative) {
        dir = v < 0 ? 1 : 0;
        g = std::max(float(std::llabs(v)) * 22.0f * 88.0f / float(std::max(resolution, 4)), 1.0f);
    } else if (encoding == 2) {
        dir = v < 64 ? 1 : 0;
        g = 10.0f * float(std::llabs(v - 64));
    } else if (encoding == 0x8000) {
        dir = v < 64 ? 1 : 0;
        g = 3.0f * float(std::llabs(v - 64));
    } else if (encoding == 0x10000 || encoding == 0x100000) {
        dir = v < 64 ? 1 : 0;
        g = 6.0f * float(std::llabs(v - 64));
    } else {
        // Absolute wheel positions 0..127; a jump of more than 96 is a wrap.
        if (v < p)
            dir = (p - v < kWheelWrap + 1) ? 1 : 0;
        else if (v > p)
            dir = (v - p > kWheelWrap) ? 1 : 0;
        else if (v == 64) {
            dir = 1;
            g = 10.0f;
        } else if (v == 65) {
            dir = 0;
            g = 10.0f;
        }
        const long long d = std::llabs(v - p);
        if (d >= 1 && d <= kWheelMaxStep) g = 6.0f * float(d);
    }
    touchDirection = dir;
    const bool backwards = dir == 1;

    if (touchScratch) {
        const float step = g > 0 ? g : float(kTouchDefaultStep);
        touchStep = step;
        const float moved = touchMovement.load() + (backwards ? -step : step);
        touchMovement = moved;
        const int frame = ClampToTrack(std::rint(double(moved) * kJogFrames + scratchStartFrame.load()));
        idleTicks = relative ? 5 : 3;
        targetSpeed = (frame - position.load()) / kJogSpeedFrames;
    } else if (!playing || forceScratch || scratchMode) {
        // The first movement only starts the scratch.
        TouchScratchStartLocked();
        idleTicks = 3;
    } else {
        // A nudge: the pitch moves 2 % for four ticks after the last movement.
        std::atomic<int>& arm = backwards ? bendDownTimer : bendUpTimer;
        std::atomic<int>& cut = backwards ? bendUpTimer : bendDownTimer;
        arm = 4;
        if (cut.load() >= 0) cut = std::min(cut.load(), 1);
        jogNudge = 1;
    }
}

void CSoundSource::SkipBarsByJog(int movement, int range) {
    if (range < 1) return;
    int skip = 0;
    {
        std::lock_guard<std::mutex> lock(speedControlMutex);
        long long acc = barSkipAccumulator.load();
        if (signOf(acc) != signOf(movement)) acc = 0;
        acc = saturate(acc + movement);
        if (std::fabs(double(acc) / double(range)) > 0.04) {
            skip = acc < 0 ? -1 : 1;
            acc = 0;
        }
        barSkipAccumulator = int(acc);
    }
    if (skip < 0)
        SkipBarPrev();
    else if (skip > 0)
        SkipBar();
}

// ---- beat skips --------------------------------------------------------------------------

bool CSoundSource::SkipBeatStep(bool withTarget) {
    if (loadRequest.load() || closing || !sourceReady || loopInSet || !sourceOpen || scratching) return false;
    const int len = length.load();
    if (len <= 0) return false;
    const double b = std::rint(GetBeatLength());
    if (!(b > 0)) return false;
    const bool forward = (targetSpeed.load() >= 0) == withTarget;
    // A jump still waiting for the render is where the play head goes next.
    const double pending = pendingJump.load();
    const double from = pending >= 0 ? pending : position.load();
    double q = forward ? from + b : from - b;
    if (loopActive) {
        const int start = loopStart.load(), end = loopEnd.load();
        if (!(b < loopLength.load())) return false;
        if (forward && q >= end)
            q = start + (q - end);
        else if (!forward && q < start)
            q = end - (start - q);
    }
    if (q < 0 || q > len - 1) return false;
    // Set at once for the displays, and as a jump so that a block being rendered
    // cannot write its older position over it.
    position = q;
    pendingJump = q;
    return true;
}

void CSoundSource::SkipBeat() { SkipBeatStep(true); }

void CSoundSource::SkipBeatPrev() { SkipBeatStep(false); }

void CSoundSource::SkipBar() {
    for (int i = 0; i < 4; ++i) SkipBeatStep(true);
}

void CSoundSource::SkipBarPrev() {
    for (int i = 0; i < 4; ++i) SkipBeatStep(false);
}
