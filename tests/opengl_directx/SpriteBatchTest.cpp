// The sprite batch and the canvas atlas of the OpenGL texture engine: what a batch
// costs in GL calls, that batched pictures are the pictures of the draws in order, and
// that atlas pages stay bounded and go away with their canvases.
#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Rgba = std::array<int, 4>;

GLTestContext* sharedContext() {
    static GLTestContext* context = [] {
        auto* c = new GLTestContext;
        if (!c->open()) {
            delete c;
            return static_cast<GLTestContext*>(nullptr);
        }
        return c;
    }();
    return context;
}

class SpriteBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl = sharedContext();
        ASSERT_NE(gl, nullptr) << "no display with an OpenGL 3.3 core context";
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        deleteDeferredGLObjects();
    }

    std::unique_ptr<MvTexture> solid(int w, int h, Rgba c) {
        std::vector<uint8_t> px(size_t(w * h * 4));
        for (size_t i = 0; i < px.size(); i += 4)
            for (int k = 0; k < 4; ++k) px[i + size_t(k)] = uint8_t(c[size_t(k)]);
        std::unique_ptr<MvTexture> t(createTexture(1, 1.0f));
        EXPECT_EQ(t->initWithOrRefreshData(px.data(), w, h, kPixelFormat32, false), 1);
        return t;
    }

    // An 8 x 8 opaque pattern of changing colours, stretched over a scene as its background.
    std::unique_ptr<MvTexture> patternBackground() {
        std::vector<uint8_t> pattern(size_t(8) * 8 * 4);
        for (size_t i = 0; i < pattern.size(); i += 4) {
            pattern[i] = uint8_t(i * 3);
            pattern[i + 1] = 90;
            pattern[i + 2] = uint8_t(255 - i);
            pattern[i + 3] = 255;
        }
        std::unique_ptr<MvTexture> t(createTexture(0, 1.0f));
        EXPECT_EQ(t->initWithOrRefreshData(pattern.data(), 8, 8, kPixelFormat32, false), 1);
        return t;
    }

    // A canvas texture filled from a BGRA bitmap of one premultiplied colour (r, g, b, a),
    // with rowPixels pixels per row of which w are the canvas's.
    std::unique_ptr<MvTexture> canvas(int w, int h, Rgba c, int rowPixels = 0) {
        std::unique_ptr<MvTexture> t(createCanvasTexture(1.0f));
        fill(t.get(), w, h, c, rowPixels);
        return t;
    }

    static void fill(MvTexture* t, int w, int h, Rgba c, int rowPixels = 0) {
        if (rowPixels < w) rowPixels = w;
        std::vector<uint8_t> bgra(size_t(rowPixels) * size_t(h) * 4, 77);  // 77: outside the canvas
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = bgra.data() + (size_t(y) * size_t(rowPixels) + size_t(x)) * 4;
                p[0] = uint8_t(c[2]);
                p[1] = uint8_t(c[1]);
                p[2] = uint8_t(c[0]);
                p[3] = uint8_t(c[3]);
            }
        EXPECT_EQ(t->refreshFromBGRA(bgra.data(), w, h, rowPixels), 1);
    }

    std::unique_ptr<MvTexture> beginTarget(int w, int h) {
        std::unique_ptr<MvTexture> t(createTexture(1, 1.0f));
        EXPECT_EQ(t->initDrawToTexture(w, h, kPixelFormat32), 1);
        EXPECT_EQ(t->drawToTexture(true), 1);
        setRenderViewSize(w, h);
        return t;
    }

    // What one kept pass of scene sent to GL: its draws and the pixels it drew anew.
    struct PassCost {
        int64_t draws = 0;
        int64_t redrawn = 0;
    };
    template <typename Scene>
    static PassCost keptPass(Scene&& scene) {
        const MvDrawCounters before = drawCounters();
        beginRetainedPass();
        scene();
        endRetainedPass();
        const MvDrawCounters after = drawCounters();
        return PassCost{after.drawCalls - before.drawCalls, after.pixelsRedrawn - before.pixelsRedrawn};
    }

    static Rgba at(const std::vector<uint8_t>& px, int width, int x, int y) {
        size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }

    GLTestContext* gl = nullptr;
};

