/*
 * Turns a MvWaveformView into lines on a canvas. columnsOf maps each column along the time axis to
 * a span of curve indexes. drawWaveformView draws one bar per column from the largest value in its
 * span, then writes position, startIndex, drawnSpeed and drawnLength back into the view.
 * drawWaveformMarkers places its marks from those written-back fields, so it has to follow a bar
 * draw. waveformReadRange repeats the bar loop's walk over the columns without reading data.
 * drawPeakOverview works on its own, with one column per pixel of the long side.
 */
#include "gui_nodes/MvWaveformDrawing.h"

#include "gui/MvBitmapCanvas.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// NaN fails the first test and becomes INT_MIN. Values beyond the int range are held to its ends
// instead of going through an out-of-range conversion.
int saturatedInt(double v) {
    if (!(v > double(INT_MIN))) return INT_MIN;
    if (v >= double(INT_MAX)) return INT_MAX;
    return int(v);
}

// The column layout of one draw: one column covers speed x zoom curve values and the
// first column starts at curve index g x zoom.
struct Columns {
    double speed;
    double zoom;
    double g;
    int count;  // extent along the time axis
    int across; // extent across it
};

// Worked example: position 1000, zoom 3, cursor 1, speed 1 gives f = 333.33 - 1 = 332.33 and g =
// 332. Column i then starts at (i + 332) x 3, so the cursor column 1 starts at 999. With speed 2,
// f = 331.33 and g = floor(165.67) x 2 = 330. g is always a multiple of speed, so column
// boundaries stay on one grid while the position advances.
Columns columnsOf(const MvWaveformView& v, bool hasData) {
    Columns c;
    c.speed = hasData ? waveformDrawSpeed(v.speed) : 1.0;
    c.zoom = double(std::max(v.zoom, 1));
    const double position = hasData ? double(v.position) : 0.0;
    const double f = position / c.zoom - double(v.cursorPosition) * c.speed;
    c.g = std::floor(f / c.speed) * c.speed;
    c.count = v.vertical ? v.height : v.width;
    c.across = v.vertical ? v.width : v.height;
    return c;
}

// Column i covers [columnStart(i), columnStart(i + 1)). Because of rounding, spans can differ by
// one: with speed 0.5 and zoom 3, a span is 1 or 2 indexes.
double columnStart(const Columns& c, int i) { return std::rint((double(i) * c.speed + c.g) * c.zoom); }

void line(MvBitmapCanvas* canvas, int x1, int y1, int x2, int y2, bool vertical) {
    if (vertical)
        drawLineSwapped(canvas, x1, y1, x2, y2);
    else
        drawLineInt(canvas, x1, y1, x2, y2);
}
}  // namespace

void initWaveformView(MvWaveformView& v) {
    v.width = v.height = 100;
    v.originX = v.originY = 0;
    v.vertical = false;
    v.data = v.secondData = nullptr;
    v.dataOffset = v.dataEnd = 0;
    v.position = v.length = v.drawnLength = v.cue = 0;
    v.loopActive = v.loopPending = false;
    v.loopStart = v.loopEnd = 0;
    v.speed = v.drawnSpeed = 1.0;
    v.startIndex = -1;
    v.zoom = 3;
    v.cursorPosition = 1;
    v.hideCursor = false;
}

double waveformDrawSpeed(double speed) {
    // A stopped deck (brake, a scratch at rest, pitch at -100 %) would divide by zero.
    return (std::isfinite(speed) && speed >= 0.01) ? speed : 1.0;
}

// Walks the same columns as the bar loop. Columns before index 0 are skipped, and the walk stops
// at the first column whose next start reaches length. hi is max(j + 1, je), matching the
// inclusive last index the bar loop reads. v.position is used as it stands, so a view that a draw
// has already rewritten gives the rewritten columns.
bool waveformReadRange(const MvWaveformView& v, int* first, int* end) {
    const Columns c = columnsOf(v, true);
    double lo = -1, hi = -1;
    for (int i = 0; i < c.count; ++i) {
        const double j = columnStart(c, i), je = columnStart(c, i + 1);
        if (j < 0) continue;
        if (je >= double(v.length)) break;
        if (lo < 0) lo = j;
        hi = std::max(j + 1, je);
    }
    if (lo < 0 || hi <= lo) return false;
    if (first) *first = saturatedInt(lo);
    if (end) *end = saturatedInt(hi);
    return true;
}

