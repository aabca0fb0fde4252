// Screenshots of the default skin through the real render loop: not blank at 1280 x 720
// and 1920 x 1080, the two sizes alike once the larger is scaled down, and a button's
// hover and pressed looks appearing in the next picture. The pictures are kept in
// "test-artefacts/skinshots" below the build folder.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/tables/MvNodeTables.h"
#include "tools/skingen/SkinLayout.h"
#include "tools/skingen/SkinShot.h"
#include "tools/skingen/SkinWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace skingen;

namespace {

// A relative path, so the pictures land below the working directory. SetUpTestSuite creates both
// levels and ignores the error if they already exist.
const char* const kArtefacts = "test-artefacts/skinshots";

// Returns the first attribute with this name, converted by atoi (so text that is not a number
// gives 0), or -1 if there is none.
int attrInt(const Element& e, const std::string& name) {
    for (const auto& [n, v] : e.attrs)
        if (n == name) return std::atoi(v.c_str());
    return -1;
}

// Returns the first layout element with this action and deck. When there is none, a non-fatal
// failure is recorded and a default Element is returned, so the caller goes on with its default
// rectangle.
const Element& element(const std::string& action, int deck) {
    for (const Element& e : defaultLayout().elements)
        if (e.action == action && e.deck == deck) return e;
    static Element none;
    ADD_FAILURE() << action << " is not placed";
    return none;
}

// Mean absolute difference per channel between a region of the picture and a region of
// the skin image (both in pixels, same size).
double regionDifference(const SkinShotImage& a, int ax, int ay, const SkinShotImage& b, int bx, int by, int w, int h) {
    // Only RGB is compared, with no bounds checks. One pixel whose red differs by 30 gives 30 / 3
    // = 10.
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint8_t pa = a.rgba[(size_t(ay + y) * size_t(a.width) + size_t(ax + x)) * 4 + size_t(c)];
                const uint8_t pb = b.rgba[(size_t(by + y) * size_t(b.width) + size_t(bx + x)) * 4 + size_t(c)];
                sum += std::abs(int(pa) - int(pb));
            }
    return sum / (double(w) * h * 3);
}

// The picture scaled down by 1.5 with area weights (every 3 x 3 block becomes 2 x 2).
SkinShotImage downscale(const SkinShotImage& s) {
    SkinShotImage d;
    d.width = s.width * 2 / 3;
    d.height = s.height * 2 / 3;
    d.rgba.assign(size_t(d.width) * size_t(d.height) * 4, 255);
    // Even output pixels weigh source columns 1, 0.5, 0 of their 3-pixel block, and odd ones weigh
    // 0, 0.5, 1. Each axis sums to 1.5, hence the divisor 2.25. Width 1920 becomes 1280 and height
    // 1080 becomes 720, and alpha stays 255.
    const double w[2][3] = {{1.0, 0.5, 0.0}, {0.0, 0.5, 1.0}};
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                const int sx = (x / 2) * 3, sy = (y / 2) * 3;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        sum += w[y % 2][j] * w[x % 2][i] *
                               s.rgba[(size_t(sy + j) * size_t(s.width) + size_t(sx + i)) * 4 + size_t(c)];
                // A uniform source of 90 sums to 90 * 2.25 and comes back as 90.
                d.rgba[(size_t(y) * size_t(d.width) + size_t(x)) * 4 + size_t(c)] = uint8_t(std::lround(sum / 2.25));
            }
    return d;
}

class SkinShotTest : public ::testing::Test {
protected:
    // The skin is generated once for the suite. The error text is dropped here, and each test's
    // SetUp only checks generated_.
    static void SetUpTestSuite() {
        initImageHandlers();
        registerStandardNodeClasses();
        dir_ = new TempDir();
        std::string error;
        generated_ = generateSkin(dir_->path(), &error);
        ::mkdir("test-artefacts", 0755);
        ::mkdir(kArtefacts, 0755);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "no display";
        ASSERT_TRUE(generated_);
    }
    static std::string xml() { return dir_->file(skinXmlFileName()); }
    static std::string image(const std::string& suffix) { return dir_->file(std::string(kSkinFileBase) + suffix); }

    // Each call opens a fresh shooter at the given size and saves the picture under its size. All
    // checks are non-fatal, so a failed shot still returns an image, possibly empty.
    static SkinShotImage shoot(int width, int height) {
        SkinShooter shooter;
        std::string error;
        SkinShotImage shot;
        EXPECT_TRUE(shooter.open(xml(), width, height, &error)) << error;
        EXPECT_TRUE(shooter.shoot(&shot, &error)) << error;
        const std::string name = std::string(kArtefacts) + "/skin_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
        EXPECT_TRUE(writePng(shot, name, &error)) << error;
        return shot;
    }

