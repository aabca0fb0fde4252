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
// once its class (and the member it calls) is part of the node library and answers false
// until then.

#if __has_include("gui_nodes/MvNodeSliderKnob.h")
#include "gui_nodes/MvNodeSliderKnob.h"
#else
class MvNodeSliderKnob;
#endif
#if __has_include("gui_nodes/MvNodeText.h")
#include "gui_nodes/MvNodeText.h"
#else
class MvNodeText;
#endif
#if __has_include("gui_nodes/MvNodeGrid.h")
#include "gui_nodes/MvNodeGrid.h"
#else
class MvNodeGrid;
#endif
#if __has_include("gui_nodes/MvNodePlaylist.h")
#include "gui_nodes/MvNodePlaylist.h"
#else
class MvNodePlaylist;
#endif
#if __has_include("gui_nodes/MvNodeBrowser.h")
#include "gui_nodes/MvNodeBrowser.h"
#else
class MvNodeBrowser;
#endif

// Each operation is a template over its class, so that its body is only compiled when the
// class is complete and has the member.
namespace {

template <class T = MvNodeSliderKnob>
bool sliderValue(MvDrawNode* node, int* value) {
    if constexpr (requires(T* s) { s->getValue(); }) {
        auto* slider = dynamic_cast<T*>(node);
        if (!slider) return false;
        if (value) *value = static_cast<int>(slider->getValue());
        return true;
    } else {
        return false;
    }
}

template <class T = MvNodeSliderKnob>
bool sliderSetValue(MvDrawNode* node, int value, bool notify) {
    if constexpr (requires(T* s) { s->setValue(value, notify); }) {
        auto* slider = dynamic_cast<T*>(node);
        if (!slider) return false;
        slider->setValue(value, notify);
        return true;
    } else {
        return false;
    }
}

template <class T = MvNodeSliderKnob>
bool sliderSetRange(MvDrawNode* node, int minimum, int maximum) {
    if constexpr (requires(T* s) { s->setMin(minimum); s->setMax(maximum); }) {
        auto* slider = dynamic_cast<T*>(node);
        if (!slider) return false;
        slider->setMin(minimum);
        slider->setMax(maximum);
        return true;
    } else {
        return false;
    }
}

template <class T = MvNodeText>
bool setText(MvDrawNode* node, const char* text) {
    if constexpr (requires(T* t) { t->setText(MvString()); }) {
        auto* area = dynamic_cast<T*>(node);
        if (!area) return false;
        area->setText(MvString(text ? text : ""));
        return true;
    } else {
        return false;
    }
}

template <class T = MvNodeGrid>
bool gridClickCell(MvDrawNode* node, int row, int column) {
    if constexpr (requires(T* g) { g->clickCell(row, column); }) {
        auto* grid = dynamic_cast<T*>(node);
        if (!grid) return false;
        grid->clickCell(row, column);
        return true;
    } else {
        return false;
    }
}

template <class T = MvNodeGrid>
bool gridSelectCell(MvDrawNode* node, int row, int column, bool on, bool notify) {
    if constexpr (requires(T* g) { g->selectCell(row, column, on, notify); }) {
        auto* grid = dynamic_cast<T*>(node);
        if (!grid) return false;
        grid->selectCell(row, column, on, notify);
        return true;
    } else {
        return false;
    }
}

template <class T>
bool moveCursor(MvDrawNode* node, int delta) {
    if constexpr (requires(T* l) { l->moveCursor(delta); }) {
        auto* list = dynamic_cast<T*>(node);
        if (!list) return false;
        list->moveCursor(delta);
        return true;
    } else {
        return false;
    }
}

template <class T = MvNodeBrowser>
bool toggleCurrentNode(MvDrawNode* node) {
    if constexpr (requires(T* b) { b->toggleCurrentNode(); }) {
        auto* browser = dynamic_cast<T*>(node);
        if (!browser) return false;
        browser->toggleCurrentNode();
        return true;
    } else {
        return false;
    }
}

template <class T = MvNodeBrowser>
bool setFolderExpanded(MvDrawNode* node, int folder, bool expanded) {
    if constexpr (requires(T* b) { b->setFolderExpanded(folder, expanded); }) {
        auto* browser = dynamic_cast<T*>(node);
        if (!browser) return false;
        browser->setFolderExpanded(folder, expanded);
        return true;
    } else {
        return false;
    }
}

template <class T = MvNodeBrowser>
bool isFolderExpanded(MvDrawNode* node, int folder, bool* expanded) {
    if constexpr (requires(T* b) { b->isFolderExpanded(folder); }) {
        auto* browser = dynamic_cast<T*>(node);
        if (!browser) return false;
        if (expanded) *expanded = browser->isFolderExpanded(folder);
        return true;
    } else {
        return false;
    }
}

}  // namespace

bool controlSliderValue(MvDrawNode* node, int* value) { return sliderValue(node, value); }
bool controlSliderSetValue(MvDrawNode* node, int value, bool notify) { return sliderSetValue(node, value, notify); }
bool controlSliderSetRange(MvDrawNode* node, int minimum, int maximum) {
    return sliderSetRange(node, minimum, maximum);
}
bool controlSetText(MvDrawNode* node, const char* text) { return setText(node, text); }
bool controlGridClickCell(MvDrawNode* node, int row, int column) { return gridClickCell(node, row, column); }
bool controlGridSelectCell(MvDrawNode* node, int row, int column, bool on, bool notify) {
    return gridSelectCell(node, row, column, on, notify);
}
bool controlListMoveCursor(MvDrawNode* node, int delta) { return moveCursor<MvNodePlaylist>(node, delta); }
bool controlBrowserMoveCursor(MvDrawNode* node, int delta) { return moveCursor<MvNodeBrowser>(node, delta); }
bool controlBrowserToggleCurrentNode(MvDrawNode* node) { return toggleCurrentNode(node); }
bool controlBrowserSetFolderExpanded(MvDrawNode* node, int folder, bool expanded) {
    return setFolderExpanded(node, folder, expanded);
}
bool controlBrowserIsFolderExpanded(MvDrawNode* node, int folder, bool* expanded) {
    return isFolderExpanded(node, folder, expanded);
}
