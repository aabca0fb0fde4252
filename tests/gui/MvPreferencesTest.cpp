/*
 * Tests a store of named typed preferences (type 1 integer, 2 float, 3 text) that is saved to and
 * loaded from an XML file. Each set value that takes effect goes through an optional callback,
 * which gets fromDialog and fromLoad flags. A dirty flag decides whether a save writes anything at
 * all. A load applies the file's entries and then reports every stored value in byte order of the
 * names. The tests collect the callback calls in a global vector, because the callback is a plain
 * function pointer with no user argument. They also check escaping, UTF-8 safe truncation,
 * non-finite floats, failed writes and use from several threads.
 */
#include "gui/MvPreferences.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// Every file the store writes starts with the UTF-8 byte-order mark followed by this XML
// declaration.
const std::string kHeader = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

// One change as the callback saw it.
struct Change {
    std::string name;
    int type;
    int intValue;
    float floatValue;
    std::string text;
    int fromDialog;
    int fromLoad;
};

// Points at the running test's vector, set in SetUp and nulled in TearDown, so that callbacks
// after a test record nothing.
std::vector<Change>* g_changes = nullptr;

int recordChange(MvPreferences*, const char* name, int type, int intValue, float floatValue, const char* text,
                 int fromDialog, int fromLoad) {
    if (g_changes) g_changes->push_back({name, type, intValue, floatValue, text, fromDialog, fromLoad});
    return 0;
}

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { g_changes = &changes; }
    void TearDown() override { g_changes = nullptr; }
    std::string path() const { return tmp.file("preferences.xml"); }

    TempDir tmp;
    std::vector<Change> changes;
};

// Wraps entry lines in the root element, with the version attribute the store writes.
std::string prefsFile(const std::string& lines) {
    return kHeader + "<preferences version=\"100\">\n" + lines + "</preferences>\n";
}

}  // namespace

// The file layout, byte for byte, and a load + save of it giving the same bytes.
TEST_F(PreferencesTest, GoldenFileRoundTrip) {
    // Entries are sorted by raw bytes, so every capitalised name precedes "autoGain". Floats have
    // four decimals, and text and names are XML-escaped.
    const std::string golden = prefsFile(
        "\t<pref name=\"AutoMixOn\" value=\"1\" type=\"1\" />\n"
        "\t<pref name=\"Gain\" value=\"-3.5000\" type=\"2\" />\n"
        "\t<pref name=\"Skin\" value=\"Qova &amp; &quot;Dark&quot; &lt;wide&gt;\" type=\"3\" />\n"
        "\t<pref name=\"Zoom\" value=\"0.1235\" type=\"2\" />\n"
        "\t<pref name=\"autoGain\" value=\"-7\" type=\"1\" />\n"
        "\t<pref name=\"empty\" value=\"\" type=\"3\" />\n");
    {
        MvPreferences prefs(path().c_str(), nullptr);
        // Set out of order: the file lists names by their bytes.
        prefs.setInt("autoGain", -7);
        prefs.setString("empty", "");
        // 0.123456 is written rounded to four places as 0.1235, which is also what the reload
        // returns.
        prefs.setFloat("Zoom", 0.123456f);
        prefs.setString("Skin", "Qova & \"Dark\" <wide>");
        prefs.setInt("AutoMixOn", 1);
        prefs.setFloat("Gain", -3.5f);
        ASSERT_TRUE(prefs.save());
    }
    EXPECT_EQ(readFileBytes(path()), golden);

    MvPreferences loaded(path().c_str(), nullptr);
    ASSERT_TRUE(loaded.load());
    float zoom = 0;
    EXPECT_TRUE(loaded.getFloat("Zoom", &zoom));
    EXPECT_FLOAT_EQ(zoom, 0.1235f);
    char text[kPreferenceTextSize];
    EXPECT_TRUE(loaded.getString("Skin", text));
    EXPECT_STREQ(text, "Qova & \"Dark\" <wide>");
    // A save of the loaded values to a second path reproduces the same bytes.
    ASSERT_TRUE(loaded.save(tmp.file("again.xml").c_str()));
    EXPECT_EQ(readFileBytes(tmp.file("again.xml")), golden);
}

