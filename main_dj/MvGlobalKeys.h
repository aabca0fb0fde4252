// The main window's global keys: every key the focused node did not take. A few fixed
// keys (text size of the track lists, the search field, ending a search), then the
// learned keyboard mappings, or in learn mode teaching the key to the learn target.
//
// GUI thread only.
#pragma once

class MvSkinManager;

// The skin manager's key handler. keyCode and modifiers are the main window's key
// translation (typed characters by code, special keys 7168 + n, modifier bits up to
// 31); reserved is 0. False lets the key go on: no main window, the main window
// disabled (a modal dialog is open), a code above 7999 or modifiers above 31, or a
// learn target that takes no keys.
bool onGlobalKey(int keyCode, int modifiers, int reserved);

// The same after the main window's check, on the control layer's skin manager.
bool handleGlobalKey(int keyCode, int modifiers);

// Installs onGlobalKey as the manager's key handler.
void installGlobalKeyHandler(MvSkinManager* manager);

// The rotating slot index of keyboard learning (tests).
int getLearnKeySlot();
void setLearnKeySlot(int slot);
