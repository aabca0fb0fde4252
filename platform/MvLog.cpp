#include "platform/MvLog.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sink and the calls of it under way. A slot's sink and user change only while no
// thread is inside it: whoever replaces the sink waits until the calls of the one it
// replaced have returned (its user may go then).
struct SinkSlot {
    MvLogSink sink;
    void* user;
    std::atomic<int> calls{0};
};

void stderrSink(const char* line, int length, void*) {
    // One write per line keeps lines of different threads apart.
    ssize_t r = ::write(2, line, size_t(length));
    (void)r;
}

SinkSlot g_defaultSlot{stderrSink, nullptr};
SinkSlot g_slots[2];
std::atomic<SinkSlot*> g_current{&g_defaultSlot};
std::mutex g_replaceMutex;  // one replacement at a time

// One line to the current sink. A thread that took a slot which was replaced meanwhile
// leaves it without a call and takes the new one, so no call starts in a replaced slot.
void callSink(const char* line, int length) {
    for (;;) {
        SinkSlot* slot = g_current.load();
        slot->calls.fetch_add(1);
        if (g_current.load() == slot) {
            slot->sink(line, length, slot->user);
            slot->calls.fetch_sub(1);
            return;
        }
        slot->calls.fetch_sub(1);
    }
}

// The held lines of this thread, each with its newline, and the scope depth.
thread_local int t_holdDepth = 0;
struct HeldLines {
    std::string text;
    std::vector<size_t> ends;  // where each line ends in text
};
thread_local HeldLines* t_heldLines = nullptr;

// The gate of this thread's innermost MvLogGateScope (null: none).
thread_local MvLogGate t_gate = nullptr;
thread_local void* t_gateUser = nullptr;

}  // namespace

void setDebugLogSink(MvLogSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_replaceMutex);
    SinkSlot* previous = g_current.load();
    SinkSlot* next = &g_defaultSlot;
    if (sink) {
        // The slot not in use: the replacement that left it waited for its calls.
        next = previous == &g_slots[0] ? &g_slots[1] : &g_slots[0];
        next->sink = sink;
        next->user = user;
    }
    g_current.store(next);
    while (previous->calls.load() != 0) std::this_thread::yield();
}

void debugLog(const char* format, ...) {
    static constexpr char kPrefix[] = "-- zav: ";
    static constexpr int kPrefixLen = 8;
    static constexpr int kMaxText = 4000;
    char line[4096];
    std::memcpy(line, kPrefix, kPrefixLen);
    int n = 0;
    if (format) {
        va_list args;
        va_start(args, format);
        n = std::vsnprintf(line + kPrefixLen, kMaxText + 1, format, args);
        va_end(args);
    }
    if (n < 0) n = 0;
    if (n > kMaxText) n = kMaxText;
    int len = kPrefixLen + n;
    line[len++] = '\n';
    line[len] = 0;
    if (MvLogGate gate = t_gate) {
        // Lines the gate logs itself go through.
        void* user = t_gateUser;
        t_gate = nullptr;
        const bool pass = gate(user, len);
        t_gate = gate;
        if (!pass) return;
    }
    if (t_holdDepth > 0) {
        if (!t_heldLines) t_heldLines = new HeldLines;
        t_heldLines->text.append(line, size_t(len));
        t_heldLines->ends.push_back(t_heldLines->text.size());
        return;
    }
    callSink(line, len);
}

MvLogHoldScope::MvLogHoldScope() { ++t_holdDepth; }

MvLogHoldScope::~MvLogHoldScope() {
    if (--t_holdDepth > 0 || !t_heldLines) return;
    HeldLines* held = t_heldLines;
    t_heldLines = nullptr;
    // Line by line, as logged: a sink sees one NUL-terminated line per call.
    size_t start = 0;
    for (size_t end : held->ends) {
        const std::string one = held->text.substr(start, end - start);
        callSink(one.c_str(), int(one.size()));
        start = end;
    }
    delete held;
}

MvLogGateScope::MvLogGateScope(MvLogGate gate, void* user) : previousGate_(t_gate), previousUser_(t_gateUser) {
    t_gate = gate;
    t_gateUser = user;
}

MvLogGateScope::~MvLogGateScope() {
    t_gate = previousGate_;
    t_gateUser = previousUser_;
}