TEST_F(PreferencesTest, TypedGettersAndReplacingTheType) {
    MvPreferences prefs(path().c_str(), nullptr);
    int i = 99;
    float f = 9.0f;
    char text[kPreferenceTextSize] = "junk";
    // i starts at 99 to show that a failed get still writes 0 to the output.
    EXPECT_FALSE(prefs.getInt("A", &i));
    EXPECT_EQ(i, 0);
    EXPECT_EQ(prefs.getType("A"), 0);

    prefs.setString("A", "text");
    EXPECT_EQ(prefs.getType("A"), 3);
    i = 99;
    EXPECT_FALSE(prefs.getInt("A", &i));
    EXPECT_EQ(i, 0);

    // Setting an int on a text name replaces the type. Getters for any other type then fail and
    // clear their output.
    prefs.setInt("A", 5);
    EXPECT_EQ(prefs.getType("A"), 1);
    EXPECT_FALSE(prefs.getString("A", text));
    EXPECT_STREQ(text, "");
    f = 9.0f;
    EXPECT_FALSE(prefs.getFloat("A", &f));
    EXPECT_EQ(f, 0.0f);
    EXPECT_TRUE(prefs.getInt("A", &i));
    EXPECT_EQ(i, 5);

    // A null text is stored as an empty string, but a null output buffer makes getString fail.
    prefs.setString("S", nullptr);
    EXPECT_TRUE(prefs.getString("S", text));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(prefs.getString("S", nullptr));
    // A smaller buffer gets what fits, never part of a character.
    prefs.setString("S", "ab\xc3\xa9");
    char small[4];
    EXPECT_TRUE(prefs.getString("S", small, sizeof(small)));
    EXPECT_STREQ(small, "ab");
}

TEST_F(PreferencesTest, CallbackGetsEveryChangeWithItsFlags) {
    MvPreferences prefs(path().c_str(), recordChange);
    prefs.setInt("Volume", 7, 0, 1, 0);
    prefs.setFloat("Gain", 0.25f, 0, 0, 0);
    prefs.setString("Skin", "dark", 1, 0, 0);
    // A 1 in the first flag registers a default: it applies only when the name is absent. Volume
    // keeps 7 and the callback is not called.
    prefs.setInt("Volume", 8, 1, 0, 0);  // present: no change, no call
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].name, "Volume");
    EXPECT_EQ(changes[0].type, 1);
    EXPECT_EQ(changes[0].intValue, 7);
    EXPECT_EQ(changes[0].fromDialog, 1);
    EXPECT_EQ(changes[1].type, 2);
    // A float change reports an int value of 0 and an empty text.
    EXPECT_EQ(changes[1].intValue, 0);
    EXPECT_EQ(changes[1].floatValue, 0.25f);
    EXPECT_EQ(changes[1].text, "");
    EXPECT_EQ(changes[2].type, 3);
    EXPECT_EQ(changes[2].text, "dark");
    int volume = 0;
    EXPECT_TRUE(prefs.getInt("Volume", &volume));
    EXPECT_EQ(volume, 7);
}

// Defaults registered before the load: the file's values win, the callback sees each
// value once in name order with fromLoad 1, and a later registration changes nothing.
TEST_F(PreferencesTest, LoadAppliesFileValuesInNameOrder) {
    writeFileBytes(path(), prefsFile("\t<pref name=\"autoGain\" value=\"1\" type=\"1\" />\n"
                                     "\t<pref name=\"Zoom\" value=\"2.5\" type=\"2\" />\n"
                                     "\t<pref name=\"A\" value=\"7\" type=\"1\" />\n"
                                     "\t<pref name=\"AutoMixOn\" value=\"x &amp; y\" type=\"3\" />\n"));
    MvPreferences prefs(path().c_str(), recordChange);
    // Defaults are registered before the load, and their calls are cleared so that only the load's
    // calls are counted.
    prefs.setInt("A", 5, 1, 0, 0);
    prefs.setInt("Limiter", 1, 1, 0, 0);
    changes.clear();

    ASSERT_TRUE(prefs.load());
    std::vector<std::string> names;
    for (const Change& c : changes) {
        names.push_back(c.name);
        EXPECT_EQ(c.fromDialog, 0);
        EXPECT_EQ(c.fromLoad, 1);
    }
    // The callback sees each stored name once, in byte order. Limiter is among them, although it
    // is only a default that the file lacks. AutoMixOn takes the file's text type.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "AutoMixOn", "Limiter", "Zoom", "autoGain"}));
    EXPECT_EQ(changes[0].intValue, 7);
    EXPECT_EQ(changes[1].text, "x & y");
    EXPECT_EQ(changes[3].floatValue, 2.5f);

    changes.clear();
    // After the load A is present, so registering its default again is ignored and makes no call.
    prefs.setInt("A", 5, 1, 0, 0);
    EXPECT_TRUE(changes.empty());
    int a = 0, limiter = 0;
    EXPECT_TRUE(prefs.getInt("A", &a));
    EXPECT_EQ(a, 7);
    // A key the file does not know yet keeps its default.
    EXPECT_TRUE(prefs.getInt("Limiter", &limiter));
    EXPECT_EQ(limiter, 1);
}

