// The pixels of overlay items: texts on the shared text canvas, pictures from their
// files (scaled, with and without alpha, GIF magenta), refusals and clipping.
#include "gui/MvBitmapCanvas.h"
#include "gui/MvImageDecode.h"
#include "gui/MvOverlayGraphics.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvVideoOverlay.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Fixture that reuses one MvOverlayItem for each load in a test and keeps picture files in a
// temporary directory. Later loads overwrite the item's fields, so each test checks the fields
// right after the load that set them.
class OverlayGraphicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Image handlers must be registered before any picture is decoded or saved.
        initImageHandlers();
        // The OpenGL engine's byte order (red first) without a context: nothing here draws.
        setRenderEngine(kRenderEngineGL33, nullptr, nullptr);
    }
    void TearDown() override {
        // The release call takes an array of items, so the single item is passed as a one-element
        // array. This frees whatever the last load left in it.
        MvOverlayItem* p = &item;
        releaseOverlayItemGraphics(&p, 1, 1, 0);
        // Clearing the engine keeps the red-first order chosen in SetUp from carrying over into
        // other tests.
        setRenderEngine(kRenderEngineNone, nullptr, nullptr);
    }

    void text(const std::string& t, int size = 48, float r = 1, float g = 1, float b = 1) {
        item.type = kOverlayText;
        // snprintf with "%s" cuts the text to the field's size and always ends it with a zero
        // byte.
        std::snprintf(item.text, sizeof item.text, "%s", t.c_str());
        std::snprintf(item.fontName, sizeof item.fontName, "%s", "Arial");
        item.fontSize = size;
        // The style -1 matches the -1 that the tests pass to measureTextSize, so measured and
        // loaded sizes can be compared.
        item.fontStyle = -1;
        item.red = r;
        item.green = g;
        item.blue = b;
    }
    void picture(const std::string& path) {
        // A picture's file path is kept in the same text field that holds a text item's
        // characters.
        item.type = kOverlayPicture;
        std::snprintf(item.text, sizeof item.text, "%s", path.c_str());
    }
    // A picture of w x h pixels saved as the type given; colour by position.
    std::string save(const std::string& name, int w, int h, bool alpha, wxBitmapType type = wxBITMAP_TYPE_PNG) {
        wxImage image(w, h);
        unsigned char* rgb = image.GetData();
        for (int i = 0; i < w * h; ++i) {
            // The bytes wrap at 256: column 299 gives red 43, which the check of 299 % 256 below
            // relies on. Green is the row, wrapped the same way.
            rgb[3 * i] = uint8_t(i % w);
            rgb[3 * i + 1] = uint8_t(i / w);
            rgb[3 * i + 2] = 200;
        }
        if (alpha) {
            image.SetAlpha();
            // A uniform alpha of 128 gives the file an alpha channel, and a distinctive value to
            // look for after loading.
            std::memset(image.GetAlpha(), 128, size_t(w) * size_t(h));
        }
        const std::string path = dir.file(name);
        // wxLogNull mutes wx's own messages while saving; the EXPECT still reports a failed save.
        wxLogNull quiet;
        EXPECT_TRUE(image.SaveFile(path, type));
        return path;
    }

    TempDir dir;
    MvOverlayItem item;
};

}  // namespace

TEST_F(OverlayGraphicsTest, OpaqueWidePictureIsNarrowedAndAlphaPictureKeepsItsSize) {
    picture(save("wide.png", 2048, 512, false));
    // A return of 1 means loaded. The opaque 2048 x 512 picture comes back halved to 1024 x 256,
    // keeping its 4:1 shape, with 3 bytes per pixel.
    ASSERT_EQ(loadOverlayItemGraphics(&item, 0, 0), 1);
    EXPECT_EQ(item.pixelWidth, 1024);
    EXPECT_EQ(item.pixelHeight, 256);
    EXPECT_EQ(item.is32Bit, 0);
    EXPECT_EQ(item.frameCount, 1);
    EXPECT_EQ(item.bufferCount, 1);
    ASSERT_NE(item.buffers, nullptr);
    // Packed 3-byte pixels, blue 200 everywhere, the bottom row's green near 255.
    const uint8_t* px = item.buffers[0];
    EXPECT_EQ(px[2], 200);
    // Checks the green byte of row 255, column 512. Source rows 510 and 511 carry green 254 and
    // 255, so the scaled row lies near 255; the tolerance of 3 allows for interpolation.
    EXPECT_NEAR(px[(size_t(255) * 1024 + 512) * 3 + 1], 255, 3);
    EXPECT_EQ(item.buffers[1], nullptr);  // the array has two entries

    picture(save("wide-alpha.png", 2048, 512, true));
    ASSERT_EQ(loadOverlayItemGraphics(&item, 0, 0), 1);
    EXPECT_EQ(item.pixelWidth, 2048);
    EXPECT_EQ(item.pixelHeight, 512);
    EXPECT_EQ(item.is32Bit, 1);
    // The first pixel keeps alpha 128 in its fourth byte.
    EXPECT_EQ(item.buffers[0][3], 128);
    // Pixel 7 starts with red = column 7, so red comes first.
    EXPECT_EQ(item.buffers[0][4 * 7], 7);  // red first for the OpenGL engine

    // Narrow opaque pictures keep their size; forceAlpha gives 4 bytes with alpha 255.
    picture(save("small.png", 300, 100, false));
    // The third argument is the forceAlpha flag named in the comment above.
    ASSERT_EQ(loadOverlayItemGraphics(&item, 0, 1), 1);
    EXPECT_EQ(item.pixelWidth, 300);
    EXPECT_EQ(item.is32Bit, 1);
    // The last pixel is column 299 and row 99, at offset (300 x 100 - 1) x 4.
    const uint8_t* last = item.buffers[0] + (size_t(300) * 100 - 1) * 4;
    EXPECT_EQ(last[0], 299 % 256);
    EXPECT_EQ(last[1], 99);
    EXPECT_EQ(last[2], 200);
    EXPECT_EQ(last[3], 255);
}

