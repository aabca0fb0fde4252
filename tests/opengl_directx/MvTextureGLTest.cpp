#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Rgba = std::array<int, 4>;

// One context for the whole program (made by the first test that draws).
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

class TextureGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl = sharedContext();
        if (!gl) FAIL() << "no display with an OpenGL 3.3 core context";
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        deleteDeferredGLObjects();
        lineBatchClear();
    }

    std::unique_ptr<MvTexture> make(int dynamic = 1, float scale = 1.0f) {
        return std::unique_ptr<MvTexture>(createTexture(dynamic, scale));
    }

    // A render target of that size, cleared to opaque black, drawn into until end().
    std::unique_ptr<MvTexture> beginTarget(int w = 64, int h = 64) {
        auto t = make();
        EXPECT_EQ(t->initDrawToTexture(w, h, kPixelFormat32), 1);
        EXPECT_EQ(t->drawToTexture(true), 1);
        setRenderViewSize(w, h);
        return t;
    }

    std::unique_ptr<MvTexture> solid(int w, int h, Rgba c, int dynamic = 1) {
        std::vector<uint8_t> px(size_t(w * h * 4));
        for (size_t i = 0; i < px.size(); i += 4)
            for (int k = 0; k < 4; ++k) px[i + size_t(k)] = uint8_t(c[size_t(k)]);
        auto t = make(dynamic);
        EXPECT_EQ(t->initWithOrRefreshData(px.data(), w, h, kPixelFormat32, false), 1);
        return t;
    }

    // A w x h mask, its left half opaque black and its right half opaque white.
    std::unique_ptr<MvTexture> halfBlackMask(int w, int h, int dynamic = 1) {
        std::vector<uint8_t> px(size_t(w * h * 4), 255);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x)
                for (int k = 0; k < 3; ++k) px[size_t((y * w + x) * 4 + k)] = 0;
        auto t = make(dynamic);
        EXPECT_EQ(t->initWithOrRefreshData(px.data(), w, h, kPixelFormat32, false), 1);
        return t;
    }

    static Rgba at(const std::vector<uint8_t>& px, int width, int x, int y) {
        size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }

    static void expectNear(Rgba got, Rgba want, int tolerance, const std::string& where) {
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], want[k], tolerance) << where << " channel " << k;
    }

    GLTestContext* gl = nullptr;
};

TEST(TextureEngine, NewTextureIsEmptyAndEngineMustBeSetFirst) {
    LogCapture log;
    const int engine = g_renderEngine;
    MvGLDevice* device = g_renderDevice;
    MvGLContext* context = g_renderContext;
    for (int code : {0, 1, 2}) {
        setRenderEngine(code, nullptr, nullptr);
        log.clear();
        EXPECT_EQ(createTexture(1, 1.0f), nullptr);
        EXPECT_EQ(createTexture(0, 2.0f), nullptr);
        int lines = 0;
        for (auto& l : log.lines()) lines += l == "error creating texture: please set the rendering engine first";
        EXPECT_EQ(lines, 2) << "engine " << code;
    }
    setRenderEngine(0, nullptr, nullptr);
    log.clear();
    EXPECT_TRUE(rendererUsesBGRA());
    EXPECT_TRUE(log.contains("error: please set the rendering engine first"));

    setRenderEngine(kRenderEngineGL33, nullptr, nullptr);
    EXPECT_FALSE(rendererUsesBGRA());
    std::unique_ptr<MvTexture> t(createTexture(1, 2.0f));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getWidth(), -1);
    EXPECT_EQ(t->getHeight(), -1);
    EXPECT_EQ(t->allocatedWidth, -1);
    EXPECT_EQ(t->pixelFormat, kPixelFormat32);
    EXPECT_EQ(t->dynamic, 1);
    EXPECT_EQ(t->scale, 2.0f);
    setRenderEngine(engine, device, context);
}

TEST_F(TextureGLTest, AVersionTheRendererLacksIsRefusedBeforeItIsAskedFor) {
    // The refusal of a version the server cannot make arrives as an X error, which on
    // the toolkit's display may reach the toolkit's handler and end the process: the
    // renderer's own offer is read first, so that request is never sent.
    const int offered = offeredGLCoreVersion(gl->display, gl->fbConfig);
    EXPECT_GE(offered, 303);
    EXPECT_EQ(offeredGLCoreVersion(gl->display, nullptr), 0);
    LogCapture log;
    MvGLContext refused;
    EXPECT_FALSE(createGLContext(&refused, gl->display, gl->fbConfig, 9, 3));
    EXPECT_EQ(refused.context, nullptr);
    EXPECT_TRUE(log.contains("error: failed to create the OpenGL context"));
    EXPECT_TRUE(makeGLContextCurrent(gl->context, gl->pbuffer));
}

