// Test sources and effects for the mixer, channel and effect tests.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/CAudioSignalSource.h"
#include "audio/CEffect.h"

// A source that writes a constant left and right value (DC) or, with a
// frequency, a sine of that amplitude; records what the mixer asks of it.
class FakeSource : public CAudioSignalSource {
public:
    // With both values at their default of zero, the source renders silence.
    FakeSource(float l = 0.0f, float r = 0.0f) : left(l), right(r) {}

    // The block is interleaved stereo: frames pairs of floats, left first.
    void Render(float* block, int frames) override {
        ++renders;
        if (frames > maxFramesSeen)
            maxFramesSeen = frames;
        for (int i = 0; i < frames; ++i) {
            // The phase counter runs on across calls at a fixed 44100 Hz, so consecutive blocks
            // join without a break; for example, 441 Hz repeats every 100 frames.
            if (frequency > 0.0) {
                const double ph = 2.0 * 3.14159265358979323846 * frequency * static_cast<double>(phase++) / 44100.0;
                block[2 * i] = static_cast<float>(left * std::sin(ph));
                block[2 * i + 1] = static_cast<float>(right * std::sin(ph));
            } else {
                block[2 * i] = left;
                block[2 * i + 1] = right;
            }
        }
    }
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return bpm; }
    int GetPosition() override { return position; }
    int GetLength() override { return length; }
    // Sources log "name:stage" and effects log only their name into the same vector, so a test can
    // check the order of both.
    void PrepareRender(int stage) override {
        if (log)
            log->push_back(name + ":" + std::to_string(stage));
        ++prepares;
    }

    float left, right;
    double frequency = 0.0;
    long long phase = 0;
    float bpm = 0.0f;
    int position = 0;
    int length = 0;
    int renders = 0;
    int prepares = 0;
    int maxFramesSeen = 0;
    std::string name;
    // Not owned: when set, it must outlive the source.
    std::vector<std::string>* log = nullptr;
};

// An effect that multiplies the block by `factor` while active, with a
// settable UsesDryWet answer and recorded calls.
class FakeEffect : public CEffect {
public:
    FakeEffect(void* ctx, CAudioSignalSource* src, int usesDryWet = 1) : CEffect(ctx, src), dryWetMode(usesDryWet) {}

    // Reset runs before the base Activate, so each activation also adds one to resets.
    void Activate() override {
        ++activations;
        Reset();
        CEffect::Activate();
    }
    void Deactivate() override {
        ++deactivations;
        CEffect::Deactivate();
    }
    void Reset() override { ++resets; }
    int UsesDryWet() override { return dryWetMode; }
    // Calls and block sizes are recorded even while the effect is inactive; only the scaling
    // depends on IsActive, and the default factor of -1 flips the sign of every sample.
    void Process(float* frames, int count, float bpm) override {
        ++processCalls;
        lastBpm = bpm;
        if (count > maxCount)
            maxCount = count;
        if (log)
            log->push_back(name);
        if (!IsActive())
            return;
        for (int i = 0; i < 2 * count; ++i)
            frames[i] = frames[i] * factor;
    }
    int GetParameter(int index) override { return index >= 0 && index < 16 ? params[index] : 0; }
    // Every call is recorded in setCalls, but only indexes 0 to 15 are stored and read back by
    // GetParameter.
    void SetParameter(int index, int value) override {
        setCalls.push_back({index, value});
        if (index >= 0 && index < 16)
            params[index] = value;
    }
    // The name is always "Frequency"; the value and unit come from valueText and unitText.
    int GetParameterText(int, char* name_, char* value, char* unit) override {
        std::strcpy(name_, "Frequency");
        std::strcpy(value, valueText.c_str());
        std::strcpy(unit, unitText.c_str());
        return 0;
    }

    int dryWetMode;
    float factor = -1.0f;
    int activations = 0;
    int deactivations = 0;
    int resets = 0;
    int processCalls = 0;
    int maxCount = 0;
    // It stays at -1 until the first Process call.
    float lastBpm = -1.0f;
    int params[16] = {};
    std::vector<std::pair<int, int>> setCalls;
    std::string valueText;
    std::string unitText;
    std::string name;
    std::vector<std::string>* log = nullptr;
};
