// Narrow-text primitives every layer shares: ASCII case mapping, white space trimming,
// cutting UTF-8 at a character boundary and reading numbers.
//
// Everything here is independent of the process locale: case mapping touches only
// ASCII letters (the bytes of multi-byte characters never change), and numbers are
// read with std::from_chars, so "0.5" is one half whatever LC_NUMERIC says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Blank, TAB, LF, VT, FF and CR.
inline bool isTrimSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without leading and trailing white space.
std::string_view trimmedText(std::string_view text);
// The text with its ASCII letters lower-cased.
std::string lowerText(std::string_view text);
// True when both texts are equal, ASCII letters compared without case.
bool equalsNoCase(std::string_view a, std::string_view b);

// The length of the longest start of the text (length bytes) that holds at most max
// bytes and does not end inside a UTF-8 character.
size_t utf8CutLength(const char* text, size_t length, size_t max);

// ---- numbers ----------------------------------------------------------------------

// Reads a decimal integer the way atol does: leading white space, an optional sign,
// then digits; anything after them is ignored. A value outside lo..hi is held to the
// nearest end; a text without digits (or null) gives 0 (held to lo..hi as well).
long long leadingInteger(const char* text, long long lo, long long hi);

// Reads a real number the way atof does: leading white space, an optional sign, then
// a decimal number with an optional exponent, or "inf"/"infinity"/"nan" in any case;
// anything after it is ignored. '.' is the decimal point whatever the locale. A text
// without a number (or null) gives 0; a magnitude too large for a double gives an
// infinity of the right sign, one too small a zero.
double leadingDouble(const char* text);

// Strict forms for whole fields: the whole text (white space around it allowed) must
// be the number. False (and *out unchanged) otherwise; an integer out of lo..hi is
// held to the nearest end and counts as read.
bool parseInteger(std::string_view text, long long lo, long long hi, long long* out);
bool parseDouble(std::string_view text, double* out);
