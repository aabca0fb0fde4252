// Key detection on audio rendered at test time.
//
// The full sweep over all 24 keys is slow-ish and runs by hand:
//   build/tests/test_analysis --gtest_also_run_disabled_tests --gtest_filter='KeyAccuracy.DISABLED_*'
#include "KeyTestAudio.h"

#include "analysis/MvKeyIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

using namespace keytest;

namespace {

// A way to render a piece: with soxWave set, sox plays that waveform; with soxWave empty,
// fluidsynth plays it and program is the program number handed to it.
struct Instrument {
    std::string name;
    std::string soxWave;  // empty: fluidsynth
    int program = 0;
};

std::vector<float> render(const Instrument& instrument, const Piece& piece) {
    return instrument.soxWave.empty() ? renderWithFluidsynth(piece, instrument.program)
                                      : renderWithSox(piece, instrument.soxWave);
}

// The three sox waves are always listed; the three fluidsynth instruments are added only when
// fluidsynthSoundFont() gives a non-empty value, so the list has 3 or 6 entries.
std::vector<Instrument> instruments() {
    std::vector<Instrument> list = {{"sine", "sine", 0}, {"sawtooth", "sawtooth", 0}, {"pluck", "pluck", 0}};
    if (!fluidsynthSoundFont().empty()) {
        list.push_back({"piano", "", 0});
        list.push_back({"strings", "", 48});
        list.push_back({"organ", "", 19});
    }
    return list;
}

// Runs jobs 0..count-1 on a few threads.
template <typename Job>
void runParallel(int count, Job job) {
    // The shared counter hands each index to exactly one thread. A thread stops once it draws an
    // index at or past count. Job therefore runs concurrently and must only write state of its own
    // index.
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    const int threadCount = 4;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++) job(i);
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace

// A handful of keys, both families, sharp and flat sides, synthesised chords.
TEST(KeyAccuracy, SynthesisedPiecesInSomeKeysGiveTheirKey) {
    if (!soxAvailable()) GTEST_SKIP() << "sox is not installed";
    struct Case {
        int tonic;
        bool minor;
        Material material;
        const char* wave;
    };
    // Tonics count semitones up from A, as the trailing names show: 0 is A, 3 is C, 6 is D#, 9 is
    // F#, 10 is G.
    const Case cases[] = {
        {3, false, Material::Chords, "sine"},          // C
        {0, true, Material::Chords, "pluck"},          // Am
        {9, false, Material::Progression, "sawtooth"},  // F#
        {6, true, Material::Progression, "pluck"},     // D#m
        {10, false, Material::Scale, "sine"},          // G
    };
    for (const Case& c : cases) {
        std::vector<float> samples = renderWithSox(makePiece(c.material, c.tonic, c.minor), c.wave);
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(detectKey(samples), keyName(c.tonic, c.minor))
            << materialName(c.material) << " with " << c.wave;
    }
}

// The same piece moved through all twelve semitones gives the twelve moved keys.
TEST(KeyAccuracy, TwelveTranspositionsGiveRotatedKeys) {
    if (!soxAvailable()) GTEST_SKIP() << "sox is not installed";
    const Piece piece = makePiece(Material::Progression, 3, false);  // C major
    std::string answers[12];
    // Each job n writes only answers[n], so the array needs no lock. The expected key is the
    // C-major tonic 3 moved up n, e.g. n = 2 gives tonic 5, D.
    runParallel(12, [&](int n) { answers[n] = detectKey(renderWithSox(transpose(piece, n), "pluck")); });
    for (int n = 0; n < 12; ++n) EXPECT_EQ(answers[n], keyName(3 + n, false)) << "moved by " << n;
}

// Runs every key of every instrument and material: instruments × 3 materials × 24 keys, e.g. 6
// instruments give 432 jobs. Each job renders and detects independently, and the scoring after the
// run only reads the results.
TEST(KeyAccuracy, DISABLED_AllKeysAllInstruments) {
    if (!soxAvailable()) GTEST_SKIP() << "sox is not installed";
    const std::vector<Instrument> list = instruments();
    const Material materials[] = {Material::Chords, Material::Scale, Material::Progression};
    struct Job {
        int instrument;
        Material material;
        int key;  // 0..23: majors A..G#, then minors
        std::string detected;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        for (Material m : materials) {
            // Key k stands for tonic k % 12, and minor when k >= 12, e.g. k = 15 is C minor.
            for (int k = 0; k < 24; ++k) jobs.push_back({i, m, k, ""});
        }
    }
    runParallel(static_cast<int>(jobs.size()), [&](int j) {
        Job& job = jobs[j];
        job.detected = detectKey(render(list[job.instrument], makePiece(job.material, job.key % 12, job.key >= 12)));
    });

    int totalExact = 0;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        int instrumentCounts[5] = {};
        for (Material m : materials) {
            int counts[5] = {};
            std::string misses;
            for (const Job& job : jobs) {
                if (job.instrument != i || job.material != m) continue;
                const std::string expected = keyName(job.key % 12, job.key >= 12);
                const KeyHit hit = classifyKey(expected, job.detected);
                // The counts are indexed by the KeyHit value. The printed labels take slot 0 as
                // exact, then fifth, relative and parallel, with slot 4 as miss.
                ++counts[static_cast<int>(hit)];
                ++instrumentCounts[static_cast<int>(hit)];
                if (hit != KeyHit::Exact) misses += " " + expected + "->" + (job.detected.empty() ? "?" : job.detected);
            }
            std::printf("%-9s %-12s exact %2d/24  fifth %d  relative %d  parallel %d  miss %d %s\n",
                        list[i].name.c_str(), materialName(m), counts[0], counts[1], counts[2], counts[3],
                        counts[4], misses.c_str());
        }
        totalExact += instrumentCounts[0];
        // One instrument covers 3 materials × 24 keys, hence the "/72".
        std::printf("%-9s all          exact %2d/72  near %d (fifth %d, relative %d, parallel %d)  miss %d\n",
                    list[i].name.c_str(), instrumentCounts[0],
                    instrumentCounts[1] + instrumentCounts[2] + instrumentCounts[3], instrumentCounts[1],
                    instrumentCounts[2], instrumentCounts[3], instrumentCounts[4]);
    }
    const int total = static_cast<int>(jobs.size());
    std::printf("exact %d of %d\n", totalExact, total);
    // The threshold is 95 % exact, in integers. With 432 jobs it needs totalExact × 100 >= 41040,
    // so at least 411 exact.
    EXPECT_GE(totalExact * 100, total * 95);
}

