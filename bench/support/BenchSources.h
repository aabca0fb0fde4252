// Signal sources the benchmarks feed the mixer with.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/CAudioSignalSource.h"

// Plays a precomputed one-second stereo loop of a tone, as a deck plays decoded audio.
class BenchLoopSource : public CAudioSignalSource {
public:
    explicit BenchLoopSource(double hz, float bpm = 126.0f) : table(2 * kLength), bpm(bpm) {
        for (int i = 0; i < kLength; ++i) {
            const double ph = 2.0 * M_PI * hz * i / 44100.0;
            table[size_t(2 * i)] = float(0.3 * std::sin(ph));
            table[size_t(2 * i + 1)] = float(0.3 * std::cos(ph));
        }
    }
    void Render(float* block, int frames) override {
        for (int i = 0; i < frames; ++i) {
            block[2 * i] = table[size_t(2 * pos)];
            block[2 * i + 1] = table[size_t(2 * pos + 1)];
            if (++pos == kLength) pos = 0;
        }
    }
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return bpm; }
    int GetPosition() override { return pos; }
    int GetLength() override { return kLength; }
    void PrepareRender(int) override {}

private:
    static constexpr int kLength = 44100;
    std::vector<float> table;
    float bpm;
    int pos = 0;
};

// An idle sampler slot (or a live input without input): silence.
class BenchIdleSource : public CAudioSignalSource {
public:
    void Render(float* block, int frames) override { std::memset(block, 0, sizeof(float) * size_t(2 * frames)); }
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return 0.0f; }
    int GetPosition() override { return 0; }
    int GetLength() override { return 0; }
    void PrepareRender(int) override {}
};
