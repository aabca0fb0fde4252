// The node operations the control layer performs on particular node classes: a
// button's switch and hover image, a slider's value, a text's text, a grid's cells.
// Each answers false, and does nothing, when the node is null or of another class,
// so callers can treat a missing or foreign node like an empty slot.
#pragma once

class MvDrawNode;

// Buttons.
bool controlButtonSwitchOn(MvDrawNode* node, bool* on);
bool controlButtonSetSwitch(MvDrawNode* node, bool on, bool notify);
bool controlButtonSetOver(MvDrawNode* node, bool on);
// Calls the button's bound press handler as the node would (value, tag, deck, node).
bool controlButtonCallPress(MvDrawNode* node, int value);
// Calls the button's bound release handler as the node would (value, tag, deck, node).
bool controlButtonCallRelease(MvDrawNode* node, int value);

// Sliders and knobs: the value in the slider's own range.
bool controlSliderValue(MvDrawNode* node, int* value);
bool controlSliderSetValue(MvDrawNode* node, int value, bool notify);
// New bounds, the minimum first; the value is kept inside them without notification
// (the value handler still sees a value the new bounds changed).
bool controlSliderSetRange(MvDrawNode* node, int minimum, int maximum);

// Text areas: the shown text (UTF-8).
bool controlSetText(MvDrawNode* node, const char* text);

// Level meters: the level the meter shows.
bool controlMeterLevel(MvDrawNode* node, double* level);
// Jog wheels: the angle the wheel shows, in degrees.
bool controlWheelAngle(MvDrawNode* node, double* degrees);

// Grids.
bool controlGridClickCell(MvDrawNode* node, int row, int column);
bool controlGridSelectCell(MvDrawNode* node, int row, int column, bool on, bool notify);

// Track lists and the browser.
bool controlListMoveCursor(MvDrawNode* node, int delta);
bool controlBrowserMoveCursor(MvDrawNode* node, int delta);
bool controlBrowserToggleCurrentNode(MvDrawNode* node);
// The browser's top folders: 0 "User Lists", 1 "iTunes", 2 "Favorites", 3 "Explorer",
// 4 the streaming service.
bool controlBrowserSetFolderExpanded(MvDrawNode* node, int folder, bool expanded);
bool controlBrowserIsFolderExpanded(MvDrawNode* node, int folder, bool* expanded);
