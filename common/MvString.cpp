/*
 * Holds text as a NUL-terminated UTF-16 buffer. Empty strings share g_emptyText and a moved-from
 * string has a null text; every writer checks ownsBuffer before touching memory. capacity records
 * the units a buffer was made for, and copies and assignment reuse it. Bytes that are not valid
 * UTF-8 become escaped bytes on the way in and come back out unchanged through toStdString, or as
 * Latin-1 characters through toDisplayString. formatArgs is a printf-like formatter whose typed
 * MvFormatArg values decide how each conversion prints, with output capped at 4094 units.
 */
#include "common/MvString.h"

#include "common/MvCollation.h"
#include "platform/MvText.h"

#include <wx/string.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

namespace {

// A null pointer, as in a moved-from string, has length 0.
int len16(const char16_t* s) {
    int n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// Bytes that are not part of valid UTF-8 (a Latin-1 file name, say) are kept as the
// lone low surrogates U+DC80..U+DCFF, one per byte, and turned back into the same
// bytes on the way out: every byte string survives the trip through MvString.
constexpr char16_t kEscapedByteBase = 0xDC00;

// Bytes below 0x80 are always valid ASCII, so only 0x80..0xFF are ever escaped.
inline bool isEscapedByte(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Walks UTF-8 text of n bytes (stopping early at a NUL byte) and hands each UTF-16
// code unit to put; each byte of an invalid sequence becomes an escaped byte.
template <typename Put>
void decodeUtf8(const unsigned char* p, size_t n, Put&& put) {
    const unsigned char* end = p + n;
    while (p < end && *p) {
        unsigned c = *p;
        if (c < 0x80) {
            put(char16_t(c));
            ++p;
            continue;
        }
        // Continuation bytes 0x80..0xBF and lead bytes 0xF8..0xFF fall to -1. Their mask below is
        // irrelevant because the check rejects them.
        int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t cp = extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        int i = 1;
        for (; i <= extra; ++i) {
            // Stops at the end of the input or at the first byte that is not a continuation byte,
            // leaving i <= extra.
            if (p + i >= end || (p[i] & 0xC0) != 0x80) break;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects cut sequences, overlong forms, values above U+10FFFF and encoded surrogates.
        // Example: the Latin-1 bytes E9 41 give E9 as a three-byte lead whose next byte is no
        // continuation. So E9 becomes U+DCE9 and 41 becomes 'A'.
        if (extra < 0 || i <= extra || cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Not a character: keep the lead byte and go on with the next one.
            put(char16_t(kEscapedByteBase + c));
            ++p;
            continue;
        }
        p += extra + 1;
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives the pair D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(char16_t(0xD800 + (cp >> 10)));
            put(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            put(char16_t(cp));
        }
    }
}

// UTF-8 to UTF-16 (see decodeUtf8).
std::u16string utf8ToUtf16(const char* s) {
    std::u16string out;
    decodeUtf8(reinterpret_cast<const unsigned char*>(s), std::strlen(s), [&out](char16_t u) { out.push_back(u); });
    return out;
}

// The text every empty string points at: an empty string owns no buffer. Nothing
// ever writes into it (every writer first checks that the string owns its buffer).
char16_t g_emptyText[2] = {0, 0};

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// How utf16ToUtf8 writes an escaped byte.
enum class EscapedBytes {
    Restore,  // the byte itself (file names, exact round trips)
    Latin1,   // the Latin-1 character of that byte (names shown to the user)
};

// UTF-16 to UTF-8; lone surrogates other than escaped bytes become U+FFFD.
std::string utf16ToUtf8(const char16_t* s, int n, EscapedBytes escaped = EscapedBytes::Restore) {
    std::string out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        uint32_t c = s[i];
        // A high surrogate followed by a low one is a single character above U+FFFF.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
            ++i;
        } else if (isEscapedByte(char16_t(c))) {
            if (escaped == EscapedBytes::Restore) {
                // Restore gives the original byte back. Example: U+DCE9 becomes the byte E9, while
                // Latin1 writes é as C3 A9.
                out.push_back(char(c - kEscapedByteBase));
                continue;
            }
            c -= kEscapedByteBase;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace

char16_t foldCaseUnit(char16_t c) {
    // ASCII folds without the C library. Surrogates stay as they are, so pairs and escaped bytes
    // survive.
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    wint_t l = std::towlower(wint_t(c));
    // towlower follows the C locale; a result outside 16 bits keeps the unit unchanged.
    return l <= 0xFFFF ? char16_t(l) : c;
}

namespace {

inline char16_t lower16(char16_t c) { return foldCaseUnit(c); }

// Code-unit order, folded for noCase: equality of texts and of their tails.
int compareUnits(const char16_t* a, const char16_t* b, bool noCase) {
    if (!a) a = u"";
    if (!b) b = u"";
    for (;; ++a, ++b) {
        char16_t ca = *a, cb = *b;
        if (noCase) {
            ca = lower16(ca);
            cb = lower16(cb);
        }
        // The result is only the sign of the first differing unit, -1 or 1.
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

}  // namespace

// Keeps v's buffer pointer, not a copy of the text.
MvFormatArg::MvFormatArg(const MvString& v) : kind(Text16), t16(v.text) {}

// Neither the shared empty text nor a null (moved-from) text is owned, so neither is ever freed or
// written.
bool MvString::ownsBuffer() const { return text && text != g_emptyText; }

void MvString::releaseBuffer() {
    if (ownsBuffer()) delete[] text;
    text = nullptr;
}

// The buffer holds cap + 1 units so that a text of up to cap units fits with its NUL. An empty
// text takes the shared empty one but still records cap.
void MvString::initFrom(const char16_t* src, int len, int cap) {
    capacity = cap;
    if (len <= 0) {
        text = g_emptyText;
        return;
    }
    text = new char16_t[size_t(cap) + 1];
    std::memcpy(text, src, size_t(len) * sizeof(char16_t));
    text[len] = 0;
}

MvString::MvString() : text(g_emptyText), capacity(1) {}

MvString::MvString(const char* utf8) : MvString(utf8, utf8 ? std::strlen(utf8) : 0) {}

MvString::MvString(const char* utf8, size_t bytes) {
    // Two passes over the bytes: the buffer is made once, at its final size.
    const auto* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    if (!utf8) bytes = 0;
    size_t n = 0;
    bool ascii = true;
    for (size_t i = 0; i < bytes; ++i) {
        // An embedded NUL ends the text early, even within the given byte count.
        if (!p[i]) {
            bytes = i;
            break;
        }
        if (p[i] >= 0x80) ascii = false;
    }
    if (ascii) {
        n = bytes;
    } else {
        // First pass: counts UTF-16 units, since escaped bytes and surrogate pairs change the
        // count.
        decodeUtf8(p, bytes, [&n](char16_t) { ++n; });
    }
    capacity = int(n) + 1;
    if (n == 0) {
        text = g_emptyText;
        return;
    }
    text = new char16_t[n + 2];
    if (ascii) {
        for (size_t i = 0; i < n; ++i) text[i] = char16_t(p[i]);
    } else {
        char16_t* out = text;
        decodeUtf8(p, bytes, [&out](char16_t u) { *out++ = u; });
    }
    text[n] = 0;
}

MvString::MvString(const char16_t* utf16) {
    int n = len16(utf16);
    initFrom(utf16, n, n);
}

MvString::MvString(const wchar_t* wide) {
    std::u16string u;
    for (const wchar_t* p = wide ? wide : L""; *p; ++p) {
        uint32_t c = uint32_t(*p);
        // Wide characters above U+FFFF, where wchar_t is 32-bit, become surrogate pairs. Values
        // above U+10FFFF become U+FFFD.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            u.push_back(char16_t(0xD800 + (c >> 10)));
            u.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else if (c > 0x10FFFF) {
            u.push_back(0xFFFD);
        } else {
            u.push_back(char16_t(c));
        }
    }
    int n = int(u.size());
    initFrom(u.data(), n, n);
}

MvString::MvString(const wxString& s) {
    // Goes through UTF-8, so invalid bytes are escaped as in the byte constructors.
    std::u16string u = utf8ToUtf16(s.utf8_str().data());
    int n = int(u.size());
    initFrom(u.data(), n, n);
}

MvString::MvString(const MvString& other) {
    if (!other.text) {  // copying a moved-from string gives the empty string
        text = g_emptyText;
        capacity = 1;
        return;
    }
    // The copy gets the source's capacity, not just its length.
    initFrom(other.text, other.length(), other.capacity);
}

MvString::MvString(MvString&& other) noexcept : text(other.text), capacity(other.capacity) {
    // The source keeps no buffer; its length reads as 0, and copying or appending to it behaves as
    // for a moved-from string.
    other.text = nullptr;
    other.capacity = 0;
}

MvString& MvString::operator=(const MvString& other) {
    if (this == &other) return *this;
    const char16_t* src = other.text ? other.text : u"";
    int n = len16(src);
    int cap = other.text ? other.capacity : 1;
    // A buffer of our own that holds the text is written over: copying one record over
    // another mostly allocates nothing.
    if (!ownsBuffer() || capacity < n) {
        releaseBuffer();
        if (n == 0) {  // an empty text needs no buffer of its own
            text = g_emptyText;
            capacity = cap;
            return *this;
        }
        capacity = cap;
        text = new char16_t[size_t(capacity) + 1];
    }
    std::memcpy(text, src, size_t(n) * sizeof(char16_t));
    text[n] = 0;
    return *this;
}

MvString& MvString::operator=(MvString&& other) noexcept {
    if (this == &other) return *this;
    releaseBuffer();
    text = other.text;
    capacity = other.capacity;
    other.text = nullptr;
    other.capacity = 0;
    return *this;
}

MvString::~MvString() {
    releaseBuffer();
    capacity = 0;
}

MvString MvString::operator+(const MvString& other) const {
    MvString r(*this);
    r += other;
    return r;
}

MvString& MvString::operator+=(const MvString& other) {
    // Appending to a moved-from string does nothing.
    if (!text) return *this;
    const char16_t* src = other.text ? other.text : u"";
    int otherCap = other.text ? other.capacity : 0;
    int n = length();
    int m = len16(src);
    // Each append makes a new buffer sized by both capacities. Example: "ab" (capacity 3) += "c"
    // (capacity 2) allocates 6 units.
    int cap = capacity + otherCap;
    auto* buf = new char16_t[size_t(cap) + 1];
    std::memcpy(buf, text, size_t(n) * sizeof(char16_t));
    std::memcpy(buf + n, src, size_t(m) * sizeof(char16_t));
    buf[n + m] = 0;
    releaseBuffer();
    text = buf;
    capacity = cap;
    return *this;
}

void MvString::append(const MvString& other) { *this += other; }

void MvString::addSeparatorAtEnd() {
    if (!text) return;
    int n = length();
    // An empty text also gets the separator and becomes "/".
    if (n == 0 || text[n - 1] != u'/') *this += MvString(u"/");
}

int MvString::compare(const MvString& other) const {
    // Ordering goes through collateTexts, whereas operator== below compares code units exactly.
    return collateTexts(text, length(), other.text, other.length(), false);
}

int MvString::compareNoCase(const MvString& other) const {
    return collateTexts(text, length(), other.text, other.length(), true);
}

std::string MvString::sortKey(bool noCase) const { return collationSortKey(text, length(), noCase); }

bool MvString::operator==(const MvString& other) const { return compareUnits(text, other.text, false) == 0; }

static int findUnits(const char16_t* hay, const char16_t* needle, bool noCase) {
    if (!hay) return -1;
    // An empty needle is found at position 0; a null haystack (moved-from) finds nothing.
    if (!needle || !needle[0]) return 0;
    for (int i = 0; hay[i]; ++i) {
        int j = 0;
        for (; needle[j] && hay[i + j]; ++j) {
            char16_t a = hay[i + j], b = needle[j];
            if (noCase) {
                a = lower16(a);
                b = lower16(b);
            }
            if (a != b) break;
        }
        if (!needle[j]) return i;
        // The haystack ended mid-match, so no later start can hold the whole needle.
        if (!hay[i + j]) return -1;
    }
    return -1;
}

bool MvString::contains(const MvString& other) const { return findUnits(text, other.text, false) >= 0; }

bool MvString::containsNoCase(const MvString& other) const { return findUnits(text, other.text, true) >= 0; }

int MvString::find(const MvString& other) const { return findUnits(text, other.text, false); }

bool MvString::endsWith(const MvString& other) const {
    int n = length(), m = other.length();
    if (m > n) return false;
    if (m == 0) return true;
    // compareUnits runs to both terminators, so the tail must match completely.
    return compareUnits(text + (n - m), other.text, false) == 0;
}

bool MvString::endsWithNoCase(const MvString& other) const {
    int n = length(), m = other.length();
    if (m > n) return false;
    if (m == 0) return true;
    return compareUnits(text + (n - m), other.text, true) == 0;
}

bool MvString::endsWithSpace() const {
    int n = length();
    return n > 0 && text[n - 1] == u' ';
}

int MvString::length() const { return len16(text); }

// The index is clamped into 0..length and a negative count means up to the end. Example:
// "abcdef".substring(4, 10) gives "ef".
MvString MvString::substring(int index, int count) const {
    int n = length();
    if (index < 0) index = 0;
    if (index > n) index = n;
    if (count < 0) count = n - index;
    if (count <= 0) return MvString("");
    if (count > n - index) count = n - index;
    MvString r("");
    r.initFrom(text + index, count, count);
    return r;
}

MvString MvString::left(int n) const { return substring(0, n); }

MvString MvString::right(int n) const {
    int len = length();
    if (n > len) n = len;
    if (n < 0) n = 0;
    return substring(len - n, n);
}

void MvString::truncate(int index) {
    if (index >= 0 && index < length()) {
        // Writes the terminator in place; an index at or past the length changes nothing, so the
        // shared empty text is never written.
        text[index] = 0;
        capacity = index;
    }
}

void MvString::removeSeparatorAtStart() {
    // Moves length units starting one place on, which carries the terminator along.
    if (text && text[0] == u'/') std::memmove(text, text + 1, size_t(length()) * sizeof(char16_t));
}

void MvString::removeSeparatorAtEnd() {
    int n = length();
    // Removes one trailing '/' only.
    if (n > 0 && text[n - 1] == u'/') text[n - 1] = 0;
}

void MvString::toLower() {
    if (!text) return;
    for (char16_t* p = text; *p; ++p) *p = lower16(*p);
}

// leadingInteger gets the int range as its bounds, so the value it returns fits in an int.
int MvString::toInt() const { return int(leadingInteger(toStdString().c_str(), INT_MIN, INT_MAX)); }

double MvString::toDouble() const { return leadingDouble(toStdString().c_str()); }

std::string MvString::toStdString() const { return text ? utf16ToUtf8(text, length()) : std::string(); }

int MvString::toUTF8(char* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    std::string s = toStdString();
    // The buffer must hold the whole text and its NUL, or the result is 0 with an empty buffer.
    // Example: "abc" needs size 4 and returns 4.
    if (int(s.size()) > size - 1) return 0;
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return int(s.size()) + 1;
}

std::string MvString::toDisplayString() const {
    // Latin1 mode shows each escaped byte as its Latin-1 character instead of a raw byte that is
    // not UTF-8.
    return text ? utf16ToUtf8(text, length(), EscapedBytes::Latin1) : std::string();
}

wxString MvString::toWxString() const {
    if (!text) return wxString();
    return wxString::FromUTF8(toDisplayString());
}

// --- format -------------------------------------------------------------------------

void MvString::formatArgs(const MvString& formatText, const MvFormatArg* args, int count) {
    // Leaves room for the NUL within the 4096-unit buffer made at the end.
    static constexpr int kLimit = 4094;
    std::u16string out;
    auto put16 = [&](const char16_t* s, int n) {
        for (int i = 0; i < n && int(out.size()) < kLimit; ++i) out.push_back(s[i]);
    };
    auto put8 = [&](const char* s) {
        std::u16string u = utf8ToUtf16(s);
        put16(u.data(), int(u.size()));
    };
    const char16_t* f = formatText.text ? formatText.text : u"";
    int next = 0;
    while (*f && int(out.size()) < kLimit) {
        if (*f != u'%') {
            out.push_back(*f++);
            continue;
        }
        const char16_t* start = f++;
        // "%%" prints one '%' and uses no argument.
        if (*f == u'%') {
            out.push_back(u'%');
            ++f;
            continue;
        }
        // flags, width, precision
        std::string spec = "%";
        while (*f == u'-' || *f == u'+' || *f == u' ' || *f == u'#' || *f == u'0') spec.push_back(char(*f++));
        int width = -1, precision = -1;
        auto number = [&](int& target) {
            // A '*' uses the next argument, and that argument is consumed even when it is not a
            // number, in which case it counts as 0.
            if (*f == u'*') {
                ++f;
                long long v = 0;
                if (next < count && args[next].kind == MvFormatArg::Int) v = args[next].i;
                if (next < count && args[next].kind == MvFormatArg::UInt)
                    v = args[next].u > 4096 ? 4096 : (long long)args[next].u;
                ++next;
                if (v < -4096) v = -4096;
                // Example: a '*' width of -5 becomes the '-' flag with width 5; a negative '*'
                // precision becomes -1.
                if (v < 0) {
                    // A negative width means left alignment; a negative precision none.
                    if (&target == &width) spec.push_back('-');
                    v = &target == &width ? -v : -1;
                }
                // No width or precision is wider than the result may be.
                target = int(v > 4096 ? 4096 : v);
                if (target >= 0) spec += std::to_string(target);
                return;
            }
            if (*f >= u'0' && *f <= u'9') {
                target = 0;
                while (*f >= u'0' && *f <= u'9') {
                    // Digits past 100000 are read but no longer added, and the result is capped at
                    // 4096. Example: "%99999d" gets width 4096.
                    if (target < 100000) target = target * 10 + (*f - u'0');
                    ++f;
                }
                if (target > 4096) target = 4096;
                spec += std::to_string(target);
            }
        };
        number(width);
        if (*f == u'.') {
            ++f;
            spec.push_back('.');
            precision = 0;
            number(precision);
            // Drops the '.' already added to spec when a '*' precision turned out negative.
            if (precision < 0) spec.pop_back();  // a negative precision counts as none
        }
        // length modifiers carry no meaning here: the argument's own type decides
        while (*f == u'h' || *f == u'l' || *f == u'L' || *f == u'q' || *f == u'j' || *f == u'z' ||
               *f == u't' || *f == u'I' || *f == u'6' || *f == u'4' || *f == u'3' || *f == u'2')
            ++f;
        char16_t conv = *f;
        // The format ends inside a conversion, so its text is copied as it stands and formatting
        // stops.
        if (!conv) {
            put16(start, int(f - start));
            break;
        }
        ++f;
        // The argument is consumed even when its kind does not fit the conversion; then nothing is
        // printed for it.
        const MvFormatArg* a = next < count ? &args[next] : nullptr;
        ++next;
        char buf[5000];
        switch (conv) {
            case u'd':
            case u'i':
                if (a && (a->kind == MvFormatArg::Int || a->kind == MvFormatArg::UInt)) {
                    spec += "lld";
                    // All integer kinds print through %lld, whatever length modifier the format
                    // had.
                    std::snprintf(buf, sizeof buf, spec.c_str(), a->kind == MvFormatArg::Int ? a->i : (long long)a->u);
                    put8(buf);
                }
                break;
            case u'u':
            case u'x':
            case u'X':
            case u'o':
                if (a && (a->kind == MvFormatArg::Int || a->kind == MvFormatArg::UInt)) {
                    spec += "ll";
                    spec.push_back(char(conv));
                    unsigned long long v = a->kind == MvFormatArg::UInt ? a->u : (unsigned long long)a->i;
                    // 32-bit arguments print as 32-bit values, as the C library does
                    if (a->kind == MvFormatArg::Int && a->i >= INT32_MIN && a->i <= INT32_MAX) v = uint32_t(a->i);
                    std::snprintf(buf, sizeof buf, spec.c_str(), v);
                    put8(buf);
                }
                break;
            case u'f':
            case u'F':
            case u'e':
            case u'E':
            case u'g':
            case u'G':
            case u'a':
            case u'A':
                if (a && (a->kind == MvFormatArg::Double || a->kind == MvFormatArg::Int || a->kind == MvFormatArg::UInt)) {
                    spec.push_back(char(conv));
                    double v = a->kind == MvFormatArg::Double ? a->d : a->kind == MvFormatArg::Int ? double(a->i) : double(a->u);
                    // Precisions above 300 fall back to a plain "%f", dropping flags and width.
                    if (precision > 300) spec = "%f";
                    std::snprintf(buf, sizeof buf, spec.c_str(), v);
                    put8(buf);
                }
                break;
            case u'c':
            case u'C':
                if (a && (a->kind == MvFormatArg::Int || a->kind == MvFormatArg::UInt)) {
                    // The code is cut to 16 bits and padded by hand, since snprintf would print it
                    // as a byte.
                    char16_t c = char16_t(a->kind == MvFormatArg::Int ? a->i : (long long)a->u);
                    bool leftAlign = spec.find('-') != std::string::npos;
                    if (!leftAlign)
                        for (int i = 1; i < width; ++i) out.push_back(u' ');
                    put16(&c, 1);
                    if (leftAlign)
                        for (int i = 1; i < width; ++i) out.push_back(u' ');
                }
                break;
            case u's':
            case u'S': {
                std::u16string t;
                if (!a || (a->kind != MvFormatArg::Text16 && a->kind != MvFormatArg::Text8)) break;
                if (a->kind == MvFormatArg::Text16)
                    t = a->t16 ? std::u16string(a->t16) : std::u16string(u"(null)");
                else
                    t = utf8ToUtf16(a->t8 ? a->t8 : "(null)");
                // The precision cuts the text in UTF-16 code units.
                if (precision >= 0 && int(t.size()) > precision) t.resize(size_t(precision));
                bool leftAlign = spec.find('-') != std::string::npos;
                int pad = width > int(t.size()) ? width - int(t.size()) : 0;
                if (!leftAlign)
                    for (int i = 0; i < pad; ++i) out.push_back(u' ');
                put16(t.data(), int(t.size()));
                if (leftAlign)
                    for (int i = 0; i < pad; ++i) out.push_back(u' ');
                break;
            }
            case u'p':
                if (a && a->kind == MvFormatArg::Pointer) {
                    std::snprintf(buf, sizeof buf, "%p", a->p);
                    put8(buf);
                }
                break;
            default:  // unknown conversion: copy it as it stands
                put16(start, int(f - start));
                // Gives the argument back, so the next conversion uses it.
                --next;
                break;
        }
    }
    if (int(out.size()) > kLimit) out.resize(kLimit);
    releaseBuffer();
    text = new char16_t[4096];
    std::memcpy(text, out.data(), out.size() * sizeof(char16_t));
    text[out.size()] = 0;
    // capacity is the output length, while the buffer is always 4096 units.
    capacity = int(out.size());
}

// --- path helpers ----------------------------------------------------------------------

MvString MvString::getExt() const {
    int n = length();
    // The last dot counts. Example: "song.mp3" gives "mp3"; a text without a dot gives an empty
    // text.
    for (int i = n - 1; i >= 0; --i)
        if (text[i] == u'.') return substring(i + 1, -1);
    return MvString("");
}

MvString MvString::getName() const {
    int n = length();
    if (n == 0) return MvString("");
    if (n == 1 && text[0] == u'/') return *this;
    int dot = n, sep = -1;
    for (int i = n - 1; i >= 0; --i)
        if (text[i] == u'.') {
            dot = i;
            break;
        }
    for (int i = n - 1; i >= 0; --i)
        if (text[i] == u'/') {
            sep = i;
            break;
        }
    // Takes what lies between the last '/' and the last '.'. Example: "/music/song.mp3" gives
    // "song", and without a dot it runs to the end.
    return substring(sep + 1, dot - sep - 1);
}

MvString MvString::getPath() const {
    int n = length();
    if (n == 1 && text[0] == u'/') return *this;
    // Example: "/music/song.mp3" gives "/music"; "/music" gives an empty text, since its only
    // separator is at 0.
    for (int i = n - 1; i >= 0; --i)
        if (text[i] == u'/') return substring(0, i);
    return MvString("");
}

MvString MvString::getPathAndName() const {
    int n = length();
    if (n == 1 && text[0] == u'/') return *this;
    MvString path = getPath();
    MvString name = getName();
    if (path.length() == 0) return name;
    if (name.length() == 0) return path;
    // Drops the extension. Example: "/music/song.mp3" gives "/music/song".
    return path + MvString(u"/") + name;
}

MvString MvString::getNameAndExt() const {
    MvString name = getName();
    MvString ext = getExt();
    if (ext.length() == 0) return name;
    // Example: "/music/song.mp3" gives "song.mp3".
    return name + MvString(u".") + ext;
}
