/*
 * Wraps the carrier tracker and the demodulator into one decoder per live input. A block is cut
 * into pieces no longer than the work buffers or 4096 frames. Each piece is copied into work
 * buffers that the tracker filters and decimates in place. The delay line then swaps in the raw
 * input from a delay earlier, and the demodulator reads that together with the tracker's speed and
 * spread. setPreset reconfigures both stages while ready is 0, and processBlock does nothing
 * during that time. The last step is remembered so a piece in which no hop completes can repeat
 * it. The free functions only forward the call when the decoder pointer is not null.
 */
#include "analysis/MvTimecodeDecoder.h"

#include "analysis/MvTimecodePresets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Longest piece of a block handled in one go: its tracker steps (at most 129) and
// demodulated steps fit their arrays, and so do its symbols at the highest speed
// (at most 21 symbols of 11 points, or 41 of 8 in the short-symbol format).
constexpr int kPieceFrames = 4096;

}  // namespace

// Each work buffer holds at least 2048 frames.
MvTimecodeDecoder::MvTimecodeDecoder(int bufferSize, double rate)
    : sampleRate(rate), workL(size_t(std::max(bufferSize, 2048))), workR(size_t(std::max(bufferSize, 2048))) {
    tracker.setLowGain(0.0001f);
    tracker.setCorner(100.0);
    tracker.setLevelOffset(-30.0);
    tracker.setSensitivity(2.0);

    // Kernel bin 17 and the data bins of format 0 until a preset is chosen.
    const MvTimecodePresetSettings& p0 = timecodePresetSettings(0);
    // Each kernel is a Hann-windowed cosine or sine at kernelBin cycles per 128 samples, scaled by
    // 1/128.
    const float* hann = MvHannTable(128).table();
    for (int i = 0; i < MvCarrierCorrelator::kLength; ++i) {
        const double angle = 2.0 * M_PI * p0.kernelBin * i / 128.0;
        kernelCos[i] = static_cast<float>(std::cos(angle) * hann[i] / 128.0);
        kernelSin[i] = static_cast<float>(std::sin(angle) * hann[i] / 128.0);
    }
    demodulator.setKernels(kernelCos, kernelSin);
    std::copy(p0.dataBins, p0.dataBins + p0.binCount, bins);
    demodulator.setBins(p0.binCount, bins);
    // The code, tail, thresholds and speed window set here stay in force until setPreset
    // overwrites them.
    demodulator.setCode(8, 3);
    demodulator.setTail(3);
    demodulator.setWordWidth(17);
    demodulator.setDeinterleave(true);
    demodulator.setFirstDecimation(1);
    demodulator.setThreshold(0.2, 0);
    demodulator.setThreshold(0.6, 1);
    demodulator.setSpeedWindow(0.25, 2.5);
    demodulator.setSpreadLimit(2);
}

void MvTimecodeDecoder::setPreset(int preset) {
    if (preset < 0 || preset >= kTimecodePresetCount) return;
    // Cleared first so a block that starts during the change returns early.
    ready.store(0, std::memory_order_release);
    presetNumber = preset;
    const MvTimecodePresetSettings& s = timecodePresetSettings(preset);

    // A delay line of 256 selects the long ring; any other value selects the 128 ring.
    delay = s.delayLine == 256 ? &delayLong : &delayShort;
    delay->clear();

    // setCorner follows configure because the corner depends on the decimator's stage count.
    tracker.configure(s.trackerStages, s.hop, s.medianLength, s.compensation);
    tracker.setSpeedFactor(s.speedFactor);
    tracker.setCorner(s.cornerHz);
    tracker.reset();

    const float* hann = MvHannTable(128).table();
    for (int i = 0; i < MvCarrierCorrelator::kLength; ++i) {
        const double angle = 2.0 * M_PI * s.kernelBin * i / 128.0;
        kernelCos[i] = static_cast<float>(std::cos(angle) * hann[i] * (1.0 / 128.0));
        kernelSin[i] = static_cast<float>(std::sin(angle) * hann[i] * (1.0 / 128.0));
    }
    demodulator.setKernels(kernelCos, kernelSin);

    std::copy(s.dataBins, s.dataBins + s.binCount, bins);
    demodulator.setReverse(s.reverse);
    demodulator.setInvert(s.invert);
    demodulator.setDeinterleave(s.deinterleave);
    demodulator.setBins(s.binCount, bins);
    demodulator.setTail(s.tail);
    demodulator.setWordWidth(s.wordBits);
    demodulator.setCode(s.codeSize, s.codeType);
    demodulator.setParity(s.parity);
    demodulator.setAmplitudeRatio(s.amplitudeRatio);
    demodulator.setFirstDecimation(s.firstDecimation);
    demodulator.setThreshold(s.threshold0, 0);
    demodulator.setThreshold(s.threshold1, 1);
    demodulator.setSpeedWindow(s.speedMin, s.speedMax);
    demodulator.setSpreadLimit(s.spreadLimit);

    // The release store publishes every setting to the acquire load in processBlock.
    ready.store(1, std::memory_order_release);
}

