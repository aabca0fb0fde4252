// Tempo accuracy over generated music from 60 to 200 BPM, beside two outside
// tempo tools (aubio's "aubio tempo" and bpm-tools' "bpm") run on the same audio.
// Slow: run it by hand with
//   build/tests/test_analysis --gtest_also_run_disabled_tests --gtest_filter='*Sweep*'
// QOVA_TEMPO_SWEEP_SECONDS sets the track length (default 120),
// QOVA_TEMPO_SWEEP_VERBOSE=1 prints every track.
#include "analysis/TempoTestAudio.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using tempotest::Pattern;

namespace {

// Writes a 44-byte PCM header (16-bit stereo, 44100 Hz) followed by the samples; the integers are
// appended in the host's byte order.
void writeWav(const std::string& path, const std::vector<int16_t>& stereo) {
    std::string bytes;
    auto u32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes per int16; the vector already holds both channels.
    const uint32_t dataBytes = uint32_t(stereo.size() * 2);
    bytes += "RIFF";
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // data.
    u32(36 + dataBytes);
    bytes += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    // Byte rate is 44100 frames times 4 bytes per stereo frame; the next field, 4, is that frame
    // size.
    u32(44100 * 4);
    u16(4);
    u16(16);
    bytes += "data";
    u32(dataBytes);
    bytes.append(reinterpret_cast<const char*>(stereo.data()), dataBytes);
    writeFileBytes(path, bytes);
}

// First number printed by a command; 0 when it prints none.
double runForNumber(const std::string& command) {
    // Every line is read. A line that does not start with a number parses as 0 and is passed over,
    // so the first nonzero value wins.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return 0;
    char buf[256] = {};
    double value = 0;
    while (std::fgets(buf, sizeof(buf), p))
        if (value == 0) value = std::atof(buf);
    pclose(p);
    return value;
}

// Sorts each result by whether it lies nearer the true tempo or nearer double or half of it, then
// by how close it is.
struct Tally {
    int tracks = 0;
    int within002 = 0, within01 = 0;        // at the true tempo
    int octave = 0;                          // found at double or half the tempo
    int octave002 = 0, octave01 = 0;         // ... and how close to that
    int wrong = 0;                           // neither
    void add(double truth, double found) {
        tracks++;
        const double direct = std::fabs(found - truth);
        const double octaveError = std::min(std::fabs(found - 2 * truth), std::fabs(found - truth / 2));
        // Ties count as direct. For example, truth 174 and found 87.01 give direct 86.99 and
        // octaveError 0.01, which is an octave hit within 0.02.
        if (direct <= octaveError) {
            within002 += direct <= 0.02;
            within01 += direct <= 0.1;
            wrong += direct > 0.1;
        } else {
            octave++;
            octave002 += octaveError <= 0.02;
            octave01 += octaveError <= 0.1;
            wrong += octaveError > 0.1;
        }
    }
    std::string text() const {
        char s[300];
        std::snprintf(s, sizeof(s),
                      "%3d tracks: within 0.02 %5.1f%%, within 0.1 %5.1f%% | at double/half %3d (%d within 0.02, %d "
                      "within 0.1) | other %d",
                      tracks, 100.0 * within002 / tracks, 100.0 * within01 / tracks, octave, octave002, octave01,
                      wrong);
        return s;
    }
};

}  // namespace

