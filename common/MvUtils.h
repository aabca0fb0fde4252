// Small shared helpers: narrow (UTF-8) text helpers, texts of numbers, play times
// and colours, the boolean words of XML attributes, multiplicative ramps and file
// URLs.
//
// Narrow texts are UTF-8. Case mapping here is ASCII only, so the bytes of
// multi-byte characters are never touched whatever the process locale is.
#pragma once

#include <cstddef>
#include <cstdint>

class MvString;

// ---- narrow texts ------------------------------------------------------------------

// Lower-/upper-cases the ASCII letters of the text in place; nothing for null.
void toLowerText(char* text);
void toUpperText(char* text);

// True when the pattern occurs in the text, ASCII letters compared without case.
// An empty pattern occurs in every text; false when either pointer is null.
bool containsNoCase(const char* text, const char* pattern);

// Removes leading and trailing white space (blank, TAB, LF, VT, FF, CR) in place;
// an all-blank text becomes empty. Nothing for null.
void trimText(char* text);

// Frees the text held in *field (allocated with malloc) and stores a malloc'ed copy
// of text there; a null text leaves *field null. Nothing when field is null.
void assignText(char** field, const char* text);

// True when the text, its ASCII letters upper-cased, is "OK", "YES", "Y", "TRUE" or
// "1"; everything else (including "on" and null) is false.
bool isTrueWord(const char* text);

// ---- numbers and times as text -----------------------------------------------------

// "0%d" below 10, "%d" otherwise. The buffer is always terminated (size > 0).
void formatTwoDigits(int n, char* buffer, size_t size);
template <size_t N>
inline void formatTwoDigits(int n, char (&buffer)[N]) {
    formatTwoDigits(n, buffer, N);
}

// The play time of a frame count as "mm:ss.t" (minutes, seconds, tenths) when
// frames >= minimumFrames, frames >= 0 and framesPerSecond >= 100; otherwise the
// fallback text, or the empty text when the fallback is null. Nothing when the buffer
// is null. 2646000 frames at 44100 frames per second give "01:00.0".
void formatTime(int64_t frames, int framesPerSecond, char* buffer, size_t size, const char* fallback,
                int64_t minimumFrames);
template <size_t N>
inline void formatTime(int64_t frames, int framesPerSecond, char (&buffer)[N], const char* fallback,
                       int64_t minimumFrames) {
    formatTime(frames, framesPerSecond, buffer, N, fallback, minimumFrames);
}

// ---- colours -------------------------------------------------------------------------

// A colour as four floats in 0..1.
struct MvColour {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 1.0f;
};

// '1'-'9' give 1-9, 'A'-'F' and 'a'-'f' give 10-15, every other character 0.
int hexDigitValue(int c);

// Reads "#RRGGBB" or "#RRGGBBAA" (hexadecimal digits of either case). Red, green and
// blue start at 0 and alpha at 255; a text longer than 6 bytes that starts with '#'
// gives red, green and blue from bytes 1-6, and a text longer than 8 bytes gives
// alpha from bytes 7-8. A character that is no hexadecimal digit counts as 0. Null
// out pointers are skipped; a null text gives (0, 0, 0, 255).
void parseColour(const char* text, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha);

// parseColour's four bytes, each divided by 255.
MvColour colourFromText(const char* text);

// "#RRGGBBAA" (withAlpha) or "#RRGGBB" of the components times 255, rounded to the
// nearest integer (halves away from zero) and held to 0..255.
void colourToText(float red, float green, float blue, float alpha, char* buffer, size_t size, bool withAlpha);
template <size_t N>
inline void colourToText(float red, float green, float blue, float alpha, char (&buffer)[N], bool withAlpha) {
    colourToText(red, green, blue, alpha, buffer, N, withAlpha);
}

// ---- other helpers ----------------------------------------------------------------------

// (b / a) raised to 1 / n: the factor that turns a into b in n equal multiplicative
// steps. 1.0 (no change) when b / a is not a positive finite number or n is not
// positive, so a ramp never becomes NaN or infinite.
double stepRatio(double a, double b, double n);

// The local path of a "file:" URL. A leading "file://localhost" or "file://" is
// removed (the path keeps its leading '/'), %XX escapes are decoded (a '%' with fewer
// than two characters after it is dropped, an escaped NUL is dropped), and the bytes
// are read as UTF-8. A Windows location with a drive letter ("file:///C:/a/b.mp3")
// becomes "/a/b.mp3", with backslashes turned into '/'. Any other text is decoded from
// its start. A URL of fewer than 7 characters gives the empty path. Nothing when path
// is null.
void fileUrlToPath(const MvString& url, MvString* path);
