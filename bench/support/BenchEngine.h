// Engine benchmarks' shared pieces: four generated tracks at four tempos in a temporary
// folder, and a router whose device is a stand-in the benchmark calls directly.
#pragma once

#include "analysis/TempoTestAudio.h"
#include "audio/DeckTestSupport.h"
#include "soundio/MvAudioRouter.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

struct BenchTrackFiles {
    std::string dir;
    std::vector<std::string> paths;
    bool ok = false;
    BenchTrackFiles(const char* folderPrefix, int seconds) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(folderPrefix) + "-XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        const double bpms[4] = {124.0, 126.0, 122.0, 128.0};
        ok = true;
        for (int d = 0; d < 4; ++d) {
            paths.push_back(dir + "/track" + std::to_string(d + 1) + ".wav");
            ok = ok && decktest::writeWav(paths.back(), tempotest::makeTrack(tempotest::Pattern::Full, bpms[d],
                                                                             seconds, unsigned(d + 1)));
        }
    }
    ~BenchTrackFiles() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// A device that is always open with `outputs` output channels and no inputs.
struct BenchDevice : MvAudioDevice {
    explicit BenchDevice(int outputs) : outputs(outputs) {}
    bool IsOpen() const override { return true; }
    int GetInputChannels() const override { return 0; }
    int GetOutputChannels() const override { return outputs; }
    int outputs;
};

// A router that opens BenchDevice with `benchOutputs` channels in place of a real device.
struct BenchRouter : MvAudioRouter {
    using MvAudioRouter::MvAudioRouter;
    MvAudioDevice* CreateDevice(int, MvAudioCallback, MvAudioCallback, int, MvAudioMessageTarget*, int) override {
        return new BenchDevice(benchOutputs);
    }
    int benchOutputs = 4;
};