void drawWaveformView(MvBitmapCanvas* canvas, MvWaveformView& v) {
    v.originX = v.originY = 0;
    // Without data the view is reset to speed 1, position 0 and length 0, so every column becomes
    // an empty mark.
    if (!v.data) {
        v.speed = 1.0;
        v.position = 0;
        v.length = 0;
    }
    const Columns c = columnsOf(v, v.data != nullptr);
    // position and startIndex both become g rounded, the index / zoom of column 0, which the
    // markers measure from. A later draw without a new position therefore starts from this index
    // rather than from the play position.
    v.position = v.startIndex = saturatedInt(std::rint(c.g));
    v.drawnSpeed = c.speed;
    v.drawnLength = v.length;
    // A null canvas still updates the view's drawn fields.
    if (!canvas) return;

    const int h = c.across;
    // The middle comes from integer halving: h = 101 gives 50.
    const float m = float(h / 2);
    canvas->setPenWidth(1.0f);
    canvas->setPenColor(v.dataColor);
    canvas->beginLineBatch();
    // A one-unit stub at the bottom, at the top or at the middle, following drawMode.
    auto empty = [&](int i) {
        if (v.drawMode == 1)
            line(canvas, i, h - 1, i, h, v.vertical);
        else if (v.drawMode == 2)
            line(canvas, i, 0, i, 1, v.vertical);
        else
            line(canvas, i, int(m - 1), i, int(m), v.vertical);
    };
    const double length = double(v.length);
    for (int i = 0; i < c.count; ++i) {
        const double j = columnStart(c, i), je = columnStart(c, i + 1);
        if (j < 0) {
            empty(i);
            continue;
        }
        // Past the track end, or past the curve (a length estimated from the file's
        // header, a track still loading): empty marks from here on.
        const double last = std::max(j, je - 1);
        // A single column past the end ends the walk: every later column is also past it, because
        // column starts only grow.
        if (je >= length || !v.data || last >= double(v.dataEnd)) {
            for (int k = i; k < c.count; ++k) empty(k);
            break;
        }
        // Columns before the loaded part stay empty, but later columns may reach data, so the walk
        // goes on.
        if (j < double(v.dataOffset)) {
            empty(i);
            continue;
        }
        // Example: j = 996, je = 999 and dataOffset 900 give last 998, from 96 and to 98, so the
        // bar is the largest of three values.
        const int from = int(j) - v.dataOffset, to = int(last) - v.dataOffset;
        float value = v.data[from];
        for (int k = from + 1; k <= to; ++k) value = std::max(value, v.data[k]);
        if (!(value >= 0)) value = 0;  // negative, or not a number
        // Values above 60 are drawn at 0.75, and values in (1, 60] are held to 1.
        if (value > 60)
            value = 0.75f;
        else if (value > 1.0f)
            value = 1.0f;
        // Example with h = 100: m = 50. A value of 1 gives b = 48, so a centred line runs from 1
        // to 98, mode 1 runs from 3 to 100, and mode 2 from 0 to 97.
        const float b = value * (m - 2);
        if (v.drawMode == 1)
            line(canvas, i, int(float(h) - (2 * b + 1)), i, h, v.vertical);
        else if (v.drawMode == 2)
            line(canvas, i, 0, i, int(2 * b + 1), v.vertical);
        else
            line(canvas, i, int(m - b - 1), i, int(m + b), v.vertical);
    }
    canvas->endLineBatch();
    canvas->flushStrokes();
}

