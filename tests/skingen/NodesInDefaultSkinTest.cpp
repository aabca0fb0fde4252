// The generated default skin drawn under a real OpenGL context: the crossfader curve
// dragged through the skin manager's mouse input, the effect pad of deck A dragged,
// the video preview showing a texture handed over as the video renderer does; texts,
// a scrolling title, typing into the search box, and a drop-down's menu and caption.
#include "common/MvString.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeCFCurve.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeEditText.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeGrid.h"
#include "gui_nodes/MvNodeText.h"
#include "gui_nodes/MvNodeVideo.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"
#include "tools/skingen/SkinLayout.h"
#include "tools/skingen/SkinWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using namespace skingen;

namespace {
// Screen size for the skin load and for every drawn frame. Each frame buffer holds kW * kH pixels
// of 4 bytes each, and at() reads only the first three bytes of a pixel.
constexpr int kW = 1280, kH = 720;

// Records the first argument of each curvePressed call. It is a global because the callback is a
// plain function pointer with no user pointer. Each test clears it before the drag.
std::vector<int> g_curve;
void curvePressed(int v, int, int, MvDrawNode*) { g_curve.push_back(v); }
// One {value, x, y} entry per padReported call, in call order, for comparison with the expected
// press, move and release reports.
std::vector<std::array<int, 3>> g_pad;
void padReported(int v, int x, int y, int, int, int, MvDrawNode*) { g_pad.push_back({v, x, y}); }

// The drop-downs' menu: records where it pops up; the test chooses for the user.
struct MenuRecord {
    // These are the callback and pointer the skin passes to the menu maker. The test calls
    // choice(user, index) itself, in place of a user picking an item.
    MvDropDownChoice choice = nullptr;
    void* user = nullptr;
    std::vector<std::array<float, 2>> popups;
};
// The menu owns its MenuRecord and deletes it with itself. getItemText answers an empty string for
// any index outside the added items.
class TestMenu : public MvDropDownMenu {
public:
    explicit TestMenu(MenuRecord* r) : record(r) {}
    ~TestMenu() override { delete record; }
    void addItem(const MvString& text) override { items.push_back(text); }
    void clear() override { items.clear(); }
    MvString getItemText(int index) override {
        return index >= 0 && index < int(items.size()) ? items[size_t(index)] : MvString();
    }
    // Only records where the menu would open; nothing is shown.
    void popup(float x, float y) override { record->popups.push_back({x, y}); }
    MenuRecord* record;
    std::vector<MvString> items;
};
// SetUp installs this function as the drop-down menu maker. Each call makes a fresh record, which
// the returned menu then owns.
MvDropDownMenu* makeTestMenu(MvSkinManager*, MvDrawNode*, int, int, MvDropDownChoice choice, void* user) {
    auto* r = new MenuRecord;
    r->choice = choice;
    r->user = user;
    return new TestMenu(r);
}

// Each test gets a new GL context and a new MvSkinManager. All tests share one skin generated into
// a static TempDir.
struct DefaultSkinNodes : ::testing::Test {
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, and
        // TearDown returns early while manager is null.
        if (!gl.open(kW, kH)) FAIL() << "no OpenGL 3.3 core context";
        setDropDownMenuMaker(&makeTestMenu);
        initImageHandlers();
        registerStandardNodeClasses();
        // Generation runs only for the first test. If it fails, dir is already set and generated
        // stays false, so every later test stops at the ASSERT below without trying again.
        if (!dir) {  // one generated skin for all tests
            dir = new TempDir();
            std::string error;
            generated = generateSkin(dir->path(), &error);
            EXPECT_TRUE(generated) << error;
        }
        ASSERT_TRUE(generated);
        manager = std::make_unique<MvSkinManager>(nullptr);
        ASSERT_TRUE(manager->loadSkin(MvString(dir->file(skinXmlFileName()).c_str()),
                                      MvString(dir->file(std::string(kSkinFileBase) + "_1280.png").c_str()), kW, kH));
    }
    // The menu maker is cleared first. Graphics are released while the fixture's GL context is
    // still open, and deferred GL objects are deleted only after the manager is gone.
    void TearDown() override {
        setDropDownMenuMaker(nullptr);
        if (!manager) return;
        manager->releaseAllGraphics();
        manager.reset();
        deleteDeferredGLObjects();
    }
    // The time is passed on to drawing; the marquee test draws at 0.0 and at 0.5 to see the title
    // move.
    std::vector<uint8_t> frame(double seconds) {
        std::vector<uint8_t> px(size_t(kW) * kH * 4);
        EXPECT_TRUE(manager->drawSkinToPixels(kW, kH, px.data(), seconds));
        return px;
    }
    // Counts pixels inside the node's rectangle whose RGB differs, ignoring alpha. The bounds are
    // truncated: posx 10.5 with width 20 gives columns 10 up to, but not including, int(30.5) =
    // 30.
    static int differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const MvDrawNode* n) {
        int count = 0;
        for (int y = int(n->posy); y < int(n->posy + n->height); ++y)
            for (int x = int(n->posx); x < int(n->posx + n->width); ++x)
                count += at(a, float(x), float(y)) != at(b, float(x), float(y));
        return count;
    }
    // Makes the node and every ancestor visible so the node is drawn and hit by the mouse. The
    // deck is passed as is to getNodeSlotByName, and nullptr comes back when the manager has no
    // such node.
    MvDrawNode* shown(const char* name, int deck) {
        MvDrawNode* n = manager->getNode(getNodeSlotByName(name, deck));
        if (!n) return nullptr;
        for (MvDrawNode* p = n; p; p = p->parent) p->setVisible(true, false);  // e.g. a tab that is not chosen
        return n;
    }
    std::vector<uint8_t> frame() {
        std::vector<uint8_t> px(size_t(kW) * kH * 4);
        EXPECT_TRUE(manager->drawSkinToPixels(kW, kH, px.data()));
        return px;
    }
    // The byte offset is (y * kW + x) * 4 with truncated coordinates: (2, 1) gives (1280 + 2) * 4
    // = 5128. There is no bounds check, so callers pass points on the screen.
    static std::array<int, 3> at(const std::vector<uint8_t>& px, float x, float y) {
        const size_t i = (size_t(y) * kW + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
    // True only when every pixel of the node's rectangle has the same RGB in both frames.
    static bool sameRect(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const MvDrawNode* n) {
        for (int y = int(n->posy); y < int(n->posy + n->height); ++y)
            for (int x = int(n->posx); x < int(n->posx + n->width); ++x)
                if (at(a, float(x), float(y)) != at(b, float(x), float(y))) return false;
        return true;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    GLTestContext gl;
    // The fields are static because gtest builds a new fixture for each test; the suite teardown
    // deletes the folder after the last test.
    static inline TempDir* dir = nullptr;
    static inline bool generated = false;
    std::unique_ptr<MvSkinManager> manager;
};
}  // namespace

TEST_F(DefaultSkinNodes, CurveDragChangesTheCurveAndReportsIt) {
    auto* curve = dynamic_cast<MvNodeCFCurve*>(shown("cfcurve", -1));
    ASSERT_NE(curve, nullptr);
    curve->onPress = &curvePressed;
    g_curve.clear();
    const auto before = frame();
    // The left curve's first free point sits at (0.4, 0) of the node.
    const float x = curve->posx + 0.4f * curve->width, y = curve->posy + 1;
    // The drag goes straight down by 0.6 of the node's height, so the point's y should end near
    // 0.6. The one-pixel start offset is well inside the 0.05 tolerance.
    manager->onMouse(mt_MOUSE_DOWN, x, y, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_MOVE, x, y + curve->height * 0.6f, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, x, y + curve->height * 0.6f, 0, false, 0, 0);
    // Three mouse events arrive, but onPress is called once, with 1.
    EXPECT_EQ(g_curve, (std::vector<int>{1}));
    EXPECT_NEAR(curve->getCurve(0)[1].y, 0.6f, 0.05f);
    const auto after = frame();
    // The curve's own rectangle must look different after the drag.
    EXPECT_FALSE(sameRect(before, after, curve));
}

TEST_F(DefaultSkinNodes, PadDragReportsThousandths) {
    auto* pad = dynamic_cast<MvNodeXYPad*>(shown("deck_padfx", 0));
    ASSERT_NE(pad, nullptr);
    // All three callbacks feed one recorder, so g_pad holds every report in order, whichever
    // callback makes it.
    pad->onPress = pad->onRelease = pad->onRightPress = &padReported;
    g_pad.clear();
    // The cursor centre can move only between half a cursor from each edge. A centre at half of
    // travelX and a quarter of travelY should report 500 and 250 thousandths.
    const float travelX = pad->width - pad->cursorWidth, travelY = pad->height - pad->cursorHeight;
    manager->onMouse(mt_MOUSE_DOWN, pad->posx + 2, pad->posy + 2, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_MOVE, pad->posx + pad->cursorWidth / 2 + travelX / 2,
                     pad->posy + pad->cursorHeight / 2 + travelY / 4, 0, true, 0, 0);
    // The release lies right of and below the pad, so it is clamped to 1000, 1000.
    manager->onMouse(mt_MOUSE_UP, pad->posx + pad->width + 20, pad->posy + pad->height, 0, false, 0, 0);
    ASSERT_EQ(g_pad.size(), 3u);
    EXPECT_EQ(g_pad[0], (std::array<int, 3>{1, 0, 0}));
    EXPECT_EQ(g_pad[1], (std::array<int, 3>{-1, 500, 250}));
    EXPECT_EQ(g_pad[2], (std::array<int, 3>{0, 1000, 1000}));
}

TEST_F(DefaultSkinNodes, VideoPreviewShowsTheHandedOverTexture) {
    using RGB = std::array<int, 3>;
    auto* video = dynamic_cast<MvNodeVideo*>(shown("video_preview", -1));
    ASSERT_NE(video, nullptr);
    // The texture has four quadrants: red top left, black top right, yellow bottom left and green
    // bottom right. Points at a quarter and three quarters of the node fall in the middle of each
    // quadrant.
    std::vector<uint8_t> px(1280 * 720 * 4);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) {
            uint8_t* p = &px[(size_t(y) * 1280 + size_t(x)) * 4];
            p[0] = x < 640 ? 255 : 0;
            p[1] = y < 360 ? 0 : 255;
            p[2] = 0;
            p[3] = 255;
        }
    std::unique_ptr<MvTexture> texture(createTexture(1, 1.0f));
    ASSERT_TRUE(texture && texture->initWithOrRefreshData(px.data(), 1280, 720, kPixelFormat32, false));
    const float qx = video->width / 4, qy = video->height / 4;
    auto screen = frame();
    // The skin must not already show red there, so the red seen later can come only from the
    // texture.
    EXPECT_NE(at(screen, video->posx + qx, video->posy + qy), (RGB{255, 0, 0}));
    setVideoNodeTexture(manager.get(), 278, -1, texture.get(), 1);
    screen = frame();
    EXPECT_EQ(at(screen, video->posx + qx, video->posy + qy), (RGB{255, 0, 0}));
    EXPECT_EQ(at(screen, video->posx + 3 * qx, video->posy + qy), (RGB{0, 0, 0}));
    EXPECT_EQ(at(screen, video->posx + qx, video->posy + 3 * qy), (RGB{255, 255, 0}));
    EXPECT_EQ(at(screen, video->posx + 3 * qx, video->posy + 3 * qy), (RGB{0, 255, 0}));
    // Takes the texture back off the node before the unique_ptr deletes it at the end of the
    // scope.
    setVideoNodeTexture(manager.get(), 278, -1, nullptr, 0);
}

