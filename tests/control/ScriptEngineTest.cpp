/*
 * Exercises the embedded JavaScript engine through MvJavaScript: compiling and error logging,
 * typed call results, how arguments reach registered natives, text cutting at character
 * boundaries, the time and heap limits that stop runaway scripts, and per-engine time accounting.
 * Natives are plain functions registered by name. recordArgs deep-copies what it receives into the
 * shared g_seen, which each test's TearDown releases. g_text, g_inner and g_nested are globals a
 * test must set before the script calls the matching native. Time limits are global settings:
 * RoomyTimeLimits widens them for one scope, and a witness engine checked after risky cases shows
 * the host still works.
 */
#include "control/MvJavaScript.h"

#include "common/MvGuiWait.h"
#include "support/FakeScriptClocks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <limits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Engine = std::unique_ptr<MvJavaScript>;

// Hands the engine createJavaScript builds to a unique_ptr, so it is destroyed at scope end. The
// source runs at creation, which is when top-level errors and limits show up.
Engine make(const char* source) { return Engine(createJavaScript(source)); }

// Wall-clock seconds as a double, used for the printed timings and for the lower bound on how long
// a stopped loop ran.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the natives of these tests saw last: a deep copy, taken before the engine frees
// the arguments.
struct Seen {
    // Stays -1 until a native records a call, so a test can tell a call with no arguments (0) from
    // no call at all.
    int argc = -1;
    std::vector<TScriptValue> args;
};

// Copies field by field and recurses into items, allocating a fresh array of count elements, so
// the copy owns its whole tree and outlives the engine's arguments. Free it with
// releaseScriptValue.
TScriptValue copyValue(const TScriptValue& v) {
    TScriptValue c;
    c.type = v.type;
    c.intValue = v.intValue;
    c.floatValue = v.floatValue;
    c.boolValue = v.boolValue;
    c.text = v.text;
    c.count = v.count;
    if (v.items && v.count > 0) {
        c.items = new TScriptValue[v.count];
        for (int i = 0; i < v.count; ++i) c.items[i] = copyValue(v.items[i]);
    }
    return c;
}

Seen g_seen;

// Releases each recorded copy deep before resetting, so repeated recordings and TearDown leave
// nothing allocated.
void clearSeen() {
    for (auto& v : g_seen.args) releaseScriptValue(v);
    g_seen = Seen();
}

// Keeps only the latest call, because earlier recordings are released first.
bool recordArgs(int argc, TScriptValue* argv, TScriptValue&) {
    clearSeen();
    g_seen.argc = argc;
    for (int i = 0; i < argc; ++i) g_seen.args.push_back(copyValue(argv[i]));
    return true;
}

// Answers its first argument's integer (0 without one).
bool echoInt(int argc, TScriptValue* argv, TScriptValue& result) {
    // Type 0 marks an integer, the same code the tests use for integer arguments.
    result.type = 0;
    result.intValue = argc > 0 ? argv[0].intValue : 0;
    return true;
}
// Writes only intValue. With no argument it answers 100, and plus200 answers 200, so a test can
// tell which native a name is bound to.
bool plus100(int argc, TScriptValue* argv, TScriptValue& result) {
    result.intValue = 100 + (argc > 0 ? argv[0].intValue : 0);
    return true;
}
bool plus200(int argc, TScriptValue* argv, TScriptValue& result) {
    result.intValue = 200 + (argc > 0 ? argv[0].intValue : 0);
    return true;
}
bool answerTrue(int, TScriptValue*, TScriptValue&) { return true; }
// A false answer makes the script see undefined, so the 99 written here never reaches it.
bool answerFalse(int, TScriptValue*, TScriptValue& result) {
    result.intValue = 99;
    return false;
}

// Text that giveText hands to scripts. Set it before a script calls give.
std::string g_text;
bool giveText(int, TScriptValue*, TScriptValue& result) {
    // Type 3 marks text. The engine cuts it to 1023 bytes of whole characters before the script
    // sees it.
    result.type = 3;
    result.text = MvString(g_text.c_str());
    return true;
}

// Sleeps 3 s, past the 2000 ms call limit, while an MvGuiWaitMark lives on this thread. The tests
// expect that time not to be charged, so the call answers 5.
bool sleepInGuiWait(int, TScriptValue*, TScriptValue& result) {
    MvGuiWaitMark mark;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    result.intValue = 5;
    return true;
}
// The same sleep without the mark, which the watchdog stops.
bool sleepPlain(int, TScriptValue*, TScriptValue& result) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    result.intValue = 5;
    return true;
}

// Valid UTF-8 (no cut character at the end).
bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Length comes from the lead byte: below 0x80 gives one byte, top bits 110 give two, 1110
        // three, 11110 four. A stray continuation byte or any other lead gives 0 and fails.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence running past the end is the cut-character case this check exists for.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// An n of 0 or less gives an empty string.
