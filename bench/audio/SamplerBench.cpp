// Sampler slots: eight slots rendering per block as the mixer drives them (three
// preparation passes, then the renders), all looping with the filter on and one
// synced to a deck at 126 BPM (so it plays at speed 1.05); and the time LoadFile
// takes to decode a 30-s MP3 into a slot. (An MP3 made 30.0 s long decodes to a
// little more, with the encoder's padding, and is refused: the file is 29.9 s.)
//
// "budget_pct" is the share of one core's real-time budget the eight slots use;
// the filter off (second argument 0) shows what the filter bank costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/DeckTestSupport.h"
#include "audio/MvSamplerPlayer.h"

namespace {

std::unique_ptr<CSoundSource> benchDeck(float bpm) {
    CSoundSourceServices s;
    s.startWorkers = false;
    s.makeDecoder = [](int deck) -> std::unique_ptr<CDecoderSelector> {
        return std::make_unique<decktest::FakeSelector>(deck, 10 * 44100);
    };
    s.makeAnalyser = [bpm](bool) -> MvAudioDetection* { return new decktest::QuickAnalyser(bpm); };
    auto deck = std::make_unique<CSoundSource>(0, MvString("Deck"), s);
    deck->LoadSong(MvString("/bench/deck.wav"), false, nullptr);
    deck->DecoderThread();
    return deck;
}

void BM_SamplerSlots(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const bool filterOn = state.range(1) != 0;
    auto deck = benchDeck(126.0f);
    constexpr int kSampleFrames = 4 * 22050;  // one bar at 120 BPM
    std::vector<std::unique_ptr<MvSamplerPlayer>> slots;
    for (int i = 0; i < 8; ++i) {
        std::vector<float> sample(size_t(kSampleFrames) * 2);
        for (int f = 0; f < kSampleFrames; ++f) {
            const float v = 0.3f * float(std::sin(2.0 * M_PI * 110.0 * (i + 1) * f / 44100.0));
            sample[2 * size_t(f)] = v;
            sample[2 * size_t(f) + 1] = -v;
        }
        auto slot = std::make_unique<MvSamplerPlayer>(i);
        slot->LoadFromBuffer(sample.data(), kSampleFrames);
        slot->SetBeats(4);
        slot->SetLoop(1);
        if (filterOn) slot->SetFilter(i % 2, 300.0f + 400.0f * float(i), 0.9f);
        slot->SetPlaying(1);
        slots.push_back(std::move(slot));
    }
    slots[0]->SyncToDeck(deck.get());
    std::vector<float> out(size_t(frames) * 2);
    for (auto _ : state) {
        for (int stage = 0; stage < 3; ++stage)
            for (auto& s : slots) s->PrepareRender(stage);
        for (auto& s : slots) {
            s->Render(out.data(), frames);
            benchmark::DoNotOptimize(out.data());
        }
    }
    const double audioSeconds = double(state.iterations()) * frames / 44100.0;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["budget_pct"] =
        benchmark::Counter(audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["synced_speed"] = slots[0]->GetSpeed();
}
// Arguments: frames per block, filter on (1) or off (0).
BENCHMARK(BM_SamplerSlots)->Args({128, 1})->Args({512, 1})->Args({128, 0});

struct Mp3File {
    std::string dir, path;
    bool ok = false;
    explicit Mp3File(double seconds) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qova-sampler-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        path = dir + "/thirty.mp3";
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"sine=frequency=330:sample_rate=44100:duration=" +
                                std::to_string(seconds) + "\" -ac 2 -c:a libmp3lame -b:a 256k " + path +
                                " >/dev/null 2>&1";
        ok = std::system(cmd.c_str()) == 0;
    }
    ~Mp3File() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_SamplerLoadMp3(benchmark::State& state) {
    static Mp3File file(29.9);
    if (!file.ok) {
        state.SkipWithError("ffmpeg could not make the MP3");
        return;
    }
    MvSamplerPlayer slot(0);
    for (auto _ : state) {
        if (!slot.LoadFile(MvString(file.path.c_str()))) {
            state.SkipWithError("LoadFile refused the MP3");
            return;
        }
    }
    state.counters["frames"] = slot.GetLength();
}
BENCHMARK(BM_SamplerLoadMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
