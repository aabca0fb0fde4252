/*
 * Tests for loading a controller script from a file and for the global list built from script
 * folders. Each file test writes JavaScript into a temporary folder through loadText, builds an
 * MvControllerScript that loads it at once, then checks the descriptor values, the device
 * matchers, the log lines and the engine's lifecycle. An engine can be released and rebuilt from
 * the file; after a read failure, a heap overflow or a call past its time limit the script is set
 * aside until releaseEngine is called again. The list tests share one global list, so their
 * fixture empties it after each test and restores the time limits.
 */
#include "control/MvControllerScript.h"

#include "control/MvJavaScript.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The smallest text that loads. getLanguageVersion must return exactly 1;
// LanguageVersionOtherThanOneIsRejected shows that 2, or no such function, refuses the script.
const char* kMinimal = "function getLanguageVersion() { return 1; }\n";

// The constructor loads the file, so the result can be checked at once. Reusing a name overwrites
// the file, which the looped tests rely on when they rewrite t.js or v.js for each case.
std::unique_ptr<MvControllerScript> loadText(const TempDir& dir, const std::string& name, const std::string& text,
                                             MvScriptLoadedCallback onLoaded = nullptr) {
    writeFileBytes(dir.file(name), text);
    return std::make_unique<MvControllerScript>(dir.file(name).c_str(), std::move(onLoaded));
}

// Counts matching lines, not matches. A line that holds the text twice counts once, which is
// enough to prove that a message was logged exactly once.
int countLines(LogCapture& log, const std::string& text) {
    int n = 0;
    // The bool from the comparison adds 0 or 1.
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

class ControllerScriptList : public ::testing::Test {
protected:
    // The first limit is in milliseconds, as the "ran longer than 200 ms" line after
    // setScriptTimeLimits(200, 2000) shows. TearDown puts back 2000 and 5000, the same pair the
    // other tests restore by hand.
    void SetUp() override { setScriptTimeLimits(500, 2000); }
    void TearDown() override {
        // Emptying the global list keeps the count from carrying over. Without it,
        // MissingFolderAddsNothing would still see the five or 256 scripts added by an earlier
        // test.
        deleteControllerScripts();
        setScriptTimeLimits(2000, 5000);
    }
};

}  // namespace

TEST(ControllerScriptFile, FreshScriptWithoutFileHasDefaults) {
    LogCapture log;
    // A null path is reported as an empty filename. Every descriptor getter then gives its "none"
    // default, and neither engine getter builds an engine.
    MvControllerScript script(nullptr, nullptr);
    EXPECT_EQ(script.getControllerType(), kControllerNotLoaded);
    EXPECT_STREQ(script.getUserFriendlyName(), "none");
    EXPECT_STREQ(script.getSysExId(), "none");
    EXPECT_EQ(script.peekEngine(), nullptr);
    EXPECT_EQ(script.getEngine(), nullptr);
    EXPECT_TRUE(log.contains("fatal error: could not reload script: empty filename"));
}

TEST(ControllerScriptFile, MinimalScriptLoadsAsMidiWithDefaults) {
    TempDir dir;
    auto script = loadText(dir, "a.js", kMinimal);
    EXPECT_EQ(script->getControllerType(), kControllerMidi);
    EXPECT_NE(script->peekEngine(), nullptr);
    EXPECT_EQ(script->getFileVersion(), 0);
    EXPECT_STREQ(script->getUserFriendlyName(), "none");
    EXPECT_STREQ(script->getMidiInputName(), "none");
    EXPECT_STREQ(script->getMidiOutputName2(), "none");
    EXPECT_EQ(script->getMidiVid(), 0);
}