// The callback may set values of the store while it runs (the lock is not held).
TEST_F(PreferencesTest, CallbackMayReenterTheStore) {
    // Static so that the capture-free lambda can convert to the plain callback pointer.
    static int calls;
    calls = 0;
    auto reenter = [](MvPreferences* store, const char* name, int, int value, float, const char*, int, int fromLoad) {
        ++calls;
        int other = 0;
        store->getInt("Other", &other);
        // The nested set runs only for direct changes. During a load fromLoad is 1, so the load
        // adds just two calls, one per stored name, giving 4.
        if (std::strcmp(name, "AudioDevice") == 0 && fromLoad == 0) store->setInt("RoutingOutDeckA", value * 10);
        return 0;
    };
    MvPreferences prefs(path().c_str(), reenter);
    prefs.setInt("AudioDevice", 3);
    EXPECT_EQ(calls, 2);
    int routing = 0;
    EXPECT_TRUE(prefs.getInt("RoutingOutDeckA", &routing));
    EXPECT_EQ(routing, 30);
    ASSERT_TRUE(prefs.save());
    ASSERT_TRUE(prefs.load());
    EXPECT_EQ(calls, 4);
}

// The file mixes valid and malformed entries. A missing value reads as -1 for an int and 0.0 for a
// float. A text without a value, an empty or missing name, type 4, a missing type and other
// element names are all skipped. Of a duplicate name the later entry wins.
TEST_F(PreferencesTest, FileEntriesReadAsTheirTypesSay) {
    writeFileBytes(path(), prefsFile("\t<pref name=\"NoValue\" type=\"1\" />\n"
                                     "\t<pref name=\"NoFloat\" type=\"2\" />\n"
                                     "\t<pref name=\"NoText\" type=\"3\" />\n"
                                     "\t<pref name=\"\" value=\"1\" type=\"1\" />\n"
                                     "\t<pref value=\"1\" type=\"1\" />\n"
                                     "\t<pref name=\"Odd\" value=\"1\" type=\"4\" />\n"
                                     "\t<pref name=\"Untyped\" value=\"1\" />\n"
                                     "\t<other name=\"Other\" value=\"1\" type=\"1\" />\n"
                                     "\ttext between\n"
                                     "\t<pref name=\"Twice\" value=\"1\" type=\"1\" />\n"
                                     "\t<pref name=\"Twice\" value=\"two\" type=\"3\" />\n"));
    MvPreferences prefs(path().c_str(), recordChange);
    ASSERT_TRUE(prefs.load());
    int i = 0;
    float f = 1.0f;
    EXPECT_TRUE(prefs.getInt("NoValue", &i));
    EXPECT_EQ(i, -1);
    EXPECT_TRUE(prefs.getFloat("NoFloat", &f));
    EXPECT_EQ(f, 0.0f);
    for (const char* skipped : {"NoText", "", "Odd", "Untyped", "Other"}) EXPECT_EQ(prefs.getType(skipped), 0) << skipped;
    char text[kPreferenceTextSize];
    EXPECT_TRUE(prefs.getString("Twice", text));
    EXPECT_STREQ(text, "two");
    // Three names survive (NoValue, NoFloat, Twice), and Twice is reported once despite its two
    // entries.
    EXPECT_EQ(changes.size(), 3u);
}

