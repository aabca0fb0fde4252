/*
 * Implements four skin-drawn indicator nodes: a beat-difference bar, four beat lamps, a circular
 * position ring and a step-sequencer row. Their values are held in atomics that draw reads, and
 * each draws stretched regions of the skin texture. The ring instead paints a pie into its own
 * canvas and repaints it only when its start or sweep changes. Shared helpers fetch the skin
 * texture, clamp a value with NaN treated as 0, handle lamp pointer events and draw an optional
 * background sprite.
 */
#include "gui_nodes/MvNodeBeatDisplays.h"

#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"
#include "platform/MvLog.h"

#include <algorithm>
#include <cmath>

namespace {
MvTexture* skinTexture(MvDrawNode* node) {
    return node->manager ? node->manager->getSkinImageTexture() : nullptr;
}

float clampSigned(float v, float low, float high) {
    // std::clamp would pass NaN through, so it becomes 0 here; otherwise e.g. 1.5 with range -1..1
    // gives 1.
    if (std::isnan(v)) return 0;
    return std::clamp(v, low, high);
}

// Press and release with -1; the rest handled without effect (beat diff, beat pos).
bool lampEvent(MvDrawNode* node, int type, int button, MvNodeCallback onPress, MvNodeCallback onRelease) {
    // Hidden nodes leave the event unhandled; right-button presses are handled with no call.
    if (!node->isVisible()) return false;
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0 && onPress) onPress(-1, node->tag, node->deck, node);
        return true;
    case mt_MOUSE_UP:
        if (button == 0 && onRelease) onRelease(-1, node->tag, node->deck, node);
        return true;
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
    case mt_MOUSE_MOVE:
        return true;
    default:
        return false;
    }
}
}  // namespace

void drawBackgroundSprite(MvDrawNode* node, MvTexture* skin) {
    // Drawn only when the up coordinates differ from the node's own position; equal coordinates
    // mean no background.
    if (node->upx != node->posx || node->upy != node->posy)
        skin->drawRegionStretched(node->upx, node->upy, node->width, node->height, node->posx, node->posy, -1, -1,
                                  kBlendAlpha, 1, false);
}

// ---- beat difference ----

MvNodeBeatDiff::MvNodeBeatDiff(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}
MvNodeBeatDiff::~MvNodeBeatDiff() = default;

void MvNodeBeatDiff::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    // Defaults to the up coordinates, truncated to whole units by getInt.
    onX = float(a->getInt("onx", int(upx)));
    onY = float(a->getInt("ony", int(upy)));
}

void MvNodeBeatDiff::setDiff(float value) { diff.store(clampSigned(value, -1.0f, 1.0f)); }

void MvNodeBeatDiff::draw(double elapsedSeconds) {
    MvTexture* skin = skinTexture(this);
    if (!isVisible() || !skin) return;
    drawBackgroundSprite(this, skin);
    const float d = diff.load();
    // Zero draws nothing; the bar grows left of centre for negative values and right for positive.
    // Example: width 100, d -0.5 gives half 25, source onX+25 drawn at posx+25..posx+50; d 0.5
    // takes source onX+50 and draws at posx+50..posx+75.
    if (d != 0) {
        const float half = width * std::fabs(d) * 0.5f;
        const float c = posx + width / 2;
        if (d < 0)
            skin->drawRegionStretched(onX + width / 2 - half, onY, half, height, c - half, posy, -1, -1, kBlendAlpha,
                                      1, false);
        else
            skin->drawRegionStretched(onX + width / 2, onY, half, height, c, posy, -1, -1, kBlendAlpha, 1, false);
    }
    MvDrawNode::draw(elapsedSeconds);
}

bool MvNodeBeatDiff::onEvent(int type, int, float, float, int button, int, int, int, int, int, int, int) {
    return lampEvent(this, type, button, onPress, onRelease);
}

// ---- beat lamps ----

MvNodeBeatPos::MvNodeBeatPos(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}
MvNodeBeatPos::~MvNodeBeatPos() = default;

void MvNodeBeatPos::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    onX = float(a->getInt("onx", int(upx)));
    onY = float(a->getInt("ony", int(upy)));
    // Absent or non-positive elementwidth uses a quarter of the longer side (120 x 30 gives 30),
    // and at least 2.
    float w = float(a->getInt("elementwidth", -1));
    if (w <= 0) w = std::max(width, height) / 4;
    elementWidth = std::max(w, 2.0f);
    firstElementOffset = float(a->getInt("firstelementoffset", 0));
}