std::string repeat(const char* piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

class ScriptEngine : public ::testing::Test {
protected:
    // Frees the recorded argument copies, so no test inherits another's g_seen.
    void TearDown() override { clearSeen(); }
    // Collects the engine's log lines. Tests clear it before the step whose lines they check.
    LogCapture log;
};

// ---------------------------------------------------------------------------------
TEST_F(ScriptEngine, SourcesCompileOrLogWhereTheyFail) {
    struct Case {
        const char* source;
        bool ok;
        const char* line;  // expected log line start, or null for none
    };
    const Case cases[] = {
        {"", true, nullptr},
        {"function a() { return 1; }", true, nullptr},
        {"var a = 1;\nvar b = ;\n", false, "JS ERROR(v8): compiling [line 2 : column 8]:\n SyntaxError"},
        {"var a = 1;\n\n  throw new Error('boom');\n", false, "JS ERROR(v8): running [line 3 : column 2]:\n Error: boom"},
        {"throw 'plain';", false, "JS ERROR(v8): running [line 1 : column 0]:\n plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        log.clear();
        Engine e = make(c.source);
        ASSERT_TRUE(e);
        EXPECT_EQ(c.ok, e->isOk());
        if (c.line)
            EXPECT_TRUE(log.contains(c.line)) << (log.lines().empty() ? std::string("(no log)") : log.lines().back());
        else
            EXPECT_TRUE(log.lines().empty());
    }
    // An empty source compiles but defines nothing to call.
    Engine empty = make("");
    EXPECT_FALSE(empty->hasFunction("a"));
}

TEST_F(ScriptEngine, CallResultsFollowTheirTypes) {
    Engine e = make(
        "function yes() { return true; } function no() { return false; } function seven() { return '7'; }"
        "function num() { return 42.9; } function text() { return 'abc'; } function boom() { throw new Error('x'); }"
        "function sum(a, b, c) { return a + b + (c ? 1 : 0); } var notAFunction = 3;");
    ASSERT_TRUE(e->isOk());
    struct IntCase {
        const char* name;
        bool answer;
        int out;
    };
    // callInt converts true to 1, false to 0, the text '7' to 7, and cuts 42.9 to 42. A thrown
    // exception answers false with out set to 0. A missing name or non-function answers false with
    // the default -5. Out starts at 1234 so a value left alone would show.
    const IntCase ints[] = {
        {"yes", true, 1}, {"no", true, 0}, {"seven", true, 7}, {"num", true, 42},
        {"boom", false, 0}, {"missing", false, -5}, {"notAFunction", false, -5},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.name);
        int out = 1234;
        EXPECT_EQ(c.answer, e->callInt(c.name, 0, nullptr, out, -5));
        EXPECT_EQ(c.out, out);
    }
    struct TextCase {
        const char* name;
        bool answer;
        const char* out;
    };
    // callString accepts only text results: a number answers false with the default, just like a
    // throw or a missing name.
    const TextCase texts[] = {
        {"text", true, "abc"}, {"num", false, "dflt"}, {"boom", false, "dflt"}, {"missing", false, "dflt"},
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.name);
        char buffer[kScriptTextBufferSize];
        EXPECT_EQ(c.answer, e->callString(c.name, 0, nullptr, buffer, "dflt"));
        EXPECT_STREQ(c.out, buffer);
    }
    // call answers true even for a function that throws, and false for a missing one.
    EXPECT_TRUE(e->call("boom", 0, nullptr));
    EXPECT_FALSE(e->call("missing", 0, nullptr));
    EXPECT_TRUE(e->hasFunction("yes"));
    // hasFunction is false for a global that holds no function.
    EXPECT_FALSE(e->hasFunction("notAFunction"));
    // Arguments of each type reach the script.
    TScriptValue args[3];
    // Type 0 reads intValue, 1 reads floatValue and 2 reads boolValue. The script adds them as
    // numbers.
    args[0].type = 0;
    args[0].intValue = 40;
    args[1].type = 1;
    args[1].floatValue = 1.5f;
    args[2].type = 2;
    args[2].boolValue = true;
    int out = 0;
    EXPECT_TRUE(e->callInt("sum", 3, args, out, 0));
    EXPECT_EQ(42, out);  // 40 + 1.5 + 1 = 42.5, cut to 42
    // An exception in a called function is not logged.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScriptEngine, NativesSeeConvertedArgumentsAndAnswer) {
    Engine e = make(
        "function empty() { rec([]); } function pair() { rec([1, 'a']); }"
        "function scalars() { rec(2.5, true, null, undefined, 'x', {valueOf() { return 9; }}); }"
        "function t() { return nTrue() === 0 ? 1 : 0; } function f() { return nFalse() === undefined ? 1 : 0; }");
    ASSERT_TRUE(e->isOk());
    EXPECT_TRUE(e->registerFunction("rec", &recordArgs));
    EXPECT_TRUE(e->registerFunction("nTrue", &answerTrue));
    EXPECT_TRUE(e->registerFunction("nFalse", &answerFalse));

    // An empty array reaches the native not as type 4 but as type 0, with value 0 and count 0.
    ASSERT_TRUE(e->call("empty", 0, nullptr));
    ASSERT_EQ(1, g_seen.argc);
    EXPECT_EQ(0, g_seen.args[0].type);
    EXPECT_EQ(0, g_seen.args[0].intValue);
    EXPECT_EQ(0, g_seen.args[0].count);

    ASSERT_TRUE(e->call("pair", 0, nullptr));
    ASSERT_EQ(1, g_seen.argc);
    const TScriptValue& pair = g_seen.args[0];
    // A script number arrives as type 1 with intValue, floatValue and boolValue all filled, so a
    // native may read any of them. Text arrives as type 3.
    ASSERT_EQ(4, pair.type);
    ASSERT_EQ(2, pair.count);
    EXPECT_EQ(1, pair.items[0].type);
    EXPECT_EQ(1, pair.items[0].intValue);
    EXPECT_FLOAT_EQ(1.0f, pair.items[0].floatValue);
    EXPECT_TRUE(pair.items[0].boolValue);
    EXPECT_EQ(3, pair.items[1].type);
    EXPECT_EQ(MvString("a"), pair.items[1].text);

    ASSERT_TRUE(e->call("scalars", 0, nullptr));
    ASSERT_EQ(6, g_seen.argc);
    EXPECT_EQ(1, g_seen.args[0].type);
    EXPECT_EQ(2, g_seen.args[0].intValue);
    EXPECT_FLOAT_EQ(2.5f, g_seen.args[0].floatValue);
    // true arrives with intValue 1 as well as boolValue set.
    EXPECT_EQ(1, g_seen.args[1].intValue);
    EXPECT_TRUE(g_seen.args[1].boolValue);
    EXPECT_EQ(1, g_seen.args[2].type);  // null
    EXPECT_FALSE(g_seen.args[2].boolValue);
    EXPECT_EQ(1, g_seen.args[3].type);  // undefined
    EXPECT_EQ(3, g_seen.args[4].type);
    EXPECT_EQ(9, g_seen.args[5].intValue);  // an object through its valueOf

    // nTrue leaves the result alone and the script sees 0. nFalse answers false and the script
    // sees undefined.
    int out = 0;
    EXPECT_TRUE(e->callInt("t", 0, nullptr, out, -1));
    EXPECT_EQ(1, out);
    EXPECT_TRUE(e->callInt("f", 0, nullptr, out, -1));
    EXPECT_EQ(1, out);
}