TEST(TempoAccuracy, DISABLED_SweepAgainstAubioAndBpmTools) {
    const char* env = std::getenv("QOVA_TEMPO_SWEEP_SECONDS");
    const double seconds = env ? std::atof(env) : 120.0;
    const bool verbose = std::getenv("QOVA_TEMPO_SWEEP_VERBOSE") != nullptr;
    // Each outside tool is used only if the shell finds it; bpm also needs sox to convert the
    // audio.
    const bool haveAubio = std::system("command -v aubio >/dev/null 2>&1") == 0;
    const bool haveBpm = std::system("command -v bpm >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") == 0;

    std::vector<double> tempos;
    // 29 tempos: 60, 65, ..., 200.
    for (int b = 60; b <= 200; b += 5) tempos.push_back(b);
    // 30 more, from 61.3 to 197.6; rounding to hundredths removes the drift from repeated float
    // addition.
    for (double b = 61.3; b < 200; b += 4.7) tempos.push_back(std::round(b * 100) / 100);
    tempos.push_back(127.8);
    tempos.push_back(174.25);
    // Counting the two extra tempos, 61 tempos times 5 patterns give 305 jobs.
    const Pattern patterns[] = {Pattern::Click, Pattern::Drums, Pattern::DrumsBass, Pattern::Full, Pattern::Chords};
    struct Job {
        Pattern pattern;
        double bpm;
        float ours = 0;
        double aubio = 0, bpmTool = 0;
    };
    std::vector<Job> jobs;
    for (Pattern p : patterns)
        for (double t : tempos) jobs.push_back({p, t});

    TempDir dir;
    LogCapture log;  // keeps the analyser's diagnostics out of the report
    // Output already buffered must reach the real stdout before descriptor 1 is pointed at
    // /dev/null; the dup keeps a copy for restoring it.
    std::fflush(stdout);
    const int savedStdout = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);  // and its console lines

    // Four workers draw indices from one atomic counter, so each job runs once. Each worker writes
    // only its own Job slot, so the results need no lock.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < jobs.size();) {
                Job& job = jobs[i];
                // Seed i + 1 gives each job its own noise and beat offset.
                auto track = tempotest::makeTrack(job.pattern, job.bpm, seconds, unsigned(i + 1));
                job.ours = tempotest::detectTempo(track);
                // The job index keeps file names unique within the shared temporary directory.
                const std::string wav = dir.file("t" + std::to_string(i) + ".wav");
                writeWav(wav, track);
                if (haveAubio) job.aubio = runForNumber("aubio tempo '" + wav + "' 2>/dev/null");
                if (haveBpm)
                    job.bpmTool = runForNumber("sox '" + wav + "' -t raw -r 44100 -e float -c 1 - 2>/dev/null | "
                                               "bpm -m 76 -x 150 -f '%0.4f' 2>/dev/null");
                std::remove(wav.c_str());
            }
        });
    for (auto& t : workers) t.join();

    // Flushes what the workers printed into /dev/null, then restores the saved stdout and closes
    // both spare descriptors.
    std::fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    close(devNull);

    Tally ours, aubio, bpmTool;
    Tally oursInRange, aubioInRange, bpmInRange;  // tempos inside the searched 76-150 BPM
    std::map<std::string, Tally> oursByPattern;
    for (const Job& job : jobs) {
        ours.add(job.bpm, job.ours);
        // Only the 76-150 range is compared across all three tools.
        if (job.bpm >= 76 && job.bpm <= 150) {
            oursInRange.add(job.bpm, job.ours);
            aubioInRange.add(job.bpm, job.aubio);
            bpmInRange.add(job.bpm, job.bpmTool);
        }
        oursByPattern[tempotest::patternName(job.pattern)].add(job.bpm, job.ours);
        if (haveAubio) aubio.add(job.bpm, job.aubio);
        if (haveBpm) bpmTool.add(job.bpm, job.bpmTool);
        if (verbose)
            std::printf("%-10s %7.2f  ours %9.4f  aubio %8.3f  bpm %9.4f\n", tempotest::patternName(job.pattern),
                        job.bpm, job.ours, job.aubio, job.bpmTool);
    }
    std::printf("Tracks of %.0f s, %zu tempos from 60 to 200 BPM, %zu patterns\n", seconds, tempos.size(),
                std::size(patterns));
    std::printf("ours (76-150):      %s\n", ours.text().c_str());
    for (auto& [name, t] : oursByPattern) std::printf("  %-16s  %s\n", name.c_str(), t.text().c_str());
    if (haveAubio) std::printf("aubio tempo:        %s\n", aubio.text().c_str());
    if (haveBpm) std::printf("bpm -m 76 -x 150:   %s\n", bpmTool.text().c_str());
    std::printf("Tempos inside 76-150 BPM only:\n");
    std::printf("ours:               %s\n", oursInRange.text().c_str());
    if (haveAubio) std::printf("aubio tempo:        %s\n", aubioInRange.text().c_str());
    if (haveBpm) std::printf("bpm -m 76 -x 150:   %s\n", bpmInRange.text().c_str());
    // Inside the searched range every tempo is expected to be found.
    EXPECT_EQ(oursInRange.within01, oursInRange.tracks);
}