TEST(ControllerScriptFile, LastByteOfTheLargestFileIsKept) {
    TempDir dir;
    // 131,071 bytes whose very last byte is the closing brace of the function.
    const std::string head = "function getLanguageVersion() { return 1; }\nvar pad = '";
    const std::string tail = "';\nfunction getFileVersion() { return 7; }";
    // The pad length is whatever is left after head and tail, so the text is exactly the maximum
    // size. Because the last byte closes getFileVersion, reading one byte fewer would break the
    // parse, or getFileVersion would not return 7.
    std::string text = head + std::string(kControllerScriptMaxBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(text.size(), size_t(kControllerScriptMaxBytes));
    LogCapture log;
    auto script = loadText(dir, "big.js", text);
    // If the load fails, the captured log lines are printed with the failure.
    EXPECT_EQ(script->getControllerType(), kControllerMidi) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(script->getFileVersion(), 7);

    text += " ";  // 131,072 bytes
    log.clear();
    // One byte over the maximum is a read error, not a truncated load: the type stays
    // kControllerNotLoaded and no engine exists.
    auto tooBig = loadText(dir, "big2.js", text);
    EXPECT_EQ(tooBig->getControllerType(), kControllerNotLoaded);
    EXPECT_EQ(tooBig->peekEngine(), nullptr);
    EXPECT_TRUE(log.contains("error reading js script '" + dir.file("big2.js") + "'"));
}

TEST(ControllerScriptFile, ByteOrderMarkIsSkippedAndReported) {
    TempDir dir;
    // The three UTF-8 byte order mark bytes come before the script, and it still loads as MIDI.
    auto script = loadText(dir, "bom.js", "\xEF\xBB\xBF" + std::string(kMinimal));
    EXPECT_EQ(script->getControllerType(), kControllerMidi);

    LogCapture log;
    // When evaluation fails, the error line says whether a byte order mark was found: BOM=1 here,
    // and BOM=0 for the same broken text without one.
    auto broken = loadText(dir, "bombad.js", "\xEF\xBB\xBF" "function (");
    EXPECT_EQ(broken->getControllerType(), kControllerNotLoaded);
    EXPECT_TRUE(log.contains("error - script was not evaluated ok BOM=1 '" + dir.file("bombad.js") + "'"));
    log.clear();
    auto plain = loadText(dir, "bad.js", "function (");
    EXPECT_TRUE(log.contains("error - script was not evaluated ok BOM=0 '" + dir.file("bad.js") + "'"));
}

TEST(ControllerScriptFile, LanguageVersionOtherThanOneIsRejected) {
    TempDir dir;
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"function getLanguageVersion() { return 2; }", "error - js script getLanguageVersion: 2"},
        {"function getFileVersion() { return 3; }", "error - js script getLanguageVersion: -1"},
    };
    // Each case gets its own LogCapture, so contains() only sees the lines from that case's load.
    for (const auto& c : cases) {
        LogCapture log;
        auto script = loadText(dir, "v.js", c.text);
        EXPECT_EQ(script->getControllerType(), kControllerNotLoaded) << c.text;
        // getFileVersion stays 0 in the second case although the file defines it as 3. The
        // descriptor is not read once the language version is refused.
        EXPECT_EQ(script->getFileVersion(), 0) << c.text;
        EXPECT_EQ(script->peekEngine(), nullptr) << c.text;
        EXPECT_TRUE(log.contains(c.line)) << c.text;
    }
}

TEST(ControllerScriptFile, UnreadableFileIsReported) {
    TempDir dir;
    LogCapture log;
    MvControllerScript script(dir.file("missing.js").c_str(), nullptr);
    EXPECT_EQ(script.getControllerType(), kControllerNotLoaded);
    EXPECT_TRUE(log.contains("error reading js script '" + dir.file("missing.js") + "'"));
}

TEST(ControllerScriptFile, ControllerTypeWords) {
    TempDir dir;
    const struct {
        const char* word;
        int type;
    } cases[] = {{"hid", 1}, {"HID", 1}, {"Hid", 1}, {"hID", 0}, {"hId", 0}, {"midi", 0}, {"MIDI", 0}, {"x", 0}};
    for (const auto& c : cases) {
        auto script = loadText(dir, "t.js",
                               std::string(kMinimal) + "function getControllerType() { return '" + c.word + "'; }");
        EXPECT_EQ(script->getControllerType(), c.type) << c.word;
    }
    // A non-string answer keeps the default "midi".
    auto number = loadText(dir, "n.js", std::string(kMinimal) + "function getControllerType() { return 1; }");
    EXPECT_EQ(number->getControllerType(), kControllerMidi);
}

