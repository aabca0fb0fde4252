// The software canvas on real cairo surfaces: pixel geometry, text placement and
// fonts, byte order, the block operations and the shared measuring canvas.
#include "gui/MvBitmapCanvas.h"
#include "opengl_directx/MvTexture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

void resetCanvasDpiForTests();

namespace {
using Bgra = std::array<int, 4>;

// Pixels as stored (blue, green, red, alpha).
std::vector<uint8_t> stored(MvBitmapCanvas& c) {
    std::vector<uint8_t> px(size_t(c.getBufferLength()));
    c.readPixels(0, 0, c.getPixelWidth(), c.getPixelHeight(), px.data());
    return px;
}

Bgra at(const std::vector<uint8_t>& px, int width, int x, int y) {
    size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

// The box of pixels whose alpha is not 0: {left, top, right, bottom}, -1s when none.
std::array<int, 4> inkBox(const std::vector<uint8_t>& px, int w, int h) {
    std::array<int, 4> box{-1, -1, -1, -1};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (px[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3]) {
                if (box[0] < 0 || x < box[0]) box[0] = x;
                if (box[1] < 0 || y < box[1]) box[1] = y;
                box[2] = std::max(box[2], x);
                box[3] = std::max(box[3], y);
            }
    return box;
}

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override { startCanvasGraphicsWithDpi(96, 96); }
    void TearDown() override {
        setRenderEngine(kRenderEngineNone, nullptr, nullptr);
        stopCanvasGraphics();
    }
};

const Bgra kRed{0, 0, 255, 255}, kBlue{255, 0, 0, 255}, kNone{0, 0, 0, 0};
}  // namespace

TEST_F(CanvasTest, SizeAndWholeUnitFillsCoverWholePixels) {
    MvBitmapCanvas c(10, 10, 2.0f);
    EXPECT_EQ(c.getPixelWidth(), 20);
    EXPECT_EQ(c.getPixelHeight(), 20);
    EXPECT_EQ(c.getBufferLength(), 1600);
    c.setFillColor(0, 0, 1, 1);
    c.fillRect(0, 0, 5, 5, false);
    auto px = stored(c);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(at(px, 20, x, y), (x < 10 && y < 10) ? kBlue : kNone) << x << "," << y;
    c.clearOpaque();
    EXPECT_EQ(at(stored(c), 20, 19, 19), (Bgra{0, 0, 0, 255}));
    c.clear();
    EXPECT_EQ(at(stored(c), 20, 0, 0), kNone);
}

TEST_F(CanvasTest, OutlinesLightSinglePixels) {
    struct Case {
        bool bounds;
        int fillLast;     // last filled pixel
        int outlineLast;  // pixel of the right and bottom outline
    };
    for (Case k : {Case{true, 4, 4}, Case{false, 3, 3}}) {
        MvBitmapCanvas c(8, 8, 1.0f);
        c.setFillColor(0, 0, 1, 1);
        c.setPenColor(1, 0, 0, 1);
        if (k.bounds)
            c.fillRectBounds(0, 0, 4, 4, true);
        else
            c.fillRect(0, 0, 4, 4, true);
        auto px = stored(c);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                Bgra want = kNone;
                if (x <= k.fillLast && y <= k.fillLast) want = kBlue;
                const bool onOutline = (x == 0 || x == k.outlineLast || y == 0 || y == k.outlineLast) &&
                                       x <= k.outlineLast && y <= k.outlineLast;
                if (onOutline) want = kRed;
                ASSERT_EQ(at(px, 8, x, y), want) << (k.bounds ? "bounds " : "rect ") << x << "," << y;
            }
    }
}

