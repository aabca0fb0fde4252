// The crossfader curve editor (grab radius, pinning, folding, the squares on its
// canvas), cell grids and x-y pads (cells, hover and highlight sprites, thousandths),
// and the video node, drawn into a recording skin texture; the video node also under
// a real OpenGL context.
#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeCFCurve.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeGrid.h"
#include "gui_nodes/MvNodeVideo.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
// One draw from a texture: the source rectangle, the destination rectangle and the flip flag.
struct Region {
    float sx, sy, sw, sh, dx, dy, dw, dh;
    bool flip;
    // Equality leaves out flip; the video checks compare it separately.
    bool operator==(const Region& o) const {
        return sx == o.sx && sy == o.sy && sw == o.sw && sh == o.sh && dx == o.dx && dy == o.dy && dw == o.dw &&
               dh == o.dh;
    }
};
// Lets gtest print a Region when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Region& r) {
    return os << "(" << r.sx << "," << r.sy << " " << r.sw << "x" << r.sh << " -> " << r.dx << "," << r.dy << " "
              << r.dw << "x" << r.dh << (r.flip ? " flipped)" : ")");
}

// A texture that records the stretched regions drawn from it.
class RecordingTexture : public MvTexture {
public:
    // Passes 0 and the scale to the base class and sets the size directly; no pixels are ever
    // uploaded.
    explicit RecordingTexture(int w = 256, int h = 256, float s = 1.0f) : MvTexture(0, s) {
        width = w;
        height = h;
    }
    int initDrawToTexture(int, int, int) override { return 1; }
    int initWithOrRefreshData(const uint8_t*, int w, int h, int, bool) override {
        width = w;
        height = h;
        return 1;
    }
    void draw(float, float, float, float, float, float, bool, bool) override {}
    // An unstretched draw is logged with the destination size equal to the source size, so both
    // draw kinds compare alike.
    void drawRegion(float sx, float sy, float sw, float sh, float dx, float dy, int, float, float, float, float,
                    bool flip) override {
        regions.push_back({sx, sy, sw, sh, dx, dy, sw, sh, flip});
    }
    void drawRegionStretched(float sx, float sy, float sw, float sh, float dx, float dy, float dw, float dh, int, int,
                             bool flip) override {
        regions.push_back({sx, sy, sw, sh, dx, dy, dw, dh, flip});
    }
    // Masked draws, plain draws and content reads are not recorded.
    void drawRegionMasked(float, float, float, float, float, float, MvTexture*, float, float, MvTexture*, float, float,
                          float, float, float) override {}
    int drawToTexture(bool) override { return 1; }
    bool getContent(uint8_t*, int, int) override { return false; }
    int setShader(const char*, const char*) override { return 1; }
    void setMix(float) override {}
    void setTimes(float, float) override {}
    std::vector<Region> regions;
};

std::unique_ptr<MvAttributeList> attrs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    auto a = std::make_unique<MvAttributeList>();
    for (auto& [n, v] : pairs) a->add(n, v);
    return a;
}

// Calls onEvent directly, with code 0 and the deck as the last argument.
bool send(MvDrawNode& node, int type, float x, float y, int button = 0, int deck = 0) {
    return node.onEvent(type, 0, x, y, button, -1, 0, 0, 0, 0, 0, deck);
}

struct Calls {
    static inline std::vector<std::array<int, 4>> list;  // value, x or tag, y or deck, button
    // plain stores its third argument in slot 1. That argument is the deck for the curve and the
    // column for the grid.
    static void plain(int v, int, int deck, MvDrawNode*) { list.push_back({v, deck, 0, 0}); }
    // position keeps the value, x, y and button. The pad reports its thousandths here.
    static void position(int v, int x, int y, int button, int, int, MvDrawNode*) { list.push_back({v, x, y, button}); }
};

struct Nodes : ::testing::Test {
    void SetUp() override {
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        // The raw pointer is kept so drawn() can read and clear what the manager draws from it.
        skin = new RecordingTexture;
        manager->setSkinImageTexture(skin);
        Calls::list.clear();
    }
    template <class T>
    std::unique_ptr<T> make(std::initializer_list<std::pair<const char*, const char*>> pairs) {
        auto node = std::make_unique<T>(manager.get(), nullptr, 1.0f, 9000, 0, -1);
        auto a = attrs(pairs);
        // These go after the caller's pairs, and the first of a name wins, so they apply only when
        // missing. With the up look at the node's own place, no background is drawn and drawn()
        // sees only what the node adds.
        for (const char* name : {"posx", "posy", "upx", "upy"}) a->add(name, "0");  // the first of a name wins
        node->loadAttributes(a.get());
        node->setVisible(true, false);
        return node;
    }
    std::vector<Region> drawn(MvDrawNode& node) {
        // Only draws from the skin texture land here; other textures record into their own lists.
        skin->regions.clear();
        node.draw(0.0);
        return skin->regions;
    }
    std::unique_ptr<MvSkinManager> manager;
    RecordingTexture* skin = nullptr;
};

