// What the control layer (notifications, value queries, node commands and the action
// dispatch) reaches of the running program: the skin manager with its node array, the
// settings store and the skin list. Start-up installs them once the main window, the
// store and the list exist, and clears them (null) before they go; tests install their
// own. Every getter may answer null, and every caller does nothing then.
//
// Threads: the pointers are atomics; installing happens on the GUI thread while no
// script, tick or handler that might use the old objects runs.
#pragma once

class MvDrawNode;
class MvPreferences;
class MvSkinList;
class MvSkinManager;

void setControlSkinManager(MvSkinManager* manager);
void setControlPreferences(MvPreferences* preferences);
void setControlSkinList(MvSkinList* skinList);

MvSkinManager* getControlSkinManager();
MvPreferences* getControlPreferences();
MvSkinList* getControlSkinList();

// The node at slot (deck + 1) x 637 + nodeId of the node array, or null (no skin
// manager, a slot outside the array, or an empty slot).
MvDrawNode* getControlNode(int nodeId, int deck);
MvDrawNode* getControlNodeAtSlot(int slot);

// Which library list has the keyboard focus: 2 the side list, 1 the browser, 0 any
// other node or none (also without a skin manager).
int getControlFocusedListKind();

// The integer preference of that name; the default without a store or such a value.
int getControlPrefInt(const char* name, int defaultValue);