// Checks consistency rather than correctness: whatever key the untransposed piece on C gives is
// taken as the base, and each transposition must give that key moved by n.
TEST(KeyAccuracy, DISABLED_TwelveTranspositionsPerInstrument) {
    if (!soxAvailable()) GTEST_SKIP() << "sox is not installed";
    const std::vector<Instrument> list = instruments();
    const Material materials[] = {Material::Chords, Material::Scale, Material::Progression};
    int totalRotated = 0, total = 0;
    for (const Instrument& instrument : list) {
        for (Material m : materials) {
            for (bool minor : {false, true}) {
                const Piece piece = makePiece(m, 3, minor);  // on C
                std::string answers[12];
                runParallel(12, [&](int n) { answers[n] = detectKey(render(instrument, transpose(piece, n))); });
                const int base = keyIndexFromText(answers[0].c_str());
                int rotated = 0;
                std::string odd;
                for (int n = 0; n < 12; ++n) {
                    // Key indices run 1..12 and 13..24 in two families, and 0 stands for an
                    // unrecognised answer. The family is kept and the pitch class rotated, e.g.
                    // base 16 and n = 2: 12 + (3 + 2) % 12 + 1 = 18. With base 0, every other
                    // answer must also map to 0.
                    const int expected = base == 0 ? 0 : (base - 1) / 12 * 12 + ((base - 1) % 12 + n) % 12 + 1;
                    if (keyIndexFromText(answers[n].c_str()) == expected) {
                        ++rotated;
                    } else {
                        odd += " +" + std::to_string(n) + ":" + answers[n];
                    }
                }
                totalRotated += rotated;
                total += 12;
                std::printf("%-9s %-12s C%-2s -> %-4s rotated %2d/12%s\n", instrument.name.c_str(), materialName(m),
                            minor ? "m" : "", answers[0].c_str(), rotated, odd.c_str());
            }
        }
    }
    std::printf("rotated %d of %d\n", totalRotated, total);
    // Per instrument this is 3 materials × 2 modes × 12 = 72 checks, with at least 90 % of all
    // checks rotated correctly.
    EXPECT_GE(totalRotated * 100, total * 90);
}
