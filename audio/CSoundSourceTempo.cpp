// The deck player: tempo, pitch, direction, pitch bend, fast search, brake, analog
// control, tempo matching and sync, beat phase, phase correction and key shift.
//
// The setters only set targets: the render ramps the current speed towards the
// target speed, and the stretch worker follows the stretch speed and pitch ratio.
// Pitch, bend and fast-search changes from the GUI thread, the render thread and
// the application tick are serialised by speedControlMutex (never on the audio
// thread).
#include "audio/CSoundSource.h"

#include <algorithm>
#include <cmath>

#include "audio/MvBrightCrate.h"
#include "common/MvLog.h"

namespace {

int roundToInt(double v) { return int(std::rint(v)); }

constexpr int kBendStart = 20;       // first bend amount, 0.01 % units
constexpr int kNudgePitch = 200;     // a jog nudge holds the pitch 2 % away
constexpr int kMaxSearchStep = 300;  // fast search: at most 300 s per tick

}  // namespace

void CSoundSource::SetPitch(int p) {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    SetPitchLocked(p);
}

void CSoundSource::SetPitchLocked(int p) {
    p = std::clamp(p, -kMaxPitch, kMaxPitch);
    pitch = p;
    const int d = direction.load();
    const double nominal = d + d * double(p) / 10000.0;
    nominalSpeed = nominal;
    if (!scratching) {
        targetSpeed = nominal;
        stretchSpeed = nominal;
        momentum = 0;
    }
}

void CSoundSource::SetDirection(int d) {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    d = d < 0 ? -1 : 1;
    if (d != direction.load() && playing) {
        const int at = int(std::rint(position.load()));
        QueuePlayEvent(kEventPause, at, -1);
        QueuePlayEvent(kEventPlay, at, -1);
    }
    direction = d;
    SetPitchLocked(pitch.load());
}

int CSoundSource::GetPitch() {
    if (!analogControl) return pitch.load();
    const double target = targetSpeed.load();
    if (target == 0 || !std::isfinite(target)) return 0;
    return roundToInt((std::fabs(target) - 1.0) * 10000.0);
}

// ---- pitch bend --------------------------------------------------------------------------

void CSoundSource::BendStartLocked(bool down) {
    if (bendDown || bendUp) return;
    bendSavedSpeed = nominalSpeed.load();
    const int saved = std::clamp(GetPitch(), -kMaxPitch, kMaxPitch);
    bendSavedPitch = saved;
    // The limits keep the bent pitch inside -10000 .. 10000 (speed 0 .. 2).
    bendLimit = down ? saved + kMaxPitch : kMaxPitch - saved;
    bendAmount = float(down ? -kBendStart : kBendStart);
    if (down)
        bendDown = 1;
    else
        bendUp = 1;
}

void CSoundSource::BendStopLocked(bool down) {
    std::atomic<int>& active = down ? bendDown : bendUp;
    if (!active) return;
    active = 0;
    SetPitchLocked(bendSavedPitch.load());
    jogNudge = 0;
}

void CSoundSource::PitchBendDownStart() {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    BendStartLocked(true);
}

void CSoundSource::PitchBendDownStop() {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    BendStopLocked(true);
}

void CSoundSource::PitchBendUpStart() {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    BendStartLocked(false);
}

void CSoundSource::PitchBendUpStop() {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    BendStopLocked(false);
}