    static TempDir* dir_;
    static bool generated_;
};
TempDir* SkinShotTest::dir_ = nullptr;
bool SkinShotTest::generated_ = false;

}  // namespace

TEST_F(SkinShotTest, BothSizesShowTheWholeSkinAlike) {
    const SkinShotImage small = shoot(1280, 720);
    const SkinShotImage large = shoot(1920, 1080);
    ASSERT_EQ(small.width, 1280);
    ASSERT_EQ(small.height, 720);
    ASSERT_EQ(large.width, 1920);
    ASSERT_EQ(large.height, 1080);
    // At least 16 colours in the whole picture, as a guard against a blank or single-colour
    // screen.
    EXPECT_GE(small.distinctColours(), 16);
    EXPECT_GE(large.distinctColours(), 16);
    // No part of the screen is a blank area: the decks, the mixer, the library.
    struct Area {
        const char* name;
        int x, y, w, h;
    } areas[] = {{"deck 1", 0, 24, 500, 204},     {"deck 2", 780, 24, 500, 204}, {"deck 3", 0, 230, 500, 204},
                 {"deck 4", 780, 230, 500, 204}, {"mixer", 502, 24, 276, 410},  {"browser", 0, 434, 780, 286}};
    // The areas are in 1280 x 720 coordinates and are scaled by 3/2 for the larger shot: deck 2 at
    // x 780, width 500 becomes x 1170, width 750.
    for (const Area& a : areas) {
        EXPECT_GE(small.distinctColours(a.x, a.y, a.w, a.h), 8) << a.name;
        EXPECT_GE(large.distinctColours(a.x * 3 / 2, a.y * 3 / 2, a.w * 3 / 2, a.h * 3 / 2), 8) << a.name;
    }
    // After the 1.5 reduction, the mean per-channel difference from the small shot must stay under
    // 6 of 255.
    const SkinShotImage scaled = downscale(large);
    const double difference = regionDifference(scaled, 0, 0, small, 0, 0, 1280, 720);
    RecordProperty("mean_abs_difference_1920_to_1280", std::to_string(difference));
    EXPECT_LT(difference, 6.0);
}

TEST_F(SkinShotTest, HoverAndPressShowTheButtonsLooksInTheNextPicture) {
    SkinShotImage atlas;
    // The atlas is the generated 1280 skin image. The button's normal look sits at its own screen
    // rectangle, and its hover and pressed looks at the overx/overy and downx/downy attributes.
    ASSERT_TRUE(readPng(image("_1280.png"), &atlas));
    const Element& cue = element("cfg", -1);
    const int inset = 3;  // the rounded corners blend with what lies below
    // The inner rectangle, 3 pixels in from each side.
    const int w = cue.r.w - 2 * inset, h = cue.r.h - 2 * inset;
    auto matches = [&](const SkinShotImage& shot, int sx, int sy) {
        return regionDifference(shot, cue.r.x + inset, cue.r.y + inset, atlas, sx + inset, sy + inset, w, h);
    };

    SkinShooter shooter;
    std::string error;
    ASSERT_TRUE(shooter.open(xml(), 1280, 720, &error)) << error;
    SkinShotImage up, over, down, released;
    ASSERT_TRUE(shooter.shoot(&up, &error)) << error;
    // The centre of the button, where every mouse event below lands.
    const float cx = cue.r.x + cue.r.w / 2.0f, cy = cue.r.y + cue.r.h / 2.0f;
    shooter.manager().onMouse(5, cx, cy, -1, false, 0, 0);  // the pointer moves onto the button
    ASSERT_TRUE(shooter.shoot(&over, &error)) << error;
    shooter.manager().onMouse(0, cx, cy, 0, true, 0, 0);  // left button down
    ASSERT_TRUE(shooter.shoot(&down, &error)) << error;
    shooter.manager().onMouse(1, cx, cy, 0, false, 0, 0);  // and up again, still hovering
    ASSERT_TRUE(shooter.shoot(&released, &error)) << error;
    std::string name = std::string(kArtefacts) + "/setup_";
    writePng(over, name + "over.png", &error);
    writePng(down, name + "down.png", &error);

    // The five differences are written to the test report even when the test passes, so a
    // threshold can be tuned from recorded values.
    RecordProperty("up_vs_up", std::to_string(matches(up, cue.r.x, cue.r.y)));
    RecordProperty("over_vs_over", std::to_string(matches(over, attrInt(cue, "overx"), attrInt(cue, "overy"))));
    RecordProperty("over_vs_up", std::to_string(matches(over, cue.r.x, cue.r.y)));
    RecordProperty("down_vs_down", std::to_string(matches(down, attrInt(cue, "downx"), attrInt(cue, "downy"))));
    RecordProperty("down_vs_over", std::to_string(matches(down, attrInt(cue, "overx"), attrInt(cue, "overy"))));
    // Under 4 counts as the same picture and over 8 as clearly another. The gap keeps text
    // smoothing from deciding the result.
    EXPECT_LT(matches(up, cue.r.x, cue.r.y), 4.0);
    EXPECT_LT(matches(over, attrInt(cue, "overx"), attrInt(cue, "overy")), 4.0);
    EXPECT_GT(matches(over, cue.r.x, cue.r.y), 8.0);
    EXPECT_LT(matches(down, attrInt(cue, "downx"), attrInt(cue, "downy")), 4.0);
    EXPECT_GT(matches(down, attrInt(cue, "overx"), attrInt(cue, "overy")), 8.0);
    // After the release, with the pointer still on the button, the hover look returns.
    EXPECT_LT(matches(released, attrInt(cue, "overx"), attrInt(cue, "overy")), 4.0);
}