TEST_F(PreferencesTest, NonFiniteFloatsAreRefused) {
    MvPreferences prefs(path().c_str(), recordChange);
    prefs.setFloat("Gain", 0.25f, 0, 0, 0);
    prefs.setFloat("Pitch", 1.5f, 0, 0, 0);
    changes.clear();
    LogCapture log;
    // Non-finite values are refused: no callback, an error logged, and the old values kept.
    prefs.setFloat("Gain", std::nanf(""), 0, 0, 0);
    prefs.setFloat("Pitch", INFINITY, 0, 0, 0);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(log.contains("error: preference 'Gain' is no finite number"));

    writeFileBytes(tmp.file("hostile.xml"), prefsFile("\t<pref name=\"Gain\" value=\"nan\" type=\"2\" />\n"
                                                     "\t<pref name=\"Pitch\" value=\"-inf\" type=\"2\" />\n"
                                                     "\t<pref name=\"Tempo\" value=\"1e300\" type=\"2\" />\n"
                                                     "\t<pref name=\"Volume\" value=\"0.75\" type=\"2\" />\n"));
    // 1e300 overflows a float, so like nan and -inf it is skipped and leaves the earlier value or
    // no entry at all.
    ASSERT_TRUE(prefs.load(tmp.file("hostile.xml").c_str()));
    float f = 0.0f;
    EXPECT_TRUE(prefs.getFloat("Gain", &f));
    EXPECT_EQ(f, 0.25f);  // the old value stays
    EXPECT_TRUE(prefs.getFloat("Pitch", &f));
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(prefs.getType("Tempo"), 0);  // a float too large is no number either
    EXPECT_TRUE(prefs.getFloat("Volume", &f));
    EXPECT_EQ(f, 0.75f);
    // None of the float values the callback received may be non-finite.
    for (const Change& c : changes) {
        if (c.type == kPreferenceFloat) {
            EXPECT_TRUE(std::isfinite(c.floatValue)) << c.name;
        }
    }

    ASSERT_TRUE(prefs.save());
    const std::string written = readFileBytes(path());
    // The saved file holds only finite values, with Gain as 0.2500.
    EXPECT_EQ(written.find("nan"), std::string::npos);
    EXPECT_EQ(written.find("inf"), std::string::npos);
    EXPECT_NE(written.find("\"Gain\" value=\"0.2500\""), std::string::npos);
}