TEST_F(OverlayGraphicsTest, TextAlphaIsTheMeanOfTheColourBytes) {
    text("Next singer ...", 72, 0.6f, 0.6f, 1.0f);
    ASSERT_EQ(loadOverlayItemGraphics(&item, 0, 0), 1);
    float w = 0, h = 0;
    measureTextSize(MvString("Next singer ..."), MvString("Arial"), 72.0f, -1, &w, &h, 1.0f);
    // The item is exactly the measured text size after rounding.
    EXPECT_EQ(item.pixelWidth, int(std::lround(w)));
    EXPECT_EQ(item.pixelHeight, int(std::lround(h)));
    EXPECT_EQ(item.is32Bit, 1);
    EXPECT_EQ(item.frameCount, 1);
    EXPECT_EQ(item.bufferCount, 1);

    // The same text drawn white on opaque black by hand.
    MvBitmapCanvas reference(item.pixelWidth, item.pixelHeight, 1.0f);
    // Drawing white on opaque black makes each pixel's colour bytes equal to its coverage. Their
    // mean is then the alpha the item must carry.
    reference.clearOpaque();
    reference.setTextColor(1, 1, 1, 1);
    reference.drawText(0, 0, MvString("Next singer ..."), MvString("Arial"), 72.0f, -1, -1, 0, 0);
    std::vector<uint8_t> drawn(size_t(item.pixelWidth) * size_t(item.pixelHeight) * 4);
    reference.readPixels(0, 0, item.pixelWidth, item.pixelHeight, drawn.data());

    int covered = 0, clear = 0;
    const uint8_t* px = item.buffers[0];
    for (size_t i = 0; i < drawn.size() / 4; ++i) {
        const int mean = (drawn[4 * i] + drawn[4 * i + 1] + drawn[4 * i + 2]) / 3;
        ASSERT_EQ(px[4 * i + 3], mean) << "pixel " << i;
        // The colour bytes stay constant across the whole text: 0.6 x 255 = 153, and 1.0 gives
        // 255.
        ASSERT_EQ(px[4 * i], 153);
        ASSERT_EQ(px[4 * i + 1], 153);
        ASSERT_EQ(px[4 * i + 2], 255);
        covered += mean == 255;
        clear += mean == 0;
    }
    // Requiring many fully covered and many fully clear pixels rules out a buffer that is blank or
    // solid throughout.
    EXPECT_GT(covered, 100);
    EXPECT_GT(clear, 1000);
}

TEST_F(OverlayGraphicsTest, MagentaInAGifIsTransparent) {
    // Left half magenta, right half green, no transparent colour in the file.
    wxImage image(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            if (x < 4)
                image.SetRGB(x, y, 255, 0, 255);
            else
                image.SetRGB(x, y, 0, 200, 0);
        }
    const std::string png = dir.file("banner.png");
    ASSERT_TRUE(image.SaveFile(png, wxBITMAP_TYPE_PNG));
    // ffmpeg with a palette of the two colours and no transparent index.
    const std::string path = dir.file("banner.gif");
    // The palette reserves no transparent slot, so the magenta half can become transparent only
    // through the loader's treatment of GIF magenta.
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -i " + shellQuote(png) +
                                " -vf 'split[a][b];[a]palettegen=reserve_transparent=0[p];[b][p]paletteuse' " +
                                shellQuote(path),
                            path));
    picture(path);
    ASSERT_EQ(loadOverlayItemGraphics(&item, 0, 0), 1);
    ASSERT_EQ(item.pixelWidth, 8);
    ASSERT_EQ(item.pixelHeight, 4);
    EXPECT_EQ(item.is32Bit, 1);
    const uint8_t* px = item.buffers[0];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = px + (size_t(y) * 8 + size_t(x)) * 4;
            if (x < 4)
                EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) << x << "," << y;
            else
                EXPECT_TRUE(p[0] == 0 && p[1] == 200 && p[2] == 0 && p[3] == 255) << x << "," << y;
        }

    // A PNG keeps its magenta.
    picture(png);
    ASSERT_EQ(loadOverlayItemGraphics(&item, 0, 0), 1);
    // Bytes 0 and 2 being 255 show red and blue of magenta kept in a PNG.
    EXPECT_EQ(item.buffers[0][0], 255);
    EXPECT_EQ(item.buffers[0][2], 255);
}

