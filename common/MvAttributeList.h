// The attributes of one skin element and the layout helpers the nodes use.
#pragma once

#include "common/MvString.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Alignment codes of skin elements ("align" and similar attributes).
enum MvAlignment {
    kAlignCenter = 0,
    kAlignTop = 1,
    kAlignTopRight = 2,
    kAlignRight = 3,
    kAlignBottomRight = 4,
    kAlignBottom = 5,
    kAlignBottomLeft = 6,
    kAlignLeft = 7,
    kAlignTopLeft = 8,
    kAlignUnknown = -1,
};

// Font style codes.
enum MvFontStyle {
    kFontBold = 0,
    kFontItalic = 1,
    kFontBoldItalic = 2,
    kFontRegular = -1,
};

// Keyword to code, ignoring case; -1 for any other text or null.
int parseAlignment(const char* text);
int parseFontStyle(const char* text);

// Name/value texts (UTF-8) of one skin element, at most kMaxAttributes pairs.
// Lookups use the first pair whose name matches exactly (case-sensitive).
class MvAttributeList {
public:
    static constexpr int kMaxAttributes = 100;

    MvAttributeList();
    ~MvAttributeList();
    MvAttributeList(const MvAttributeList&) = delete;
    MvAttributeList& operator=(const MvAttributeList&) = delete;

    void clear();
    // Appends copies of both; ignored when either is null or the list is full.
    void add(const char* name, const char* value);
    // Replaces the value of the first pair with that name by "%d", else appends.
    void setInt(const char* name, int value);

    // Upper-cases the stored value in place; true only for "YES" and "TRUE".
    bool getBool(const char* name, bool defaultValue);
    // The value read as a real number, rounded to the nearest integer, halves to even.
    int getInt(const char* name, int defaultValue) const;
    float getFloat(const char* name, float defaultValue) const;
    MvString getString(const char* name, const MvString& defaultValue) const;
    // Copies the value (or the default text when the name is absent) into the
    // buffer of bufferSize bytes, cut at a character boundary to fit; nothing when
    // the name or the buffer is missing.
    void copyString(const char* name, char* buffer, size_t bufferSize, const char* defaultText) const;
    // Red, green, blue, alpha (0..1) into out; the default (or opaque black when
    // none is given) when the name is absent.
    void getColour(const char* name, float out[4], const float* defaultColour = nullptr) const;
    int getAlignment(const char* name, int defaultValue) const;
    int getFontStyle(const char* name, int defaultValue) const;

    // The value of the first pair with that name, or null.
    const char* find(const char* name) const;

    // Orders the names once so that lookups halve the list instead of walking it: for a
    // list read many times (a skin element's, by its node). add, setInt and clear drop
    // the order again.
    void buildIndex();

    int32_t count = 0;
    std::string names[kMaxAttributes];
    std::string values[kMaxAttributes];

private:
    int indexOf(const char* name) const;

    uint8_t order_[kMaxAttributes] = {};  // pair indexes by name, then document order
    int ordered_ = 0;                     // pairs in order_; 0 when there is no order
};

// Places an inner box in an outer box by alignment code (any code outside 0..7
// places it top-left) and adds (baseX, baseY).
void alignOffset(int alignment, float outerWidth, float outerHeight, float innerWidth, float innerHeight,
                 float* x, float* y, float baseX, float baseY);

// True when left <= x <= right and top <= y <= bottom.
bool pointInRect(float x, float y, float left, float top, float right, float bottom);

// The angle of (x2, y2) seen from (x1, y1), in (0, 2 pi] (or degrees): a point straight
// to the right gives 2 pi; with y growing downwards it grows counter-clockwise.
float pointAngle(float x1, float y1, float x2, float y2, bool inDegrees);