TEST_F(ScriptEngine, EnginesKeepTheirOwnGlobals) {
    // Both sources define the same names. Each engine keeps its own globals and its own native
    // bound to n.
    Engine a = make("var v = 'a'; function same() { return 1; } function get() { return n(0); }");
    Engine b = make("var v = 'b'; function same() { return 2; } function get() { return n(0); }");
    ASSERT_TRUE(a->isOk() && b->isOk());
    a->registerFunction("n", &plus100);
    b->registerFunction("n", &plus200);
    int out = 0;
    EXPECT_TRUE(a->callInt("same", 0, nullptr, out, 0));
    EXPECT_EQ(1, out);
    EXPECT_TRUE(b->callInt("same", 0, nullptr, out, 0));
    EXPECT_EQ(2, out);
    EXPECT_TRUE(a->callInt("get", 0, nullptr, out, 0));
    EXPECT_EQ(100, out);
    EXPECT_TRUE(b->callInt("get", 0, nullptr, out, 0));
    EXPECT_EQ(200, out);
    // Re-registering replaces the name; the old function, kept by the script, keeps its own native.
    Engine c = make("var kept; function keep() { kept = n; } function both() { return kept(1) * 1000 + n(1); }");
    c->registerFunction("n", &plus100);
    EXPECT_TRUE(c->call("keep", 0, nullptr));
    c->registerFunction("n", &plus200);
    EXPECT_TRUE(c->callInt("both", 0, nullptr, out, 0));
    // kept still calls plus100 while n now calls plus200: 101 * 1000 + 201 = 101201.
    EXPECT_EQ(101 * 1000 + 201, out);
}

