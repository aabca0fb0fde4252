// Overlay items over the video mix: the next-singer banner drawn into a 1280 x 720 mix
// texture (placement, colours, opacity, aspect), animated GIFs frame by frame against
// ffmpeg's own decode, and the hand-over of lists between a producer and the passes.
#include "gui/MvImageDecode.h"
#include "gui/MvOverlayGraphics.h"
#include "opengl_directx/MvTextureGL.h"
#include "opengl_directx/MvVideoOverlay.h"
#include "support/GLTestContext.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The mix size for most overlay tests, 16:9.
constexpr int kW = 1280;
constexpr int kH = 720;

// One context per process, as in the video mix tests; a failed open leaves nullptr and each test
// fails in SetUp.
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

struct Rgb {
    int r, g, b;
};

struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // RGBA, top row first
    Rgb at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
    // A channel sum above 60 counts as lit: the black background does not, while the white decks
    // and the texts do.
    bool lit(int x, int y) const {
        Rgb c = at(x, y);
        return c.r + c.g + c.b > 60;
    }
};

class VideoOverlayTest : public ::testing::Test {
protected:
    // One directory for the whole suite, so each picture solidPicture makes is written once and
    // reused.
    static void SetUpTestSuite() { dir = new TempDir; }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override {
        gl = sharedContext();
        if (!gl) FAIL() << "no display with an OpenGL 3.3 core context";
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        deleteDeferredGLObjects();
        initImageHandlers();
    }
    void TearDown() override {
        // Releases the lists the mix holds, then every item's graphics in both banks, all six
        // slots each, including slots a test never filled.
        releaseVideoOverlayLists();
        for (auto* list : {bankA, bankB})
            for (int i = 0; i < 6; ++i) {
                MvOverlayItem* p = &list[i];
                releaseOverlayItemGraphics(&p, 1, 1, 0);
            }
        deleteDeferredGLObjects();
    }

