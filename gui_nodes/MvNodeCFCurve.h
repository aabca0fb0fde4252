// MvNodeCFCurve: the skin element "cfcurve", an editor of the two crossfader curves.
// The left deck's curve and the right deck's are polylines over the node; their inner
// points can be dragged with the mouse, the end points are fixed. After a drag that
// moved a point the node calls onPress (1) at the button's release.
//
// Threads: mouse input arrives on the GUI thread while the render thread draws. The
// points and the selection sit under the node's mutex; the draw copies the points.
#pragma once

#include "gui/MvDrawNode.h"

#include <atomic>
#include <vector>

class MvNodeCFCurve : public MvDrawNode {
public:
    struct Point {
        float x = 0;  // crossfader position, 0 left .. 1 right
        float y = 0;  // attenuation, 0 full level (top) .. 1 silence (bottom)
        bool locked = false;
    };

    MvNodeCFCurve(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeCFCurve() override;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    void paintCanvas(MvBitmapCanvas& canvas) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // A copy of one curve (0 left, 1 right); empty for another index.
    std::vector<Point> getCurve(int index) const;
    // Replaces one curve (a settings reader, tests); marks the canvas for redraw.
    void setCurve(int index, const std::vector<Point>& points);
    // Canvas position of a curve point (margin-mapped).
    void mapPoint(const Point& p, float* x, float* y) const;

    MvNodeCallback onPress = nullptr;
    std::atomic<bool> dirty{false};
    float leftColor[4] = {0, 0, 0, 1};
    float rightColor[4] = {0, 0, 0, 1};
    float lineWidth = 3.0f;

private:
    // Under textMutex.
    bool changed_ = false;
    float lastX_ = -1, lastY_ = -1;
    int selectedCurve_ = -1;  // -1: no point selected
    int selectedIndex_ = -1;  // index in the curve's list
    std::vector<Point> curves_[2];
};