// The test builds a second manager while capturing the log. Each "NOT created" line names its node
// between the first pair of single quotes, and none may be of the six types. If a line has no
// quote, npos + 1 wraps to 0 and the whole line is taken as the name.
TEST_F(DefaultSkinNodes, PreCreationMakesEveryNodeOfTheseTypes) {
    LogCapture log;
    MvSkinManager another(nullptr);
    const int types[] = {nt_cfcurve, nt_xypad, nt_video, nt_textarea, nt_editarea, nt_dropdownlist};
    for (const std::string& line : log.lines()) {
        if (line.find("NOT created") == std::string::npos) continue;
        const size_t quote = line.find('\'');
        const std::string name = line.substr(quote + 1, line.find('\'', quote + 1) - quote - 1);
        for (int type : types) EXPECT_NE(getNodeIdType(name.c_str()), type) << line;
    }
}

TEST_F(DefaultSkinNodes, TempoTextShowsInsideItsBox) {
    auto* bpm = dynamic_cast<MvNodeText*>(shown("deck_bpm", 0));
    ASSERT_NE(bpm, nullptr);
    // The box starts empty, so the difference counts only the drawn digits.
    bpm->setText(MvString(""));
    const auto before = frame();
    bpm->setText(MvString("128.0"));
    const auto after = frame();
    EXPECT_GT(differing(before, after, bpm), 20);
    // Nothing outside the box changed.
    int outside = 0;
    // Checks a strip six pixels wide just left of the box, over the box's rows.
    for (int x = int(bpm->posx) - 6; x < int(bpm->posx); ++x)
        for (int y = int(bpm->posy); y < int(bpm->posy + bpm->height); ++y)
            outside += at(before, float(x), float(y)) != at(after, float(x), float(y));
    EXPECT_EQ(outside, 0);
}