    // A picture file of one colour (opaque).
    static std::string solidPicture(const std::string& name, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        const std::string path = dir->file(name);
        // A file that already exists under the name is reused as it is, so each name must always
        // stand for the same size and colour. wxLogNull keeps wx messages quiet while saving.
        if (!std::filesystem::exists(path)) {
            wxImage image(w, h);
            image.SetRGB(wxRect(0, 0, w, h), r, g, b);
            wxLogNull quiet;
            EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG));
        }
        return path;
    }

    static void initText(MvOverlayItem& item, const char* text, double left, double top, double size, int fontSize,
                         float r, float g, float b) {
        // Height is the reference and the aspect is kept, so the width follows from the text's
        // pixel aspect, as the banner test computes. showAt and duration are set to -1.
        item.type = kOverlayText;
        std::snprintf(item.text, sizeof item.text, "%s", text);
        std::snprintf(item.fontName, sizeof item.fontName, "%s", "Arial");
        item.left = left;
        item.top = top;
        item.width = size;
        item.height = size;
        item.fontSize = fontSize;
        item.fontStyle = -1;
        item.red = r;
        item.green = g;
        item.blue = b;
        item.opacity = 1.0;
        item.rotation = 0.0;
        item.keepAspect = 1;
        item.heightIsReference = 1;
        item.showAt = -1;
        item.duration = -1.0f;
    }
    static void initPicture(MvOverlayItem& item, const std::string& path, double left, double top, double w,
                            double h) {
        // Same placement rules as a text; the path goes in the text field.
        item.type = kOverlayPicture;
        std::snprintf(item.text, sizeof item.text, "%s", path.c_str());
        item.left = left;
        item.top = top;
        item.width = w;
        item.height = h;
        item.opacity = 1.0;
        item.rotation = 0.0;
        item.keepAspect = 1;
        item.heightIsReference = 1;
    }

    // The banner as the karaoke display makes it: background, heading, lines. Count 5.
    static int fillBanner(MvOverlayItem* list, const char* firstLine = "1. Anna: Artist - Title") {
        // The background at 0, 0 with a size of 2 by 2 covers the whole mix. The three lines step
        // down by 0.175 from 0.6, and every item must load.
        initPicture(list[0], solidPicture("black160x90.png", 160, 90, 0, 0, 0), 0.0, 0.0, 2.0, 2.0);
        initText(list[1], "Next singer ...", 0.5, 0.8, 0.15, 72, 0.6f, 0.6f, 1.0f);
        initText(list[2], firstLine, 0.5, 0.6, 0.085, 48, 1, 1, 1);
        initText(list[3], "2. Ben: Artist - Title", 0.5, 0.6 - 0.175, 0.085, 48, 1, 1, 1);
        initText(list[4], "3. Cleo: Artist - Title", 0.5, 0.6 - 0.35, 0.085, 48, 1, 1, 1);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(loadOverlayItemGraphics(&list[i], 0, 0), 1) << i;
        return 5;
    }

    // One video pass: the "decks" (a white picture over the whole mix when whiteDecks),
    // then the overlay step, read back.
    Frame pass(bool visible = true, bool whiteDecks = true, int w = kW, int h = kH) {
        // The target is remade only when the size changes, so passes of one size draw into the
        // same texture.
        if (!target || target->getWidth() != w || target->getHeight() != h) {
            target.reset(createTexture(1, 1.0f));
            EXPECT_EQ(target->initDrawToTexture(w, h, kPixelFormat32), 1);
        }
        // A 1 x 1 white texture stretched over the whole target stands for the decks: every pixel
        // is lit unless an overlay darkens it.
        if (!white) {
            const uint8_t px[4] = {255, 255, 255, 255};
            white.reset(createTexture(0, 1.0f));
            white->initWithOrRefreshData(px, 1, 1, kPixelFormat32, false);
        }
        EXPECT_EQ(target->drawToTexture(true), 1);
        if (whiteDecks) white->draw(0, 0, 1, 1, 0, 1, false, true);
        int count = 0;
        // Each pass takes whatever list was handed over since the last one. When hidden, the list
        // is still taken but drawn with a count of 0.
        MvOverlayItem* list = SwapVideoOverlayItems(&count);
        DrawVideoOverlayItems(list, visible ? count : 0, w, h, 1.0 / 60.0, &gl->device, &gl->context);
        EXPECT_EQ(target->drawToTexture(false), 1);
        Frame f;
        f.width = w;
        f.height = h;
        f.px = readTexturePixels(target.get());
        EXPECT_EQ(f.px.size(), size_t(w) * size_t(h) * 4);
        return f;
    }

    // Bounding box of the lit pixels in rows [y0, y1).
    struct Box {
        // With nothing lit, count stays 0, left and top stay at 1 << 30, and right and bottom stay
        // at -1.
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
    };
    static Box litBox(const Frame& f, int y0, int y1) {
        Box b;
        // Rows are clamped to the frame. brightest below does not clamp, so its callers must pass
        // rows inside the frame.
        for (int y = std::max(0, y0); y < std::min(f.height, y1); ++y)
            for (int x = 0; x < f.width; ++x)
                if (f.lit(x, y)) {
                    b.left = std::min(b.left, x);
                    b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y);
                    b.bottom = std::max(b.bottom, y);
                    ++b.count;
                }
        return b;
    }
    static Rgb brightest(const Frame& f, int y0, int y1) {
        Rgb best{0, 0, 0};
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < f.width; ++x) {
                Rgb c = f.at(x, y);
                // Picks the pixel with the highest channel sum; on a tie the first one found is
                // kept.
                if (c.r + c.g + c.b > best.r + best.g + best.b) best = c;
            }
        return best;
    }

    static TempDir* dir;
    GLTestContext* gl = nullptr;
    std::unique_ptr<MvTexture> target, white;
    MvOverlayItem bankA[6];
    MvOverlayItem bankB[6];
};

TempDir* VideoOverlayTest::dir = nullptr;

}  // namespace

