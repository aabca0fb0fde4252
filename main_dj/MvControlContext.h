// The skin manager the control layer (notifications, value queries, node commands and
// the action dispatch) acts on: the main window's, installed by start-up once the window
// exists and cleared (null) before it goes; tests install their own. The settings store
// and the skin list are the application's (MvApplication.h). Every getter may answer
// null, and every caller does nothing then.
//
// Threads: the pointer is an atomic; installing happens on the GUI thread while no
// script, tick or handler that might use the old manager runs.
#pragma once

#include <atomic>

class MvDrawNode;
class MvSkinManager;

void setControlSkinManager(MvSkinManager* manager);
MvSkinManager* getControlSkinManager();

// The node at slot (deck + 1) x 637 + nodeId of the node array, or null (no skin
// manager, a slot outside the array, or an empty slot).
MvDrawNode* getControlNode(int nodeId, int deck);
MvDrawNode* getControlNodeAtSlot(int slot);

// Which library list has the keyboard focus: 2 the side list, 1 the browser, 0 any
// other node or none (also without a skin manager).
int getControlFocusedListKind();

// The control values the handlers set and the queries, notifications and the engine's
// lookups read: state is never read back from a widget (a skin need not show it, and a
// node's value may lag the handler that set it). Any thread.
struct MvControlValues {
    std::atomic<int> crossfader{63};  // 0 deck A side .. 127 deck B side
    std::atomic<int> tickCycle{0};    // the per-frame tick's cycle, 0..9 (deck displays share it out)
};
MvControlValues& controlValues();

// 1: deck time displays show the remaining time ("RemainingTime", set by the
// preferences' apply path, read by the displays).
extern std::atomic<int> g_showRemainingTime;

// The main track list's track count for the tick's start-up refresh (-1 when it cannot
// be told); installed by the library handlers, null by default.
using MvTrackCountQuery = int (*)();
void setMainListTrackCountQuery(MvTrackCountQuery query);
MvTrackCountQuery getMainListTrackCountQuery();