TEST_F(TextureGLTest, UploadsRefreshesAndRecreates) {
    LogCapture log;
    // 24-bit: 2 x 1 pixels in six bytes, stored with alpha 255.
    const uint8_t rgb[6] = {10, 20, 30, 40, 50, 60};
    auto t = make();
    ASSERT_EQ(t->initWithOrRefreshData(rgb, 2, 1, kPixelFormat24, false), 1);
    EXPECT_EQ(readTexturePixels(t.get()), (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));

    // Same size and format: the pixels change, the GL texture stays.
    auto* gt = static_cast<MvTextureGL*>(t.get());
    const uint32_t name = gt->glName();
    const uint8_t rgb2[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(t->initWithOrRefreshData(rgb2, 2, 1, kPixelFormat24, false), 1);
    EXPECT_EQ(gt->glName(), name);
    EXPECT_EQ(readTexturePixels(t.get()), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

    // Null pixels at the same size: 0 and nothing changes.
    EXPECT_EQ(t->initWithOrRefreshData(nullptr, 2, 1, kPixelFormat24, false), 0);
    EXPECT_EQ(readTexturePixels(t.get()), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

    // Another width re-creates it.
    const uint8_t rgba[12] = {9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7};
    ASSERT_EQ(t->initWithOrRefreshData(rgba, 3, 1, kPixelFormat32, false), 1);
    EXPECT_EQ(t->allocatedWidth, 3);
    EXPECT_EQ(t->getWidth(), 3);
    EXPECT_EQ(t->pixelFormat, kPixelFormat32);
    EXPECT_EQ(readTexturePixels(t.get()), std::vector<uint8_t>(rgba, rgba + 12));

    // A texture written once refuses a refresh (its pixels are kept premultiplied: read
    // back, the nearly transparent ones keep what that precision holds).
    auto still = solid(2, 2, {1, 2, 3, 4}, 0);
    const std::vector<uint8_t> written = readTexturePixels(still.get());
    ASSERT_EQ(written.size(), 16u);
    log.clear();
    const std::vector<uint8_t> other(16, 200);
    EXPECT_EQ(still->initWithOrRefreshData(other.data(), 2, 2, kPixelFormat32, false), 0);
    EXPECT_TRUE(log.contains("error: D3D11: cannot update non-dynamic texture"));
    EXPECT_EQ(readTexturePixels(still.get()), written);
    EXPECT_EQ(written[3], 4);
}

TEST_F(TextureGLTest, PicturesWrittenOnceAreKeptPremultipliedAndReadBackStraight) {
    // Opaque and transparent texels come back as written; half-transparent ones within the
    // precision of their premultiplied bytes; fully transparent ones as transparent black.
    const std::vector<uint8_t> px = {10, 200, 30, 255, 255, 255, 255, 128, 90, 60, 30, 200, 77, 88, 99, 0};
    auto t = make(0);
    ASSERT_EQ(t->initWithOrRefreshData(px.data(), 4, 1, kPixelFormat32, false), 1);
    EXPECT_TRUE(static_cast<MvTextureGL*>(t.get())->keepsPremultiplied());
    const std::vector<uint8_t> back = readTexturePixels(t.get());
    ASSERT_EQ(back.size(), 16u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back[size_t(i)], px[size_t(i)]);
    for (int i = 4; i < 12; ++i) EXPECT_NEAR(back[size_t(i)], px[size_t(i)], 2) << i;
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 12, back.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
    // Dynamic textures and 24-bit pictures keep their bytes as given.
    auto d = make(1);
    ASSERT_EQ(d->initWithOrRefreshData(px.data(), 4, 1, kPixelFormat32, false), 1);
    EXPECT_FALSE(static_cast<MvTextureGL*>(d.get())->keepsPremultiplied());
    EXPECT_EQ(readTexturePixels(d.get()), px);

    // Drawn, a kept picture shows what the straight one shows: straight and faded draws,
    // whole draws, masked draws and a kept mask.
    auto target = beginTarget(16, 4);
    auto straight = solid(4, 4, {200, 100, 50, 128}, 1);
    auto kept = solid(4, 4, {200, 100, 50, 128}, 0);
    auto grey = solid(4, 4, {160, 160, 160, 192}, 1);
    auto keptGrey = solid(4, 4, {160, 160, 160, 192}, 0);
    auto background = solid(16, 4, {20, 40, 220, 255}, 1);
    background->drawRegion(0, 0, 16, 4, 0, 0, kBlendAlpha, 1, 1, 0, 1, true);
    straight->drawRegion(0, 0, 4, 4, 0, 0, kBlendAlpha, 1, 1, 0, 0.6f, true);
    kept->drawRegion(0, 0, 4, 4, 4, 0, kBlendAlpha, 1, 1, 0, 0.6f, true);
    straight->drawRegionMasked(0, 0, 4, 4, 8, 0, grey.get(), 0, 0, nullptr, -1, -1, 1, 1, 0);
    kept->drawRegionMasked(0, 0, 4, 4, 12, 0, keptGrey.get(), 0, 0, nullptr, -1, -1, 1, 1, 0);
    ASSERT_EQ(target->drawToTexture(false), 1);
    auto out = readTexturePixels(target.get());
    expectNear(at(out, 16, 6, 2), at(out, 16, 2, 2), 2, "faded");
    expectNear(at(out, 16, 14, 2), at(out, 16, 10, 2), 2, "masked");
    EXPECT_GT(at(out, 16, 2, 2)[0], 60);  // something was drawn

    // Two masks, one kept, and the whole-target draw.
    auto two = beginTarget(8, 4);
    background->drawRegion(0, 0, 8, 4, 0, 0, kBlendAlpha, 1, 1, 0, 1, true);
    straight->drawRegionMasked(0, 0, 4, 4, 0, 0, grey.get(), 0, 0, grey.get(), 0, 0, 1, 1, 0);
    kept->drawRegionMasked(0, 0, 4, 4, 4, 0, keptGrey.get(), 0, 0, grey.get(), 0, 0, 1, 1, 0);
    ASSERT_EQ(two->drawToTexture(false), 1);
    auto twoOut = readTexturePixels(two.get());
    expectNear(at(twoOut, 8, 6, 2), at(twoOut, 8, 2, 2), 2, "two masks");
    std::vector<uint8_t> whole[2];
    for (int k = 0; k < 2; ++k) {
        auto w = beginTarget(8, 8);
        (k == 0 ? straight : kept)->draw(0, 0, 1, 1, 0, 0.7f, false, false);
        ASSERT_EQ(w->drawToTexture(false), 1);
        whole[k] = readTexturePixels(w.get());
    }
    expectNear(at(whole[1], 8, 4, 4), at(whole[0], 8, 4, 4), 2, "whole draw");
}

TEST_F(TextureGLTest, ScaledPictureEdgesHaveNoDarkFringe) {
    // A white square in a transparent black border, enlarged five times with linear
    // filtering over white: the edge, where opaque and transparent texels are mixed,
    // stays white.
    std::vector<uint8_t> px(8 * 8 * 4, 0);
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x)
            for (int k = 0; k < 4; ++k) px[size_t((y * 8 + x) * 4 + k)] = 255;
    auto sprite = make(0);
    ASSERT_EQ(sprite->initWithOrRefreshData(px.data(), 8, 8, kPixelFormat32, false), 1);
    auto white = solid(4, 4, {255, 255, 255, 255});
    auto target = beginTarget(40, 40);
    white->drawRegionStretched(0, 0, 4, 4, 0, 0, 40, 40, kBlendAlpha, 1, false);
    sprite->drawRegionStretched(0, 0, 8, 8, 0, 0, 40, 40, kBlendAlpha, 1, false);
    // Turned as well.
    sprite->drawRegion(0, 0, 8, 8, 16, 16, kBlendAlpha, 2.5f, 2.5f, 30, 1, false);
    ASSERT_EQ(target->drawToTexture(false), 1);
    auto out = readTexturePixels(target.get());
    int darkest = 255;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) darkest = std::min(darkest, at(out, 40, x, y)[0]);
    EXPECT_GE(darkest, 253);
}

TEST_F(TextureGLTest, FailedCreationLeavesTheTextureEmpty) {
    LogCapture log;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    auto t = solid(4, 4, {255, 0, 0, 255});
    struct Case {
        int w, h;
    };
    for (Case c : {Case{maxSize + 1, 4}, Case{0, 4}, Case{4, -3}}) {
        log.clear();
        EXPECT_EQ(t->initWithOrRefreshData(nullptr, c.w, c.h, kPixelFormat32, false), 0);
        EXPECT_TRUE(log.contains("error: initTexture: CreateTexture2D failed"));
        EXPECT_EQ(t->getWidth(), -1);
        EXPECT_EQ(t->allocatedHeight, -1);
        // The same size again is a new attempt, not a refresh of a missing resource.
        std::vector<uint8_t> px(64, 1);
        EXPECT_EQ(t->initWithOrRefreshData(px.data(), c.w, c.h, kPixelFormat32, false), 0);
    }
    // Drawing and reading refuse the empty texture.
    auto target = beginTarget(8, 8);
    log.clear();
    t->drawRegion(0, 0, 4, 4, 0, 0, kBlendAlpha, 1, 1, 0, 1, true);
    t->draw(0, 0, 1, 1, 0, 1, false, false);
    EXPECT_TRUE(log.contains("error: draw: device/texture are null"));
    EXPECT_TRUE(log.contains("error: draw: device/texture is null"));
    std::vector<uint8_t> buffer(64, 7);
    EXPECT_FALSE(t->getContent(buffer.data(), 4, 4));
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0));
    target->drawToTexture(false);
    auto px = readTexturePixels(target.get());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(at(px, 8, x, y), (Rgba{0, 0, 0, 255}));

    // Render-target set-up above the limit fails the same way.
    log.clear();
    EXPECT_EQ(t->initDrawToTexture(maxSize + 1, 1, kPixelFormat32), 0);
    EXPECT_TRUE(log.contains("error: initDrawToTexture: initWithOrRefreshData(NULL,...) failed"));
    EXPECT_EQ(t->drawToTexture(true), 0);
}

