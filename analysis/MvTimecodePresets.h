// The seven timecode signal formats (`MvTimecodePreset` 0 to 6) and what the
// tracker and the demodulator are set to for each of them.
#pragma once

constexpr int kTimecodePresetCount = 7;

struct MvTimecodePresetSettings {
    // Carrier tracker.
    int trackerStages;     // half-band decimation stages before the analysis
    int hop;               // samples after that decimation
    int medianLength;      // peak median and level smoother: 3 or 5 values
    bool compensation;     // refine on the spectrum the median bin came from
    double speedFactor;    // turns the nominal carrier bin into speed 1.0
    double cornerHz;       // high-pass corner at the rate after decimation
    // Decoder and demodulator.
    int delayLine;         // samples the demodulator's audio is delayed by
    int kernelBin;         // correlator bin that finds the symbol boundaries
    int binCount;          // data carriers
    int dataBins[11];      // in table order; the demodulator reads them last first
    int codeSize;          // 8 or 16 constellation points
    int codeType;          // 3: 8 states, 4: 16 states
    int tail;              // tail steps
    int wordBits;
    bool invert;
    bool deinterleave;
    bool reverse;
    bool parity;
    bool amplitudeRatio;
    int firstDecimation;   // demodulator's first decimation stages (0 or 1)
    double threshold0;     // path metric for direct acceptance
    double threshold1;     // path metric for confirmed acceptance
    double speedMin;
    double speedMax;
    int spreadLimit;
    // Signal facts the settings follow from.
    int symbolLength;      // input samples per symbol at nominal speed
    double pilotHz;        // nominal carrier the tracker follows
};

inline const MvTimecodePresetSettings& timecodePresetSettings(int preset) {
    static constexpr double kBin = 86.1328125;
    static const MvTimecodePresetSettings table[kTimecodePresetCount] = {
        {1, 16, 5, true, 1.0 / 8, 100.0, 256, 17, 10, {17, 20, 23, 26, 29, 32, 35, 38, 41, 44}, 8, 3, 3, 17,
         false, true, false, false, false, 1, 0.2, 0.6, 0.25, 2.5, 2, 512, 8 * kBin},
        {1, 16, 5, true, 1.0 / 9, 100.0, 256, 18, 10, {18, 21, 24, 27, 30, 33, 36, 39, 42, 45}, 8, 3, 3, 17,
         false, true, false, false, false, 1, 0.2, 0.6, 0.25, 2.5, 2, 512, 9 * kBin},
        {1, 16, 3, true, 1.0 / 12, 200.0, 256, 16, 10, {2, 5, 8, 16, 19, 22, 25, 28, 31, 34}, 8, 3, 3, 17,
         false, true, false, false, false, 1, 0.2, 0.6, 0.25, 2.5, 2, 512, 12 * kBin},
        {0, 32, 3, false, 1.0 / 7, 250.0, 128, 20, 11, {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36}, 8, 4, 2, 18,
         false, true, false, true, false, 1, 0.45, 0.9, 0.25, 2.5, 2, 512, 7 * 2 * kBin},
        {0, 32, 3, false, 1.0 / 7, 250.0, 128, 20, 11, {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36}, 8, 4, 2, 18,
         false, true, true, true, false, 1, 0.45, 0.9, 0.25, 2.5, 2, 512, 7 * 2 * kBin},
        {0, 32, 5, false, 1.0 / 14, 200.0, 128, 23, 8, {2, 5, 8, 11, 17, 20, 23, 26}, 16, 4, 2, 20,
         false, true, false, true, true, 0, 0.2, 0.6, 0.4, 2.0, 2, 256, 14 * 2 * kBin},
        {0, 32, 3, false, 1.0 / 7, 250.0, 128, 20, 11, {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36}, 8, 4, 2, 18,
         true, true, false, true, false, 1, 0.45, 0.9, 0.25, 2.5, 2, 512, 7 * 2 * kBin},
    };
    return table[preset < 0 || preset >= kTimecodePresetCount ? 0 : preset];
}