TEST_F(CanvasTest, TextPlacementStylesAndFallbackFonts) {
    auto drawn = [](int alignment, int boxW, int boxH, const char* font, int style) {
        MvBitmapCanvas c(120, 30, 1.0f);
        c.setTextColor(1, 1, 1, 1);
        c.drawText(10, 5, MvString("Qova 128"), MvString(font), 14, style, alignment, boxW, boxH);
        return stored(c);
    };
    // A box below one pixel draws from the point, as alignment -1 does.
    EXPECT_EQ(drawn(0, 0, 10, "DejaVu Sans", 3), drawn(-1, 0, 0, "DejaVu Sans", 3));
    EXPECT_NE(drawn(0, 100, 20, "DejaVu Sans", 3), drawn(-1, 0, 0, "DejaVu Sans", 3));
    // Styles outside 0..2 are regular; 2 is bold italic.
    EXPECT_EQ(drawn(-1, 0, 0, "DejaVu Sans", 7), drawn(-1, 0, 0, "DejaVu Sans", -1));
    EXPECT_NE(drawn(-1, 0, 0, "DejaVu Sans", 2), drawn(-1, 0, 0, "DejaVu Sans", -1));
    // An unknown family draws as the generic sans-serif family.
    EXPECT_EQ(drawn(-1, 0, 0, "No Such Family Qx", 3), drawn(-1, 0, 0, "sans-serif", 3));

    // Right alignment ends the text at the box's right edge, bottom at its bottom.
    MvBitmapCanvas c(120, 40, 1.0f);
    c.setTextColor(1, 1, 1, 1);
    c.drawText(0, 0, MvString("Right"), MvString("DejaVu Sans"), 12, 3, 4, 100, 40);
    auto box = inkBox(stored(c), 120, 40);
    EXPECT_GE(box[2], 94);
    EXPECT_LE(box[2], 99);
    EXPECT_GE(box[3], 28);
    EXPECT_LE(box[3], 39);
    c.clear();
    c.drawText(0, 0, MvString("Left"), MvString("DejaVu Sans"), 12, 3, 8, 100, 40);
    box = inkBox(stored(c), 120, 40);
    EXPECT_LE(box[0], 3);
    EXPECT_LE(box[1], 6);
}

TEST_F(CanvasTest, FontCacheKeysIgnoreCaseAndCountPixelSizes) {
    MvBitmapCanvas one(50, 20, 1.0f), two(50, 20, 2.0f);
    const int before = canvasFontCacheSize();
    one.drawText(0, 0, MvString("a"), MvString("Arial"), 12, 3, -1, 0, 0);
    one.drawText(0, 0, MvString("a"), MvString("arial"), 12, 3, -1, 0, 0);
    EXPECT_EQ(canvasFontCacheSize(), before + 1);
    one.drawText(0, 0, MvString("a"), MvString("Arial"), 24, 3, -1, 0, 0);
    EXPECT_EQ(canvasFontCacheSize(), before + 2);
    two.drawText(0, 0, MvString("a"), MvString("ARIAL"), 12, 3, -1, 0, 0);  // 24 pixels
    EXPECT_EQ(canvasFontCacheSize(), before + 2);
    one.drawText(0, 0, MvString("a"), MvString("Arial"), 12, 0, -1, 0, 0);  // bold
    EXPECT_EQ(canvasFontCacheSize(), before + 3);
}

TEST_F(CanvasTest, MeasuringIgnoresScaleAndScreenDpi) {
    float w = 0, h = 0;
    MvBitmapCanvas c(10, 10, 2.0f);
    c.measureText(MvString(""), MvString("DejaVu Sans"), 12, 3, &w, &h);
    EXPECT_EQ(w, 1.0f);
    EXPECT_EQ(h, 1.0f);
    float w1, h1, w2, h2;
    c.measureText(MvString("Deck"), MvString("DejaVu Sans"), 12, 3, &w2, &h2);
    MvBitmapCanvas unit(10, 10, 1.0f);
    unit.measureText(MvString("Deck"), MvString("DejaVu Sans"), 12, 3, &w1, &h1);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    EXPECT_GT(h1, 12.0f);
    EXPECT_LT(h1, 20.0f);

    // The same 12-pixel font on a 144-DPI screen.
    stopCanvasGraphics();
    resetCanvasDpiForTests();
    LogCapture log;
    startCanvasGraphicsWithDpi(144, 144);
    EXPECT_TRUE(log.contains("dpiX=144, dpiY=144, currentDPI=144.0"));
    float w144, h144;
    MvBitmapCanvas again(10, 10, 1.0f);
    again.measureText(MvString("Deck"), MvString("DejaVu Sans"), 12, 3, &w144, &h144);
    EXPECT_EQ(h144, h1);
    EXPECT_EQ(w144, w1);
}

TEST_F(CanvasTest, PixelsInTheRenderersByteOrder) {
    MvBitmapCanvas c(2, 1, 1.0f);
    c.setFillColor(1, 0.5f, 0, 1);
    c.fillRect(0, 0, 1, 1, false);
    {
        LogCapture log;
        const uint8_t* px = c.getPixels();  // no engine yet: blue, green, red, alpha
        EXPECT_EQ((Bgra{px[0], px[1], px[2], px[3]}), (Bgra{0, 128, 255, 255}));
        EXPECT_TRUE(log.contains("error: please set the rendering engine first"));
    }
    setRenderEngine(kRenderEngineGL33, nullptr, nullptr);
    const uint8_t* px = c.getPixels();
    EXPECT_EQ((Bgra{px[0], px[1], px[2], px[3]}), (Bgra{255, 128, 0, 255}));
    EXPECT_EQ((Bgra{px[4], px[5], px[6], px[7]}), kNone);
}

