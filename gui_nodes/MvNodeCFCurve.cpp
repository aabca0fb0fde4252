/*
 * Edits two polylines of points in 0..1 space, the left curve at index 0 and the right at 1, both
 * kept under textMutex. Mouse down picks the nearest unlocked point, each mouse move shifts it by
 * the pointer's travel and sets dirty, and mouse up calls onPress with 1 if anything moved. The
 * render thread's draw clears dirty so the canvas is repainted, and paintCanvas copies both curves
 * under the lock and places every point through mapPoint's margin.
 */
#include "gui_nodes/MvNodeCFCurve.h"

#include "common/MvAttributeList.h"
#include "platform/MvLog.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cmath>

MvNodeCFCurve::MvNodeCFCurve(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {
    // Defaults: the left curve keeps y 0 up to x 0.4 and reaches y 1 at x 0.9; the right one
    // mirrors it, leaving y 1 at x 0.1 and reaching 0 at 0.6. Only the end points are locked, so
    // only the two inner points of each can be dragged.
    curves_[0] = {{0.0f, 0.0f, true}, {0.4f, 0.0f, false}, {0.9f, 1.0f, false}, {1.0f, 1.0f, true}};
    curves_[1] = {{0.0f, 1.0f, true}, {0.1f, 1.0f, false}, {0.6f, 0.0f, false}, {1.0f, 0.0f, true}};
}

MvNodeCFCurve::~MvNodeCFCurve() = default;

void MvNodeCFCurve::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    a->getColour("leftcolor", leftColor);
    a->getColour("rightcolor", rightColor);
    lineWidth = a->getFloat("linewidth", 3.0f);
    // Colours and line width change the picture, so the canvas is marked for a repaint.
    dirty.store(true);
}

std::vector<MvNodeCFCurve::Point> MvNodeCFCurve::getCurve(int index) const {
    if (index < 0 || index > 1) return {};
    std::lock_guard<std::mutex> lock(textMutex);
    return curves_[index];
}

void MvNodeCFCurve::setCurve(int index, const std::vector<Point>& points) {
    if (index < 0 || index > 1) return;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        curves_[index] = points;
        // The selection indexes the old list, so it is dropped; a drag in progress stops here
        // rather than moving a point of the new curve.
        selectedCurve_ = selectedIndex_ = -1;
    }
    dirty.store(true);
}

void MvNodeCFCurve::mapPoint(const Point& p, float* x, float* y) const {
    // The inset is half the line width plus one. Example: lineWidth 3 and width 100 give m 2.5, so
    // x runs from 2.5 at p.x 0 to 96.5 at p.x 1.
    const float m = lineWidth / 2 + 1;
    *x = m + (width - 2 * m - 1) * p.x;
    *y = m + (height - 2 * m - 1) * p.y;
}

void MvNodeCFCurve::draw(double elapsedSeconds) {
    if (!isVisible()) return;
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!skin) return;
    // When the node's skin-image source differs from its place, that region of the skin image is
    // drawn into the node's place first, under the curves.
    if (upx != posx || upy != posy)
        skin->drawRegionStretched(upx, upy, width, height, posx, posy, width, height, kBlendAlpha, 1, false);
    // A canvas made anew (the node's size changed) waits for the next change to be painted.
    ensureCanvas(int(width), int(height));
    const bool hasCanvas = getCanvas() != nullptr;
    // dirty is cleared only when a canvas exists, so a change made while there is none is kept for
    // a later frame.
    drawOwnCanvas(hasCanvas && dirty.exchange(false));
    MvDrawNode::draw(elapsedSeconds);
}

void MvNodeCFCurve::paintCanvas(MvBitmapCanvas& c) {
    std::vector<Point> curves[2];
    {
        std::lock_guard<std::mutex> lock(textMutex);
        curves[0] = curves_[0];
        curves[1] = curves_[1];
    }
    for (int k = 0; k < 2; ++k) {
        const float* colour = k == 0 ? leftColor : rightColor;
        c.setPenWidth(lineWidth);
        c.setPenColor(colour[0], colour[1], colour[2], colour[3]);
        c.setFillColor(colour[0], colour[1], colour[2], colour[3]);
        const std::vector<Point>& pts = curves[k];
        for (size_t i = 1; i < pts.size(); ++i) {
            float x1, y1, x2, y2;
            mapPoint(pts[i - 1], &x1, &y1);
            mapPoint(pts[i], &x2, &y2);
            c.drawLine(x1, y1, x2, y2);
        }
        for (const Point& p : pts) {
            float x, y;
            mapPoint(p, &x, &y);
            // Each point, locked ends included, gets a filled square of side 2 * lineWidth centred
            // on it.
            c.fillRect(x - lineWidth, y - lineWidth, 2 * lineWidth, 2 * lineWidth, false);
        }
    }
}

bool MvNodeCFCurve::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int deckArg) {
    if (!isVisible()) return false;
    switch (type) {
    case mt_MOUSE_DOWN: {
        if (button != 0) return true;
        std::lock_guard<std::mutex> lock(textMutex);
        lastX_ = x;
        lastY_ = y;
        changed_ = false;
        selectedCurve_ = selectedIndex_ = -1;
        // Only points nearer than a twentieth of width plus height can be picked: a 200 by 100
        // node gives 15 units. The strict comparison keeps the earlier point on a tie, and the
        // left curve is scanned first.
        float best = (width + height) / 20;
        int bestFree = -1;
        for (int k = 0; k < 2; ++k) {
            int free = 0;
            for (size_t i = 0; i < curves_[k].size(); ++i) {
                const Point& p = curves_[k][i];
                if (p.locked) continue;
                const float d = std::hypot(x - width * p.x, y - height * p.y);
                if (d < best) {
                    best = d;
                    selectedCurve_ = k;
                    selectedIndex_ = int(i);
                    // bestFree counts the unlocked points before the pick within its curve; it is
                    // only written to the log.
                    bestFree = free;
                }
                ++free;
            }
        }
        if (selectedCurve_ >= 0)
            debugLog("selectedPoint=%d, selectedPointList=%d, bestDistance=%.1f", bestFree, selectedCurve_,
                     double(best));
        return true;
    }
    case mt_MOUSE_UP: {
        if (button != 0) return true;
        bool report = false;
        {
            std::lock_guard<std::mutex> lock(textMutex);
            // changed_ is read and reset in one locked step, so one drag is reported once.
            report = changed_;
            changed_ = false;
            selectedCurve_ = selectedIndex_ = -1;
        }
        // The callback runs without the lock: it may read the curves.
        if (report && onPress) onPress(1, tag, deckArg, this);
        return true;
    }
    case mt_MOUSE_MOVE: {
        std::lock_guard<std::mutex> lock(textMutex);
        if (selectedCurve_ < 0) return true;
        Point& p = curves_[selectedCurve_][size_t(selectedIndex_)];
        if (p.locked || width <= 0 || height <= 0) return true;
        // The point moves by the pointer's travel since the last event, in parts of the node size:
        // 20 units on a 200 wide node add 0.1 to x, and the result is clamped into 0..1.
        p.x = std::clamp(p.x + (x - lastX_) / width, 0.0f, 1.0f);
        p.y = std::clamp(p.y + (y - lastY_) / height, 0.0f, 1.0f);
        lastX_ = x;
        lastY_ = y;
        changed_ = true;
        dirty.store(true);
        return true;
    }
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
        return true;
    default:
        return false;
    }
}
