// What scripts' calls take of a thread over time: the calls of a script, each with the
// time it ran and when it ended, against the share of a window it may take.
#include "control/MvScriptTimeWindow.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Call {
    int64_t endMs;
    int64_t ranMs;
};

// The index of the first call that takes the script over its share, -1 for none.
int firstOver(const std::vector<Call>& calls, int windowMs) {
    MvScriptTimeWindow window;
    for (size_t i = 0; i < calls.size(); ++i)
        if (window.add(calls[i].endMs, calls[i].ranMs * 1000, windowMs)) return int(i);
    return -1;
}

// Calls of ranMs, one every periodMs, for totalMs.
std::vector<Call> steady(int64_t startMs, int64_t ranMs, int64_t periodMs, int64_t totalMs) {
    std::vector<Call> calls;
    for (int64_t t = startMs; t < startMs + totalMs; t += periodMs) calls.push_back({t + ranMs, ranMs});
    return calls;
}

}  // namespace

TEST(ScriptTimeWindow, MoreThanHalfOfAnyWindowIsTooMuch) {
    const struct {
        const char* what;
        std::vector<Call> calls;
        int expectedOver;
    } cases[] = {
        {"one call just under the limit", {{1900, 1900}}, 0},
        {"one call of half the window", {{1000, 1000}}, -1},
        {"two calls of 600 ms, 100 ms apart", {{600, 600}, {1300, 600}}, 1},
        {"two calls of 600 ms, further apart than the window", {{600, 600}, {2700, 600}}, -1},
        {"a call of 900 ms, then small ones", {{900, 900}, {950, 50}, {1000, 50}, {1050, 50}}, 3},
        {"8 ms of every 20 ms frame for ten seconds", steady(0, 8, 20, 10000), -1},
        {"12 ms of every 20 ms frame", steady(0, 12, 20, 10000), 83},
        {"a call that lasts past the window", {{100000, 3000}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(firstOver(c.calls, 2000), c.expectedOver);
    }
}

TEST(ScriptTimeWindow, TheWindowFollowsTheCallLimitAndStartsAfreshOnReset) {
    // A limit of ten minutes (tests of scripts that fill the heap): a second is nothing.
    EXPECT_EQ(firstOver({{1900, 1900}, {3900, 1900}}, 600000), -1);
    // A limit of 200 ms: more than 100 ms of any 200 ms.
    EXPECT_EQ(firstOver({{60, 60}, {130, 60}}, 200), 1);

    MvScriptTimeWindow window;
    EXPECT_FALSE(window.add(900, 900000, 2000));
    EXPECT_EQ(window.lastTotalUs(), 900000);
    window.reset();
    EXPECT_FALSE(window.add(1000, 900000, 2000));
    EXPECT_EQ(window.lastTotalUs(), 900000);
    // A clock that went back does not count what came "after" it.
    EXPECT_FALSE(window.add(-50000, 900000, 2000));
    EXPECT_EQ(window.lastTotalUs(), 900000);
}
