/*
 * Reads timecode words from the delayed input, one step of stepLength frames at a time. Each chunk
 * whose speed lies in the window is resampled by 1/speed and decimated once into a ring kept for
 * block reads. It is then decimated again for two correlators, one per channel, whose power per
 * slot goes to peak finders and to a slot-power history. The strongest slots mark symbol
 * boundaries. Once the direction count reaches ±3, each boundary makes decodeBlock read a block
 * from the ring and form an I/Q point per data bin from its spectrum. The points are
 * trellis-decoded into a count, and the resulting position is offered to MvPositionAcceptor. A
 * speed out of window, too much spread or a change of direction resets the chain.
 */
#include "analysis/MvTimecodeDemodulator.h"

#include <cmath>

MvTimecodeDemodulator::MvTimecodeDemodulator() {
    firstDecimator.setStages(1);
    secondDecimator.setStages(1);
}

// directionState is left alone; each caller of reset sets it.
void MvTimecodeDemodulator::reset() {
    ring.clear();
    pending = 0;
    for (int c = 0; c < 2; ++c) {
        correlator[c].reset();
        finder[c].reset();
    }
    boundaryFinder.reset();
    for (double& v : slotPower) v = 0.0;
    slot = 0;
    // −1 means no boundary has been located yet.
    expectedBoundary = -1;
    resampler.reset();
    firstDecimator.reset();
    secondDecimator.reset();
    acceptor.reset();
}

bool MvPositionAcceptor::offer(double P, double metric, bool bad) {
    // A metric at or below the first threshold is accepted at once and added to the median
    // history.
    if (metric <= threshold[0] && !bad) {
        lastAccepted = P;
        median.push(&P, nullptr, nullptr, 1);
        return true;
    }
    if (metric <= threshold[1] && !bad) {
        double m = 0.0;
        median.push(&P, &m, nullptr, 1);
        // Below the second threshold, acceptance needs three positions in the history. A position
        // more than 4 from the median is replaced by it: P = 1000 with median 1010 gives 1010.
        if (median.count() >= 3) {
            lastAccepted = std::fabs(P - m) < 4.0 ? P : m;
            return true;
        }
        return false;
    }
    // A bad word or a high metric clears the history; lastAccepted keeps its value.
    median.reset();
    return false;
}

void MvTimecodeDemodulator::setKernels(const float cosine[], const float sine[]) {
    correlator[0].setKernels(cosine, sine);
    correlator[1].setKernels(cosine, sine);
}

void MvTimecodeDemodulator::setBins(int count, const int table[]) {
    binCount = count < 0 ? 0 : (count > kMaxBins ? kMaxBins : count);
    for (int i = 0; i < binCount; ++i) {
        const int k = table[i];
        // A bin must have its mirror inside the 256-point transform.
        bins[i] = k < 1 ? 1 : (k > kBlock / 2 - 1 ? kBlock / 2 - 1 : k);
    }
}

void MvTimecodeDemodulator::setCode(int size, int type) {
    // Any size other than 16 selects 8, and any type other than 4 selects 3; size 16 uses code16
    // whatever the type.
    codeSize = size == 16 ? 16 : 8;
    codeType = type == 4 ? 4 : 3;
    if (codeSize == 16)
        code = &code16;
    else
        code = codeType == 4 ? static_cast<MvTrellisDecoder*>(&code8Wide) : &code8;
}