// A button the program lights through its hover picture (deck 1's play button) keeps its
// look under the pointer, and shows its lit picture, clearly brighter, once the program
// sets it.
TEST_F(SkinShotTest, ProgramLitButtonIgnoresThePointerAndShowsItsLitPicture) {
    SkinShotImage atlas;
    ASSERT_TRUE(readPng(image("_1280.png"), &atlas));
    const Element& play = element("deck_play_pause", 0);
    // The lamp flag must be set, because the lit look checked below is the element's over picture.
    ASSERT_TRUE(play.lamp);
    const int inset = 3;
    const int w = play.r.w - 2 * inset, h = play.r.h - 2 * inset;
    auto matches = [&](const SkinShotImage& shot, int sx, int sy) {
        return regionDifference(shot, play.r.x + inset, play.r.y + inset, atlas, sx + inset, sy + inset, w, h);
    };
    // Brightness of the button's face in a picture: the median of its inner pixels,
    // which are mostly face, not caption.
    auto brightness = [&](const SkinShotImage& shot) {
        std::vector<double> luma;
        for (int y = play.r.y + inset; y < play.r.y + play.r.h - inset; ++y)
            for (int x = play.r.x + inset; x < play.r.x + play.r.w - inset; ++x) {
                const uint8_t* p = &shot.rgba[(size_t(y) * size_t(shot.width) + size_t(x)) * 4];
                // Brightness uses the usual 0.299, 0.587 and 0.114 luma weights on RGB.
                luma.push_back(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
            }
        // nth_element puts the median at size / 2; for an even count that is the upper of the two
        // middle values.
        std::nth_element(luma.begin(), luma.begin() + luma.size() / 2, luma.end());
        return luma[luma.size() / 2];
    };

    SkinShooter shooter;
    std::string error;
    ASSERT_TRUE(shooter.open(xml(), 1280, 720, &error)) << error;
    // The node is looked up by id with deck 0, the same element the layout placed as deck 1's play
    // button.
    auto* node = dynamic_cast<MvNodeButton*>(
        shooter.manager().getNode(getNodeIdByName("deck_play_pause"), 0));
    ASSERT_NE(node, nullptr);
    const float cx = play.r.x + play.r.w / 2.0f, cy = play.r.y + play.r.h / 2.0f;
    shooter.manager().onMouse(5, cx, cy, -1, false, 0, 0);  // the pointer moves onto the button
    SkinShotImage pointed, lit, dark;
    ASSERT_TRUE(shooter.shoot(&pointed, &error)) << error;
    // setOver(true) stands for the program lighting the button, and setOver(false) turns it off
    // again.
    node->setOver(true);
    ASSERT_TRUE(shooter.shoot(&lit, &error)) << error;
    node->setOver(false);
    ASSERT_TRUE(shooter.shoot(&dark, &error)) << error;
    writePng(lit, std::string(kArtefacts) + "/deck1_play_lit.png", &error);

    EXPECT_LT(matches(pointed, play.r.x, play.r.y), 4.0) << "the pointer shows another picture";
    EXPECT_LT(matches(lit, attrInt(play, "overx"), attrInt(play, "overy")), 4.0);
    EXPECT_LT(matches(dark, play.r.x, play.r.y), 4.0);
    RecordProperty("play_dark_brightness", std::to_string(brightness(dark)));
    RecordProperty("play_lit_brightness", std::to_string(brightness(lit)));
    // The lit face's median brightness must be at least 40 above the dark face's.
    EXPECT_GT(brightness(lit) - brightness(dark), 40.0);
}
