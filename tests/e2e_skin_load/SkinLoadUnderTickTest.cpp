// Skin loads against the render thread: the generated default skin is switched between
// its 1280 and 1920 variants (and to its high-resolution images) on this thread while a
// render thread runs the tick on four playing decks' meters and sliders and draws
// passes into an OpenGL render target. Built into the sanitizer runs too: the tick, the
// node tables and the hint box must be clean against the load.
#include "main_dj/ControlTestSupport.h"

#include "audio/CMvMixer.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvImageDecode.h"
#include "gui_nodes/MvNodeHint.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeVUMeter.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/tables/MvNodeIds.h"
#include "support/GLTestContext.h"
#include "support/TestToolkit.h"
#include "tools/skingen/SkinWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <dlfcn.h>
#include <link.h>

using namespace controltest;

namespace {

// The variants of the generated skin by window width.
const skingen::SkinImageFile* variant(int width) {
    static const std::vector<skingen::SkinImageFile> files = skingen::skinImageFiles();
    for (const auto& f : files)
        if (f.resolutionX == width && f.name.find("-x2") == std::string::npos) return &f;
    return nullptr;
}

// Mesa's driver keeps state in its own globals that nothing frees; closing the last
// display unloads it, and the leak checker would then find that state unreferenced at
// exit. The driver stays loaded for the life of this program.
void keepGLDriverLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            if (path.find("/dri/") != std::string::npos) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace

TEST(e2e_skin_load_under_tick, TickAndPassesRunCleanAgainstRepeatedSkinLoads) {
    ASSERT_TRUE(startToolkitForTests());
    ASSERT_TRUE(toolkitHasDisplay()) << "the suite runs under a display";
    initImageHandlers();
    registerStandardNodeClasses();
    TempDir skinDir;
    std::string error;
    ASSERT_TRUE(skingen::generateSkin(skinDir.path(), &error)) << error;
    const skingen::SkinImageFile* small = variant(1280);
    const skingen::SkinImageFile* large = variant(1920);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    const MvString xml(skinDir.file(skingen::skinXmlFileName()).c_str());
    const MvString smallImage(skinDir.file(small->name).c_str());
    const MvString largeImage(skinDir.file(large->name).c_str());

    auto manager = std::make_unique<MvSkinManager>(nullptr);
    setControlSkinManager(manager.get());
    ASSERT_TRUE(manager->loadSkin(xml, smallImage, 1280, 720));

    // Four decks playing a tone through the mixer, which the render thread's tick reads.
    MvAudioObjectsSetup setup;
    setup.dataFolder = MvString("/tmp/qova-test-data/");
    setAudioObjectsSetup(setup);
    createAudioObjects();
    ASSERT_NE(g_mixer, nullptr);
    TempDir dir;
    const std::string tone = writeToneWav(dir, 20);
    for (int d = 0; d < 4; ++d) {
        ASSERT_NE(g_decks[d], nullptr);
        ASSERT_TRUE(g_decks[d]->LoadSong(MvString(tone.c_str()), false, nullptr));
    }
    // Playing starts once the decoder is a quarter through (the sanitizers slow it down
    // many times over); it goes on decoding meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    for (int d = 0; d < 4; ++d) {
        while (g_decks[d]->GetDecodedPercent() < 25 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(g_decks[d]->GetDecodedPercent(), 25) << "deck " << d << " never decoded";
        g_decks[d]->PlayPause(1);
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> renderReady{false}, renderFailed{false};
    std::atomic<int> passes{0};
    std::atomic<long long> longestLockWaitUs{0};  // the tick: taking the lock and running
    std::atomic<long long> longestTakeUs{0};      // taking the lock alone
    std::atomic<int> meterMoves{0};
    // The audio thread: the mixer pulls the decks.
    std::thread audio([&] {
        std::vector<float> sampler(2 * 512), monitor(2 * 512), master(2 * 512);
        while (!stop.load()) {
            g_mixer->Render(nullptr, sampler.data(), monitor.data(), master.data(), 512);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The render thread: tick, then a pass, with the lock wait of every pass measured.
    std::thread render([&] {
        GLTestContext gl;
        if (!gl.open(320, 180)) {
            renderFailed = true;
            return;
        }
        keepGLDriverLoaded();
        renderReady = true;
        MvFrameTickState state;
        g_startupRefreshTimer = -1.0f;
        std::vector<uint8_t> pixels(size_t(320) * 180 * 4);
        while (!stop.load()) {
            const auto before = std::chrono::steady_clock::now();
            runLockedFrameTick(state, manager.get(), nullptr, 1.0f / 60);
            const long long waited =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before)
                    .count();
            if (waited > longestLockWaitUs.load()) longestLockWaitUs = waited;
            // The sliders the tick and the handlers move, the hint the pointer shows.
            {
                const auto asked = std::chrono::steady_clock::now();
                MvLockExclusive guard(&manager->lock);
                const long long took =
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked)
                        .count();
                if (took > longestTakeUs.load()) longestTakeUs = took;
                for (int d = 0; d < 4; ++d) {
                    controlSliderSetValue(manager->getNode(nid_deck_pos, d), passes.load() % 1000, false);
                    controlSliderSetValue(manager->getNode(nid_deck_volume, d), passes.load() % 128, false);
                    auto* meter = dynamic_cast<MvNodeVUMeter*>(manager->getNode(nid_vm_deck, d));
                    if (meter && meter->getTargetLength() > 0) meterMoves.fetch_add(1);
                }
            }
            manager->drawSkinToPixels(320, 180, pixels.data(), 1.0 / 60);
            passes.fetch_add(1);
        }
        manager->closeGraphics();
        deleteDeferredGLObjects();
    });
    while (!renderReady.load() && !renderFailed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (renderFailed.load()) {
        stop = true;
        render.join();
        audio.join();
        FAIL() << "no OpenGL 3.3 core context on the render thread";
    }

    // The GUI thread: 200 loads switching the variants, every tenth with the
    // high-resolution images (a display-scale reload), and hints shown meanwhile.
    int loads = 0;
    const int layoutsBefore = textLayoutsDuringSwapHolds();
    for (int i = 0; i < 200; ++i) {
        const bool wide = i % 2 == 1;
        manager->highResolutionAllowed = i % 10 == 9;
        if (manager->loadSkin(xml, wide ? largeImage : smallImage, wide ? 1920 : 1280, wide ? 1080 : 720)) ++loads;
        manager->showHint(manager->getNode(nid_deck_play_pause, i % 4), 100.0f, 100.0f);
    }
    const int passesDuringLoads = passes.load();
    const int layoutsUnderLock = textLayoutsDuringSwapHolds() - layoutsBefore;
    stop = true;
    render.join();
    audio.join();

    EXPECT_EQ(loads, 200);
    EXPECT_GT(passesDuringLoads, 0);
    EXPECT_GT(meterMoves.load(), 0) << "the deck meters never moved";
    // The lock is held for the swap only: every text (the search field's caret
    // positions, the hint box) is laid out before it or by the render thread's pass.
    EXPECT_EQ(layoutsUnderLock, 0) << "text was laid out while the GUI thread held the skin manager's lock";
    // The times are for the report (no bound on a shared machine).
    std::printf("passes during 200 loads: %d, longest tick (waiting for the lock and running): %.1f ms, "
                "longest wait to take the lock: %.1f ms, longest swap hold: %.1f ms\n",
                passesDuringLoads, double(longestLockWaitUs.load()) / 1000.0, double(longestTakeUs.load()) / 1000.0,
                double(manager->getLongestSwapHoldMicros()) / 1000.0);
    RecordProperty("longest_lock_wait_us", std::to_string(longestLockWaitUs.load()));
    RecordProperty("longest_lock_take_us", std::to_string(longestTakeUs.load()));
    RecordProperty("longest_swap_hold_us", std::to_string(manager->getLongestSwapHoldMicros()));

    for (int d = 0; d < 4; ++d) g_decks[d]->PlayPause(0);
    deleteAudioObjects();
    setAudioObjectsSetup(MvAudioObjectsSetup());
    setControlSkinManager(nullptr);
    manager.reset();
}

// The skin script is made and started after the swap: a script hook finds the lock free.
TEST(e2e_skin_load_under_tick, SkinScriptRunsOutsideTheLock) {
    ASSERT_TRUE(startToolkitForTests());
    initImageHandlers();
    registerStandardNodeClasses();
    TempDir skinDir;
    std::string error;
    ASSERT_TRUE(skingen::generateSkin(skinDir.path(), &error)) << error;
    const skingen::SkinImageFile* small = variant(1280);
    ASSERT_NE(small, nullptr);
    static MvSkinManager* s_manager = nullptr;
    static std::atomic<bool> s_taken{false};
    static bool s_sawFree = false;
    static std::thread* s_other = nullptr;
    auto manager = std::make_unique<MvSkinManager>(nullptr);
    s_manager = manager.get();
    const MvSkinHooks old = getSkinHooks();
    MvSkinHooks hooks = old;
    hooks.createSkinScript = [](const char*) {
        // Another thread (the render thread in the program) takes the lock meanwhile.
        s_other = new std::thread([] {
            s_manager->lock.lock();
            s_taken = true;
            s_manager->lock.unlock();
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!s_taken.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s_sawFree = s_taken.load();
        return true;
    };
    setSkinHooks(hooks);
    EXPECT_TRUE(manager->loadSkin(MvString(skinDir.file(skingen::skinXmlFileName()).c_str()),
                                  MvString(skinDir.file(small->name).c_str()), 1280, 720));
    setSkinHooks(old);
    ASSERT_NE(s_other, nullptr);
    s_other->join();
    delete s_other;
    s_other = nullptr;
    EXPECT_TRUE(s_sawFree) << "the script was made under the lock";
    s_manager = nullptr;
}
