#pragma once
// Time helpers of the streaming-service client. Points in time are system-clock points counted
// in 100-nanosecond ticks. Dates are ISO 8601 texts in UTC.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace pl::time {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;

// dateOnly false: "YYYY-MM-DDTHH:MM:SSZ" (UTC date and time); true: "YYYY-MM-DD".
// The zero time point stands for "no date" and writes an empty text.
std::string formatDate(TimePoint when, bool dateOnly = false);
// Reads "YYYY-MM-DD", optionally followed by "T" or a blank, "HH:MM:SS", optional fraction and
// "Z" or a "+HH:MM"/"-HH:MM" offset. An empty text reads as the zero time point. Any other text
// raises pl::json::ShapeError.
TimePoint parseDate(std::string_view text);
// ISO 8601 durations of whole seconds: "PT#H#M#S" (parts that are zero are left out; zero is "PT0S").
std::string formatDuration(Ticks duration);
// Reads "PT…H…M…S" (seconds may have a fraction) or a plain number of seconds.
Ticks parseDuration(std::string_view text);

}  // namespace pl::time

namespace pl::util::_details {
// ISO 3166-1 alpha-2 territory codes in alphabetical order; an 8-bit territory code is an index.
extern const char* const territoryList[];
extern const int territoryCount;
// The index of a two-letter code, or -1.
int territoryIndex(std::string_view code);
}  // namespace pl::util::_details
