/*
 * Text helpers that do not depend on the locale: trimming, ASCII case mapping, cutting UTF-8 at a
 * character boundary and reading numbers. Integers and reals each have one scanner. It takes a
 * sign and then digits through std::from_chars, and reports how many bytes it used. The leading*
 * forms accept any text after those bytes; the parse* forms need the count to equal the whole
 * trimmed text.
 */
#include "platform/MvText.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <locale.h>
#include <stdlib.h>

std::string_view trimmedText(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && isTrimSpace(text[b])) ++b;
    while (e > b && isTrimSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::string lowerText(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// Example: "aé" is 61 C3 A9; with max 2, text[2] is the continuation byte A9, so the cut steps
// back to 1.
size_t utf8CutLength(const char* text, size_t length, size_t max) {
    if (!text || length <= max) return text ? length : 0;
    size_t cut = max;
    // Step back over the continuation bytes of a character the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

namespace {

long long clampTo(long long v, long long lo, long long hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Reads an optional sign and digits at [p, end); the number of bytes used (0 when
// there are no digits).
size_t readInteger(const char* p, const char* end, long long lo, long long hi, long long* out) {
    const char* start = p;
    bool negative = false;
    // Only one sign is taken: from_chars for an unsigned type accepts none, so "--5" gives no
    // digits and 0 bytes.
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    unsigned long long magnitude = 0;
    auto [next, ec] = std::from_chars(p, end, magnitude, 10);
    if (next == p) return 0;
    bool tooLarge = ec == std::errc::result_out_of_range;
    long long v;
    if (negative) {
        // Magnitudes past LLONG_MAX saturate before clamping; a negative magnitude of exactly
        // LLONG_MAX+1 also lands on LLONG_MIN, its true value. Example: "-12x" with lo 0 and hi
        // 100 gives -12, held to 0, with 3 bytes used.
        v = (tooLarge || magnitude > (unsigned long long)LLONG_MAX) ? LLONG_MIN : -(long long)magnitude;
    } else {
        v = (tooLarge || magnitude > (unsigned long long)LLONG_MAX) ? LLONG_MAX : (long long)magnitude;
    }
    *out = clampTo(v, lo, hi);
    return size_t(next - start);
}

locale_t cLocale() {
    // Created once, on first use, and shared by every later call.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

size_t readDouble(const char* p, const char* end, double* out) {
    const char* start = p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    double v = 0.0;
    auto [next, ec] = std::from_chars(p, end, v, std::chars_format::general);
    if (next == p) return 0;
    // On out of range, from_chars leaves v untouched, so strtod reads the matched span again in
    // the C locale.
    if (ec == std::errc::result_out_of_range) {
        // Overflow or underflow: the C library's answer (an infinity or a tiny value).
        std::string copy(p, size_t(next - p));
        v = strtod_l(copy.c_str(), nullptr, cLocale());
    }
    *out = negative ? -v : v;
    return size_t(next - start);
}

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isTrimSpace(*p)) ++p;
    return p;
}

}  // namespace

long long leadingInteger(const char* text, long long lo, long long hi) {
    long long v = 0;
    if (text) {
        const char* end = text + std::strlen(text);
        const char* p = skipSpace(text, end);
        if (readInteger(p, end, lo, hi, &v) > 0) return v;
    }
    // A text without digits still keeps to the range: with lo 1, it gives 1.
    return clampTo(0, lo, hi);
}

double leadingDouble(const char* text) {
    double v = 0.0;
    if (!text) return 0.0;
    const char* end = text + std::strlen(text);
    const char* p = skipSpace(text, end);
    return readDouble(p, end, &v) > 0 ? v : 0.0;
}

bool parseInteger(std::string_view text, long long lo, long long hi, long long* out) {
    std::string_view t = trimmedText(text);
    long long v = 0;
    // Comparing the used bytes with the trimmed length rejects trailing text such as "12a".
    if (t.empty() || readInteger(t.data(), t.data() + t.size(), lo, hi, &v) != t.size()) return false;
    if (out) *out = v;
    return true;
}

bool parseDouble(std::string_view text, double* out) {
    std::string_view t = trimmedText(text);
    double v = 0.0;
    if (t.empty() || readDouble(t.data(), t.data() + t.size(), &v) != t.size()) return false;
    if (out) *out = v;
    return true;
}
