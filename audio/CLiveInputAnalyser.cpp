/*
 * Reads a stereo control signal block by block and returns a signed speed. The block is filtered
 * in place, centred by the left channel's mean and doubled; the left channel's zero crossings give
 * the half-period and thus the speed magnitude, and the correlation of left with right at two lags
 * gives the direction. The unfiltered copy is then scanned on the right channel, where each
 * half-wave becomes a signed big or small symbol. DecodeWord looks for a four-symbol sync in the
 * symbol buffer and reads a word with parity forwards or backwards, depending on the direction.
 * Speed, direction, peaks and symbols carry over between blocks.
 */
#include "audio/CLiveInputAnalyser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/CAudioSignalSource.h"
#include "audio/CEffectEqualizerIIR.h"
#include "audio/CMvMixer.h"

namespace {

int signOf(float x) { return x > 0.0f ? 1 : (x < 0.0f ? -1 : 0); }

// Sum over i of left[i] x right[i + lag], i < frames - lag.
double correlate(const float* block, int frames, int lag) {
    double sum = 0.0;
    // Only pairs inside the block are summed: lag 10 on 100 frames adds 90 products.
    for (int i = 0; i + lag < frames; ++i) sum += double(block[2 * i]) * double(block[2 * (i + lag) + 1]);
    return sum;
}

// 13 data bits and the parity bit from 14 symbols; -1 when one is neither big nor
// small or the parity fails.
template <typename At>
int readWord(At symbolAt) {
    int word = 0;
    int ones = 0;
    // Positions below kDataBits are data bits, the last position is parity.
    for (int bit = 0; bit <= CLiveInputAnalyser::kDataBits; ++bit) {
        const int s = symbolAt(bit);
        if (s != CLiveInputAnalyser::kBig && s != CLiveInputAnalyser::kSmall) return -1;
        const bool one = s == CLiveInputAnalyser::kBig;
        if (bit < CLiveInputAnalyser::kDataBits) {
            if (one) {
                word |= 1 << bit;
                ++ones;
            }
        } else if (one != (ones % 2 == 1)) {
            return -1;
        }
    }
    return word;
}

}  // namespace

CLiveInputAnalyser::CLiveInputAnalyser(int maxFrames)
    : filter(std::make_unique<CEffectEqualizerIIR>(nullptr, nullptr)),
      capacity(std::clamp(maxFrames, 1, kMaxRenderFrames)),
      copy(size_t(capacity) * 2),
      crossings(size_t(capacity)) {
    filter->Activate();
    filter->SetParameter(1, -16);
    filter->SetParameter(3, -16);
}

CLiveInputAnalyser::~CLiveInputAnalyser() = default;

void CLiveInputAnalyser::ResetHalfWaves() {
    lastCrossing = -1;
    halfWaveSign = 0;
    lastRight = 0.0f;
    halfWavePeak = 0.0f;
    runningPeak = 0.0f;
    symbolCount = 0;
}

double CLiveInputAnalyser::Analyse(float* block, int frames) {
    // Nothing to read: the last speed is returned unchanged.
    if (!block || frames <= 0) return speed;
    // Frames past capacity are neither filtered nor analysed.
    frames = std::min(frames, capacity);
    // The block is copied before the in-place filter, because the half-wave decoder reads the
    // unfiltered signal.
    std::memcpy(copy.data(), block, sizeof(float) * 2 * size_t(frames));
    filter->Process(block, frames, 0.0f);

    double sum = 0.0;
    for (int i = 0; i < frames; ++i) sum += block[2 * i];
    const float offset = float(-sum / frames);
    for (int i = 0; i < 2 * frames; ++i) block[i] = (block[i] + offset) * 2.0f;

    blockPeak = 0.0f;
    for (int i = 0; i < frames; ++i) blockPeak = std::max(blockPeak, std::fabs(block[2 * i]));
    // Silence is a peak that is not above 0 (NaN included) or below -36 dB, e.g. 0.01 at about -40
    // dB; each such block halves speed, 1.0 to 0.5, and restarts the half-wave decoder.
    if (!(blockPeak > 0.0f) || 20.0f * log10Approx(blockPeak) < -36.0f) {
        ResetHalfWaves();
        speed *= 0.5;
        return speed;
    }

    // Zero crossings of the tone (a sign change after a sample that was not 0).
    int sign = 0;
    float last = 0.0f;
    int count = 0;
    for (int i = 0; i < frames; ++i) {
        const float x = block[2 * i];
        const int s = signOf(x);
        if (s != sign && last != 0.0f) crossings[size_t(count++)] = i;
        sign = s;
        last = x;
    }
    lastSign = sign;
    lastSample = last;
    double h = 1.0;
    // At least 3 crossings are needed; h is the mean gap between first and last: crossings at 10
    // and 70 with count 4 give h = 20 frames and speed = kNominalHalfPeriod / 20.
    if (count >= 3) {
        h = double(crossings[size_t(count - 1)] - crossings[0]) / double(count - 1);
        speed = kNominalHalfPeriod / h;
    }

    int irregular = 0;
    for (int k = 1; k < count; ++k) {
        const int d = crossings[size_t(k)] - crossings[size_t(k - 1)];
        // For h = 20 a gap is irregular below 13 or above 27 frames.
        if (d < 0.65 * h || d > 1.35 * h) ++irregular;
    }
    // With more than half the gaps irregular this block returns 0, while speed keeps the magnitude
    // found above.
    if (2 * irregular > count) return 0.0;

    // Lags of half and one and a half half-periods (10 and 30 frames for h = 20); the larger sum
    // at the shorter lag counts as forward.
    const double a = correlate(block, frames, int(0.5 * h));
    const double b = correlate(block, frames, int(1.5 * h));
    const int dir = a > b ? 1 : 0;
    // The magnitude comes from the crossings; the sign is this block's direction
    // (a block with too few crossings keeps the last magnitude, not its sign).
    speed = dir ? std::fabs(speed) : -std::fabs(speed);
    // Symbols gathered in one direction are read in the other order, so they are discarded when
    // the direction turns.
    if (dir != direction) ResetHalfWaves();
    direction = dir;

    // The half-wave decoder reads the unfiltered signal.
    for (int i = 0; i < 2 * frames; ++i) block[i] = (copy[size_t(i)] + offset) * 2.0f;
    DecodeHalfWaves(block, frames, speed > 0.0 ? 1 : (speed < 0.0 ? -1 : 0));
    return speed;
}

