#include "analysis/MvKeyDetector.h"

#include "common/MvLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Pitch classes A .. G# two octaves below the lowest analysed octave's centre.
const double kBaseFrequencies[kKeyPitchClasses] = {
    55.0,     58.27046875, 61.73546875, 65.40640625, 69.295625,  73.41625,
    77.78125, 82.406875,   87.3071875,  92.49875,    97.99875,   103.82625,
};

// Banks by rate argument; built once, never released (detectors may still run
// while the process exits).
struct BankCache {
    std::mutex mutex;
    std::map<int, const KeyFilterBank*> banks;
};

// Two doubles that the processor adds and multiplies side by side; each lane is
// still one multiplication and one addition, as in plain code.
typedef double Pair __attribute__((vector_size(16)));
constexpr int kPairs = kKeyPitchClasses / 2;
static_assert(kPairs == 6, "the projection below keeps six pairs in registers");
// Kernel rows per block of the projection (24 KB of kernel).
constexpr int kKernelBlock = 256;

BankCache& bankCache() {
    static BankCache* cache = new BankCache;
    return *cache;
}

}  // namespace

// ---- KeyFilterBank ----

KeyFilterBank::KeyFilterBank(int rateArgument)
    : rateArgument_(rateArgument), kernel_(static_cast<size_t>(kOctaves) * kSegmentSamples * kKeyPitchClasses) {
    double f[kKeyPitchClasses];
    for (int l = 0; l < kKeyPitchClasses; ++l) f[l] = kBaseFrequencies[l] * 0.25;
    const double r = 1.0 / rateArgument;
    const double m = 0.5 * kSegmentSamples;
    double* out = kernel_.data();
    for (int o = 0; o < kOctaves; ++o) {
        const double e = std::pow(2.0, -o);
        const double s = std::sqrt(e);
        for (int k = 0; k < kSegmentSamples; ++k) {
            const double t = r * (k - m) / e;
            const double g = std::exp(-M_PI * t * t);
            for (int l = 0; l < kKeyPitchClasses; ++l) *out++ = r * g * std::cos(2.0 * M_PI * f[l] * t) / s;
        }
    }
}

const KeyFilterBank* getKeyFilterBank(int rateArgument) {
    BankCache& cache = bankCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.banks.find(rateArgument);
    if (found != cache.banks.end()) return found->second;
    // Built under the lock: a second detector asking for the same bank waits for this
    // one instead of building its own 6 MB copy.
    const KeyFilterBank* bank = new KeyFilterBank(rateArgument);
    cache.banks.emplace(rateArgument, bank);
    return bank;
}

// ---- MvKeyDetector ----

MvKeyDetector::MvKeyDetector()
    : fifo_(kFifoSamples), chunk_(kSegmentSamples), batch_(static_cast<size_t>(kBatchSegments) * kSegmentSamples) {}

MvKeyDetector::~MvKeyDetector() = default;

bool MvKeyDetector::reset(int keyFrames, int sampleRate) {
    hasData_ = false;
    fifoRead_ = fifoWrite_ = 0;
    fifoFree_ = kFifoSamples;
    elapsedSeconds_ = 0.0;
    segments_ = 0;
    reportedBadSamples_ = false;
    std::fill(std::begin(segmentChroma_), std::end(segmentChroma_), 0.0);
    restarted_ = false;
    if (sampleRate < 2) {
        debugLog("error: MvKeyDetector::reset(): invalid sample rate %d", sampleRate);
        sampleRate_ = 0;
        keyWindowSeconds_ = 0.0;
        segmentMs_ = 0.0;
        accumulator_.reset();
        return false;
    }
    sampleRate_ = sampleRate;
    keyWindowSeconds_ = static_cast<double>(keyFrames) / sampleRate;
    segmentMs_ = static_cast<double>(kSegmentSamples) / sampleRate * 1000.0;
    if (bank_ != nullptr && bank_->rateArgument() != sampleRate / 2) bank_ = nullptr;
    accumulator_.reset();
    accumulator_ = std::make_unique<KeyChromaAccumulator>();
    return true;
}

bool MvKeyDetector::writeFifo(const float* samples, int count) {
    if (count <= 0 || count > fifoFree_) return false;
    const int first = std::min(count, kFifoSamples - fifoWrite_);
    std::memcpy(fifo_.data() + fifoWrite_, samples, sizeof(float) * first);
    std::memcpy(fifo_.data(), samples + first, sizeof(float) * (count - first));
    fifoFree_ -= count;
    fifoWrite_ = (fifoWrite_ + count) % kFifoSamples;
    return true;
}

void MvKeyDetector::readFifo(float* samples, int count) {
    const int first = std::min(count, kFifoSamples - fifoRead_);
    std::memcpy(samples, fifo_.data() + fifoRead_, sizeof(float) * first);
    std::memcpy(samples + first, fifo_.data(), sizeof(float) * (count - first));
    fifoFree_ += count;
    fifoRead_ = (fifoRead_ + count) % kFifoSamples;
}

int MvKeyDetector::addSamples(const float* samples, int frames, int stride) {
    if (accumulator_ == nullptr) return frames;  // not started: nothing to analyse into
    if (frames > 0 && (samples == nullptr || stride < 1)) {
        debugLog("error: MvKeyDetector::addSamples(): invalid block (stride %d)", stride);
        return 0;
    }
    hasData_ = true;
    // The block goes in pieces of at most one segment. A piece that finds the FIFO
    // too full makes room first by analysing the whole segments waiting, so no block
    // is too long; the segments themselves are the same either way.
    for (int done = 0; done < frames;) {
        const int count = std::min(frames - done, kSegmentSamples);
        const float* piece = samples + static_cast<size_t>(done) * stride;
        if (stride != 1) {
            for (int i = 0; i < count; ++i) chunk_[i] = piece[static_cast<size_t>(i) * stride];
            piece = chunk_.data();
        }
        if (count > fifoFree_) analyzeWaitingSegments();
        writeFifo(piece, count);
        done += count;
    }
    analyzeWaitingSegments();
    return frames;
}

