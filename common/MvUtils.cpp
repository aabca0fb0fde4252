/*
 * Implements the narrow-text, time, colour, ramp and file-URL helpers: ASCII-only case mapping,
 * search and trimming, play-time and colour formatting, ramp factors and file-URL decoding. Each
 * helper that fills a caller's buffer writes through snprintf with its size, so long output is cut
 * and still terminated whenever size is at least 1. The colour functions form a round trip:
 * parseColour reads hexadecimal pairs, colourFromText scales them to 0..1, and colourToText maps
 * them back through colourByte.
 */
#include "common/MvUtils.h"
#include "platform/MvText.h"

#include "common/MvString.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void putText(char* buffer, size_t size, const char* text) {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, "%s", text ? text : "");
}

// Scales a 0..1 component to a byte and rounds halves away from zero: 0.5 gives 127.5, which
// rounds to 128 ("80"). Negative values, NaN and values of 1 or more are clamped to 0 or 255
// before the cast, so the conversion never overflows.
uint8_t colourByte(float component) {
    double v = double(component) * 255.0;
    if (!(v > 0.0)) return 0;  // also NaN
    if (v >= 255.0) return 255;
    return uint8_t(std::lround(v));
}

}  // namespace

// ---- narrow texts ------------------------------------------------------------------

void toLowerText(char* text) {
    if (!text) return;
    for (char* p = text; *p; ++p) *p = asciiLower(*p);
}

void toUpperText(char* text) {
    if (!text) return;
    for (char* p = text; *p; ++p) *p = asciiUpper(*p);
}

bool containsNoCase(const char* text, const char* pattern) {
    if (!text || !pattern) return false;
    if (!*pattern) return true;
    for (const char* start = text; *start; ++start) {
        const char* t = start;
        const char* p = pattern;
        while (*p && *t && asciiLower(*t) == asciiLower(*p)) {
            ++t;
            ++p;
        }
        if (!*p) return true;
        // The text ran out before the pattern did, so every later start has even fewer bytes left
        // and cannot match either.
        if (!*t) return false;
    }
    return false;
}

void trimText(char* text) {
    if (!text) return;
    size_t begin = 0;
    while (text[begin] && isTrimSpace(text[begin])) ++begin;
    size_t end = begin + std::strlen(text + begin);
    while (end > begin && isTrimSpace(text[end - 1])) --end;
    size_t n = end - begin;
    // memmove, because source and destination overlap when the text shifts left.
    if (begin > 0) std::memmove(text, text + begin, n);
    text[n] = 0;
}

void assignText(char** field, const char* text) {
    if (!field) return;
    std::free(*field);
    *field = text ? strdup(text) : nullptr;
}

bool isTrueWord(const char* text) {
    if (!text) return false;
    static const char* const words[] = {"OK", "YES", "Y", "TRUE", "1"};
    for (const char* w : words) {
        const char* t = text;
        const char* p = w;
        // The words are stored upper-case, so upper-casing the input makes "yes" and "Yes" match
        // too.
        while (*p && asciiUpper(*t) == *p) {
            ++t;
            ++p;
        }
        // Both ends must be reached together, so "YESS" and "YE" do not match.
        if (!*p && !*t) return true;
    }
    return false;
}

// ---- numbers and times -----------------------------------------------------------------

void formatTwoDigits(int n, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, n < 10 ? "0%d" : "%d", n);
}

void formatTime(int64_t frames, int framesPerSecond, char* buffer, size_t size, const char* fallback,
                int64_t minimumFrames) {
    if (!buffer || size == 0) return;
    // Below 100 frames per second the hundredths step would be 0 frames.
    if (frames < minimumFrames || frames < 0 || framesPerSecond < 100) {
        putText(buffer, size, fallback);
        return;
    }
    // Integer steps of framesPerSecond / 100 frames per hundredth: 100000 frames at 48000 give
    // 100000 / 480 = 208 hundredths, so 0 minutes, 2 seconds and tenths 8 / 10 = 0, which prints
    // "00:02.0".
    int64_t hundredths = frames / (framesPerSecond / 100);
    int64_t minutes = hundredths / 6000;
    int64_t seconds = hundredths / 100 - minutes * 60;
    int64_t tenths = (hundredths % 100) / 10;
    std::snprintf(buffer, size, "%02lld:%02lld.%lld", (long long)minutes, (long long)seconds, (long long)tenths);
}

