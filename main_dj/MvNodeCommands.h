// Node commands and the skin change request: scripts act directly on one node of the
// skin, standard or custom (light a button, set a switch, click or select a grid cell),
// or ask for another skin, which the per-frame tick then applies.
#pragma once

constexpr int kPendingSkinNameBytes = 1023;

// Acts on the node named (deck -1 a global node, 0..3 a deck's node, below -1 a custom
// node of the skin): "buttonSetOver" (param1 != 0), "buttonSetSwitch" (param1 != 0,
// running the button's handlers) on a button; "gridCellClick" (row param1, column
// param2), "gridCellSelect" (param1, param2, on = param3 != 0, without the handler) on a
// grid. The name "skinChange" instead keeps command as the skin to change to at the next
// tick (the last such request before a tick wins). Anything else does nothing. Always
// returns -1.
int callNode(const char* name, int deck, const char* command, int param1, int param2, int param3,
             const char* param4);

// The tick's step: when a skin change is pending, takes it and calls changeSkin (the
// application's, MvApplication.h), which stores the skin found in "UserInterface".
void tickPendingSkinChange();
// True while a skin change waits for the tick.
bool isSkinChangePending();