void drawWaveformMarkers(MvBitmapCanvas* canvas, const MvWaveformView& v) {
    if (!canvas) return;
    const int z = std::max(v.zoom, 1);
    // Marker positions are curve indexes; dividing by zoom puts them in startIndex's units. For
    // example, with zoom 3, cue 1000 becomes 333, and with startIndex 332 it lands on column 1.
    const int cue = v.cue / z, loopStart = v.loopStart / z, loopEnd = v.loopEnd / z;
    const int count = v.vertical ? v.height : v.width;
    const int h = v.vertical ? v.width : v.height;
    const double speed = waveformDrawSpeed(v.drawnSpeed);
    // The column of a marker, when it is drawn (columns from 1 on).
    auto column = [&](int p, int* x) {
        const double at = (double(p) - double(v.startIndex)) / speed;
        // Column 0 and columns at or past count are not drawn; a NaN from the division fails too.
        if (!(at >= 1 && at < double(count))) return false;
        *x = int(at);
        return true;
    };
    auto run = [&](auto&& lines) {
        canvas->beginLineBatch();
        lines();
        canvas->endLineBatch();
        canvas->flushStrokes();
    };
    int x = 0;
    if (cue > 0 && column(cue, &x)) {
        canvas->setPenWidth(3.0f);
        canvas->setPenColor(v.cueColor.red, v.cueColor.green, v.cueColor.blue, 0.75f);
        run([&] { line(canvas, x, 0, x, h - 1, v.vertical); });
    }
    // A pending loop shows only its start. The start's ticks point forward (x to x + 3) and the
    // end's ticks point back.
    if (v.loopActive || v.loopPending) {
        canvas->setPenWidth(2.0f);
        canvas->setPenColor(v.loopColor.red, v.loopColor.green, v.loopColor.blue, 0.75f);
        if (column(loopStart, &x))
            run([&] {
                line(canvas, x, 0, x, h - 1, v.vertical);
                line(canvas, x, 1, x + 3, 1, v.vertical);
                line(canvas, x, h - 2, x + 3, h - 2, v.vertical);
            });
        if (!v.loopPending && column(loopEnd, &x))
            run([&] {
                line(canvas, x, 0, x, h - 1, v.vertical);
                line(canvas, x - 3, 1, x, 1, v.vertical);
                line(canvas, x - 3, h - 2, x, h - 2, v.vertical);
            });
    }
    if (!v.hideCursor) {
        canvas->setPenWidth(2.5f);
        canvas->setPenColor(v.cursorColor.red, v.cursorColor.green, v.cursorColor.blue, 0.75f);
        // The cursor is placed at cursorPosition directly rather than through column, so only
        // hideCursor removes it.
        run([&] { line(canvas, v.cursorPosition, 0, v.cursorPosition, h - 1, v.vertical); });
    }
}

void drawPeakOverview(MvBitmapCanvas* canvas, int width, int height, const float* peaks, int count, float r,
                      float g, float b, float a) {
    if (!canvas) return;
    const int longSide = std::max(width, height), shortSide = std::min(width, height);
    const bool vertical = height > width;
    canvas->setPenWidth(1.0f);
    canvas->setPenColor(r, g, b, a);
    canvas->clear();
    // Fewer than three columns leave no room between the free first and last ones.
    if (!peaks || count <= 0 || longSide < 3) return;
    // Example: 1000 peaks over a long side of 201 give a step of 5. Columns 1 to 199 each take the
    // largest of about five peaks, and the first and last pixel columns stay free.
    const float step = float(count) / float(longSide - 1);
    const int hs = shortSide - 2;
    float p = 0;
    canvas->beginLineBatch();
    for (int i = 1; i <= longSide - 2; ++i) {
        // The last range can round past count: it is cut there.
        const int j0 = std::clamp(int(std::nearbyint(p)), 0, count);
        p += step;
        const int j1 = std::clamp(int(std::nearbyint(p)), 0, count);
        float peak = 0;
        for (int k = j0; k < j1; ++k) {
            const float mag = std::fabs(peaks[k]);
            if (mag < 2.0f && mag > peak) peak = mag;  // also skips values that are no number
        }
        // The bar is at least 1 and at most hs long, centred across. Example: shortSide 20 gives
        // hs 18; a peak of 0.5 gives len 9 and top 4, so the line runs from 5 to 14.
        const int len = std::max(1, std::min(int(std::nearbyint(float(hs) * peak)), hs));
        const int top = (shortSide - len - 2) / 2;
        line(canvas, i, top + 1, i, top + len + 1, vertical);
    }
    canvas->endLineBatch();
    canvas->flushStrokes();
}

void drawLineInt(MvBitmapCanvas* canvas, int x1, int y1, int x2, int y2) {
    canvas->drawLine(float(x1), float(y1), float(x2), float(y2));
}

void drawLineSwapped(MvBitmapCanvas* canvas, int x1, int y1, int x2, int y2) {
    canvas->drawLine(float(y1), float(x1), float(y2), float(x2));
}

// One line in a batch of its own, flushed at once.
void drawLineOriented(MvBitmapCanvas* canvas, int x1, int y1, int x2, int y2, bool vertical) {
    canvas->beginLineBatch();
    line(canvas, x1, y1, x2, y2, vertical);
    canvas->endLineBatch();
    canvas->flushStrokes();
}
