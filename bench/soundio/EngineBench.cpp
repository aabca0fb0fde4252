// One main-device callback of the whole engine as the program sets it up: four
// decks (CSoundSource with their own decoder, workers and analyser) each playing
// a loaded, fully decoded and analysed track through its mixer channel (built-in
// effects and equaliser), the preview on channel 4 playing into the headphones,
// eight idle sampler slots on channels 5 to 12, the microphone channel (idle,
// not on air) and the master effects channel, the crossfader in the middle; the
// router on a 4-output device (master on outputs 1-2, headphones on 3-4) with the
// master tap installed. The music database and the streaming client are
// stand-ins; the preview player and the sampler slots are stand-in sources (a
// looped tone, silence) until those players exist.
//
// Counters: p50_us, p999_us and max_us are the time of one callback; the
// *_share_pct counters are that time as a share of the buffer's real-time budget
// (frames / 44100 s) on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/TempoTestAudio.h"
#include "audio/CAudioSignalSource.h"
#include "bench/support/BenchSources.h"
#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvDspVector.h"
#include "bench/support/BenchEngine.h"
#include "soundio/MvAudioRouter.h"

namespace {

constexpr int kTrackSeconds = 150;
constexpr int kDeviceOutputs = 4;

struct TrackFiles : BenchTrackFiles {
    TrackFiles() : BenchTrackFiles("qova-engine-bench", kTrackSeconds) {}
};

void tapSink(float* block, int frames, int, void* user) { *static_cast<float*>(user) += block[2 * (frames - 1)]; }

// The engine with its decks loaded and playing.
struct Engine {
    decktest::FakeDatabase database;
    decktest::DatabaseInstall databaseInstall{&database};
    decktest::FakeBrightCrate client;
    decktest::ClientInstall clientInstall{&client};
    std::vector<std::unique_ptr<CSoundSource>> decks;
    std::vector<std::unique_ptr<CMvMixerChannel>> deckChannels;
    BenchLoopSource preview{330.0, 0.0f};
    BenchIdleSource samplers[8];
    BenchIdleSource microphoneInput;
    std::unique_ptr<CMvMixerChannel> microphone;
    std::unique_ptr<CMvMixerChannel> masterEffects;
    CMvMixer mixer{kMixerMaxFrames};
    float tapSum = 0;
    std::unique_ptr<BenchRouter> router;
    std::string error;

