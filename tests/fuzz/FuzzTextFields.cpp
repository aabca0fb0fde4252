// libFuzzer target: the small readers of texts that come from files and peers —
// musical-key texts, skin attribute lists and colours, numbers, HTTP header lines —
// and MvString's conversions, which must give back every byte string they were given.
#include "analysis/MvKeyIndex.h"
#include "analysis/MvMusicalKey.h"
#include "common/MvAttributeList.h"
#include "common/MvHttpClient.h"
#include "common/MvLog.h"
#include "common/MvString.h"
#include "common/MvUtils.h"
#include "platform/MvText.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {
void quiet(const char*, int, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The sink is set on the first input only.
    static bool init = (setDebugLogSink(&quiet, nullptr), true);
    (void)init;
    // The input as a NUL-free text, and as lines.
    std::string text(reinterpret_cast<const char*>(data), size);
    // MvString is built from c_str(), so a NUL would cut the text and the round trip below could
    // never match.
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    std::vector<std::string> lines;
    // The loop runs while at <= size, so a trailing newline or an empty text yields a final empty
    // line. For example, "a\n" gives "a" and "".
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }

    // Every byte string survives MvString.
    MvString s(text.c_str());
    // The bytes must come back exactly, and the display form must also survive a second MvString
    // unchanged.
    if (s.toStdString() != text) __builtin_trap();
    std::string shown = s.toDisplayString();
    MvString again(shown.c_str());
    if (again.toStdString() != shown) __builtin_trap();
    (void)s.toInt();
    (void)s.toDouble();
    (void)s.compare(again);
    (void)s.compareNoCase(again);
    // A sort key must be smaller exactly when compare gives a negative result.
    if ((s.sortKey(false) < again.sortKey(false)) != (s.compare(again) < 0)) __builtin_trap();

    // Musical keys.
    char buffer[kKeyTextBufferSize + 8];
    for (const std::string& line : lines) {
        const MusicalKey* key = parseMusicalKey(line.c_str());
        // The buffer is filled with 'x' before each call, so a missing terminator shows.
        // formatMusicalKey must end within 8 bytes, and keyTextFromIndex within
        // kKeyTextBufferSize.
        std::memset(buffer, 'x', sizeof buffer);
        formatMusicalKey(key, buffer);
        if (!std::memchr(buffer, 0, 8)) __builtin_trap();
        int index = keyIndexFromText(line.c_str());
        // Any text must map to an index in [0, kKeyIndexCount).
        if (index < 0 || index >= kKeyIndexCount) __builtin_trap();
        // All four combinations of flats and plain are tried for each index.
        for (bool flats : {false, true})
            for (bool plain : {false, true}) {
                std::memset(buffer, 'x', sizeof buffer);
                keyTextFromIndex(index, buffer, flats, plain);
                if (!std::memchr(buffer, 0, kKeyTextBufferSize)) __builtin_trap();
            }
    }

    // A skin element: one "name=value" pair per line.
    MvAttributeList attrs;
    for (const std::string& line : lines) {
        // Lines are split at the first '=', so "a=b=c" gives the name "a" with the value "b=c".
        // Lines without '=' are skipped.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        attrs.add(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
    }
    for (int i = 0; i < attrs.count; ++i) {
        const char* name = attrs.names[i].c_str();
        (void)attrs.getInt(name, 0);
        (void)attrs.getFloat(name, 0.0f);
        float colour[4];
        attrs.getColour(name, colour);
        // Each colour part must lie in 0..1, and a NaN fails because every comparison with it is
        // false.
        for (float c : colour)
            if (!(c >= 0.0f && c <= 1.0f)) __builtin_trap();
        (void)attrs.getAlignment(name, kAlignUnknown);
        (void)attrs.getFontStyle(name, kFontRegular);
        char copy[16];
        // A copy into 16 bytes must stay terminated within them.
        attrs.copyString(name, copy, sizeof copy, "");
        if (std::strlen(copy) >= sizeof copy) __builtin_trap();
        (void)attrs.getString(name, MvString());
        (void)attrs.getBool(name, false);
    }

    // Numbers and header lines.
    for (const std::string& line : lines) {
        // Whatever the line holds, the result must stay inside the -100..100 bounds passed in.
        long long v = leadingInteger(line.c_str(), -100, 100);
        if (v < -100 || v > 100) __builtin_trap();
        (void)leadingDouble(line.c_str());
        double d;
        (void)parseDouble(line, &d);
        (void)parseInteger(line, LLONG_MIN, LLONG_MAX, &v);
    }
    (void)parseHeaderLines(lines);
    return 0;
}
