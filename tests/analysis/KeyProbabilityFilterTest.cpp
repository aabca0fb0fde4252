/*
 * Tests the key probability filters. Each filter holds a 12-by-12 matrix whose row k is a mode
 * profile turned to tonic k; it adds incoming chroma vectors into per-tonic scores and turns them
 * into a normalised probability set. makeStandardKeyFilters builds six filters, of which aeolian
 * and dorian combine two profiles. KeyChromaAccumulator sums chroma until more than a tenth of a
 * second has passed, normalises the sum and hands it to every filter; debugKeyScores and
 * chooseKeyCandidate then pick the winning key. A profile of the wrong length is logged and leaves
 * its filter unusable.
 */
#include "analysis/KeyProbabilityFilter.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Pitch-class numbers counted from A = 0, the tonic order of the filters' scores.
enum { A = 0, As = 1, B = 2, C = 3, Cs = 4, D = 5, Ds = 6, E = 7, F = 8, Fs = 9, G = 10, Gs = 11 };

const double kIonian[12] = {0.2, 0, 0.12, 0, 0.16, 0.12, 0, 0.16, 0, 0.12, 0, 0.12};

std::string printed(const MusicalKey* key) {
    char buffer[8];
    formatMusicalKey(key, buffer);
    return buffer;
}

// The filter of a name from a standard set.
const KeyProbabilityFilter* filterNamed(const KeyFilterList& filters, const char* name) {
    // Returns the first filter whose name matches, or null when none does.
    for (const auto& f : filters) {
        if (f->name() == name) return f.get();
    }
    return nullptr;
}

}  // namespace

TEST(KeyProbabilityFilter, StandardSetOrderFamiliesAndProfiles) {
    KeyFilterList filters = makeStandardKeyFilters();
    const char* const names[] = {"ionian", "lydian", "mixolydian", "aeolian", "dorian", "phrygian"};
    const bool major[] = {true, true, true, false, false, false};
    ASSERT_EQ(filters.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(filters[i]->name(), names[i]);
        EXPECT_EQ(filters[i]->isMajor(), major[i]);
        EXPECT_TRUE(filters[i]->isEmpty());
    }
    EXPECT_EQ(dynamic_cast<MultiKeyProbabilityFilter*>(filters[3].get())->partCount(), 2);
    EXPECT_EQ(dynamic_cast<MultiKeyProbabilityFilter*>(filters[4].get())->partCount(), 2);

    // The ionian matrix: row k holds the profile rotated to tonic k.
    auto* ionian = dynamic_cast<SingleKeyProbabilityFilter*>(filters[0].get());
    ASSERT_NE(ionian, nullptr);
    for (int k = 0; k < 12; ++k) {
        // matrix(k, pc) is the weight of pitch class pc for tonic k, so degree d above k reads
        // back kIonian[d].
        for (int d = 0; d < 12; ++d) EXPECT_DOUBLE_EQ(ionian->matrix(k, (k + d) % 12), kIonian[d]);
    }
}

TEST(KeyProbabilityFilter, OneNoteScoresEveryTonicByItsDegree) {
    SingleKeyProbabilityFilter ionian(true, "ionian", kIonian, 12);
    EXPECT_TRUE(ionian.isEmpty());
    double chroma[12] = {};
    chroma[C] = 1.0;
    ionian.addChroma(chroma);
    EXPECT_FALSE(ionian.isEmpty());
    // score(k) sums chroma[pc] × matrix(k, pc); with chroma only on C (3) it is the weight of C's
    // degree above k, e.g. for G# (11) the degree is (3 - 11 + 12) % 12 = 4, weight 0.16.
    EXPECT_DOUBLE_EQ(ionian.score(C), 0.2);
    EXPECT_DOUBLE_EQ(ionian.score(Gs), 0.16);  // C is the third of G#
    EXPECT_DOUBLE_EQ(ionian.score(F), 0.16);   // and the fifth of F
    EXPECT_DOUBLE_EQ(ionian.score(A), 0.0);    // and a minor third above A: outside A major
    // Across the twelve tonics each pitch class meets every degree once, so with a profile summing
    // to 1 the scores already total 1.
    auto set = ionian.createProbabilitySet();
    double total = 0;
    for (double p : set->probabilities) total += p;
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_TRUE(set->isMajor);
    EXPECT_EQ(set->name, "ionian");
}

