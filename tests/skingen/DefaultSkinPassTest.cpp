// The default skin at 1920 x 1080 drawn the way the render loop draws it (pass start,
// surface cleared, the skin's kept 2D pass): the picture equals the skin drawn straight
// into a target; decks at work (meters, jog wheels, clock) cost a handful of draw calls
// a pass; a pass where nothing changed shows the kept picture with at most two draws
// and uploads nothing.
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodeVUMeter.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"
#include "tools/skingen/SkinLayout.h"
#include "tools/skingen/SkinWriter.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "opengl_directx/MvGLCanvas.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace skingen;

namespace {

constexpr int kW = 1920, kH = 1080;

struct DefaultSkinPass : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(gl.open(kW, kH)) << "no OpenGL 3.3 core context";
        initImageHandlers();
        registerStandardNodeClasses();
        std::string error;
        ASSERT_TRUE(generateSkin(dir.path(), &error)) << error;
        manager = std::make_unique<MvSkinManager>(nullptr);
        ASSERT_TRUE(manager->loadSkin(MvString(dir.file(skinXmlFileName()).c_str()),
                                      MvString(dir.file(std::string(kSkinFileBase) + "_1920.png").c_str()), kW, kH));
    }
    void TearDown() override {
        if (!manager) return;
        manager->releaseAllGraphics();
        manager.reset();
        deleteDeferredGLObjects();
    }

    // One pass as the render loop makes it; its counters.
    MvDrawCounters pass(double seconds) {
        beginRenderPass();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kW, kH);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        beginDraw2D(1, kW, kH, 1.0f, &gl.device);
        manager->draw(seconds);
        endDraw2D(&gl.device, &gl.context);
        beginRenderPass();
        return lastPassDrawCounters();
    }

    // The surface, top row first.
    std::vector<uint8_t> surface() {
        std::vector<uint8_t> px(size_t(kW) * kH * 4), flipped(px.size());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        const size_t row = size_t(kW) * 4;
        for (int y = 0; y < kH; ++y) std::copy_n(px.data() + size_t(kH - 1 - y) * row, row, flipped.data() + size_t(y) * row);
        return flipped;
    }

    template <class T>
    std::vector<T*> nodesOf() {
        std::vector<T*> found;
        for (MvDrawNode* n : manager->nodes)
            if (auto* t = dynamic_cast<T*>(n)) found.push_back(t);
        return found;
    }

    GLTestContext gl;
    TempDir dir;
    std::unique_ptr<MvSkinManager> manager;
};

TEST_F(DefaultSkinPass, KeptPictureAndDrawsPerPass) {
    // The kept pass shows what a straight draw into a target shows.
    pass(0.0);
    const MvDrawCounters first = pass(0.0);
    const std::vector<uint8_t> kept = surface();
    std::vector<uint8_t> straight(kept.size());
    ASSERT_TRUE(manager->drawSkinToPixels(kW, kH, straight.data(), 0.0));
    double difference = 0;
    int worst = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i % 4 == 3) continue;
        const int d = std::abs(int(kept[i]) - int(straight[i]));
        difference += d;
        worst = std::max(worst, d);
    }
    difference /= double(kW) * kH * 3;
    saveTestScreenshot("default_skin_kept_pass_1920", kept.data(), kW, kH);
    std::printf("kept pass against a straight draw: mean %.4f, largest %d per channel\n", difference, worst);
    EXPECT_LE(difference, 0.5);

    // Nothing changed: the kept picture, at most two draws, nothing uploaded.
    EXPECT_EQ(first.passesReused, 1);
    EXPECT_LE(first.drawCalls, 2);
    EXPECT_EQ(first.bytesUploaded, 0);

    // Decks at work: meters, jog wheels and the clock change every pass.
    auto meters = nodesOf<MvNodeVUMeter>();
    auto wheels = nodesOf<MvNodeJogWheel>();
    ASSERT_FALSE(meters.empty());
    ASSERT_FALSE(wheels.empty());
    int64_t most = 0, total = 0, redrawn = 0;
    const int passes = 30;
    for (int p = 0; p < passes; ++p) {
        for (size_t i = 0; i < meters.size(); ++i) meters[i]->setLevelFraction(float((p * 7 + int(i) * 13) % 40) / 40.0f);
        for (size_t i = 0; i < wheels.size(); ++i) wheels[i]->setRotation(p / 60.0 + double(i), 33);
        const MvDrawCounters c = pass(1.0 / 60);
        EXPECT_EQ(c.passesReused, 0) << p;
        most = std::max(most, c.drawCalls);
        total += c.drawCalls;
        redrawn += c.pixelsRedrawn;
    }
    const double redrawnShare = double(redrawn) / passes / (double(kW) * kH);
    std::printf("decks at work: %.1f draw calls a pass, at most %lld; %.1f %% of the picture drawn anew a pass\n",
                double(total) / passes, static_cast<long long>(most), redrawnShare * 100);
    EXPECT_LE(most, 40);
    // Only the areas of the moving nodes are drawn anew ...
    EXPECT_LT(redrawnShare, 0.25);
    // ... and the picture is the one a whole redraw gives.
    {
        const std::vector<uint8_t> partial = surface();
        ASSERT_TRUE(manager->drawSkinToPixels(kW, kH, straight.data(), 0.0));
        double mean = 0;
        int largest = 0;
        for (size_t i = 0; i < partial.size(); ++i) {
            if (i % 4 == 3) continue;
            const int d = std::abs(int(partial[i]) - int(straight[i]));
            mean += d;
            largest = std::max(largest, d);
        }
        mean /= double(kW) * kH * 3;
        saveTestScreenshot("default_skin_changed_areas_1920", partial.data(), kW, kH);
        std::printf("changed areas drawn anew against a straight draw: mean %.4f, largest %d per channel\n", mean,
                    largest);
        EXPECT_LE(mean, 0.5);
    }

    // Still again: kept.
    pass(0.0);
    const MvDrawCounters still = pass(0.0);
    EXPECT_EQ(still.passesReused, 1);
    EXPECT_LE(still.drawCalls, 2);
    EXPECT_EQ(still.bytesUploaded, 0);
}

}  // namespace
