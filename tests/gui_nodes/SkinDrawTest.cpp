// Drawing the skin under a real OpenGL context: skin image textures per frame and
// their replacement, the draw pass read back as pictures, outlines of highlight and
// learn mode, graphics release and re-creation, the close path and the line list.
#include "common/MvAttributeList.h"
#include "support/TestPaths.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvImageDecode.h"
#include "gui/MvLineList.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBackImage.h"
#include "gui_nodes/MvNodeFactory.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int kW = 64, kH = 64;

GLTestContext* glContext() {
    static GLTestContext* context = [] {
        auto* c = new GLTestContext;
        if (!c->open(kW, kH)) {
            delete c;
            return static_cast<GLTestContext*>(nullptr);
        }
        return c;
    }();
    return context;
}

// A skin image file: the left half red, the right half green, opaque.
std::string writeSkinPng(const TempDir& dir, const std::string& name, unsigned char r = 255, unsigned char g = 0) {
    initImageHandlers();
    wxImage image(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool left = x < kW / 2;
            image.SetRGB(x, y, left ? r : 0, left ? g : 255, 0);
        }
    image.SetAlpha();
    std::memset(image.GetAlpha(), 255, size_t(kW * kH));
    const std::string path = dir.file(name);
    image.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
    return path;
}

void place(MvDrawNode* n, float x, float y, float w, float h) {
    MvAttributeList a;
    a.add("posx", std::to_string(x).c_str());
    a.add("posy", std::to_string(y).c_str());
    a.add("width", std::to_string(w).c_str());
    a.add("height", std::to_string(h).c_str());
    n->loadAttributes(&a);
}

using Px = std::vector<uint8_t>;
std::array<int, 4> at(const Px& px, int x, int y) {
    size_t i = (size_t(y) * kW + size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

// Whether any pixel within one of (x, y) has some blue (outlines are blue or red).
bool litNear(const Px& px, int x, int y, int channel = 2, int width = kW) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= width || yy >= width) continue;
            if (px[(size_t(yy) * size_t(width) + size_t(xx)) * 4 + size_t(channel)] > 0) return true;
        }
    return false;
}

int countColour(const Px& px, std::array<int, 3> rgb, int tolerance = 8) {
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        n += std::abs(px[i] - rgb[0]) <= tolerance && std::abs(px[i + 1] - rgb[1]) <= tolerance &&
             std::abs(px[i + 2] - rgb[2]) <= tolerance;
    return n;
}

class SkinDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl = glContext();
        if (!gl) FAIL() << "no OpenGL 3.3 core context";
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        manager->screenWidth = kW;
        manager->screenHeight = kH;
        place(manager->root, 0, 0, kW, kH);  // the root shows the whole image
    }
    void TearDown() override {
        if (!manager) return;
        manager->root->removeAllChildren(true);
        manager->releaseAllGraphics();
        manager.reset();
        deleteDeferredGLObjects();
    }
    Px pass() {
        Px px(size_t(kW * kH * 4));
        EXPECT_TRUE(manager->drawSkinToPixels(kW, kH, px.data()));
        return px;
    }
    GLTestContext* gl = nullptr;
    std::unique_ptr<MvSkinManager> manager;
    TempDir dir;
};
}  // namespace

