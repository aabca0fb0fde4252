// The deck player: tempo, pitch, direction, beat phase and phase correction.
#include "audio/CSoundSource.h"

#include <algorithm>
#include <cmath>

#include "audio/MvBrightCrate.h"

void CSoundSource::SetPitch(int p) {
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
    d = d < 0 ? -1 : 1;
    if (d != direction.load() && playing) {
        const int at = int(std::rint(position.load()));
        QueuePlayEvent(kEventPause, at, -1);
        QueuePlayEvent(kEventPlay, at, -1);
    }
    direction = d;
    SetPitch(pitch.load());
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
