/*
 * Turns stereo sample pairs into one carrier measurement per hop. MvSpectrumFramer keeps the last
 * 256 pairs in a ring and, every hop pairs, transforms them as one complex signal L + jR.
 * MvCarrierEstimator takes the strongest bin of each spectrum, median-filters it, refines it with
 * MvBinInterpolator and yields a signed speed in bins, the total power and the median's spread.
 * MvTimecodeCarrierTracker decimates and shelves the input in place, runs the estimator across the
 * block, smooths the power with a median, maps it through the arctangent onto 0..1 and scales the
 * speed to the caller's sample rate.
 */
#include "analysis/MvTimecodeCarrierTracker.h"

#include <cmath>
#include <cstring>

// ---- framer ----

bool MvSpectrumFramer::push(const float L[], const float R[], float re[], float im[], int available, int* consumed,
                            int hop) {
    for (int i = 0; i < available; ++i) {
        ringL[write] = L[i];
        ringR[write] = R[i];
        // The mask wraps the index, so kSize must stay a power of two.
        write = (write + 1) & (kSize - 1);
        // counted survives between calls, so a hop may span several calls; a frame completes on
        // every hop-th pair.
        if (++counted < hop) continue;
        counted = 0;
        // After the increment, write points at the oldest pair, so j = 0 is the oldest and j = 255
        // the newest; L goes to the real part and R to the imaginary part.
        for (int j = 0; j < kSize; ++j) {
            const int p = (write + j) & (kSize - 1);
            work[2 * j] = ringL[p];
            work[2 * j + 1] = ringR[p];
        }
        fft.forward(work);
        for (int j = 0; j < kSize; ++j) {
            re[j] = work[2 * j];
            im[j] = work[2 * j + 1];
        }
        *consumed = i + 1;
        return true;
    }
    *consumed = available;
    return false;
}

void MvSpectrumFramer::reset() {
    std::memset(ringL, 0, sizeof ringL);
    std::memset(ringR, 0, sizeof ringR);
    write = 0;
    counted = 0;
}

// ---- interpolator ----

double MvBinInterpolator::estimate(const float peak[2], const float below[2], const float above[2]) {
    // a1 and a2 are the real parts of X[k-1]/X[k] and X[k+1]/X[k], found by projecting each
    // neighbour onto the peak and dividing by its squared magnitude.
    const double c = peak[0];
    const double d = peak[1];
    const double norm = c * c + d * d;
    // A zero or NaN peak yields offset 0.
    if (!(norm > 0.0)) return 0.0;
    const double a1 = (below[0] * c + below[1] * d) / norm;
    const double a2 = (above[0] * c + above[1] * d) / norm;
    // Avoids the division by zero in d1 or d2.
    if (a1 == 1.0 || a2 == 1.0) return 0.0;
    const double d1 = a1 / (1.0 - a1);
    const double d2 = -a2 / (1.0 - a2);
    const double l = (d1 > 0.0 && d2 > 0.0) ? d2 : d1;
    const double m = l * l;
    // Worked case: below = 0.5·peak and above = 0 give a1 = 0.5, so d1 = 1 and d2 = 0. Then l = 1,
    // m = 1 and the factor is 5/10. The offset is 0.5·(1 + 0.5·(0 − 1)) = 0.25. Neighbours of zero
    // give 0.
    const double offset = 0.5 * ((d1 + d2) + (3.0 * m + 2.0) / (3.0 * m * m + 6.0 * m + 1.0) * (d2 * d2 - d1 * d1));
    return std::isfinite(offset) ? offset : 0.0;
}

// ---- estimator ----

MvCarrierEstimator::MvCarrierEstimator() : current(&spectra[0]), older(&spectra[1]), oldest(&spectra[2]) {}

// Any length other than 3 or 5 leaves the current filter in use.
void MvCarrierEstimator::setMedianLength(int n) {
    if (n == 3) {
        medianLong = false;
        median3.reset();
    } else if (n == 5) {
        medianLong = true;
        median5.reset();
    }
}

