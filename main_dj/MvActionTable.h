// The action table: the 227 actions that controller scripts and the skin script call
// by name (the script native "call"). Each row either has a direct handler, or names a
// node of the vocabulary and the kind of event it gets: a note to a button, a switch
// change, or a control change to a slider or knob. A scripted action on a node row so
// takes the path of a learned MIDI message through the node's bound handler.
//
// Threads: actions run on the thread of the script that calls them (the render thread
// for controllers, MIDI and notifications, the GUI thread for the skin script's mouse
// events). "sleep" blocks that thread; "deckTapBpm" hands its work to the GUI thread.
#pragma once

#include "main_dj/MvControlContext.h"

enum MvActionKind : int {
    action_kind_none = 0,        // handler rows
    action_kind_press = 1,       // a note to a button
    action_kind_set_switch = 3,  // a button's switch state, with its handlers
    action_kind_value = 4,       // a control change (0..127) to a slider or knob
};

using MvActionHandler = void (*)(int value, int value2, int deck);

constexpr int kActionCount = 227;
constexpr int kActionNameSize = 64;

struct TActionEntry {
    char name[kActionNameSize];  // lowerCamelCase
    MvActionHandler handler;     // set: kind and nodeId are not used
    int kind;
    int nodeId;                  // 0 on handler rows
    bool isGlobal;               // no deck argument; a global node
    int argCount;                // declared arguments after the name: 1 global, 3 per deck
    int minArgs;                 // arguments required after the name
    int defaultValue;            // for every argument left out
};

const TActionEntry* getActionTable();
int getActionCount();

// The script native "call": takes the first row whose name equals name and whose
// minArgs is at most argCount (the integers after the name). A global row gets deck -1,
// value args[0] and value2 args[1]; a per-deck row deck args[0] (below 0 becomes deck A,
// above 3 drops the call without a message), value args[1] and value2 args[2]. Every
// argument left out takes the row's default. Then the handler runs with (value, value2,
// deck), or dispatchAction with the row's kind and node. When no row is taken the line
// "js function '<name>' (<n> params) unknown or bad params" is logged, n being argCount
// when some row has the name, else 0. True when a row was taken.
bool callAction(const char* name, const int* args, int argCount);

// The row's node action: kind 1 sendNodeNote(nodeId, deck, value, false); kind 3 the
// button's setSwitch(value != 0, notify); kind 4 sendNodeControlChange; others nothing.
void dispatchAction(int kind, int nodeId, int deck, int value, int value2);
// sendNodeControlChange and sendNodeNote are the control context's (MvControlContext.h).

// Whether the BPM value dialog is open (never, until the program has one).
bool isBpmDialogOpen();
// Start-up: asynchronous message 0 (the pending "deckTapBpm", stored by postDeckTapBpm)
// sends the tap value as a note to the deck's "deck_edit_bpm" button while no BPM
// dialog is open (which opens the dialog).
void installTapBpmMessageHooks();
