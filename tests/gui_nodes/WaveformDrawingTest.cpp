// The waveform routines on real cairo canvases: empty marks, bars, track and curve
// ends, markers, the peak overview, speeds that would divide by zero, and the batched
// line path against single strokes. Every picture is checked wide and tall.
#include "gui/MvBitmapCanvas.h"
#include "gui_nodes/MvWaveformDrawing.h"
#include "opengl_directx/MvTexture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {
// A picture with `count` columns along the time axis and `across` pixels across it,
// wide or tall; `lit` reads it in time-axis coordinates.
struct Picture {
    // For a tall picture the canvas is created with its sides swapped, so count always runs along
    // the time axis: Picture(120, 40, true) is 40 pixels wide and 120 tall. The scale of 1.0 makes
    // one pixel one unit.
    Picture(int count, int across, bool vertical)
        : count(count), across(across), vertical(vertical),
          canvas(vertical ? across : count, vertical ? count : across, 1.0f) {}
    // The whole canvas, four bytes per pixel, as alpha() indexes it.
    std::vector<uint8_t> pixels() {
        std::vector<uint8_t> px(size_t(canvas.getBufferLength()));
        canvas.readPixels(0, 0, canvas.getPixelWidth(), canvas.getPixelHeight(), px.data());
        return px;
    }
    // Alpha of column i at position y across.
    int alpha(const std::vector<uint8_t>& px, int i, int y) const {
        // Swaps the axes for tall pictures: column i, position y becomes x = y, row = i; wide
        // pictures use x = i, row = y.
        const int x = vertical ? y : i, row = vertical ? i : y;
        // Byte 3 of the four in each pixel is read as alpha; the stride is the canvas's pixel
        // width.
        return px[(size_t(row) * size_t(canvas.getPixelWidth()) + size_t(x)) * 4 + 3];
    }
    // The positions across that are lit in column i.
    std::set<int> lit(const std::vector<uint8_t>& px, int i) const {
        // A std::set, so comparing with an expected set checks the exact lit positions, with none
        // missing and none extra.
        std::set<int> s;
        for (int y = 0; y < across; ++y)
            if (alpha(px, i, y)) s.insert(y);
        return s;
    }
    MvWaveformView view() const {
        // Starts from initWaveformView's defaults; tests change only what they need. Each colour
        // is fully opaque and distinct, so any drawn pixel has nonzero alpha.
        MvWaveformView v;
        initWaveformView(v);
        v.width = vertical ? across : count;
        v.height = vertical ? count : across;
        v.vertical = vertical;
        v.dataColor = MvColour{1, 1, 1, 1};
        v.cueColor = MvColour{1, 0, 0, 1};
        v.loopColor = MvColour{0, 1, 0, 1};
        v.cursorColor = MvColour{0, 0, 1, 1};
        return v;
    }
    int count, across;
    bool vertical;
    MvBitmapCanvas canvas;
};

// Both ends are included: range(10, 29) has 20 members.
std::set<int> range(int from, int to) {  // from .. to inclusive
    std::set<int> s;
    for (int y = from; y <= to; ++y) s.insert(y);
    return s;
}

// The array covers indexes 0 .. size - 1; length is passed on its own so a test can give a length
// longer than the curve.
void setCurve(MvWaveformView& v, const std::vector<float>& curve, int length) {
    v.data = curve.data();
    v.dataOffset = 0;
    v.dataEnd = int(curve.size());
    v.length = length;
}

// The parameter is false for wide pictures and true for tall ones.
class WaveformDrawing : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { startCanvasGraphicsWithDpi(96, 96); }
    void TearDown() override { stopCanvasGraphics(); }
    bool tall() const { return GetParam(); }
};
}  // namespace