TEST_F(DefaultSkinNodes, LongTitleScrolls) {
    auto* title = dynamic_cast<MvNodeText*>(shown("deck_titlename", 0));
    ASSERT_NE(title, nullptr);
    title->setText(MvString("An extended club mix of a rather long song title - Artist feat. Another Artist"));
    const auto first = frame(0.0);
    ASSERT_TRUE(title->getMarquee().scrolling);
    const auto later = frame(0.5);
    // Between 0 and 0.5 seconds more than 20 pixels of the title must change.
    EXPECT_GT(differing(first, later, title), 20);
}

TEST_F(DefaultSkinNodes, TypedKeysShowInTheSearchBox) {
    auto* search = dynamic_cast<MvNodeEditText*>(shown("et_search", -1));
    ASSERT_NE(search, nullptr);
    search->setText(MvString(""));
    const auto before = frame();
    // A press and release inside the box must give it the focus before any key can reach it.
    manager->onMouse(mt_MOUSE_DOWN, search->posx + 5, search->posy + 5, 0, false, 0, 0);
    manager->onMouse(mt_MOUSE_UP, search->posx + 5, search->posy + 5, 0, false, 0, 0);
    ASSERT_EQ(manager->getFocusedNode(), search);
    // Each character of "house" goes through the manager's key input, not straight to the node.
    for (char c : std::string("house")) manager->onKey(c, 0);
    EXPECT_EQ(search->getText().toStdString(), "house");
    const auto after = frame();
    EXPECT_GT(differing(before, after, search), 20);
}

