// CMvMixerChannel: renders a source, then runs 32 effect slots over the block.
// Without a source it processes the block it is given in place (the master
// effects channel).
#pragma once

#include <atomic>
#include <cstddef>

#include "audio/CAudioSignalSource.h"
#include "audio/MvBuiltinEffects.h"

class CEffect;

class CMvMixerChannel : public CAudioSignalSource {
public:
    // Index of the channel equaliser among the effect slots.
    static constexpr int kEqualizerSlot = 11;
    // Index of the channel's one-knob filter, on from the start at its centre.
    static constexpr int kOneKnobFilterSlot = 19;

    CMvMixerChannel(CAudioSignalSource* source, void* context, int noBuiltinEffects);
    ~CMvMixerChannel() override;
    CMvMixerChannel(const CMvMixerChannel&) = delete;
    CMvMixerChannel& operator=(const CMvMixerChannel&) = delete;

    void Render(float* block, int frames) override;
    void ClearBuffer(float* block, int count) override;
    float GetBPM() override;
    int GetPosition() override;
    int GetLength() override;
    void PrepareRender(int stage) override;
    // The next Render switches to this source; null changes nothing.
    virtual void SetSource(CAudioSignalSource* source);

    // Effect operations by slot 0..31; empty slots and other indices do nothing
    // and read 0. Values x are control positions 0..1.
    void SetEffectOn(int index, int on, int viaDryWet);
    void SetEffectDryWet(int index, float x);
    void SetEffectParam1(int index, float x);
    void SetEffectParam2(int index, float x);
    float GetEffectDryWet(int index);
    float GetEffectParam1(int index);
    float GetEffectParam2(int index);
    // Writes the parameter's value text and, when the effect gives one, its unit
    // (after a blank with addSpace) into text, at most textSize bytes with the NUL.
    void GetEffectParameterText(int index, int parameter, char* text, size_t textSize, int addSpace);
    template <size_t N>
    void GetEffectParameterText(int index, int parameter, char (&text)[N], int addSpace) {
        GetEffectParameterText(index, parameter, text, N, addSpace);
    }

    // Equaliser bands 1 low, 2 mid, 3 high (slot 11); nothing when it is empty.
    void SetEqBandGain(int band, float db);
    void SetEqBandKill(int band, int on);
    // -90 while the band is killed, else the gain set; 0 without an equaliser.
    float GetEqBandGain(int band);

    CEffect* GetEffect(int index) const;
    CAudioSignalSource* GetSource() const { return source.load(std::memory_order_acquire); }

private:
    void renderPiece(float* block, int frames);
    void activateEqualizer();

    CEffect* effects[kChannelEffectSlots] = {};
    int noBuiltinEffects;
    std::atomic<CAudioSignalSource*> pendingSource{nullptr};
    std::atomic<CAudioSignalSource*> source{nullptr};
    std::atomic<int> eqKill[3] = {};
    std::atomic<float> eqGain[3] = {};
    void* context;
};

// The registry of every live mixer channel.
void createMixerChannelRegistry();
void destroyMixerChannelRegistry();
// Steps through every registered channel under the registry's lock; returns
// how many there are (0 without a registry).
int walkMixerChannelRegistry();
