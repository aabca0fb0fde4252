// Viterbi decoders of the timecode's trellis-coded carriers and the operations
// that turn a decoded word into a position count. Every carrier of a symbol is one
// trellis step; the code starts in state 0 and its last steps (the tail) lead back
// to state 0.
#pragma once

#include <cstdint>

class MvTrellisDecoder {
public:
    virtual ~MvTrellisDecoder() = default;
    // Decodes K points (the last n of them tail steps) and returns the word; the
    // final metric and survivor of every state go to metricsOut and survivorsOut
    // (states() entries each).
    virtual uint32_t decode(const double inPhase[], const double quadrature[], int K, int n, double metricsOut[],
                            uint32_t survivorsOut[]) = 0;
    virtual int states() const = 0;
};

// 8-point phase code with 8 (m = 3) or 16 (m = 4) states; two input bits per step.
class MvTrellisDecoder8Psk : public MvTrellisDecoder {
public:
    explicit MvTrellisDecoder8Psk(int m);
    uint32_t decode(const double inPhase[], const double quadrature[], int K, int n, double metricsOut[],
                    uint32_t survivorsOut[]) override;
    int states() const override { return stateCount; }

    // The trellis, for transition t = 4 s + u.
    int nextState(int t) const;
    int outputSymbol(int t) const;
    const double* point(int symbol) const { return constellation[symbol]; }

private:
    int m;
    int stateCount;
    double constellation[8][2];
    double metric[2][16];
    uint32_t survivor[2][16];
};

// 16-point amplitude and phase code with 16 states; three input bits per step.
class MvTrellisDecoder16Point : public MvTrellisDecoder {
public:
    MvTrellisDecoder16Point();
    uint32_t decode(const double inPhase[], const double quadrature[], int K, int n, double metricsOut[],
                    uint32_t survivorsOut[]) override;
    int states() const override { return 16; }

    // The trellis, for transition t = 8 s + u.
    static int nextState(int t) { return (t >> 1) & 15; }
    static int outputSymbol(int t);
    const double* point(int symbol) const { return constellation[symbol]; }

private:
    double constellation[16][2];
    double metric[2][16];
    uint32_t survivor[2][16];
    bool reached[2][16];
};

// Input bit j of a W-bit word goes to bit j / 2 (even j) or (W + 1) / 2 + (j - 1) / 2
// (odd j); bits at or above W are dropped.
uint32_t deinterleaveBits(uint32_t word, int W);
// Input bit j goes to bit W - 1 - j; bits at or above W are dropped.
uint32_t reverseBits(uint32_t word, int W);
// Exclusive-or of bits 0 to W - 1.
int wordParity(uint32_t word, int W = 32);

// The demodulator's word handling, each step only when switched on: invert, then
// de-interleave, then reverse, then parity. With parity the count is word >> 1 and
// *bad tells whether the parity failed; without it the count is the word.
uint32_t timecodeWordToCount(uint32_t word, int W, bool invert, bool deinterleave, bool reverse, bool parity,
                             bool* bad);