TEST_F(PreferencesTest, DirtyRules) {
    // Nothing set and no file: not dirty, and save creates nothing.
    {
        MvPreferences prefs(path().c_str(), recordChange);
        // Loading a missing file fails, and a save of a clean store succeeds without creating a
        // file.
        EXPECT_FALSE(prefs.load());
        EXPECT_FALSE(prefs.isDirty());
        EXPECT_TRUE(prefs.save());
        EXPECT_FALSE(std::filesystem::exists(path()));
        prefs.setInt("A", 1, 1, 0, 0);
        EXPECT_TRUE(prefs.isDirty());
        prefs.setInt("A", 1, 1, 0, 0);  // present: no change
        ASSERT_TRUE(prefs.save());
        EXPECT_FALSE(prefs.isDirty());
        changes.clear();
        // The same value set directly still calls the callback but leaves nothing to write.
        prefs.setInt("A", 1);  // the same value again: applied, but nothing to write
        EXPECT_EQ(changes.size(), 1u);
        EXPECT_FALSE(prefs.isDirty());
        // The same text under another type counts as a change.
        prefs.setString("A", "1");  // another type is a change
        EXPECT_TRUE(prefs.isDirty());
        prefs.setInt("A", 1);
        ASSERT_TRUE(prefs.save());
        prefs.setFloat("F", 0.5f);
        ASSERT_TRUE(prefs.save());
        prefs.setFloat("F", 0.5f);
        prefs.setString("S", "x");
        ASSERT_TRUE(prefs.save());
        prefs.setString("S", "x");
        EXPECT_FALSE(prefs.isDirty());
        prefs.setString("S", "y");
        EXPECT_TRUE(prefs.isDirty());
        // Changing S to y and back to x still leaves it dirty, so this save writes the file.
        prefs.setString("S", "x");
        ASSERT_TRUE(prefs.save());
    }
    const std::string saved = readFileBytes(path());
    ASSERT_EQ(saved, prefsFile("\t<pref name=\"A\" value=\"1\" type=\"1\" />\n"
                               "\t<pref name=\"F\" value=\"0.5000\" type=\"2\" />\n"
                               "\t<pref name=\"S\" value=\"x\" type=\"3\" />\n"));

    // A store loaded from its file and registered with defaults the file holds has
    // nothing to write: the file stays as it is.
    MvPreferences prefs(path().c_str(), recordChange);
    prefs.setInt("A", 5, 1, 0, 0);  // a default registered before the load
    ASSERT_TRUE(prefs.load());
    prefs.setInt("A", 5, 1, 0, 0);  // and after it
    // The file already holds F = 0.5, so this 0.25 default is ignored and the store stays clean.
    prefs.setFloat("F", 0.25f, 1, 0, 0);
    EXPECT_FALSE(prefs.isDirty());
    // A clean store's save writes nothing and returns true, so the hand-written content is left as
    // it is.
    writeFileBytes(path(), "replaced by hand");
    EXPECT_TRUE(prefs.save());
    EXPECT_EQ(readFileBytes(path()), "replaced by hand");
    // A key the file does not know yet: its default is written with the others.
    writeFileBytes(path(), saved);
    ASSERT_TRUE(prefs.load());
    prefs.setInt("New", 3, 1, 0, 0);
    EXPECT_TRUE(prefs.isDirty());
    ASSERT_TRUE(prefs.save());
    EXPECT_NE(readFileBytes(path()).find("\t<pref name=\"New\" value=\"3\" type=\"1\" />\n"), std::string::npos);
    EXPECT_FALSE(prefs.isDirty());
    // Read from another file, the store is written to its own.
    const std::string other = tmp.file("other.xml");
    writeFileBytes(other, prefsFile("\t<pref name=\"A\" value=\"9\" type=\"1\" />\n"));
    // Values loaded from another file differ from the store's own file, so the store is dirty and
    // the next save writes its own path.
    ASSERT_TRUE(prefs.load(other.c_str()));
    EXPECT_TRUE(prefs.isDirty());
    ASSERT_TRUE(prefs.save());
    EXPECT_NE(readFileBytes(path()).find("name=\"A\" value=\"9\""), std::string::npos);
    writeFileBytes(path(), "replaced by hand");

    // A failed load leaves values, callback and flag as they were.
    changes.clear();
    // The hand-written file does not parse, so values, flag and callback stay untouched.
    EXPECT_FALSE(prefs.load());
    EXPECT_FALSE(prefs.isDirty());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(prefs.getType("A"), 1);
    // A wrong root element also fails the load.
    writeFileBytes(path(), kHeader + "<settings version=\"100\"></settings>\n");
    EXPECT_FALSE(prefs.load());
    EXPECT_FALSE(prefs.load(tmp.file("missing.xml").c_str()));
    EXPECT_EQ(prefs.getType("A"), 1);
}

// Names with characters that need escaping and texts cut inside a multi-byte character
// both survive a save and a load.
TEST_F(PreferencesTest, QuotedNamesAndCutTextsSurvive) {
    // 126 ASCII bytes then a 3-byte character: 127 bytes would cut it; it is left out whole.
    std::string longText(126, 'x');
    // 126 bytes plus the 3-byte character make 129. Texts are held to at most 127 bytes, so the
    // character would be split and is left out whole, leaving 126 x.
    longText += "\xe2\x82\xac" "tail";
    // 125 bytes then a 2-byte character: exactly 127 bytes, kept.
    std::string fitting = std::string(125, 'y') + "\xc3\xa9" "more";
    // The tab in the name is written as &#x09;, and quote, ampersand and angle brackets become
    // entities.
    const char* quoted = "Say \"hi\" & <bye>\tnow";
    {
        MvPreferences prefs(path().c_str(), recordChange);
        prefs.setString(quoted, "value");
        prefs.setString("Long", longText.c_str());
        prefs.setString("Fitting", fitting.c_str());
        ASSERT_EQ(changes.size(), 3u);
        EXPECT_EQ(changes[1].text, std::string(126, 'x'));
        // 125 bytes plus 2 make exactly 127, so the é is kept.
        EXPECT_EQ(changes[2].text, fitting.substr(0, 127));
        ASSERT_TRUE(prefs.save());
    }
    const std::string file = readFileBytes(path());
    EXPECT_NE(file.find("name=\"Say &quot;hi&quot; &amp; &lt;bye&gt;&#x09;now\""), std::string::npos) << file;

    MvPreferences prefs(path().c_str(), nullptr);
    ASSERT_TRUE(prefs.load());
    char text[kPreferenceTextSize];
    EXPECT_TRUE(prefs.getString(quoted, text));
    EXPECT_STREQ(text, "value");
    EXPECT_TRUE(prefs.getString("Long", text));
    EXPECT_EQ(std::string(text), std::string(126, 'x'));
    EXPECT_TRUE(prefs.getString("Fitting", text));
    EXPECT_EQ(std::string(text), fitting.substr(0, 127));

    // A longer text in the file is cut the same way when read.
    writeFileBytes(path(), prefsFile("\t<pref name=\"Long\" value=\"" + longText + "\" type=\"3\" />\n"));
    ASSERT_TRUE(prefs.load());
    EXPECT_TRUE(prefs.getString("Long", text));
    EXPECT_EQ(std::string(text), std::string(126, 'x'));
}

