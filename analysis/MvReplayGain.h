// Track loudness after the ReplayGain method: equal-loudness filtering, RMS of
// 50 ms windows in a histogram of 0.01 dB steps, 95th percentile against 64.82 dB.
#pragma once

#include <cstdint>

class MvReplayGain {
public:
    static constexpr int kMaxOrder = 10;
    static constexpr int kMaxWindow = 2400;  // 50 ms at 48000 Hz
    static constexpr int kHistogramBins = 12000;
    static constexpr float kNoGain = -24601.0f;

    MvReplayGain();

    // 1, or 0 for an unsupported rate (48000, 44100, 32000, 24000, 22050, 16000,
    // 12000, 11025 and 8000 Hz are supported). Clears the whole state.
    int Init(int rate);
    // Samples at 16-bit scale; with one channel the left samples serve both.
    // 1, or 0 (nothing changed) for a channel count other than 1 or 2, a missing
    // array or a state that Init did not accept.
    int Feed(const float left[], const float right[], int count, int channels);
    // The gain in dB of everything fed since Init or the previous TrackGain,
    // kNoGain when no window was completed; then starts afresh.
    float TrackGain();

    // The gain a window histogram of kHistogramBins counters stands for.
    static float gainFromHistogram(const uint32_t histogram[]);

    int getWindowLength() const { return windowLength; }
    const uint32_t* getHistogram() const { return histogram; }

private:
    void clearFilters();

    // Last 10 input samples of the previous call, then the first ones of this call.
    float inputLeft[2 * kMaxOrder];
    float inputRight[2 * kMaxOrder];
    // Filter stage outputs: 10 samples of history, then room for one window.
    float yuleLeft[kMaxOrder + kMaxWindow];
    float yuleRight[kMaxOrder + kMaxWindow];
    float butterLeft[kMaxOrder + kMaxWindow];
    float butterRight[kMaxOrder + kMaxWindow];
    int windowLength = 0;
    int windowFill = 0;
    double sumLeft = 0;
    double sumRight = 0;
    int rateIndex = -1;
    uint32_t histogram[kHistogramBins];
};
