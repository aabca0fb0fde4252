/*
 * Each function casts the node to one concrete node class with dynamic_cast and, when the cast
 * succeeds, hands the call to that class's own method. A null node fails the cast like a node of
 * another class, so both answer false and change nothing. Out-pointers such as on, level or value
 * may be null; the call then only tells whether the node is of that class. The functions share no
 * state, and callers may mix them in any order.
 */
#include "main_dj/MvControlNodes.h"

#include "common/MvString.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeGrid.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeText.h"
#include "gui_nodes/MvNodeVUMeter.h"

bool controlButtonSwitchOn(MvDrawNode* node, bool* on) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (!button) return false;
    // A null on still answers true, so a caller can test for a button without reading its switch.
    if (on) *on = button->isSwitchOn();
    return true;
}

bool controlButtonSetSwitch(MvDrawNode* node, bool on, bool notify) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (!button) return false;
    // notify goes to setSwitch unchanged; false changes the switch without its handlers.
    button->setSwitch(on, notify);
    return true;
}

bool controlButtonSetOver(MvDrawNode* node, bool on) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (!button) return false;
    button->setOver(on);
    return true;
}

// True whenever the node is a button, even with no press handler bound, so the answer tells the
// node's class, not whether a handler ran.
bool controlButtonCallPress(MvDrawNode* node, int value) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (!button) return false;
    // The handler gets the button's own tag and deck.
    if (button->onPress) button->onPress(value, button->tag, button->deck, button);
    return true;
}

bool controlButtonCallRelease(MvDrawNode* node, int value) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (!button) return false;
    // As with press, an unbound release handler is skipped but the answer is still true.
    if (button->onRelease) button->onRelease(value, button->tag, button->deck, button);
    return true;
}

bool controlMeterLevel(MvDrawNode* node, double* level) {
    auto* meter = dynamic_cast<MvNodeVUMeter*>(node);
    if (!meter) return false;
    // getDisplayedLevel's value widened to double.
    if (level) *level = double(meter->getDisplayedLevel());
    return true;
}

bool controlWheelAngle(MvDrawNode* node, double* degrees) {
    auto* wheel = dynamic_cast<MvNodeJogWheel*>(node);
    if (!wheel) return false;
    if (degrees) *degrees = wheel->getAngle();
    return true;
}

// ---- sliders, texts, grids, track lists and the browser ----------------------------------

bool controlSliderValue(MvDrawNode* node, int* value) {
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(node);
    if (!slider) return false;
    if (value) *value = slider->getValue();
    return true;
}

bool controlSliderSetValue(MvDrawNode* node, int value, bool notify) {
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(node);
    if (!slider) return false;
    // notify passes straight through, as in controlButtonSetSwitch.
    slider->setValue(value, notify);
    return true;
}

bool controlSliderSetRange(MvDrawNode* node, int minimum, int maximum) {
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(node);
    if (!slider) return false;
    // Two separate calls: between them the slider holds the new minimum with its old maximum.
    slider->setMin(minimum);
    slider->setMax(maximum);
    return true;
}

bool controlSetText(MvDrawNode* node, const char* text) {
    auto* area = dynamic_cast<MvNodeText*>(node);
    if (!area) return false;
    // A null text becomes the empty string instead of being passed to MvString.
    area->setText(MvString(text ? text : ""));
    return true;
}

bool controlGridClickCell(MvDrawNode* node, int row, int column) {
    auto* grid = dynamic_cast<MvNodeGrid*>(node);
    if (!grid) return false;
    grid->clickCell(row, column);
    return true;
}

bool controlGridSelectCell(MvDrawNode* node, int row, int column, bool on, bool notify) {
    auto* grid = dynamic_cast<MvNodeGrid*>(node);
    if (!grid) return false;
    // on and notify pass straight through, like a button's switch.
    grid->selectCell(row, column, on, notify);
    return true;
}

bool controlListMoveCursor(MvDrawNode* node, int delta) {
    auto* list = dynamic_cast<MvNodePlaylist*>(node);
    if (!list) return false;
    list->moveCursor(delta);
    return true;
}

bool controlBrowserMoveCursor(MvDrawNode* node, int delta) {
    auto* browser = dynamic_cast<MvNodeBrowser*>(node);
    if (!browser) return false;
    browser->moveCursor(delta);
    return true;
}

bool controlBrowserToggleCurrentNode(MvDrawNode* node) {
    auto* browser = dynamic_cast<MvNodeBrowser*>(node);
    if (!browser) return false;
    browser->toggleCurrentNode();
    return true;
}

bool controlBrowserSetFolderExpanded(MvDrawNode* node, int folder, bool expanded) {
    auto* browser = dynamic_cast<MvNodeBrowser*>(node);
    if (!browser) return false;
    browser->setFolderExpanded(folder, expanded);
    return true;
}

bool controlBrowserIsFolderExpanded(MvDrawNode* node, int folder, bool* expanded) {
    auto* browser = dynamic_cast<MvNodeBrowser*>(node);
    if (!browser) return false;
    // The expanded state is read only when expanded is not null.
    if (expanded) *expanded = browser->isFolderExpanded(folder);
    return true;
}