TEST(KeyProbabilityFilter, MultiFilterEarnsTheBetterProfilePerCall) {
    KeyFilterList filters = makeStandardKeyFilters();
    auto* aeolian = const_cast<KeyProbabilityFilter*>(filterNamed(filters, "aeolian"));
    // A harmonic-minor chroma on A (G# instead of G): the second profile fits better.
    double chroma[12] = {};
    // Seven pitch classes at 1/7 each make a chroma whose total is 1.
    for (int pc : {A, B, C, D, E, F, Gs}) chroma[pc] = 1.0 / 7;
    aeolian->addChroma(chroma);
    // First profile on A: 0.2 + 0.12 + 0.16 + 0.12 + 0.16 + 0.12 + 0 (G#) = 0.88;
    // second: the same with 0.12 for G# = 1.0.
    EXPECT_NEAR(aeolian->score(A), 1.0 / 7, 1e-12);
    aeolian->addChroma(chroma);  // the parts keep no history: the same gain again
    EXPECT_NEAR(aeolian->score(A), 2.0 / 7, 1e-12);
    auto set = aeolian->createProbabilitySet();
    double total = 0;
    for (double p : set->probabilities) total += p;
    EXPECT_NEAR(total, 1.0, 1e-9);
    EXPECT_FALSE(set->isMajor);
}

TEST(KeyProbabilityFilter, ZeroChromaLeavesFiltersEmpty) {
    KeyChromaAccumulator accumulator;
    double zeros[12] = {};
    // After 0.2 s the period ends and the duration resets, but a zero chroma adds nothing, so
    // every filter stays empty.
    accumulator.accumulate(zeros, 0.2);
    EXPECT_EQ(accumulator.duration(), 0.0);  // handed over
    EXPECT_TRUE(accumulator.allEmpty());
    // An accumulator over an empty filter list has no key to report, so debugKeyScores gives null.
    KeyChromaAccumulator none{KeyFilterList{}};
    EXPECT_TRUE(none.allEmpty());
    EXPECT_EQ(none.debugKeyScores(), nullptr);
}

TEST(KeyProbabilityFilter, AccumulatorHandsOverAfterMoreThanATenthOfASecond) {
    double c[12] = {}, g[12] = {};
    c[C] = 2.0;
    g[G] = 6.0;
    {
        KeyChromaAccumulator acc;
        // 0.06 s alone is not more than 0.1 s, so the chroma is only collected.
        acc.accumulate(c, 0.06);
        EXPECT_TRUE(acc.allEmpty());
        EXPECT_DOUBLE_EQ(acc.duration(), 0.06);
        // 0.12 s in total passes the threshold: the summed chroma, C 2 and G 6, is divided by its
        // total 8, handed to the filters, and the duration resets.
        acc.accumulate(g, 0.06);
        EXPECT_FALSE(acc.allEmpty());
        EXPECT_EQ(acc.duration(), 0.0);
        // The normalised sum (C 0.25, G 0.75) reached the filters.
        const KeyProbabilityFilter* ionian = acc.filters()[0].get();
        // With tonic C, G is degree 7 (0.16); with tonic G, C is degree 5 (0.12).
        EXPECT_NEAR(ionian->score(C), 0.25 * 0.2 + 0.75 * 0.16, 1e-12);
        EXPECT_NEAR(ionian->score(G), 0.75 * 0.2 + 0.25 * 0.12, 1e-12);
    }
    {
        KeyChromaAccumulator acc;
        acc.accumulate(c, 0.05);
        acc.accumulate(c, 0.05);  // exactly 0.1 is not more than 0.1
        EXPECT_TRUE(acc.allEmpty());
        // flush hands over what was collected regardless of its duration.
        acc.flush();
        EXPECT_FALSE(acc.allEmpty());
        EXPECT_EQ(acc.duration(), 0.0);
    }
    {
        KeyChromaAccumulator acc;
        // 8192 samples at 44100 Hz last about 0.186 s, above the 0.1 s threshold in a single call.
        acc.accumulate(c, 8192.0 / 44100.0);  // one detector segment goes on at once
        EXPECT_FALSE(acc.allEmpty());
        EXPECT_EQ(acc.duration(), 0.0);
    }
}

