// Real-input FFT of power-of-two length used by the tempo analysis.
#pragma once

#include <vector>

// Interface of a real FFT: n real samples <-> n / 2 + 1 complex bins, split into
// real and imaginary arrays.
class MvAudioFFTBase {
public:
    virtual ~MvAudioFFTBase();

    // Prepares the tables for length n (a power of two, at least 4); nothing
    // happens when n is the current length.
    virtual void init(int n) = 0;
    // re[k] + i im[k] = sum_j in[j] e^(-2 pi i j k / n) for k = 0 .. n / 2 (unscaled).
    virtual void forward(const float in[], float re[], float im[]) = 0;
    // The inverse of forward, including the 1 / n.
    virtual void inverse(float out[], const float re[], const float im[]) = 0;

    int getSize() const { return size; }
    const std::vector<int>& getBitReverseTable() const { return bitReverseTable; }
    const std::vector<double>& getTrigTable() const { return trigTable; }

protected:
    int size = 0;
    // Work index table: entry 0 the length of the twiddle part of trigTable,
    // entry 1 the length of its real-data cosine part, then bit-reversal scratch.
    std::vector<int> bitReverseTable;
    // n / 4 twiddle values followed by n / 4 real-data cosine values.
    std::vector<double> trigTable;
    std::vector<double> dataBuffer;
};

// Split-radix style real FFT in double precision (radix-4 butterflies with a
// radix-2 step where the length needs one), in place on a private buffer.
class MvQuarnFFT : public MvAudioFFTBase {
public:
    MvQuarnFFT();
    ~MvQuarnFFT() override;

    void init(int n) override;
    void forward(const float in[], float re[], float im[]) override;
    void inverse(float out[], const float re[], const float im[]) override;
};