void CSoundSource::UpdatePitchBend() {
    std::lock_guard<std::mutex> lock(speedControlMutex);

    // 1. A running bend: a nudge holds its offset, a button bend grows.
    const bool down = bendDown.load() != 0, up = bendUp.load() != 0;
    if (down || up) {
        const int saved = bendSavedPitch.load();
        if (jogNudge) {
            SetPitchLocked(saved + (down ? -kNudgePitch : kNudgePitch));
        } else {
            const double a = bendAmount.load();
            const int limit = bendLimit.load();
            const double sign = a > 0 ? 1.0 : a < 0 ? -1.0 : 0.0;
            double next = std::fabs(a) > double(limit / 3) ? a * 1.02 : a * 1.02 + 25.0 * sign;
            if (std::fabs(next) > limit) next = std::copysign(double(limit), next);
            bendAmount = float(next);
            SetPitchLocked(saved + roundToInt(bendAmount.load()));
        }
    }

    // 2, 3. The nudge timers: a bend starts while a timer runs and ends at 0.
    auto timer = [&](std::atomic<int>& t, bool isDown) {
        const int v = t.load();
        if (v == 0) {
            if (isDown ? bendDown : bendUp) BendStopLocked(isDown);
            t = -1;
        } else if (v > 0) {
            if (!bendDown && !bendUp) BendStartLocked(isDown);
            t = v - 1;
        }
    };
    timer(bendDownTimer, true);
    timer(bendUpTimer, false);

    // 4, 5. Fast search: 1 s per tick at first, then a tenth more per tick up to
    // 300 s. The counter stops growing at 300 (it would overflow when held).
    const int len = length.load();
    auto search = [&](std::atomic<int>& counter, bool back) {
        int c = counter.load();
        if (c < 0 || len <= 0) return;
        const int step = std::min(std::max(c, 1), kMaxSearchStep);
        const int next = std::min(c + std::max(c / 10, 1), kMaxSearchStep);
        // A stop between the load and here wins.
        if (!counter.compare_exchange_strong(c, next)) return;
        const double at = std::rint(position.load());
        const double jump = back ? std::max(at - double(step) * kBlockFrames, 0.0)
                                 : std::min(at + double(step) * kBlockFrames, double(len - 1));
        pendingJump = jump;
    };
    search(fastSearchBack, true);
    search(fastSearchForward, false);
}

// ---- fast search, brake, analog control ---------------------------------------------------

void CSoundSource::FastSearchBackStart() {
    fastSearchBack = 0;
    fastSearchForward = -1;
}

void CSoundSource::FastSearchBackStop() { fastSearchBack = -1; }

void CSoundSource::FastSearchForwardStart() {
    fastSearchForward = 0;
    fastSearchBack = -1;
}

void CSoundSource::FastSearchForwardStop() { fastSearchForward = -1; }

void CSoundSource::SetBrake(int on) {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    brake = on ? 1 : 0;
    if (!on) {
        targetSpeed = nominalSpeed.load();
        momentum = 0;
    }
}

void CSoundSource::SetAnalogControl(int on) {
    std::lock_guard<std::mutex> lock(speedControlMutex);
    analogControl = on ? 1 : 0;
    if (!on) {
        const double nominal = nominalSpeed.load();
        targetSpeed = nominal;
        stretchSpeed = nominal;
    }
}

void CSoundSource::SetAnalogSpeed(double speed) {
    // The live input's reading of a timecode signal: never let a broken value
    // through to the render.
    if (!std::isfinite(speed)) return;
    speed = std::clamp(speed, -kMaxAnalogSpeed, kMaxAnalogSpeed);
    targetSpeed = speed;
    stretchSpeed = speed;
}

// ---- tempo matching and sync -------------------------------------------------------------

bool CSoundSource::MatchTempo(CSoundSource* other) {
    if (!other || other == this) return false;
    if (loadRequest.load() || closing || !sourceReady) return false;
    const float b = GetBPM();
    const float c = other->GetBPM();
    if (!(b > 0) || !(c > 0) || !std::isfinite(b) || !std::isfinite(c)) return false;
    const double e = std::rint(((other->GetPitch() / 10000.0 + 1.0) * c / b - 1.0) * 10000.0);
    if (!(std::fabs(e) <= 5000.0)) return false;
    const int p = int(e);
    if (p != GetPitch()) SetPitch(p);
    return true;
}

bool CSoundSource::SyncToDeck(CSoundSource* other) {
    if (!other || other == this) return false;
    if (loadRequest.load() || closing || !sourceReady) return false;
    if (!playing) NotifyPlayState(1);
    playing = 1;
    if (!MatchTempo(other)) return false;
    syncMaster = other;
    phaseCorrectionPending = 1;
    return true;
}

void CSoundSource::GetBeatPhase(int* phase, int* beatLength, float* fraction, int* barBeat) {
    if (phase) *phase = phasePosition.load();
    if (beatLength) *beatLength = phaseBeatLength.load();
    if (fraction) *fraction = beatFraction.load();
    if (barBeat) *barBeat = beatInBar.load();
}

// ---- key shift ---------------------------------------------------------------------------

