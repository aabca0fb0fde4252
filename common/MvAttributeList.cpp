/*
 * Holds the name/value pairs of one skin element in two parallel fixed arrays, together with
 * keyword parsers and small layout helpers. add and setInt fill the arrays. Every typed getter
 * goes through indexOf, which walks the pairs in order, or does a binary search over order_ once
 * buildIndex has run and the count has not changed since. Any add or clear drops that order, so
 * buildIndex has to be called again after the list is complete.
 */
#include "common/MvAttributeList.h"
#include "platform/MvText.h"

#include "common/MvUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// nearbyint rounds halves to even in the default mode, so 2.5 gives 2 and 3.5 gives 4. NaN gives
// 0, and results beyond int's range are clamped to INT_MAX or INT_MIN.
int roundHalfEvenToInt(double v) {
    if (std::isnan(v)) return 0;
    double r = std::nearbyint(v);  // default rounding mode: halves to even
    if (r >= double(INT_MAX)) return INT_MAX;
    if (r <= double(INT_MIN)) return INT_MIN;
    return int(r);
}

}  // namespace

// The table is matched in order with strcasecmp, so "TopRight" gives kAlignTopRight. Null or
// unknown text gives kAlignUnknown.
int parseAlignment(const char* text) {
    if (!text) return kAlignUnknown;
    static const struct {
        const char* word;
        int code;
    } table[] = {
        {"center", kAlignCenter},           {"top", kAlignTop},       {"topright", kAlignTopRight},
        {"right", kAlignRight},             {"bottomright", kAlignBottomRight},
        {"bottom", kAlignBottom},           {"bottomleft", kAlignBottomLeft},
        {"left", kAlignLeft},               {"topleft", kAlignTopLeft},
    };
    for (const auto& e : table)
        if (strcasecmp(text, e.word) == 0) return e.code;
    return kAlignUnknown;
}

// Both "italicbold" and "bolditalic" give kFontBoldItalic. Any other text, or null, is regular.
int parseFontStyle(const char* text) {
    if (!text) return kFontRegular;
    if (strcasecmp(text, "bold") == 0) return kFontBold;
    if (strcasecmp(text, "italic") == 0) return kFontItalic;
    if (strcasecmp(text, "italicbold") == 0 || strcasecmp(text, "bolditalic") == 0) return kFontBoldItalic;
    return kFontRegular;
}

MvAttributeList::MvAttributeList() = default;

MvAttributeList::~MvAttributeList() { clear(); }

// shrink_to_fit releases each string's storage as well as emptying it. Resetting ordered_ keeps
// indexOf from using an order of names that no longer exist.
void MvAttributeList::clear() {
    for (int i = 0; i < count; ++i) {
        names[i].clear();
        names[i].shrink_to_fit();
        values[i].clear();
        values[i].shrink_to_fit();
    }
    count = 0;
    ordered_ = 0;
}

void MvAttributeList::add(const char* name, const char* value) {
    // A full list drops the new pair without any notice. The order is dropped, because the new
    // name is not in order_.
    if (!name || !value || count >= kMaxAttributes) return;
    names[count] = name;
    values[count] = value;
    ++count;
    ordered_ = 0;
}

// 16 bytes hold any int, since "-2147483648" is 11 characters. Replacing a value leaves the names
// unchanged, so an existing order stays valid.
void MvAttributeList::setInt(const char* name, int value) {
    if (!name) return;
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    int i = indexOf(name);
    if (i >= 0)
        values[i] = text;
    else
        add(name, text);
}

// Indexes fit in uint8_t because kMaxAttributes is 100. The sort compares with strcmp, the same
// byte order the binary search in indexOf uses.
void MvAttributeList::buildIndex() {
    const int n = std::clamp(count, 0, kMaxAttributes);
    for (int i = 0; i < n; ++i) order_[i] = uint8_t(i);
    // Stable: of equal names the first in document order comes first, as a walk finds it.
    std::stable_sort(order_, order_ + n,
                     [this](uint8_t a, uint8_t b) { return std::strcmp(names[a].c_str(), names[b].c_str()) < 0; });
    ordered_ = n;
}

int MvAttributeList::indexOf(const char* name) const {
    if (!name) return -1;
    // Uses the order only when it covers every pair. With count 0, ordered_ is 0 and the walk
    // below runs instead.
    if (ordered_ > 0 && ordered_ == count) {
        // Lower-bound search: it stops at the first ordered name not less than the wanted one.
        // Because the sort was stable, that is the first of any equal names in document order, the
        // same pair the linear walk finds.
        int lo = 0, hi = ordered_;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (std::strcmp(names[order_[mid]].c_str(), name) < 0) lo = mid + 1;
            else hi = mid;
        }
        return lo < ordered_ && names[order_[lo]] == name ? order_[lo] : -1;
    }
    for (int i = 0; i < count; ++i)
        if (names[i] == name) return i;
    return -1;
}