// ---- crossfader curve --------------------------------------------------------

std::unique_ptr<MvNodeCFCurve> makeCurve(Nodes& t) {
    // A 200×100 canvas; the left curve is red and the right curve blue.
    return t.make<MvNodeCFCurve>(
        {{"width", "200"}, {"height", "100"}, {"leftcolor", "#FF0000"}, {"rightcolor", "#0000FF"}});
}

// Compares both curves point by point with exact float equality.
bool sameCurves(const MvNodeCFCurve& a, const std::vector<MvNodeCFCurve::Point> (&b)[2]) {
    for (int k = 0; k < 2; ++k) {
        const auto c = a.getCurve(k);
        if (c.size() != b[k].size()) return false;
        for (size_t i = 0; i < c.size(); ++i)
            if (c[i].x != b[k][i].x || c[i].y != b[k][i].y) return false;
    }
    return true;
}

// Blue, green, red, alpha of one canvas pixel.
std::array<int, 4> canvasPixel(MvBitmapCanvas* c, int x, int y) {
    // readPixels returns bytes in blue, green, red, alpha order, so red is {0, 0, 255, 255}.
    uint8_t p[4];
    c->readPixels(x, y, 1, 1, p);
    return {p[0], p[1], p[2], p[3]};
}
}  // namespace

TEST_F(Nodes, CurveGrabRadiusIsATwentiethOfTheSides) {
    auto curve = makeCurve(*this);
    curve->onPress = &Calls::plain;
    const std::vector<MvNodeCFCurve::Point> before[2] = {curve->getCurve(0), curve->getCurve(1)};
    // The free points sit at (80, 0), (180, 100), (20, 100) and (120, 0); the radius is 15.
    EXPECT_TRUE(send(*curve, mt_MOUSE_DOWN, 80, 16));
    send(*curve, mt_MOUSE_MOVE, 90, 40);
    send(*curve, mt_MOUSE_UP, 90, 40);
    EXPECT_TRUE(sameCurves(*curve, before));
    EXPECT_TRUE(Calls::list.empty());

    // End points are never taken, even when pressed exactly.
    send(*curve, mt_MOUSE_DOWN, 0, 0);
    send(*curve, mt_MOUSE_MOVE, 30, 30);
    send(*curve, mt_MOUSE_UP, 30, 30);
    EXPECT_TRUE(sameCurves(*curve, before));

    LogCapture log;
    // (120, 14) is 14 from (120, 0), inside the radius, so this point is taken.
    send(*curve, mt_MOUSE_DOWN, 120, 14);  // the right curve's second free point
    EXPECT_TRUE(log.contains("selectedPoint=1, selectedPointList=1, bestDistance=14.0")) << log.lines().size();
    send(*curve, mt_MOUSE_UP, 120, 14);
    EXPECT_TRUE(Calls::list.empty());  // a press and release without movement
}

TEST_F(Nodes, CurveDragPinsAtTheEdgesAndReportsOnceAtTheRelease) {
    auto curve = makeCurve(*this);
    curve->onPress = &Calls::plain;
    // (81, 2) is about 2.2 from (80, 0), so the left curve's point at index 1 is held.
    send(*curve, mt_MOUSE_DOWN, 81, 2);
    // Far outside the canvas the point is pinned to 0 on both axes, and far beyond it to 1;
    // nothing is reported during the drag.
    send(*curve, mt_MOUSE_MOVE, -400, -50);
    EXPECT_EQ(curve->getCurve(0)[1].x, 0.0f);
    EXPECT_EQ(curve->getCurve(0)[1].y, 0.0f);
    send(*curve, mt_MOUSE_MOVE, 1000, 1000);
    EXPECT_EQ(curve->getCurve(0)[1].x, 1.0f);
    EXPECT_EQ(curve->getCurve(0)[1].y, 1.0f);
    EXPECT_TRUE(Calls::list.empty());
    // The only report comes at the release: value 1, with the deck taken from the release message.
    send(*curve, mt_MOUSE_UP, 1000, 1000, 0, 3);
    ASSERT_EQ(Calls::list.size(), 1u);
    EXPECT_EQ(Calls::list[0][0], 1);
    EXPECT_EQ(Calls::list[0][1], 3);  // the message's deck
    // The locked neighbours did not move.
    EXPECT_EQ(curve->getCurve(0)[0].x, 0.0f);
    EXPECT_EQ(curve->getCurve(0)[3].x, 1.0f);
    send(*curve, mt_MOUSE_MOVE, 10, 10);  // no point held any more
    EXPECT_EQ(curve->getCurve(0)[1].x, 1.0f);
}