// ---- colours -----------------------------------------------------------------------------

int hexDigitValue(int c) {
    if (c >= '1' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

void parseColour(const char* text, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha) {
    int rgba[4] = {0, 0, 0, 255};
    size_t n = text ? std::strlen(text) : 0;
    if (n > 6 && text[0] == '#') {
        for (int i = 0; i < 3; ++i)
            rgba[i] = hexDigitValue((unsigned char)text[1 + 2 * i]) * 16 + hexDigitValue((unsigned char)text[2 + 2 * i]);
        if (n > 8) rgba[3] = hexDigitValue((unsigned char)text[7]) * 16 + hexDigitValue((unsigned char)text[8]);
    }
    if (red) *red = uint8_t(rgba[0]);
    if (green) *green = uint8_t(rgba[1]);
    if (blue) *blue = uint8_t(rgba[2]);
    if (alpha) *alpha = uint8_t(rgba[3]);
}

MvColour colourFromText(const char* text) {
    uint8_t r, g, b, a;
    parseColour(text, &r, &g, &b, &a);
    MvColour c;
    c.red = float(r) / 255.0f;
    c.green = float(g) / 255.0f;
    c.blue = float(b) / 255.0f;
    c.alpha = float(a) / 255.0f;
    return c;
}

void colourToText(float red, float green, float blue, float alpha, char* buffer, size_t size, bool withAlpha) {
    if (!buffer || size == 0) return;
    unsigned r = colourByte(red), g = colourByte(green), b = colourByte(blue), a = colourByte(alpha);
    if (withAlpha)
        std::snprintf(buffer, size, "#%02X%02X%02X%02X", r, g, b, a);
    else
        std::snprintf(buffer, size, "#%02X%02X%02X", r, g, b);
}

// ---- other helpers -------------------------------------------------------------------------

double stepRatio(double a, double b, double n) {
    double ratio = b / a;
    if (!(ratio > 0.0) || !std::isfinite(ratio) || !(n > 0.0) || !std::isfinite(n)) return 1.0;
    // 8 reached from 1 in 3 steps gives 8^(1/3) = 2. When a is 0, the ratio is infinite or NaN, so
    // the check above returns 1.0 instead.
    return std::pow(ratio, 1.0 / n);
}

void fileUrlToPath(const MvString& url, MvString* path) {
    if (!path) return;
    *path = MvString(u"");
    if (url.length() < 7) return;
    std::string u = url.toStdString();

    size_t start = 0;
    if (u.compare(0, 17, "file://localhost/") == 0)
        start = 16;  // keep the '/'
    else if (u.compare(0, 8, "file:///") == 0)
        start = 7;

    std::string bytes;
    bytes.reserve(u.size() - start);
    for (size_t i = start; i < u.size(); ++i) {
        char c = u[i];
        if (c != '%') {
            bytes.push_back(c);
            continue;
        }
        // Only the '%' is dropped; a single character after it is still copied on the next pass.
        if (i + 2 >= u.size()) continue;  // a cut-off escape is dropped
        int v = hexDigitValue((unsigned char)u[i + 1]) * 16 + hexDigitValue((unsigned char)u[i + 2]);
        i += 2;
        if (v != 0) bytes.push_back(char(v));  // an escaped NUL would cut the path
    }

    // A Windows location: "/C:/dir/file" or "C:\dir\file" becomes "/dir/file".
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto isSep = [](char c) { return c == '/' || c == '\\'; };
    size_t drive = std::string::npos;
    if (bytes.size() >= 3 && bytes[0] == '/' && isLetter(bytes[1]) && bytes[2] == ':' &&
        (bytes.size() == 3 || isSep(bytes[3])))
        drive = 1;
    else if (bytes.size() >= 2 && isLetter(bytes[0]) && bytes[1] == ':' && (bytes.size() == 2 || isSep(bytes[2])))
        drive = 0;
    if (drive != std::string::npos) {
        // Removes the optional leading '/' together with the letter and colon: "/C:/a%20b" decodes
        // to "/C:/a b" and becomes "/a b".
        bytes.erase(0, drive + 2);
        for (char& c : bytes)
            if (c == '\\') c = '/';
        // A bare drive such as "C:" leaves nothing, so the path becomes the root "/".
        if (bytes.empty()) bytes.push_back('/');
    }
    *path = MvString(bytes.c_str());
}