TEST_F(SpriteBatchTest, OneDrawPerRunOfEqualTextureAndBlending) {
    auto white = solid(4, 4, {255, 255, 255, 255});
    auto red = solid(4, 4, {255, 0, 0, 255});
    struct Case {
        const char* name;
        int sprites;
        bool alternate;     // white and red in turn
        bool mixBlending;   // every second sprite premultiplied
        int64_t wantDraws;  // per target
    };
    // Up to eight textures share a run, and straight and premultiplied pixels blend alike.
    for (Case c : {Case{"one texture", 2000, false, false, 1}, Case{"two textures in turn", 10, true, false, 1},
                   Case{"blending in turn", 10, false, true, 1}}) {
        auto target = beginTarget(256, 256);
        const MvDrawCounters before = drawCounters();
        for (int i = 0; i < c.sprites; ++i) {
            MvTexture* t = c.alternate && i % 2 ? red.get() : white.get();
            const int mode = c.mixBlending && i % 2 ? kBlendPremultiplied : kBlendAlpha;
            t->drawRegion(0, 0, 4, 4, float((i % 64) * 4), float((i / 64) * 4), mode, 1, 1, 0, 1, true);
        }
        EXPECT_EQ(drawCounters().drawCalls, before.drawCalls) << c.name << ": nothing issued before the end";
        ASSERT_EQ(target->drawToTexture(false), 1);
        const MvDrawCounters after = drawCounters();
        EXPECT_EQ(after.drawCalls - before.drawCalls, c.wantDraws) << c.name;
        EXPECT_LE(after.textureBinds - before.textureBinds, c.alternate ? 2 : 1) << c.name;
        EXPECT_GE(after.vertexBytes - before.vertexBytes, int64_t(c.sprites) * 4 * 16) << c.name;
        // Every sprite is where it was drawn, in its colour.
        auto out = readTexturePixels(target.get());
        int wrong = 0;
        for (int i = 0; i < c.sprites; ++i) {
            const Rgba want = c.alternate && i % 2 ? Rgba{255, 0, 0, 255} : Rgba{255, 255, 255, 255};
            wrong += at(out, 256, (i % 64) * 4 + 1, (i / 64) * 4 + 1) != want;
        }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST_F(SpriteBatchTest, QueuedDrawsKeepThePixelsAndOrderOfTheirTime) {
    // Drawn red, then refreshed to green and drawn again: the first stays red.
    auto t = solid(4, 4, {255, 0, 0, 255});
    auto blue = solid(8, 8, {0, 0, 255, 255});
    auto target = beginTarget(16, 8);
    t->drawRegion(0, 0, 4, 4, 0, 0, kBlendAlpha, 1, 1, 0, 1, true);
    std::vector<uint8_t> green(4 * 4 * 4);
    for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
    ASSERT_EQ(t->initWithOrRefreshData(green.data(), 4, 4, kPixelFormat32, false), 1);
    t->drawRegion(0, 0, 4, 4, 8, 0, kBlendAlpha, 1, 1, 0, 1, true);
    // Later draws cover earlier ones, across runs.
    blue->drawRegion(0, 0, 2, 2, 8, 0, kBlendAlpha, 1, 1, 0, 1, true);
    // A line batch between sprites keeps its place too.
    lineBatchSetStyle(1, 1, 1, 1, 1);
    lineBatchClear();
    lineBatchAdd(0, 6.5f, 16, 6.5f);
    lineBatchDraw();
    t->drawRegion(0, 0, 4, 4, 12, 4, kBlendAlpha, 1, 1, 0, 1, true);
    ASSERT_EQ(target->drawToTexture(false), 1);
    auto out = readTexturePixels(target.get());
    EXPECT_EQ(at(out, 16, 2, 2), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(out, 16, 10, 3), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(at(out, 16, 8, 0), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(at(out, 16, 1, 6), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(at(out, 16, 13, 6), (Rgba{0, 255, 0, 255}));
}

TEST_F(SpriteBatchTest, CanvasTexturesShareAtlasPagesAndDrawInOneRun) {
    const MvAtlasStats start = atlasStats();
    std::vector<std::unique_ptr<MvTexture>> canvases;
    for (int i = 0; i < 50; ++i) {
        // Rows wider than the canvas, as cairo's stride can be.
        canvases.push_back(canvas(5 + i % 7, 3 + i % 5, {i * 5, 255 - i * 5, 100, 255}, 16));
        ASSERT_TRUE(static_cast<MvTextureGL*>(canvases.back().get())->inAtlas());
    }
    EXPECT_EQ(atlasStats().pages, start.pages + 1);
    // Read back: each canvas its own colour, red first.
    for (int i = 0; i < 50; i += 7) {
        auto px = readTexturePixels(canvases[size_t(i)].get());
        ASSERT_FALSE(px.empty());
        EXPECT_EQ(at(px, 5 + i % 7, 4 + i % 7, 2 + i % 5), (Rgba{i * 5, 255 - i * 5, 100, 255})) << i;
    }
    // Drawn 3x enlarged, each shows its own colour up to its edges: nothing of its
    // neighbours on the page bleeds in.
    auto target = beginTarget(400, 400);
    const MvDrawCounters before = drawCounters();
    for (int i = 0; i < 50; ++i) {
        const float w = float(5 + i % 7), h = float(3 + i % 5);
        canvases[size_t(i)]->drawRegionStretched(0, 0, w, h, float((i % 10) * 40), float((i / 10) * 40), w * 3,
                                                 h * 3, kBlendPremultiplied, 1, false);
    }
    ASSERT_EQ(target->drawToTexture(false), 1);
    EXPECT_EQ(drawCounters().drawCalls - before.drawCalls, 1);
    auto out = readTexturePixels(target.get());
    int wrong = 0;
    for (int i = 0; i < 50; ++i) {
        const int w = (5 + i % 7) * 3, h = (3 + i % 5) * 3, x0 = (i % 10) * 40, y0 = (i / 10) * 40;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                const Rgba got = at(out, 400, x, y), want{i * 5, 255 - i * 5, 100, 255};
                for (size_t k = 0; k < 3; ++k) wrong += std::abs(got[k] - want[k]) > 1;
            }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(SpriteBatchTest, AtlasStaysBoundedAndPagesGoWithTheirCanvases) {
    const MvAtlasStats start = atlasStats();
    std::vector<std::unique_ptr<MvTexture>> neighbours;
    auto growing = canvas(10, 14, {255, 0, 0, 255});
    for (int i = 0; i < 20; ++i) neighbours.push_back(canvas(30 + i, 14, {0, 0, 255, 255}));
    int64_t most = 0;
    for (int i = 0; i < 1000; ++i) {
        const int w = 10 + (i * 37) % 400;
        fill(growing.get(), w, 14, {255, 0, 0, 255});
        // Now and then a neighbour changes too.
        if (i % 50 == 0) fill(neighbours[size_t(i / 50)].get(), 20 + i % 90, 14, {0, 0, 255, 255});
        most = std::max(most, atlasStats().reservedArea);
    }
    const MvAtlasStats now = atlasStats();
    EXPECT_EQ(now.pages, start.pages + 1);
    // Live canvases take at most 410 + 20 x 110 texels of width on 16-row shelves.
    EXPECT_LE(most - start.reservedArea, int64_t(2048) * 16 * 4) << "shelves reserved";
    auto px = readTexturePixels(growing.get());
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(at(px, growing->getWidth(), 3, 3), (Rgba{255, 0, 0, 255}));

    // Freed on the render thread's next pass, whatever thread deletes them.
    growing.reset();
    neighbours.clear();
    EXPECT_EQ(atlasStats().pages, start.pages + 1);
    deleteDeferredGLObjects();
    EXPECT_EQ(atlasStats().pages, start.pages);
}

TEST_F(SpriteBatchTest, PassCountersAndUploadBytes) {
    auto t = solid(8, 8, {255, 255, 255, 255});
    beginRenderPass();
    std::vector<uint8_t> px(8 * 8 * 4, 200);
    auto target = beginTarget(32, 32);
    t->initWithOrRefreshData(px.data(), 8, 8, kPixelFormat32, false);
    for (int i = 0; i < 3; ++i) t->drawRegion(0, 0, 8, 8, float(i * 8), 0, kBlendAlpha, 1, 1, 0, 1, true);
    target->drawToTexture(false);
    beginRenderPass();
    const MvDrawCounters pass = lastPassDrawCounters();
    EXPECT_EQ(pass.drawCalls, 1);
    EXPECT_EQ(pass.bytesUploaded, 8 * 8 * 4);
    EXPECT_EQ(pass.textureBinds, 1);
    EXPECT_EQ(pass.vertexBytes, 3 * 4 * 88);
    // A pass with nothing drawn and nothing uploaded.
    beginRenderPass();
    EXPECT_EQ(lastPassDrawCounters().drawCalls, 0);
    EXPECT_EQ(lastPassDrawCounters().bytesUploaded, 0);
}

TEST_F(SpriteBatchTest, CanvasUploadTakesTheBitmapAsItStands) {
    // The same pixels through the byte-swapping path of other engines and straight.
    const Rgba c{10, 20, 30, 40};
    auto direct = canvas(6, 3, c, 8);
    std::unique_ptr<MvTexture> plain(createTexture(1, 1.0f));
    fill(plain.get(), 6, 3, c, 8);
    auto a = readTexturePixels(direct.get());
    auto b = readTexturePixels(plain.get());
    ASSERT_EQ(a.size(), size_t(6 * 3 * 4));
    EXPECT_EQ(a, b);
    EXPECT_EQ(at(a, 6, 5, 2), c);
    EXPECT_EQ(direct->refreshFromBGRA(nullptr, 6, 3, 6), 0);
    EXPECT_EQ(direct->refreshFromBGRA(a.data(), 6, 3, 2), 0);  // rows shorter than the canvas
}

TEST_F(SpriteBatchTest, SkinPassKeepsItsPictureWhileNothingChanges) {
    auto sprite = solid(4, 4, {255, 255, 255, 255});
    auto label = canvas(8, 4, {0, 128, 0, 128});
    struct Step {
        const char* name;
        float spriteX;     // where the sprite goes
        int labelGreen;    // the label's green (changes upload it anew)
        bool wantReused;   // the kept picture stands
    };
    const Step steps[] = {{"first pass", 2, 128, false},      {"the same again", 2, 128, true},
                          {"and again", 2, 128, true},        {"sprite moved", 10, 128, false},
                          {"still there", 10, 128, true},     {"label changed", 10, 255, false},
                          {"label the same", 10, 255, true}};
    int lastGreen = 128;
    for (const Step& step : steps) {
        if (step.labelGreen != lastGreen) fill(label.get(), 8, 4, {0, step.labelGreen, 0, step.labelGreen});
        lastGreen = step.labelGreen;
        auto surface = beginTarget(32, 16);
        const MvDrawCounters before = drawCounters();
        beginRetainedPass();
        ASSERT_TRUE(retainedPassActive());
        sprite->drawRegion(0, 0, 4, 4, step.spriteX, 2, kBlendAlpha, 1, 1, 0, 1, true);
        label->drawRegion(0, 0, 8, 4, 20, 8, kBlendPremultiplied, 1, 1, 0, 1, true);
        endRetainedPass();
        const MvDrawCounters after = drawCounters();
        EXPECT_EQ(after.passesReused - before.passesReused, step.wantReused ? 1 : 0) << step.name;
        // Reused: the copy only; drawn: one run (sprite and label) and the copy.
        EXPECT_EQ(after.drawCalls - before.drawCalls, step.wantReused ? 1 : 2) << step.name;
        EXPECT_EQ(after.bytesUploaded - before.bytesUploaded, 0) << step.name;
        ASSERT_EQ(surface->drawToTexture(false), 1);
        auto out = readTexturePixels(surface.get());
        const int x = int(step.spriteX);
        EXPECT_EQ(at(out, 32, x + 1, 3), (Rgba{255, 255, 255, 255})) << step.name;
        EXPECT_EQ(at(out, 32, x == 2 ? 11 : 3, 3), (Rgba{0, 0, 0, 255})) << step.name;
        EXPECT_NEAR(at(out, 32, 22, 10)[1], step.labelGreen, 1) << step.name;
    }
    // A pass that reads back in its middle draws everything anew, and the one after too.
    auto surface = beginTarget(32, 16);
    beginRetainedPass();
    sprite->drawRegion(0, 0, 4, 4, 10, 2, kBlendAlpha, 1, 1, 0, 1, true);
    ASSERT_FALSE(readTexturePixels(label.get()).empty());
    label->drawRegion(0, 0, 8, 4, 20, 8, kBlendPremultiplied, 1, 1, 0, 1, true);
    const MvDrawCounters before = drawCounters();
    endRetainedPass();
    EXPECT_EQ(drawCounters().passesReused, before.passesReused);
    surface->drawToTexture(false);
    auto out = readTexturePixels(surface.get());
    EXPECT_EQ(at(out, 32, 11, 3), (Rgba{255, 255, 255, 255}));
    EXPECT_NEAR(at(out, 32, 22, 10)[1], 255, 1);
}

// Passes that change a few things draw only where they changed, and show what a whole
// redraw shows: sprites moved, put in between others, taken away, faded, turned, a
// label under a sprite given new pixels, lines moved.
TEST_F(SpriteBatchTest, ChangedAreasDrawnAnewShowTheWholePicture) {
    constexpr int kW = 64, kH = 48;
    auto red = solid(6, 6, {255, 0, 0, 255});
    auto half = solid(10, 10, {0, 0, 255, 128});
    auto label = canvas(12, 6, {0, 128, 0, 128});
    struct Sprite {
        MvTexture* texture;
        float x, y, w, h;
        int blend;
        float opacity, rotation;
    };
    struct Step {
        const char* name;
        std::vector<Sprite> sprites;
        float lineX;
        int labelGreen;
        bool partial;  // drawn in changed areas only (the first may follow any other pass)
    };
    MvTexture* r = red.get();
    MvTexture* b = half.get();
    MvTexture* l = label.get();
    const std::vector<Step> steps = {
        {"first", {{r, 2, 2, 6, 6, kBlendAlpha, 1, 0}, {b, 4, 4, 10, 10, kBlendAlpha, 1, 0}, {l, 30, 30, 12, 6, kBlendPremultiplied, 1, 0}}, 50, 128, false},
        {"moved under a half-transparent sprite", {{r, 6, 6, 6, 6, kBlendAlpha, 1, 0}, {b, 4, 4, 10, 10, kBlendAlpha, 1, 0}, {l, 30, 30, 12, 6, kBlendPremultiplied, 1, 0}}, 50, 128, true},
        {"one put in between", {{r, 6, 6, 6, 6, kBlendAlpha, 1, 0}, {l, 8, 8, 12, 6, kBlendPremultiplied, 1, 0}, {b, 4, 4, 10, 10, kBlendAlpha, 1, 0}, {l, 30, 30, 12, 6, kBlendPremultiplied, 1, 0}}, 50, 128, true},
        {"label under a sprite changed", {{r, 6, 6, 6, 6, kBlendAlpha, 1, 0}, {l, 8, 8, 12, 6, kBlendPremultiplied, 1, 0}, {b, 4, 4, 10, 10, kBlendAlpha, 1, 0}, {l, 30, 30, 12, 6, kBlendPremultiplied, 1, 0}}, 50, 255, true},
        {"faded and turned", {{r, 6, 6, 6, 6, kBlendAlpha, 0.5f, 0}, {l, 8, 8, 12, 6, kBlendPremultiplied, 1, 0}, {b, 4, 4, 10, 10, kBlendAlpha, 1, 30}, {l, 30, 30, 12, 6, kBlendPremultiplied, 1, 0}}, 50, 255, true},
        {"line moved", {{r, 6, 6, 6, 6, kBlendAlpha, 0.5f, 0}, {l, 8, 8, 12, 6, kBlendPremultiplied, 1, 0}, {b, 4, 4, 10, 10, kBlendAlpha, 1, 30}, {l, 30, 30, 12, 6, kBlendPremultiplied, 1, 0}}, 54, 255, true},
        {"one taken away", {{r, 6, 6, 6, 6, kBlendAlpha, 0.5f, 0}, {b, 4, 4, 10, 10, kBlendAlpha, 1, 30}, {l, 30, 30, 12, 6, kBlendPremultiplied, 1, 0}}, 54, 255, true},
        {"all moved far", {{r, 40, 2, 6, 6, kBlendAlpha, 1, 0}, {b, 2, 30, 10, 10, kBlendAlpha, 1, 0}, {l, 2, 2, 12, 6, kBlendPremultiplied, 1, 0}}, 20, 255, true},
    };
    auto drawScene = [&](const Step& step) {
        for (const Sprite& s : step.sprites)
            s.texture->drawRegion(0, 0, s.w, s.h, s.x, s.y, s.blend, 1, 1, s.rotation, s.opacity, true);
        lineBatchSetStyle(1, 1, 1, 0, 1);
        lineBatchAdd(step.lineX, 0, step.lineX, float(kH));
        lineBatchDraw();
    };
    int lastGreen = 128;
    for (const Step& step : steps) {
        if (step.labelGreen != lastGreen) fill(label.get(), 12, 6, {0, step.labelGreen, 0, step.labelGreen});
        lastGreen = step.labelGreen;
        auto whole = beginTarget(kW, kH);
        drawScene(step);
        ASSERT_EQ(whole->drawToTexture(false), 1);
        const auto expected = readTexturePixels(whole.get());

        auto surface = beginTarget(kW, kH);
        const int64_t redrawn = keptPass([&] { drawScene(step); }).redrawn;
        ASSERT_EQ(surface->drawToTexture(false), 1);
        const auto out = readTexturePixels(surface.get());
        if (step.partial) {
            EXPECT_GT(redrawn, 0) << step.name;
            EXPECT_LT(redrawn, int64_t(kW) * kH) << step.name;
        }
        ASSERT_EQ(out.size(), expected.size());
        int worst = 0;
        for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(expected[i])));
        EXPECT_LE(worst, 1) << step.name;
    }
}

// Changes in many places, each under many runs of the pass (sprites between lines): the
// changed rectangles are merged until the pass draws them in a few dozen draws, and the
// picture is still the whole pass's.
TEST_F(SpriteBatchTest, ChangesAllOverCostAFewDozenDrawsAndKeepThePicture) {
    constexpr int kW = 256, kH = 48, kSpots = 8, kLayers = 8;
    auto red = solid(6, 6, {255, 0, 0, 255});
    auto half = solid(6, 6, {0, 0, 255, 128});
    auto drawScene = [&](int shift) {
        for (int layer = 0; layer < kLayers; ++layer) {
            for (int spot = 0; spot < kSpots; ++spot) {
                const float x = float(spot * 32 + layer + (layer == kLayers - 1 ? shift : 0));
                (layer % 2 ? half : red)->drawRegion(0, 0, 6, 6, x, float(10 + layer), kBlendAlpha, 1, 1, 0, 1, true);
            }
            lineBatchSetStyle(1, 0, 1, 0, 1);
            for (int spot = 0; spot < kSpots; ++spot)
                lineBatchAdd(float(spot * 32 + 2), float(8 + layer), float(spot * 32 + 12), float(20 + layer));
            lineBatchDraw();
        }
    };
    for (int shift = 0; shift < 3; ++shift) {
        auto whole = beginTarget(kW, kH);
        drawScene(shift);
        ASSERT_EQ(whole->drawToTexture(false), 1);
        const auto expected = readTexturePixels(whole.get());

        auto surface = beginTarget(kW, kH);
        if (shift > 0) keptPass([&] { drawScene(shift - 1); });  // the kept picture of the pass before
        const PassCost cost = keptPass([&] { drawScene(shift); });
        ASSERT_EQ(surface->drawToTexture(false), 1);
        if (shift > 0) {
            EXPECT_LT(cost.redrawn, int64_t(kW) * kH) << shift;
            EXPECT_LE(cost.draws, 40) << shift;
        }
        const auto out = readTexturePixels(surface.get());
        ASSERT_EQ(out.size(), expected.size());
        int worst = 0;
        for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(expected[i])));
        EXPECT_LE(worst, 1) << shift;
    }
}

// Small changes scattered over a pass drawn onto the context's own framebuffer (rows
// the other way up than the kept picture's): each changed spot is drawn anew on its own,
// in a draw per run whatever their number, and the framebuffer shows what a whole draw
// shows.
TEST_F(SpriteBatchTest, ScatteredChangesOnTheFramebufferCostADrawPerRun) {
    constexpr int kW = 64, kH = 48, kCols = 6, kRows = 4;
    auto background = patternBackground();
    auto red = solid(4, 4, {255, 0, 0, 255});
    auto half = solid(6, 6, {0, 0, 255, 128});
    auto drawScene = [&](int step) {
        background->drawRegionStretched(0, 0, 8, 8, 0, 0, kW, kH, kBlendAlpha, 0, false);
        for (int i = 0; i < kCols * kRows; ++i) {
            const float shift = i % 2 == 1 ? float(step) : 0.0f;  // every other one moves
            red->drawRegion(0, 0, 4, 4, float(2 + (i % kCols) * 10) + shift, float(3 + (i / kCols) * 11), kBlendAlpha,
                            1, 1, 0, 1, true);
        }
        for (int i = 0; i < kRows; ++i)
            half->drawRegion(0, 0, 6, 6, float(5 + i * 14), float(4 + i * 11), kBlendAlpha, 1, 1, 0, 1, true);
    };
    for (int step = 1; step <= 2; ++step) {
        auto whole = beginTarget(kW, kH);
        drawScene(step);
        ASSERT_EQ(whole->drawToTexture(false), 1);
        const auto expected = readTexturePixels(whole.get());

        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kW, kH);
        setRenderViewSize(kW, kH);
        keptPass([&] { drawScene(step - 1); });
        const PassCost cost = keptPass([&] { drawScene(step); });
        EXPECT_GT(cost.redrawn, 0) << step;
        // Twelve spots of some 70 pixels each (the move, and a margin), not their bounds.
        EXPECT_LT(cost.redrawn, int64_t(kW) * kH / 3) << step;
        // The three runs (background, red, blue) and the copy onto the framebuffer.
        EXPECT_LE(cost.draws, 6) << step;

        std::vector<uint8_t> out(size_t(kW) * kH * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        ASSERT_EQ(out.size(), expected.size());
        int worst = 0;
        for (int y = 0; y < kH; ++y)  // the framebuffer's rows from the bottom up
            for (int x = 0; x < kW * 4; ++x)
                worst = std::max(worst, std::abs(int(out[size_t(kH - 1 - y) * kW * 4 + size_t(x)]) -
                                                 int(expected[size_t(y) * kW * 4 + size_t(x)])));
        EXPECT_LE(worst, 1) << step;
    }
}

// A surface that holds what the kept pass copied onto it last gets only the changed
// rectangles copied: a mark made on it outside them stays, the change shows, and an
// unchanged pass copies nothing.
TEST_F(SpriteBatchTest, KeptPassCopiesOnlyChangedRectanglesOntoAKeptSurface) {
    constexpr int kW = 64, kH = 32;
    auto red = solid(4, 4, {255, 0, 0, 255});
    auto mark = solid(2, 2, {0, 255, 0, 255});
    auto surface = beginTarget(kW, kH);
    auto pass = [&](float x, bool kept) {
        setRetainedPresentRequired(!kept);
        setRetainedDestinationKept(kept);
        beginRetainedPass();
        red->drawRegion(0, 0, 4, 4, x, 4, kBlendAlpha, 1, 1, 0, 1, true);
        endRetainedPass();
        setRetainedPresentRequired(true);
        setRetainedDestinationKept(false);
    };
    pass(4, false);
    ASSERT_EQ(retainedPassPresentRects().size(), 1u);
    EXPECT_EQ(retainedPassPresentRects()[0].width, kW);
    EXPECT_EQ(retainedPassPresentRects()[0].height, kH);
    // A mark far from the sprite, drawn onto the surface itself.
    mark->drawRegion(0, 0, 2, 2, 50, 20, kBlendAlpha, 1, 1, 0, 1, true);
    flushSpriteBatch();
    pass(4, true);
    EXPECT_FALSE(retainedPassPresented());
    EXPECT_TRUE(retainedPassPresentRects().empty());
    pass(12, true);
    EXPECT_TRUE(retainedPassPresented());
    ASSERT_FALSE(retainedPassPresentRects().empty());
    int64_t copied = 0;
    for (const MvPresentRect& r : retainedPassPresentRects()) copied += int64_t(r.width) * r.height;
    EXPECT_LT(copied, int64_t(kW) * kH / 2);
    ASSERT_EQ(surface->drawToTexture(false), 1);
    auto out = readTexturePixels(surface.get());
    EXPECT_EQ(at(out, kW, 51, 21), (Rgba{0, 255, 0, 255})) << "the mark outside the change stays";
    EXPECT_EQ(at(out, kW, 13, 5), (Rgba{255, 0, 0, 255})) << "the sprite where it went";
    EXPECT_EQ(at(out, kW, 5, 5), (Rgba{0, 0, 0, 255})) << "and gone from where it was";
}

// A run of large sprites from two textures is drawn as two single-texture draws (each
// pixel sampled once) and shows the same picture as the sprites drawn one by one; small
// sprites of two textures in turn stay one draw.
TEST_F(SpriteBatchTest, LargeSpritesOfSeveralTexturesDrawnPerTexture) {
    constexpr int kW = 256, kH = 128;
    auto red = solid(8, 8, {255, 0, 0, 255});
    auto blue = solid(8, 8, {0, 0, 255, 128});
    auto scene = [&] {
        for (int i = 0; i < 4; ++i)
            red->drawRegionStretched(0, 0, 8, 8, float(i * 20), 0, 100, 100, kBlendAlpha, 0, false);
        for (int i = 0; i < 4; ++i)
            blue->drawRegionStretched(0, 0, 8, 8, float(100 + i * 20), 20, 100, 100, kBlendAlpha, 0, false);
    };
    auto expectedTarget = beginTarget(kW, kH);
    for (int i = 0; i < 8; ++i) {
        // One by one: each its own flush.
        (i < 4 ? red : blue)
            ->drawRegionStretched(0, 0, 8, 8, i < 4 ? float(i * 20) : float(100 + (i - 4) * 20), i < 4 ? 0.0f : 20.0f,
                                  100, 100, kBlendAlpha, 0, false);
        flushSpriteBatch();
    }
    ASSERT_EQ(expectedTarget->drawToTexture(false), 1);
    const auto expected = readTexturePixels(expectedTarget.get());
    auto target = beginTarget(kW, kH);
    const MvDrawCounters before = drawCounters();
    scene();
    ASSERT_EQ(target->drawToTexture(false), 1);
    EXPECT_EQ(drawCounters().drawCalls - before.drawCalls, 2);
    const auto out = readTexturePixels(target.get());
    ASSERT_EQ(out.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(expected[i])));
    EXPECT_LE(worst, 1);
}

// A list of opaque rows scrolled by whole rows and by a few pixels, under a
// half-transparent bar and over a patterned background: the kept pass copies the rows
// that stay within itself and draws only the rest, and shows what a whole draw shows. A
// pass that moves half-transparent rows, or whose rows change, shows it as well.
TEST_F(SpriteBatchTest, ScrolledRowsAreMovedWithinTheKeptPicture) {
    constexpr int kW = 96, kH = 128, kRowH = 12, kTop = 16, kListH = 96;
    std::vector<std::unique_ptr<MvTexture>> rows;
    for (int i = 0; i < 40; ++i) {
        // Opaque rows, each its own colours, with a darker stripe (texels differ within).
        std::vector<uint8_t> px(size_t(kW) * kRowH * 4);
        for (int y = 0; y < kRowH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint8_t* p = px.data() + (size_t(y) * kW + size_t(x)) * 4;
                const bool stripe = y == 3 || x == 10 + i;
                p[0] = uint8_t(stripe ? 20 : 40 + i * 5);
                p[1] = uint8_t(stripe ? 200 : 255 - i * 6);
                p[2] = uint8_t((i * 37) % 256);
                p[3] = 255;
            }
        rows.emplace_back(createTexture(1, 1.0f));
        ASSERT_EQ(rows.back()->initWithOrRefreshData(px.data(), kW, kRowH, kPixelFormat32, false), 1);
    }
    auto ghost = solid(kW, kRowH, {255, 255, 255, 100});
    std::unique_ptr<MvTexture> background = patternBackground();
    auto bar = solid(6, 20, {255, 0, 0, 128});
    // The list at offset (pixels), as a table view draws it: rows cut at the list's ends.
    auto drawScene = [&](int offset, int ghostRow) {
        background->drawRegionStretched(0, 0, 8, 8, 0, 0, float(kW), float(kH), kBlendAlpha, 0, false);
        const int first = offset / kRowH;
        for (int r = first; r * kRowH - offset < kListH && r < int(rows.size()); ++r) {
            const int top = r * kRowH - offset;
            const int srcY = std::max(0, -top);
            const int visible = std::min(kRowH - srcY, kListH - std::max(top, 0));
            MvTexture* t = r == ghostRow ? ghost.get() : rows[size_t(r)].get();
            t->drawRegion(0, float(srcY), float(kW), float(visible), 0, float(kTop + std::max(top, 0)),
                          kBlendPremultiplied, 1, 1, 0, 1, true);
        }
        bar->drawRegion(0, 0, 6, 20, float(kW - 8), float(kTop + offset / 4), kBlendAlpha, 1, 1, 0, 1, true);
    };
    struct Step {
        const char* name;
        int offset;
        int ghostRow;  // a half-transparent row in place of this one (-1: none)
        bool moved;    // drawn by moving the kept picture
    };
    const Step steps[] = {
        {"first", 0, -1, false},
        {"a row down", kRowH, -1, true},
        {"another row down", 2 * kRowH, -1, true},
        {"a few pixels down", 2 * kRowH + 5, -1, true},
        {"two rows up", 5, -1, true},
        {"a half-transparent row comes in", 5 + kRowH, 9, false},
        {"and moves", 5 + 2 * kRowH, 9, false},
        {"gone again, two rows down", 5 + 4 * kRowH, -1, true},
        {"far away", 20 * kRowH, -1, false},
    };
    // Onto a fresh surface each pass (the picture copied whole), and onto one surface
    // that keeps what the last pass copied (the move made on it too, and only the
    // rectangles drawn anew copied).
    for (const bool keptSurface : {false, true}) {
        SCOPED_TRACE(keptSurface ? "kept surface" : "fresh surface");
        std::unique_ptr<MvTexture> kept = keptSurface ? beginTarget(kW, kH) : nullptr;
        bool first = true;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            // The whole draw goes into a target of its own, the kept surface bound again after it.
            auto whole = beginTarget(kW, kH);
            drawScene(step.offset, step.ghostRow);
            ASSERT_EQ(whole->drawToTexture(false), 1);
            const auto expected = readTexturePixels(whole.get());

            std::unique_ptr<MvTexture> fresh = keptSurface ? nullptr : beginTarget(kW, kH);
            MvTexture* surface = keptSurface ? kept.get() : fresh.get();
            setRetainedPresentRequired(!keptSurface || first);
            setRetainedDestinationKept(keptSurface && !first);
            const MvDrawCounters before = drawCounters();
            beginRetainedPass();
            drawScene(step.offset, step.ghostRow);
            endRetainedPass();
            const MvDrawCounters after = drawCounters();
            setRetainedPresentRequired(true);
            setRetainedDestinationKept(false);
            if (!keptSurface) {
                ASSERT_EQ(surface->drawToTexture(false), 1);
            }
            const auto out = readTexturePixels(surface);
            ASSERT_EQ(out.size(), expected.size());
            int worst = 0;
            for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(expected[i])));
            EXPECT_LE(worst, 2);
            const int64_t moved = after.pixelsMoved - before.pixelsMoved;
            const int64_t redrawn = after.pixelsRedrawn - before.pixelsRedrawn;
            if (!first && step.moved) {
                EXPECT_GE(moved, int64_t(kW) * kListH / 3);
                EXPECT_LT(redrawn, int64_t(kW) * kListH * 2 / 3);
            } else if (!first && step.ghostRow < 0) {
                EXPECT_EQ(moved, 0);
            }
            first = false;
        }
        if (kept) {
            ASSERT_EQ(kept->drawToTexture(false), 1);
        }
    }
}


