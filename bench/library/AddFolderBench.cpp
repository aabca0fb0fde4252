// Adding a folder in the background: from queueAddFolder to the list's notification
// after the last row, over n re-tagged copies of short MP3, FLAC, Ogg Vorbis and M4A
// files in one folder, in files per second (items_per_second). The plain TagLib loop
// (FileRef, tag(), audioProperties()) over the same 1,000 files is the reference, and
// the 10,000-file run shows whether the scan stays linear in the folder's size.
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

#include <benchmark/benchmark.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace {

struct Folder {
    std::string dir;
    std::vector<std::string> paths;
    bool ok = false;

    explicit Folder(int count) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qova-addbench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        const std::string wav = dir + "/sine.wav";
        ok = run("sox -n -r 22050 -c 1 -b 16 " + wav + " synth 0.5 sine 440");
        const char* encodes[][2] = {
            {"mp3", "-c:a libmp3lame -b:a 64k"}, {"flac", "-c:a flac"}, {"ogg", "-c:a libvorbis"}, {"m4a", "-c:a aac"}};
        std::vector<std::string> sources;
        for (auto& e : encodes) {
            const std::string source = dir + "/source." + e[0];
            ok = ok && run("ffmpeg -v error -y -i " + wav + " " + e[1] +
                               " -metadata artist=Artist -metadata title=Title -metadata genre=Rock " + source);
            sources.push_back(source);
        }
        std::filesystem::create_directory(dir + "/songs");
        for (int i = 0; ok && i < count; ++i) {
            const std::string& source = sources[size_t(i) % sources.size()];
            const std::string copy = dir + "/songs/Artist " + std::to_string(i) + " - Song" +
                                     source.substr(source.rfind('.'));
            std::error_code ec;
            ok = std::filesystem::copy_file(source, copy, ec);
            TagLib::FileRef f(copy.c_str(), false);
            ok = ok && !f.isNull() && f.tag();
            if (!ok) break;
            f.tag()->setTitle(TagLib::String("Song number " + std::to_string(i)));
            ok = f.save();
            paths.push_back(copy);
        }
    }
    ~Folder() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
};

Folder& folder(int count) {
    static std::map<int, std::unique_ptr<Folder>> folders;
    auto& f = folders[count];
    if (!f) f = std::make_unique<Folder>(count);
    return *f;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::atomic<int> g_notified{0};
void countNotification(MvTrackList*) { g_notified.fetch_add(1); }

void BM_AddFolder(benchmark::State& state) {
    const int count = int(state.range(0));
    Folder& f = folder(count);
    if (!f.ok) {
        state.SkipWithError("fixtures could not be made (sox, ffmpeg)");
        return;
    }
    const MvString songs((f.dir + "/songs").c_str());
    double cpuSeconds = 0;  // the process's, which is the worker's while the caller sleeps
    for (auto _ : state) {
        state.PauseTiming();
        // Normal priority: the measurement is of the work, not of the scheduler.
        auto db = std::make_unique<MvMusicDatabase>(3);
        MvTrackList* list = MvTrackList::create(MvString("bench"), false, kListPlaylist, -1);
        list->setChangeCallback(&countNotification);
        g_notified.store(0);
        state.ResumeTiming();
        const double cpuStart = processCpuSeconds();
        db->queueAddFolder(songs, list, false);
        while (g_notified.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        cpuSeconds += processCpuSeconds() - cpuStart;
        state.PauseTiming();
        if (list->getCount() != count) state.SkipWithError("not every file was added");
        db->stopWorker();
        MvTrackList::destroy(list);
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    // Files per CPU second: comparable with the plain loop's items_per_second (by CPU
    // time) on a machine whose other work stretches the wall-clock figures.
    if (cpuSeconds > 0) state.counters["files_per_cpu_s"] = double(state.iterations()) * count / cpuSeconds;
}
BENCHMARK(BM_AddFolder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TagLibPlainReadOfAddFolder(benchmark::State& state) {
    Folder& f = folder(1000);
    if (!f.ok) {
        state.SkipWithError("fixtures could not be made (sox, ffmpeg)");
        return;
    }
    for (auto _ : state) {
        for (const std::string& p : f.paths) {
            TagLib::FileRef ref(p.c_str(), true, TagLib::AudioProperties::Average);
            if (TagLib::Tag* tag = ref.tag()) benchmark::DoNotOptimize(tag->title().size() + tag->year());
            if (TagLib::AudioProperties* props = ref.audioProperties())
                benchmark::DoNotOptimize(props->sampleRate() + props->lengthInSeconds());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.paths.size()));
}
BENCHMARK(BM_TagLibPlainReadOfAddFolder)->Name("BM_TagLibPlainRead/addfolder")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
