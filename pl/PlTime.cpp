/*
 * Converts 100-ns tick time points to and from ISO 8601 UTC date texts, and tick durations to and
 * from "PT" texts or plain seconds, using day counts in a March-based proleptic Gregorian
 * calendar. The zero time point stands for no date in both directions. Parsers check each field's
 * shape and range and raise ShapeError quoting at most 64 characters of the text. A table of
 * two-letter territory codes and a lookup of a code's index close the file.
 */
#include "pl/PlTime.h"

#include <cstdio>
#include <cstring>

#include "pl/PlError.h"

namespace pl::time {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day ends the year; January and February belong to
    // the year before.
    y -= m <= 2;
    // Floor division into 400-year eras of 146097 days, which repeat exactly; the y - 399 keeps
    // negative years in the right era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the March-based year: (153 * month + 2) / 5 gives the days before each month, March
    // being month 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the origin from 0000-03-01 of this count to 1970-01-01.
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The correction terms remove the leap days so that dividing by 365 gives the year of the era,
    // 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Month index 0 to 9 is March to December, 10 and 11 are January and February, which move the
    // year up by one on the next line.
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

// Quotes only the first 64 characters so a long text cannot bloat the message.
[[noreturn]] void badDate(std::string_view text) {
    PL_THROW(pl::json::ShapeError, 10, "Invalid date '" + std::string(text.substr(0, 64)) + "'.", "pl::time::parseDate");
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string formatDate(TimePoint when, bool dateOnly) {
    // The zero point is "no date" and writes an empty text, matching parseDate.
    if (when.time_since_epoch().count() == 0) return std::string();
    const int64_t ticks = when.time_since_epoch().count();
    // Floor division: ticks -1 gives secs -1, then days -1 and rest 86399, so
    // 1969-12-31T23:59:59Z.
    int64_t secs = ticks / 10000000;
    if (ticks % 10000000 < 0) --secs;
    int64_t days = secs / 86400;
    int64_t rest = secs % 86400;
    if (rest < 0) { rest += 86400; --days; }
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[64];
    if (dateOnly)
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", (long long)y, m, d);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", (long long)y, m, d, int(rest / 3600),
                      int(rest / 60 % 60), int(rest % 60));
    return buf;
}

TimePoint parseDate(std::string_view text) {
    if (text.empty()) return TimePoint{};
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (!digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d))
        badDate(text);
    if (mo < 1 || mo > 12 || d < 1 || d > 31) badDate(text);
    size_t at = 10;
    int64_t fraction = 0;
    int offset = 0;
    if (at < text.size()) {
        if (text[at] != 'T' && text[at] != ' ') badDate(text);
        if (!digits(text, at + 1, 2, h) || text.size() < at + 9 || text[at + 3] != ':' || !digits(text, at + 4, 2, mi) ||
            text[at + 6] != ':' || !digits(text, at + 7, 2, s))
            badDate(text);
        // A second of 60 is taken and counts into the next minute.
        if (h > 23 || mi > 59 || s > 60) badDate(text);
        at += 9;
        if (at < text.size() && text[at] == '.') {
            ++at;
            // The first fraction digit is worth 1000000 ticks (0.1 s); digits past the seventh are
            // read but ignored, so ".5" adds 5000000.
            int64_t scale = 1000000;
            size_t start = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                if (scale > 0) fraction += (text[at] - '0') * scale;
                scale /= 10;
                ++at;
            }
            if (at == start) badDate(text);
        }
        if (at < text.size()) {
            if (text[at] == 'Z' && at + 1 == text.size()) {
                at = text.size();
            } else if ((text[at] == '+' || text[at] == '-') && text.size() == at + 6 && text[at + 3] == ':') {
                int oh, om;
                if (!digits(text, at + 1, 2, oh) || !digits(text, at + 4, 2, om)) badDate(text);
                // The offset is subtracted below: 12:00+02:00 gives 10:00Z.
                offset = (oh * 60 + om) * 60 * (text[at] == '-' ? -1 : 1);
                at = text.size();
            } else {
                badDate(text);
            }
        }
    }
    const int64_t secs = daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s - offset;
    TimePoint out{Ticks(secs * 10000000 + fraction)};
    // The epoch itself is the "no date" point; a real date there moves by one tick.
    if (out.time_since_epoch().count() == 0) out += Ticks(1);
    return out;
}

// Whole seconds only, truncated toward zero: 3725 s writes "PT1H2M5S", 3600 s "PT1H", and -90 s
// "-PT1M30S".
std::string formatDuration(Ticks duration) {
    int64_t secs = duration.count() / 10000000;
    std::string out = secs < 0 ? "-PT" : "PT";
    if (secs < 0) secs = -secs;
    if (secs == 0) return "PT0S";
    if (secs >= 3600) out += std::to_string(secs / 3600) + "H";
    if (secs / 60 % 60) out += std::to_string(secs / 60 % 60) + "M";
    if (secs % 60) out += std::to_string(secs % 60) + "S";
    return out;
}

// bad always throws; its Ticks return type only lets the call sites write return bad().
Ticks parseDuration(std::string_view text) {
    auto bad = [&]() -> Ticks {
        PL_THROW(pl::json::ShapeError, 11, "Invalid duration '" + std::string(text.substr(0, 64)) + "'.",
                 "pl::time::parseDuration");
    };
    if (text.empty() || text.size() > 64) return bad();
    std::string s(text);
    // Without the "PT" prefix the text must be one number of seconds in full: "90.5" gives
    // 905000000 ticks.
    if (s.rfind("PT", 0) != 0) {
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        // The range check also rejects NaN and infinities, since NaN fails every comparison.
        if (end != s.c_str() + s.size() || !(v >= -9e11 && v <= 9e11)) return bad();
        return Ticks(int64_t(v * 10000000.0));
    }
    double total = 0;
    size_t at = 2;
    bool any = false;
    while (at < s.size()) {
        char* end = nullptr;
        double v = std::strtod(s.c_str() + at, &end);
        size_t used = size_t(end - (s.c_str() + at));
        // Each number must be followed by a unit letter; units may come in any order and repeat,
        // so "PT1H30M" gives 5400 s.
        if (used == 0 || !(v >= 0 && v <= 9e11) || at + used >= s.size()) return bad();
        char unit = s[at + used];
        if (unit == 'H') total += v * 3600;
        else if (unit == 'M') total += v * 60;
        else if (unit == 'S') total += v;
        else return bad();
        at += used + 1;
        any = true;
    }
    if (!any) return bad();
    return Ticks(int64_t(total * 10000000.0));
}

}  // namespace pl::time

namespace pl::util::_details {

// An entry's position is its territory code, so inserting one shifts every later code.
const char* const territoryList[] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ", "BA", "BB", "BD",
    "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BQ", "BR", "BS", "BT", "BV", "BW", "BY", "BZ", "CA",
    "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CU", "CV", "CW", "CX", "CY", "CZ", "DE",
    "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "GA",
    "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK",
    "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM", "JO", "JP",
    "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT",
    "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS",
    "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ",
    "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS",
    "RU", "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "SS", "ST",
    "SV", "SX", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TR", "TT", "TV", "TW",
    "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "ZA",
    "ZM", "ZW"};
const int territoryCount = int(sizeof territoryList / sizeof territoryList[0]);

// Linear search with exact, case-sensitive comparison; -1 when the code is absent.
int territoryIndex(std::string_view code) {
    for (int i = 0; i < territoryCount; ++i)
        if (code == territoryList[i]) return i;
    return -1;
}

}  // namespace pl::util::_details
