/*
 * Implements two pointer-driven skin nodes that both draw regions of the skin image. The grid maps
 * a click to a row and column with cellIndex, stores it as the current cell and reports it; the
 * skin script sets cells on and off through selectCell. Drawing copies the cell flags and the
 * current cell under the mutex, draws on cells from the selection region, and marks the hovered
 * and current cells either with that region or with a separate over sprite. The pad clamps its
 * cursor inside its bounds in place, keeps positions and values 0..1 in atomics, and reports them
 * in thousandths.
 */
#include "gui_nodes/MvNodeGrid.h"

#include "common/MvAttributeList.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"
#include "platform/MvLog.h"

#include <algorithm>
#include <cmath>

namespace {
// The table holds 32 x 32 cells: a skin asking for more gets 32, one asking for none 1.
int tableSize(MvAttributeList* a, const char* name) {
    // A missing attribute means 2. For example 40 becomes 32 with a warning, while 0 or -3 becomes
    // 1, so later divisions by the count never divide by zero.
    const int n = a->getInt(name, 2);
    if (n > MvNodeGrid::kMaxCells) {
        debugLog("warning: grid \"%s\" %d is more than %d, using %d", name, n, MvNodeGrid::kMaxCells,
                 MvNodeGrid::kMaxCells);
        return MvNodeGrid::kMaxCells;
    }
    return n <= 0 ? 1 : n;
}

// The cell index of a coordinate: -1 left of or above the table, the last one on
// the far border.
int cellIndex(float v, float cellSize, int count) {
    // The negated test also rejects a cell size of zero or NaN. Example: v 95, cell size 10, count
    // 8 gives floor(9.5) = 9, clamped to 7.
    if (v < 0 || !(cellSize > 0)) return -1;
    return std::min(int(std::floor(v / cellSize)), count - 1);
}
}  // namespace

MvNodeGrid::MvNodeGrid(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}

MvNodeGrid::~MvNodeGrid() = default;

void MvNodeGrid::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    const int newRows = tableSize(a, "totalrows");
    const int newColumns = tableSize(a, "totalcolumns");
    overX = a->getFloat("celloverx", 0);
    overY = a->getFloat("cellovery", 0);
    overW = a->getFloat("celloverw", 0);
    overH = a->getFloat("celloverh", 0);
    // The sprite is used only when it is more than one unit wide and high and its origin is not
    // below -1; with the all-zero defaults it is off.
    hasOverSprite = overW > 1 && overH > 1 && overX > -1 && overY > -1;
    overOffsetX = a->getFloat("celloveroffsetx", 0);
    overOffsetY = a->getFloat("celloveroffsety", 0);
    overSpaceX = a->getFloat("celloverspacex", 0);
    overSpaceY = a->getFloat("celloverspacey", 0);
    // The size is read from the attributes before the lock is taken; only the stores go under it,
    // because clicks and the draw read rows and columns under the same mutex.
    std::lock_guard<std::mutex> lock(textMutex);
    rows = newRows;
    columns = newColumns;
}

void MvNodeGrid::reportCell(int row, int column) {
    // The callback gets the row as its value and the column as its deck argument.
    if (onPress) onPress(row, tag, column, this);
}

void MvNodeGrid::clickCell(int row, int column) {
    {
        std::lock_guard<std::mutex> lock(textMutex);
        // A cell outside the current table is ignored: nothing is stored and nothing is reported.
        if (row < 0 || row >= rows || column < 0 || column >= columns) return;
        currentRow_ = row;
        currentColumn_ = column;
    }
    reportCell(row, column);
}

void MvNodeGrid::selectCell(int row, int column, bool on, bool notify) {
    {
        std::lock_guard<std::mutex> lock(textMutex);
        if (row < 0 || row >= rows || column < 0 || column >= columns) return;
        cells_[row][column] = on;
    }
    if (notify) reportCell(row, column);
}