// A turning platter drawn as moving draws: after the pass it starts moving in, the kept
// picture is not drawn anew while it turns (drawn as part of the kept pass it is, every
// pass, around its box); what is drawn above it (a label over it, a ring through it) is
// drawn over it again; the picture is always the whole pass's, on a fresh surface and on
// one that keeps what the last pass put on it; the same turn on an unchanged picture is
// not presented again; on a fresh surface a platter that stands still is drawn into the
// kept picture once, so that the passes after show it with the one copy (and what lies
// under it comes back when it turns again or that changes); a platter that stops goes
// back into the kept picture.
TEST_F(SpriteBatchTest, MovingDrawsAreDrawnOverTheKeptPicture) {
    constexpr int kW = 96, kH = 64;
    std::unique_ptr<MvTexture> background = patternBackground();
    // The platter: opaque, its quarters in four colours, so that a turn shows.
    std::vector<uint8_t> platterPx(size_t(24) * 24 * 4);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            uint8_t* p = platterPx.data() + (size_t(y) * 24 + size_t(x)) * 4;
            const int quarter = (y < 12 ? 0 : 2) + (x < 12 ? 0 : 1);
            p[0] = uint8_t(quarter == 0 || quarter == 3 ? 230 : 40);
            p[1] = uint8_t(quarter == 1 || quarter == 3 ? 210 : 30);
            p[2] = uint8_t(quarter == 2 ? 250 : 60);
            p[3] = 255;
        }
    std::unique_ptr<MvTexture> platter(createTexture(0, 1.0f));
    ASSERT_EQ(platter->initWithOrRefreshData(platterPx.data(), 24, 24, kPixelFormat32, false), 1);
    auto half = solid(10, 10, {0, 0, 255, 128});
    auto label = canvas(14, 6, {0, 128, 0, 128});
    auto far = solid(6, 6, {255, 255, 0, 255});
    const auto drawScene = [&](float angle, bool moving, float halfX = 14, float farX = 70) {
        background->drawRegionStretched(0, 0, 8, 8, 0, 0, float(kW), float(kH), kBlendAlpha, 0, false);
        half->drawRegion(0, 0, 10, 10, halfX, 14, kBlendAlpha, 1, 1, 0, 1, true);  // under the platter
        {
            MvMovingDraws guard(moving);
            platter->drawRegion(0, 0, 24, 24, 10, 10, kBlendAlpha, 1, 1, angle, 1, true);
        }
        label->drawRegion(0, 0, 14, 6, 20, 30, kBlendPremultiplied, 1, 1, 0, 1, true);  // over its edge
        lineBatchSetStyle(1, 1, 1, 1, 1);
        lineBatchAdd(4, 22, 50, 22);  // through it and beyond
        lineBatchDraw();
        far->drawRegion(0, 0, 6, 6, farX, 40, kBlendAlpha, 1, 1, 0, 1, true);  // away from it
    };
    struct Step {
        const char* name;
        float angle;
        bool moving;
        bool held = false;  // the platter stood still in the last two passes
        float halfX = 14;   // the sprite under the platter
        float farX = 70;    // the sprite away from it
    };
    const Step steps[] = {{"still", 0, false},
                          {"starts turning", 10, true},
                          {"turns", 25, true},
                          {"turns on", 40, true},
                          {"the same turn", 40, true},
                          {"held", 40, true, true},
                          {"held, a change away from it", 40, true, true, 14, 76},
                          {"held, a change under it", 40, true, false, 18, 76},
                          {"held again", 40, true, true, 18, 76},
                          {"turns again", 77, true, false, 18, 76},
                          {"stops", 77, false, false, 18, 76},
                          {"still again", 77, false, false, 18, 76}};
    for (const bool keptSurface : {false, true}) {
        SCOPED_TRACE(keptSurface ? "kept surface" : "fresh surface");
        std::unique_ptr<MvTexture> kept = keptSurface ? beginTarget(kW, kH) : nullptr;
        bool first = true;
        float lastAngle = -1;
        bool lastMoving = false;
        float lastHalfX = 14, lastFarX = 70;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const bool underSame = step.halfX == lastHalfX && step.farX == lastFarX;
            auto whole = beginTarget(kW, kH);
            drawScene(step.angle, false, step.halfX, step.farX);
            ASSERT_EQ(whole->drawToTexture(false), 1);
            const auto expected = readTexturePixels(whole.get());

            std::unique_ptr<MvTexture> fresh = keptSurface ? nullptr : beginTarget(kW, kH);
            MvTexture* surface = keptSurface ? kept.get() : fresh.get();
            setRetainedPresentRequired(!keptSurface || first);
            setRetainedDestinationKept(keptSurface && !first);
            const MvDrawCounters before = drawCounters();
            beginRetainedPass();
            drawScene(step.angle, step.moving, step.halfX, step.farX);
            endRetainedPass();
            const MvDrawCounters after = drawCounters();
            setRetainedPresentRequired(true);
            setRetainedDestinationKept(false);
            const auto out = keptSurface ? readTexturePixels(surface) : [&] {
                EXPECT_EQ(surface->drawToTexture(false), 1);
                return readTexturePixels(surface);
            }();
            ASSERT_EQ(out.size(), expected.size());
            int worst = 0;
            for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(expected[i])));
            EXPECT_LE(worst, 1);
            const int64_t redrawn = after.pixelsRedrawn - before.pixelsRedrawn;
            const int64_t overlaid = after.pixelsOverlaid - before.pixelsOverlaid;
            if (step.moving && lastMoving && underSame) {
                EXPECT_EQ(redrawn, 0) << "the kept picture stands while the platter turns";
            }
            if (step.held && !keptSurface) {
                EXPECT_EQ(overlaid, 0) << "the kept picture shows the platter standing still";
                EXPECT_EQ(after.bytesUploaded - before.bytesUploaded, 0);
                if (underSame) {
                    EXPECT_LE(after.drawCalls - before.drawCalls, 2);
                }
            } else if (step.moving && retainedPassPresented() && !step.held) {
                // The platter, the label and the line over it; not the sprite far away.
                EXPECT_GT(overlaid, 24 * 24);
                EXPECT_LT(overlaid, int64_t(kW) * kH * 3 / 4);
            } else if (!step.moving) {
                EXPECT_EQ(overlaid, 0);
            }
            if (!first && step.moving != lastMoving) {
                EXPECT_GT(redrawn, 0) << "the platter leaves or joins the kept picture";
            }
            if (keptSurface && !first && step.moving && lastMoving) {
                if (step.angle == lastAngle && underSame) {
                    EXPECT_FALSE(retainedPassPresented()) << "the same turn on the same picture";
                    EXPECT_EQ(after.drawCalls - before.drawCalls, 0);
                } else {
                    EXPECT_TRUE(retainedPassPresented());
                    int64_t copied = 0;
                    for (const MvPresentRect& r : retainedPassPresentRects()) copied += int64_t(r.width) * r.height;
                    EXPECT_LT(copied, int64_t(kW) * kH / 2) << "only where the platter and what lies over it were";
                }
            }
            first = false;
            lastAngle = step.angle;
            lastMoving = step.moving;
            lastHalfX = step.halfX;
            lastFarX = step.farX;
        }
        if (kept) {
            ASSERT_EQ(kept->drawToTexture(false), 1);
        }
    }
    // The same turns drawn as part of the kept pass draw its box anew every pass.
    auto surface = beginTarget(kW, kH);
    for (int pass = 0; pass < 3; ++pass) {
        const MvDrawCounters before = drawCounters();
        beginRetainedPass();
        drawScene(float(pass * 15), false);
        endRetainedPass();
        if (pass > 0) {
            EXPECT_GT(drawCounters().pixelsRedrawn - before.pixelsRedrawn, 24 * 24) << pass;
        }
    }
    ASSERT_EQ(surface->drawToTexture(false), 1);
}

}  // namespace