TEST_F(Nodes, CurveSquaresSitAtTheMarginMappedPositions) {
    auto curve = makeCurve(*this);
    drawn(*curve);
    MvBitmapCanvas* c = curve->getCanvas();
    ASSERT_NE(c, nullptr);
    const std::array<int, 4> red{0, 0, 255, 255}, blue{255, 0, 0, 255}, none{0, 0, 0, 0};
    // Margin 2.5: (0.4, 0) maps to (80.1, 2.5), a 6-unit square from (77.1, -0.5).
    EXPECT_EQ(canvasPixel(c, 78, 4), red);
    // The square spans y -0.5 to 5.5, so y 8 lies below it.
    EXPECT_EQ(canvasPixel(c, 78, 8), none);
    // Right curve (0.1, 1) maps to (21.9, 96.5).
    EXPECT_EQ(canvasPixel(c, 23, 98), blue);
    EXPECT_EQ(canvasPixel(c, 23, 90), none);
    // The locked end (0, 0) of the left curve has its square too.
    EXPECT_EQ(canvasPixel(c, 0, 4), red);
}

TEST_F(Nodes, CurvePointDraggedPastItsNeighbourFoldsTheLine) {
    auto curve = makeCurve(*this);
    // Drag (0.4, 0) to x 0.95: right of its neighbour (0.9, 1).
    send(*curve, mt_MOUSE_DOWN, 80, 0);
    send(*curve, mt_MOUSE_MOVE, 190, 0);
    send(*curve, mt_MOUSE_UP, 190, 0);
    const auto left = curve->getCurve(0);
    ASSERT_EQ(left.size(), 4u);
    // Points keep their indices and are not re-sorted: index 1 now lies right of index 2.
    EXPECT_FLOAT_EQ(left[1].x, 0.95f);
    EXPECT_FLOAT_EQ(left[2].x, 0.9f);
    drawn(*curve);
    MvBitmapCanvas* c = curve->getCanvas();
    ASSERT_NE(c, nullptr);
    // The line runs from (0, 0) right to 0.95 at the top, back down-left to 0.9 at the
    // bottom, then right to the end: at half height it lies near x 0.925.
    float x, y;
    // mapPoint turns curve units into canvas pixels, the same mapping used for the squares.
    curve->mapPoint({0.925f, 0.5f, false}, &x, &y);
    // Index 2 is the red byte in the blue, green, red, alpha order.
    EXPECT_GT(canvasPixel(c, int(x), int(y))[2], 200);  // red, the line's edge may be smoothed
    // Before the fold the line went from 0.4 down to 0.9: nothing is left there.
    curve->mapPoint({0.65f, 0.5f, false}, &x, &y);
    // Alpha 0 means nothing at all was drawn at that pixel.
    EXPECT_EQ(canvasPixel(c, int(x), int(y))[3], 0);
}

// ---- grid --------------------------------------------------------------------

TEST_F(Nodes, GridReportsTheCellUnderThePressAndClicksOnlyInside) {
    // 160×80 split into 4 rows and 8 columns gives 20×20 cells; (45, 70) is row 70/20 = 3, column
    // 45/20 = 2.
    auto grid = make<MvNodeGrid>({{"width", "160"}, {"height", "80"}, {"totalrows", "4"}, {"totalcolumns", "8"}});
    grid->onPress = &Calls::plain;
    grid->onRelease = &Calls::plain;
    EXPECT_TRUE(send(*grid, mt_MOUSE_DOWN, 45, 70));
    EXPECT_TRUE(send(*grid, mt_MOUSE_UP, 45, 70));
    ASSERT_EQ(Calls::list.size(), 2u);
    EXPECT_EQ(Calls::list[0][0], 3);   // row
    EXPECT_EQ(Calls::list[0][1], 2);   // column, in the deck argument
    // The release reports -1 instead of a row.
    EXPECT_EQ(Calls::list[1][0], -1);  // release
    int row, column;
    grid->getCurrentCell(&row, &column);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 2);
    Calls::list.clear();
    // Row 4, column 8 and row -1 are outside the 4×8 grid and are ignored.
    grid->clickCell(4, 0);
    grid->clickCell(0, 8);
    grid->clickCell(-1, 0);
    EXPECT_TRUE(Calls::list.empty());
    grid->clickCell(1, 7);
    ASSERT_EQ(Calls::list.size(), 1u);
    EXPECT_EQ(Calls::list[0][0], 1);
    EXPECT_EQ(Calls::list[0][1], 7);

    // A press on the bottom or right border (the hit test takes them in) is the last cell.
    Calls::list.clear();
    // (160, 80) would give row 4, column 8; it is kept to the last cell, (3, 7).
    send(*grid, mt_MOUSE_DOWN, 160, 80);
    ASSERT_EQ(Calls::list.size(), 1u);
    EXPECT_EQ(Calls::list[0][0], 3);
    EXPECT_EQ(Calls::list[0][1], 7);
}

