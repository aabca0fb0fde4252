/*
 * Runs a Viterbi search over the trellises of an 8-point and a 16-point code, and provides the bit
 * operations that turn a decoded word into a count. Both decode methods keep two layers of path
 * metric and survivor per state, indexed by cur and cur ^ 1. Each step clears the next layer,
 * relaxes the allowed transitions from the current layer into it, and then swaps the layers.
 * Survivors collect each step's input bits with the newest in the low bits. After the last step
 * the state with the smallest metric is chosen and its survivor is unpacked so that step 0's bits
 * land lowest in the returned word.
 */
#include "analysis/MvTimecodeTrellis.h"

namespace {

// Metric of states not reached yet. A branch metric is never negative, so a candidate built on
// this value is at least this large and can never pass the strict < test against a cleared entry.
constexpr double kUnreached = 1e20;

inline int bit(int t, int i) { return (t >> i) & 1; }

// Mirrors the low `bits` bits of v and ignores the higher ones: with bits = 3, 1 (001) becomes 4
// (100) and 3 (011) becomes 6 (110).
inline int reverseLow(int v, int bits) {
    int r = 0;
    for (int i = 0; i < bits; ++i)
        if (v & (1 << i)) r |= 1 << (bits - 1 - i);
    return r;
}

// Squared Euclidean distance between the received point (i, q) and the constellation point p.
inline double branchMetric(double i, double q, const double p[2]) {
    const double di = i - p[0];
    const double dq = q - p[1];
    return di * di + dq * dq;
}

}  // namespace

// ---- 8-point code ----

MvTrellisDecoder8Psk::MvTrellisDecoder8Psk(int mm) : m(mm == 4 ? 4 : 3), stateCount(1 << m) {
    constexpr double r = 0.7071068;
    static const double eightStates[8][2] = {{1, 0}, {-1, 0}, {r, r}, {-r, -r}, {-r, r}, {r, -r}, {0, 1}, {0, -1}};
    static const double sixteenStates[8][2] = {{1, 0}, {r, r}, {0, 1}, {-r, r}, {-1, 0}, {-r, -r}, {0, -1}, {r, -r}};
    // Any m other than 4 is treated as 3. The two state counts use differently ordered point
    // tables, and the chosen one is copied into the member so that decode and point() read a
    // single table.
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 2; ++c) constellation[k][c] = m == 3 ? eightStates[k][c] : sixteenStates[k][c];
}

// For t = 4s + u with m = 3, the state shifts left one place and takes u's high bit: s = 5, u = 2
// gives 11 & 7 = 3. With m = 4 it shifts left two places and takes both bits of u: s = 5, u = 2
// gives 22 & 15 = 6.
int MvTrellisDecoder8Psk::nextState(int t) const { return m == 3 ? (t >> 1) & 7 : t & 15; }

// Each of the three symbol bits is a parity of chosen bits of t, so the index always stays within
// 0 to 7.
int MvTrellisDecoder8Psk::outputSymbol(int t) const {
    if (m == 3)
        return (bit(t, 1) ^ bit(t, 2) ^ bit(t, 4)) * 4 + (bit(t, 1) ^ bit(t, 2) ^ bit(t, 3) ^ bit(t, 4)) * 2 + bit(t, 0);
    return (bit(t, 1) ^ bit(t, 2) ^ bit(t, 4)) * 4 + (bit(t, 0) ^ bit(t, 5)) * 2 + bit(t, 3);
}