TEST_F(CanvasTest, BlendingAndBlocksClippedAgainstBothImages) {
    MvBitmapCanvas c(4, 4, 1.0f);
    c.setFillColor(0, 1, 0, 1);
    c.fillRect(0, 0, 4, 4, false);
    // A 2 x 1 straight-alpha source: transparent red, opaque blue (bytes B,G,R,A).
    const uint8_t src[8] = {0, 0, 255, 0, 255, 0, 0, 255};
    c.blendPixels(src, 0, 0, 2, 1, 2, 1, 1, 1, false);
    auto px = stored(c);
    EXPECT_EQ(at(px, 4, 1, 1), (Bgra{0, 255, 0, 255}));  // unchanged
    EXPECT_EQ(at(px, 4, 2, 1), (Bgra{255, 0, 0, 255}));  // replaced
    c.blendPixels(src, 1, 0, 1, 1, 2, 1, 0, 0, true);     // red and blue exchanged
    EXPECT_EQ(at(stored(c), 4, 0, 0), (Bgra{0, 0, 255, 255}));

    // Blocks half outside the bitmap, the source or both: only the overlap is touched.
    const std::vector<uint8_t> before = stored(c);
    c.blendPixels(src, 0, 0, 2, 1, 2, 1, 3, 3, false);    // half beyond the right edge
    c.blendPixels(src, 1, 0, 4, 3, 2, 1, -1, -1, false);  // beyond the source and the top-left
    c.blendPixels(src, 5, 5, 2, 2, 2, 1, 0, 0, false);    // wholly outside the source
    auto after = stored(c);
    EXPECT_EQ(at(after, 4, 3, 3), (Bgra{0, 255, 0, 255}));  // transparent source pixel
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if (!(x == 3 && y == 3)) {
                EXPECT_EQ(at(after, 4, x, y), at(before, 4, x, y)) << x << "," << y;
            }

    // Reading a block that reaches outside gives zeros there.
    std::vector<uint8_t> block(3 * 3 * 4, 0xEE);
    c.readPixels(2, 2, 3, 3, block.data());
    EXPECT_EQ(at(block, 3, 0, 0), at(after, 4, 2, 2));
    EXPECT_EQ(at(block, 3, 2, 2), kNone);
    c.readPixels(-10, -10, 3, 3, block.data());
    EXPECT_EQ(at(block, 3, 1, 1), kNone);
}

TEST_F(CanvasTest, SharedMeasuringCanvasFollowsTheScale) {
    float w, h;
    const int made = measuringCanvasCreations();
    measureTextSize(MvString("x"), MvString("DejaVu Sans"), 12, 3, &w, &h, 1.0f);
    measureTextSize(MvString("x"), MvString("DejaVu Sans"), 12, 3, &w, &h, 1.0f);
    EXPECT_EQ(measuringCanvasCreations(), made + 1);
    measureTextSize(MvString("x"), MvString("DejaVu Sans"), 12, 3, &w, &h, 2.0f);
    EXPECT_EQ(measuringCanvasCreations(), made + 2);
    measureTextSize(MvString("x"), MvString("DejaVu Sans"), 12, 3, &w, &h, 2.0f);
    EXPECT_EQ(measuringCanvasCreations(), made + 2);
}

TEST_F(CanvasTest, ShapesStayInsideTheirBoxes) {
    MvBitmapCanvas c(40, 40, 1.0f);
    c.setFillColor(1, 1, 1, 1);
    c.fillCircle(20, 20, 5);
    auto box = inkBox(stored(c), 40, 40);
    EXPECT_EQ(box, (std::array<int, 4>{15, 15, 24, 24}));
    c.clear();
    c.fillPie(0, 0, 20, 20, 0, 90);  // the bottom-right quarter (clockwise)
    box = inkBox(stored(c), 40, 40);
    EXPECT_GE(box[0], 9);
    EXPECT_GE(box[1], 9);
    EXPECT_LE(box[2], 19);
    c.clear();
    c.fillRoundedRect(2, 2, 20, 10, 3, true);
    box = inkBox(stored(c), 40, 40);
    EXPECT_EQ(box, (std::array<int, 4>{2, 2, 21, 11}));
    c.clear();
    c.setPenColor(1, 1, 1, 1);
    c.drawLine(0, 5, 9, 5);
    box = inkBox(stored(c), 40, 40);
    EXPECT_EQ(box[1], 5);
    EXPECT_EQ(box[3], 5);
}