void CSoundSource::SetKeyShift(int cents) {
    cents = std::clamp(cents, -kMaxKeyShift, kMaxKeyShift);
    keyShift = cents;
    pitchRatio = std::pow(2.0, cents / 1200.0);
}

double CSoundSource::GetKeyShift() { return double(keyShift.load()); }

int CSoundSource::GetKey() {
    int k;
    {
        MvLockShared lock(&detailsLock);
        k = currentDetails.pitch_key;
    }
    return (k >= 0 && k <= 24) ? k : 0;
}

int CSoundSource::GetShiftedKey() {
    const int k = GetKey();
    if (k == 0) return 0;
    int s = (k - 1) % 12 + roundToInt(keyShift.load() / 100.0);
    if (s < 0) s += 12;
    return s + 12 * ((k - 1) / 12) + (s < 12 ? 12 : 0) - 11;
}

void CSoundSource::UpdateBeatPhase() {
    const int len = length.load();
    if (loadRequest.load() || closing || !sourceReady || len < 1) {
        phasePosition = 0;
        phaseBeatLength = 22050;
        beatFraction = 0.0f;
        beatInBar = -1;
        return;
    }
    MvReaderSection section(memoryGate);
    const int P = int(std::rint(position.load() - 0.5));
    const float t = GetBPM();
    int L = t != 0 ? int(std::rint(2646000.0 / t)) : 22050;
    if (L < 1) L = 22050;
    const int N = len / 100;
    const int o = int(std::trunc(std::min(std::max(P / 100.0, 0.0), double(N))));
    const int l = std::max(L / 100, 1);
    const int m = 4 * l / 3;

    // The envelope is read only once the analysis has written it (envelopeReady).
    const TWaveform* wf = waveform.load();
    const float* env = (wf && envelopeReady) ? wf->envelope.get() : nullptr;
    const int lastPoint = env ? std::min(N, wf->pointCount) : -1;
    const int inferred = inferredBeatPoint.load(std::memory_order_relaxed);
    auto isMark = [&](int j) { return (j <= lastPoint && env[j] > 50) || j == inferred; };

    int e = -1;
    const int end1 = std::min(std::max(o + m, 0), N);
    for (int j = o; j <= end1; ++j) {
        if (isMark(j)) {
            e = j;
            break;
        }
    }
    if (e < 0) {
        const int end2 = std::min(std::max(o + 2 * m, 0), N);
        for (int j = end1 + 1; j <= end2; ++j) {
            if (isMark(j)) {
                // The beat one beat earlier is missing its mark: remember it as one.
                e = j - l;
                inferredBeatPoint.store(e, std::memory_order_relaxed);
                break;
            }
        }
        if (e < 0) e = o;
    }
    float fraction = std::clamp(1.0f - float(e - o) / float(l), 0.0f, 1.0f);
    if (currentSpeed.load() < 0) fraction = 1.0f - fraction;

    const int v = P - (P % L);
    const int C = P - int(std::rint(L * double(fraction)));
    const int D = v < C ? C - v : C - v + L;
    phasePosition = P;
    phaseBeatLength = L;
    beatFraction = fraction;
    beatInBar = ((P - D) / L) % 4;
}

void CSoundSource::ApplyPhaseCorrection() {
    if (currentSpeed.load() != targetSpeed.load()) return;
    CSoundSource* master = syncMaster.load();
    if (master) {
        float d = beatFraction.load() - master->beatFraction.load();
        if (std::fabs(d) > 0.5f) d += d > 0 ? -1.0f : 1.0f;
        const double target = targetSpeed.load();
        const double sign = target > 0 ? 1.0 : target < 0 ? -1.0 : 0.0;
        NudgePosition(float(phaseBeatLength.load() * (-sign * d)));
    }
    phaseCorrectionPending = 0;
}

void CSoundSource::NudgePosition(float x) {
    if (loadRequest.load() || closing || !sourceReady) return;
    const double pos = position.load();
    const float q = float(pos + x);
    if (!loopActive) {
        if (q >= 0 && q <= length.load()) position = double(q);
        return;
    }
    const int start = pendingLoopStart.load(), end = pendingLoopEnd.load();
    if (q >= start && q <= end) {
        position = double(q);
        return;
    }
    const double B = cachedBeatLength.load();
    const double v = q < start ? pos + x + B : pos - (B - x);
    if (v >= start && v <= end) position = v;
}