const char* MvAttributeList::find(const char* name) const {
    int i = indexOf(name);
    return i < 0 ? nullptr : values[i].c_str();
}

bool MvAttributeList::getBool(const char* name, bool defaultValue) {
    int i = indexOf(name);
    if (i < 0) return defaultValue;
    // The stored value is upper-cased in place, so a later find of the same name returns "YES" for
    // "yes". This is also why this getter is not const.
    toUpperText(values[i].data());
    return values[i] == "YES" || values[i] == "TRUE";
}

int MvAttributeList::getInt(const char* name, int defaultValue) const {
    const char* v = find(name);
    // A value that leadingDouble reads as 2.5 gives 2, and one read as -1.5 gives -2.
    return v ? roundHalfEvenToInt(leadingDouble(v)) : defaultValue;
}

float MvAttributeList::getFloat(const char* name, float defaultValue) const {
    const char* v = find(name);
    return v ? float(leadingDouble(v)) : defaultValue;
}

MvString MvAttributeList::getString(const char* name, const MvString& defaultValue) const {
    const char* v = find(name);
    return v ? MvString(v) : MvString(defaultValue);
}

void MvAttributeList::copyString(const char* name, char* buffer, size_t bufferSize, const char* defaultText) const {
    if (!name || !buffer || bufferSize == 0) return;
    const char* v = find(name);
    if (!v) v = defaultText ? defaultText : "";
    // Never leave half a UTF-8 character at the end.
    const size_t n = utf8CutLength(v, std::strlen(v), bufferSize - 1);
    std::memcpy(buffer, v, n);
    buffer[n] = 0;
}

void MvAttributeList::getColour(const char* name, float out[4], const float* defaultColour) const {
    if (!out) return;
    const char* v = find(name);
    if (v) {
        const MvColour c = colourFromText(v);
        out[0] = c.red;
        out[1] = c.green;
        out[2] = c.blue;
        out[3] = c.alpha;
    } else if (defaultColour) {
        for (int k = 0; k < 4; ++k) out[k] = defaultColour[k];
    } else {
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 1.0f;
    }
}

int MvAttributeList::getAlignment(const char* name, int defaultValue) const {
    const char* v = find(name);
    return v ? parseAlignment(v) : defaultValue;
}

int MvAttributeList::getFontStyle(const char* name, int defaultValue) const {
    const char* v = find(name);
    return v ? parseFontStyle(v) : defaultValue;
}

// For an outer width of 100, an inner width of 40 and kAlignRight, ox is 60 and oy is half the
// height difference. kAlignTopLeft and kAlignUnknown both fall to default and keep (0, 0) before
// the base is added.
void alignOffset(int alignment, float outerWidth, float outerHeight, float innerWidth, float innerHeight,
                 float* x, float* y, float baseX, float baseY) {
    const float dx = outerWidth - innerWidth;
    const float dy = outerHeight - innerHeight;
    float ox = 0.0f, oy = 0.0f;
    switch (alignment) {
        case kAlignCenter: ox = dx / 2; oy = dy / 2; break;
        case kAlignTop: ox = dx / 2; break;
        case kAlignTopRight: ox = dx; break;
        case kAlignRight: ox = dx; oy = dy / 2; break;
        case kAlignBottomRight: ox = dx; oy = dy; break;
        case kAlignBottom: ox = dx / 2; oy = dy; break;
        case kAlignBottomLeft: oy = dy; break;
        case kAlignLeft: oy = dy / 2; break;
        default: break;
    }
    if (x) *x = ox + baseX;
    if (y) *y = oy + baseY;
}

bool pointInRect(float x, float y, float left, float top, float right, float bottom) {
    return left <= x && x <= right && top <= y && y <= bottom;
}

// atan2 gives (-pi, pi], and adding 2 pi makes that [0, 2 pi). Subtracting from 2 pi then gives
// (0, 2 pi]. A point straight below, with y growing downwards, has atan2 pi/2 and so comes out as
// 3 pi/2.
float pointAngle(float x1, float y1, float x2, float y2, bool inDegrees) {
    constexpr double kTwoPi = 6.283185307179586476925;
    double a = std::atan2(double(y2) - double(y1), double(x2) - double(x1));
    if (a < 0) a += kTwoPi;
    double r = kTwoPi - a;
    if (inDegrees) r *= 180.0 / 3.14159265358979323846;
    return float(r);
}
