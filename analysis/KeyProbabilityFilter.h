// Key probability filters: chroma vectors (12 energies, pitch classes from A) are
// matched against weighted scale profiles rotated to all twelve tonics, and the
// most probable of the candidate keys is chosen.
//
// An accumulator and its filters belong to one key detector and one thread at a
// time; they share only the key cache of MvMusicalKey.
#pragma once

#include "analysis/MvMusicalKey.h"

#include <memory>
#include <string>
#include <vector>

constexpr int kKeyPitchClasses = 12;

// The normalised outcome of one filter.
struct KeyProbabilitySet {
    double probabilities[kKeyPitchClasses] = {};  // one per tonic, 0 A .. 11 G#
    bool isMajor = true;
    std::string name;
};

// One entry of the key choice.
struct KeyCandidate {
    const MusicalKey* key = nullptr;
    double probability = 0.0;
};

class KeyProbabilityFilter {
public:
    virtual ~KeyProbabilityFilter() = default;
    // Adds the chroma's match with every tonic to the scores.
    virtual void addChroma(const double* chroma) = 0;
    // The scores as probabilities (score / sum of scores). A filter without any
    // score gives all zeros.
    virtual std::unique_ptr<KeyProbabilitySet> createProbabilitySet() const = 0;
    // True while no score is above 0.
    virtual bool isEmpty() const = 0;

    bool isMajor() const { return isMajor_; }
    const std::string& name() const { return name_; }
    double score(int tonic) const { return scores_[tonic]; }

protected:
    KeyProbabilityFilter(bool isMajor, const char* name);
    std::unique_ptr<KeyProbabilitySet> probabilitiesOfScores() const;
    bool noScoreAboveZero() const;

    bool isMajor_;
    std::string name_;  // at most 130 characters
    double scores_[kKeyPitchClasses] = {};
};

// A filter with one profile (12 values by scale degree, summing to 1).
class SingleKeyProbabilityFilter : public KeyProbabilityFilter {
public:
    // A null profile or a count other than 12 is logged; such a filter stays
    // unusable: it never scores and stays empty.
    SingleKeyProbabilityFilter(bool isMajor, const char* name, const double* profile, int count);

    void addChroma(const double* chroma) override;
    std::unique_ptr<KeyProbabilitySet> createProbabilitySet() const override;
    bool isEmpty() const override;

    void clearScores();
    bool isUsable() const { return usable_; }
    // Row tonic, column pitch class: the profile value of that pitch class's degree.
    double matrix(int tonic, int pitchClass) const { return matrix_[tonic][pitchClass]; }

private:
    bool usable_ = false;
    double matrix_[kKeyPitchClasses][kKeyPitchClasses] = {};
};

// A filter with several profiles of one mode: per chroma, each tonic earns the
// best of its profiles' matches.
class MultiKeyProbabilityFilter : public KeyProbabilityFilter {
public:
    MultiKeyProbabilityFilter(bool isMajor, const char* name, const double* profiles, int profileCount,
                              int valuesPerProfile);

    void addChroma(const double* chroma) override;
    std::unique_ptr<KeyProbabilitySet> createProbabilitySet() const override;
    bool isEmpty() const override;

    int partCount() const { return static_cast<int>(parts_.size()); }

private:
    std::vector<std::unique_ptr<SingleKeyProbabilityFilter>> parts_;
};

using KeyFilterList = std::vector<std::unique_ptr<KeyProbabilityFilter>>;

// The six mode filters in their fixed order: ionian, lydian, mixolydian (major),
// aeolian, dorian (two profiles each), phrygian (minor).
KeyFilterList makeStandardKeyFilters();

// The key choice over a candidate list: the highest probability wins; among
// candidates with exactly the same highest probability the first in list order wins
// (so the ionian filter goes before the others, and a lower tonic before a higher).
// Candidates whose probability is not a number never win. Null for an empty list.
const MusicalKey* chooseKeyCandidate(const std::vector<KeyCandidate>& candidates);

class KeyChromaAccumulator {
public:
    // Empty sums and the standard filter set.
    KeyChromaAccumulator();
    // Empty sums and the given filters (in order).
    explicit KeyChromaAccumulator(KeyFilterList filters);

    // Adds one stretch of chroma lasting the given seconds; once more than 0.1 s
    // are gathered the normalised sum goes to every filter.
    void accumulate(const double* chroma, double seconds);
    // Hands any summed chroma to the filters at once.
    void flush();
    // True when every filter is empty (also when there are none).
    bool allEmpty() const;
    // The most probable key of the 12 candidates per filter, or null when there is none.
    const MusicalKey* debugKeyScores() const;

    double duration() const { return duration_; }
    const KeyFilterList& filters() const { return filters_; }

private:
    void handOver();

    double duration_ = 0.0;
    double chroma_[kKeyPitchClasses] = {};
    KeyFilterList filters_;
};
