// The scroll model's arithmetic and the table view without a display: rows, the row
// cache, scrolling by drag, flick, wheel and thumb, clicks and swipes, the scroll bars'
// fading and pictures handed to rows. Canvases are real; textures record.
#include "gui/MvBitmapCanvas.h"
#include "gui/MvTableView.h"
#include "support/RecordingTexture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
struct ComputeCase {
    double V, N, T, m;
    int mode;
    bool thumb;  // the value below is a thumb position (else an offset)
    double value;
    double size, position, offset;
};

TEST(ScrollModel, ComputeTable) {
    const ComputeCase cases[] = {
        {100, 1000, 98, 16, 1, false, 0, 16, 0, 0},
        {100, 1000, 98, 16, 1, false, 450, 16, 82.0 * 450 / 901, 450},
        {100, 1000, 98, 16, 0, false, 5000, 16, 82, 901},  // one unit past the last page
        {100, 1000, 98, 16, 1, false, 5000, 16, 82, 999},
        {100, 1000, 98, 16, 1, false, -500, 16, 0, -99},
        {100, 1000, 98, 16, 0, false, -5, 16, 0, 0},
        {100, 1000, 98, 16, 1, true, 41, 16, 41, 41.0 * 901 / 82},
        {100, 1000, 98, 16, 1, true, 200, 16, 82, 901},
        {100, 1000, 98, 16, 1, true, -3, 16, 0, 0},
        {100, 0, 98, 16, 1, true, 0, 98, 0, 0},
        {100, 50, 98, 16, 0, false, 10, 98, 0, 0},
        {100, 200, 98, 16, 0, false, 50, 49, 49.0 * 50 / 101, 50},
        {100, 200, 98, 60, 0, false, 50, 60, 38.0 * 50 / 101, 50},
    };
    for (const ComputeCase& c : cases) {
        MvScrollModel m(c.mode);
        m.setVisible(c.V);
        m.setTotal(c.N);
        m.setTrack(c.T, c.m);
        if (c.thumb) m.setThumbPosition(c.value);
        else m.setOffset(c.value);
        double size = 0, pos = 0, off = 0;
        m.compute(size, pos, off);
        SCOPED_TRACE(testing::Message() << "V " << c.V << " N " << c.N << " mode " << c.mode << " value " << c.value);
        EXPECT_NEAR(size, c.size, 1e-9);
        EXPECT_NEAR(pos, c.position, 1e-9);
        EXPECT_NEAR(off, c.offset, 1e-9);
        EXPECT_NEAR(m.getOffset(), c.offset, 1e-9);
    }
}

TEST(ScrollModel, SettersKeepTheirBounds) {
    MvScrollModel m(0);
    m.setVisible(0);
    EXPECT_EQ(m.getVisible(), 1);
    m.setTotal(-4);
    EXPECT_EQ(m.getTotal(), 0);
    m.setTrack(1, 0);
    EXPECT_EQ(m.getTrack(), 2);
    m.setTrack(20, 30);
    EXPECT_EQ(m.getTrack(), 31);
}

// Rows of one height, each drawn in a flat colour; counts what the view asks.
struct Delegate : MvTableViewDelegate {
    int rows = 0;
    int height = 20;
    std::vector<int> drawn, recycled, clicked, swiped;
    float clickY = -1;
    int numberOfRows(MvTableView*) override { return rows; }
    int numberOfColumns(MvTableView*) override { return 1; }
    int rowHeight(int, MvTableView*) override { return height; }
    void drawCell(MvTableViewRow* r, MvTableView*) override {
        drawn.push_back(r->row);
        r->canvas->setFillColor(0.5f, 0.5f, 0.5f, 1);
        r->canvas->fillRect(0, 0, float(r->width), float(r->height), false);
    }
    void rowClicked(int row, float, float y, int, MvTableView*) override {
        clicked.push_back(row);
        clickY = y;
    }
    void rowSwiped(int row, MvTableView*) override { swiped.push_back(row); }
    void rowRecycled(MvTableViewRow* r, MvTableView*) override { recycled.push_back(r->row); }
};

struct TableView : ::testing::Test {
    void SetUp() override { startCanvasGraphicsWithDpi(96, 96); }
    void TearDown() override { stopCanvasGraphics(); }
    std::unique_ptr<MvTableView> make(int rows, int w = 200, int h = 100) {
        d.rows = rows;
        auto v = std::make_unique<MvTableView>(w, h, &d, 1.0f);
        v->reloadData(true);
        return v;
    }
    // Draws of every texture made so far.
    std::vector<RecordedDraw> allDraws() {
        std::vector<RecordedDraw> all;
        for (RecordingTexture* t : textures.made()) all.insert(all.end(), t->draws.begin(), t->draws.end());
        return all;
    }
    ScopedRecordingTextures textures;
    Delegate d;
};