TEST(ControllerScriptFile, DescriptorIsReadWithItsArgumentsAndCut) {
    TempDir dir;
    // getSeen returns 1 only if the MIDI VID function was called exactly once, with argument 0.
    // This shows that the descriptor functions are asked for the first entry.
    const std::string text = std::string(kMinimal) +
                             "var seen = [];\n"
                             "function getFileVersion() { return 12; }\n"
                             "function getControllerUserFriendlyName() { return 'é'.repeat(100); }\n"
                             "function getSupportedMidiDeviceVID(a) { seen.push(a); return 0x1234; }\n"
                             "function getSupportedMidiDevicePID(a) { return 0x5678; }\n"
                             "function getSupportedMidiDeviceVID2(a) { return 0x1111; }\n"
                             "function getSupportedMidiDevicePID2(a) { return 0x2222; }\n"
                             "function getSupportedHidDeviceVID(a) { return 0x0a; }\n"
                             "function getSupportedHidDevicePID(a) { return 0x0b; }\n"
                             "function getSupportedMidiDeviceNameForInput(a) { return 'Pad In'; }\n"
                             "function getSupportedMidiDeviceNameForOutput(a) { return 'Pad Out'; }\n"
                             "function getSupportedMidiDeviceNameForInput2(a) { return 'Pad In 2'; }\n"
                             "function getSupportedMidiDeviceNameForOutput2(a) { return 'Pad Out 2'; }\n"
                             "function getSeen() { return seen.length == 1 && seen[0] === 0 ? 1 : 0; }\n";
    auto script = loadText(dir, "d.js", text);
    EXPECT_EQ(script->getFileVersion(), 12);
    // 100 two-byte characters cut to 63 whole ones (126 bytes).
    EXPECT_EQ(std::string(script->getUserFriendlyName()).size(), 126u);
    // VID and PID are matched as pairs. The first VID with the second PID fails, so each pair is
    // its own entry and not two independent sets.
    EXPECT_TRUE(script->supportsMidiDevice(0x1234, 0x5678));
    EXPECT_TRUE(script->supportsMidiDevice(0x1111, 0x2222));
    EXPECT_FALSE(script->supportsMidiDevice(0x1234, 0x2222));
    EXPECT_TRUE(script->supportsHidDevice(0x0a, 0x0b));
    // Name matching ignores case but must cover the whole name: "Pad" is only a prefix of "Pad In"
    // and does not match.
    EXPECT_TRUE(script->matchesMidiInputName("pad in"));
    EXPECT_TRUE(script->matchesMidiInputName("PAD IN 2"));
    EXPECT_FALSE(script->matchesMidiInputName("Pad"));
    EXPECT_TRUE(script->matchesMidiOutputName("pad out 2"));
    int ok = 0;
    ASSERT_NE(script->getEngine(), nullptr);
    // callInt takes the function name, an argument count of 0 and no argument array, then stores
    // the result in ok. The -1 is the last argument, and ok is expected to become 1.
    script->getEngine()->callInt("getSeen", 0, nullptr, ok, -1);
    EXPECT_EQ(ok, 1);
}

TEST(ControllerScriptFile, InputNameMissingStopsTheNameQuestions) {
    TempDir dir;
    auto script = loadText(dir, "i.js",
                           std::string(kMinimal) + "function getSupportedMidiDeviceNameForOutput(a) { return 'Out'; }");
    EXPECT_STREQ(script->getMidiOutputName(), "none");
}

