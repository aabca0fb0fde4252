/*
 * Scores twelve-bin chroma vectors against mode profiles rotated to every tonic, then picks the
 * most probable key. The accumulator sums chroma until more than 0.1 s has gathered, normalises
 * the sum to 1 and hands it to each filter. A single filter adds the dot product of the chroma
 * with each rotated profile to that tonic's score. A multi filter adds, per tonic, the best of its
 * single parts. At query time each filter's scores are divided by their sum, and each filter's
 * twelve probabilities become candidate key names for the choice.
 */
#include "analysis/KeyProbabilityFilter.h"

#include "common/MvLog.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Longest name kept; strnlen reads no further than this, so a longer or unterminated name is cut
// at 130 characters.
constexpr size_t kMaxFilterName = 130;

// Profile weights: tonic 0.2, third and fifth 0.16, the other scale notes 0.12.
constexpr double T = 0.2, H = 0.16, S = 0.12;

// By scale degree 0..11.
const double kIonian[kKeyPitchClasses] = {T, 0, S, 0, H, S, 0, H, 0, S, 0, S};
// Every profile sums to 1: the tonic at 0.2, two degrees at 0.16 and four at 0.12, so 0.2 + 0.32 +
// 0.48.
const double kLydian[kKeyPitchClasses] = {T, 0, S, 0, H, 0, S, H, 0, S, 0, S};
const double kMixolydian[kKeyPitchClasses] = {T, 0, S, 0, H, S, 0, H, 0, S, S, 0};
// Two profiles stored back to back, 24 values; MultiKeyProbabilityFilter reads profile i from
// offset i * 12, so the row order fixes which part is which.
const double kAeolian[2 * kKeyPitchClasses] = {
    T, 0, S, H, 0, S, 0, H, S, 0, S, 0,  // natural minor
    T, 0, S, H, 0, S, 0, H, S, 0, 0, S,  // harmonic minor
};
const double kDorian[2 * kKeyPitchClasses] = {
    T, 0, S, H, 0, S, 0, H, 0, S, S, 0,  // dorian
    T, 0, S, H, 0, S, 0, H, 0, S, 0, S,  // ascending melodic minor
};
const double kPhrygian[kKeyPitchClasses] = {T, S, 0, H, 0, S, 0, H, S, 0, S, 0};

// Index matches the chroma and score index, so 0 is A and 3 is C; debugKeyScores builds names from
// these, adding "m" for minor filters.
const char* const kTonicNames[kKeyPitchClasses] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

}  // namespace

// ---- KeyProbabilityFilter ----

KeyProbabilityFilter::KeyProbabilityFilter(bool isMajor, const char* name) : isMajor_(isMajor) {
    // A null name leaves name_ empty.
    if (name != nullptr) name_.assign(name, strnlen(name, kMaxFilterName));
}

bool KeyProbabilityFilter::noScoreAboveZero() const {
    for (double s : scores_) {
        if (s > 0.0) return false;
    }
    // Also true for all-zero scores, as right after construction.
    return true;
}

std::unique_ptr<KeyProbabilitySet> KeyProbabilityFilter::probabilitiesOfScores() const {
    auto set = std::make_unique<KeyProbabilitySet>();
    set->isMajor = isMajor_;
    set->name = name_;
    // Example: scores 3 and 1 on two tonics and 0 elsewhere give sum 4 and probabilities 0.75 and
    // 0.25.
    double sum = 0.0;
    for (double s : scores_) sum += s;
    // Without a positive sum there is nothing to share out: all probabilities stay 0.
    if (sum > 0.0 && std::isfinite(sum)) {
        for (int k = 0; k < kKeyPitchClasses; ++k) set->probabilities[k] = scores_[k] / sum;
    }
    double total = 0.0;
    for (double p : set->probabilities) total += p;
    // An empty filter sums to 0, so it is logged here too; the set is returned either way.
    if (std::fabs(total - 1.0) > 0.00001) {
        debugLog("KeyProbabilitySet(): improper probability set, total=%f", total);
    }
    return set;
}

// ---- SingleKeyProbabilityFilter ----