TEST_F(TableView, EmptyTableDrawsNoRowAndNoBar) {
    auto v = make(0);
    v->pointerEnter();
    for (int i = 0; i < 10; ++i) v->draw(0, 0, 0.1);
    EXPECT_TRUE(d.drawn.empty());
    EXPECT_TRUE(v->liveRows().empty());
    EXPECT_EQ(textures.created(), 0);  // neither row textures nor scroll bars
}

TEST_F(TableView, ShortContentOverscrollsAtHalfSpeedAndBouncesBack) {
    auto v = make(3);  // 60 units in a 100-unit view
    v->pointerEnter();
    v->draw(0, 0, 0.1);
    v->pointerDown(50, 50, 0);
    v->draw(0, 0, 0.1);
    // The content is shorter than the view, so every offset lies past its end:
    // the content follows at half speed.
    v->pointerDrag(50, 70);
    EXPECT_DOUBLE_EQ(v->getOffset(), -10);
    v->pointerDrag(50, 90);
    EXPECT_DOUBLE_EQ(v->getOffset(), -20);
    v->draw(0, 0, 0.1);
    v->draw(0, 0, 0.1);
    EXPECT_DOUBLE_EQ(v->getOffset(), -20);  // held: no bounce yet
    v->pointerUp(50, 90, 0);
    for (int i = 0; i < 60; ++i) v->draw(0, 0, 1.0 / 60);
    EXPECT_DOUBLE_EQ(v->getOffset(), 0);
    // No vertical bar for content shorter than the view.
    for (RecordingTexture* t : textures.made()) EXPECT_NE(t->width, 16) << "a scroll bar texture was made";
}

TEST_F(TableView, FlicksThrowTheListByTheLastMove) {
    struct Case {
        double before;  // seconds between press and move
        double after;   // seconds between move and release
        double thrown;
    } cases[] = {{0.01, 0, 250}, {0.1, 0, 125}, {0.01, 0.04, 250}, {0.01, 0.05, 0}};
    for (const Case& c : cases) {
        auto v = make(1000);
        v->draw(0, 0, 0);
        v->pointerDown(50, 50, 0);
        v->draw(0, 0, c.before);
        v->pointerDrag(50, 30);
        if (c.after > 0) v->draw(0, 0, c.after);
        const double offset = v->getOffset();
        v->pointerUp(50, 30, 0);
        EXPECT_NEAR(v->getTargetOffset() - offset, c.thrown, 1e-6) << c.before << " / " << c.after;
    }
}

TEST_F(TableView, ClicksAndSwipesByTotalMovement) {
    struct Case {
        float x2, y2;
        bool click, swipe;
    } cases[] = {{10, 27, true, false}, {11, 26, true, false}, {10, 28, false, false}, {12, 26, false, false},
                 {75, 32, false, true}, {75, 33, false, false}, {74, 32, false, false}};
    for (const Case& c : cases) {
        auto v = make(1000);
        d.clicked.clear();
        d.swiped.clear();
        v->draw(0, 0, 0);
        v->pointerDown(10, 25, 0);
        v->pointerDrag(c.x2, c.y2);
        v->pointerUp(c.x2, c.y2, 0);
        SCOPED_TRACE(testing::Message() << c.x2 << "," << c.y2);
        EXPECT_EQ(!d.clicked.empty(), c.click);
        EXPECT_EQ(!d.swiped.empty(), c.swipe);
        if (c.click) {
            EXPECT_EQ(d.clicked[0], 1);
        }
    }
    // Releases outside the view do nothing.
    auto v = make(1000);
    d.clicked.clear();
    v->draw(0, 0, 0);
    v->pointerDown(10, 25, 0);
    v->pointerUp(10, 100, 0);
    EXPECT_TRUE(d.clicked.empty());
}

