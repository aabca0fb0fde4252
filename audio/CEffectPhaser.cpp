/*
 * Delays one channel through a circular line. Setting the knob or activating raises reconfigure,
 * and Process then reruns configure at the start of its next block, which restarts the line with
 * priming on.
 */
#include "audio/CEffectPhaser.h"

#include <cmath>
#include <new>

#include "audio/MvDspVector.h"

CEffectPhaser::CEffectPhaser(void* ctx, CAudioSignalSource* src) : CEffect(ctx, src) {
    line = static_cast<float*>(dspAlloc(sizeof(float) * kLineLength, true));
    if (!line)
        throw std::bad_alloc();
    configure();
}

CEffectPhaser::~CEffectPhaser() {
    dspFree(line);
}

int CEffectPhaser::delayForKnob(int knob) {
    // Knob 0 gives 10 ms and 1000 gives 100 ms; the default 167 gives trunc(25.03) = 25 ms.
    const int ms = static_cast<int>(std::trunc(static_cast<float>(knob) / 1000.0f * 90.0f + 10.0f));
    return ms < kMaxDelayMs ? ms : kMaxDelayMs;
}

void CEffectPhaser::Activate() {
    reconfigure.store(1, std::memory_order_release);
    CEffect::Activate();
}

int CEffectPhaser::GetParameter(int index) {
    return index == 0 ? delayKnob.load(std::memory_order_relaxed) : 0;
}

void CEffectPhaser::SetParameter(int index, int value) {
    if (index != 0)
        return;
    delayKnob.store(clampKnob(value), std::memory_order_relaxed);
    reconfigure.store(1, std::memory_order_release);
}

void CEffectPhaser::configure() {
    delayedChannel = 1;
    delayMs = delayForKnob(delayKnob.load(std::memory_order_relaxed));
    writeIndex = -1;
    priming = 1;
    // For 25 ms: 22050 - 1102 - 1 = 20947. r reaches 0 on the 1103rd frame, and after that each
    // read returns the sample written 1102 frames earlier.
    readIndex = kLineLength - (44100 * delayMs) / 1000 - 1;
}

void CEffectPhaser::Process(float* frames, int count, float) {
    if (reconfigure.exchange(0, std::memory_order_acquire))
        configure();
    if (!IsActive() || !frames || count <= 0 || delayedChannel < 0 || delayMs <= 0)
        return;
    const int c = delayedChannel;
    int w = writeIndex, r = readIndex;
    int prime = priming;
    for (int i = 0; i < count; ++i) {
        float* s = frames + 2 * i + c;
        w = w + 1 >= kLineLength ? 0 : w + 1;
        line[w] = *s;
        r = r + 1 >= kLineLength ? 0 : r + 1;
        if (!prime)
            *s = line[r];
        else if (r == 0)
            prime = 0;
    }
    writeIndex = w;
    readIndex = r;
    priming = prime;
}