int MvTimecodeDemodulator::demodulate(const float L[], const float R[], int frames, const double speed[],
                                      const int spread[], int steps, int stepLength, int stepPairs, double symbolsI[],
                                      double symbolsQ[], int symbolRoom, int* blocks, int words[], double metrics[],
                                      double positions[], int* stepsDone, double sampleRate) {
    const double ratio = kRate / sampleRate;
    const int c = stepLength < kMaxChunk ? stepLength : kMaxChunk;
    // The steps must cover the frames; long keeps the product from overflowing. On failure no
    // output is written.
    if (c <= 0 || static_cast<long>(steps) * c < frames) return -1;
    // With 32 pairs per step, a correlation is taken every 16 correlator samples.
    const int correlationStep = stepPairs / 2 > 0 ? stepPairs / 2 : 1;

    int S = 0;
    int U = 0;
    int X = 0;
    while (S < frames && U < steps) {
        const int chunk = frames - S < c ? frames - S : c;
        const double sp = std::fabs(ratio * speed[U]);
        const bool forward = speed[U] >= 0.0;
        bool accepted = false;
        int word = kNoWord;
        double metric = kNoMetric;

        // The negated range test also rejects a NaN speed. A chunk that fails is skipped unread,
        // and the chain is reset once when tracking stops.
        if (!(sp >= speedMin && sp <= speedMax) || spread[U] > spreadLimit) {
            if (directionState != 0) reset();
            directionState = 0;
            S += chunk;
        } else {
            // A change of direction resets the chain and restarts the count at ±1.
            if (directionState > 0 && !forward) {
                reset();
                directionState = -1;
            } else if (directionState < 0 && forward) {
                reset();
                directionState = 1;
            } else if (directionState == 0) {
                directionState = forward ? 1 : -1;
            }

            int inCount = chunk;
            int outCount = kResampleRoom;
            resampler.process(L + S, R + S, resampledL, resampledR, &inCount, &outCount, 1.0 / sp);
            // If the resampler reports nothing taken, the whole chunk is skipped so the loop
            // always advances.
            S += inCount > 0 ? inCount : chunk;

            int ringPairs = 0;
            firstDecimator.process(resampledL, resampledR, resampledL, resampledR, outCount, &ringPairs);
            ring.push(resampledL, resampledR, ringPairs);
            // pending counts ring pairs the correlators have not yet reached. Each correlator
            // sample stands for two ring pairs, hence the 2·usedL below.
            pending += ringPairs;

            int corrCount = 0;
            secondDecimator.process(resampledL, resampledR, correlatorL, correlatorR, ringPairs, &corrCount);

            int at = 0;
            while (at < corrCount) {
                int usedL = 0;
                int usedR = 0;
                // Both correlators get the same input length; the left one's count and result
                // drive the loop.
                const bool done = correlator[0].push(correlatorL + at, corrCount - at, &usedL, correlationStep);
                correlator[1].push(correlatorR + at, corrCount - at, &usedR, correlationStep);
                at += usedL;
                pending -= 2 * usedL;
                if (!done) break;
                const double both = correlator[0].power() + correlator[1].power();
                slotPower[slot % kSlotHistory] = both;
                const bool window = finder[0].push(correlator[0].power(), peakIndex[0], peakMaximum[0], fraction);
                finder[1].push(correlator[1].power(), peakIndex[1], peakMaximum[1], fraction);
                boundaryFinder.push(both, boundaryIndex, boundaryMaximum, boundaryFraction);
                // Each completed window moves the count one step toward ±3 in the current
                // direction, clamped there.
                if (window)
                    directionState = forward ? (directionState + 1 > 3 ? 3 : directionState + 1)
                                             : (directionState - 1 < -3 ? -3 : directionState - 1);
                const bool decoding = directionState == 3 || directionState == -3;
                // The slots between this one and the boundary of the symbol to decode.
                int after = -1;
                if (expectedBoundary < 0) {
                    // The strongest slot of the window that just ended tells where the
                    // boundaries lie; the symbols are read from the next one on, each in
                    // a window centred on its boundary.
                    if (window && decoding) expectedBoundary = slot - (kWindow - 1 - boundaryIndex[0]) + kWindow;
                } else if (slot == expectedBoundary + kWindow / 2) {
                    // Later symbols: the strongest slot of a window centred on where the
                    // boundary is due, one symbol after the last one. A boundary that lies
                    // where two fixed windows meet is so neither read twice nor skipped.
                    long best = expectedBoundary - (kWindow / 2 - 1);
                    // The search covers the kWindow slots from expectedBoundary − (kWindow/2 − 1)
                    // to the current slot; ties go to the earliest.
                    for (long k = best + 1; k <= slot; ++k)
                        if (slotPower[k % kSlotHistory] > slotPower[best % kSlotHistory]) best = k;
                    after = static_cast<int>(slot - best);
                    // The window follows the boundaries by at most a slot per symbol: a
                    // peak that noise moved does not drag it along.
                    const long moved = best - expectedBoundary;
                    // For example, a peak 3 slots late moves the next expected boundary by kWindow
                    // + 1.
                    expectedBoundary += kWindow + (moved > 1 ? 1 : (moved < -1 ? -1 : moved));
                }
                if (after >= 0) {
                    if (decoding) {
                        if (decodeBlock(forward, stepPairs, after, X, symbolsI, symbolsQ, symbolRoom, &word, &metric))
                            accepted = true;
                        // X counts the symbols decoded in this call, accepted or not.
                        ++X;
                    }
                }
                ++slot;
            }
        }
        // Only the last acceptance within a step is reported, since word and metric are
        // overwritten per symbol.
        if (accepted) {
            positions[U] = acceptor.last();
            words[U] = word;
            metrics[U] = metric;
        } else {
            positions[U] = -1.0;
            words[U] = kNoWord;
            metrics[U] = kNoMetric;
        }
        ++U;
    }
    *blocks = X;
    *stepsDone = U;
    return 0;
}

