// The learned keyboard shortcuts and MIDI assignments on disk: "shortcuts_kb.xml" and
// "shortcuts_midi.xml" in the settings folder. Nodes are named by their vocabulary name
// and, for per-deck nodes, by deck, so the files survive skin changes. Read once at
// start-up into the nodes and the mapping tables, written once at shutdown from the
// nodes of the control layer's skin manager.
//
// A file that exists but cannot be read is left alone at start-up; the first save over
// it keeps it beside the new one as "<name>.bad", so a hand-edited file with one typo
// does not cost every learned assignment.
//
// GUI thread only.
#pragma once

// Reads the file into the nodes and the tables. True when the file was read or does
// not exist; false (logged) when it exists but is not a readable "settings" document.
// Elements with values outside the tables (key codes 0..8191, modifiers 0..31, MIDI
// numbers 0..255, channels 0..15, decks -1..3) are skipped.
bool FLoadShortcuts_KB(const char* path);
bool FLoadShortcuts_MIDI(const char* path);

// Writes the file from the nodes' own shortcuts and MIDI assignments through a
// temporary file; false (old file unchanged) when it cannot be written.
bool FSaveShortcuts_KB(const char* path);
bool FSaveShortcuts_MIDI(const char* path);

// Forgets which files were found unreadable (tests).
void resetShortcutFileState();