TEST_F(TextureGLTest, WholeDrawCoversTheTargetUpright) {
    // 2 x 2: red, green on top; blue, white below.
    const uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    auto t = make();
    ASSERT_EQ(t->initWithOrRefreshData(px, 2, 2, kPixelFormat32, false), 1);
    struct Case {
        float opacity;
        int full;
    };
    for (Case c : {Case{1.0f, 255}, Case{0.5f, 128}}) {
        auto target = beginTarget();
        t->draw(0, 0, 1, 1, 0, c.opacity, true, false);  // flip is not read
        ASSERT_EQ(target->drawToTexture(false), 1);
        auto out = readTexturePixels(target.get());
        const std::string where = "opacity " + std::to_string(c.opacity);
        saveTestScreenshot(c.opacity == 1.0f ? "texture_whole_draw" : "texture_whole_draw_half", out.data(), 64, 64);
        expectNear(at(out, 64, 4, 4), {c.full, 0, 0, 255}, 1, where + " top left");
        expectNear(at(out, 64, 59, 4), {0, c.full, 0, 255}, 1, where + " top right");
        expectNear(at(out, 64, 4, 59), {0, 0, c.full, 255}, 1, where + " bottom left");
        expectNear(at(out, 64, 59, 59), {c.full, c.full, c.full, 255}, 1, where + " bottom right");
        // Every corner pixel is covered.
        for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}})
            EXPECT_GT(at(out, 64, x, y)[0] + at(out, 64, x, y)[1] + at(out, 64, x, y)[2], 100);
    }
}

