/*
 * Turns a key code and modifier bits into the text of a shortcut. Two fixed code ranges become
 * special-key names or "F1".."F19". Any other code that is a Unicode scalar value becomes that one
 * character in UTF-8, and the modifier prefixes come first in a fixed order.
 */
#include "main_dj/tables/MvShortcutText.h"

namespace {
const char* const kSpecialKeys[] = {"Left", "Right", "Up", "Down", "PageUp", "PageDown", "Home",
                                    "End", "Enter", "Esc", "Tab", "Backspace", "Delete", "Insert"};

// Writes one code point as 1 to 4 UTF-8 bytes. For example, 0xE9 is below 0x800, so it gives
// 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}
}  // namespace

std::string getKeyNameUtf8(int keyCode) {
    if (keyCode >= 7169 && keyCode <= 7182) return kSpecialKeys[keyCode - 7169];
    // The F number is the offset from 7268, so 7269 gives "F1" and 7287 gives "F19".
    if (keyCode >= 7269 && keyCode <= 7287) return "F" + std::to_string(keyCode - 7268);
    std::string out;
    // Codes that are no character (none, surrogates, beyond Unicode) give no text.
    if (keyCode > 0 && keyCode <= 0x10FFFF && !(keyCode >= 0xD800 && keyCode <= 0xDFFF))
        appendUtf8(out, unsigned(keyCode));
    return out;
}

// The prefix order is fixed whatever the bit order: modifiers 5 (bits 1 and 4) with key code 65
// gives "Ctrl+Shift+A".
std::string getShortcutTextUtf8(int keyCode, int modifiers) {
    std::string out;
    if (modifiers & 8) out += "Cmd+";
    if (modifiers & 1) out += "Ctrl+";
    if (modifiers & 2) out += "Alt+";
    if (modifiers & 4) out += "Shift+";
    return out + getKeyNameUtf8(keyCode);
}