TEST_F(DefaultSkinNodes, DropDownOpensAtItsCornerAndShowsTheChoice) {
    auto* list = dynamic_cast<MvNodeDropDown*>(shown("dropdown_automix_time", -1));
    ASSERT_NE(list, nullptr);
    for (const char* t : {"0 s", "5 s", "10 s"}) list->addItem(MvString(t));
    list->selectItem(0, false);
    const auto before = frame();
    manager->onMouse(mt_MOUSE_DOWN, list->posx + 3, list->posy + 3, 0, false, 0, 0);
    // The static_cast holds because SetUp makes every drop-down menu through makeTestMenu.
    auto* menu = static_cast<TestMenu*>(list->getMenu());
    EXPECT_TRUE(menu->record->popups.empty());  // not on the press
    manager->onMouse(mt_MOUSE_UP, list->posx + 3, list->posy + 3, 0, false, 0, 0);
    ASSERT_EQ(menu->record->popups.size(), 1u);
    // The menu must open at the node's top-left corner, on the release only.
    EXPECT_EQ(menu->record->popups[0], (std::array<float, 2>{list->posx, list->posy}));
    // Choosing index 2 stands for the user picking "10 s"; the selection and caption must follow.
    menu->record->choice(menu->record->user, 2);
    EXPECT_EQ(list->getSelectedIndex(), 2);
    EXPECT_EQ(list->getCaption().toStdString(), "10 s");
    const auto after = frame();
    EXPECT_GT(differing(before, after, list), 10);
}