TEST_F(TextureGLTest, RegionDrawsFillExactPixels) {
    auto t = solid(32, 32, {255, 255, 255, 255});
    struct Case {
        const char* name;
        float dstW, dstH;  // stretched destination; 0 = plain region draw
        int fillW, fillH;
    };
    for (Case c : {Case{"region", 0, 0, 10, 20}, Case{"stretched", 16, 4, 16, 4},
                   Case{"negative width", -1, 3, 10, 3}, Case{"negative both", -5, -5, 10, 20}}) {
        auto target = beginTarget();
        if (c.dstW == 0)
            t->drawRegion(0, 0, 10, 20, 5, 7, kBlendAlpha, 1, 1, 0, 1, true);
        else
            t->drawRegionStretched(0, 0, 10, 20, 5, 7, c.dstW, c.dstH, kBlendAlpha, 1, false);
        ASSERT_EQ(target->drawToTexture(false), 1);
        auto out = readTexturePixels(target.get());
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                bool inside = x >= 5 && x < 5 + c.fillW && y >= 7 && y < 7 + c.fillH;
                wrong += at(out, 64, x, y) != (inside ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255});
            }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

// Sprites reaching over the target's edges are cut to it before they are drawn (a draw
// with a vertex outside the view loses the software rasteriser's fast path): what is
// left shows each texel at its own pixel, whatever edge the sprite crosses.
TEST_F(TextureGLTest, SpritesOverTheEdgesShowTheirOwnTexels) {
    std::vector<uint8_t> px(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &px[size_t(y * 16 + x) * 4];
            p[0] = uint8_t(x * 16);
            p[1] = uint8_t(y * 16);
            p[2] = 128;
            p[3] = 255;
        }
    auto t = make(0);
    ASSERT_EQ(t->initWithOrRefreshData(px.data(), 16, 16, kPixelFormat32, false), 1);
    struct Spot {
        int x, y;
    };
    // Apart from one another: left, top, right, bottom edges, two corners, one inside.
    const Spot spots[] = {{-7, 20}, {12, -3}, {37, 14}, {22, 41}, {-9, -11}, {40, 39}, {18, 18}};
    for (bool stretched : {false, true}) {
        auto target = beginTarget(48, 48);
        for (const Spot& s : spots) {
            if (stretched)
                t->drawRegionStretched(0, 0, 16, 16, float(s.x), float(s.y), -1, -1, kBlendPremultiplied, 1, false);
            else
                t->drawRegion(0, 0, 16, 16, float(s.x), float(s.y), kBlendAlpha, 1, 1, 0, 1, true);
        }
        ASSERT_EQ(target->drawToTexture(false), 1);
        auto out = readTexturePixels(target.get());
        int wrong = 0, shown = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                Rgba want{0, 0, 0, 255};
                for (const Spot& s : spots)
                    if (x >= s.x && x < s.x + 16 && y >= s.y && y < s.y + 16) {
                        want = Rgba{(x - s.x) * 16, (y - s.y) * 16, 128, 255};
                        ++shown;
                    }
                if (at(out, 48, x, y) != want && ++wrong <= 5)
                    ADD_FAILURE() << (stretched ? "stretched" : "region") << " at " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(shown, 7 * 40);
    }
}