void MvCarrierEstimator::reset() {
    // Zeroing frames restarts the five-frame warm-up.
    std::memset(spectra, 0, sizeof spectra);
    framer.reset();
    if (compensation) {
        median3.reset();
        median5.reset();
    }
    frames = 0;
}

// B takes A, A takes the current spectrum; the buffer of B is the next current one.
void MvCarrierEstimator::age() {
    // Swaps pointers only, so no spectrum is copied.
    Spectrum* freed = oldest;
    oldest = older;
    older = current;
    current = freed;
}

bool MvCarrierEstimator::process(const float L[], const float R[], int available, int* consumed, int hop,
                                 double* speedRaw, double* level, int* spread) {
    // The framer writes straight into the buffer current points at.
    if (!framer.push(L, R, current->re, current->im, available, consumed, hop)) return false;
    // frames runs from 0 to 4 here, so the first five frames report speed and level 0 and leave
    // spread untouched; aging still runs so the older buffers fill.
    if (frames <= 4) {
        ++frames;
        *speedRaw = 0.0;
        *level = 0.0;
        if (compensation) age();
        return true;
    }
    double sum = 0.0;
    int bin = 0;
    float best = -1.0f;
    // Strict > keeps the lowest bin on ties.
    for (int k = 0; k < kSize; ++k) {
        const float p = current->re[k] * current->re[k] + current->im[k] * current->im[k];
        power[k] = p;
        sum += p;
        if (p > best) {
            best = p;
            bin = k;
        }
    }
    *level = sum / 65536.0;
    // Bins 129..255 become −127..−1, so the median orders forward and backward lines as one
    // continuous range across zero.
    if (bin > 128) bin -= 256;
    int med = 0;
    int spr = 0;
    if (medianLong)
        median5.push(&bin, &med, &spr, 1);
    else
        median3.push(&bin, &med, &spr, 1);
    *spread = spr;
    // The median is pushed even with compensation off; only then is the raw peak bin kept.
    if (compensation) bin = med;
    if (bin < 0) bin += 256;
    // With compensation, the neighbours are read from the spectrum one frame back (median of 3) or
    // two frames back (median of 5).
    const Spectrum* x = !compensation ? current : (medianLong ? oldest : older);
    auto at = [&](int k, float out[2]) {
        out[0] = x->re[k];
        out[1] = x->im[k];
    };
    float p[2], lo[2], hi[2];
    double raw;
    // Bins 0 and 255 take their missing neighbour from the other end of the transform.
    if (bin == 0) {
        at(0, p), at(255, lo), at(1, hi);
        raw = std::fmax(-0.5, std::fmin(0.5, MvBinInterpolator::estimate(p, lo, hi)));
    } else if (bin == 255) {
        at(255, p), at(254, lo), at(0, hi);
        raw = std::fmax(-0.5, std::fmin(0.5, MvBinInterpolator::estimate(p, lo, hi))) - 1.0;
    } else {
        at(bin, p), at(bin - 1, lo), at(bin + 1, hi);
        const double d = std::fmax(-0.5, std::fmin(0.5, MvBinInterpolator::estimate(p, lo, hi)));
        // Bins above 128 count backward: bin 200 with d = 0.25 gives 0.25 − 56 = −55.75.
        raw = bin <= 128 ? bin + d : d - (256 - bin);
    }
    *speedRaw = raw;
    if (compensation) age();
    return true;
}

// ---- tracker ----

MvTimecodeCarrierTracker::MvTimecodeCarrierTracker() {}

void MvTimecodeCarrierTracker::setLowGain(float g) {
    lowGain = g;
    for (MvShelvingFilter& f : filters) f.setGain(g);
}