void MvKeyDetector::analyzeWaitingSegments() {
    while (accumulator_ != nullptr && bufferedSamples() >= kSegmentSamples) {
        // Up to kBatchSegments segments go through the kernel together: it is read
        // once for all of them instead of once per segment.
        const int count = std::min(bufferedSamples() / kSegmentSamples, kBatchSegments);
        for (int s = 0; s < count; ++s) readFifo(batch_.data() + static_cast<size_t>(s) * kSegmentSamples, kSegmentSamples);
        const bool projected = projectSegments(count);
        for (int s = 0; s < count; ++s) {
            if (projected) analyzeSegment(batchChroma_ + s * kKeyPitchClasses);
            elapsedSeconds_ += segmentMs_ / 1000.0;
            ++segments_;
            if (!restarted_ && elapsedSeconds_ * 2.0 > keyWindowSeconds_) {
                restarted_ = true;
                try {
                    accumulator_.reset();
                    accumulator_ = std::make_unique<KeyChromaAccumulator>();
                } catch (const std::exception&) {
                    debugLog("error: MvKeyDetector: out of memory for the key filters");
                    accumulator_.reset();
                    hasData_ = false;
                    return;
                }
            }
        }
    }
}

bool MvKeyDetector::projectSegments(int count) {
    try {
        if (bank_ == nullptr) bank_ = getKeyFilterBank(sampleRate_ / 2);
    } catch (...) {
        for (int s = 0; s < count; ++s) debugLog("analyzeSegment(): error");
        return false;
    }
    std::fill(batchChroma_, batchChroma_ + count * kKeyPitchClasses, 0.0);
    const float* segments = batch_.data();
    for (int o = 0; o < KeyFilterBank::kOctaves; ++o) {
        // The sums of this octave: one row of 12 per segment, each added up over
        // k = 0..8191 in order. The kernel is walked in blocks small enough to stay
        // in the first-level cache while every segment of the batch passes over it.
        Pair work[kBatchSegments][kPairs] = {};
        const double* octave = bank_->octave(o);
        for (int block = 0; block < kSegmentSamples; block += kKernelBlock) {
            for (int s = 0; s < count; ++s) {
                const float* x = segments + static_cast<size_t>(s) * kSegmentSamples;
                Pair s0 = work[s][0], s1 = work[s][1], s2 = work[s][2];
                Pair s3 = work[s][3], s4 = work[s][4], s5 = work[s][5];
                const double* row = octave + static_cast<size_t>(block) * kKeyPitchClasses;
                for (int k = block; k < block + kKernelBlock; ++k, row += kKeyPitchClasses) {
                    const double v = x[k];
                    const Pair xx = {v, v};
                    Pair r0, r1, r2, r3, r4, r5;
                    std::memcpy(&r0, row, sizeof r0);
                    std::memcpy(&r1, row + 2, sizeof r1);
                    std::memcpy(&r2, row + 4, sizeof r2);
                    std::memcpy(&r3, row + 6, sizeof r3);
                    std::memcpy(&r4, row + 8, sizeof r4);
                    std::memcpy(&r5, row + 10, sizeof r5);
                    s0 += xx * r0;
                    s1 += xx * r1;
                    s2 += xx * r2;
                    s3 += xx * r3;
                    s4 += xx * r4;
                    s5 += xx * r5;
                }
                work[s][0] = s0;
                work[s][1] = s1;
                work[s][2] = s2;
                work[s][3] = s3;
                work[s][4] = s4;
                work[s][5] = s5;
            }
        }
        for (int s = 0; s < count; ++s) {
            double* chroma = batchChroma_ + s * kKeyPitchClasses;
            for (int p = 0; p < kPairs; ++p) {
                chroma[2 * p] += std::fabs(work[s][p][0]);
                chroma[2 * p + 1] += std::fabs(work[s][p][1]);
            }
        }
    }
    return true;
}

void MvKeyDetector::analyzeSegment(const double* chroma) {
    try {
        std::copy(chroma, chroma + kKeyPitchClasses, segmentChroma_);
        // A segment with samples that are not numbers would spoil every later score.
        for (double v : segmentChroma_) {
            if (!std::isfinite(v)) {
                if (!reportedBadSamples_) debugLog("warning: analyzeSegment(): invalid samples skipped");
                reportedBadSamples_ = true;
                return;
            }
        }
        accumulator_->accumulate(segmentChroma_, static_cast<double>(kSegmentSamples) / sampleRate_);
    } catch (...) {
        debugLog("analyzeSegment(): error");
    }
}

bool MvKeyDetector::getResult(char* out) {
    if (out != nullptr) out[0] = 0;
    if (!hasData_ || accumulator_ == nullptr) return false;
    if (out == nullptr) return false;
    if (accumulator_->duration() > 0.0) accumulator_->flush();
    const MusicalKey* key = accumulator_->allEmpty() ? noneKey : accumulator_->debugKeyScores();
    // No key choice (out of memory): the empty text, as for silence.
    if (key != nullptr) formatMusicalKey(key, out);
    accumulator_.reset();
    hasData_ = false;
    return true;
}
