// Decoding pictures: byte layouts with and without alpha, resizing, refusals of what
// is no picture or too large, and animated GIFs composed frame over frame.
#include "gui/MvImageDecode.h"
#include "support/TestPaths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::string pngBytes(int w, int h, bool alpha, int seed = 1) {
    initImageHandlers();
    wxImage image(w, h);
    unsigned char* rgb = image.GetData();
    for (int i = 0; i < w * h * 3; ++i) rgb[i] = (unsigned char)(i * 7 + seed);
    if (alpha) {
        image.SetAlpha();
        for (int i = 0; i < w * h; ++i) image.GetAlpha()[i] = (unsigned char)(100 + i);
    }
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(size_t(out.GetSize()), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

struct Decoded {
    uint8_t* pixels = nullptr;
    bool alpha = false;
    int w = 0, h = 0, length = 0;
    ~Decoded() { delete[] pixels; }
};

void decode(const std::string& bytes, Decoded& d, int w = -1, int h = -1, bool bgra = false) {
    decodeImageFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), &d.pixels, &d.alpha,
                          &d.w, &d.h, &d.length, w, h, bgra);
}
}  // namespace

TEST(ImageDecode, LayoutsWithAndWithoutAlpha) {
    Decoded plain;
    decode(pngBytes(3, 2, false), plain);
    ASSERT_NE(plain.pixels, nullptr);
    EXPECT_EQ(plain.length, 24);
    EXPECT_FALSE(plain.alpha);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(plain.pixels[i], (uint8_t)(i * 7 + 1)) << i;
    for (int i = 18; i < 24; ++i) EXPECT_EQ(plain.pixels[i], 0) << i;

    Decoded swapped;
    decode(pngBytes(3, 2, false), swapped, -1, -1, true);
    EXPECT_EQ(swapped.pixels[0], plain.pixels[2]);
    EXPECT_EQ(swapped.pixels[2], plain.pixels[0]);

    Decoded withAlpha;
    decode(pngBytes(2, 2, true), withAlpha, -1, -1, true);
    ASSERT_NE(withAlpha.pixels, nullptr);
    EXPECT_TRUE(withAlpha.alpha);
    // Blue, green, red, alpha.
    EXPECT_EQ(withAlpha.pixels[0], (uint8_t)(2 * 7 + 1));
    EXPECT_EQ(withAlpha.pixels[1], (uint8_t)(1 * 7 + 1));
    EXPECT_EQ(withAlpha.pixels[2], (uint8_t)(0 * 7 + 1));
    EXPECT_EQ(withAlpha.pixels[3], 100);
    EXPECT_EQ(withAlpha.pixels[7], 101);
}

