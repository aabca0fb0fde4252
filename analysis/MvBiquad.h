// Second-order IIR sections (the audio-equalizer cookbook designs at 44100 Hz)
// and MvFilterBank: a resonant stereo filter and a mono 6-pole Chebyshev cascade
// behind one set of parameters.
#pragma once

#include <atomic>

class MvBiquad {
public:
    enum Type {
        LowPass = 1,
        HighPass = 2,
        BandPassPeakQ = 3,
        BandPass = 4,
        Notch = 5,
        AllPass = 6,
        Peaking = 7,
        LowShelf = 8,
        HighShelf = 9,
    };

    // Zero memories, designed as a 0 dB band-pass at 1700 Hz, Q 1.
    MvBiquad();

    // Recomputes the coefficients for 44100 Hz; memories stay. A type outside 1..9,
    // a Q that is not positive or a non-finite argument leaves them unchanged.
    void design(float frequency, float gainDb, float q, int type);
    // Filters count samples in place from buffer[offset], stepping by stride.
    void processStrided(float* buffer, int count, int offset, int stride);
    void reset();

    // Memories and coefficients (not normalised: processing divides by a0).
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float a0 = 1, a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
};

class MvFilterBank {
public:
    MvFilterBank();

    // Stores the parameters; the designs follow at the next processing call, on
    // the processing thread. frequency -1 switches the stereo path off. resonance
    // is the Q of the stereo path and the ripple in percent of the mono path.
    void SetParams(float frequency, int lowPass, float resonance);
    // Interleaved stereo, in place: each side through two identical sections.
    void ProcessStereo(float* block, int frames);
    // Mono, in place: the three sections of the 6-pole cascade, scaled by 1/6.
    void ProcessMono(float* buffer, int count);
    // Clears every filter memory of both paths.
    void Reset();
    // Whether every memory of the stereo path is zero.
    bool StereoMemoriesClear() const;

    struct Section {
        float a0, a1, a2, b1, b2;
    };
    // The cascade of the mono path as last designed.
    const Section* cascade() const { return sections; }

    // Designs one section (p = 1, 2, 3) of the 6-pole Chebyshev cascade, in
    // double precision: cut-off fraction fc of the sample rate, ripple in percent
    // (0 = Butterworth, at most 29).
    static Section designChebyshevSection(double fc, bool highPass, double ripple, int p);

private:
    Section sections[3];
    std::atomic<int> dirty{1};
    std::atomic<int> lowPass{1};
    std::atomic<float> frequency{19000.0f};
    std::atomic<float> resonance{0.5f};
    float monoX[3][2] = {};  // x[n-1], x[n-2] of each section
    float monoY[3][2] = {};  // y[n-1], y[n-2] of each section
    MvBiquad stereo[4];
};