TEST(ControllerScriptFile, SysExScriptWithoutOutputNamesKeepsNone) {
    TempDir dir;
    // The input name and the second output name are defined but the first output name is not. All
    // four names read "none" here, while the SysEx id is still read.
    auto script = loadText(dir, "s.js",
                           std::string(kMinimal) +
                               "function getSupportedMidiSysExIdString(a) { return 'F07E'; }\n"
                               "function getSupportedMidiDeviceNameForInput(a) { return 'In'; }\n"
                               "function getSupportedMidiDeviceNameForOutput2(a) { return 'Out2'; }\n");
    EXPECT_STREQ(script->getSysExId(), "F07E");
    EXPECT_STREQ(script->getMidiInputName(), "none");
    EXPECT_STREQ(script->getMidiInputName2(), "none");
    EXPECT_STREQ(script->getMidiOutputName(), "none");
    EXPECT_STREQ(script->getMidiOutputName2(), "none");
    // A SysEx reply matches when it starts with the id, and case counts. "F0" is shorter than
    // "F07E" and fails.
    EXPECT_TRUE(script->matchesSysExId("F07E0102"));
    EXPECT_FALSE(script->matchesSysExId("f07e0102"));
    EXPECT_FALSE(script->matchesSysExId("F0"));
}

TEST(ControllerScriptFile, EmptySysExPrefixMatchesEveryReply) {
    TempDir dir;
    auto script = loadText(dir, "e.js", std::string(kMinimal) + "function getSupportedMidiSysExIdString(a) { return ''; }");
    // An empty id is a prefix of every reply, the empty reply included. A script without the
    // function keeps "none" as its id, as the first test shows, and matches neither.
    EXPECT_STREQ(script->getSysExId(), "");
    EXPECT_TRUE(script->matchesSysExId("F07E7F0602"));
    EXPECT_TRUE(script->matchesSysExId(""));
    auto plain = loadText(dir, "p.js", kMinimal);
    EXPECT_FALSE(plain->matchesSysExId("F07E7F0602"));
}

TEST(ControllerScriptFile, HidZeroIdsNeverMatch) {
    TempDir dir;
    auto plain = loadText(dir, "p.js", kMinimal);
    // An id of 0 never matches. A script without the HID functions reports 0 for both ids. In the
    // second script the VID is 5 but the PID is still 0, so (5, 0) fails too.
    EXPECT_FALSE(plain->supportsHidDevice(0, 0));
    auto half = loadText(dir, "h.js", std::string(kMinimal) + "function getSupportedHidDeviceVID(a) { return 5; }");
    EXPECT_FALSE(half->supportsHidDevice(5, 0));
    EXPECT_FALSE(half->supportsHidDevice(0, 0));
}

TEST(ControllerScriptFile, ReleasedEngineIsReloadedWithFreshStateAndTheNatives) {
    TempDir dir;
    int loads = 0;
    auto script = loadText(dir, "r.js", std::string(kMinimal) + "var n = 0; function bump() { return ++n; }",
                           [&loads](MvControllerScript*, MvJavaScript* engine) {
                               ++loads;
                               EXPECT_NE(engine, nullptr);
                           });
    EXPECT_EQ(loads, 1);
    int n = 0;
    script->getEngine()->callInt("bump", 0, nullptr, n, 0);
    script->getEngine()->callInt("bump", 0, nullptr, n, 0);
    // n takes the latest result, so two bumps leave 2 and show that state persists between calls
    // on one engine.
    EXPECT_EQ(n, 2);
    LogCapture log;
    script->releaseEngine();
    EXPECT_EQ(script->peekEngine(), nullptr);
    ASSERT_NE(script->getEngine(), nullptr);
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(log.contains("reloading script '" + dir.file("r.js") + "'"));
    script->getEngine()->callInt("bump", 0, nullptr, n, 0);
    // After the rebuild, bump gives 1 again because the script's variables start afresh.
    EXPECT_EQ(n, 1);

    // The file is gone: the first need logs why and gets nothing; the script is then set
    // aside, so later needs (a tick every 20 ms) neither read nor log, until it is released.
    script->releaseEngine();
    std::remove(dir.file("r.js").c_str());
    log.clear();
    // Five needs in a row, yet each of the three checks below finds exactly one line. Only the
    // first need tries to read the file.
    for (int need = 0; need < 5; ++need) EXPECT_EQ(script->getEngine(), nullptr);
    EXPECT_EQ(countLines(log, "fatal error: could not reload script '" + dir.file("r.js") + "'"), 1);
    EXPECT_EQ(countLines(log, "reloading script"), 1);
    EXPECT_EQ(countLines(log, "error reading js script"), 1);
    EXPECT_TRUE(script->isSetAside());
    // Once a script is set aside, call() fails without touching the file.
    EXPECT_FALSE(script->call("bump", 0, nullptr));
    // The descriptor stays from the first load.
    EXPECT_EQ(script->getControllerType(), kControllerMidi);
    // The file is back: a release (a rescan) lets the next need read it again.
    writeFileBytes(dir.file("r.js"), std::string(kMinimal) + "var n = 0; function bump() { return ++n; }");
    // The file is written back before the release, so the next getEngine can read it.
    script->releaseEngine();
    EXPECT_FALSE(script->isSetAside());
    EXPECT_NE(script->getEngine(), nullptr);
}