SingleKeyProbabilityFilter::SingleKeyProbabilityFilter(bool isMajor, const char* name, const double* profile,
                                                       int count)
    : KeyProbabilityFilter(isMajor, name) {
    // usable_ stays false, so addChroma ignores all input and isEmpty stays true.
    if (profile == nullptr || count != kKeyPitchClasses) {
        debugLog("SingleKeyProbabilityFilter(): probabilities array is incorrect lengh for key=%s", name_.c_str());
        return;
    }
    double total = 0.0;
    for (int d = 0; d < kKeyPitchClasses; ++d) total += profile[d];
    // A profile that does not sum to 1 is only logged and still used.
    if (std::fabs(total - 1.0) > 0.0001) {
        debugLog("SingleKeyProbabilityFilter(): total probability != 1.0 for key=%s", name_.c_str());
    }
    for (int k = 0; k < kKeyPitchClasses; ++k) {
        // Rotates the profile so row k starts at column k: for tonic 3 (C), degree 4 (0.16 in
        // ionian) lands in column 7 (E).
        for (int d = 0; d < kKeyPitchClasses; ++d) matrix_[k][(k + d) % kKeyPitchClasses] = profile[d];
    }
    usable_ = true;
}

void SingleKeyProbabilityFilter::addChroma(const double* chroma) {
    if (!usable_ || chroma == nullptr) return;
    for (int k = 0; k < kKeyPitchClasses; ++k) {
        double match = 0.0;
        // Dot product of the tonic's rotated profile with the chroma, so tonics whose weighted
        // degrees hold most energy gain most.
        for (int c = 0; c < kKeyPitchClasses; ++c) match += matrix_[k][c] * chroma[c];
        scores_[k] += match;
    }
}

std::unique_ptr<KeyProbabilitySet> SingleKeyProbabilityFilter::createProbabilitySet() const {
    return probabilitiesOfScores();
}

bool SingleKeyProbabilityFilter::isEmpty() const { return noScoreAboveZero(); }

// MultiKeyProbabilityFilter calls this before each chroma, so a part's scores hold only that one
// match.
void SingleKeyProbabilityFilter::clearScores() {
    for (double& s : scores_) s = 0.0;
}

// ---- MultiKeyProbabilityFilter ----

MultiKeyProbabilityFilter::MultiKeyProbabilityFilter(bool isMajor, const char* name, const double* profiles,
                                                     int profileCount, int valuesPerProfile)
    : KeyProbabilityFilter(isMajor, name) {
    // With a profileCount of 0 or less there are no parts, and the filter stays empty.
    for (int i = 0; i < profileCount; ++i) {
        // Profile i starts i * valuesPerProfile values in; each part checks valuesPerProfile
        // against 12, so a wrong stride gives parts that never score.
        const double* profile = profiles != nullptr ? profiles + static_cast<ptrdiff_t>(i) * valuesPerProfile : nullptr;
        parts_.push_back(std::make_unique<SingleKeyProbabilityFilter>(isMajor, name_.c_str(), profile,
                                                                      valuesPerProfile));
    }
}

void MultiKeyProbabilityFilter::addChroma(const double* chroma) {
    if (chroma == nullptr) return;
    // Starts at 0, so parts whose match is not positive add nothing.
    double work[kKeyPitchClasses] = {};
    for (auto& part : parts_) {
        part->clearScores();
        part->addChroma(chroma);
        for (int k = 0; k < kKeyPitchClasses; ++k) {
            // Keeps the best part per tonic: natural minor 0.30 and harmonic minor 0.35 for one
            // tonic add 0.35.
            if (part->score(k) > work[k]) work[k] = part->score(k);
        }
    }
    for (int k = 0; k < kKeyPitchClasses; ++k) scores_[k] += work[k];
}

std::unique_ptr<KeyProbabilitySet> MultiKeyProbabilityFilter::createProbabilitySet() const {
    return probabilitiesOfScores();
}

bool MultiKeyProbabilityFilter::isEmpty() const { return noScoreAboveZero(); }

// ---- the standard set and the key choice ----