TEST_F(VideoOverlayTest, BannerCoversTheMixWithTextsInTheirPlacesAndColours) {
    SetVideoOverlayItems(bankA, fillBanner(bankA), 1);
    const Frame f = pass();
    saveTestScreenshot("video_overlay_banner", f.px.data(), f.width, f.height);

    // The heading: 0.15 of the height (108 rows) centred on row 144, in its colour.
    const double headingScaleX =
        0.15 * (double(bankA[1].pixelWidth) / double(bankA[1].pixelHeight)) / (double(kW) / double(kH));
    const int headingHalfWidth = int(headingScaleX * kW / 2.0);
    // Top counts up from the bottom: (1 - 0.8) x 720 = 144, and 108 rows means 54 on each side.
    const Box heading = litBox(f, 144 - 54, 144 + 54);
    ASSERT_GT(heading.count, 500);
    EXPECT_NEAR((heading.left + heading.right) / 2.0, 640.0, 12.0);
    EXPECT_GE(heading.left, 640 - headingHalfWidth - 1);
    EXPECT_LE(heading.right, 640 + headingHalfWidth + 1);
    const Rgb headingColour = brightest(f, 90, 198);
    // The heading colour 0.6 gives 0.6 x 255 = 153 red and green, with full blue.
    EXPECT_NEAR(headingColour.r, 153, 2);
    EXPECT_NEAR(headingColour.g, 153, 2);
    EXPECT_NEAR(headingColour.b, 255, 2);

    // Three lines of 0.085 of the height (61 rows) at tops 0.6, 0.425 and 0.25.
    for (double top : {0.6, 0.425, 0.25}) {
        // Centres at (1 - top) x 720: 288, 414 and 540. 61 rows give 31 on each side.
        const int centre = int(std::lround((1.0 - top) * kH));
        const Box line = litBox(f, centre - 31, centre + 31);
        EXPECT_GT(line.count, 300) << top;
        EXPECT_NEAR((line.left + line.right) / 2.0, 640.0, 12.0) << top;
        EXPECT_NEAR((line.top + line.bottom) / 2.0, centre, 12.0) << top;
        const Rgb c = brightest(f, centre - 31, centre + 31);
        EXPECT_GE(std::min({c.r, c.g, c.b}), 250) << top;
    }

    // Everything else is the black background over the white decks.
    const int bands[][2] = {{0, 88}, {200, 256}, {320, 382}, {446, 508}, {572, kH}};
    for (auto& band : bands) EXPECT_EQ(litBox(f, band[0], band[1]).count, 0) << band[0];
    // The corners show that the background reaches all four edges.
    for (auto [x, y] : {std::pair{0, 0}, {kW - 1, 0}, {0, kH - 1}, {kW - 1, kH - 1}}) EXPECT_FALSE(f.lit(x, y));
}

TEST_F(VideoOverlayTest, OpacityHalvesAnItem) {
    fillBanner(bankA);
    // Half opacity turns 153 into about 77 and 255 into about 128. Handing over just two items
    // leaves the three lines out.
    bankA[1].opacity = 0.5;
    SetVideoOverlayItems(bankA, 2, 1);
    const Frame f = pass();
    const Rgb c = brightest(f, 90, 198);
    EXPECT_NEAR(c.r, 77, 2);
    EXPECT_NEAR(c.g, 77, 2);
    EXPECT_NEAR(c.b, 128, 2);
}

TEST_F(VideoOverlayTest, KeepAspectDerivesOneSideFromThePicture) {
    // A 4:3 white picture on the 16:9 mix.
    const std::string path = solidPicture("white400x300.png", 400, 300, 255, 255, 255);
    struct Case {
        int heightIsReference;
        double width, height;
        int wantWidth, wantHeight;
    };
    const Case cases[] = {
        {1, 1.0, 0.5, 480, 360},    // width = 0.75 x height = 0.375 of 1280
        {0, 0.375, 1.0, 480, 360},  // height = 16/9 x 0.375 / (4/3) = 0.5 of 720
    };
    for (const Case& c : cases) {
        initPicture(bankA[0], path, 0.5, 0.5, c.width, c.height);
        bankA[0].heightIsReference = c.heightIsReference;
        ASSERT_EQ(loadOverlayItemGraphics(&bankA[0], 0, 0), 1);
        SetVideoOverlayItems(bankA, 1, 1);
        pass();  // the hand-over of the same list releases it: prepared again below
        ASSERT_EQ(loadOverlayItemGraphics(&bankA[0], 0, 0), 1);
        // Without the white decks only the picture is lit, so the lit pixels along the middle row
        // and column measure its width and height.
        const Frame f = pass(true, false);
        int across = 0, down = 0;
        for (int x = 0; x < kW; ++x) across += f.lit(x, kH / 2);
        for (int y = 0; y < kH; ++y) down += f.lit(kW / 2, y);
        EXPECT_NEAR(across, c.wantWidth, 2) << c.heightIsReference;
        EXPECT_NEAR(down, c.wantHeight, 2) << c.heightIsReference;
    }
}