TEST_F(ScriptEngine, TextsAreCutOnCharacterBoundaries) {
    // Results of callString: at most 127 bytes, whole characters.
    Engine e = make(
        "function two() { return '\\u00e9'.repeat(200); } function three() { return '\\u20ac'.repeat(100); }"
        "function four() { return '\\ud83c\\udfb5'.repeat(100); } function lone() { return 'a\\ud800b'; }"
        "function len() { return give().length; } function bytes() { return unescape(encodeURIComponent(give())).length; }");
    ASSERT_TRUE(e->isOk());
    e->registerFunction("give", &giveText);
    struct Case {
        const char* name;
        size_t bytes;
    };
    // Results are cut to 127 bytes of whole characters. 63 two-byte characters make 126 bytes, 42
    // three-byte ones make 126, and 31 four-byte ones make 124, since one more would pass 127.
    for (const Case& c : {Case{"two", 126}, Case{"three", 126}, Case{"four", 124}}) {
        SCOPED_TRACE(c.name);
        char buffer[kScriptTextBufferSize + 8];
        // Filling with 'Z' shows the engine writes nothing at or past kScriptTextBufferSize.
        std::memset(buffer, 'Z', sizeof(buffer));
        EXPECT_TRUE(e->callString(c.name, 0, nullptr, buffer, ""));
        EXPECT_EQ(c.bytes, std::strlen(buffer));
        EXPECT_TRUE(validUtf8(buffer));
        for (size_t i = kScriptTextBufferSize; i < sizeof(buffer); ++i) EXPECT_EQ('Z', buffer[i]);
    }
    char buffer[kScriptTextBufferSize];
    EXPECT_TRUE(e->callString("lone", 0, nullptr, buffer, ""));
    // A lone surrogate has no UTF-8 form of its own and comes out as the three bytes expected
    // here, between a and b.
    EXPECT_STREQ("a\xef\xbf\xbd" "b", buffer);
    // A long default text is cut alike.
    const std::string longDefault = repeat("\xc3\xa9", 100);
    EXPECT_FALSE(e->callString("missing", 0, nullptr, buffer, longDefault.c_str()));
    // The default is cut the same way: 100 two-byte characters give 126 bytes.
    EXPECT_EQ(126u, std::strlen(buffer));
    // A small buffer of the caller's.
    char small[4];
    // The last argument is the buffer size. A three-byte character plus the terminator fill all 4
    // bytes.
    EXPECT_TRUE(e->callString("three", 0, nullptr, small, "", int(sizeof(small))));
    EXPECT_STREQ("\xe2\x82\xac", small);

    // Texts handed to scripts: at most 1023 bytes, whole characters.
    struct ToScript {
        const char* piece;
        int repeats;
        int length;  // UTF-16 units the script sees
        int bytes;
    };
    // Toward scripts the cut is 1023 bytes of whole characters, and length counts UTF-16 units.
    // 511 two-byte characters make 1022 bytes and 341 three-byte ones make 1023. 255 four-byte
    // ones make 1020 bytes but 510 units, one surrogate pair each. Short text passes whole.
    for (const ToScript& c : {ToScript{"a", 2000, 1023, 1023}, ToScript{"\xc3\xa9", 600, 511, 1022},
                              ToScript{"\xe2\x82\xac", 400, 341, 1023}, ToScript{"\xf0\x9f\x8e\xb5", 300, 510, 1020},
                              ToScript{"x", 5, 5, 5}}) {
        SCOPED_TRACE(c.piece);
        g_text = repeat(c.piece, c.repeats);
        int out = 0;
        // bytes re-encodes the text as UTF-8 inside the script to count its bytes.
        EXPECT_TRUE(e->callInt("len", 0, nullptr, out, 0));
        EXPECT_EQ(c.length, out);
        EXPECT_TRUE(e->callInt("bytes", 0, nullptr, out, 0));
        EXPECT_EQ(c.bytes, out);
    }
}

TEST_F(ScriptEngine, ValuesAreReleasedDeep) {
    // Builds a two-level tree by hand: an array holding an array with text, plus a text.
    TScriptValue v;
    v.type = 4;
    v.count = 2;
    v.items = new TScriptValue[2];
    v.items[0].type = 4;
    v.items[0].count = 1;
    v.items[0].items = new TScriptValue[1];
    v.items[0].items[0].type = 3;
    v.items[0].items[0].text = MvString("inner");
    v.items[1].type = 3;
    v.items[1].text = MvString("outer");
    releaseScriptValue(v);  // the address sanitizer build checks nothing is lost
    // items is null after release. A default-constructed scalar goes through release the same way.
    EXPECT_EQ(nullptr, v.items);
    releaseScriptValue(v);  // twice is harmless
    TScriptValue scalar;
    releaseScriptValue(scalar);
    EXPECT_EQ(nullptr, scalar.items);
}

// Sets roomy time limits for one test (so a slow machine's garbage collector is not
// stopped by the watchdog first) and restores the usual ones.
struct RoomyTimeLimits {
    // 120000 ms for calls and for the top level alike.
    RoomyTimeLimits() { setScriptTimeLimits(120000, 120000); }
    // Puts back 2000 ms per call and 5000 ms for the top level, the limits the log lines in these
    // tests name.
    ~RoomyTimeLimits() { setScriptTimeLimits(2000, 5000); }
};

// ---------------------------------------------------------------------------------
// No script brings the host down: each case runs in a fresh engine; afterwards another
// engine still answers.
struct SurvivalCase {
    const char* what;
    const char* source;
    // Runs the case's expectations against the fresh engine, with probe and rec registered.
    std::function<void(MvJavaScript&, LogCapture&)> check;
    // Runs under the usual time limits; the other cases get roomy ones, so that only
    // the cases about the watchdog meet it, also on a slow machine.
    bool watched = false;
};