TEST(ImageDecode, ResizingAndRefusals) {
    Decoded big;
    decode(pngBytes(500, 300, false), big, 64, 64);
    EXPECT_EQ(big.w, 64);
    EXPECT_EQ(big.h, 64);
    Decoded own;
    decode(pngBytes(50, 30, false), own, -1, 64);  // only positive sizes resize
    EXPECT_EQ(own.w, 50);
    EXPECT_EQ(own.h, 30);
    Decoded zero;
    decode(pngBytes(50, 30, false), zero, 0, 0);
    EXPECT_EQ(zero.w, 50);

    LogCapture log;
    Decoded html;
    decode("<html><body>404 Not Found</body></html>", html);
    EXPECT_EQ(html.pixels, nullptr);
    EXPECT_EQ(html.w, 0);
    EXPECT_TRUE(log.contains("- - - [ERROR offline] NOT loaded image from memory stream"));

    // A header that announces 100000 x 100000 pixels is refused before anything is made.
    std::string huge = pngBytes(4, 4, false);
    const uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
    std::memcpy(huge.data() + 16, side, 4);
    std::memcpy(huge.data() + 20, side, 4);
    log.clear();
    auto start = std::chrono::steady_clock::now();
    Decoded refused;
    decode(huge, refused);
    EXPECT_EQ(refused.pixels, nullptr);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    EXPECT_TRUE(log.contains("- - - [ERROR offline] NOT loaded image from memory stream"));
    // What the toolkit takes for a GIF ("GIF8" and anything) announcing 20617 x 18254.
    const std::string gifLike("GIF87\n\x89PNG\r\n\x1a\na\x1a\x00\x00\x00\x0c,!BIH!Z\x00\x1d\x00\xf2\x001p", 34);
    start = std::chrono::steady_clock::now();
    Decoded notGif;
    decode(gifLike, notGif);
    EXPECT_EQ(notGif.pixels, nullptr);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    // "GIF" without a GIF signature (the toolkit's reader leaks on it).
    Decoded brokenGif;
    decode(std::string("GIF\0\0\0\0\0\0\0\0\0\0\0\0\x87", 16) + std::string(40, '\0'), brokenGif);
    EXPECT_EQ(brokenGif.pixels, nullptr);
    // Sides within the limit but too many pixels together (a PCX of 16000 x 16000).
    std::string pcx(128, '\0');
    pcx[0] = 0x0A;
    pcx[1] = 5;
    pcx[2] = 1;
    pcx[3] = 8;
    pcx[8] = char(0x7F);
    pcx[9] = char(0x3E);
    pcx[10] = char(0x7F);
    pcx[11] = char(0x3E);
    Decoded bigPcx;
    decode(pcx, bigPcx);
    EXPECT_EQ(bigPcx.pixels, nullptr);
    // No reader's signature: refused at once. (Tried reader by reader, this was taken
    // for a TGA picture of 49601 x 49601 pixels once a reader before had given up.)
    const std::string unknown("G\0IF\0\0F\xc1\xc1\xc1\xc1G\0\xf0\xb5\xbd\x10JF\x01\0\xc1\xc1\xe1"
                              "\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1\x89PNG\r\n\x1a\n"
                              "\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xc1",
                              51);
    start = std::chrono::steady_clock::now();
    Decoded noSignature;
    decode(unknown, noSignature);
    EXPECT_EQ(noSignature.pixels, nullptr);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
    // PNM headers: the toolkit's reader divided by a largest sample value of 0.
    struct Pnm {
        std::string bytes;
        bool decodes;
    };
    const Pnm pnms[] = {
        {"P3\n2 1\n255\n255 0 0 0 0 255\n", true},
        {"P3 # a comment\n2 1 255 255 0 0 0 0 255\n", true},
        {"P6\n1 1\n255\n\xff\x00\x00", true},
        {std::string("P3\t-\r5\r5\0\0\0\0\x02\0\0\0\0\0\0\x02\0\0", 22), false},
        {"P3\n2 1\n0\n1 1 1 1 1 1\n", false},
        {"P3\n2 1\n70000\n1 1 1 1 1 1\n", false},
        {"P32 1 255\n1 1 1 1 1 1\n", false},
        {"P7\nWIDTH 1\n", false},
    };
    // A GIF frame whose LZW code size is 12 or more overflowed the toolkit's tables;
    // sizes 1..8 still decode.
    for (int bits : {2, 8, 9, 12, 94, 0}) {
        std::string gif("GIF89a\x02\0\x02\0\x80\0\0" "\0\0\0\xff\xff\xff", 19);
        gif += std::string("\x2c\0\0\0\0\x02\0\x02\0\0", 10);
        gif += char(bits);
        gif += std::string("\x02\x44\x01\0\x3b", 5);
        Decoded g;
        decode(gif, g);
        if (bits >= 1 && bits <= 8) continue;  // whatever the toolkit makes of the codes
        EXPECT_EQ(g.pixels, nullptr) << bits;
    }
    for (const Pnm& p : pnms) {
        Decoded pnm;
        decode(p.bytes, pnm);
        EXPECT_EQ(pnm.pixels != nullptr, p.decodes) << p.bytes;
    }
    TempDir dir;
    writeFileBytes(dir.file("huge.png"), huge);
    uint8_t** frames = nullptr;
    int count = 0, w = 0, h = 0;
    bool alpha = false;
    decodeImageFile(dir.file("huge.png").c_str(), &frames, &count, &alpha, &w, &h, false);
    EXPECT_EQ(frames, nullptr);
    EXPECT_TRUE(log.contains("NOT loaded image '" + dir.file("huge.png") + "'"));
}

TEST(ImageDecode, AnimatedGifFramesAreComposedAtTheirOffsets) {
    const std::string gif = readFileBytes(std::string(QOVA_TEST_DATA_DIR) + "/gui/offset_frames.gif");
    ASSERT_FALSE(gif.empty());
    TempDir dir;
    writeFileBytes(dir.file("cover.GIF"), gif);
    writeFileBytes(dir.file("cover.gif.png"), gif);
    uint8_t** frames = nullptr;
    int count = 0, w = 0, h = 0;
    bool alpha = false;
    decodeImageFile(dir.file("cover.GIF").c_str(), &frames, &count, &alpha, &w, &h, false);
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);
    EXPECT_TRUE(alpha);
    auto px = [&](int f, int x, int y) {
        const uint8_t* p = frames[f] + (size_t(y) * 100 + size_t(x)) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(0, 50, 50), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(px(1, 50, 50), (std::vector<int>{0, 0, 255, 255}));   // the small frame at (40, 40)
    EXPECT_EQ(px(1, 40, 40), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(px(1, 39, 50), (std::vector<int>{255, 0, 0, 255}));   // the first frame shows around it
    EXPECT_EQ(px(1, 60, 60), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(px(1, 5, 5), (std::vector<int>{255, 0, 0, 255}));
    freeImageFrames(frames, count);

    decodeImageFile(dir.file("cover.gif.png").c_str(), &frames, &count, &alpha, &w, &h, false);
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(count, 1);  // not read as an animation
    freeImageFrames(frames, count);
}
