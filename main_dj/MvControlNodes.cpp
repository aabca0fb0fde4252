#include "main_dj/MvControlNodes.h"

#include "common/MvString.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodeVUMeter.h"

bool controlButtonSwitchOn(MvDrawNode* node, bool* on) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (!button) return false;
    if (on) *on = button->isSwitchOn();
    return true;
}

bool controlButtonSetSwitch(MvDrawNode* node, bool on, bool notify) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (!button) return false;
    button->setSwitch(on, notify);
    return true;
}

bool controlButtonSetOver(MvDrawNode* node, bool on) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (!button) return false;
    button->setOver(on);
    return true;
}

bool controlButtonCallPress(MvDrawNode* node, int value) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (!button) return false;
    if (button->onPress) button->onPress(value, button->tag, button->deck, button);
    return true;
}

bool controlButtonCallRelease(MvDrawNode* node, int value) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (!button) return false;
    if (button->onRelease) button->onRelease(value, button->tag, button->deck, button);
    return true;
}

bool controlMeterLevel(MvDrawNode* node, double* level) {
    auto* meter = dynamic_cast<MvNodeVUMeter*>(node);
    if (!meter) return false;
    if (level) *level = double(meter->getDisplayedLevel());
    return true;
}

bool controlWheelAngle(MvDrawNode* node, double* degrees) {
    auto* wheel = dynamic_cast<MvNodeJogWheel*>(node);
    if (!wheel) return false;
    if (degrees) *degrees = wheel->getAngle();
    return true;
}

// ---- node classes the library does not have yet ------------------------------------
// Sliders and knobs, text areas, grids, track lists and the browser: until their
// classes exist, no node is one of them.

bool controlSliderValue(MvDrawNode*, int*) { return false; }
bool controlSliderSetValue(MvDrawNode*, int, bool) { return false; }
bool controlSetText(MvDrawNode*, const char*) { return false; }
bool controlGridClickCell(MvDrawNode*, int, int) { return false; }
bool controlGridSelectCell(MvDrawNode*, int, int, bool, bool) { return false; }
bool controlListMoveCursor(MvDrawNode*, int) { return false; }
bool controlBrowserMoveCursor(MvDrawNode*, int) { return false; }
bool controlBrowserToggleCurrentNode(MvDrawNode*) { return false; }