void runSurvivalCase(const SurvivalCase& c, LogCapture& log, MvJavaScript& witness) {
    SCOPED_TRACE(c.what);
    log.clear();
    {
        // Engaged only for unwatched cases. Its destructor runs at the end of the block, before
        // the witness is asked.
        std::optional<RoomyTimeLimits> roomy;
        if (!c.watched) roomy.emplace();
        const auto start = Clock::now();
        Engine e = make(c.source);
        // A watched engine that fails at creation was stopped at top level. The printed time shows
        // how long that took.
        if (c.watched && !e->isOk()) std::printf("  %s: engine made (and stopped) in %.3f s\n", c.what, secondsSince(start));
        ASSERT_TRUE(e);
        e->registerFunction("probe", &echoInt);
        e->registerFunction("rec", &recordArgs);
        // The engine dies at the end of the block, so the witness call below also shows that
        // destroying a stopped or failed engine leaves the host working.
        c.check(*e, log);
    }
    int out = 0;
    // ping returns probe(42), so 42 shows the witness still runs both script and native.
    EXPECT_TRUE(witness.callInt("ping", 0, nullptr, out, 0));
    EXPECT_EQ(42, out);
}

// These are the log lines for a call past its 2000 ms limit, for the heap limit, and for an array
// that no native can take.
const char* kStoppedLine = "JS ERROR(v8): 'f' ran longer than 2000 ms and was stopped";
const char* kHeapLine = "JS ERROR(v8): heap limit reached, script stopped";
const char* kArrayLine = "JS ERROR(v8): an array of more than 4096 elements or 16 levels was passed as no value";

// Starts out at -1. A stopped call or a thrown exception leaves 0 in out, which the failing cases
// expect.
int callF(MvJavaScript& e, bool expectAnswer = true) {
    int out = -1;
    EXPECT_EQ(expectAnswer, e.callInt("f", 0, nullptr, out, -1));
    return out;
}