void MvNodeBeatPos::draw(double elapsedSeconds) {
    MvTexture* skin = skinTexture(this);
    if (!isVisible() || !skin) return;
    drawBackgroundSprite(this, skin);
    const int b = beat.load();
    // Beats outside 0..3, such as -1, light no lamp. Example: beat 2, elementWidth 30, offset 5
    // gives o = 65.
    if (b >= 0 && b < 4) {
        const float o = elementWidth * float(b) + firstElementOffset;
        // A wider-than-tall box lays the lamps out left to right, otherwise top to bottom.
        if (width > height)
            skin->drawRegionStretched(onX + o, onY, elementWidth, height, posx + o, posy, -1, -1, kBlendAlpha, 1,
                                      false);
        else
            skin->drawRegionStretched(onX, onY + o, width, elementWidth, posx, posy + o, -1, -1, kBlendAlpha, 1,
                                      false);
    }
    MvDrawNode::draw(elapsedSeconds);
}

bool MvNodeBeatPos::onEvent(int type, int, float, float, int button, int, int, int, int, int, int, int) {
    return lampEvent(this, type, button, onPress, onRelease);
}

// ---- position ring ----

MvNodeRoundedProgress::MvNodeRoundedProgress(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId,
                                             int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}
MvNodeRoundedProgress::~MvNodeRoundedProgress() = default;

void MvNodeRoundedProgress::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (a) {
        // positions -1 leaves the sweep continuous; innerradius -1 paints no inner circle.
        positions = a->getInt("positions", -1);
        offsetAngle = a->getFloat("offsetangle", 0);
        innerRadius = a->getFloat("innerradius", -1);
    }
    dirty.store(true);
    // Every fill key is non-negative, so -1000 forces the next draw to repaint.
    drawnAngle = -1000;
}

void MvNodeRoundedProgress::setPosition(float fraction) {
    // Outside 0..1 the ring would be drawn past its own sweep.
    position.store(clampSigned(fraction, 0.0f, 1.0f));
    dirty.store(true);
}

int MvNodeRoundedProgress::valueAt(float x, float y) const {
    // The angle is turned into 360 minus it plus 90, wrapped once into 0..360, then scaled to
    // 0..1000 and rounded; e.g. 90 degrees gives 250, and 360 gives 1000.
    float a = 360.0f - pointAngle(width / 2, height / 2, x, y, true) + 90.0f;
    if (a > 360) a -= 360;
    if (a < 0) a += 360;
    const int v = int(std::lrint(a * 1000.0f / 360.0f));
    if (v >= 1000) return 1000;
    return v <= 0 ? 0 : v;
}

void MvNodeRoundedProgress::draw(double elapsedSeconds) {
    MvTexture* skin = skinTexture(this);
    if (!isVisible() || !skin) return;
    const bool masked = maskx > -1 && masky > -1;
    const bool over = hovered.load() != 0 || pointerInside.load() != 0;
    const float bx = over ? overx : upx;
    const float by = over ? overy : upy;
    if (bx != posx || by != posy) {
        if (masked)
            skin->drawRegionMasked(bx, by, width, height, posx, posy, skin, maskx, masky, nullptr, -1, -1, 1, 1, 0);
        else
            skin->drawRegionStretched(bx, by, width, height, posx, posy, -1, -1, kBlendAlpha, 1, false);
    }

    float a = position.load() * 360.0f;
    // Snaps down to whole steps: positions 8 gives step 45, so fraction 0.3 (108 degrees) draws
    // 90.
    if (positions > 1) {
        const float step = 360.0f / float(positions);
        a = std::floor(a / step) * step;
    }
    // The fill starts offsetAngle degrees clockwise from the top and sweeps a.
    float start = offsetAngle;
    // Wrapped only once, so -90 becomes 270.
    if (start < 0) start += 360;
    if (start > 360) start -= 360;
    fillStart_ = start;
    fillSweep_ = a;
    // Packs start and sweep into one number compared with drawnAngle; e.g. start 270, sweep 90
    // gives 270090.
    fillKey_ = a + 1000.0f * start;
    // A repaint is wanted on a dirty flag, released graphics or a missing texture, but is done
    // only when the key changed or there is no texture; if repaintOwnCanvas returns false, the
    // flag is set again to retry next draw.
    const bool wanted = dirty.exchange(false) || graphicsReleased.load() || !texture;
    if (!repaintOwnCanvas(wanted && (fillKey_ != drawnAngle || !texture)) && wanted) dirty.store(true);
    if (texture)
        skin->drawRegionMasked(selx, sely, width, height, posx, posy, texture, 0, 0, masked ? skin : nullptr,
                               masked ? maskx : -1, masked ? masky : -1, 1, 1, 0);
    MvDrawNode::draw(elapsedSeconds);
}