TEST_F(TextureGLTest, ZeroSizedSourcesDrawNothing) {
    auto t = solid(8, 8, {255, 255, 255, 255});
    auto target = beginTarget(16, 16);
    t->drawRegion(0, 0, 0, 5, 0, 0, kBlendAlpha, 1, 1, 0, 1, true);
    t->drawRegionStretched(0, 0, 5, -1, 0, 0, 8, 8, kBlendAlpha, 1, false);
    target->drawToTexture(false);
    auto out = readTexturePixels(target.get());
    for (size_t i = 0; i < out.size(); i += 4) ASSERT_EQ(out[i], 0);
}

TEST_F(TextureGLTest, MasksCutAlpha) {
    struct Case {
        const char* name;
        Rgba mask;
        int red;  // of opaque red drawn over black through the mask
    };
    auto red = solid(4, 4, {255, 0, 0, 255});
    for (Case c : {Case{"white", {255, 255, 255, 255}, 255}, Case{"black", {0, 0, 0, 255}, 0},
                   Case{"transparent", {255, 255, 255, 0}, 0}, Case{"grey", {128, 128, 128, 255}, 128}}) {
        auto mask = solid(4, 4, c.mask);
        auto open = solid(4, 4, {255, 255, 255, 255});
        auto target = beginTarget(8, 8);
        red->drawRegionMasked(0, 0, 4, 4, 0, 0, mask.get(), 0, 0, nullptr, -1, -1, 1, 1, 0);
        // Two masks: the smaller one wins, whichever slot it is in.
        red->drawRegionMasked(0, 0, 4, 4, 4, 4, open.get(), 0, 0, mask.get(), 0, 0, 1, 1, 0);
        ASSERT_EQ(target->drawToTexture(false), 1);
        auto out = readTexturePixels(target.get());
        EXPECT_NEAR(at(out, 8, 1, 1)[0], c.red, 1) << c.name << " one mask";
        EXPECT_NEAR(at(out, 8, 6, 6)[0], c.red, 1) << c.name << " two masks";
        EXPECT_EQ(at(out, 8, 6, 1)[0], 0) << c.name;
    }
}

TEST_F(TextureGLTest, MaskIsReadAtItsOffset) {
    auto mask = halfBlackMask(8, 4);
    mask->setNearestFilter(true);
    auto src = solid(4, 4, {0, 255, 0, 255});
    src->setNearestFilter(true);
    auto target = beginTarget(8, 8);
    src->drawRegionMasked(0, 0, 4, 4, 0, 0, mask.get(), 0, 0, nullptr, -1, -1, 1, 1, 0);
    src->drawRegionMasked(0, 0, 4, 4, 4, 0, mask.get(), 4, 0, nullptr, -1, -1, 1, 1, 0);
    target->drawToTexture(false);
    auto out = readTexturePixels(target.get());
    EXPECT_EQ(at(out, 8, 1, 1)[1], 0);
    EXPECT_EQ(at(out, 8, 5, 1)[1], 255);
}