TEST_F(ScriptEngine, HostSurvivesEveryScript) {
    Engine witness = make("function ping() { return probe(42); }");
    witness->registerFunction("probe", &echoInt);
    // The cases on thispointer and on probe show that a native still answers its own call,
    // whatever the script does to that global or to the native's name.
    const SurvivalCase cases[] = {
        {"endless loop in a function", "function f() { while (true) {} }",
         [](MvJavaScript& e, LogCapture& log) {
             const auto start = Clock::now();
             EXPECT_EQ(0, callF(e, false));
             const double took = secondsSince(start);
             std::printf("  endless loop stopped after %.3f s\n", took);
             // The loop ran most of its 2000 ms before the stop, rather than being cut off at
             // once.
             EXPECT_GE(took, 1.7);
             EXPECT_TRUE(log.contains(kStoppedLine));
             // Nothing stays pending: the next call of the same engine runs.
             EXPECT_TRUE(e.isOk());
             EXPECT_FALSE(e.hasFunction("g"));
         },
         true},
        {"endless loop at top level", "function f() { return 1; } while (true) {}",
         [](MvJavaScript& e, LogCapture& log) {
             // A top-level loop runs while the engine is made. It meets the 5000 ms top-level
             // limit and leaves the engine failed.
             EXPECT_FALSE(e.isOk());
             EXPECT_TRUE(log.contains("JS ERROR(v8): 'top level' ran longer than 5000 ms and was stopped"));
         },
         true},
        {"endless recursion", "function f() { f(); }",
         [](MvJavaScript& e, LogCapture&) { EXPECT_EQ(0, callF(e, false)); }},
        {"recursion caught by the script",
         "function r() { r(); } function f() { try { r(); } catch (e) { return e instanceof RangeError ? 1 : 2; } }",
         [](MvJavaScript& e, LogCapture&) { EXPECT_EQ(1, callF(e)); }},
        {"huge ArrayBuffer",
         "function f() { try { new ArrayBuffer(2 ** 30); return 0; } catch (e) { return e instanceof RangeError ? 1 : 2; } }",
         [](MvJavaScript& e, LogCapture&) { EXPECT_EQ(1, callF(e)); }},
        {"ArrayBuffers past the total cap",
         "var keep = []; function f() { try { for (let i = 0; i < 100; ++i) keep.push(new ArrayBuffer(2 ** 20)); return 0; }"
         " catch (e) { return e instanceof RangeError ? keep.length : -2; } }",
         [](MvJavaScript& e, LogCapture&) {
             // The script asks for 100 buffers of 1 MiB. The first RangeError returns how many
             // were kept, which the total cap holds between 1 and 64.
             const int kept = callF(e);
             EXPECT_GT(kept, 0);
             EXPECT_LE(kept, 64);
         }},
        {"Atomics.wait",
         "function f() { try { Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 10000); return 0; }"
         " catch (e) { return 1; } }",
         [](MvJavaScript& e, LogCapture&) { EXPECT_EQ(1, callF(e)); }},
        {"WebAssembly", "function f() { return typeof WebAssembly === 'undefined' ? 1 : 0; }",
         [](MvJavaScript& e, LogCapture&) { EXPECT_EQ(1, callF(e)); }},
        {"cyclic array to a native", "function f() { var a = [1]; a[0] = a; rec(a, 3); return 1; }",
         [](MvJavaScript& e, LogCapture& log) {
             // The cyclic array passes the 16-level limit, so it arrives as type 0 with count 0
             // and is logged. The next argument still arrives.
             EXPECT_EQ(1, callF(e));
             ASSERT_EQ(2, g_seen.argc);
             EXPECT_EQ(0, g_seen.args[0].type);
             EXPECT_EQ(0, g_seen.args[0].count);
             EXPECT_EQ(3, g_seen.args[1].intValue);
             EXPECT_TRUE(log.contains(kArrayLine));
         }},
        {"array of length 10^9 to a native", "function f() { var a = []; a.length = 1e9; a[7] = 1; rec(a); return 1; }",
         [](MvJavaScript& e, LogCapture& log) {
             // Length 1e9 passes the 4096-element limit, although only one element is set.
             EXPECT_EQ(1, callF(e));
             ASSERT_EQ(1, g_seen.argc);
             EXPECT_EQ(0, g_seen.args[0].type);
             EXPECT_TRUE(log.contains(kArrayLine));
         }},
        {"arrays within the limits",
         "function f() { var a = []; for (let i = 0; i < 64; ++i) a.push([i, [i]]); rec(a); return 1; }",
         [](MvJavaScript& e, LogCapture& log) {
             EXPECT_EQ(1, callF(e));
             ASSERT_EQ(1, g_seen.argc);
             ASSERT_EQ(4, g_seen.args[0].type);
             // 64 elements three levels deep fit both limits. items[63].items[1].items[0] is the
             // inner [i] of the last pair.
             EXPECT_EQ(64, g_seen.args[0].count);
             EXPECT_EQ(63, g_seen.args[0].items[63].items[1].items[0].intValue);
             EXPECT_FALSE(log.contains(kArrayLine));
         }},
        {"element getter that throws", "function f() { var a = [1, 2]; Object.defineProperty(a, 0, {get() { throw 1; }});"
                                       " rec(a); return 1; }",
         [](MvJavaScript& e, LogCapture&) {
             EXPECT_EQ(1, callF(e));
             ASSERT_EQ(4, g_seen.args[0].type);
             // The throwing getter costs only its own element, which arrives as type 0. The rest
             // of the array converts.
             EXPECT_EQ(0, g_seen.args[0].items[0].type);
             EXPECT_EQ(2, g_seen.args[0].items[1].intValue);
         }},
        {"thispointer overwritten", "function f() { thispointer = 5; return probe(7); }",
         [](MvJavaScript& e, LogCapture&) { EXPECT_EQ(7, callF(e)); }},
        {"thispointer deleted", "function f() { delete thispointer; globalThis.thispointer = {}; return probe(8); }",
         [](MvJavaScript& e, LogCapture&) { EXPECT_EQ(8, callF(e)); }},
        {"thispointer with a throwing getter",
         "function f() { try { Object.defineProperty(globalThis, 'thispointer', {get() { throw 1; }}); } catch (e) {}"
         " return probe(9); }",
         [](MvJavaScript& e, LogCapture&) { EXPECT_EQ(9, callF(e)); }},
        {"native stored under another name",
         "function f() { var other = probe; probe = rec; thispointer = null; return other(11); }",
         [](MvJavaScript& e, LogCapture&) { EXPECT_EQ(11, callF(e)); }},
        {"native name redefined", "function f() { Object.defineProperty(probe, 'name', {value: 'rec'}); return probe(12); }",
         [](MvJavaScript& e, LogCapture&) { EXPECT_EQ(12, callF(e)); }},
        {"promise loop", "function loop() { Promise.resolve().then(loop); } function f() { loop(); return 1; }",
         [](MvJavaScript& e, LogCapture& log) {
             // The promise chain keeps running after f returns, until the limit for 'f' stops it.
             // The returned value is not checked.
             callF(e);
             EXPECT_TRUE(log.contains(kStoppedLine));
             int out = 0;
             EXPECT_FALSE(e.callInt("missing", 0, nullptr, out, 3));  // the queue is empty again
             EXPECT_EQ(3, out);
         },
         true},
        {"valueOf that loops", "function f() { return {valueOf() { while (true) {} }}; }",
         [](MvJavaScript& e, LogCapture& log) {
             // valueOf loops while the result is turned into an integer, and that also counts
             // against the call's limit.
             EXPECT_EQ(0, callF(e, false));
             EXPECT_TRUE(log.contains(kStoppedLine));
         },
         true},
        {"exception object whose toString loops at top level",
         "function f() { return 1; } throw {toString() { while (true) {} }};",
         [](MvJavaScript& e, LogCapture& log) {
             // Turning the thrown object into text for the log loops as well, and is stopped under
             // the top-level limit.
             EXPECT_FALSE(e.isOk());
             EXPECT_TRUE(log.contains("JS ERROR(v8): 'top level' ran longer than 5000 ms and was stopped"));
         },
         true},
        {"exception object whose toString throws at top level",
         "throw {toString() { throw new Error('again'); }};",
         [](MvJavaScript& e, LogCapture& log) {
             EXPECT_FALSE(e.isOk());
             // Even when the exception's text throws, the log line still carries its position.
             EXPECT_TRUE(log.contains("JS ERROR(v8): running [line 1 : column 0]"));
         }},
    };
    // One witness serves every case, so a later case also shows that earlier ones left nothing
    // behind.
    for (const SurvivalCase& c : cases) runSurvivalCase(c, log, *witness);
}