uint32_t MvTrellisDecoder8Psk::decode(const double inPhase[], const double quadrature[], int K, int n,
                                      double metricsOut[], uint32_t survivorsOut[]) {
    const int S = stateCount;
    // Factor by which the count of examined transitions grows per forward step: one new state bit
    // is shifted in for m = 3, two for m = 4.
    const int grow = m == 3 ? 2 : 4;
    // n is clamped into 0 to K, so the tail never exceeds the block.
    if (n < 0) n = 0;
    if (n > K) n = K;
    int cur = 0;
    for (int s = 0; s < S; ++s) {
        // Only state 0 starts with a finite metric, since the code starts in state 0.
        metric[cur][s] = s == 0 ? 0.0 : kUnreached;
        survivor[cur][s] = 0;
    }
    // Transitions examined this step are those with t < T. Only states below T / 4 can hold a
    // finite metric, because shifts from state 0 fill states from the bottom. Example m = 3: T
    // runs 4, 8, 16, 32, 32, capped at 4 S.
    int T = 4;
    auto step = [&](int i, int t, uint32_t appended, int shift) {
        const int s = (t >> 2) & (S - 1);
        const int next = nextState(t);
        const double candidate = branchMetric(inPhase[i], quadrature[i], constellation[outputSymbol(t)]) + metric[cur][s];
        if (candidate < metric[cur ^ 1][next]) {
            metric[cur ^ 1][next] = candidate;
            // The winning path's survivor is shifted up by the step's bit count and the new bits
            // are placed at the bottom.
            survivor[cur ^ 1][next] = (survivor[cur][s] << shift) | appended;
        }
    };
    auto clearNext = [&] {
        for (int s = 0; s < S; ++s) metric[cur ^ 1][s] = kUnreached, survivor[cur ^ 1][s] = 0;
    };
    for (int i = 0; i < K - n; ++i) {
        clearNext();
        // Forward steps append both input bits u = t & 3.
        for (int t = 0; t < T; ++t) step(i, t, uint32_t(t & 3), 2);
        cur ^= 1;
        T = T * grow > 4 * S ? 4 * S : T * grow;
    }
    // T was grown once after the last forward step. In the tail, T counts states times tail
    // inputs: two inputs per state for m = 3, one for m = 4. Once T has hit its cap, this division
    // leaves 16 for either m, which covers every state.
    T /= grow;
    for (int i = K - n; i < K; ++i) {
        clearNext();
        // Reversing the counted value puts its set bits at the top of s and keeps the low state
        // bits zero. These are the states that a tail shifting in zeros can still bring to state
        // 0. With m = 4, u is 0, the next state is (4s) & 15, and two zero bits are appended per
        // step.
        for (int l = 0; l < T; ++l) {
            // With m = 3, l's low bit is the single input bit, u's high bit is forced to 0, and
            // one bit is appended per step. Example: T runs 16, 8, 4, 2, with states {0, 4, 2, 6}
            // when l >> 1 < 4.
            if (m == 3)
                step(i, (reverseLow(l >> 1, 3) << 2) | (l & 1), uint32_t(l & 1), 1);
            else
                step(i, reverseLow(l, 4) << 2, 0u, 2);
        }
        cur ^= 1;
        T /= grow;
        // T stays at least 1, so state 0 is still tried when the tail is longer than needed to
        // reach it.
        if (T < 1) T = 1;
    }
    // The best state is searched over all states rather than forced to 0, and every state's final
    // metric and survivor are copied out.
    int best = 0;
    double bestMetric = kUnreached;
    for (int s = 0; s < S; ++s) {
        metricsOut[s] = metric[cur][s];
        survivorsOut[s] = survivor[cur][s];
        if (metric[cur][s] < bestMetric) {
            bestMetric = metric[cur][s];
            best = s;
        }
    }
    // Forward step i's two bits go to bits 2i and 2i + 1. For m = 3, tail step K - n + j's bit
    // goes to bit 2(K - n) + j; for m = 4 the tail's zero pairs are dropped. Example m = 3, K = 3,
    // n = 1: survivor u0·8 + u1·2 + b yields b·16 + u1·4 + u0.
    uint32_t w = survivor[cur][best];
    uint32_t word = 0;
    if (m == 3) {
        for (int i = 0; i < n; ++i) {
            word = (word | (w & 1u)) << 1;
            w >>= 1;
        }
        word <<= 1;
    } else {
        for (int i = 0; i < n; ++i) w >>= 2;
    }
    for (int i = 0; i < K - n; ++i) {
        word = (word | (w & 3u)) << 2;
        w >>= 2;
    }
    // Removes the two-bit shift left after the last extraction.
    return word >> 2;
}

// ---- 16-point code ----

MvTrellisDecoder16Point::MvTrellisDecoder16Point() {
    // Coordinates are ±1 and ±3, divided by 3 below so that the outer points lie at ±1.
    static const int points[16][2] = {{1, -1}, {-3, 3}, {-3, -1}, {1, 3},  {3, -3},  {-1, 1}, {-1, -3}, {3, 1},
                                      {-1, -1}, {3, 3}, {3, -1},  {-1, 3}, {-3, -3}, {1, 1},  {1, -3},  {-3, 1}};
    for (int k = 0; k < 16; ++k) {
        constellation[k][0] = points[k][0] / 3.0;
        constellation[k][1] = points[k][1] / 3.0;
    }
}

// Builds a 4-bit index, 0 to 15, from bits 0 to 6 of t = 8s + u.
int MvTrellisDecoder16Point::outputSymbol(int t) {
    return bit(t, 4) * 8 + (bit(t, 1) ^ bit(t, 6)) * 4 + (bit(t, 2) ^ bit(t, 3) ^ bit(t, 5)) * 2 + bit(t, 0);
}