// A texture masked by another is drawn right whichever of a run's units each takes: the
// mask's texture may sit in the first unit (drawn plain, large, just before: the masked
// draw is then drawn on its own with the units as they were).
TEST_F(TextureGLTest, MaskedDrawsReadTextureAndMaskWhateverUnitsTheyTake) {
    auto mask = halfBlackMask(16, 8, 0);
    auto green = solid(16, 8, {0, 255, 0, 255}, 0);
    for (bool maskFirst : {false, true}) {
        const std::string name = maskFirst ? "mask drawn plain first" : "texture first";
        auto target = beginTarget(256, 128);
        // Eight times as large about (64, 32): over (0, 0)-(128, 64).
        if (maskFirst) mask->drawRegion(0, 0, 16, 8, 56, 28, kBlendAlpha, 8, 8, 0, 1, true);
        // Three times as large about (160, 80), turned a little: over about (136, 68)-(184, 92).
        green->drawRegionMasked(0, 0, 16, 8, 152, 76, mask.get(), 0, 0, nullptr, -1, -1, 3, 3, 0.5f);
        ASSERT_EQ(target->drawToTexture(false), 1);
        auto out = readTexturePixels(target.get());
        expectNear(at(out, 256, 142, 80), {0, 0, 0, 255}, 8, name + ": masked off");
        expectNear(at(out, 256, 178, 80), {0, 255, 0, 255}, 8, name + ": let through");
        if (maskFirst) {
            expectNear(at(out, 256, 100, 32), {255, 255, 255, 255}, 1, name + ": the mask drawn plain");
            expectNear(at(out, 256, 30, 32), {0, 0, 0, 255}, 1, name + ": the mask drawn plain");
        }
    }
}

TEST_F(TextureGLTest, ScaledTexturesTakeSourceRectanglesInUnits) {
    // 40 x 40 texels at scale 2: the unit region (0, 0, 10, 10) is texels (0, 0, 20, 20),
    // whose top-left quarter is red and the rest green; blue beyond.
    std::vector<uint8_t> px(40 * 40 * 4);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            Rgba c = (x < 10 && y < 10)   ? Rgba{255, 0, 0, 255}
                     : (x < 20 && y < 20) ? Rgba{0, 255, 0, 255}
                                          : Rgba{0, 0, 255, 255};
            for (int k = 0; k < 4; ++k) px[size_t((y * 40 + x) * 4 + k)] = uint8_t(c[size_t(k)]);
        }
    auto t = make(1, 2.0f);
    ASSERT_EQ(t->initWithOrRefreshData(px.data(), 40, 40, kPixelFormat32, false), 1);
    t->setNearestFilter(true);
    auto target = beginTarget(16, 16);
    t->drawRegion(0, 0, 10, 10, 0, 0, kBlendAlpha, 1, 1, 0, 1, true);
    target->drawToTexture(false);
    auto out = readTexturePixels(target.get());
    EXPECT_EQ(at(out, 16, 2, 2), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(out, 16, 7, 2), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(at(out, 16, 7, 7), (Rgba{0, 255, 0, 255}));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(at(out, 16, x, y)[2], 0) << x << "," << y;
    EXPECT_EQ(at(out, 16, 12, 12), (Rgba{0, 0, 0, 255}));
}

TEST_F(TextureGLTest, BlendModes) {
    // 50 % white: straight (255, 255, 255, 128) and premultiplied (128, 128, 128, 128).
    struct Case {
        const char* name;
        int value;
        int mode;
        float opacity;
        int want;
    };
    for (Case c :
         {Case{"straight", 255, kBlendAlpha, 1.0f, 128}, Case{"premultiplied", 128, kBlendPremultiplied, 1.0f, 128},
          Case{"premultiplied as straight", 128, kBlendAlpha, 1.0f, 64},
          Case{"premultiplied faded", 128, kBlendPremultiplied, 0.5f, 64}}) {
        auto t = solid(4, 4, {c.value, c.value, c.value, 128});
        auto target = beginTarget(4, 4);
        t->drawRegion(0, 0, 4, 4, 0, 0, c.mode, 1, 1, 0, c.opacity, true);
        target->drawToTexture(false);
        EXPECT_NEAR(at(readTexturePixels(target.get()), 4, 2, 2)[0], c.want, 1) << c.name;
    }
    // The default blending is back after a premultiplied draw.
    auto t = solid(4, 4, {255, 255, 255, 128});
    auto p = solid(4, 4, {128, 128, 128, 128});
    auto target = beginTarget(4, 4);
    p->drawRegion(0, 0, 4, 4, 0, 0, kBlendPremultiplied, 1, 1, 0, 1, true);
    target->drawToTexture(false);
    target->drawToTexture(true);
    t->drawRegion(0, 0, 4, 4, 0, 0, kBlendAlpha, 1, 1, 0, 1, true);
    target->drawToTexture(false);
    EXPECT_NEAR(at(readTexturePixels(target.get()), 4, 2, 2)[0], 128, 1);
}

