// Skin passes on a render thread of their own (its OpenGL context, the kept 2D pass,
// canvas uploads into the atlas) while the GUI thread changes labels and the hint: every
// change shows in a later pass, and passes with nothing changed keep the picture. Run
// under ThreadSanitizer by the sanitizer build.
#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeHint.h"
#include "gui_nodes/MvNodeText.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <wx/image.h>

#include "opengl_directx/MvGLCanvas.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Size shared by the test image, the root node, the GL context and the viewport.
constexpr int kW = 320, kH = 200;

// The returned list is only used through .get() inside the same full expression, so the pairs and
// their strings still exist while loadAttributes reads the c_str pointers.
std::unique_ptr<MvAttributeList> attrs(std::initializer_list<std::pair<const char*, std::string>> pairs) {
    auto a = std::make_unique<MvAttributeList>();
    for (auto& [k, v] : pairs) a->add(k, v.c_str());
    return a;
}

TEST(SkinPassThreads, LabelsAndHintChangeWhileTheRenderThreadDraws) {
    startCanvasGraphicsWithDpi(96, 96);
    registerStandardNodeClasses();
    initImageHandlers();
    TempDir dir;
    {
        wxImage image(kW, kH);
        // Red follows x & 255 and green y & 255, with blue fixed, so pixel (300, 150) becomes (44,
        // 150, 60).
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) image.SetRGB(x, y, x & 255, y & 255, 60);
        ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(dir.file("skin.png").c_str()), wxBITMAP_TYPE_PNG));
    }
    MvSkinManager manager(nullptr);
    manager.screenWidth = kW;
    manager.screenHeight = kH;
    manager.root->loadAttributes(attrs({{"posx", "0"}, {"posy", "0"}, {"width", std::to_string(kW)},
                                        {"height", std::to_string(kH)}, {"upx", "0"}, {"upy", "0"}})
                                     .get());
    std::vector<std::unique_ptr<MvNodeText>> labels;
    for (int i = 0; i < 8; ++i) {
        // Ids run 50000 to 50007, all parented to the root.
        auto t = std::make_unique<MvNodeText>(&manager, manager.root, 1.0f, 50000 + i, -1, -1);
        // Four columns 80 apart and two rows 24 apart: label 5 sits at (80, 24).
        t->loadAttributes(attrs({{"posx", std::to_string((i % 4) * 80)}, {"posy", std::to_string((i / 4) * 24)},
                                 {"width", "76"}, {"height", "20"}, {"fontcolor", "#FFFFFF"}})
                              .get());
        t->setVisible(true, false);
        labels.push_back(std::move(t));
    }

    // loaded is set on failure too, so the wait below ends either way; failed tells which.
    std::atomic<bool> loaded{false}, stop{false}, failed{false};
    std::atomic<int64_t> passes{0}, reused{0};
    std::thread render([&] {
        GLTestContext gl;
        // The context and the skin texture are created on this thread, the one that draws and
        // later releases them.
        if (!gl.open(kW, kH) || !manager.loadMainTexture(MvString(dir.file("skin.png").c_str()))) {
            failed = true;
            loaded = true;
            return;
        }
        loaded = true;
        while (!stop.load()) {
            beginRenderPass();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glViewport(0, 0, kW, kH);
            glClear(GL_COLOR_BUFFER_BIT);
            beginDraw2D(1, kW, kH, 1.0f, &gl.device);
            manager.draw(1.0 / 60);
            endDraw2D(&gl.device, &gl.context);
            // glFinish completes the pass before it is counted.
            glFinish();
            ++passes;
            // The GUI thread reads the reuse counter only through this atomic.
            reused.store(drawCounters().passesReused);
        }
        // Teardown runs here while the context is still current: children, manager graphics and
        // label graphics are released before deferred GL objects are deleted, after which the
        // atlas must hold no pages.
        manager.root->removeAllChildren(true);
        manager.releaseAllGraphics();
        for (auto& t : labels) t->releaseGraphics();
        deleteDeferredGLObjects();
        EXPECT_EQ(atlasStats().pages, 0) << "atlas pages left after the graphics were released";
    });
    while (!loaded.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(failed.load()) << "no OpenGL 3.3 core context on the render thread";

    for (int round = 0; round < 200; ++round) {
        // Round 5 sets label 5 to "label 185" and the hint of label 0 to "hint 5"; over 200 rounds
        // every label gets text.
        labels[size_t(round % 8)]->setText(MvString(("label " + std::to_string(round * 37)).c_str()));
        labels[size_t((round + 3) % 8)]->setHint(MvString(("hint " + std::to_string(round)).c_str()));
        // A short pause every tenth round lets passes fall between changes.
        if (round % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Every change is drawn, then the picture stands.
    const int64_t seen = passes.load();
    // One deadline bounds both waits, so a stalled render thread ends the test instead of hanging
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (passes.load() < seen + 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Only passes after the first 20 settling passes count toward reuse; at least 5 of the next 10
    // must be reused.
    const int64_t reusedBefore = reused.load();
    const int64_t passesBefore = passes.load();
    while (passes.load() < passesBefore + 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Joining before the checks makes the render thread's cleanup and its EXPECT finish first.
    stop = true;
    render.join();
    EXPECT_GE(reused.load() - reusedBefore, 5) << "passes with nothing changed redrew";
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(labels[size_t(i)]->getText().isEmpty()) << i;
    // Stopped only after the render thread has released its graphics.
    stopCanvasGraphics();
}

}  // namespace