// Sizes past the largest texture side (and past what 32-bit arithmetic holds) are held
// to that side, with one log line; the buffer length is computed in 64 bits.
TEST(BitmapCanvasLimits, CanvasesAreHeldToTheLargestTextureSide) {
    startCanvasGraphicsWithDpi(96, 96);
    const int old = getCanvasSizeLimit();
    setCanvasSizeLimit(1024);
    LogCapture log;
    struct Case {
        int w, h;
        float scale;
        int wantW, wantH;
    } cases[] = {
        {1000, 20, 1.0f, 1000, 20},          // inside: as asked
        {5000, 20, 1.0f, 1024, 20},          // one side held
        {100000, 2, 100000.0f, 1024, 1024},  // far beyond 2^31 pixels
        {23171, 23171, 1.0f, 1024, 1024},    // the old int overflow
    };
    for (const Case& c : cases) {
        MvBitmapCanvas canvas(c.w, c.h, c.scale);
        EXPECT_EQ(canvas.getPixelWidth(), c.wantW) << c.w;
        EXPECT_EQ(canvas.getPixelHeight(), c.wantH) << c.h;
        EXPECT_EQ(canvas.getBufferLength(), int64_t(c.wantW) * c.wantH * 4);
    }
    int lines = 0;
    for (const std::string& line : log.lines()) lines += line.find("largest texture side") != std::string::npos;
    EXPECT_LE(lines, 1);
    setCanvasSizeLimit(old);
    stopCanvasGraphics();
}

TEST_F(CanvasTest, LayoutsAreKeptUntilTextFontOrWidthChange) {
    const MvString font("DejaVu Sans");
    // The picture a fresh canvas draws, for comparison with a canvas drawing from kept layouts.
    auto fresh = [&](const MvString& text, bool wrapped, float width) {
        MvBitmapCanvas c(120, 40, 1.5f);
        c.setTextColor(1, 1, 1, 1);
        if (wrapped)
            c.drawTextWrapped(0, 0, width, 40, text, font, 12, 3);
        else
            c.drawText(2, 3, text, font, 12, 3, 0, 110, 30);
        return stored(c);
    };
    const std::vector<uint8_t> oneLine = fresh(MvString("Deck A 128.00"), false, 0);
    const std::vector<uint8_t> wrapped = fresh(MvString("a wrapped text of several words"), true, 60);

    MvBitmapCanvas c(120, 40, 1.5f);
    c.setTextColor(1, 1, 1, 1);
    const int64_t start = canvasLayoutBuilds();
    for (int i = 0; i < 50; ++i) {
        c.clear();
        c.drawText(2, 3, MvString("Deck A 128.00"), font, 12, 3, 0, 110, 30);
        float w = 0, h = 0;
        c.measureText(MvString("Deck A 128.00"), font, 12, 3, &w, &h);  // unscaled: another size
    }
    EXPECT_EQ(stored(c), oneLine);
    // One layout drawn from and one measured with (another pixel size).
    EXPECT_EQ(canvasLayoutBuilds() - start, 2);

    struct Case {
        const char* what;
        MvString text;
        MvString font;
        int style;
        bool wrapped;
        float width;
    };
    const Case cases[] = {
        {"another text", MvString("Deck B"), font, 3, false, 0},
        {"another font", MvString("Deck B"), MvString("DejaVu Serif"), 3, false, 0},
        {"another style", MvString("Deck B"), MvString("DejaVu Serif"), 0, false, 0},
        {"wrapped", MvString("a wrapped text of several words"), font, 3, true, 60},
        {"another width", MvString("a wrapped text of several words"), font, 3, true, 80},
    };
    for (const Case& k : cases) {
        const int64_t before = canvasLayoutBuilds();
        for (int i = 0; i < 3; ++i) {
            if (k.wrapped)
                c.drawTextWrapped(0, 0, k.width, 40, k.text, k.font, 12, k.style);
            else
                c.drawText(2, 3, k.text, k.font, 12, k.style, 0, 110, 30);
        }
        EXPECT_EQ(canvasLayoutBuilds() - before, 1) << k.what;
    }
    // Back to a wrapped width drawn before: still kept, and the same picture.
    const int64_t before = canvasLayoutBuilds();
    c.clear();
    c.drawTextWrapped(0, 0, 60, 40, MvString("a wrapped text of several words"), font, 12, 3);
    EXPECT_EQ(canvasLayoutBuilds(), before);
    EXPECT_EQ(stored(c), wrapped);

    // The shared measuring canvas keeps its layouts too.
    float w = 0, h = 0;
    measureTextSize(MvString("Measured"), font, 12, 3, &w, &h, 1.0f);
    const int64_t measured = canvasLayoutBuilds();
    for (int i = 0; i < 20; ++i) measureTextSize(MvString("Measured"), font, 12, 3, &w, &h, 1.0f);
    EXPECT_EQ(canvasLayoutBuilds(), measured);
}
