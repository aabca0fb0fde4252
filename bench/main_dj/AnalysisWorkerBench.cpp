// The background analysis: one worker step on a 5-minute MP3 (decoding and analysis,
// key detection off / on) as a multiple of real time (x_realtime); and "analyse all" on a
// list of 100,000 rows: how long the list's lock is held while the rows are read
// (lock_ms), and the whole queuing of the paths (queue_ms).
#include "gui/MvPreferences.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "main_dj/MvAnalysisWorker.h"
#include "main_dj/MvApplication.h"
#include "main_dj/handlers/MvLibraryHandlers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The length of the generated track in seconds; it is also the numerator of x_realtime.
constexpr int kSeconds = 300;
constexpr int kRows = 100000;

// The fixture track is a three-sine chord mixed with clicks and encoded as a 256 kbit/s MP3; ok is
// true only if all five commands succeed.
struct Track {
    std::string dir, mp3;
    bool ok = false;
    Track() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qova-analysis-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        const std::string chord = dir + "/chord.wav", beat = dir + "/beat.wav", clicks = dir + "/clicks.wav",
                          mix = dir + "/mix.wav";
        mp3 = dir + "/track.mp3";
        const std::string secs = std::to_string(kSeconds);
        // Each click is a 0.02-s beep padded to 0.5 s and repeated 300 × 120 / 60 = 600 times,
        // then trimmed to 300 s, giving 120 clicks per minute under the chord.
        ok = run("sox -n -r 44100 -c 2 -b 16 " + chord + " synth " + secs +
                 " sine 220 sine 261.63 sine 329.63 gain -18") &&
             run("sox -n -r 44100 -c 2 -b 16 " + beat + " synth 0.02 sine 1000 gain -3 pad 0 0.48") &&
             run("sox " + beat + " " + clicks + " repeat " + std::to_string(kSeconds * 120 / 60) + " trim 0 " + secs) &&
             run("sox -m " + chord + " " + clicks + " " + mix) &&
             run("ffmpeg -v error -y -i " + mix + " -c:a libmp3lame -b:a 256k " + mp3);
    }
    ~Track() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
};

void BM_AnalysisWorkerStep(benchmark::State& state) {
    static Track track;
    if (!track.ok) {
        state.SkipWithError("the track could not be made (sox, ffmpeg)");
        return;
    }
    MvMusicDatabase database(0);
    MvMusicDatabase::setInstance(&database);
    MvPreferences store((track.dir + "/preferences.xml").c_str(), nullptr);
    // range(0) is 0 or 1, from Arg(0) and Arg(1), so the two runs store DetectMusicalKey off and
    // on.
    store.setInt("DetectMusicalKey", int(state.range(0)));
    g_preferences.store(&store);
    g_recreateAnalyzer.store(true);
    MvTrackDetails t;
    t.tags[kTagFileName] = MvString(track.mp3.c_str());
    const int id = database.addTrack(&t);
    double seconds = 0;
    for (auto _ : state) {
        // The bpm and its tag are emptied before every step, so each iteration starts from the
        // same track state.
        database.updateTrack(id, [](MvTrackDetails& r) {
            r.bpm = 0;
            r.tags[kTagBpm] = MvString();
        });
        queueTrackForAnalysis(MvString(track.mp3.c_str()));
        const auto start = std::chrono::steady_clock::now();
        analyseQueuedTrackStep();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With manual time, only the analysis step counts, not the reset and queuing before it.
        state.SetIterationTime(s);
        seconds += s;
    }
    // For example, 3 iterations taking 10 s each give 300 × 3 / 30 = 30 times real time; with no
    // time measured the figure is 0.
    state.counters["x_realtime"] = seconds > 0 ? kSeconds * double(state.iterations()) / seconds : 0;
    analyseQueuedTrackStep();  // the idle step that empties the status
    deleteBatchAnalyzer();
    g_preferences.store(nullptr);
    database.stopWorker();
    MvMusicDatabase::setInstance(nullptr);
}
BENCHMARK(BM_AnalysisWorkerStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_AnalyseAllOn100000Rows(benchmark::State& state) {
    MvMusicDatabase database(0);
    MvMusicDatabase::setInstance(&database);
    MvTrackList* list = MvTrackList::create(MvString("big"), false, kListPlaylist, 0);
    // The rows are built off the list and handed over in one replaceItems call, rather than
    // inserted one at a time.
    std::vector<MvTrackListItem> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        MvTrackDetails t;
        // The paths put 40 tracks in each artist folder (i / 40), and each of the 100,000 paths is
        // distinct.
        t.tags[kTagFileName] = MvString(("/music/artist " + std::to_string(i / 40) + "/track " + std::to_string(i) +
                                         ".mp3")
                                            .c_str());
        rows[size_t(i)].trackId = database.addTrack(&t);
    }
    list->replaceItems(std::move(rows));
    double lockMs = 0, queueMs = 0;
    for (auto _ : state) {
        std::vector<int32_t> ids;
        ids.reserve(kRows);
        const auto start = std::chrono::steady_clock::now();
        collectListTrackIds(list, false, &ids);
        const auto locked = std::chrono::steady_clock::now();
        // queue_ms runs from the same start, so it includes the lock time measured just before.
        queueTracksForAnalysis(ids);
        const auto end = std::chrono::steady_clock::now();
        lockMs += std::chrono::duration<double, std::milli>(locked - start).count();
        queueMs += std::chrono::duration<double, std::milli>(end - start).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        // Emptying the queue outside the timing lets every iteration queue into an empty queue.
        clearAnalysisQueue();
        state.ResumeTiming();
    }
    // Both figures are averages per iteration.
    state.counters["lock_ms"] = lockMs / double(state.iterations());
    state.counters["queue_ms"] = queueMs / double(state.iterations());
    MvTrackList::destroy(list);
    database.stopWorker();
    MvMusicDatabase::setInstance(nullptr);
}
BENCHMARK(BM_AnalyseAllOn100000Rows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