TEST(KeyProbabilityFilter, DMajorChromaPicksIonianD) {
    double chroma[12] = {};
    // The chroma totals 10, so after normalising D is 0.3, A 0.2 and each other scale note 0.1;
    // ionian D scores 0.3 × 0.2 + 0.2 × 0.16 (A) + 0.1 × 0.16 (F#) + 4 × 0.1 × 0.12 = 0.156.
    chroma[D] = 3;
    chroma[A] = 2;
    for (int pc : {E, Fs, G, B, Cs}) chroma[pc] = 1;
    KeyChromaAccumulator acc;
    acc.accumulate(chroma, 0.2);
    const auto& filters = acc.filters();
    // The probability equals the raw score because the twelve ionian scores already sum to 1.
    EXPECT_NEAR(filters[0]->createProbabilitySet()->probabilities[D], 0.156, 1e-12);  // ionian
    EXPECT_NEAR(filters[1]->createProbabilitySet()->probabilities[D], 0.144, 1e-12);  // lydian
    EXPECT_NEAR(filters[2]->createProbabilitySet()->probabilities[D], 0.144, 1e-12);  // mixolydian
    for (const auto& f : filters) {
        auto set = f->createProbabilitySet();
        for (int k = 0; k < 12; ++k) {
            // Every other filter and tonic must fall strictly below ionian D, so the win is not a
            // tie.
            if (f.get() != filters[0].get() || k != D) {
                EXPECT_LT(set->probabilities[k], 0.156);
            }
        }
    }
    EXPECT_EQ(printed(acc.debugKeyScores()), "D");
    EXPECT_EQ(acc.debugKeyScores(), parseMusicalKey("D"));
}

TEST(KeyProbabilityFilter, TiesGoToTheFirstCandidateInListOrder) {
    const MusicalKey* c = parseMusicalKey("C");
    const MusicalKey* cm = parseMusicalKey("Cm");
    const MusicalKey* g = parseMusicalKey("G");
    // Equal scores keep the earlier candidate in the list; an empty list yields null.
    EXPECT_EQ(chooseKeyCandidate({{c, 0.2}, {cm, 0.2}}), c);
    EXPECT_EQ(chooseKeyCandidate({{cm, 0.2}, {c, 0.2}}), cm);
    EXPECT_EQ(chooseKeyCandidate({{g, 0.1}, {c, 0.2}, {cm, 0.2}}), c);
    // A NaN score loses even to 0.0.
    EXPECT_EQ(chooseKeyCandidate({{g, std::nan("")}, {c, 0.0}}), c);
    EXPECT_EQ(chooseKeyCandidate({}), nullptr);

    // One pitch class only: the ionian, lydian, mixolydian and phrygian filters all
    // give it 0.2; the ionian major key comes first.
    for (int pc = 0; pc < 12; ++pc) {
        double chroma[12] = {};
        chroma[pc] = 5.0;
        KeyChromaAccumulator acc;
        acc.accumulate(chroma, 0.2);
        // Printed names in pitch-class order from A, matching the enum above.
        static const char* const names[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
        EXPECT_EQ(printed(acc.debugKeyScores()), names[pc]);
    }
}

TEST(KeyProbabilityFilter, BadProfilesAreReportedAndUnusable) {
    LogCapture log;
    // 11 is one short of the 12 weights a profile needs.
    SingleKeyProbabilityFilter shortProfile(true, "short", kIonian, 11);
    EXPECT_TRUE(log.contains("SingleKeyProbabilityFilter(): probabilities array is incorrect lengh for key=short"));
    SingleKeyProbabilityFilter nullProfile(false, "null", nullptr, 12);
    EXPECT_TRUE(log.contains("SingleKeyProbabilityFilter(): probabilities array is incorrect lengh for key=null"));
    EXPECT_FALSE(shortProfile.isUsable());
    double chroma[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    shortProfile.addChroma(chroma);
    EXPECT_TRUE(shortProfile.isEmpty());
    // An empty filter's set is all zeros and reported, not a division by zero.
    auto set = shortProfile.createProbabilitySet();
    // With nothing added the total is 0, so every probability is set to 0 and the total is logged
    // instead of divided by.
    for (double p : set->probabilities) EXPECT_EQ(p, 0.0);
    EXPECT_TRUE(log.contains("KeyProbabilitySet(): improper probability set, total=0.000000"));

    // These weights sum to 1.3; the constructor logs that but keeps the filter usable.
    const double uneven[12] = {0.5, 0, 0.12, 0, 0.16, 0.12, 0, 0.16, 0, 0.12, 0, 0.12};
    SingleKeyProbabilityFilter built(true, "uneven", uneven, 12);
    EXPECT_TRUE(log.contains("SingleKeyProbabilityFilter(): total probability != 1.0 for key=uneven"));
    EXPECT_TRUE(built.isUsable());

    // Names are kept to 130 characters.
    std::string longName(300, 'n');
    // A 300-character name is cut to its first 130 characters.
    SingleKeyProbabilityFilter named(true, longName.c_str(), kIonian, 12);
    EXPECT_EQ(named.name().size(), 130u);
}
