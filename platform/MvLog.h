// The program's one diagnostics channel.
#pragma once

// Receives every finished log line ("-- zav: " + text + "\n"), NUL-terminated;
// length counts the bytes before the NUL. Called on the logging thread.
using MvLogSink = void (*)(const char* line, int length, void* user);

// printf-style (narrow conventions, %s is UTF-8); one line per call, at most 4000
// bytes of text. Allocates nothing; safe on every thread.
void debugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink (null restores the default: one write(2) to standard error). Returns
// once no thread is inside the sink it replaced, so that sink's user may go then. Not
// from inside a sink.
void setDebugLogSink(MvLogSink sink, void* user);

// Lines logged on this thread while a scope lives (the outermost one) are kept and
// reach the sink in their order when it ends: a thread holding a lock that the render
// thread waits for makes no write meanwhile. Keeping lines allocates; nesting is fine.
class MvLogHoldScope {
public:
    MvLogHoldScope();
    ~MvLogHoldScope();
    MvLogHoldScope(const MvLogHoldScope&) = delete;
    MvLogHoldScope& operator=(const MvLogHoldScope&) = delete;
};

// While a scope lives on a thread, every line logged there is first offered to its gate
// (the innermost scope's): false drops the line. A scope with a null gate lets every
// line through, inside a gated one too. The gate gets the line's length with its prefix
// and line end; a line it logs itself is not offered to it.
using MvLogGate = bool (*)(void* user, int length);
class MvLogGateScope {
public:
    MvLogGateScope(MvLogGate gate, void* user);
    ~MvLogGateScope();
    MvLogGateScope(const MvLogGateScope&) = delete;
    MvLogGateScope& operator=(const MvLogGateScope&) = delete;

private:
    MvLogGate previousGate_;
    void* previousUser_;
};
