#include "platform/MvLog.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct SinkSlot {
    MvLogSink sink;
    void* user;
};

void stderrSink(const char* line, int length, void*) {
    // One write per line keeps lines of different threads apart.
    ssize_t r = ::write(2, line, size_t(length));
    (void)r;
}

SinkSlot g_defaultSlot{stderrSink, nullptr};
SinkSlot g_slots[2];
std::atomic<const SinkSlot*> g_current{&g_defaultSlot};
std::atomic<int> g_nextSlot{0};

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
    if (!sink) {
        g_current.store(&g_defaultSlot, std::memory_order_release);
        return;
    }
    int i = g_nextSlot.fetch_add(1) & 1;
    g_slots[i] = {sink, user};
    g_current.store(&g_slots[i], std::memory_order_release);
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
    const SinkSlot* s = g_current.load(std::memory_order_acquire);
    s->sink(line, len, s->user);
}

MvLogHoldScope::MvLogHoldScope() { ++t_holdDepth; }

MvLogHoldScope::~MvLogHoldScope() {
    if (--t_holdDepth > 0 || !t_heldLines) return;
    HeldLines* held = t_heldLines;
    t_heldLines = nullptr;
    const SinkSlot* s = g_current.load(std::memory_order_acquire);
    // Line by line, as logged: a sink sees one NUL-terminated line per call.
    size_t start = 0;
    for (size_t end : held->ends) {
        const std::string one = held->text.substr(start, end - start);
        s->sink(one.c_str(), int(one.size()), s->user);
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