// A save that cannot be completed keeps the old file and the dirty flag.
TEST_F(PreferencesTest, FailedSaveKeepsOldFileAndStaysDirty) {
    LogCapture log;
    // The parent directory does not exist, so the write fails and the store stays dirty.
    MvPreferences nowhere(tmp.file("missing/preferences.xml").c_str(), nullptr);
    nowhere.setInt("A", 1);
    EXPECT_FALSE(nowhere.save());
    EXPECT_TRUE(nowhere.isDirty());
    EXPECT_TRUE(log.contains("error: can not write the preferences file '" + tmp.file("missing/preferences.xml") + "'"));

    writeFileBytes(path(), "old content");
    MvPreferences prefs(path().c_str(), nullptr);
    std::string text(120, 'v');
    // 200 texts of 120 bytes make a file far beyond the 4096-byte limit set below.
    for (int i = 0; i < 200; ++i) prefs.setString(("Key" + std::to_string(i)).c_str(), text.c_str());

    // Writes beyond the file size limit fail as they would on a full disk.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Skipped when the process already runs under a file-size limit below 100000 bytes.
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < 100000) GTEST_SKIP() << "file size already limited";
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing the
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool written = prefs.save();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_TRUE(prefs.isDirty());
    EXPECT_EQ(readFileBytes(path()), "old content");
    // Without the limit the same save succeeds and clears the dirty flag.
    ASSERT_TRUE(prefs.save());
    EXPECT_FALSE(prefs.isDirty());
    MvPreferences reread(path().c_str(), nullptr);
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.getType("Key199"), 3);
}

// Setters, getters and saves from several threads at once; every value ends up stored
// and the last save holds them all.
TEST_F(PreferencesTest, ConcurrentUse) {
    // Static and atomic so that the capture-free lambda can count calls from all threads.
    static std::atomic<int> calls;
    calls = 0;
    auto count = [](MvPreferences* store, const char* name, int, int, float, const char*, int, int) {
        int value = 0;
        // This read would deadlock if the store held its lock while calling the callback.
        store->getInt(name, &value);  // reading inside the callback must not block
        ++calls;
        return 0;
    };
    MvPreferences prefs(path().c_str(), count);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&prefs, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread cycles through 50 names. Its last write to "_49" is i = 499.
                std::string name = "T" + std::to_string(t) + "_" + std::to_string(i % 50);
                prefs.setInt(name.c_str(), i);
                int value = 0;
                prefs.getInt(name.c_str(), &value);
                // Saves at i = 0, 100, … 400 run while other threads are still setting values.
                if (i % 100 == 0) prefs.save();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Each of the 4 × 500 sets calls the callback once, 2000 in all.
    EXPECT_EQ(calls.load(), kThreads * kPerThread);
    ASSERT_TRUE(prefs.save());
    EXPECT_FALSE(prefs.isDirty());
    MvPreferences reread(path().c_str(), nullptr);
    ASSERT_TRUE(reread.load());
    for (int t = 0; t < kThreads; ++t) {
        int value = 0;
        EXPECT_TRUE(reread.getInt(("T" + std::to_string(t) + "_49").c_str(), &value));
        // The final save holds each thread's last value, 499.
        EXPECT_EQ(value, kPerThread - 1);
    }
}
