// The shared start of the video end-to-end tests: the program's real start-up on a JACK
// server of the test's own (dummy back end, ALSA hidden) with "VideoEnabled" 1, videos
// made by ffmpeg's lavfi sources, and the read-backs of the video canvas and the skin.
// One program start per test process: each test builds one VideoE2E first.
//
//   VideoE2E e2e;
//   ASSERT_TRUE(e2e.started()) << e2e.reason();
//   const std::string red = e2e.solidVideo("red", "red", 10);
//   ASSERT_TRUE(e2e.loadAndPlay(0, red));
#pragma once

#include "main_dj/AppHarness.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"

#include "audio/CSoundSource.h"
#include "gui/MvDialogs.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAudioObjects.h"
#include "opengl_directx/MvVideoPreviewFrame.h"
#include "opengl_directx/MvVideoSourceRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class VideoE2E {
public:
    static constexpr int kRate = 44100;
    static constexpr int kBlock = 1024;

    VideoE2E()
        : hideAlsa_("ALSA_CONFIG_PATH", prepareAlsa(alsa_)),
          jack_(std::make_unique<JackTestServer>(kRate, kBlock, 4, 2)) {
        if (!jack_->ready()) {
            reason_ = "jackd could not be started";
            return;
        }
        app_ = std::make_unique<AppHarness>([](const std::string& home) {
            const std::string settings = home + "/Documents/Qova-RUX3/Settings";
            std::filesystem::create_directories(settings);
            writeFileBytes(settings + "/preferences.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                           "<preferences version=\"100\">\n"
                           "\t<pref name=\"VideoEnabled\" value=\"1\" type=\"1\" />\n"
                           "</preferences>\n");
        });
        if (app_->secondStart() || !app_->ok()) {
            secondStart_ = app_->secondStart();
            reason_ = app_->reason();
            return;
        }
        window_ = g_videoPreviewFrame.load();
        if (!window_ || !g_decks[0] || g_videoEnabled.load() != 1) {
            reason_ = "no video window, decks or VideoEnabled";
            return;
        }
        // Ejecting a playing deck asks first: yes.
        setDialogAnswerer([](const MvDialogRequest&) {
            MvDialogAnswer a;
            a.ok = true;
            return a;
        });
        started_ = app_->pumpUntil(
            [] { return g_videoSourceRenderers[0].load() && g_videoSourceRenderers[1].load(); });
        if (!started_) reason_ = "no video source renderers";
    }
    ~VideoE2E() {
        if (app_ && app_->ok()) app_->shutDown();
    }

    bool started() const { return started_; }
    // A second start in one process (the whole program run at once): the test skips.
    bool secondStart() const { return secondStart_; }
    const std::string& reason() const { return reason_; }
    AppHarness& app() { return *app_; }
    MvVideoPreviewFrame* window() { return window_; }

    // A video of `seconds` of the lavfi colour with a sine tone, 320 x 180 at 25 pictures
    // a second, in the test's home (made once).
    std::string solidVideo(const std::string& name, const std::string& colour, int seconds, int frequency = 440) {
        const std::string path = app_->home() + "/" + name + ".mp4";
        if (std::filesystem::exists(path)) return path;
        const std::string d = std::to_string(seconds);
        EXPECT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i color=c=" + colour + ":s=320x180:r=25:d=" + d +
                                    " -f lavfi -i sine=frequency=" + std::to_string(frequency) + ":duration=" + d +
                                    ":sample_rate=44100 -c:v mpeg4 -g 25 -q:v 2 -pix_fmt yuv420p -c:a aac -ac 2 "
                                    "-shortest " + shellQuote(path),
                                path));
        return path;
    }

    // Loads the file onto the deck and waits until it plays with its pictures uploaded.
    bool loadAndPlay(int deck, const std::string& path) {
        if (!g_decks[deck]->LoadSong(MvString(path.c_str()), true, nullptr)) return false;
        MvVideoSourceRenderer* renderer = g_videoSourceRenderers[deck].load();
        return app_->pumpUntil([&] {
            return g_decks[deck]->GetLength() > 0 && g_decks[deck]->IsPlaying() && renderer &&
                   renderer->isRunning() && renderer->uploads.load() > 2;
        });
    }

    // The next pass's picture of a surface (RGBA, top row first).
    struct Picture {
        int width = 0, height = 0;
        std::vector<uint8_t> px;
        std::array<int, 3> at(int x, int y) const {
            const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
            return {px[i], px[i + 1], px[i + 2]};
        }
    };
    bool readBack(MvGLSurface& surface, Picture* picture) {
        surface.requestReadBack();
        return app_->pumpUntil([&] { return surface.takeReadBack(&picture->px, &picture->width, &picture->height); });
    }
    bool readCanvas(Picture* picture) { return readBack(window_->canvas->surface(), picture); }
    // Reads the canvas until the picture satisfies the condition (about a minute at most).
    template <typename Condition>
    bool readCanvasUntil(Picture* picture, Condition condition) {
        for (int attempt = 0; attempt < 240; ++attempt) {
            if (readCanvas(picture) && condition(*picture)) return true;
            app().pumpFor(std::chrono::milliseconds(250));
        }
        return false;
    }
    bool readSkin(Picture* picture) { return readBack(window_->previewControl->surface(), picture); }

    static bool near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
        for (size_t k = 0; k < 3; ++k)
            if (std::abs(a[k] - b[k]) > tolerance) return false;
        return true;
    }
    // Pixels of the picture within the tolerance of the colour.
    static int countNear(const Picture& p, const std::array<int, 3>& colour, int tolerance) {
        int n = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) n += near(p.at(x, y), colour, tolerance);
        return n;
    }

private:
    static const char* prepareAlsa(TempDir& dir) {
        writeFileBytes(dir.file("empty.conf"), "\n");
        static std::string path;
        path = dir.file("empty.conf");
        return path.c_str();
    }

    JackTestLock jackLock_;
    TempDir alsa_;
    ScopedEnv hideAlsa_;
    std::unique_ptr<JackTestServer> jack_;
    std::unique_ptr<AppHarness> app_;
    MvVideoPreviewFrame* window_ = nullptr;
    bool started_ = false;
    bool secondStart_ = false;
    std::string reason_;
};