TEST_F(VideoOverlayTest, AnimatedGifAdvancesOneFramePerPassAsFfmpegDecodesIt) {
    // Blue with a yellow square moving right: ffmpeg writes the frames after the first
    // as sub-rectangles at an offset.
    const std::string gif = dir->file("anim.gif");
    // ffmpeg makes the GIF and then decodes it to raw RGBA as the reference: 64 x 48 x 4 = 12288
    // bytes a frame.
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i "
                            "'color=c=blue:s=64x48:r=10:d=0.6[bg];color=c=yellow:s=8x8:r=10:d=0.6[fg];"
                            "[bg][fg]overlay=x=n*8:y=16:eof_action=pass' " +
                                shellQuote(gif),
                            gif));
    const std::string raw = dir->file("anim.rgba");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -i " + shellQuote(gif) + " -f rawvideo -pix_fmt rgba " +
                                shellQuote(raw),
                            raw));
    const std::string reference = readFileBytes(raw);
    const size_t frameBytes = size_t(64) * 48 * 4;
    ASSERT_EQ(reference.size() % frameBytes, 0u);
    const int frames = int(reference.size() / frameBytes);
    ASSERT_GE(frames, 5);

    // The file really holds sub-rectangles.
    const std::string bytes = readFileBytes(gif);
    int subRectangles = 0;
    // Walks the GIF blocks: 13 bytes of header and logical screen descriptor, then a global colour
    // table of 3 x 2^(n+1) bytes when bit 0x80 of byte 10 is set, with n as its low three bits.
    // 0x21 extensions skip their label and sub-blocks. 0x2C image descriptors hold a little-endian
    // width at bytes 4 and 5 and an optional local table. Anything else ends the walk.
    for (size_t i = 13 + ((uint8_t(bytes[10]) & 0x80) ? 3 * (size_t(2) << (bytes[10] & 7)) : 0); i < bytes.size();) {
        const uint8_t type = uint8_t(bytes[i++]);
        auto skipBlocks = [&] {
            while (i < bytes.size() && bytes[i] != 0) i += size_t(uint8_t(bytes[i])) + 1;
            ++i;
        };
        if (type == 0x21) {
            ++i;
            skipBlocks();
        } else if (type == 0x2C) {
            const int w = uint8_t(bytes[i + 4]) | uint8_t(bytes[i + 5]) << 8;
            // An image narrower than the 64-pixel canvas is a sub-rectangle.
            subRectangles += w < 64;
            const uint8_t flags = uint8_t(bytes[i + 8]);
            i += 9;
            if (flags & 0x80) i += 3 * (size_t(2) << (flags & 7));
            ++i;
            skipBlocks();
        } else {
            break;
        }
    }
    // Every frame after the first must be a sub-rectangle.
    EXPECT_GE(subRectangles, frames - 1);

    initPicture(bankA[0], gif, 0.5, 0.5, 1.0, 1.0);
    ASSERT_EQ(loadOverlayItemGraphics(&bankA[0], 0, 0), 1);
    EXPECT_EQ(bankA[0].frameCount, frames);
    EXPECT_EQ(bankA[0].pixelWidth, 64);
    EXPECT_EQ(bankA[0].pixelHeight, 48);
    SetVideoOverlayItems(bankA, 1, 1);
    // One pass more than there are frames, so the last check wraps to frame 0. Every channel of
    // every pixel must lie within 2 of ffmpeg's decode.
    for (int n = 0; n < frames + 1; ++n) {
        const Frame f = pass(true, false, 64, 48);
        const int want = n % frames;
        const uint8_t* ref = reinterpret_cast<const uint8_t*>(reference.data()) + frameBytes * size_t(want);
        int off = 0;
        for (int i = 0; i < 64 * 48; ++i)
            for (int k = 0; k < 3; ++k) off += std::abs(int(f.px[size_t(i) * 4 + size_t(k)]) - int(ref[i * 4 + k])) > 2;
        EXPECT_EQ(off, 0) << "pass " << n << " against frame " << want;
    }
}