int MvTimecodeDecoder::processBlock(const float left[], const float right[], int frames, double speedOut[],
                                    double levelOut[], double positionOut[], int* steps) {
    if (ready.load(std::memory_order_acquire) == 0) return 0;
    // A negative room counts as 0.
    const int room = *steps > 0 ? *steps : 0;
    if (frames <= 0) {
        *steps = 0;
        return 0;
    }
    const int piece = std::min(capacity(), kPieceFrames);
    int written = 0;
    for (int at = 0; at < frames; at += piece) {
        // For example, 10000 frames with a capacity of 2048 give four pieces of 2048 and one of
        // 1808.
        const int n = std::min(piece, frames - at);
        // Once room − written reaches 0, later pieces still run the tracker and demodulator but
        // write nothing. An empty step is repeated only when one piece is the whole block.
        written += processPiece(left + at, right + at, n, speedOut + written, levelOut + written,
                                positionOut + written, room - written, at == 0 && n == frames);
    }
    *steps = written;
    // The result is reported only through *steps.
    return 0;
}

int MvTimecodeDecoder::processPiece(const float left[], const float right[], int frames, double speedOut[],
                                    double levelOut[], double positionOut[], int room, bool repeatWhenEmpty) {
    // The tracker overwrites the work buffers, so the caller's input stays raw for the delay line.
    std::memcpy(workL.data(), left, sizeof(float) * size_t(frames));
    std::memcpy(workR.data(), right, sizeof(float) * size_t(frames));

    // One slot stays free for the step the demodulator gets appended.
    int n = kDemodulatedSteps - 1;
    // The tracker writes at most 255 steps.
    tracker.process(workL.data(), workR.data(), frames, speed, level, spread, &n, sampleRate);
    int reported = n;
    // When no hop completed, the last step fills slot 0 so the demodulator still has a speed to
    // use.
    if (n == 0) {
        speed[0] = lastSpeed;
        level[0] = lastLevel;
        spread[0] = lastSpread;
        n = 1;
        reported = repeatWhenEmpty ? 1 : 0;
    }
    const int out = std::min(reported, room);

    // The delay line takes the input as received (the tracker has filtered and
    // decimated the work buffers) and hands the demodulator the input of a delay earlier.
    delay->exchange(left, right, workL.data(), workR.data(), frames);

    int done = 0;
    if (decodePositions) {
        // The appended step copies the last speed and spread, which is why the tracker got one
        // slot less.
        speed[n] = speed[n - 1];
        spread[n] = spread[n - 1];
        int blocks = 0;
        const int rc = demodulator.demodulate(workL.data(), workR.data(), frames, speed, spread, n + 1, kStepLength,
                                              32, symbolsI, symbolsQ, kSymbolValues, &blocks, words, metrics,
                                              positions, &done, sampleRate);
        // On failure no position is reported for the piece.
        if (rc != 0) done = 0;
    }
    for (int i = 0; i < out; ++i) {
        // Steps past the last demodulated one reuse its position; −1 is used when none was
        // demodulated.
        positionOut[i] = done < 1 ? -1.0 : positions[std::min(i, done - 1)];
        speedOut[i] = speed[i];
        levelOut[i] = level[i];
    }
    // Kept for a later piece in which no hop completes.
    lastSpeed = speed[n - 1];
    lastLevel = level[n - 1];
    lastSpread = spread[n - 1];
    return out;
}

MvTimecodeDecoder* createTimecodeDecoder(int bufferSize, double sampleRate) {
    return new MvTimecodeDecoder(bufferSize, sampleRate);
}

void destroyTimecodeDecoder(MvTimecodeDecoder* decoder) { delete decoder; }

void setTimecodePreset(MvTimecodeDecoder* decoder, int preset) {
    if (decoder != nullptr) decoder->setPreset(preset);
}

void setTimecodeSensitivity(MvTimecodeDecoder* decoder, double value) {
    if (decoder != nullptr) decoder->setSensitivity(value);
}

void setTimecodeDecodePositions(MvTimecodeDecoder* decoder, bool on) {
    if (decoder != nullptr) decoder->setDecodePositions(on);
}

int processTimecodeBlock(MvTimecodeDecoder* decoder, const float left[], const float right[], int frames,
                         double speedOut[], double levelOut[], double positionOut[], int* steps) {
    // A null decoder or step pointer returns 0 without writing anything.
    if (decoder == nullptr || steps == nullptr) return 0;
    return decoder->processBlock(left, right, frames, speedOut, levelOut, positionOut, steps);
}
