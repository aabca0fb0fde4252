// Names of keys and the text of a keyboard shortcut, as the nodes' assignment texts
// and the shortcut files show them.
#pragma once

#include <string>

#include "common/MvString.h"

// Special keys (7169 Left ... 7182 Insert, 7269..7287 F1..F19) by name; any other
// code is the one character with that code. UTF-8.
std::string getKeyNameUtf8(int keyCode);
// "Cmd+", "Ctrl+", "Alt+", "Shift+" for the modifier bits 8, 1, 2 and 4, in that
// order, then the key's name. UTF-8.
std::string getShortcutTextUtf8(int keyCode, int modifiers);

inline MvString getKeyName(int keyCode) { return MvString(getKeyNameUtf8(keyCode).c_str()); }
inline MvString getShortcutText(int keyCode, int modifiers) {
    return MvString(getShortcutTextUtf8(keyCode, modifiers).c_str());
}