TEST_F(Nodes, GridTableIsHeldToThirtyTwoCells) {
    LogCapture log;
    // 40 rows are cut to 32 with a warning, and 0 columns become 1.
    auto grid = make<MvNodeGrid>({{"width", "320"}, {"height", "320"}, {"totalrows", "40"}, {"totalcolumns", "0"}});
    EXPECT_EQ(grid->getRows(), 32);
    EXPECT_EQ(grid->getColumns(), 1);
    EXPECT_TRUE(log.contains("warning: grid \"totalrows\" 40 is more than 32, using 32"));
    grid->onPress = &Calls::plain;
    // Row 35 lies past the 32 kept rows, so neither the selection nor the click calls anything.
    grid->selectCell(35, 0, true, true);
    grid->clickCell(35, 0);
    EXPECT_TRUE(Calls::list.empty());
    // The fourth argument decides the report: true calls onPress once, false turns the cell on
    // silently.
    grid->selectCell(31, 0, true, true);
    EXPECT_TRUE(grid->isCellOn(31, 0));
    EXPECT_EQ(Calls::list.size(), 1u);
    grid->selectCell(30, 0, true, false);
    EXPECT_TRUE(grid->isCellOn(30, 0));
    EXPECT_EQ(Calls::list.size(), 1u);
}

TEST_F(Nodes, GridHoverShowsTheSelSpriteOrTheHighlight) {
    // Sel image at (0, 200) in the skin image; the node at (0, 0) draws no background.
    auto plain = make<MvNodeGrid>(
        {{"width", "160"}, {"height", "80"}, {"totalrows", "4"}, {"totalcolumns", "8"}, {"selx", "0"}, {"sely", "200"}});
    EXPECT_TRUE(drawn(*plain).empty());
    send(*plain, mt_MOUSE_ENTER, 45, 70);
    // Hovering (45, 70) is cell row 3, column 2 at (40, 60). The source is the sel image moved by
    // the same amount: (0 + 40, 200 + 60).
    EXPECT_EQ(drawn(*plain), (std::vector<Region>{{40, 260, 20, 20, 40, 60, 20, 20, false}}));
    plain->selectCell(0, 1, true, false);
    // A selected cell is drawn in addition to the hovered one; after leaving, only the selected
    // cell (0, 1) remains.
    EXPECT_EQ(drawn(*plain).size(), 2u);
    send(*plain, mt_MOUSE_LEAVE, 0, 0);
    EXPECT_EQ(drawn(*plain), (std::vector<Region>{{20, 200, 20, 20, 20, 0, 20, 20, false}}));

    auto over = make<MvNodeGrid>({{"width", "160"}, {"height", "80"}, {"totalrows", "4"}, {"totalcolumns", "8"},
                                  {"selx", "0"}, {"sely", "200"}, {"celloverx", "100"}, {"cellovery", "100"},
                                  {"celloverw", "18"}, {"celloverh", "18"}, {"celloveroffsetx", "1"},
                                  {"celloveroffsety", "1"}, {"celloverspacex", "2"}, {"celloverspacey", "2"}});
    send(*over, mt_MOUSE_MOVE, 45, 70);
    // The highlight sprite is always taken from (100, 100). Cells step by 18 + 2, so row 3, column
    // 2 lands at 1 + 2·20 = 41 and 1 + 3·20 = 61.
    EXPECT_EQ(drawn(*over), (std::vector<Region>{{100, 100, 18, 18, 41, 61, 18, 18, false}}));
    send(*over, mt_MOUSE_DOWN, 5, 5);  // the press moves the hover too
    send(*over, mt_MOUSE_UP, 5, 5);
    send(*over, mt_MOUSE_MOVE, 45, 70);
    // The pressed cell (0, 0) is also drawn with the highlight sprite, at (1, 1), and it stays
    // after the pointer leaves.
    EXPECT_EQ(drawn(*over), (std::vector<Region>{{100, 100, 18, 18, 41, 61, 18, 18, false},
                                                 {100, 100, 18, 18, 1, 1, 18, 18, false}}));
    send(*over, mt_MOUSE_LEAVE, 0, 0);
    EXPECT_EQ(drawn(*over), (std::vector<Region>{{100, 100, 18, 18, 1, 1, 18, 18, false}}));

    // Hidden, the grid draws nothing and refuses a press.
    over->setVisible(false, false);
    EXPECT_TRUE(drawn(*over).empty());
    EXPECT_FALSE(send(*over, mt_MOUSE_DOWN, 5, 5));
}

// ---- x-y pad -----------------------------------------------------------------

