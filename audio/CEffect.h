// CEffect: the base of every audio effect. An effect processes interleaved stereo
// float frames at 44100 Hz in place; its owner (a mixer channel) calls one of the
// two processing paths for every block with the channel source's tempo.
#pragma once

#include <atomic>

#include "audio/CAudioSignalSource.h"
#include "common/MvString.h"

// Size of each text buffer that GetParameterText fills (including the NUL).
constexpr int kEffectTextSize = 64;

class CEffect {
public:
    CEffect(void* context, CAudioSignalSource* source);
    virtual ~CEffect();
    CEffect(const CEffect&) = delete;
    CEffect& operator=(const CEffect&) = delete;

    // Reserved slots: no effect overrides them and nothing calls them.
    virtual void ReservedSetInt(int) {}
    virtual int ReservedGetIntA() { return 0; }
    virtual int ReservedGetIntB() { return 0; }
    virtual void ReservedGetPair(int* a, int* b);
    virtual void ReservedSetPair(int, int) {}
    virtual void ReservedPrepare() {}

    virtual void Activate();
    virtual void Deactivate();
    // Clears delay lines and filter memories.
    virtual void Reset() {}
    virtual void SetDryWet(float amount);
    virtual float GetDryWet();
    // 1: the dry/wet amount is the intensity (ProcessDryWet); 0: parameter 0 is the
    // intensity, 0 meaning off (ProcessDirect).
    virtual int UsesDryWet() { return 1; }
    virtual void ProcessDryWet(float* frames, int count, float bpm);
    virtual void ProcessDirect(float* frames, int count, float bpm);
    // Processes count stereo frames in place (count <= kMaxRenderFrames).
    virtual void Process(float* frames, int count, float bpm) = 0;
    virtual int ReservedGetIntC() { return 0; }
    // Fills name, value and unit (kEffectTextSize bytes each) for a parameter.
    virtual int GetParameterText(int index, char* name, char* value, char* unit);
    virtual int GetParameter(int index);
    virtual void SetParameter(int index, int value);
    virtual void ReservedNotify() {}
    virtual void ReservedSetPairB(int, int) {}
    virtual void ReservedNotifyB() {}

    bool IsActive() const { return active.load(std::memory_order_relaxed) != 0; }
    // The source's tempo, 120 without a source.
    float GetSourceBPM();
    // The tempo beat-synchronised lengths are derived from: the source's tempo,
    // 120 without a source or when it is not a number, raised to at least 60 and
    // held at most at 999.
    float GetSyncTempo();

protected:
    MvString text1;
    MvString text2;
    void* context;
    std::atomic<int> active{0};
    std::atomic<float> dryWet{1.0f};
    // kMaxRenderFrames stereo frames for the cross-fade.
    float* workBuffer;
    CAudioSignalSource* source;
};

// Knob position 0..1 to a musical length in beats.
float beatLengthHalfToTwo(float x);
float beatLengthQuarterToSixteen(float x);
float beatLengthOneToSixteen(float x);

// A knob value limited to 0..1000.
inline int clampKnob(int value) {
    return value < 0 ? 0 : (value > 1000 ? 1000 : value);
}