TEST_F(ScriptEngine, HeapFillingScriptsFailTheirEngineOnly) {
    // Roomy limits let the heap limit, not the watchdog, stop the filling loop.
    RoomyTimeLimits roomy;
    Engine witness = make("var small = [1, 2, 3]; function ping() { return small.length * 14; }");
    // Three rounds show that failing one engine's heap can repeat without harm to others.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        log.clear();
        {
            Engine e = make("var a = []; function f() { for (;;) a.push(new Array(10000).fill(round + 0.5)); }"
                            "var round = 0;");
            ASSERT_TRUE(e->isOk());
            int out = -1;
            EXPECT_FALSE(e->callInt("f", 0, nullptr, out, -1));
            EXPECT_TRUE(log.contains(kHeapLine));
            // Unlike a stopped call, the heap limit leaves the engine failed. Later calls still
            // return, answering false.
            EXPECT_FALSE(e->isOk());
            EXPECT_FALSE(e->callInt("missing", 0, nullptr, out, -1));  // still usable, but failed
            // The other engine works while the hog and what it filled are still there.
            out = 0;
            EXPECT_TRUE(witness->callInt("ping", 0, nullptr, out, 0));
            EXPECT_EQ(42, out);
            EXPECT_TRUE(witness->isOk());
            // A new engine can still allocate 100 arrays of 1000 while the failed one holds its
            // memory.
            Engine fresh = make("var b = []; function f() { for (let i = 0; i < 100; ++i) b.push(new Array(1000).fill(i));"
                                " return b.length; }");
            EXPECT_TRUE(fresh->isOk());
            EXPECT_EQ(100, callF(*fresh));
            EXPECT_TRUE(fresh->isOk());
        }
        int out = 0;
        EXPECT_TRUE(witness->callInt("ping", 0, nullptr, out, 0));
        EXPECT_EQ(42, out);
        EXPECT_TRUE(witness->isOk());
    }
    // At top level as well.
    log.clear();
    // A heap filler at top level fails during creation.
    Engine top = make("var a = []; for (;;) a.push(new Array(10000).fill(0.5));");
    EXPECT_FALSE(top->isOk());
    EXPECT_TRUE(log.contains(kHeapLine));
}

