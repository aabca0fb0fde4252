/*
 * Compares UTF-16 texts with ICU collators, using a code-unit tie-break so that only identical
 * texts, or texts identical after case folding, compare equal. The locale is read lazily from the
 * environment and can be replaced by setCollationLocale, which bumps a generation counter. Each
 * thread keeps its own pair of collators and reopens them the next time it sees a new generation.
 * The same collators produce whole sort keys, with the tie-break appended, and also bare keys
 * appended to a shared block.
 */
#include "common/MvCollation.h"

#include "common/MvLog.h"
#include "common/MvString.h"

#include <unicode/ucol.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The mutex guards g_locale and g_localeSet. g_generation is atomic so that threads can check it
// without taking the lock.
std::mutex g_localeMutex;
std::string g_locale;  // guarded by g_localeMutex
bool g_localeSet = false;
// It starts at 1 while every thread's copy starts at 0, so the first call on each thread opens its
// collators.
std::atomic<unsigned> g_generation{1};

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" -> "" (the root order).
std::string icuLocaleName(const char* posix) {
    std::string name = posix ? posix : "";
    size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos) name.resize(cut);
    if (name == "C" || name == "POSIX") name.clear();
    return name;
}

std::string localeFromEnvironment() {
    // Takes the first variable that is set and not empty, in POSIX precedence order.
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && value[0]) return icuLocaleName(value);
    }
    return std::string();
}

// Reads the environment once, on first use, unless setCollationLocale has already set a locale.
std::string currentLocale() {
    std::lock_guard<std::mutex> lock(g_localeMutex);
    if (!g_localeSet) {
        g_locale = localeFromEnvironment();
        g_localeSet = true;
    }
    return g_locale;
}

struct CollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// This thread's two collators (with and without case), remade when the locale changes.
struct ThreadCollators {
    unsigned generation = 0;
    CollatorPtr withCase;
    CollatorPtr noCase;

    // Both collators are reopened together, so a generation change costs two ucol_open calls on
    // each thread that compares afterwards.
    UCollator* get(bool ignoreCase) {
        unsigned now = g_generation.load(std::memory_order_acquire);
        if (generation != now) {
            generation = now;
            const std::string locale = currentLocale();
            withCase = open(locale, UCOL_TERTIARY);
            noCase = open(locale, UCOL_SECONDARY);
        }
        return ignoreCase ? noCase.get() : withCase.get();
    }

    // An unknown locale is logged and replaced by the root order. Only a failure of the root order
    // itself yields a null collator, which the callers then treat as no collation.
    static CollatorPtr open(const std::string& locale, UColAttributeValue strength) {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* c = ucol_open(locale.c_str(), &status);
        if (U_FAILURE(status)) {
            debugLog("error: no collation for locale '%s': %s", locale.c_str(), u_errorName(status));
            if (c) ucol_close(c);
            status = U_ZERO_ERROR;
            c = ucol_open("", &status);
            if (U_FAILURE(status)) return CollatorPtr();
        }
        ucol_setStrength(c, strength);
        // Composed and decomposed accents collate alike.
        ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        return CollatorPtr(c);
    }
};

// ICU collators are not shared between threads here: each thread opens its own on first use.
thread_local ThreadCollators t_collators;

