// The script engine: controller scripts and the skin script run behind this small
// interface. The only implementation sits on V8; no other folder sees a V8 header.
//
// All engines share one V8 isolate and its lock, so an engine may be used from any
// thread; each engine has its own context, so scripts never see each other's globals.
// No script can bring the host down: a call runs at most 2 s (a top-level run 5 s),
// natives and promise jobs included, but not the time spent waiting for the GUI thread
// (common/MvGuiWait.h); a script that fills the heap is stopped and its engine fails
// (isOk false from then on; the owner deletes it); recursion, huge ArrayBuffers and
// Atomics.wait end in exceptions; WebAssembly is not there. Every line logged while a
// native runs (its own, and those of whatever it calls on that thread) counts against
// the script's log budget: kScriptLogLinesPerSecond lines and kScriptLogBytesPerSecond
// bytes a second, the rest dropped.
#pragma once

#include <cstdint>

#include "common/MvString.h"

// A value crossing the boundary in either direction.
struct TScriptValue {
    // 0 integer, 1 float, 2 boolean, 3 string, 4 array.
    int32_t type = 0;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    bool boolValue = false;
    MvString text;
    // The elements of an array value (type 4), owned by the value; arrays nest.
    // Whoever holds the outermost value releases it once with releaseScriptValue.
    TScriptValue* items = nullptr;
    int32_t count = 0;
};

// A function a script may call. argv is null when argc is 0. result arrives as the
// integer 0 and may be overwritten; answering true gives the script the result,
// false gives it undefined.
using MvNativeFunction = bool (*)(int argc, TScriptValue* argv, TScriptValue& result);

// The size of the text buffers callers pass to callString.
constexpr int kScriptTextBufferSize = 128;
// Texts handed to scripts are cut (on a character boundary) to this many UTF-8 bytes.
constexpr int kScriptTextMaxBytes = 1023;
// An array a script passes in is taken up to this many elements in all, and up to this
// many levels deep; a larger one arrives as "no value" (type 0).
constexpr int kScriptArrayMaxElements = 4096;
constexpr int kScriptArrayMaxDepth = 16;

// The lines and bytes natives may log for one script in a second.
constexpr int kScriptLogLinesPerSecond = 50;
constexpr int kScriptLogBytesPerSecond = 8192;

// What the natives count for one script. An engine counts on its own unless its owner
// gives it a budget that outlives it (a controller script keeps one over all the
// engines it builds from its file, so no reload starts its bounds afresh). Touched only
// by natives, which run inside the engine's lock.
struct MvScriptBudget {
    int newSettingKeys = 0;           // keys the script added to the settings
    bool settingKeysRefused = false;  // the refusal was logged
    int64_t logSecond = -1;           // the second of the log lines counted
    int logLines = 0;                 // lines logged in that second
    int logBytes = 0;                 // their bytes
    int64_t logRefusedSecond = -2;    // the last second a line was dropped in
};

class MvJavaScript {
public:
    virtual ~MvJavaScript() = default;
    // True when the source compiled and its top-level code ran without an exception,
    // and the engine has not failed since (a script that filled the heap).
    virtual bool isOk() = 0;
    // True once a call of this engine ran past its time limit and was stopped (the engine
    // stays usable; its owner decides whether to call it again). Of nested calls (a
    // native of one engine calling another), the outermost engine is the one marked: the
    // script that asked for the rest.
    virtual bool wasStopped() = 0;
    // Microseconds of CPU time the calls and top-level runs of this engine have computed
    // so far (the natives they called included): not the time their thread waited in a
    // native or was pre-empted. What another engine computed in a call made from one of
    // its natives is that engine's.
    virtual int64_t runMicroseconds() = 0;
    // Makes name a global function of this engine that calls native. A second
    // registration under the same name replaces the first for that name; a copy of the
    // old function kept by the script still calls its own native. False when the
    // script made the name impossible to set (a read-only global of that name).
    virtual bool registerFunction(const char* name, MvNativeFunction native) = 0;
    // True when the global property name is a function.
    virtual bool hasFunction(const char* name) = 0;
    // Calls the global function name; true when it exists (the call was made), false
    // when it is missing or not a function. An exception in the function is not logged.
    virtual bool call(const char* name, int argc, const TScriptValue* argv) = 0;
    // As call; out receives a boolean result as 0 or 1, any other result as a 32-bit
    // integer (answer true). An exception: out 0, answer false. No such function: out
    // defaultValue, answer false.
    virtual bool callInt(const char* name, int argc, const TScriptValue* argv, int& out, int defaultValue) = 0;
    // As call; a string result goes to out as UTF-8 with its NUL, cut on a character
    // boundary to outSize - 1 bytes (answer true). In every other case defaultText
    // (cut alike) goes to out and the answer is false.
    virtual bool callString(const char* name, int argc, const TScriptValue* argv, char* out,
                            const char* defaultText, int outSize = kScriptTextBufferSize) = 0;

    // What the natives count for this engine's script.
    MvScriptBudget& budget() { return *budget_; }
    // The owner's budget for this engine (kept alive by the owner while the engine
    // runs); null: the engine's own.
    void setBudget(MvScriptBudget* budget) { budget_ = budget ? budget : &ownBudget_; }

private:
    MvScriptBudget ownBudget_;
    MvScriptBudget* budget_ = &ownBudget_;
};

// The one lock of all engines, which every call into an engine takes. An owner that keeps
// a lock of its own around its calls, and whose calls a native of another engine may
// make (with this lock held), takes this lock first, so that the two are taken in one
// order on every thread. While it is held, this thread's calls into any engine go in
// without waiting. Not to be taken while this thread waits for the GUI thread.
class MvScriptEnginesLock {
public:
    MvScriptEnginesLock();
    ~MvScriptEnginesLock();
    MvScriptEnginesLock(const MvScriptEnginesLock&) = delete;
    MvScriptEnginesLock& operator=(const MvScriptEnginesLock&) = delete;

private:
    alignas(void*) unsigned char locker_[4 * sizeof(void*)];
};

// A new engine that has run source (NUL-terminated UTF-8; a compile or run error is
// logged and leaves it not ok). Null only when it cannot be allocated. The caller owns it.
MvJavaScript* createJavaScript(const char* source);

// Frees the items of an array value (nested arrays first) and leaves items null.
void releaseScriptValue(TScriptValue& value);
// Frees an items array with the texts and nested arrays of its items.
void releaseScriptValueArray(TScriptValue* items, int count);

// A script number as an integer: truncated toward zero, NaN as 0, and values beyond
// the 32-bit range (infinities included) as its nearest end.
int scriptNumberToInt(double value);

// The engine whose script is running on this thread (the innermost call), null outside
// any call. For natives that keep budgets per script.
MvJavaScript* runningJavaScript();

// The time limits of one call and of a top-level run, in milliseconds (2000 and 5000
// unless changed). For the tests and the fuzzer, which run many scripts quickly.
void setScriptTimeLimits(int callMs, int topLevelMs);
// The time limit of one call, in milliseconds.
int scriptCallLimitMs();

// Milliseconds of a steady clock for the log budget; tests install their own (null: the
// system's).
using MvScriptLogClock = long long (*)();
void setScriptLogClock(MvScriptLogClock clock);