void MvTimecodeCarrierTracker::setCorner(double f) {
    // The corner is set for the decimated rate; one stage gives 22050 Hz. The other three filters
    // copy the coefficient of the first.
    filters[0].setCorner(f, kRate / (1 << decimator.stages()));
    for (int i = 1; i < 4; ++i) filters[i].setCoefficient(filters[0].coefficient());
}

void MvTimecodeCarrierTracker::reset() {
    estimator.reset();
    smoother3.reset();
    smoother5.reset();
    decimator.reset();
    // Only the filter states are cleared; gain and coefficient stay.
    for (MvShelvingFilter& f : filters) f.setState(0.0f);
    ready = true;
}

void MvTimecodeCarrierTracker::configure(int stages, int hop, int medianLength, bool compensation) {
    // Any stage count other than 0 or 1 makes the whole call do nothing.
    if (stages < 0 || stages > 1) return;
    // While ready is false, process returns zero steps.
    ready = false;
    decimator.setStages(stages);
    // The hop is clamped to 1..256 pairs.
    hopLength = hop < 1 ? 1 : (hop > MvSpectrumFramer::kSize ? MvSpectrumFramer::kSize : hop);
    estimator.setMedianLength(medianLength);
    estimator.setCompensation(compensation);
    // Other lengths keep the current smoother, as the estimator keeps its median.
    if (medianLength == 3) {
        smootherLong = false;
        smoother3.reset();
    } else if (medianLength == 5) {
        smootherLong = true;
        smoother5.reset();
    }
    ready = true;
}

void MvTimecodeCarrierTracker::process(float L[], float R[], int frames, double speed[], double level[], int spread[],
                                       int* steps, double sampleRate) {
    // The room is read before *steps is overwritten with the count written.
    const int room = *steps;
    if (!ready || frames <= 0) {
        *steps = 0;
        return;
    }
    // The speed is rescaled from the 44100 Hz basis to the caller's sample rate.
    const double ratio = sampleRate / kRate;
    int m = 0;
    // Decimation runs in place; m is the number of pairs left.
    decimator.process(L, R, L, R, frames, &m);
    // Each channel passes through two cascaded shelving filters.
    filters[0].process(L, L, m);
    filters[1].process(L, L, m);
    filters[2].process(R, R, m);
    filters[3].process(R, R, m);

    int h = 0;
    int n = 0;
    double spareSpeed = 0.0;
    double spareLevel = 0.0;
    int spareSpread = 0;
    while (h < m) {
        // Steps past the caller's room are measured into spare slots and dropped.
        const bool fits = n < room;
        double* sp = fits ? &speed[n] : &spareSpeed;
        double* lv = fits ? &level[n] : &spareLevel;
        int* sd = fits ? &spread[n] : &spareSpread;
        int consumed = 0;
        const bool produced = estimator.process(L + h, R + h, m - h, &consumed, hopLength, sp, lv, sd);
        h += consumed;
        // consumed is added before the break, so h is correct even when no frame completes.
        if (!produced) break;
        double smoothed = 0.0;
        if (smootherLong)
            smoother5.push(lv, &smoothed, nullptr, 1);
        else
            smoother3.push(lv, &smoothed, nullptr, 1);
        // The floor of −160 dB keeps log10 finite.
        if (smoothed < 1e-16) smoothed = 1e-16;
        double u = 10.0 * std::log10(smoothed) - levelOffset;
        // Levels above the offset are stretched tenfold.
        if (u > 0.0) u *= 10.0;
        // Multiplying by 1/π and adding 0.5 maps a result in ±π/2 onto 0..1; anything above 1 is
        // clipped next.
        double value = arctan.evaluate(u * sensitivity) * 0.318309886183791 + 0.5;
        if (value > 1.0) value = 1.0;
        *lv = value;
        // A weak signal reports speed 0.
        if (value < 0.005) *sp = 0.0;
        *sp = ratio * speedFactor * *sp;
        if (fits) ++n;
    }
    *steps = n;
}