TEST_F(TableView, ScrollToRowAndEasing) {
    auto v = make(1000);
    v->draw(0, 0, 0);
    v->scrollToRow(5);  // below the view: the row ends at the view's bottom (plus one)
    EXPECT_DOUBLE_EQ(v->getOffset(), 21);
    v->draw(0, 0, 0);
    v->scrollToRow(1);  // cut at the top: to the top
    EXPECT_DOUBLE_EQ(v->getOffset(), 20);
    v->scrollToRow(3);  // fully visible
    EXPECT_DOUBLE_EQ(v->getOffset(), 20);
    v->scrollToRow(5);
    EXPECT_DOUBLE_EQ(v->getOffset(), 20);
    v->scrollToRow(-1);
    v->scrollToRow(1000);
    EXPECT_DOUBLE_EQ(v->getOffset(), 20);

    v->scrollVertical(100);
    v->draw(0, 0, 1.0 / 60);
    EXPECT_DOUBLE_EQ(v->getOffset(), 20 + 100 * 0.125);
    double previous = v->getOffset();
    int frames = 1;
    while (v->getOffset() != 120 && frames < 100) {
        v->draw(0, 0, 1.0 / 60);
        EXPECT_GT(v->getOffset(), previous);
        previous = v->getOffset();
        ++frames;
    }
    EXPECT_DOUBLE_EQ(v->getOffset(), 120);
    EXPECT_EQ(frames, 35);  // 100 x 0.875^35 < 1 <= 100 x 0.875^34
}

TEST_F(TableView, ScrollBarsFadeInAndOut) {
    struct Case {
        int contentWidth;
        int framesIn, framesOut;
    } cases[] = {{200, 8, 8}, {400, 4, 4}};
    for (const Case& c : cases) {
        auto v = make(1000);
        v->setSize(200, 100, c.contentWidth, 1.0f);
        for (int i = 0; i < 5; ++i) v->draw(0, 0, 1.0 / 48);
        EXPECT_EQ(v->getOpacity(), 0.0f);  // invisible until the pointer enters
        v->pointerEnter();
        for (int i = 0; i < c.framesIn - 1; ++i) v->draw(0, 0, 1.0 / 48);
        EXPECT_LT(v->getOpacity(), 1.0f);
        v->draw(0, 0, 1.0 / 48);  // 1/6 s, or 1/12 s with both bars
        EXPECT_EQ(v->getOpacity(), 1.0f);
        v->pointerLeave();
        for (int i = 0; i < c.framesOut - 1; ++i) v->draw(0, 0, 1.0 / 64);
        EXPECT_GT(v->getOpacity(), 0.0f);
        v->draw(0, 0, 1.0 / 64);  // 1/8 s, or 1/16 s
        EXPECT_EQ(v->getOpacity(), 0.0f);
    }
}

TEST_F(TableView, RowCacheReusesRowsAndDrawsOnlyTheMissingOnes) {
    auto v = make(1000);
    v->draw(0, 0, 0);
    EXPECT_EQ(v->getStats().canvasesMade, 5);
    EXPECT_EQ(d.drawn.size(), 5u);
    // Whole rows per frame: one row leaves, one comes, no new canvas.
    v->pointerDown(50, 90, 0);
    float y = 90;
    for (int i = 0; i < 10; ++i) {
        y -= 20;
        if (y < 10) {
            v->pointerUp(50, y, 0);
            y = 90;
            v->pointerDown(50, y, 0);
            y -= 20;
        }
        v->pointerDrag(50, y);
        v->draw(0, 0, 1.0);
    }
    v->pointerUp(50, y, 0);
    EXPECT_EQ(v->getStats().canvasesMade, 5);
    EXPECT_EQ(d.drawn.size(), 15u);

    // Two rows further: three of five stay, two are drawn. Three more: only two of
    // five stay, so the whole screen is drawn.
    const double base = v->getOffset();
    ASSERT_DOUBLE_EQ(base, 200);
    d.drawn.clear();
    v->pointerDown(50, 90, 0);
    v->pointerDrag(50, 50);
    v->draw(0, 0, 1.0);
    EXPECT_EQ(d.drawn, (std::vector<int>{15, 16}));
    d.drawn.clear();
    v->pointerDrag(50, -10);
    v->draw(0, 0, 1.0);
    EXPECT_EQ(d.drawn, (std::vector<int>{15, 16, 17, 18, 19}));
    v->pointerUp(50, -10, 0);
    // Half rows need a sixth row, and no more.
    for (int i = 0; i < 20; ++i) {
        v->pointerDown(50, 50, 0);
        v->pointerDrag(50, 43);
        v->draw(0, 0, 1.0);
        v->pointerUp(50, 43, 0);
    }
    EXPECT_EQ(v->getStats().canvasesMade, 6);
}

