// Deck player figures:
// - BM_DeckLoadMp3: a five-minute MP3 loaded on a deck with its own workers: the time
//   from LoadSong until the deck is playable (load status 2) and until it is fully
//   decoded and analysed (status 32), as multiples of real time (track seconds per
//   second of loading; higher is faster).
// - BM_FourDecksResident: the resident memory of the process with four decks, each
//   holding a whole decoded track of 10 or 30 minutes (synthetic audio, so that no
//   huge files are needed; the memory is the same as for decoded files).
#include "audio/CSoundSource.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/TempoTestAudio.h"
#include "audio/DeckTestSupport.h"

namespace {

// Length of the generated track in seconds; each speed figure is this divided by a measured time,
// so a deck that becomes playable after 2 s scores 150.
constexpr int kTrackSeconds = 300;

// Builds the test MP3 once in a fresh temporary directory: a WAV from tempotest::makeTrack, then
// the ffmpeg tool encodes it at 256 kbit/s; ok is true only if the WAV was written and ffmpeg
// exited with status 0.
struct Mp3File {
    std::string dir, path;
    bool ok = false;
    Mp3File() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qova-deck-bench-XXXXXX").string();
        // If no directory can be made, ok stays false and dir stays empty, so the destructor
        // removes nothing.
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        const std::string wav = dir + "/track.wav";
        path = dir + "/track.mp3";
        // The && means ffmpeg runs only after the WAV was written.
        ok = decktest::writeWav(wav, tempotest::makeTrack(tempotest::Pattern::Full, 124, kTrackSeconds)) &&
             std::system(("ffmpeg -v error -y -i " + wav + " -c:a libmp3lame -b:a 256k " + path + " >/dev/null 2>&1")
                             .c_str()) == 0;
    }
    ~Mp3File() {
        std::error_code ec;
        // Removes the WAV and the MP3 with their directory; errors go to ec and are not thrown.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Returns the VmRSS line of /proc/self/status, given in kB, as MB; returns 0 if the file cannot be
// opened or has no such line.
double residentMB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024;
}

void BM_DeckLoadMp3(benchmark::State& state) {
    // Static, so the encode runs once and all three iterations load the same file.
    static Mp3File file;
    if (!file.ok) {
        state.SkipWithError("the MP3 could not be made (ffmpeg)");
        return;
    }
    double bestPlayable = 0, bestAnalysed = 0;
    for (auto _ : state) {
        CSoundSource deck(0, MvString("Deck 1"));
        deck.SetDetectKey(true);
        const auto t0 = std::chrono::steady_clock::now();
        deck.LoadSong(MvString(file.path.c_str()), false, nullptr);
        double playable = 0, analysed = 0;
        for (;;) {
            const int status = deck.TakeLoadStatus();
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (status == CSoundSource::kLoadFailed) {
                state.SkipWithError("load failed");
                return;
            }
            // playable is the first poll at which sourceOpen is set, so it is late by up to one
            // 200 us sleep plus the poll itself.
            if (playable == 0 && deck.sourceOpen.load()) playable = t;
            if (status == CSoundSource::kLoadReady) {
                analysed = t;
                break;
            }
            // Caps the wait at 300 s, the track's own length, which is a speed of 1.
            if (t > 300) {
                state.SkipWithError("no status 32 within 300 s");
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The manual iteration time is the time to full analysis (status 32), not the time to
        // playable.
        state.SetIterationTime(analysed);
        // The largest ratio is the shortest run, so both counters report the best of the runs.
        bestPlayable = std::max(bestPlayable, kTrackSeconds / playable);
        bestAnalysed = std::max(bestAnalysed, kTrackSeconds / analysed);
    }
    state.counters["playable_x_realtime"] = bestPlayable;
    state.counters["analysed_x_realtime"] = bestAnalysed;
    state.SetLabel("5-minute MP3, best run");
}

void BM_FourDecksResident(benchmark::State& state) {
    const int minutes = int(state.range(0));
    // Frames in each deck's decoded track: 10 minutes gives 26,460,000 stereo frames.
    const int frames = minutes * 60 * 44100;
    for (auto _ : state) {
        const double before = residentMB();
        std::vector<std::unique_ptr<CSoundSource>> decks;
        for (int i = 0; i < 4; ++i) {
            CSoundSourceServices services;
            // The injected decoder and analyser give each deck synthetic audio of the chosen
            // length without reading a file.
            services.makeDecoder = [frames](int deck) {
                return std::unique_ptr<CDecoderSelector>(new decktest::FakeSelector(deck, frames));
            };
            services.makeAnalyser = [](bool) -> MvAudioDetection* { return new decktest::FeedlessAnalyser(); };
            decks.push_back(std::make_unique<CSoundSource>(i, MvString("Deck"), services));
        }
        // Taken after the four empty decks exist, so tracks_MB counts only the loaded audio.
        const double empty = residentMB();
        for (auto& d : decks) d->LoadSong(MvString("/synthetic.wav"), false, nullptr);
        for (auto& d : decks)
            while (!d->analysisDone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double loaded = residentMB();
        state.counters["rss_before_MB"] = before;
        state.counters["rss_four_empty_decks_MB"] = empty;
        state.counters["rss_four_loaded_decks_MB"] = loaded;
        state.counters["tracks_MB"] = loaded - empty;
        state.counters["per_deck_MB"] = (loaded - empty) / 4;
        // For example, 800 MB over four 10-minute tracks is 200 MB per deck and 20 MB per minute.
        state.counters["per_minute_MB"] = (loaded - empty) / 4 / minutes;
    }
    state.SetLabel(std::to_string(minutes) + "-minute tracks");
}

}  // namespace

BENCHMARK(BM_DeckLoadMp3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FourDecksResident)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);
