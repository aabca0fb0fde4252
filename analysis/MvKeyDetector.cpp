#include "analysis/MvKeyDetector.h"

#include "common/MvLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Pitch classes A .. G# two octaves below the lowest analysed octave's centre.
const double kBaseFrequencies[kPitchClasses] = {
    55.0,     58.27046875, 61.73546875, 65.40640625, 69.295625,  73.41625,
    77.78125, 82.406875,   87.3071875,  92.49875,    97.99875,   103.82625,
};

// Banks by rate argument; built once, never released (detectors may still run
// while the process exits).
struct BankCache {
    std::mutex mutex;
    std::map<int, const KeyFilterBank*> banks;
};

BankCache& bankCache() {
    static BankCache* cache = new BankCache;
    return *cache;
}

}  // namespace

// ---- KeyFilterBank ----

KeyFilterBank::KeyFilterBank(int rateArgument)
    : rateArgument_(rateArgument), kernel_(static_cast<size_t>(kOctaves) * kSegmentSamples * kPitchClasses) {
    double f[kPitchClasses];
    for (int l = 0; l < kPitchClasses; ++l) f[l] = kBaseFrequencies[l] * 0.25;
    const double r = 1.0 / rateArgument;
    const double m = 0.5 * kSegmentSamples;
    double* out = kernel_.data();
    for (int o = 0; o < kOctaves; ++o) {
        const double e = std::pow(2.0, -o);
        const double s = std::sqrt(e);
        for (int k = 0; k < kSegmentSamples; ++k) {
            const double t = r * (k - m) / e;
            const double g = std::exp(-M_PI * t * t);
            for (int l = 0; l < kPitchClasses; ++l) *out++ = r * g * std::cos(2.0 * M_PI * f[l] * t) / s;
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
    : fifo_(kFifoSamples), segment_(kSegmentSamples), chunk_(kSegmentSamples) {}

MvKeyDetector::~MvKeyDetector() = default;

bool MvKeyDetector::reset(int keyFrames, int sampleRate) {
    hasData_ = false;
    fifoRead_ = fifoWrite_ = 0;
    fifoFree_ = kFifoSamples;
    elapsedSeconds_ = 0.0;
    segments_ = 0;
    reportedBadSamples_ = false;
    std::fill(std::begin(segmentChroma_), std::end(segmentChroma_), 0.0);
    std::fill(std::begin(octaveWork_), std::end(octaveWork_), 0.0);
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
    // The block goes in pieces of at most one segment, and every whole segment is
    // analysed before the next piece: the FIFO never holds more than two segments,
    // so no block is too long for it.
    for (int done = 0; done < frames;) {
        const int count = std::min(frames - done, kSegmentSamples);
        if (stride == 1) {
            writeFifo(samples + done, count);
        } else {
            const float* source = samples + static_cast<size_t>(done) * stride;
            for (int i = 0; i < count; ++i) chunk_[i] = source[static_cast<size_t>(i) * stride];
            writeFifo(chunk_.data(), count);
        }
        done += count;
        analyzeWaitingSegments();
    }
    return frames;
}

void MvKeyDetector::analyzeWaitingSegments() {
    while (bufferedSamples() >= kSegmentSamples) {
        readFifo(segment_.data(), kSegmentSamples);
        analyzeSegment(segment_.data());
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

void MvKeyDetector::analyzeSegment(const float* segment) {
    try {
        if (bank_ == nullptr) bank_ = getKeyFilterBank(sampleRate_ / 2);
        std::fill(std::begin(segmentChroma_), std::end(segmentChroma_), 0.0);
        for (int o = 0; o < KeyFilterBank::kOctaves; ++o) {
            double work[kPitchClasses] = {};
            const double* row = bank_->octave(o);
            for (int k = 0; k < kSegmentSamples; ++k, row += kPitchClasses) {
                const double x = segment[k];
                for (int l = 0; l < kPitchClasses; ++l) work[l] += x * row[l];
            }
            for (int l = 0; l < kPitchClasses; ++l) {
                octaveWork_[l] = work[l];
                segmentChroma_[l] += std::fabs(work[l]);
            }
        }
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