TEST(ControllerScriptFile, AScriptThatFillsTheHeapIsSetAsideUntilItsEngineIsReleased) {
    // The heap limit must end the filling call, however slow the machine: the time
    // limits are far beyond it.
    setScriptTimeLimits(600000, 600000);
    TempDir dir;
    auto script = loadText(dir, "heap.js",
                           std::string(kMinimal) +
                               "var a = []; var n = 0;\n"
                               "function block() { var b = [0.5]; while (b.length < 2097152) b = b.concat(b); return b; }\n"
                               "function fill() { for (;;) a.push(block()); }\n"
                               "function bump() { return ++n; }\n");
    ASSERT_NE(script->getEngine(), nullptr);
    EXPECT_TRUE(script->call("bump", 0, nullptr));
    LogCapture log;
    // The test expects call() to return true here, even though the engine stops fill.
    EXPECT_TRUE(script->call("fill", 0, nullptr));
    // Stopped once and set aside, as a call past its time is: no engine is built again
    // from the file at the next needs.
    EXPECT_TRUE(script->isSetAside());
    EXPECT_EQ(script->peekEngine(), nullptr);
    for (int need = 0; need < 5; ++need) {
        EXPECT_EQ(script->getEngine(), nullptr);
        EXPECT_FALSE(script->call("bump", 0, nullptr));
    }
    // Exactly one stop line and one set-aside line, and no reload. The five needs above rebuilt
    // nothing.
    EXPECT_EQ(countLines(log, "JS ERROR(v8): heap limit reached, script stopped"), 1);
    EXPECT_EQ(countLines(log, "heap.js' filled the heap in 'fill' and is set aside"), 1);
    EXPECT_EQ(countLines(log, "reloading script"), 0);
    // A release (its device plugged in again, a rescan) starts it afresh.
    script->releaseEngine();
    EXPECT_FALSE(script->isSetAside());
    MvJavaScript* fresh = script->getEngine();
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->isOk());
    int out = 0;
    fresh->callInt("bump", 0, nullptr, out, 0);
    EXPECT_EQ(out, 1);
    // This test has no fixture, so it puts back the usual limits itself.
    setScriptTimeLimits(2000, 5000);
}

TEST(ControllerScriptFile, LoopingDescriptorFunctionsRefuseTheScriptAtTheFirstStop) {
    // The low limit applies while the constructor runs the descriptor functions. It is restored
    // just after the load, which is where all the loops run.
    setScriptTimeLimits(200, 2000);
    TempDir dir;
    LogCapture log;
    auto script = loadText(dir, "loop.js",
                           std::string(kMinimal) +
                               "function getFileVersion() { for (;;) {} }\n"
                               "function getControllerUserFriendlyName() { for (;;) {} }\n"
                               "function getSupportedMidiDeviceVID(i) { for (;;) {} }\n"
                               "function getSupportedMidiDevicePID(i) { return 1; }\n");
    setScriptTimeLimits(2000, 5000);
    // One stop, not one per descriptor function: the script is refused there.
    EXPECT_EQ(countLines(log, "ran longer than 200 ms and was stopped"), 1);
    // getFileVersion is the function named as the refused one. Loading stops there, so the name
    // and VID loops never run, and a single "ran longer" line is logged.
    EXPECT_EQ(countLines(log, "error - script '" + dir.file("loop.js") + "' ran too long in 'getFileVersion' and is refused"), 1);
    EXPECT_EQ(script->getControllerType(), kControllerNotLoaded);
    EXPECT_EQ(script->peekEngine(), nullptr);
    EXPECT_FALSE(script->supportsMidiDevice(0, 1));
    EXPECT_STREQ(script->getUserFriendlyName(), "none");
}