bool MvNodeGrid::isCellOn(int row, int column) const {
    // Bounds are checked against the 32 x 32 array, not the current size, so a cell beyond a
    // smaller table still answers its stored flag.
    if (row < 0 || row >= kMaxCells || column < 0 || column >= kMaxCells) return false;
    std::lock_guard<std::mutex> lock(textMutex);
    return cells_[row][column];
}

void MvNodeGrid::getCurrentCell(int* row, int* column) const {
    std::lock_guard<std::mutex> lock(textMutex);
    if (row) *row = currentRow_;
    if (column) *column = currentColumn_;
}

bool MvNodeGrid::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int) {
    if (!isVisible()) return false;
    switch (type) {
    case mt_MOUSE_DOWN: {
        // Other buttons are consumed without effect.
        if (button != 0) return true;
        hoverX.store(x);
        hoverY.store(y);
        int row, column;
        {
            std::lock_guard<std::mutex> lock(textMutex);
            // Row from y, column from x. Example: height 100 with 4 rows gives cells 25 high, so y
            // 60 is row 2. A point above or to the left gives -1, and that is stored and reported
            // as it stands.
            row = cellIndex(y, height / float(rows), rows);
            column = cellIndex(x, width / float(columns), columns);
            currentRow_ = row;
            currentColumn_ = column;
        }
        reportCell(row, column);
        return true;
    }
    case mt_MOUSE_UP:
        // Only the left button reports, with the value -1 and the node's own deck.
        if (button == 0 && onRelease) onRelease(-1, tag, deck, this);
        return true;
    case mt_DOUBLE_CLICK:
        return true;
    case mt_MOUSE_ENTER:
    case mt_MOUSE_MOVE:
        hoverX.store(x);
        hoverY.store(y);
        return true;
    case mt_MOUSE_LEAVE:
        // -1 means no pointer; the draw then finds no hovered cell.
        hoverX.store(-1);
        hoverY.store(-1);
        return true;
    default:
        return false;
    }
}

void MvNodeGrid::draw(double elapsedSeconds) {
    if (!isVisible()) return;
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!skin) return;
    // The up region is skipped when it is the very spot the node occupies in the skin image.
    if (upx != posx || upy != posy)
        skin->drawRegionStretched(upx, upy, width, height, posx, posy, width, height, kBlendAlpha, 1, false);

    // A local copy, so that the drawing below runs without holding the mutex.
    bool cells[kMaxCells][kMaxCells];
    int r, cols, curRow, curCol;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        std::copy(&cells_[0][0], &cells_[0][0] + kMaxCells * kMaxCells, &cells[0][0]);
        r = rows;
        cols = columns;
        curRow = currentRow_;
        curCol = currentColumn_;
    }
    const float cellW = width / float(cols);
    const float cellH = height / float(r);
    const float hx = hoverX.load(), hy = hoverY.load();
    int hoverRow = -1, hoverCol = -1;
    if (hx >= 0 && hy >= 0) {
        hoverRow = cellIndex(hy, cellH, r);
        hoverCol = cellIndex(hx, cellW, cols);
    }
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < cols; ++j) {
            // Without an over sprite, the hovered cell is drawn like an on cell; with one, it is
            // marked below instead.
            if (cells[i][j] || (!hasOverSprite && i == hoverRow && j == hoverCol))
                skin->drawRegionStretched(selx + float(j) * cellW, sely + float(i) * cellH, cellW, cellH,
                                          posx + float(j) * cellW, posy + float(i) * cellH, cellW, cellH,
                                          kBlendAlpha, 1, false);
        }
    if (hasOverSprite) {
        // Placed on a pitch of sprite size plus spacing. Example: overW 20, spacing 4, offset 2
        // puts column 3 at posx + 2 + 72.
        auto highlight = [&](int row, int column) {
            if (row < 0 || column < 0) return;
            skin->drawRegionStretched(overX, overY, overW, overH,
                                      posx + overOffsetX + (overW + overSpaceX) * float(column),
                                      posy + overOffsetY + (overH + overSpaceY) * float(row), overW, overH,
                                      kBlendAlpha, 1, false);
        };
        // Hover is drawn first, then the current cell; when both are the same cell, the sprite is
        // drawn twice.
        highlight(hoverRow, hoverCol);
        highlight(curRow, curCol);
    }
    MvDrawNode::draw(elapsedSeconds);
}

