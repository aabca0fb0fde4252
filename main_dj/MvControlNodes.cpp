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

// ---- node classes that join the library as they are built ------------------------------
// Sliders and knobs, text areas, grids, track lists and the browser: each operation acts
// once its class is part of the node library and answers false until then.

#if __has_include("gui_nodes/MvNodeSliderKnob.h")
#include "gui_nodes/MvNodeSliderKnob.h"
#define QOVA_CONTROL_SLIDERS 1
#endif
#if __has_include("gui_nodes/MvNodeText.h")
#include "gui_nodes/MvNodeText.h"
#define QOVA_CONTROL_TEXTS 1
#endif
#if __has_include("gui_nodes/MvNodeGrid.h")
#include "gui_nodes/MvNodeGrid.h"
#define QOVA_CONTROL_GRIDS 1
#endif
#if __has_include("gui_nodes/MvNodePlaylist.h")
#include "gui_nodes/MvNodePlaylist.h"
#define QOVA_CONTROL_LISTS 1
#endif
#if __has_include("gui_nodes/MvNodeBrowser.h")
#include "gui_nodes/MvNodeBrowser.h"
#define QOVA_CONTROL_BROWSER 1
#endif

bool controlSliderValue([[maybe_unused]] MvDrawNode* node, [[maybe_unused]] int* value) {
#ifdef QOVA_CONTROL_SLIDERS
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(node);
    if (!slider) return false;
    if (value) *value = static_cast<int>(slider->getValue());
    return true;
#else
    return false;
#endif
}

bool controlSliderSetValue([[maybe_unused]] MvDrawNode* node, [[maybe_unused]] int value,
                           [[maybe_unused]] bool notify) {
#ifdef QOVA_CONTROL_SLIDERS
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(node);
    if (!slider) return false;
    slider->setValue(value, notify);
    return true;
#else
    return false;
#endif
}

bool controlSetText([[maybe_unused]] MvDrawNode* node, [[maybe_unused]] const char* text) {
#ifdef QOVA_CONTROL_TEXTS
    auto* area = dynamic_cast<MvNodeText*>(node);
    if (!area) return false;
    area->setText(MvString(text ? text : ""));
    return true;
#else
    return false;
#endif
}

bool controlGridClickCell([[maybe_unused]] MvDrawNode* node, [[maybe_unused]] int row, [[maybe_unused]] int column) {
#ifdef QOVA_CONTROL_GRIDS
    auto* grid = dynamic_cast<MvNodeGrid*>(node);
    if (!grid) return false;
    grid->clickCell(row, column);
    return true;
#else
    return false;
#endif
}

bool controlGridSelectCell([[maybe_unused]] MvDrawNode* node, [[maybe_unused]] int row, [[maybe_unused]] int column,
                           [[maybe_unused]] bool on, [[maybe_unused]] bool notify) {
#ifdef QOVA_CONTROL_GRIDS
    auto* grid = dynamic_cast<MvNodeGrid*>(node);
    if (!grid) return false;
    grid->selectCell(row, column, on, notify);
    return true;
#else
    return false;
#endif
}

bool controlListMoveCursor([[maybe_unused]] MvDrawNode* node, [[maybe_unused]] int delta) {
#ifdef QOVA_CONTROL_LISTS
    auto* list = dynamic_cast<MvNodePlaylist*>(node);
    if (!list) return false;
    list->moveCursor(delta);
    return true;
#else
    return false;
#endif
}

bool controlBrowserMoveCursor([[maybe_unused]] MvDrawNode* node, [[maybe_unused]] int delta) {
#ifdef QOVA_CONTROL_BROWSER
    auto* browser = dynamic_cast<MvNodeBrowser*>(node);
    if (!browser) return false;
    browser->moveCursor(delta);
    return true;
#else
    return false;
#endif
}

bool controlBrowserToggleCurrentNode([[maybe_unused]] MvDrawNode* node) {
#ifdef QOVA_CONTROL_BROWSER
    auto* browser = dynamic_cast<MvNodeBrowser*>(node);
    if (!browser) return false;
    browser->toggleCurrentNode();
    return true;
#else
    return false;
#endif
}
