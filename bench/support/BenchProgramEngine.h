// Benchmarks on the program's own audio objects: the four decks load generated tracks
// and the program's router plays them on a stand-in device.
#pragma once

#include "audio/CSoundSource.h"
#include "bench/support/BenchEngine.h"
#include "main_dj/MvAudioObjects.h"
#include "soundio/MvAudioRouter.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

// Loads track d into deck d and waits for every deck (five minutes at most); empty
// when all four are ready, else what went wrong.
inline std::string loadBenchTracksIntoDecks(const BenchTrackFiles& files) {
    for (int d = 0; d < 4; ++d) g_decks[d]->LoadSong(MvString(files.paths[size_t(d)].c_str()), false, nullptr);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    for (int d = 0; d < 4; ++d) {
        int status = 0;
        while ((status = g_decks[d]->TakeLoadStatus()) != CSoundSource::kLoadReady) {
            if (status == CSoundSource::kLoadFailed || std::chrono::steady_clock::now() > limit)
                return "deck " + std::to_string(d + 1) + " did not load its track";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return std::string();
}

// The program's router over the program's mixer on a BenchDevice with `outputs`
// channels, the decks and headphones (and, when asked, sampler and microphone) on
// their default outputs.
inline std::unique_ptr<BenchRouter> openBenchProgramRouter(int framesPerBuffer, int outputs, bool routeSamplerMic) {
    auto router = std::make_unique<BenchRouter>(g_mixer, nullptr, nullptr, 0);
    router->benchOutputs = outputs;
    router->OpenDevices(0, -1, framesPerBuffer, nullptr, 0);
    const MvDefaultRouteChoices routes = MvAudioRouter::DefaultRouteChoices(outputs, 0);
    for (int d = 0; d < 4; ++d) router->SetDeckOutput(d, routes.deckOutput);
    if (routeSamplerMic) router->SetSamplerMicOutput(routes.samplerMicOutput);
    router->SetHeadphonesOutput(routes.headphonesOutput);
    return router;
}