TEST_F(VideoOverlayTest, GifOfMoreThan300FramesKeepsTheFirst300) {
    const std::string gif = dir->file("many.gif");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i "
                            "'color=c=blue:s=16x16:r=100:d=3.01[bg];color=c=yellow:s=2x2:r=100:d=3.01[fg];"
                            "[bg][fg]overlay=x=mod(n\\,14):y=mod(floor(n/14)\\,14)' " +
                                shellQuote(gif),
                            gif));
    initPicture(bankA[0], gif, 0.5, 0.5, 1.0, 1.0);
    pass(true, false, 64, 64);  // the mix and deck textures exist before counting
    LogCapture log;
    // Counted after the first pass, so only the GIF's frame textures add to the count.
    const int before = liveTextureCount();
    ASSERT_EQ(loadOverlayItemGraphics(&bankA[0], 0, 0), 1);
    EXPECT_EQ(bankA[0].frameCount, kMaxOverlayFrames);
    EXPECT_EQ(bankA[0].bufferCount, kMaxOverlayFrames);
    int lines = 0;
    // Exactly one log line reports the one frame dropped over the limit.
    for (const std::string& line : log.lines()) lines += line.find("1 dropped") != std::string::npos;
    EXPECT_EQ(lines, 1);
    SetVideoOverlayItems(bankA, 1, 1);
    pass(true, false, 64, 64);
    // After the list is taken, one live texture exists for each kept frame.
    EXPECT_EQ(liveTextureCount() - before, kMaxOverlayFrames);
    for (int i = 0; i < kMaxOverlayFrames; ++i) EXPECT_NE(bankA[0].frameTextures[i], nullptr) << i;
}

TEST_F(VideoOverlayTest, SameListHandedOverAgainDrawsNothingUntilPreparedAgain) {
    SetVideoOverlayItems(bankA, fillBanner(bankA), 1);
    EXPECT_GT(litBox(pass(), 90, 198).count, 500);
    EXPECT_FALSE(isVideoOverlayListFree(bankA));

    // Handing over the list already being drawn makes the next pass release its graphics. Nothing
    // is drawn over the white decks, and the items lose their buffers, textures and frame count.
    SetVideoOverlayItems(bankA, 5, 1);
    const Frame released = pass();
    EXPECT_EQ(litBox(released, 0, kH).count, kW * kH);  // only the white decks
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bankA[i].buffers, nullptr) << i;
        EXPECT_EQ(bankA[i].frameTextures[0], nullptr) << i;
        EXPECT_EQ(bankA[i].frameCount, 0) << i;
    }
    EXPECT_FALSE(isVideoOverlayListFree(bankA));  // still the list being drawn

    // Loading only the heading again is enough for the next pass to draw it.
    ASSERT_EQ(loadOverlayItemGraphics(&bankA[1], 0, 0), 1);
    const Frame again = pass();
    EXPECT_GT(litBox(again, 90, 198).count, 500);
}

TEST_F(VideoOverlayTest, ListHandedOverWhileHiddenIsTakenAndDrawnOnceVisible) {
    SetVideoOverlayItems(bankA, fillBanner(bankA), 1);
    pass();
    EXPECT_FALSE(isVideoOverlayListFree(bankA));
    EXPECT_TRUE(isVideoOverlayListFree(bankB));

    SetVideoOverlayItems(bankB, fillBanner(bankB, "1. Zoe: Artist - Title"), 1);
    EXPECT_FALSE(isVideoOverlayListFree(bankB));  // waiting to be taken
    // The hidden pass still takes bankB, which releases bankA.
    const Frame hidden = pass(false);
    EXPECT_EQ(litBox(hidden, 0, kH).count, kW * kH);  // nothing over the decks
    // Taken: the previous list is released and free.
    EXPECT_TRUE(isVideoOverlayListFree(bankA));
    EXPECT_FALSE(isVideoOverlayListFree(bankB));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bankA[i].buffers, nullptr) << i;
    EXPECT_NE(bankB[0].buffers, nullptr);

    const Frame shown = pass(true);
    EXPECT_GT(litBox(shown, 90, 198).count, 500);
    EXPECT_NE(bankB[1].frameTextures[0], nullptr);
    // A null list is never reported free.
    EXPECT_FALSE(isVideoOverlayListFree(nullptr));
}