KeyFilterList makeStandardKeyFilters() {
    KeyFilterList filters;
    // This order fixes the candidate order in debugKeyScores and so which filter wins a tie.
    filters.push_back(std::make_unique<SingleKeyProbabilityFilter>(true, "ionian", kIonian, kKeyPitchClasses));
    filters.push_back(std::make_unique<SingleKeyProbabilityFilter>(true, "lydian", kLydian, kKeyPitchClasses));
    filters.push_back(std::make_unique<SingleKeyProbabilityFilter>(true, "mixolydian", kMixolydian, kKeyPitchClasses));
    filters.push_back(std::make_unique<MultiKeyProbabilityFilter>(false, "aeolian", kAeolian, 2, kKeyPitchClasses));
    filters.push_back(std::make_unique<MultiKeyProbabilityFilter>(false, "dorian", kDorian, 2, kKeyPitchClasses));
    filters.push_back(std::make_unique<SingleKeyProbabilityFilter>(false, "phrygian", kPhrygian, kKeyPitchClasses));
    return filters;
}

const MusicalKey* chooseKeyCandidate(const std::vector<KeyCandidate>& candidates) {
    const KeyCandidate* best = nullptr;
    for (const KeyCandidate& candidate : candidates) {
        // Skipped first because any comparison with NaN is false: a NaN taken as the first best
        // would never be replaced.
        if (std::isnan(candidate.probability)) continue;
        if (best == nullptr || candidate.probability > best->probability) best = &candidate;
    }
    return best != nullptr ? best->key : nullptr;
}

// ---- KeyChromaAccumulator ----

KeyChromaAccumulator::KeyChromaAccumulator() : filters_(makeStandardKeyFilters()) {}

KeyChromaAccumulator::KeyChromaAccumulator(KeyFilterList filters) : filters_(std::move(filters)) {}

// Sums raw chroma and time; unnormalised until handover.
void KeyChromaAccumulator::accumulate(const double* chroma, double seconds) {
    if (chroma == nullptr) return;
    duration_ += seconds;
    for (int c = 0; c < kKeyPitchClasses; ++c) chroma_[c] += chroma[c];
    // Checked after adding, so a 0.2 s stretch hands over at once and 0.04 s stretches hand over
    // on every third call (0.12 > 0.1).
    if (duration_ > 0.1) handOver();
}

void KeyChromaAccumulator::flush() { handOver(); }

void KeyChromaAccumulator::handOver() {
    double total = 0.0;
    for (double v : chroma_) total += v;
    // Normalising to total 1 keeps scores independent of loudness; an all-zero sum passes
    // unchanged and adds nothing to any score.
    if (total > 0.0) {
        for (double& v : chroma_) v /= total;
    }
    for (auto& filter : filters_) filter->addChroma(chroma_);
    // Cleared after handing over, so a second flush in a row passes zeros.
    duration_ = 0.0;
    for (double& v : chroma_) v = 0.0;
}

bool KeyChromaAccumulator::allEmpty() const {
    for (const auto& filter : filters_) {
        if (!filter->isEmpty()) return false;
    }
    return true;
}

const MusicalKey* KeyChromaAccumulator::debugKeyScores() const {
    try {
        std::vector<KeyCandidate> candidates;
        // Twelve candidates per filter, in filter order and then tonic 0..11; that order settles
        // ties in chooseKeyCandidate.
        candidates.reserve(filters_.size() * kKeyPitchClasses);
        for (const auto& filter : filters_) {
            std::unique_ptr<KeyProbabilitySet> set = filter->createProbabilitySet();
            for (int k = 0; k < kKeyPitchClasses; ++k) {
                // The longest name is a two-character tonic plus "m" and the terminator, 4 bytes,
                // well within 8.
                char name[8];
                std::snprintf(name, sizeof name, "%s%s", kTonicNames[k], set->isMajor ? "" : "m");
                candidates.push_back(KeyCandidate{parseMusicalKey(name), set->probabilities[k]});
            }
        }
        return chooseKeyCandidate(candidates);
    } catch (const std::bad_alloc&) {
        debugLog("debugKeyScores(): error creating debug output");
        return nullptr;
    }
}