// Uses the same two-layer search as the 8-point decoder, but reachability comes from the reached
// flags instead of a transition count. Forward steps try all 8 inputs of each reached state and
// append 3 bits. Tail steps try u = 0 and 1, whose next state (4s) & 15 shifts in zeros, and
// append 1 bit.
uint32_t MvTrellisDecoder16Point::decode(const double inPhase[], const double quadrature[], int K, int n,
                                         double metricsOut[], uint32_t survivorsOut[]) {
    if (n < 0) n = 0;
    if (n > K) n = K;
    int cur = 0;
    for (int s = 0; s < 16; ++s) {
        // Metrics start at 0 everywhere; only the reached flag of state 0 lets a state take part.
        metric[cur][s] = 0.0;
        survivor[cur][s] = 0;
        reached[cur][s] = s == 0;
    }
    for (int i = 0; i < K; ++i) {
        const bool tail = i >= K - n;
        const int inputs = tail ? 2 : 8;
        const int shift = tail ? 1 : 3;
        for (int s = 0; s < 16; ++s) {
            reached[cur ^ 1][s] = false;
            metric[cur ^ 1][s] = kUnreached;
            survivor[cur ^ 1][s] = 0;
        }
        for (int s = 0; s < 16; ++s) {
            if (!reached[cur][s]) continue;
            for (int u = 0; u < inputs; ++u) {
                const int t = 8 * s + u;
                const int next = nextState(t);
                const double candidate =
                    branchMetric(inPhase[i], quadrature[i], constellation[outputSymbol(t)]) + metric[cur][s];
                if (candidate < metric[cur ^ 1][next]) {
                    metric[cur ^ 1][next] = candidate;
                    survivor[cur ^ 1][next] = (survivor[cur][s] << shift) | uint32_t(u);
                }
                // A state is marked reached even when this candidate loses, because some
                // transition did get there.
                reached[cur ^ 1][next] = true;
            }
        }
        cur ^= 1;
    }
    int best = 0;
    double bestMetric = kUnreached;
    for (int s = 0; s < 16; ++s) {
        metricsOut[s] = metric[cur][s];
        survivorsOut[s] = survivor[cur][s];
        if (metric[cur][s] < bestMetric) {
            bestMetric = metric[cur][s];
            best = s;
        }
    }
    // Step i's three bits go to bits 3i to 3i + 2, and tail bit j goes to bit 3(K - n) + j.
    // Example K = 2, n = 1: survivor u0·2 + b yields b·8 + u0.
    uint32_t w = survivor[cur][best];
    uint32_t word = 0;
    for (int i = 0; i < n; ++i) {
        word = (word | (w & 1u)) << 1;
        w >>= 1;
    }
    word <<= 2;
    for (int i = 0; i < K - n; ++i) {
        word = (word | (w & 7u)) << 3;
        w >>= 3;
    }
    return word >> 3;
}

// ---- word operations ----

uint32_t deinterleaveBits(uint32_t word, int W) {
    uint32_t out = 0;
    // Example W = 5: bits 0, 2 and 4 go to 0, 1 and 2, and bits 1 and 3 go to 3 and 4.
    for (int j = 0; j < W && j < 32; ++j) {
        if (!((word >> j) & 1u)) continue;
        const int to = (j % 2 == 0) ? j / 2 : (W + 1) / 2 + (j - 1) / 2;
        out |= 1u << to;
    }
    return out;
}

uint32_t reverseBits(uint32_t word, int W) {
    uint32_t out = 0;
    // Example W = 4: 0001 becomes 1000 and 0110 stays 0110.
    for (int j = 0; j < W && j < 32; ++j)
        if ((word >> j) & 1u) out |= 1u << (W - 1 - j);
    return out;
}

int wordParity(uint32_t word, int W) {
    int p = 0;
    for (int j = 0; j < W && j < 32; ++j) p ^= int((word >> j) & 1u);
    return p;
}

uint32_t timecodeWordToCount(uint32_t word, int W, bool invert, bool deinterleave, bool reverse, bool parity,
                             bool* bad) {
    // With W of 32 or more, the all-ones mask avoids a shift by 32; inversion touches only bits
    // below W.
    const uint32_t mask = W >= 32 ? 0xffffffffu : (1u << W) - 1u;
    if (invert) word = ~word & mask;
    if (deinterleave) word = deinterleaveBits(word, W);
    if (reverse) word = reverseBits(word, W);
    *bad = false;
    // Parity is taken after the other steps and bit 0 is then dropped. Example W = 4, word 1011:
    // parity 1 sets *bad, and the count is 101 = 5.
    if (parity) {
        *bad = wordParity(word, W) == 1;
        word >>= 1;
    }
    return word;
}