TEST_F(TableView, RowsAreBlittedFromTheirTexturesCutAtTheEdges) {
    auto v = make(1000);
    v->draw(0, 0, 0);
    v->pointerDown(50, 50, 0);
    v->pointerDrag(50, 40);  // offset 10: row 0 half cut, row 5 half shown
    for (RecordingTexture* t : textures.made()) t->draws.clear();
    v->draw(30, 40, 1.0);
    std::vector<RecordedDraw> rows;
    for (const RecordedDraw& r : allDraws())
        if (r.sw == 200) rows.push_back(r);
    ASSERT_EQ(rows.size(), 6u);
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.dy < b.dy; });
    EXPECT_EQ(rows[0].sy, 10);
    EXPECT_EQ(rows[0].sh, 10);
    EXPECT_EQ(rows[0].dy, 40);
    EXPECT_EQ(rows[1].dy, 50);
    EXPECT_EQ(rows[5].sh, 10);
    EXPECT_EQ(rows[5].dy, 130);
    for (const RecordedDraw& r : rows) EXPECT_EQ(r.blend, kBlendPremultiplied);
}

TEST_F(TableView, PicturesForLiveRowsOnly) {
    auto v = make(1000);
    v->draw(0, 0, 0);
    ASSERT_FALSE(v->liveRows().empty());
    MvTableViewRow* row2 = v->liveRows()[2];
    row2->imagePath = MvString("/covers/two.mp3");
    row2->imageState = 1;
    // A row that scrolled away and a path that does not match: the pixels are freed.
    v->setRowImage(700, MvString("/covers/two.mp3"), new uint8_t[64 * 64 * 4], 64, 64, true);
    v->setRowImage(2, MvString("/covers/other.mp3"), new uint8_t[64 * 64 * 4], 64, 64, true);
    EXPECT_EQ(row2->imageState, 1);
    v->setRowImage(2, MvString("/covers/two.mp3"), new uint8_t[64 * 64 * 4](), 64, 64, false);
    EXPECT_EQ(row2->imageState, 2);
    ASSERT_NE(row2->imageTexture, nullptr);
    auto* picture = static_cast<RecordingTexture*>(row2->imageTexture);
    EXPECT_EQ(picture->pixelFormat, kPixelFormat24);
    v->draw(0, 0, 0);
    ASSERT_EQ(picture->draws.size(), 1u);
    EXPECT_EQ(picture->draws[0].kind, 's');
    EXPECT_EQ(picture->draws[0].dy, 40);
    EXPECT_EQ(picture->draws[0].dw, 20);
    EXPECT_EQ(picture->draws[0].dh, 20);
    EXPECT_EQ(picture->draws[0].blend, kBlendAlpha);
    // After a graphics release the next frame builds everything again.
    v->releaseGraphics();
    d.drawn.clear();
    v->draw(0, 0, 0);
    EXPECT_EQ(d.drawn.size(), 5u);
}
}  // namespace

namespace {
long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4096;
}
}  // namespace

// A column edge dragged 200 units: every move changes the content width, and the rows
// of the old width are freed instead of piling up in the pool.
TEST_F(TableView, ColumnEdgeDragKeepsThePoolToWhatTheViewShows) {
    d.height = 17;
    auto v = make(5000, 538, 300);
    v->setSize(538, 300, 1600, 1.0f);
    for (int i = 0; i < 3; ++i) v->draw(0, 0, 0.016);
    const long before = residentBytes();
    const int shown = int(v->liveRows().size());
    const int bound = 300 / 17 + 2 + MvTableView::kPoolMargin;
    long peak = before;
    for (int step = 1; step <= 200; ++step) {
        v->setSize(538, 300, 1600 + step, 1.0f);
        v->draw(0, 0, 0.016);
        ASSERT_LE(v->getPoolSize(), bound) << "step " << step;
        ASSERT_LE(int(v->liveRows().size()), shown + 1) << "step " << step;
        peak = std::max(peak, residentBytes());
    }
    const MvTableView::Stats stats = v->getStats();
    // Made and freed: what stays alive is the live rows and the bounded pool.
    EXPECT_LE(stats.canvasesMade - stats.rowsFreed, shown + 1 + bound);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // A sanitizer's shadow memory and freed-block quarantine count in the resident
    // size: there the counts above are what is checked.
    EXPECT_LT(peak - before, 64L << 20);
    EXPECT_LT(residentBytes() - before, std::max(before / 10, 8L << 20));
#endif
}