TEST_F(TextureGLTest, ReadBackRefusesWrongSizes) {
    LogCapture log;
    auto t = solid(4, 2, {5, 6, 7, 8});
    std::vector<uint8_t> buffer(4 * 4 * 4, 9);
    EXPECT_FALSE(t->getContent(buffer.data(), 4, 4));
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0));
    EXPECT_TRUE(log.contains("failed: staging size differs from requested size"));
    for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-2, -2}}) {
        std::vector<uint8_t> untouched(16, 9);
        EXPECT_FALSE(t->getContent(untouched.data(), w, h));
        EXPECT_EQ(untouched, std::vector<uint8_t>(16, 9));
    }
    std::vector<uint8_t> good(4 * 2 * 4);
    EXPECT_TRUE(t->getContent(good.data(), 4, 2));
    EXPECT_EQ(good[2], 7);
}

TEST_F(TextureGLTest, DrawToTexturePairsAndNests) {
    LogCapture log;
    auto plain = solid(4, 4, {1, 1, 1, 1});
    EXPECT_EQ(plain->drawToTexture(true), 0);
    EXPECT_EQ(plain->drawToTexture(false), 0);
    auto empty = make();
    EXPECT_EQ(empty->drawToTexture(true), 0);

    // An end without a begin answers 0 and leaves the binding alone.
    auto outer = beginTarget(16, 16);
    auto inner = make();
    log.clear();
    ASSERT_EQ(inner->initDrawToTexture(8, 8, kPixelFormat32), 1);
    EXPECT_TRUE(log.contains("initDrawToTexture OK (w=8, h=8)"));
    EXPECT_EQ(inner->initDrawToTexture(8, 8, kPixelFormat32), 1);  // already so: left as it is
    EXPECT_EQ(inner->drawToTexture(false), 0);

    // Inner: a white block in its top-left quarter.
    auto white = solid(4, 4, {255, 255, 255, 255});
    ASSERT_EQ(inner->drawToTexture(true), 1);
    setRenderViewSize(8, 8);
    white->drawRegion(0, 0, 4, 4, 0, 0, kBlendAlpha, 1, 1, 0, 1, true);
    ASSERT_EQ(inner->drawToTexture(false), 1);
    // Back in the outer target: the inner texture drawn whole keeps its top-left block.
    inner->setNearestFilter(true);
    inner->draw(0, 0, 1, 1, 0, 1, false, false);
    ASSERT_EQ(outer->drawToTexture(false), 1);
    auto in = readTexturePixels(inner.get());
    EXPECT_EQ(at(in, 8, 1, 1), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(at(in, 8, 6, 6), (Rgba{0, 0, 0, 255}));
    auto out = readTexturePixels(outer.get());
    EXPECT_EQ(at(out, 16, 3, 3), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(at(out, 16, 12, 12), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(at(out, 16, 12, 3), (Rgba{0, 0, 0, 255}));
}

TEST_F(TextureGLTest, LineBatchDrawsEverySegment) {
    auto target = beginTarget(64, 64);
    lineBatchSetStyle(1, 1, 1, 1, 1);
    lineBatchDraw();  // empty: nothing
    lineBatchAdd(0, 10.5f, 64, 10.5f);
    EXPECT_EQ(lineBatchCount(), 2);
    lineBatchClear();
    EXPECT_EQ(lineBatchCount(), 0);
    lineBatchDraw();
    target->drawToTexture(false);
    auto out = readTexturePixels(target.get());
    for (size_t i = 0; i < out.size(); i += 4) ASSERT_EQ(out[i], 0);

    // 5000 segments, more than one batch holds: each lights its own cell.
    auto big = beginTarget(256, 256);
    lineBatchSetStyle(1, 0, 1, 0, 1);
    lineBatchClear();
    for (int i = 0; i < 5000; ++i) {
        float x = float((i % 20) * 12) + 1.0f, y = float(i / 20) + 0.5f;
        lineBatchAdd(x, y, x + 8.0f, y);
    }
    lineBatchDraw();
    EXPECT_EQ(lineBatchCount(), 0);
    big->drawToTexture(false);
    auto px = readTexturePixels(big.get());
    saveTestScreenshot("texture_5000_lines", px.data(), 256, 256);
    int missing = 0, lit = 0;
    for (int i = 0; i < 5000; ++i) {
        int cellLit = 0;
        for (int x = (i % 20) * 12; x < (i % 20) * 12 + 12; ++x) cellLit += at(px, 256, x, i / 20)[1] == 255;
        missing += cellLit == 0;
        lit += cellLit;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_GE(lit, 5000 * 7);
}

TEST_F(TextureGLTest, CustomShaders) {
    LogCapture log;
    auto t = solid(2, 2, {0, 0, 255, 255});
    // A shader that reads the block: red from mix_, green from the mask texture.
    t->setShader("vec4 effect() { return vec4(mix_, texture(textureMask1, vTexcoord).g, 0.0, 1.0); }", "effect");
    t->setMix(1.0f);
    auto mask = solid(2, 2, {0, 255, 0, 255});
    t->setMaskTexture(mask.get(), true);
    auto target = beginTarget(8, 8);
    t->draw(0, 0, 1, 1, 0, 1, false, true);
    target->drawToTexture(false);
    EXPECT_EQ(at(readTexturePixels(target.get()), 8, 4, 4), (Rgba{255, 255, 0, 255}));

    // Without the mask the texture itself is in the mask slot.
    t->setMaskTexture(nullptr, false);
    t->setMix(0.0f);
    target->drawToTexture(true);
    t->draw(0, 0, 1, 1, 0, 1, false, true);
    target->drawToTexture(false);
    EXPECT_EQ(at(readTexturePixels(target.get()), 8, 4, 4), (Rgba{0, 0, 0, 255}));

    // One that does not compile, and a bad entry name: logged, drawn as the plain texture.
    for (auto [source, entry] : {std::pair{"vec4 effect() { return nonsense; }", "effect"},
                                 std::pair{"vec4 effect() { return vec4(1.0); }", "effect() { } //"}}) {
        log.clear();
        t->setShader(source, entry);
        target->drawToTexture(true);
        t->draw(0, 0, 1, 1, 0, 1, false, true);
        target->drawToTexture(false);
        EXPECT_TRUE(log.contains("error compiling shader:")) << entry;
        EXPECT_EQ(at(readTexturePixels(target.get()), 8, 4, 4), (Rgba{0, 0, 255, 255})) << entry;
    }
}

TEST_F(TextureGLTest, TexturesDeletedElsewhereAreFreedAtTheNextPass) {
    MvTexture* t = createTexture(1, 1.0f);
    const uint8_t px[4] = {1, 2, 3, 4};
    ASSERT_EQ(t->initWithOrRefreshData(px, 1, 1, kPixelFormat32, false), 1);
    ASSERT_EQ(t->initDrawToTexture(1, 1, kPixelFormat32), 1);
    const GLuint name = static_cast<MvTextureGL*>(t)->glName();
    std::thread([t] { delete t; }).join();
    EXPECT_TRUE(glIsTexture(name));
    deleteDeferredGLObjects();
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(TextureGLTest, NothingTouchesGLAfterRelease) {
    auto kept = solid(4, 4, {255, 255, 255, 255});
    auto target = beginTarget(8, 8);
    kept->drawRegion(0, 0, 4, 4, 0, 0, kBlendAlpha, 1, 1, 0, 1, true);
    const GLuint keptName = static_cast<MvTextureGL*>(kept.get())->glName();
    const GLuint targetName = static_cast<MvTextureGL*>(target.get())->glName();
    target->drawToTexture(false);

    releaseSharedGLObjects();
    EXPECT_TRUE(sharedGLObjectsReleased());
    // The context is still current here: whatever the textures do now must not reach it.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targetName, 0);
    glViewport(0, 0, 8, 8);
    kept->drawRegion(0, 0, 4, 4, 4, 4, kBlendAlpha, 1, 1, 0, 1, true);
    kept->draw(0, 0, 1, 1, 0, 1, false, false);
    lineBatchSetStyle(1, 1, 1, 1, 1);
    lineBatchAdd(0, 6.5f, 8, 6.5f);
    lineBatchDraw();
    std::vector<uint8_t> px(8 * 8 * 4);
    EXPECT_FALSE(target->getContent(px.data(), 8, 8));
    glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, px.data());  // texture row 0 first
    EXPECT_EQ(at(px, 8, 1, 1), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(at(px, 8, 6, 6), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(at(px, 8, 1, 6), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(kept->initWithOrRefreshData(px.data(), 8, 8, kPixelFormat32, false), 0);
    // Deleting now only forgets the names.
    kept.reset();
    target.reset();
    deleteDeferredGLObjects();
    EXPECT_TRUE(glIsTexture(keptName));
    EXPECT_TRUE(glIsTexture(targetName));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &keptName);
    glDeleteTextures(1, &targetName);
    releaseSharedGLObjects();  // a second release does nothing
}

TEST_F(TextureGLTest, TexturesOfAnEarlierContextStartEmpty) {
    auto t = solid(2, 2, {9, 9, 9, 9});
    releaseSharedGLObjects();
    gl->restart();
    std::vector<uint8_t> px(16, 1);
    EXPECT_FALSE(t->getContent(px.data(), 2, 2));
    // The same size is a new creation now, not a refresh of a name that means nothing.
    EXPECT_EQ(t->initWithOrRefreshData(px.data(), 2, 2, kPixelFormat32, false), 1);
    EXPECT_EQ(readTexturePixels(t.get()), px);
}

}  // namespace