TEST_F(SkinDrawTest, FramesBecomeTexturesAndReplaceEachOther) {
    LogCapture log;
    EXPECT_EQ(countColour(pass(), {0, 0, 0}), kW * kH);  // no skin image: nothing, not even the hint
    const int baseline = liveTextureCount();
    ASSERT_TRUE(manager->loadMainTexture(MvString(writeSkinPng(dir, "a.png").c_str())));
    Px px = pass();
    EXPECT_EQ(at(px, 5, 5), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(px, 60, 5), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(manager->getFrameTextureCount(), 1);
    EXPECT_TRUE(log.contains("creating main texture (actual image size=64x64) alpha=0, animation=0"));

    // Three frames: three textures; the nodes draw from the first (red).
    log.clear();
    ASSERT_TRUE(manager->loadMainTexture(MvString((std::string(QOVA_TEST_DATA_DIR) + "/gui/three_frames.gif").c_str())));
    EXPECT_EQ(manager->getFrameCount(), 3);
    pass();
    EXPECT_EQ(manager->getFrameTextureCount(), 3);
    int lines = 0;
    for (const auto& l : log.lines()) lines += l.find("creating main texture (actual image size=16x16)") == 0;
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(liveTextureCount(), baseline + 3);  // the pass's own target is gone again

    // Two loads between passes: every old texture goes, none leaks.
    ASSERT_TRUE(manager->loadMainTexture(MvString(writeSkinPng(dir, "b.png", 0, 0).c_str())));
    ASSERT_TRUE(manager->loadMainTexture(MvString(writeSkinPng(dir, "c.png", 0, 0).c_str())));
    px = pass();
    EXPECT_EQ(manager->getFrameTextureCount(), 1);
    EXPECT_EQ(liveTextureCount(), baseline + 1);
    EXPECT_EQ(at(px, 5, 5), (std::array<int, 4>{0, 0, 0, 255}));

    // A truncated file fails; the previous image is still drawn and its masks still hit.
    std::string good = readFileBytes(writeSkinPng(dir, "d.png"));
    ASSERT_TRUE(manager->loadMainTexture(MvString(dir.file("d.png").c_str())));
    pass();
    writeFileBytes(dir.file("broken.png"), good.substr(0, good.size() / 3));
    EXPECT_FALSE(manager->loadMainTexture(MvString(dir.file("broken.png").c_str())));
    EXPECT_FALSE(manager->loadMainTexture(MvString(dir.file("missing.png").c_str())));
    EXPECT_TRUE(log.contains("error: loadMainTexture: file does not exist '" + dir.file("missing.png") + "'"));
    px = pass();
    EXPECT_EQ(at(px, 5, 5), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(manager->getMaskValue(5, 5), 85);    // red: (255 + 0 + 0) / 3
    EXPECT_EQ(manager->getMaskValue(60, 5), 85);   // green
}

TEST_F(SkinDrawTest, ReleasedGraphicsComeBackIdentical) {
    ASSERT_TRUE(manager->loadMainTexture(MvString(writeSkinPng(dir, "a.png").c_str())));
    // A custom solid node of the skin (the manager owns it).
    MvDrawNode& solid = *manager->createNode(5, 9001, -1, manager->root, true);
    manager->addCustomNode(&solid);
    MvAttributeList a;
    a.add("posx", "10");
    a.add("posy", "20");
    a.add("width", "30");
    a.add("height", "10");
    a.add("color", "#3060C0");
    solid.loadAttributes(&a);
    const Px before = pass();
    EXPECT_EQ(at(before, 20, 25), (std::array<int, 4>{0x30, 0x60, 0xC0, 255}));
    manager->releaseAllGraphics();
    EXPECT_EQ(manager->getFrameTextureCount(), 0);
    EXPECT_EQ(solid.getTexture(), nullptr);
    const Px after = pass();
    EXPECT_EQ(after, before);
    manager->root->removeAllChildren(true);
}

TEST_F(SkinDrawTest, OutlinesOfLearnAndHighlightModes) {
    ASSERT_TRUE(manager->loadMainTexture(MvString(writeSkinPng(dir, "black.png", 0, 0).c_str())));
    manager->setSkinImage(nullptr, 0, 0, false);
    // Black everywhere: an image whose both halves are black.
    auto group = std::make_unique<MvDrawNode>(manager.get(), manager->root, 1.0f, 9100, -1, -1);
    group->nodeType = 25;
    place(group.get(), 2, 2, 40, 40);
    auto button = std::make_unique<MvDrawNode>(manager.get(), group.get(), 1.0f, 9101, -1, -1);
    place(button.get(), 4, 4, 10, 10);
    button->setLearnable(true);
    auto slider = std::make_unique<MvDrawNode>(manager.get(), manager->root, 1.0f, 9102, -1, -1);
    place(slider.get(), 44, 4, 16, 30);
    auto underSlider = std::make_unique<MvDrawNode>(manager.get(), slider.get(), 1.0f, 9103, -1, -1);
    place(underSlider.get(), 46, 6, 8, 8);
    underSlider->setLearnable(true);

    manager->setLearnMode(true);
    Px px = pass();
    const std::array<int, 3> blue{84, 84, 255}, red{255, 84, 84};
    EXPECT_GT(countColour(px, blue, 2), 30);       // the button's outline
    EXPECT_TRUE(litNear(px, 4, 9));                // its left edge
    EXPECT_FALSE(litNear(px, 2, 20));              // not the group's
    EXPECT_FALSE(litNear(px, 44, 20));             // not the slider
    EXPECT_FALSE(litNear(px, 46, 10));             // nor anything below it
    manager->setLearnTarget(button.get());
    px = pass();
    EXPECT_GT(countColour(px, red, 2), 30);        // once more in red
    manager->setLearnMode(false);
    manager->setLearnTarget(nullptr);

    // Highlight mode: every visible node, invisible subtrees not.
    manager->highlightAllControls = true;
    slider->setVisible(false, false);
    px = pass();
    EXPECT_TRUE(litNear(px, 2, 30));    // the group
    EXPECT_FALSE(litNear(px, 44, 20));  // the hidden slider
    EXPECT_FALSE(litNear(px, 46, 10));  // and what is below it
    manager->highlightAllControls = false;
    manager->root->removeAllChildren(true);
}

TEST_F(SkinDrawTest, ThousandOutlinedNodesDrawEveryLine) {
    ASSERT_TRUE(manager->loadMainTexture(MvString(writeSkinPng(dir, "black.png", 0, 0).c_str())));
    // 1000 nodes of 2 x 2 units, 4 apart, in a 256 x 256 skin: 4000 lines, more than
    // one batch holds; every node's outline must show.
    constexpr int kSide = 256;
    manager->screenWidth = manager->screenHeight = kSide;
    place(manager->root, 0, 0, 0, 0);  // the root adds no outline of its own here
    std::vector<std::unique_ptr<MvDrawNode>> owned;
    for (int i = 0; i < 1000; ++i) {
        auto n = std::make_unique<MvDrawNode>(manager.get(), manager->root, 1.0f, 20000 + i, -1, -1);
        place(n.get(), float(2 + 4 * (i % 60)), float(2 + 4 * (i / 60)), 2, 2);
        owned.push_back(std::move(n));
    }
    manager->highlightAllControls = true;
    Px px(size_t(kSide * kSide * 4));
    ASSERT_TRUE(manager->drawSkinToPixels(kSide, kSide, px.data()));
    int lit = 0;
    for (int i = 0; i < 1000; ++i) lit += litNear(px, 3 + 4 * (i % 60), 3 + 4 * (i / 60), 2, kSide);
    EXPECT_EQ(lit, 1000);
    manager->highlightAllControls = false;
    manager->root->removeAllChildren(true);
}

TEST_F(SkinDrawTest, ThreeHundredFramesAtMost) {
    LogCapture log;
    ASSERT_TRUE(manager->loadMainTexture(MvString((std::string(QOVA_TEST_DATA_DIR) + "/gui/frames_301.gif").c_str())));
    EXPECT_EQ(manager->getFrameCount(), 300);
    int dropped = 0;
    for (const auto& l : log.lines()) dropped += l.find("has 301 frames") != std::string::npos;
    EXPECT_EQ(dropped, 1);
    pass();
    EXPECT_EQ(manager->getFrameTextureCount(), 300);
}

TEST_F(SkinDrawTest, ClosingReleasesEverythingAndDrawsNoMore) {
    const int baseline = liveTextureCount();
    ASSERT_TRUE(manager->loadMainTexture(MvString(writeSkinPng(dir, "a.png").c_str())));
    MvDrawNode* solid = manager->createNode(5, 9001, -1, manager->root, true);
    manager->addCustomNode(solid);
    place(solid, 0, 0, 8, 8);
    pass();
    EXPECT_GT(liveTextureCount(), baseline);
    manager->closeGraphics();
    EXPECT_EQ(liveTextureCount(), baseline);
    Px px = pass();
    EXPECT_EQ(countColour(px, {0, 0, 0}), kW * kH);
    EXPECT_EQ(liveTextureCount(), baseline);
    manager->root->removeAllChildren(true);
}

TEST_F(SkinDrawTest, LineListDrawsOnceAndKeepsCoordinatesOnThisEngine) {
    auto target = std::unique_ptr<MvTexture>(createTexture(0, 1.0f));
    ASSERT_EQ(target->initDrawToTexture(kW, kH, kPixelFormat32), 1);
    ASSERT_EQ(target->drawToTexture(true), 1);
    setRenderViewSize(kW, kH);
    setLineScale(2.0f);
    setLineStyle(1, 1, 1, 1, 1);
    beginLines();
    addLine(10, 10, 20, 10);
    EXPECT_EQ(lineBatchCount(), 2);
    drawLines();
    EXPECT_EQ(lineBatchCount(), 0);
    drawLines();  // nothing left to draw
    target->drawToTexture(false);
    Px px(size_t(kW * kH * 4));
    ASSERT_TRUE(target->getContent(px.data(), kW, kH));
    EXPECT_TRUE(litNear(px, 15, 10, 0));   // at its own coordinates, not doubled
    EXPECT_FALSE(litNear(px, 30, 20, 0));
    setLineScale(1.0f);
}