TEST_F(Nodes, PadReportsThousandthsOfItsTravel) {
    // The cursor's centre follows the pointer across a travel of 100 - 20 = 80, clamped to 0 to 1
    // and reported in thousandths. For example, x 30 gives (30 - 10)/80 = 0.25, reported as 250.
    auto pad = make<MvNodeXYPad>({{"width", "100"}, {"height", "100"}, {"cursorwidth", "20"}, {"cursorheight", "20"}});
    pad->onPress = &Calls::position;
    pad->onRelease = &Calls::position;
    pad->onRightPress = &Calls::position;
    EXPECT_EQ(pad->getValueX(), 0.0f);  // placed at the top-left after loading
    const struct {
        float x;
        int thousandths;
    } cases[] = {{5, 0}, {-30, 0}, {50, 500}, {30, 250}, {95, 1000}, {150, 1000}};
    for (const auto& c : cases) {
        Calls::list.clear();
        send(*pad, mt_MOUSE_DOWN, c.x, 50);
        send(*pad, mt_MOUSE_UP, c.x, 50);
        ASSERT_EQ(Calls::list.size(), 2u);
        // A press reports 1 and a release 0, both with the same position. y 50 always gives 500.
        EXPECT_EQ(Calls::list[0][0], 1);
        EXPECT_EQ(Calls::list[0][1], c.thousandths) << c.x;
        EXPECT_EQ(Calls::list[0][2], 500);
        EXPECT_EQ(Calls::list[1][0], 0);
        EXPECT_EQ(Calls::list[1][1], c.thousandths) << c.x;
    }
    // Moves count only while the left button is held on the pad.
    Calls::list.clear();
    send(*pad, mt_MOUSE_MOVE, 70, 70);
    EXPECT_TRUE(Calls::list.empty());
    // The move without a press is ignored; the value stays at 1 from the last case, x 150.
    EXPECT_EQ(pad->getValueX(), 1.0f);
    send(*pad, mt_MOUSE_DOWN, 10, 10);
    // A held move reports -1 through onRightPress: (70 - 10)/80 gives 750 and (90 - 10)/80 gives
    // 1000.
    send(*pad, mt_MOUSE_MOVE, 70, 90);
    ASSERT_EQ(Calls::list.size(), 2u);
    EXPECT_EQ(Calls::list[1][0], -1);
    EXPECT_EQ(Calls::list[1][1], 750);
    EXPECT_EQ(Calls::list[1][2], 1000);
}

TEST_F(Nodes, PadCursorAsWideAsThePadReportsZero) {
    // With no travel (cursor as wide as the pad) the report is 0, not a division by zero. y still
    // gives (50 - 10)/80 = 500.
    auto pad = make<MvNodeXYPad>({{"width", "40"}, {"height", "100"}, {"cursorwidth", "40"}, {"cursorheight", "20"}});
    pad->onPress = &Calls::position;
    send(*pad, mt_MOUSE_DOWN, 30, 50);
    ASSERT_EQ(Calls::list.size(), 1u);
    EXPECT_EQ(Calls::list[0][1], 0);
    EXPECT_EQ(Calls::list[0][2], 500);
    // A cursor wider or taller than the pad also reports 0 on that axis.
    auto wider = make<MvNodeXYPad>({{"width", "40"}, {"height", "10"}, {"cursorwidth", "60"}, {"cursorheight", "20"}});
    wider->onPress = &Calls::position;
    send(*wider, mt_MOUSE_DOWN, 30, 5);
    ASSERT_EQ(Calls::list.size(), 2u);
    EXPECT_EQ(Calls::list[1][1], 0);
    EXPECT_EQ(Calls::list[1][2], 0);
}

TEST_F(Nodes, PadShowsTheOverLookWhileHoveredOrPressed) {
    auto pad = make<MvNodeXYPad>({{"width", "100"}, {"height", "100"}, {"overx", "100"}, {"overy", "0"},
                                  {"cursorupx", "200"}, {"cursorupy", "0"}, {"cursoroverx", "220"}});
    // Up look: no background (the sprite is the node's own place), the up cursor.
    EXPECT_EQ(drawn(*pad), (std::vector<Region>{{200, 0, 16, 16, 0, 0, 16, 16, false}}));
    pad->hovered.store(1);
    // Hovering adds the over image as a full-size background and switches the cursor to its over
    // sprite.
    EXPECT_EQ(drawn(*pad), (std::vector<Region>{{100, 0, 100, 100, 0, 0, 100, 100, false},
                                                {220, 0, 16, 16, 0, 0, 16, 16, false}}));
    pad->hovered.store(0);
    send(*pad, mt_MOUSE_DOWN, 50, 50);
    // A press gives the over look without hover. The cursor is centred on (50, 50): 50 - 8 = 42.
    EXPECT_EQ(drawn(*pad), (std::vector<Region>{{100, 0, 100, 100, 0, 0, 100, 100, false},
                                                {220, 0, 16, 16, 42, 42, 16, 16, false}}));
    send(*pad, mt_MOUSE_UP, 50, 50);
    // After the release, with hovered 0, only the cursor is drawn.
    EXPECT_EQ(drawn(*pad).size(), 1u);
}

