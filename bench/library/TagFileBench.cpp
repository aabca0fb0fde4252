// Reading tags as the database worker does for every new file: MvTagFile's open, the
// twelve fields, the audio properties and close, against a plain TagLib loop (FileRef,
// tag(), audioProperties()) over the same ~200 files: 40 re-tagged copies of a 3-s
// MP3, FLAC, Ogg Vorbis, M4A and WMA, the first three formats with a cover picture.
// Both report files per second (items_per_second).
#include "library/MvTagFile.h"

#include <benchmark/benchmark.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each of the five formats is copied this many times, so a complete fixture set holds 5 × 40 = 200
// files.
constexpr int kCopies = 40;

// Fixtures are made once in a fresh temporary directory, and ok ends true only if every tool run,
// copy, TagLib open and save succeeded. The destructor removes the directory with everything in
// it.
struct Files {
    std::string dir;
    std::vector<std::string> paths;
    bool ok = false;

    Files() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qova-tagbench-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in the string's own buffer; if it fails, dir stays empty
        // and ok stays false, so nothing is removed later.
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        const std::string wav = dir + "/sine.wav", png = dir + "/cover.png";
        const std::string meta =
            " -metadata artist=Artist -metadata title=Title -metadata album=Album -metadata genre=Rock"
            " -metadata track=7 -metadata date=1999 -metadata comment=Comment";
        // A 3-second 440 Hz stereo sine and a single 64×64 picture frame are the sources of every
        // encode below.
        ok = run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 3 sine 440") &&
             run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x64:rate=1 -frames:v 1 " + png);
        const char* encodes[][2] = {
            {"mp3", " -i COVER -map 0 -map 1 -c:a libmp3lame -c:v copy -metadata TBPM=128 -metadata TKEY=Am"},
            {"flac", " -i COVER -map 0 -map 1 -c:v copy -disposition:v attached_pic"},
            {"ogg", " -c:a libvorbis"},
            {"m4a", " -i COVER -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic"},
            {"wma", " -c:a wmav2"}};
        for (auto& e : encodes) {
            std::string args = e[1];
            // Only formats whose arguments name COVER get the picture as a second input; ogg and
            // wma are encoded without a cover.
            if (size_t at = args.find("COVER"); at != std::string::npos) args.replace(at, 5, png);
            const std::string source = dir + "/source." + e[0];
            // Once ok is false, the && stops any further encode, and the copy loop does not run.
            ok = ok && run("ffmpeg -v error -y -i " + wav + args + meta + " " + source);
            for (int i = 0; ok && i < kCopies; ++i) {
                const std::string copy = dir + "/Artist " + std::to_string(i) + " - Song." + e[0];
                std::error_code ec;
                ok = std::filesystem::copy_file(source, copy, ec);
                // Audio properties are not read here, since the copy is only re-tagged.
                TagLib::FileRef f(copy.c_str(), false);
                ok = ok && !f.isNull() && f.tag();
                if (!ok) break;
                // Each copy gets its own title and a track number from 1 to 40, so the 40 copies
                // of one format differ in their tags.
                f.tag()->setTitle(TagLib::String("Song number " + std::to_string(i)));
                f.tag()->setTrack(static_cast<unsigned>(i + 1));
                ok = f.save();
                paths.push_back(copy);
            }
        }
    }
    ~Files() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    // The command's output is discarded, and success means an exit status of 0 from std::system.
    static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
};

// The function-local static builds the fixtures on the first call only, shares them between both
// benchmarks and removes them at exit.
Files& files() {
    static Files f;
    return f;
}

void BM_TagFileRead(benchmark::State& state) {
    Files& f = files();
    if (!f.ok) {
        state.SkipWithError("fixtures could not be made (sox, ffmpeg)");
        return;
    }
    // The paths are converted to MvString before the timed loop, so the conversion is not
    // measured.
    std::vector<MvString> paths;
    for (const std::string& p : f.paths) paths.emplace_back(p.c_str());
    // One MvTagFile and one string are reused for every file: each file is opened, fully read and
    // closed before the next.
    MvTagFile tf;
    MvString text;
    for (auto _ : state) {
        for (const MvString& p : paths) {
            tf.open(p);
            // Every field from 0 up to kTagFieldCount is read into the same string.
            for (int field = 0; field < kTagFieldCount; ++field) tf.readField(static_cast<MvTagField>(field), &text);
            int rate, channels, bits, kbps, ms, size;
            tf.getAudioProperties(&rate, &channels, &bits, &kbps, &ms, &size);
            benchmark::DoNotOptimize(rate + ms + size);
            tf.close();
        }
    }
    // One item is one file, so items_per_second is files per second: iterations × number of paths.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_TagFileRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TagLibPlainRead(benchmark::State& state) {
    Files& f = files();
    if (!f.ok) {
        state.SkipWithError("fixtures could not be made (sox, ffmpeg)");
        return;
    }
    for (auto _ : state) {
        for (const std::string& p : f.paths) {
            // This FileRef reads the audio properties with the Average style at open time, so the
            // tag and properties below need no second read.
            TagLib::FileRef ref(p.c_str(), true, TagLib::AudioProperties::Average);
            if (TagLib::Tag* tag = ref.tag()) benchmark::DoNotOptimize(tag->title().size() + tag->year());
            if (TagLib::AudioProperties* props = ref.audioProperties())
                benchmark::DoNotOptimize(props->sampleRate() + props->lengthInSeconds());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.paths.size()));
}
BENCHMARK(BM_TagLibPlainRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