TEST_F(OverlayGraphicsTest, RefusedPicturesLogAndHoldNothing) {
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
    };
    const Case cases[] = {
        {"missing.png", ""},
        {"garbage.png", "this is no picture at all"},
        // A PNG header announcing 20000 x 20000 pixels.
        {"huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0N \0\0N \x08\x06\0\0\0", 29)},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        // The missing case writes no file at all.
        if (!c.bytes.empty()) writeFileBytes(path, c.bytes);
        picture(path);
        // LogCapture collects the log lines written during this iteration's load.
        LogCapture log;
        EXPECT_EQ(loadOverlayItemGraphics(&item, 0, 0), 0) << c.name;
        EXPECT_TRUE(log.contains("- - - [ERROR offline] NOT loaded image '" + path + "'")) << c.name;
        // A refused load leaves no buffer pointer and zero counts behind.
        EXPECT_EQ(item.buffers, nullptr);
        EXPECT_EQ(item.bufferCount, 0);
        EXPECT_EQ(item.frameCount, 0);
    }
}

TEST_F(OverlayGraphicsTest, EmptyTextHasNoBuffers) {
    text("");
    // Empty text returns 0 and sets no size.
    EXPECT_EQ(loadOverlayItemGraphics(&item, 0, 0), 0);
    EXPECT_EQ(item.buffers, nullptr);
    EXPECT_EQ(item.bufferCount, 0);
    EXPECT_EQ(item.frameCount, 0);
    EXPECT_EQ(item.pixelWidth, 0);

    // A font name left empty is "Arial".
    text("1. Anna");
    item.fontName[0] = 0;
    // Loading succeeds with the empty font name, and the width then matches the text measured in
    // Arial at the default size 48.
    ASSERT_EQ(loadOverlayItemGraphics(&item, 0, 0), 1);
    float w = 0, h = 0;
    measureTextSize(MvString("1. Anna"), MvString("Arial"), 48.0f, -1, &w, &h, 1.0f);
    EXPECT_EQ(item.pixelWidth, int(std::lround(w)));
}

TEST_F(OverlayGraphicsTest, TextLargerThanTheCanvasIsClipped) {
    struct Case {
        std::string text;
        int size;
        bool wide, tall;
    };
    const Case cases[] = {
        {std::string(200, 'W'), 48, true, false},  // about 9000 pixels wide
        {"Tall", 700, false, true},
    };
    for (const Case& c : cases) {
        text(c.text, c.size);
        LogCapture log;
        ASSERT_EQ(loadOverlayItemGraphics(&item, 0, 0), 1);
        if (c.wide) {
            // A text wider than the canvas takes exactly the canvas width; the tall case likewise
            // takes exactly the canvas height.
            EXPECT_EQ(item.pixelWidth, kOverlayTextCanvasWidth);
        }
        if (c.tall) {
            EXPECT_EQ(item.pixelHeight, kOverlayTextCanvasHeight);
        }
        EXPECT_LE(item.pixelWidth, kOverlayTextCanvasWidth);
        EXPECT_LE(item.pixelHeight, kOverlayTextCanvasHeight);
        bool logged = false;
        // Some log line must mention "clipped to".
        for (const std::string& line : log.lines()) logged |= line.find("clipped to") != std::string::npos;
        EXPECT_TRUE(logged) << c.size;
        // Every byte of the buffer is readable (AddressSanitizer) and the text is in it.
        const uint8_t* px = item.buffers[0];
        int covered = 0;
        // Reading every pixel up to the reported size lets AddressSanitizer catch a buffer smaller
        // than the item claims.
        for (size_t i = 0; i < size_t(item.pixelWidth) * size_t(item.pixelHeight); ++i) covered += px[4 * i + 3] > 128;
        EXPECT_GT(covered, 100);
    }
}

TEST_F(OverlayGraphicsTest, PreparingAgainFreesWhatTheItemHeld) {
    // LeakSanitizer sees the first buffers freed.
    text("1. Anna: Artist - Title");
    ASSERT_EQ(loadOverlayItemGraphics(&item, 0, 0), 1);
    // Only the first buffer pointer is checked. Freeing it on the next load is left for
    // LeakSanitizer to confirm.
    uint8_t** first = item.buffers;
    ASSERT_NE(first, nullptr);
    text("2. Ben: Artist - Title");
    ASSERT_EQ(loadOverlayItemGraphics(&item, 0, 0), 1);
    EXPECT_EQ(item.bufferCount, 1);
    picture(dir.file("missing.png"));
    LogCapture log;
    // A failed load after a successful one also clears the buffers the item held.
    EXPECT_EQ(loadOverlayItemGraphics(&item, 0, 0), 0);
    EXPECT_EQ(item.buffers, nullptr);
}