// Every test runs once wide and once tall, named with a Wide or Tall suffix.
INSTANTIATE_TEST_SUITE_P(Orientations, WaveformDrawing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Tall") : std::string("Wide"); });

// Every mode is tried with no data: modes -1 and 0 mark the middle two rows (19 and 20 of 40),
// mode 1 the last row, mode 2 the first two.
TEST_P(WaveformDrawing, WithoutDataEveryColumnIsAnEmptyMark) {
    // Mode: the lit positions across a picture 40 deep.
    const struct {
        int mode;
        std::set<int> marks;
    } cases[] = {{-1, {19, 20}}, {0, {19, 20}}, {1, {39}}, {2, {0, 1}}};
    for (const auto& c : cases) {
        Picture p(120, 40, tall());
        MvWaveformView v = p.view();
        v.drawMode = c.mode;
        v.position = 5000;
        v.length = 9000;
        v.speed = 2.0;
        drawWaveformView(&p.canvas, v);
        const auto px = p.pixels();
        for (int i = 0; i < 120; ++i) ASSERT_EQ(p.lit(px, i), c.marks) << "mode " << c.mode << " column " << i;
        // The draw writes back into the view: with no data it sets the length to 0 and the drawn
        // speed to 1.0, even though 9000 and 2.0 were given.
        EXPECT_EQ(v.length, 0);
        EXPECT_EQ(v.drawnSpeed, 1.0);
    }
}

// Zoom 1 with the cursor at column 100 and position 0 makes the first column index -100, so
// columns 0 .. 99 lie before the track and show empty marks. A level of 0.5 gives a bar over rows
// 10 .. 29, half of the 40 rows.
TEST_P(WaveformDrawing, BeforeTheCursorAtTrackStartEmptyMarksThenBars) {
    Picture p(300, 40, tall());
    MvWaveformView v = p.view();
    const std::vector<float> curve(3000, 0.5f);
    setCurve(v, curve, 3000);
    v.zoom = 1;
    v.cursorPosition = 100;
    drawWaveformView(&p.canvas, v);
    const auto px = p.pixels();
    EXPECT_EQ(v.startIndex, -100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p.lit(px, i), (std::set<int>{19, 20})) << i;
    for (int i = 100; i < 300; ++i) ASSERT_EQ(p.lit(px, i), range(10, 29)) << i;
}

TEST_P(WaveformDrawing, ColumnsReachingTheTrackLengthAreEmptyMarks) {
    // Zoom 3, cursor 1: column i covers 3i - 3 .. 3i - 1; a length of 100 ends the
    // bars after column 33, and column 34 (99 .. 101, partly inside) is empty.
    Picture p(60, 40, tall());
    MvWaveformView v = p.view();
    const std::vector<float> curve(200, 1.0f);
    setCurve(v, curve, 100);
    drawWaveformView(&p.canvas, v);
    const auto px = p.pixels();
    // A level of 1.0 gives a full bar over rows 1 .. 38, one row short of each edge.
    const std::set<int> mark{19, 20}, bar = range(1, 38);
    EXPECT_EQ(p.lit(px, 0), mark);
    for (int i = 1; i <= 33; ++i) ASSERT_EQ(p.lit(px, i), bar) << i;
    for (int i = 34; i < 60; ++i) ASSERT_EQ(p.lit(px, i), mark) << i;
}

TEST_P(WaveformDrawing, BeatMarksAndLevelsSetTheBarHeight) {
    // Column i reads value i. 55: a beat mark at full height; 65: three quarters;
    // 0.5: half; 0 and negative values: the smallest bar; 1.5: full.
    const struct {
        float value;
        std::set<int> centred, bottom, top;
    } cases[] = {
        {55.0f, range(1, 38), range(3, 39), range(0, 37)},
        {65.0f, range(5, 33), range(12, 39), range(0, 28)},
        {0.5f, range(10, 29), range(21, 39), range(0, 19)},
        {0.0f, range(19, 20), range(39, 39), range(0, 1)},
        {-3.0f, range(19, 20), range(39, 39), range(0, 1)},
        {1.5f, range(1, 38), range(3, 39), range(0, 37)},
    };
    std::vector<float> curve;
    for (const auto& c : cases) curve.push_back(c.value);
    // Columns past the six cases read 0.0 up to the length of 100.
    curve.resize(100, 0.0f);
    // Modes -1, 1 and 2 choose the centred, bottom and top columns of the table.
    for (int mode : {-1, 1, 2}) {
        Picture p(40, 40, tall());
        MvWaveformView v = p.view();
        setCurve(v, curve, 100);
        v.zoom = 1;
        v.cursorPosition = 0;
        v.drawMode = mode;
        drawWaveformView(&p.canvas, v);
        const auto px = p.pixels();
        for (size_t i = 0; i < std::size(cases); ++i) {
            const auto& want = mode == 1 ? cases[i].bottom : mode == 2 ? cases[i].top : cases[i].centred;
            EXPECT_EQ(p.lit(px, int(i)), want) << "mode " << mode << " value " << cases[i].value;
        }
    }
}

// Position 10 with cursor 0 makes the first column index 10, so a marker at index n appears at
// column n - 10. drawWaveformView runs before drawWaveformMarkers because the markers use the
// startIndex it writes. Row 5 tests vertical marker lines; row 1 tests the ticks at the top of
// loop brackets, two columns inside the loop.
TEST_P(WaveformDrawing, MarkersFromColumnOneOnAndThePendingLoopsOpeningBracket) {
    Picture p(200, 40, tall());
    MvWaveformView v = p.view();
    const std::vector<float> curve(1000, 0.0f);
    setCurve(v, curve, 1000);
    v.zoom = 1;
    v.cursorPosition = 0;
    v.position = 10;  // the first column is index 10
    v.hideCursor = true;
    v.loopPending = true;
    v.loopStart = 60;  // column 50
    v.loopEnd = 110;   // column 100
    v.cue = 10;        // column 0: not drawn
    drawWaveformView(&p.canvas, v);
    ASSERT_EQ(v.startIndex, 10);
    drawWaveformMarkers(&p.canvas, v);
    auto px = p.pixels();
    EXPECT_TRUE(p.lit(px, 0).count(5) == 0 && p.lit(px, 1).count(5) == 0) << "cue at column 0";
    EXPECT_GT(p.alpha(px, 50, 5), 0) << "loop start line";
    EXPECT_GT(p.alpha(px, 52, 1), 0) << "opening tick";
    EXPECT_EQ(p.alpha(px, 100, 5), 0) << "no loop end while pending";
    // No closing tick two columns before the end either.
    EXPECT_EQ(p.alpha(px, 98, 1), 0);

    // The end set, a cue inside the picture and the cursor.
    p.canvas.clear();
    v.loopPending = false;
    v.loopActive = true;
    v.cue = 40;  // column 30
    v.hideCursor = false;
    v.cursorPosition = 150;
    // Cursor 150 and position 160 give 160 - 150 = 10 as the first column again.
    v.position = 160;  // the first column is index 10 again
    drawWaveformView(&p.canvas, v);
    drawWaveformMarkers(&p.canvas, v);
    px = p.pixels();
    const int s = v.startIndex;  // markers follow the new first column
    EXPECT_GT(p.alpha(px, 40 - s, 5), 0) << "cue";
    EXPECT_GT(p.alpha(px, 110 - s, 5), 0) << "loop end line";
    EXPECT_GT(p.alpha(px, 110 - s - 2, 1), 0) << "closing tick";
    // The cursor line is drawn at its own column, 150, not at an index shifted by startIndex.
    EXPECT_GT(p.alpha(px, 150, 5), 0) << "cursor";

    // A cue of index 0 is no cue.
    Picture q(200, 40, tall());
    MvWaveformView w = q.view();
    setCurve(w, curve, 1000);
    w.zoom = 1;
    w.cursorPosition = 0;
    w.position = 0;
    w.hideCursor = true;
    drawWaveformView(&q.canvas, w);
    const auto before = q.pixels();
    w.cue = 0;
    drawWaveformMarkers(&q.canvas, w);
    // Cue 0 must change no pixel of the picture.
    EXPECT_EQ(q.pixels(), before);
}

// The four trailing arguments 1, 1, 1, 1 are the same for every case. A peak of 0.5 fills rows 10
// .. 29, and both -1 and 1 fill rows 1 .. 39, so the sign does not matter; -7, NaN and 2.0 draw
// the same dots as 0.
TEST_P(WaveformDrawing, PeakOverviewFillsTheInnerColumns) {
    // 200 x 40: columns 1 .. 198. Zero peaks draw dots, peaks of 2.0 or more count as none,
    // a full peak fills the inner height.
    const struct {
        float peak;
        std::set<int> rows;
    } cases[] = {{0.0f, range(19, 20)}, {2.0f, range(19, 20)}, {-7.0f, range(19, 20)},
                 {std::numeric_limits<float>::quiet_NaN(), range(19, 20)}, {1.0f, range(1, 39)},
                 {-1.0f, range(1, 39)}, {0.5f, range(10, 29)}};
    for (const auto& c : cases) {
        Picture p(200, 40, tall());
        const std::vector<float> peaks(1000, c.peak);
        drawPeakOverview(&p.canvas, p.canvas.getPixelWidth(), p.canvas.getPixelHeight(), peaks.data(), 1000, 1, 1, 1,
                         1);
        const auto px = p.pixels();
        EXPECT_TRUE(p.lit(px, 0).empty()) << c.peak;
        EXPECT_TRUE(p.lit(px, 199).empty()) << c.peak;
        for (int i = 1; i <= 198; ++i) ASSERT_EQ(p.lit(px, i), c.rows) << "peak " << c.peak << " column " << i;
    }
}

TEST_P(WaveformDrawing, PeakOverviewReadsNothingPastCountAndClearsSmallNodes) {
    // Few peaks over many columns: the last range rounds to count and no further
    // (ASan reads the exact-size array).
    for (int count : {1, 3, 7, 199, 200, 397}) {
        Picture p(200, 40, tall());
        std::vector<float> peaks(size_t(count), 0.25f);
        drawPeakOverview(&p.canvas, p.canvas.getPixelWidth(), p.canvas.getPixelHeight(), peaks.data(), count, 1, 1,
                         1, 1);
        const auto px = p.pixels();
        EXPECT_FALSE(p.lit(px, 198).empty()) << count;
    }
    // A long side below 3 and a null array only clear.
    for (int extent : {1, 2}) {
        Picture p(extent, extent, tall());
        // Filled white first, so an empty read afterwards proves the call cleared the canvas.
        p.canvas.setFillColor(1, 1, 1, 1);
        p.canvas.fillRect(0, 0, 100, 100, false);
        const float peaks[4] = {1, 1, 1, 1};
        drawPeakOverview(&p.canvas, p.canvas.getPixelWidth(), p.canvas.getPixelHeight(), peaks, 4, 1, 1, 1, 1);
        const auto px = p.pixels();
        for (int i = 0; i < extent; ++i) EXPECT_TRUE(p.lit(px, i).empty());
    }
    Picture p(50, 20, tall());
    drawPeakOverview(&p.canvas, p.canvas.getPixelWidth(), p.canvas.getPixelHeight(), nullptr, 10, 1, 1, 1, 1);
    // With a null array the canvas is only cleared, and column 10 stays empty.
    EXPECT_TRUE(p.lit(p.pixels(), 10).empty());
}

TEST_P(WaveformDrawing, SpeedsThatWouldDivideByZeroDrawAsOne) {
    std::vector<float> curve(4000);
    // (i * 37) % 100 gives levels that differ from one index to the next, so a shift of even one
    // index would change the picture.
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = float((i * 37) % 100) / 100.0f;
    auto picture = [&](double speed, int* startIndex) {
        Picture p(150, 40, tall());
        MvWaveformView v = p.view();
        setCurve(v, curve, 4000);
        v.position = 3000;
        v.speed = speed;
        v.cue = 2700;
        v.loopActive = true;
        v.loopStart = 2900;
        v.loopEnd = 3200;
        drawWaveformView(&p.canvas, v);
        drawWaveformMarkers(&p.canvas, v);
        if (startIndex) *startIndex = v.startIndex;
        // Whatever speed was asked for, the view reports that it drew at 1.0.
        EXPECT_EQ(v.drawnSpeed, 1.0);
        return p.pixels();
    };
    int reference = 0;
    const auto one = picture(1.0, &reference);
    // Zero, NaN, a speed close to zero, a negative speed and infinity must each give the same
    // pixels and first column as speed 1.0.
    for (double speed : {0.0, std::numeric_limits<double>::quiet_NaN(), 1e-9, -1.0,
                         std::numeric_limits<double>::infinity()}) {
        int start = 0;
        EXPECT_EQ(picture(speed, &start), one) << speed;
        EXPECT_EQ(start, reference);
    }
}

TEST_P(WaveformDrawing, ALengthBeyondTheCurveReadsNothingPastIt) {
    // The curve holds 500 values; the length claims 1000 (a header's estimate).
    std::vector<float> curve(500, 1.0f);
    Picture p(300, 40, tall());
    MvWaveformView v = p.view();
    setCurve(v, curve, 1000);
    v.zoom = 1;
    v.cursorPosition = 0;
    // Zoom 1, cursor 0 and position 300 put index 300 + i in column i: columns 0 .. 199 read
    // indexes 300 .. 499 inside the curve, and columns 200 .. 299 lie past its 500 values.
    v.position = 300;
    drawWaveformView(&p.canvas, v);
    const auto px = p.pixels();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(p.lit(px, i), range(1, 38)) << i;
    for (int i = 200; i < 300; ++i) ASSERT_EQ(p.lit(px, i), (std::set<int>{19, 20})) << i;

    // A copied window of the curve: indexes outside it are never read either.
    std::vector<float> window(curve.begin() + 350, curve.begin() + 420);
    Picture q(300, 40, tall());
    MvWaveformView w = q.view();
    // The window holds indexes 350 .. 419; dataOffset and dataEnd tell the draw which indexes the
    // array holds.
    w.data = window.data();
    w.dataOffset = 350;
    w.dataEnd = 420;
    w.length = 1000;
    w.zoom = 1;
    w.cursorPosition = 0;
    w.position = 300;
    drawWaveformView(&q.canvas, w);
    const auto qx = q.pixels();
    // Column 49 is index 349, just before the window; columns 50 and 119 are its first and last
    // values; column 120 is index 420, equal to dataEnd.
    EXPECT_EQ(q.lit(qx, 49), (std::set<int>{19, 20}));
    EXPECT_EQ(q.lit(qx, 50), range(1, 38));
    EXPECT_EQ(q.lit(qx, 119), range(1, 38));
    EXPECT_EQ(q.lit(qx, 120), (std::set<int>{19, 20}));
}

TEST_P(WaveformDrawing, ReadRangeCoversExactlyTheColumnsRead) {
    Picture p(100, 40, tall());
    MvWaveformView v = p.view();
    v.length = 5000;
    v.position = 3000;
    v.speed = 1.3;
    int first = 0, end = 0;
    // Asks for the first and end indexes that a draw of this view will read, before any data is
    // set.
    ASSERT_TRUE(waveformReadRange(v, &first, &end));
    // Drawing from that window alone gives the picture of the whole curve.
    std::vector<float> curve(5000);
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = float(i % 17) / 17.0f;
    std::vector<float> window(curve.begin() + first, curve.begin() + end);
    setCurve(v, curve, 5000);
    drawWaveformView(&p.canvas, v);
    Picture q(100, 40, tall());
    MvWaveformView w = q.view();
    w.length = 5000;
    w.position = 3000;
    w.speed = 1.3;
    w.data = window.data();
    w.dataOffset = first;
    w.dataEnd = end;
    drawWaveformView(&q.canvas, w);
    EXPECT_EQ(p.pixels(), q.pixels());
    // The window can be no wider than 100 columns times speed 1.3 times 3 units per column, plus
    // one: at most 391 values.
    EXPECT_LE(end - first, int(100 * 1.3 * 3) + 1);
    v.length = 0;
    // With a length of 0 there is nothing to read, and the call returns false.
    EXPECT_FALSE(waveformReadRange(v, &first, &end));
}

TEST_P(WaveformDrawing, BatchedLinesGiveThePixelsOfSingleStrokes) {
    // A fixed seed keeps the data the same on every run.
    std::mt19937 rng(7);
    // Levels from -0.1 to 1.2 include values below zero and above one.
    std::uniform_real_distribution<float> level(-0.1f, 1.2f);
    std::vector<float> curve(6000);
    for (float& x : curve) x = level(rng);
    // 55 and 65 are the beat levels from BeatMarksAndLevelsSetTheBarHeight, placed every 97 and
    // every 211 values.
    for (size_t i = 0; i < curve.size(); i += 97) curve[i] = 55.0f;
    for (size_t i = 40; i < curve.size(); i += 211) curve[i] = 65.0f;
    std::vector<float> peaks(3000);
    for (float& x : peaks) x = level(rng) * 2.0f - 1.0f;
    // Scales 1 and 2, each in modes -1, 1 and 2; each draw is done once with line batching on and
    // once with it off.
    for (float scale : {1.0f, 2.0f}) {
        for (int mode : {-1, 1, 2}) {
            auto draw = [&](bool batched) {
                MvBitmapCanvas c(tall() ? 60 : 400, tall() ? 400 : 60, scale);
                c.setLineBatching(batched);
                MvWaveformView v;
                initWaveformView(v);
                v.width = tall() ? 60 : 400;
                v.height = tall() ? 400 : 60;
                v.vertical = tall();
                v.dataColor = MvColour{0.8f, 0.4f, 0.2f, 0.7f};
                v.cueColor = v.loopColor = v.cursorColor = MvColour{0.1f, 0.9f, 0.3f, 1};
                setCurve(v, curve, 6000);
                v.position = 7000;
                v.speed = 1.07;
                v.drawMode = mode;
                v.cue = 6000;
                v.loopActive = true;
                v.loopStart = 6300;
                v.loopEnd = 7600;
                v.cursorPosition = 133;
                drawWaveformView(&c, v);
                // A second pass in another colour; both colours are partly transparent, so any
                // difference in how overlapping lines blend shows in the pixels.
                v.dataColor = MvColour{0.2f, 0.2f, 0.9f, 0.5f};
                drawWaveformView(&c, v);
                drawWaveformMarkers(&c, v);
                std::vector<uint8_t> px(size_t(c.getBufferLength()));
                c.readPixels(0, 0, c.getPixelWidth(), c.getPixelHeight(), px.data());
                MvBitmapCanvas o(tall() ? 60 : 400, tall() ? 400 : 60, scale);
                o.setLineBatching(batched);
                drawPeakOverview(&o, tall() ? 60 : 400, tall() ? 400 : 60, peaks.data(), 3000, 1, 0.5f, 0, 0.8f);
                std::vector<uint8_t> ox(size_t(o.getBufferLength()));
                o.readPixels(0, 0, o.getPixelWidth(), o.getPixelHeight(), ox.data());
                // The overview's pixels are appended so that one comparison covers both canvases.
                px.insert(px.end(), ox.begin(), ox.end());
                return px;
            };
            EXPECT_EQ(draw(true), draw(false)) << "scale " << scale << " mode " << mode;
        }
    }
}

TEST_P(WaveformDrawing, OrientedLineExchangesTheAxes) {
    MvBitmapCanvas c(20, 20, 1.0f);
    c.setPenWidth(1.0f);
    c.setPenColor(MvColour{1, 1, 1, 1});
    // A line from (3, 10) to (6, 10): drawn as given when wide, with x and y swapped when tall.
    drawLineOriented(&c, 3, 10, 6, 10, tall());
    std::vector<uint8_t> px(size_t(c.getBufferLength()));
    c.readPixels(0, 0, 20, 20, px.data());
    auto alpha = [&](int x, int y) { return px[(size_t(y) * 20 + size_t(x)) * 4 + 3]; };
    for (int t = 3; t <= 6; ++t) EXPECT_GT(tall() ? alpha(10, t) : alpha(t, 10), 0) << t;
    // The unswapped end point when tall, or the swapped one when wide, must stay empty, so only
    // one of the two orientations was drawn.
    EXPECT_EQ(tall() ? alpha(3, 10) : alpha(10, 3), 0);
}