TEST_F(ControllerScriptList, CapitalExtensionIsSkippedAndEachFolderIsSorted) {
    TempDir user, install;
    writeFileBytes(user.file("b.js"), kMinimal);
    writeFileBytes(user.file("a.js"), kMinimal);
    // C.JS has an upper-case extension and notes.txt is not a script. Neither is loaded, which
    // leaves three scripts in this folder.
    writeFileBytes(user.file("C.JS"), kMinimal);
    writeFileBytes(user.file("notes.txt"), kMinimal);
    writeFileBytes(user.file("Z.js"), kMinimal);
    writeFileBytes(install.file("0.js"), kMinimal);
    writeFileBytes(install.file("broken.js"), "function (");
    const MvScriptLoadedCallback none;
    // The return value is the number of scripts added from that folder. The second call adds to
    // the same list, after the first folder's entries.
    EXPECT_EQ(loadControllerScripts(MvString(user.path().c_str()), none), 3);
    EXPECT_EQ(loadControllerScripts(MvString(install.path().c_str()), none), 2);
    ASSERT_EQ(getControllerScriptCount(), 5);
    // Within a folder, names sort by byte value, so "Z.js" comes before "a.js". The install
    // scripts follow the user scripts.
    const std::vector<std::string> expected = {user.file("Z.js"), user.file("a.js"), user.file("b.js"),
                                               install.file("0.js"), install.file("broken.js")};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(getControllerScript(i)->getPath(), expected[size_t(i)]);
        // Engines are released right after the first load.
        EXPECT_EQ(getControllerScript(i)->peekEngine(), nullptr);
    }
    // A script that failed is kept and counted.
    EXPECT_EQ(getControllerScript(4)->getControllerType(), kControllerNotLoaded);
    // Indices past the end, and negative ones, give null.
    EXPECT_EQ(getControllerScript(5), nullptr);
    EXPECT_EQ(getControllerScript(-1), nullptr);
}

TEST_F(ControllerScriptList, AtMost256ScriptsWithOneLogLine) {
    TempDir user, install;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        // Zero-padding to three digits makes sorted order match numeric order, so index 255 is
        // s255.js.
        std::snprintf(name, sizeof(name), "s%03d.js", i);
        writeFileBytes(user.file(name), kMinimal);
    }
    writeFileBytes(install.file("late.js"), kMinimal);
    LogCapture log;
    // Only 256 scripts are kept. The list is then full, so the install folder adds none.
    EXPECT_EQ(loadControllerScripts(MvString(user.path().c_str()), nullptr), 256);
    EXPECT_EQ(loadControllerScripts(MvString(install.path().c_str()), nullptr), 0);
    EXPECT_EQ(getControllerScriptCount(), 256);
    EXPECT_EQ(getControllerScript(255)->getPath(), user.file("s255.js"));
    EXPECT_EQ(countLines(log, "controller scripts are loaded"), 1);
    // The log names s256.js, the first file left out in sorted order.
    EXPECT_TRUE(log.contains(user.file("s256.js")));
}

TEST_F(ControllerScriptList, MissingFolderAddsNothing) {
    TempDir dir;
    // A folder that does not exist adds nothing and returns 0.
    EXPECT_EQ(loadControllerScripts(MvString((dir.path() + "/none").c_str()), nullptr), 0);
    EXPECT_EQ(getControllerScriptCount(), 0);
}