void CLiveInputAnalyser::AppendSymbol(int symbol) {
    // A full buffer is started over rather than shifted, dropping every symbol in it.
    if (symbolCount >= kMaxSymbols) symbolCount = 0;
    symbols[symbolCount++] = symbol;
}

void CLiveInputAnalyser::DecodeHalfWaves(const float* block, int frames, int dir) {
    if (!block || frames <= 0) return;
    // runningPeak follows the left channel's peak, while half-waves are measured on the right
    // channel.
    for (int i = 0; i < frames; ++i) runningPeak = std::max(runningPeak, std::fabs(block[2 * i]));
    for (int i = 0; i < frames; ++i) {
        const float r = block[2 * i + 1];
        halfWavePeak = std::max(halfWavePeak, std::fabs(r));
        const int s = signOf(r);
        if (s != halfWaveSign && lastRight != 0.0f) {
            // The first crossing after a reset only starts a half-wave, since none is complete
            // yet.
            if (lastCrossing >= 0) {
                runningPeak = std::max(runningPeak, blockPeak);
                // A half-wave is big when its peak exceeds half the running peak (0.6 against 1.0
                // is big, 0.4 small); its polarity gives the sign, so a symbol is kBig or kSmall
                // with a sign.
                const int size = halfWavePeak > 0.5f * runningPeak ? kBig : kSmall;
                AppendSymbol(halfWaveSign * size);
                halfWavePeak = 0.0f;
                DecodeWord(dir);
            }
            lastCrossing = i;
        }
        halfWaveSign = s;
        lastRight = r;
    }
}

void CLiveInputAnalyser::DecodeWord(int dir) {
    if (dir > 0) {
        int i = 0;
        // Forward sync: big positive, small negative, small positive, big negative.
        for (; i < symbolCount - 4; ++i)
            if (symbols[i] == kBig && symbols[i + 1] == -kSmall && symbols[i + 2] == kSmall &&
                symbols[i + 3] == -kBig)
                break;
        if (i >= symbolCount - 4 || i < 0) return;
        if (i + 31 >= symbolCount) return;  // the rest of the word is still to come
        const int* data = symbols + i + 4;
        // The word is read from every second symbol after the sync, at offsets 0, 2, 4 and so on;
        // the symbols in between are skipped.
        const int word = readWord([data](int bit) { return data[2 * bit]; });
        previousWord = currentWord;
        currentWord = word;
        // The buffer is emptied whether or not the word passed its checks, so a failed read stores
        // -1 in currentWord.
        symbolCount = 0;
        runningPeak = 0.0f;
    } else if (dir < 0) {
        // Backwards the word lies before the sync, so at least 28 symbols must precede it and the
        // search starts at 28.
        if (symbolCount < 32) return;
        int i = 28;
        for (; i < symbolCount - 4; ++i)
            if (symbols[i] == -kBig && symbols[i + 1] == kSmall && symbols[i + 2] == -kSmall &&
                symbols[i + 3] == kBig)
                break;
        if (i >= symbolCount - 4) return;
        const int* sync = symbols + i;
        // Read backwards from the symbol just before the sync, every second one: sync[-1] is bit
        // 0, sync[-3] bit 1.
        const int word = readWord([sync](int bit) { return sync[-1 - 2 * bit]; });
        // The symbols after the sync move to the front and are kept toward the next word.
        const int keep = symbolCount - (i + 4);
        std::memmove(symbols, symbols + i + 4, sizeof(int) * size_t(keep));
        symbolCount = keep;
        if (keep == 0) runningPeak = 0.0f;
        previousWord = currentWord;
        currentWord = word;
    }
}