bool MvTimecodeDemodulator::decodeBlock(bool forward, int stepPairs, int after, int symbol, double symbolsI[],
                                        double symbolsQ[], int symbolRoom, int* wordOut, double* metricOut) {
    // Between slots: the vertex of a parabola through the peak and its neighbours.
    double shift = 0.0;
    const long peak = slot - after;
    // Both neighbours of the peak must still be in the slot history.
    if (after >= 1 && after <= kSlotHistory - 2 && peak >= 1) {
        const double a = slotPower[(peak - 1) % kSlotHistory];
        const double b = slotPower[peak % kSlotHistory];
        const double c = slotPower[(peak + 1) % kSlotHistory];
        const double d = a - 2.0 * b + c;
        // Only a concave triple (d < 0) is refined, and the shift is clamped to ±0.5 slot.
        if (d < 0.0) shift = 0.5 * (a - c) / d;
        if (shift > 0.5) shift = 0.5;
        if (shift < -0.5) shift = -0.5;
    }
    // With 32 pairs per step, a shift of 0.25 slot moves the block by 8 pairs.
    const int shiftPairs = static_cast<int>(std::lrint(shift * stepPairs));
    // One slot spans stepPairs ring pairs. The block start backs off from kRingPairs by the pairs
    // not yet correlated, the slots since the peak and the block length, then moves by the refined
    // shift; the loop and modulo wrap it into the ring.
    int h = kRingPairs - after * stepPairs + shiftPairs - kBlock - pending;
    while (h < 0) h += kRingPairs;
    h %= kRingPairs;
    ring.read(blockL, blockR, kBlock, h);

    const float* w = hann.table();
    for (int n = 0; n < kBlock; ++n) {
        // Hann-windowed, with L as the real part and R as the imaginary part.
        complexBuffer[2 * n] = blockL[n] * w[n];
        complexBuffer[2 * n + 1] = blockR[n] * w[n];
    }
    fft.forward(complexBuffer);
    for (int n = 0; n < kBlock; ++n) {
        spectrumRe[n] = complexBuffer[2 * n];
        spectrumIm[n] = complexBuffer[2 * n + 1];
    }

    const int B = binCount;
    // The data bins are taken in reverse table order.
    for (int i = 0; i < B; ++i) {
        const int k = bins[B - 1 - i];
        const int m = kBlock - k;
        // For z = L + jR, p1/2 and p4/2 are the real and imaginary parts of L at bin k. Likewise
        // p3/2 and −p2/2 are those of R.
        const double p1 = double(spectrumRe[k]) + spectrumRe[m];
        const double p2 = double(spectrumRe[k]) - spectrumRe[m];
        const double p3 = double(spectrumIm[k]) + spectrumIm[m];
        const double p4 = double(spectrumIm[k]) - spectrumIm[m];
        double I = p3 * p1 - p4 * p2;
        double Q = p4 * p3 + p2 * p1;
        double a = 1.0;
        if (amplitudeRatio) {
            const double left = p1 * p1 + p4 * p4;
            const double right = p3 * p3 + p2 * p2;
            // The 1e-30 terms keep an empty channel from dividing by zero. Even bins get |L|/|R|
            // as length and odd bins its inverse.
            const double ratio = std::sqrt((left + 1e-30) / (right + 1e-30));
            a = (i % 2 == 0) ? ratio : 1.0 / ratio;
        }
        // Scales the point to length a; 1e-16 guards a zero point.
        const double scale = a / (std::sqrt(I * I + Q * Q) + 1e-16);
        I *= scale;
        Q *= scale;
        // Running backward reverses the sign of the phase difference.
        if (!forward) Q = -Q;
        pointI[i] = I;
        pointQ[i] = Q;
        const long at = static_cast<long>(symbol) * B + i;
        // Symbols past symbolRoom are decoded but not stored.
        if (at < symbolRoom) {
            symbolsI[at] = I;
            symbolsQ[at] = Q;
        }
    }

    const uint32_t raw = code->decode(pointI, pointQ, B, tail, stateMetrics, stateSurvivors);
    // The metric of state 0 is the quality judged by the acceptor.
    const double q = stateMetrics[0];
    bool bad = false;
    const uint32_t count = timecodeWordToCount(raw, wordWidth, invert, deinterleave, reverse, parity, &bad);
    *metricOut = q;
    *wordOut = static_cast<int>(count);
    // f is the peak's refined position in the window, in units of one window: slots since the peak
    // minus the shift, over kWindow.
    const double f = (after - double(shiftPairs) / stepPairs) / double(kWindow);
    // Forward: P = count + 1 + f; backward: P = count − f.
    const double P = forward ? double(count) + 1.0 + f : double(count) - f;
    return acceptor.offer(P, q, bad);
}