// Code-unit order, folded for noCase: the tie-break between texts the collator
// finds equal.
int compareUnits(const char16_t* a, int na, const char16_t* b, int nb, bool noCase) {
    int n = na < nb ? na : nb;
    for (int i = 0; i < n; ++i) {
        char16_t ca = noCase ? foldCaseUnit(a[i]) : a[i];
        char16_t cb = noCase ? foldCaseUnit(b[i]) : b[i];
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace

int collateTexts(const char16_t* a, int lengthA, const char16_t* b, int lengthB, bool noCase) {
    if (!a) a = u"", lengthA = 0;
    if (!b) b = u"", lengthB = 0;
    // Identical texts, or texts that are identical after folding, return 0 at once without calling
    // ICU. Any other pair can never end up equal, because the units result is used as the
    // tie-break.
    const int units = compareUnits(a, lengthA, b, lengthB, noCase);
    if (units == 0) return 0;
    UCollator* c = t_collators.get(noCase);
    if (c) {
        UCollationResult r = ucol_strcoll(c, reinterpret_cast<const UChar*>(a), lengthA,
                                          reinterpret_cast<const UChar*>(b), lengthB);
        if (r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
    }
    return units;
}

// The layout is the collator key with its final 0, followed by two bytes per folded code unit.
// Texts the collator finds equal share the key up to that 0, so the byte comparison falls through
// to the units, matching collateTexts.
std::string collationSortKey(const char16_t* text, int length, bool noCase) {
    if (!text) text = u"", length = 0;
    std::string key;
    if (UCollator* c = t_collators.get(noCase)) {
        thread_local std::vector<uint8_t> buffer;  // kept: one key after another
        // The first guess is 4 bytes per unit plus 32. ucol_getSortKey returns the length it needs
        // when the buffer is too small, and the call is then repeated with that size.
        if (buffer.size() < size_t(length) * 4 + 32) buffer.resize(size_t(length) * 4 + 32);
        int32_t n = ucol_getSortKey(c, reinterpret_cast<const UChar*>(text), length, buffer.data(),
                                    int32_t(buffer.size()));
        if (n > int32_t(buffer.size())) {
            buffer.resize(size_t(n));
            n = ucol_getSortKey(c, reinterpret_cast<const UChar*>(text), length, buffer.data(), n);
        }
        // The key ends with its 0 byte, which no other byte of a key is.
        key.reserve(size_t(n > 0 ? n : 0) + 1 + 2 * size_t(length));
        key.assign(reinterpret_cast<const char*>(buffer.data()), size_t(n > 0 ? n : 0));
        // Adds the terminating 0 when ICU returned nothing, so every key has a separator before
        // the tie-break.
        if (key.empty() || key.back() != 0) key.push_back(0);
    } else {
        key.push_back(0);
    }
    // The tie-break: the (folded) code units, high byte first.
    for (int i = 0; i < length; ++i) {
        char16_t u = noCase ? foldCaseUnit(text[i]) : text[i];
        key.push_back(char(u >> 8));
        key.push_back(char(u & 0xFF));
    }
    return key;
}

// A null text or a negative length is treated as an empty text. Without a collator, a lone 0 byte
// is appended and 1 is returned.
size_t appendCollationKey(const char16_t* text, int length, bool noCase, std::string& out) {
    if (!text || length < 0) text = u"", length = 0;
    const size_t start = out.size();
    UCollator* c = t_collators.get(noCase);
    if (!c) {
        out.push_back(0);
        return 1;
    }
    // Written straight into the block: room for the usual key, more when it is longer.
    size_t room = size_t(length) * 3 + 16;
    out.resize(start + room);
    int32_t n = ucol_getSortKey(c, reinterpret_cast<const UChar*>(text), length,
                                reinterpret_cast<uint8_t*>(&out[start]), int32_t(room));
    if (n > int32_t(room)) {
        room = size_t(n);
        out.resize(start + room);
        n = ucol_getSortKey(c, reinterpret_cast<const UChar*>(text), length,
                            reinterpret_cast<uint8_t*>(&out[start]), int32_t(room));
    }
    // A failed call leaves only a 0 byte, so the block still ends each key with its 0.
    if (n <= 0) {
        out.resize(start);
        out.push_back(0);
        return 1;
    }
    out.resize(start + size_t(n));
    if (out.back() != 0) out.push_back(0);
    return out.size() - start;
}

// The generation is bumped after the lock is released. A thread that sees the new value then reads
// the new locale through currentLocale.
void setCollationLocale(const char* locale) {
    {
        std::lock_guard<std::mutex> lock(g_localeMutex);
        g_locale = (locale && locale[0]) ? icuLocaleName(locale) : localeFromEnvironment();
        g_localeSet = true;
    }
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::string getCollationLocale() { return currentLocale(); }