// ---- video -------------------------------------------------------------------

TEST_F(Nodes, VideoDrawsItsTextureWholeIntoTheNode) {
    auto video = make<MvNodeVideo>({{"posx", "10"}, {"posy", "20"}, {"width", "320"}, {"height", "180"}});
    auto child = make<MvNodeXYPad>({{"width", "100"}, {"height", "100"}});
    child->setParent(video.get());
    const size_t childRegions = drawn(*child).size();
    // Without a texture, the video draws nothing of its own; only the child's regions appear.
    EXPECT_EQ(drawn(*video).size(), childRegions);  // only the child without a texture

    RecordingTexture frame(1280, 720, 1.0f);
    // The whole 1280×720 source is stretched into the node's 320×180 at (10, 20). A flag of 1
    // makes the draw flipped.
    video->setTexture(&frame, 1);
    drawn(*video);
    ASSERT_EQ(frame.regions.size(), 1u);
    EXPECT_EQ(frame.regions[0], (Region{0, 0, 1280, 720, 10, 20, 320, 180, true}));
    EXPECT_TRUE(frame.regions[0].flip);

    RecordingTexture sharp(1280, 720, 2.0f);  // a texture at scale 2 is 640 x 360 units
    setVideoNodeTexture(nullptr, 0, 0, &sharp, 0);
    video->setTexture(&sharp, 0);
    drawn(*video);
    ASSERT_EQ(sharp.regions.size(), 1u);
    EXPECT_EQ(sharp.regions[0], (Region{0, 0, 640, 360, 10, 20, 320, 180, false}));
    EXPECT_FALSE(sharp.regions[0].flip);

    // With the texture cleared, neither recorder sees a draw.
    video->setTexture(nullptr, 0);
    frame.regions.clear();
    sharp.regions.clear();
    drawn(*video);
    EXPECT_TRUE(frame.regions.empty() && sharp.regions.empty());
    // Unlinks the child from the video before both unique_ptrs are destroyed.
    child->setParent(nullptr);
}

TEST_F(Nodes, VideoReportsButtonsAndMoves) {
    auto video = make<MvNodeVideo>({{"width", "320"}, {"height", "180"}});
    video->onPress = video->onRelease = video->onRightPress = video->onRightRelease = &Calls::plain;
    video->onMove = &Calls::position;
    // The video is hidden, yet the events below are still reported.
    video->setVisible(false, false);  // reported whether shown or not
    EXPECT_TRUE(send(*video, mt_MOUSE_DOWN, 1, 1, 0));
    EXPECT_TRUE(send(*video, mt_MOUSE_UP, 1, 1, 1));
    EXPECT_TRUE(send(*video, mt_MOUSE_DOWN, 1, 1, 2));
    // Of the three buttons, left down calls onPress and right up calls onRightRelease. The middle
    // down is handled but calls nothing, which is why the list holds only three entries.
    EXPECT_TRUE(send(*video, mt_MOUSE_MOVE, 12.7f, 30.2f, 0));
    EXPECT_FALSE(send(*video, mt_KEY, 0, 0));
    ASSERT_EQ(Calls::list.size(), 3u);
    // The move reports -1 with coordinates cut to integers: 12.7 becomes 12 and 30.2 becomes 30.
    EXPECT_EQ(Calls::list[2], (std::array<int, 4>{-1, 12, 30, 0}));
}

TEST_F(Nodes, FactoryMakesTheNewNodeTypes) {
    EXPECT_NE(dynamic_cast<MvNodeCFCurve*>(manager->getNode(getNodeSlotByName("cfcurve", -1))), nullptr);
    EXPECT_NE(dynamic_cast<MvNodeXYPad*>(manager->getNode(getNodeSlotByName("deck_padfx", 2))), nullptr);
    EXPECT_NE(dynamic_cast<MvNodeVideo*>(manager->getNode(getNodeSlotByName("video_preview", -1))), nullptr);
    EXPECT_NE(dynamic_cast<MvNodeVideo*>(manager->getNode(getNodeSlotByName("deck_video", 3))), nullptr);
    // createNode returns a node the caller owns, so it is held in a unique_ptr.
    std::unique_ptr<MvDrawNode> grid(manager->createNode(nt_grid, 700, -1, nullptr, true));
    EXPECT_NE(dynamic_cast<MvNodeGrid*>(grid.get()), nullptr);

    RecordingTexture t(64, 64);
    // Node id 278 with deck -1 must now return t from getVideoTexture.
    setVideoNodeTexture(manager.get(), 278, -1, &t, 1);
    EXPECT_EQ(dynamic_cast<MvNodeVideo*>(manager->getNode(278, -1))->getVideoTexture(), &t);
    setVideoNodeTexture(manager.get(), 1, -1, &t, 1);  // not a video node: nothing
    // Cleared before t goes out of scope.
    setVideoNodeTexture(manager.get(), 278, -1, nullptr, 0);
}