void MvNodeRoundedProgress::paintCanvas(MvBitmapCanvas& c) {
    // Recording the key here lets draw skip repaints of an unchanged ring.
    drawnAngle = fillKey_;
    c.setFillColor(1, 1, 1, 1);
    // A zero sweep paints nothing but the optional hole.
    if (fillSweep_ > 0) c.fillPie(0, 0, width, height, fillStart_ - 90.0f, fillSweep_);
    if (innerRadius > 0) {
        c.setFillColor(0, 0, 0, 1);
        c.fillCircle(width / 2, height / 2, innerRadius);
    }
}

bool MvNodeRoundedProgress::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int) {
    if (!isVisible()) return false;
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0) {
            // The value is kept so the release reports the pressed value even after the pointer
            // moves.
            const int v = valueAt(x, y);
            pressValue.store(v);
            if (onPress) onPress(v, tag, deck, this);
        }
        return true;
    case mt_MOUSE_UP:
        if (button == 0 && onRelease) onRelease(pressValue.load(), tag, deck, this);
        return true;
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
    case mt_MOUSE_MOVE:
        return true;
    default:
        return false;
    }
}

// ---- step sequencer row ----

MvNodeSequencerPos::MvNodeSequencerPos(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck,
                                       int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}
MvNodeSequencerPos::~MvNodeSequencerPos() = default;

void MvNodeSequencerPos::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    // Set before the null-attribute return, so the orientation follows the box even without
    // attributes.
    horizontal = width > height;
    if (!a) return;
    cellOffset = a->getFloat("celloffset", 0);
    const float side = std::min(width, height);
    cellWidth = a->getFloat("cellwidth", side);
    cellHeight = a->getFloat("cellheight", side);
    cursorX = a->getFloat("cellcursorx", 0);
    cursorY = a->getFloat("cellcursory", 0);
    selectedX = a->getFloat("cellselectedx", cursorX);
    selectedY = a->getFloat("cellselectedy", cursorY);
    const int cellsAsked = a->getInt("totalcells", 16);
    // totalcells is clamped to 1..kMaxCells (e.g. 0 becomes 1) and logged, so cells[] is never
    // indexed past its end.
    totalCells = std::clamp(cellsAsked, 1, kMaxCells);
    if (totalCells != cellsAsked)
        debugLog("seqpos '%s': totalcells %d is outside 1..%d, using %d", getName().toStdString().c_str(),
                 cellsAsked, kMaxCells, totalCells);
}

void MvNodeSequencerPos::draw(double elapsedSeconds) {
    MvTexture* skin = skinTexture(this);
    if (!isVisible() || !skin) return;
    // The box length is split evenly; e.g. width 320 with 16 cells gives pitch 20.
    const float pitch = (horizontal ? width : height) / float(totalCells);
    for (int i = 0; i < totalCells; ++i) {
        // Only set cells draw, each as the selected-cell region.
        if (!cells[i].load()) continue;
        const float o = cellOffset + pitch * float(i);
        skin->drawRegionStretched(selectedX, selectedY, cellWidth, cellHeight, horizontal ? posx + o : posx,
                                  horizontal ? posy : posy + o, -1, -1, kBlendAlpha, 1, false);
    }
    MvDrawNode::draw(elapsedSeconds);
}

bool MvNodeSequencerPos::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int) {
    if (!isVisible()) return false;
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0) {
            const float pitch = (horizontal ? width : height) / float(totalCells);
            // Example: x 45 with pitch 20 gives cell 2; a zero pitch from an empty box gives -1,
            // and cells before the start or past the end are ignored.
            const float k = pitch > 0 ? std::floor((horizontal ? x : y) / pitch) : -1;
            if (k >= 0 && k < float(totalCells)) {
                const int cell = int(k);
                // Each press flips the cell, and onPress gets the cell index.
                cells[cell].store(!cells[cell].load());
                if (onPress) onPress(cell, tag, deck, this);
            }
        }
        return true;
    case mt_MOUSE_UP:
        // Release reports -1, not the cell.
        if (button == 0 && onRelease) onRelease(-1, tag, deck, this);
        return true;
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
    case mt_MOUSE_MOVE:
        return true;
    default:
        return false;
    }
}