// ---- x-y pad -------------------------------------------------------------------

MvNodeXYPad::MvNodeXYPad(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}

MvNodeXYPad::~MvNodeXYPad() = default;

void MvNodeXYPad::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    // Cursor size defaults to 16 by 16.
    cursorWidth = a->getFloat("cursorwidth", 16);
    cursorHeight = a->getFloat("cursorheight", 16);
    cursorUpX = a->getFloat("cursorupx", 0);
    cursorUpY = a->getFloat("cursorupy", 0);
    cursorOverX = a->getFloat("cursoroverx", -1);
    cursorOverY = a->getFloat("cursorovery", -1);
    // With no over image given, the cursor keeps its up image while hovered or held.
    if (cursorOverX < 0) cursorOverX = cursorUpX;
    if (cursorOverY < 0) cursorOverY = cursorUpY;
    // Puts the cursor in the top-left corner, with both values 0, until the pointer moves it.
    place(-1, -1);
}

void MvNodeXYPad::place(float px, float py) {
    // One axis: the cursor's corner and its value 0..1. A cursor as wide as the pad
    // (or wider) leaves no travel: the value is 0.
    auto axis = [](float p, float size, float cursor, float* corner) {
        // Example: size 100, cursor 16, p 50 gives h 8, corner 42, travel 84, value 0.5; p -1
        // clamps to corner 0, value 0.
        const float h = cursor / 2;
        float f = std::max(p, h);
        f = std::min(f, size - h);
        *corner = f - h;
        const float travel = size - cursor;
        if (!(travel > 0)) return 0.0f;
        return *corner / travel;
    };
    float cx, cy;
    const float vx = axis(px, width, cursorWidth, &cx);
    const float vy = axis(py, height, cursorHeight, &cy);
    cursorX.store(cx);
    cursorY.store(cy);
    valueX.store(vx);
    valueY.store(vy);
}

void MvNodeXYPad::report(MvNodePositionCallback callback, int value, int button, int deckArg) {
    if (!callback) return;
    (void)deckArg;
    // Values are scaled to thousandths and rounded, so 0.5 becomes 500; the node's own deck is
    // passed, not the event's.
    callback(value, int(std::rint(valueX.load() * 1000)), int(std::rint(valueY.load() * 1000)), button, tag, deck,
             this);
}

bool MvNodeXYPad::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int deckArg) {
    if (!isVisible()) return false;
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0) {
            leftHeld.store(true);
            place(x, y);
            // Press reports value 1, release reports 0, and a drag reports -1 through onRightPress
            // with the move event's button.
            report(onPress, 1, 0, deckArg);
        }
        return true;
    case mt_MOUSE_UP:
        if (button == 0) {
            leftHeld.store(false);
            place(x, y);
            report(onRelease, 0, 0, deckArg);
        }
        return true;
    case mt_MOUSE_MOVE:
        // Moves count only between a left press on the pad and its release.
        if (leftHeld.load()) {
            place(x, y);
            report(onRightPress, -1, button, deckArg);
        }
        return true;
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
        return true;
    default:
        return false;
    }
}

void MvNodeXYPad::draw(double elapsedSeconds) {
    if (!isVisible()) return;
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!skin) return;
    // The over images are used while the pointer is over the pad or the left button is held.
    const bool over = hovered.load() || leftHeld.load();
    const float bx = over ? overx : upx, by = over ? overy : upy;
    if (bx != posx || by != posy)
        skin->drawRegionStretched(bx, by, width, height, posx, posy, width, height, kBlendAlpha, 1, false);
    const float cx = over ? cursorOverX : cursorUpX, cy = over ? cursorOverY : cursorUpY;
    skin->drawRegionStretched(cx, cy, cursorWidth, cursorHeight, posx + cursorX.load(), posy + cursorY.load(),
                              cursorWidth, cursorHeight, kBlendAlpha, 1, false);
    MvDrawNode::draw(elapsedSeconds);
}