TEST_F(ScriptEngine, WaitingForTheGuiDoesNotCount) {
    Engine e = make("function f() { return wait() + 1; }");
    e->registerFunction("wait", &sleepInGuiWait);
    int out = 0;
    // wait sleeps 3 s under a mark, yet f answers 5 + 1 and no stop is logged.
    EXPECT_TRUE(e->callInt("f", 0, nullptr, out, -1));
    EXPECT_EQ(6, out);
    EXPECT_FALSE(log.contains("ran longer than"));

    Engine plain = make("function f() { return wait() + 1; }");
    plain->registerFunction("wait", &sleepPlain);
    // The same sleep without a mark is stopped, giving false and out 0.
    EXPECT_FALSE(plain->callInt("f", 0, nullptr, out, -1));
    EXPECT_EQ(0, out);
    EXPECT_TRUE(log.contains(kStoppedLine));

    // Another thread waiting for the GUI meanwhile does not pause the script's clock.
    log.clear();
    std::atomic<bool> stop{false};
    // The other thread takes its mark only after the call has started, and holds it until the call
    // ends.
    std::thread other([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the call runs by then
        MvGuiWaitMark mark;
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    EXPECT_FALSE(plain->callInt("f", 0, nullptr, out, -1));
    // stop is set only after the call returns, so the other thread held its mark throughout.
    stop.store(true);
    other.join();
    EXPECT_TRUE(log.contains(kStoppedLine));
}

// A native of one engine calls another engine: the inner call is part of the outer one.
MvJavaScript* g_inner = nullptr;
// Reads g_inner at call time, so the test can switch the inner engine between calls.
bool callInner(int, TScriptValue*, TScriptValue& result) {
    int out = 0;
    g_inner->callInt("g", 0, nullptr, out, -1);
    result.intValue = out;
    return true;
}

TEST_F(ScriptEngine, NestedCallsShareTheLimit) {
    Engine inner = make("function g() { return 5; } function spin() { while (true) {} }");
    Engine outer = make("function f() { return inner() + 1; }");
    // Must be set before outer runs f.
    g_inner = inner.get();
    outer->registerFunction("inner", &callInner);
    int out = 0;
    EXPECT_TRUE(outer->callInt("f", 0, nullptr, out, -1));
    EXPECT_EQ(6, out);
    // The inner engine loops: the outer call is stopped as a whole.
    Engine spinner = make("function g() { while (true) {} }");
    g_inner = spinner.get();
    // The 2000 ms limit covers the outer call and the inner one together.
    EXPECT_FALSE(outer->callInt("f", 0, nullptr, out, -1));
    EXPECT_TRUE(log.contains(kStoppedLine));
    // The outermost script, which asked for the inner call, is the one marked as stopped:
    // a controller looping over a skin's custom node does not get the skin's script set
    // aside.
    EXPECT_TRUE(outer->wasStopped());
    EXPECT_FALSE(spinner->wasStopped());
    EXPECT_FALSE(inner->wasStopped());
    // A stop leaves the engine usable: the same call answers 6 again once g_inner points at a
    // working engine.
    EXPECT_TRUE(outer->isOk());
    g_inner = inner.get();
    EXPECT_TRUE(outer->callInt("f", 0, nullptr, out, -1));
    EXPECT_EQ(6, out);
}

// What an engine is charged is what its own code computed: not the time its thread
// waited in a native or was pre-empted, and not what another engine called from it
// computed (that engine is charged).
MvJavaScript* g_nested = nullptr;
bool callNested(int, TScriptValue*, TScriptValue&) {
    g_nested->call("g", 0, nullptr);
    return true;
}

TEST_F(ScriptEngine, EachEngineIsChargedWhatItsOwnCodeComputed) {
    // The expected figures show compute(ms) charged to the engine that runs it, and blocked
    // charged to none.
    FakeScriptClocks clocks;
    const char* kSource =
        "function starved() { compute(0.47); blocked(963); }\n"
        "function waits() { blocked(1100); compute(2); }\n"
        "function f() { compute(5); nested(); compute(7); }\n"
        "function g() { compute(3); }\n";
    Engine outer = make(kSource);
    Engine inner = make("function g() { compute(600); }");
    for (MvJavaScript* e : {outer.get(), inner.get()}) {
        FakeScriptClocks::registerNatives(e);
        e->registerFunction("nested", &callNested);
    }
    // outerUs and innerUs are how many microseconds each engine's runMicroseconds should grow
    // during the call.
    const struct {
        const char* what;
        MvJavaScript* nested;  // what f's native calls
        const char* function;
        int64_t outerUs, innerUs;
    } cases[] = {
        {"a thread pre-empted inside the call", nullptr, "starved", 470, 0},
        {"a native waiting on a lock", nullptr, "waits", 2000, 0},
        {"another engine called from a native", inner.get(), "f", 12000, 600000},
        {"the same engine again from a native", outer.get(), "f", 15000, 0},
    };
    // starved charges 0.47 ms as 470 us, and waits charges 2 ms. f charges 5 + 7 = 12 ms to outer
    // and 600 ms to inner. With outer nested in itself, its g adds 3 ms, giving 15000 us.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_nested = c.nested;
        const int64_t outerBefore = outer->runMicroseconds(), innerBefore = inner->runMicroseconds();
        EXPECT_TRUE(outer->call(c.function, 0, nullptr));
        EXPECT_EQ(outer->runMicroseconds() - outerBefore, c.outerUs);
        EXPECT_EQ(inner->runMicroseconds() - innerBefore, c.innerUs);
    }
    g_nested = nullptr;
    // None of the charged times reach the 2000 ms call limit, so nothing is logged as stopped.
    EXPECT_FALSE(log.contains("ran longer than"));
}

TEST(ScriptNumber, IntegersOfScriptNumbersAreDefinedForEveryValue) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int expected;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {inf, INT_MAX},
        {-inf, INT_MIN},
        {1e300, INT_MAX},
        {-1e300, INT_MIN},
        {2147483647.0, INT_MAX},
        {2147483648.0, INT_MAX},
        {-2147483648.0, INT_MIN},
        {-2147483649.5, INT_MIN},
        {2.9, 2},
        {-2.9, -2},
        {-0.0, 0},
        {127.0, 127},
    };
    // NaN gives 0, and values beyond int range saturate to INT_MAX or INT_MIN. The rest are cut
    // toward zero: 2.9 to 2, -2.9 to -2.
    for (const auto& c : cases) EXPECT_EQ(scriptNumberToInt(c.value), c.expected) << c.value;
}

TEST_F(ScriptEngine, TwoThreadsTwoEngines) {
    constexpr int kCalls = 10000;
    std::atomic<int> wrong{0};
    // Each thread makes, uses and destroys its own engine.
    auto worker = [&wrong](int base) {
        // f answers x + 100 whatever n is: with x 5 and n 3, 5 + (100 + 3) - 3 = 105. A wrong
        // result would show natives or globals mixed up between the two threads' engines.
        Engine e = make("var n = 0; function f(x) { n += 1; return probe(x) + plus(n) - n; }");
        e->registerFunction("probe", &echoInt);
        e->registerFunction("plus", &plus100);
        TScriptValue arg;
        for (int i = 0; i < kCalls; ++i) {
            arg.intValue = base + i;
            int out = 0;
            // Mismatches are counted in an atomic and checked on the main thread after both joins.
            if (!e->callInt("f", 1, &arg, out, -1) || out != base + i + 100) wrong.fetch_add(1);
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1000000);
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