// ---- under a real OpenGL context, drawn by the skin manager -----------------

#include "gui/MvImageDecode.h"

#include <wx/image.h>

namespace {
std::vector<int> g_curvePresses;
void curvePressed(int v, int, int, MvDrawNode*) { g_curvePresses.push_back(v); }
std::vector<std::array<int, 2>> g_padMoves;
// Keeps only the pad's two reported thousandths.
void padMoved(int, int x, int y, int, int, int, MvDrawNode*) { g_padMoves.push_back({x, y}); }

// Unlike Drawn, each test opens its own context, held as a member and sized 320×240.
struct DrawnBySkin : ::testing::Test {
    static constexpr int kW = 320, kH = 240;
    void SetUp() override {
        if (!gl.open(kW, kH)) FAIL() << "no OpenGL 3.3 core context";
        registerStandardNodeClasses();
        initImageHandlers();
        manager = std::make_unique<MvSkinManager>(nullptr);
        wxImage image(kW, kH);
        image.Clear(0);
        image.SaveFile(wxString::FromUTF8(dir.file("skin.png").c_str()), wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(manager->loadMainTexture(MvString(dir.file("skin.png").c_str())));
        manager->screenWidth = kW;
        manager->screenHeight = kH;
        manager->root->loadAttributes(
            attrs({{"posx", "0"}, {"posy", "0"}, {"width", "320"}, {"height", "240"}, {"upx", "-1"}, {"upy", "-1"}})
                .get());
    }
    void TearDown() override {
        if (!manager) return;
        manager->root->removeAllChildren(true);
        manager->releaseAllGraphics();
        manager.reset();
        deleteDeferredGLObjects();
    }
    // Fetches the manager's node for the named slot and deck, loads the pairs, attaches it to root
    // and shows it. On a missing node it records a failure and returns nullptr.
    MvDrawNode* place(const char* name, int deck, std::initializer_list<std::pair<const char*, const char*>> pairs) {
        MvDrawNode* n = manager->getNode(getNodeSlotByName(name, deck));
        EXPECT_NE(n, nullptr) << name;
        if (!n) return nullptr;
        n->loadAttributes(attrs(pairs).get());
        n->setParent(manager->root);
        n->setVisible(true, false);
        return n;
    }
    // One full draw pass read back as RGBA bytes.
    std::vector<uint8_t> frame() {
        std::vector<uint8_t> px(size_t(kW) * kH * 4);
        EXPECT_TRUE(manager->drawSkinToPixels(kW, kH, px.data()));
        return px;
    }
    static std::array<int, 3> at(const std::vector<uint8_t>& px, int x, int y) {
        // For example, (300, 160) is byte (160·320 + 300)·4 = 206000.
        const size_t i = (size_t(y) * kW + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
    GLTestContext gl;
    TempDir dir;
    std::unique_ptr<MvSkinManager> manager;
};

// A 1280 x 720 picture in four coloured quadrants.
std::unique_ptr<MvTexture> quadrantTexture() {
    std::vector<uint8_t> px(1280 * 720 * 4);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) {
            uint8_t* p = &px[(size_t(y) * 1280 + size_t(x)) * 4];
            const bool right = x >= 640, bottom = y >= 360;
            p[0] = !right && !bottom ? 255 : (right && bottom ? 255 : 0);  // red top-left, white bottom-right
            p[1] = right && !bottom ? 255 : (right && bottom ? 255 : 0);   // green top-right
            p[2] = !right && bottom ? 255 : (right && bottom ? 255 : 0);   // blue bottom-left
            p[3] = 255;
        }
    // Built for the current engine. Null if creation fails; reset to null if the upload fails.
    std::unique_ptr<MvTexture> t(createTexture(0, 1.0f));
    if (t && !t->initWithOrRefreshData(px.data(), 1280, 720, kPixelFormat32, false)) t.reset();
    return t;
}
}  // namespace

TEST_F(DrawnBySkin, VideoPreviewShowsTheHandedOverTextureWhole) {
    using RGB = std::array<int, 3>;
    // The node covers the top 320×180 of the frame, a quarter of the picture's size. Frame row 160
    // therefore reads source row 640, which is in the bottom half.
    place("video_preview", -1, {{"posx", "0"}, {"posy", "0"}, {"width", "320"}, {"height", "180"}});
    auto texture = quadrantTexture();
    ASSERT_NE(texture, nullptr);
    for (int flip : {0, 1}) {  // our engine does not read the flag: the picture stays upright
        setVideoNodeTexture(manager.get(), 278, -1, texture.get(), flip);
        auto px = frame();
        EXPECT_EQ(at(px, 20, 20), (RGB{255, 0, 0})) << flip;
        EXPECT_EQ(at(px, 300, 20), (RGB{0, 255, 0})) << flip;
        EXPECT_EQ(at(px, 20, 160), (RGB{0, 0, 255})) << flip;
        EXPECT_EQ(at(px, 300, 160), (RGB{255, 255, 255})) << flip;
        EXPECT_EQ(at(px, 160, 220), (RGB{0, 0, 0})) << flip;  // below the node
    }
    // With the texture cleared, the node's area is black.
    setVideoNodeTexture(manager.get(), 278, -1, nullptr, 0);
    auto px = frame();
    EXPECT_EQ(at(px, 20, 20), (RGB{0, 0, 0}));
    EXPECT_EQ(at(px, 300, 160), (RGB{0, 0, 0}));
}

TEST_F(DrawnBySkin, CurveDragAndPadDragThroughTheMouse) {
    using RGB = std::array<int, 3>;
    auto* curve = dynamic_cast<MvNodeCFCurve*>(
        place("cfcurve", -1, {{"posx", "0"}, {"posy", "0"}, {"width", "200"}, {"height", "100"},
                              {"leftcolor", "#FF0000"}, {"rightcolor", "#00FF00"}}));
    auto* pad = dynamic_cast<MvNodeXYPad*>(place("deck_padfx", 0, {{"posx", "210"}, {"posy", "120"}, {"width", "100"},
                                                                    {"height", "100"}, {"cursorwidth", "20"},
                                                                    {"cursorheight", "20"}}));
    ASSERT_TRUE(curve && pad);
    curve->onPress = &curvePressed;
    // The pad reports moves through onRightPress, so only the drag's move is recorded.
    pad->onRightPress = &padMoved;
    g_curvePresses.clear();
    g_padMoves.clear();

    auto px = frame();
    // The left curve runs flat along the top from (0, 0) to (0.4, 0), drawn red, so (40, 2) is red
    // and (40, 60) black.
    EXPECT_EQ(at(px, 40, 2), (RGB{255, 0, 0}));  // the left curve's flat start
    EXPECT_EQ(at(px, 40, 60), (RGB{0, 0, 0}));
    // Drag the point (0.4, 0) down to (0.4, 0.6).
    manager->onMouse(mt_MOUSE_DOWN, 80, 1, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_MOVE, 80, 61, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, 80, 61, 0, false, 0, 0);
    EXPECT_EQ(g_curvePresses, (std::vector<int>{1}));
    px = frame();
    EXPECT_NE(at(px, 78, 2), (RGB{255, 0, 0}));  // the square left the top
    EXPECT_EQ(at(px, 79, 58), (RGB{255, 0, 0}));

    // Inside the pad, which sits at (210, 120), the press is at (10, 10) and the move at (50, 50).
    // (50 - 10)/80 gives 500 on both axes.
    manager->onMouse(mt_MOUSE_DOWN, 220, 130, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_MOVE, 260, 170, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, 260, 170, 0, false, 0, 0);
    ASSERT_EQ(g_padMoves.size(), 1u);
    EXPECT_EQ(g_padMoves[0], (std::array<int, 2>{500, 500}));
}

// ---- a custom grid's cell clicks reach the skin script ------------------------

namespace {
std::vector<std::string> g_scriptCalls;
// A plain function, so the hook slot can hold it. It logs the name and arguments and reports
// success.
bool recordScriptCall(const char* name, int a, int b, int c) {
    g_scriptCalls.push_back(std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + "," +
                            std::to_string(c) + ")");
    return true;
}
}  // namespace

TEST_F(Nodes, CustomGridCallsItsCellClickFunctionWithColumnAndRow) {
    MvSkinHooks hooks;
    hooks.callSkinScriptFunction = &recordScriptCall;
    setSkinHooks(hooks);
    g_scriptCalls.clear();
    // 80×40 split into 2 rows and 4 columns gives 20×20 cells.
    auto grid = make<MvNodeGrid>({{"width", "80"}, {"height", "40"}, {"totalrows", "2"}, {"totalcolumns", "4"}});
    grid->setName(MvString("_steps"));
    // Binding after setName makes the script calls carry the "_steps" prefix.
    getNodeClassTable().bindScriptCallbacks(grid.get(), nt_grid);
    // (65, 30) is column 3, row 1. The script gets the column first, then the row, then -1.
    send(*grid, mt_MOUSE_DOWN, 65, 30);
    // clickCell takes row 0, column 1, and reports (1, 0, -1).
    grid->clickCell(0, 1);
    grid->selectCell(1, 2, true, false);  // no report without notify
    // Default hooks are restored before the check, so later tests never reach this recorder.
    setSkinHooks(MvSkinHooks());
    EXPECT_EQ(g_scriptCalls, (std::vector<std::string>{"_steps_oncellclick(3,1,-1)", "_steps_oncellclick(1,0,-1)"}));
}