TEST_F(VideoOverlayTest, TwoHandOversBetweenPassesDrawTheNewestAndLeakNothing) {
    pass();  // the mix and deck textures exist before counting
    // Counted after a pass, so the target and the white texture already exist.
    const int texturesBefore = liveTextureCount();
    // Nothing drawn yet: A then B handed over before the next pass.
    SetVideoOverlayItems(bankA, fillBanner(bankA), 1);
    EXPECT_TRUE(isVideoOverlayListFree(bankB));
    initText(bankB[0], "Newest", 0.5, 0.5, 0.2, 72, 1, 0, 0);
    // An empty text fails to load and returns 0, yet the list is handed over with both items.
    initText(bankB[1], "", 0.5, 0.2, 0.2, 72, 1, 0, 0);
    ASSERT_EQ(loadOverlayItemGraphics(&bankB[0], 0, 0), 1);
    EXPECT_EQ(loadOverlayItemGraphics(&bankB[1], 0, 0), 0);
    SetVideoOverlayItems(bankB, 2, 1);
    EXPECT_FALSE(isVideoOverlayListFree(bankA));
    EXPECT_FALSE(isVideoOverlayListFree(bankB));

    const Frame f = pass(true, false);
    // Only the newest list: red text in the middle, no background, no heading.
    EXPECT_GT(litBox(f, 288, 432).count, 200);
    EXPECT_EQ(litBox(f, 0, 280).count, 0);
    EXPECT_GE(brightest(f, 288, 432).r, 250);
    EXPECT_TRUE(isVideoOverlayListFree(bankA));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bankA[i].buffers, nullptr) << i;

    // The same list twice between passes keeps its newest content.
    SetVideoOverlayItems(bankA, fillBanner(bankA), 1);
    SetVideoOverlayItems(bankA, 5, 1);
    EXPECT_GT(litBox(pass(), 90, 198).count, 500);
    EXPECT_TRUE(isVideoOverlayListFree(bankB));
    EXPECT_EQ(bankB[0].buffers, nullptr);

    // After the lists are released and the deferred deletions run, the texture count is back where
    // it started.
    releaseVideoOverlayLists();
    EXPECT_TRUE(isVideoOverlayListFree(bankA));
    EXPECT_EQ(bankA[1].buffers, nullptr);
    deleteDeferredGLObjects();
    EXPECT_EQ(liveTextureCount(), texturesBefore);
}

TEST_F(VideoOverlayTest, ProducerOnAnotherThreadWhilePassesRun) {
    // The producer fills only free lists and hands them over while this thread (the
    // render thread) takes and draws them. ThreadSanitizer and LeakSanitizer watch.
    constexpr int kUpdates = 40;
    const std::string background = solidPicture("black160x90.png", 160, 90, 0, 0, 0);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        // For each update the producer uses whichever bank is free, sleeping 1 ms while neither
        // is. It fills two items and tags the text with id n so the last update can be recognised.
        for (int n = 1; n <= kUpdates; ++n) {
            MvOverlayItem* list = nullptr;
            while (!list) {
                if (isVideoOverlayListFree(bankA))
                    list = bankA;
                else if (isVideoOverlayListFree(bankB))
                    list = bankB;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            char line[64];
            std::snprintf(line, sizeof line, "%d. Singer %d", n, n);
            initPicture(list[0], background, 0.0, 0.0, 2.0, 2.0);
            initText(list[1], line, 0.5, 0.5, 0.1, 48, 1, 1, 1);
            loadOverlayItemGraphics(&list[0], 0, 0);
            loadOverlayItemGraphics(&list[1], 0, 0);
            list[1].id = n;
            SetVideoOverlayItems(list, 2, 1);
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) pass(true, true, 160, 90);
    producer.join();
    ASSERT_TRUE(done);
    // One more pass takes the last hand-over. Swapping with nothing new then returns the list
    // being drawn, which must hold update 40, and the other bank must be free.
    pass(true, true, 160, 90);
    int count = 0;
    MvOverlayItem* list = SwapVideoOverlayItems(&count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list[1].id, kUpdates);
    EXPECT_STREQ(list[1].text, "40. Singer 40");
    EXPECT_TRUE(isVideoOverlayListFree(list == bankA ? bankB : bankA));
}
