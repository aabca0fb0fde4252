// The program's one diagnostics channel.
#pragma once

// Receives every finished log line ("-- zav: " + text + "\n"), NUL-terminated;
// length counts the bytes before the NUL. Called on the logging thread.
using MvLogSink = void (*)(const char* line, int length, void* user);

// printf-style (narrow conventions, %s is UTF-8); one line per call, at most 4000
// bytes of text. Allocates nothing; safe on every thread.
void debugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink (null restores the default: one write(2) to standard error).
void setDebugLogSink(MvLogSink sink, void* user);