    explicit Engine(const TrackFiles& files, int framesPerBuffer) {
        initCpuFeatures();
        createMixerChannelRegistry();
        for (int d = 0; d < 4; ++d) decks.push_back(std::make_unique<CSoundSource>(d, MvString("Deck")));
        for (int d = 0; d < 4; ++d)
            deckChannels.push_back(std::make_unique<CMvMixerChannel>(decks[size_t(d)].get(), nullptr, 0));
        microphone = std::make_unique<CMvMixerChannel>(&microphoneInput, nullptr, 0);
        masterEffects = std::make_unique<CMvMixerChannel>(nullptr, nullptr, 1);
        for (int d = 0; d < 4; ++d) mixer.AddChannel(deckChannels[size_t(d)].get());
        mixer.AddChannel(&preview);
        mixer.SetMicrophoneChannel(microphone.get());
        mixer.SetMasterEffectsChannel(masterEffects.get());
        for (int i = 0; i < 8; ++i) {
            const int index = mixer.AddChannel(&samplers[i]);
            mixer.SetChannelCueMixBypass(index, 1);
            mixer.SetChannelVolume(index, 127);
            mixer.SetChannelMonitorLevel(index, 110);
        }
        mixer.SetChannelCueMixBypass(4, 1);
        mixer.SetFaderResolution(128);
        mixer.SetCrossfaderResolution(128);
        mixer.SetCrossfaderCurve(50, 0);
        for (int d = 0; d < 4; ++d) {
            mixer.SetChannelCrossfaderSide(d % 2 == 0, d);
            mixer.SetChannelVolume(d, 127);
        }
        mixer.SetChannelMonitorLevel(4, 127);
        mixer.SetChannelMonitorLevel(0, 127);  // deck 1 cued in the headphones
        mixer.SetCrossfader(64);

        // Load and wait until every track is decoded and analysed.
        for (int d = 0; d < 4; ++d) decks[size_t(d)]->LoadSong(MvString(files.paths[size_t(d)].c_str()), false, nullptr);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        for (int d = 0; d < 4; ++d) {
            int status = 0;
            while ((status = decks[size_t(d)]->TakeLoadStatus()) != CSoundSource::kLoadReady) {
                if (status == CSoundSource::kLoadFailed || std::chrono::steady_clock::now() > limit) {
                    error = "deck " + std::to_string(d + 1) + " did not load its track";
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // Different places and tempos, as in a mix.
        const int pitches[4] = {0, 160, -80, -320};
        for (int d = 0; d < 4; ++d) {
            decks[size_t(d)]->SetPosition(double((10 + 7 * d) * 44100));
            decks[size_t(d)]->SetPitch(pitches[d]);
            decks[size_t(d)]->PlayPause(1);
        }

        router = std::make_unique<BenchRouter>(&mixer, nullptr, nullptr, 0);
        router->OpenDevices(0, -1, framesPerBuffer, nullptr, 0);
        const MvDefaultRouteChoices routes = MvAudioRouter::DefaultRouteChoices(kDeviceOutputs, 0);
        for (int d = 0; d < 4; ++d) router->SetDeckOutput(d, routes.deckOutput);
        router->SetSamplerMicOutput(routes.samplerMicOutput);
        router->SetHeadphonesOutput(routes.headphonesOutput);
        router->SetOutputTap(&tapSink, &tapSum);
    }
    ~Engine() {
        if (router) router->SetOutputTap(nullptr, nullptr);
        router.reset();
        mixer.RemoveAllChannels();
        deckChannels.clear();
        microphone.reset();
        masterEffects.reset();
        destroyMixerChannelRegistry();
        decks.clear();
    }
    // Off the clock: a deck near its track's end goes back (a seek a DJ would make).
    void keepPlaying() {
        for (auto& deck : decks)
            if (deck->GetPosition() > (kTrackSeconds - 5) * 44100) deck->SetPosition(10.0 * 44100);
    }
};

void BM_EngineCallback(benchmark::State& state) {
    static TrackFiles files;
    if (!files.ok) {
        state.SkipWithError("the tracks could not be written");
        return;
    }
    const int frames = int(state.range(0));
    Engine engine(files, frames);
    if (!engine.error.empty()) {
        state.SkipWithError(engine.error.c_str());
        return;
    }
    std::vector<float> out(size_t(frames) * kDeviceOutputs);
    // Settle the gain ramps and the decks' first blocks.
    float peak = 0;
    for (int i = 0; i < 100; ++i) {
        MvAudioRouter::OutputCallback(out.data(), frames, kDeviceOutputs, engine.router.get());
        for (float v : out) peak = std::max(peak, std::fabs(v));
    }
    if (peak < 0.01f) {
        state.SkipWithError("the engine plays silence");
        return;
    }

    std::vector<double> times;
    times.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        MvAudioRouter::OutputCallback(out.data(), frames, kDeviceOutputs, engine.router.get());
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        benchmark::DoNotOptimize(out.data());
        engine.keepPlaying();
    }
    benchmark::DoNotOptimize(engine.tapSum);
    for (auto& deck : engine.decks)
        if (!deck->IsPlaying()) state.SkipWithError("a deck stopped playing");

    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size())))]; };
    const double budgetUs = frames * 1e6 / 44100.0;
    state.counters["p50_us"] = at(0.5);
    state.counters["p999_us"] = at(0.999);
    state.counters["max_us"] = times.back();
    state.counters["p50_share_pct"] = 100.0 * at(0.5) / budgetUs;
    state.counters["p999_share_pct"] = 100.0 * at(0.999) / budgetUs;
    state.counters["max_share_pct"] = 100.0 * times.back() / budgetUs;
    state.counters["callbacks"] = double(times.size());
}

}  // namespace

BENCHMARK(BM_EngineCallback)->Arg(128)->Arg(416)->Arg(2848)->MinTime(3.0)->Unit(benchmark::kMicrosecond);
