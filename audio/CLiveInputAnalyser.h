// CLiveInputAnalyser: reads a simple control tone on a line input. The left
// channel carries a 1575-Hz tone (a half period of 14 samples at 44100 Hz at
// nominal speed), the right channel the same tone a quarter cycle later in forward
// play; the distance between zero crossings gives the speed, the correlation of the
// channels the direction. Position words ride on the right channel's half-wave
// amplitudes: a sync of four half-waves (big +, small -, small +, big -) and 28 more
// whose 14 positive ones carry 13 data bits, least significant first (big = 1), and
// an even-parity bit. Word w stands for deck frame w x 4480.
//
// Analyse runs on the audio thread: it allocates nothing and takes no lock.
#pragma once

#include <memory>
#include <vector>

class CEffectEqualizerIIR;

class CLiveInputAnalyser {
public:
    static constexpr int kNominalHalfPeriod = 14;
    static constexpr int kMaxSymbols = 400;
    static constexpr int kBig = 100;
    static constexpr int kSmall = 10;
    static constexpr int kWordFrames = 4480;
    static constexpr int kDataBits = 13;

    // maxFrames: the largest block Analyse is given.
    explicit CLiveInputAnalyser(int maxFrames);
    ~CLiveInputAnalyser();
    CLiveInputAnalyser(const CLiveInputAnalyser&) = delete;
    CLiveInputAnalyser& operator=(const CLiveInputAnalyser&) = delete;

    // Measures speed and direction of the tone in `frames` interleaved stereo frames
    // and decodes the position words in it; returns the signed speed (1.0 nominal
    // forward), 0 for an irregular signal. The block is changed (level-shifted and
    // doubled). Frames beyond the size given at construction are not looked at.
    double Analyse(float* block, int frames);

    int GetCurrentWord() const { return currentWord; }
    int GetPreviousWord() const { return previousWord; }
    double GetSpeed() const { return speed; }
    int GetDirection() const { return direction; }
    int GetSymbolCount() const { return symbolCount; }

    // The half-wave decoder on its own (direction 1 forward, -1 backward, 0 none).
    void DecodeHalfWaves(const float* block, int frames, int dir);

private:
    void DecodeWord(int dir);
    void ResetHalfWaves();
    void AppendSymbol(int symbol);

    int currentWord = -1;
    int previousWord = -1;
    std::unique_ptr<CEffectEqualizerIIR> filter;
    int lastSign = 0;
    float lastSample = 0.0f;
    double speed = 1.0;
    float blockPeak = 0.0f;
    int direction = 1;
    // Half-wave state of the right channel.
    int lastCrossing = -1;
    int halfWaveSign = 0;
    float lastRight = 0.0f;
    float halfWavePeak = 0.0f;
    float runningPeak = 0.0f;
    int symbols[kMaxSymbols] = {};
    int symbolCount = 0;
    // Preallocated work: the unfiltered copy of a block and its crossings.
    int capacity = 0;
    std::vector<float> copy;
    std::vector<int> crossings;
};
