// The skin's window buttons (about, close, minimize, full screen), the two preference
// switches the skin shows (hints, random), the information window, and the scan for
// external effects.
//
// Threads: mouse clicks come on the GUI thread, MIDI, controllers and scripts on the
// render thread. Every toolkit step (message boxes, the info window, iconizing, full
// screen, the close request) runs on the GUI thread: called elsewhere, the handler
// queues it there and returns at once.
#pragma once

class MvDrawNode;
class MvSkinManager;

// The program's title and version as the about box shows them.
inline constexpr char kProgramTitle[] = "Qova RUX 3";
inline constexpr char kProgramVersion[] = "3.5.5.0";

// Start-up: binds the window buttons and switches; the main window's About command
// shows the same box as the `about` button.
void bindWindowHandlers(MvSkinManager* manager);

// The handlers (value, tag, deck, node); value is the switch state.
void FAbout(int value, int tag, int deck, MvDrawNode* node);
void FCloseApp(int value, int tag, int deck, MvDrawNode* node);
void FMinimize(int value, int tag, int deck, MvDrawNode* node);
void FMaximize(int value, int tag, int deck, MvDrawNode* node);
void FRandom(int value, int tag, int deck, MvDrawNode* node);
void FShowHints(int value, int tag, int deck, MvDrawNode* node);
void FShowInfoWindow(int value, int tag, int deck, MvDrawNode* node);

// Asks first (the scan loads every plug-in it finds), then empties the external effect
// list, scans for LV2 effects again and reports how many it found.
void FScanExternalPlugins();
