// The preference keys and their defaults, and the apply path over real engine objects
// (mixer, decks, limiter) with recording node hooks in place of the skin.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include "audio/CEffectDynamics.h"
#include "audio/CMvMixer.h"
#include "audio/CSoundSource.h"
#include "common/MvSafeFileWriter.h"
#include "gui/MvPreferences.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvPreferenceApply.h"

#include <sys/stat.h>

#include <climits>

#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// The expected frame counts are all multiples of 32; 65 ms gives 2848, which is 89 × 32. Even 1 ms
// gives one 32-frame block. Zero and negative milliseconds give no frames instead of a negative
// count.
TEST(PreferenceTables, LatencyFramesRoundTiesToEvenThenDownToMultipleOf32) {
    const std::vector<std::pair<int, int>> cases = {{65, 2848}, {10, 416}, {90, 3968}, {1, 32}, {0, 0}, {-5, 0}};
    for (auto [ms, frames] : cases) EXPECT_EQ(preferenceLatencyFrames(ms), frames) << ms << " ms";
}

// Pitch preference 0 and the out-of-table value 9 both give 1600, the same as 3. An unknown cutoff
// mode such as 7 gives the full -64..63 range. Curve names switch between 29/30 and between 70/71.
// Soft auto-cue uses -48 for both thresholds.
TEST(PreferenceTables, PitchCutoffCurveAndAutoCueTables) {
    // Each pair is a preference value and the pitch range it should produce.
    const std::vector<std::pair<int, int>> pitch = {{0, 1600}, {1, 400}, {2, 800}, {3, 1600},
                                                    {4, 2400}, {5, 3200}, {6, 5000}, {9, 1600}};
    for (auto [v, r] : pitch) EXPECT_EQ(pitchRangeOfPreference(v), r) << v;
    const std::vector<std::tuple<int, int, int>> cutoff = {{1, -64, 0}, {2, -64, 63}, {3, 0, 63}, {7, -64, 63}};
    for (auto [mode, lo, hi] : cutoff) {
        // Both outputs start at 1, so the expected 0 for mode 1's upper bound and mode 3's lower
        // bound proves the call wrote them rather than leaving them alone.
        int a = 1, b = 1;
        cutoffRangeOfPreference(mode, &a, &b);
        EXPECT_EQ(a, lo) << mode;
        EXPECT_EQ(b, hi) << mode;
    }
    EXPECT_STREQ(crossfaderCurveTextName(29), "txt_soft");
    EXPECT_STREQ(crossfaderCurveTextName(30), "txt_normal");
    EXPECT_STREQ(crossfaderCurveTextName(70), "txt_normal");
    EXPECT_STREQ(crossfaderCurveTextName(71), "txt_hard");
    float in = 0, out = 0;
    autoCueThresholds(false, &in, &out);
    EXPECT_FLOAT_EQ(in, -10.0f);
    EXPECT_FLOAT_EQ(out, -12.0f);
    autoCueThresholds(true, &in, &out);
    EXPECT_FLOAT_EQ(in, -48.0f);
    EXPECT_FLOAT_EQ(out, -48.0f);
}

// Each derived routing holds 15 slot values. With 4 outputs and 8 inputs the later slots number 3,
// 4 and 5. A single output and input fills only the last slot. No channels at all leave every slot
// at 0.
TEST(PreferenceTables, RoutingDerivedFromChannelCounts) {
    struct Case {
        int outs, ins;
        std::vector<int> expected;
    };
    // With 8 outputs and 6 inputs the fourteenth slot stays 0 while the last gets 4, unlike the
    // 4-out/8-in case.
    const std::vector<Case> cases = {
        {4, 8, {1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 2, 3, 4, 5}},
        {2, 2, {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 2}},
        {1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {8, 6, {1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 2, 3, 0, 4}},
    };
    for (const Case& c : cases) {
        const MvDerivedRouting r = deriveRouting(c.outs, c.ins);
        EXPECT_EQ(std::vector<int>(r.values, r.values + 15), c.expected) << c.outs << " out, " << c.ins << " in";
    }
}

// Matching ignores case also for non-ASCII text ("größe karte" finds index 3). It returns the
// entry index, with -1 for an unknown name and for a null name.
TEST(PreferenceTables, DeviceChoiceMatchesIgnoringCase) {
    const std::vector<std::string> entries = {"(no audio)", "system", "USB Audio Device", "Größe Karte"};
    EXPECT_EQ(MvDeviceChoices::select(entries, "usb audio device"), 2);
    EXPECT_EQ(MvDeviceChoices::select(entries, "SYSTEM"), 1);
    EXPECT_EQ(MvDeviceChoices::select(entries, "größe karte"), 3);
    EXPECT_EQ(MvDeviceChoices::select(entries, "gone"), -1);
    EXPECT_EQ(MvDeviceChoices::select(entries, nullptr), -1);
}

// Records the order of the callback's calls.
std::vector<std::string>* g_order = nullptr;
// recordOrder is a plain function with no user-data argument of its own, so it reaches the
// caller's vector through the g_order global. It records the key and returns 0.
int recordOrder(MvPreferences*, const char* name, int, int, float, const char*, int, int) {
    if (g_order) g_order->push_back(name);
    return 0;
}

// expectedOrder builds the exact registration sequence: 27 behaviour, audio and device keys, then
// every routing key in kRoutingKeys order, then timecode, broadcast, deck, browser and video keys,
// then sixteen MIDI inputs, with AutoMixOn and Limiter last.
std::vector<std::string> expectedOrder() {
    std::vector<std::string> keys = {
        "HighQualityTimeStretch", "ResetDeckAfterLoad", "ResetPitchAfterAutoMix", "ShowHints", "UseSlowPitchReset",
        "UseAutoGain", "DetectMusicalKey", "RememberHistory", "RememberSongEq", "SearchInMiddleOfWords",
        "UseAutoCueing", "UseSoftAutoCueDetection", "UseSlipModeForLoops", "BeatMatchingWhenAutoMix",
        "UseOldBpmDetection", "AutoMixFadeTime", "AutoMixLimitTrack", "PitchRange", "CutoffFilter",
        "KeyStepperSemitone", "CrossfaderCurve", "SamplerMode", "UserInterface", "ALatency",
        "DisableCrossfaderAndVolumes", "AudioDevice", "AudioDevice2"};
    for (const char* k : kRoutingKeys) keys.push_back(k);
    for (const char* k : {"TimecodeType", "BroadcastType", "BroadcastHost", "BroadcastPort", "BroadcastUser",
                          "BroadcastPass", "BroadcastMount", "BroadcastEncFormat", "BroadcastEncBitrate",
                          "BroadcastEncChannels", "BroadcastStreamName", "BroadcastStreamDesc", "BroadcastStreamWeb",
                          "BroadcastStreamGenre", "BroadcastUpdateMetadata", "RemainingTime", "Random", "KeyLockA",
                          "KeyLockB", "KeyLockC", "KeyLockD", "UserInterfaceFontAdjust",
                          "UserInterfaceDisplayModeCurrentList", "UserInterfaceDisplayModeSideList",
                          "BrowserExpandedUserLists", "BrowserExpandediTunes", "BrowserExpandedFavorites",
                          "BrowserExpandedExplorer", "VideoEnabled", "VideoFullScreen", "VideoX", "VideoY", "VideoW",
                          "VideoH"})
        keys.push_back(k);
    // Zero-padding gives two-digit names, so m = 7 yields "MidiInput07" and m = 15 yields
    // "MidiInput15".
    for (int m = 0; m < 16; ++m) keys.push_back("MidiInput" + std::string(m < 10 ? "0" : "") + std::to_string(m));
    keys.push_back("AutoMixOn");
    keys.push_back("Limiter");
    return keys;
}

// The store is built with recordOrder as its change callback, so registering defaults logs each
// key once in order.
TEST(PreferenceDefaults, EveryKeyRegisteredOnceInOrderWithItsTypeAndDefault) {
    TempDir dir;
    std::vector<std::string> order;
    g_order = &order;
    MvPreferences store(dir.file("preferences.xml").c_str(), &recordOrder);
    registerPreferenceDefaults(&store, "My Skin", "system", "(no audio)");
    // The global is cleared before the local vector goes out of scope, so no later store callback
    // writes into it.
    g_order = nullptr;
    EXPECT_EQ(order, expectedOrder());

    // The spot checks cover both registration arguments and fixed defaults. The skin and device
    // names passed in become the UserInterface and AudioDevice texts.
    const std::map<std::string, int> ints = {
        {"ResetDeckAfterLoad", 1}, {"AutoMixFadeTime", 60}, {"PitchRange", 3},     {"CutoffFilter", 2},
        {"CrossfaderCurve", 50},   {"SamplerMode", 1},      {"ALatency", 65},      {"RoutingOutHeadphones", 0},
        {"RoutingOutZone5", 1},    {"RoutingInMicrophone", 0}, {"BroadcastEncBitrate", 2}, {"KeyLockC", 1},
        {"VideoX", 16},            {"VideoY", 100},         {"VideoW", 400},       {"VideoH", 295},
        {"Limiter", 0},            {"AutoMixOn", 0},        {"BrowserExpandediTunes", 1}};
    for (const auto& [key, value] : ints) {
        int got = -99;
        EXPECT_TRUE(store.getInt(key.c_str(), &got)) << key;
        EXPECT_EQ(got, value) << key;
    }
    const std::map<std::string, std::string> texts = {
        {"UserInterface", "My Skin"},  {"AudioDevice", "system"},  {"AudioDevice2", "(no audio)"},
        {"BroadcastHost", "127.0.0.1"}, {"BroadcastPort", "8000"}, {"BroadcastPass", ""},
        {"BroadcastStreamWeb", ""},    {"MidiInput07", "none"},   {"MidiInput15", "none"}};
    for (const auto& [key, value] : texts) {
        char got[kPreferenceTextSize] = {};
        EXPECT_TRUE(store.getString(key.c_str(), got)) << key;
        EXPECT_EQ(std::string(got), value) << key;
    }
    // A key never registered reports kPreferenceNone, and no registered key is a float.
    EXPECT_EQ(store.getType("BrowserExpandedBrightcrate"), kPreferenceNone);
    for (const auto& key : expectedOrder()) EXPECT_NE(store.getType(key.c_str()), kPreferenceFloat) << key;
}

// Registration fills only missing keys. PitchRange keeps the stored 5 instead of its default 3,
// and the unregistered SomethingNew is still written on the next save.
TEST(PreferenceDefaults, StoredValuesAndUnknownKeysSurviveRegistration) {
    TempDir dir;
    const std::string path = dir.file("preferences.xml");
    {
        // The inner scope destroys the first store after saving, before a second store loads the
        // same file.
        MvPreferences first(path.c_str(), nullptr);
        first.setInt("PitchRange", 5);
        first.setString("AudioDevice", "USB");
        first.setInt("SomethingNew", 7);
        first.setString("BroadcastPass", "s3cret");
        ASSERT_TRUE(first.save());
    }
    MvPreferences store(path.c_str(), nullptr);
    ASSERT_TRUE(store.load());
    registerPreferenceDefaults(&store, "Skin", "system", "(no audio)");
    int v = 0;
    EXPECT_TRUE(store.getInt("PitchRange", &v));
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(store.getInt("Limiter", &v));
    EXPECT_EQ(v, 0);
    char text[kPreferenceTextSize];
    store.getString("AudioDevice", text);
    EXPECT_STREQ(text, "USB");
    ASSERT_TRUE(store.save());
    const std::string bytes = readFileBytes(path);
    EXPECT_NE(bytes.find("name=\"SomethingNew\" value=\"7\""), std::string::npos);
    // Registered defaults are saved with their type. MidiInput07 is written with type "3".
    EXPECT_NE(bytes.find("name=\"MidiInput07\" value=\"none\" type=\"3\""), std::string::npos);
}

// The pre-existing file is made world-readable (0644) first. The save must still leave mode 0600,
// and so must a save to a new path. No captured log line may contain the password text.
TEST(PreferenceFile, WrittenForTheOwnerOnlyAlsoOverAWiderFile) {
    TempDir dir;
    const std::string path = dir.file("preferences.xml");
    writeFileBytes(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    LogCapture log;
    MvPreferences store(path.c_str(), nullptr);
    store.setString("BroadcastPass", "hunter2-secret");
    ASSERT_TRUE(store.save());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string other = dir.file("new.xml");
    store.setInt("x", 1);
    ASSERT_TRUE(store.save(other.c_str()));
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

// ---- the apply path over real engine objects ----

struct CountingLimiter : CEffectDynamics {
    // CountingLimiter passes null to both base-constructor parameters and counts Reset calls. Each
    // call is still forwarded to CEffectDynamics, so the limiter behaves normally.
    CountingLimiter() : CEffectDynamics(nullptr, nullptr) {}
    void Reset() override {
        ++resets;
        CEffectDynamics::Reset();
    }
    int resets = 0;
};

// Hooks collects everything the apply path sends to the skin, keyed by slot() as "node/deck". A
// deck of -1 marks a global node such as cf_curve or limiter. The field `events` keeps value and
// range calls in the order they arrived.
struct Hooks {
    std::map<std::string, int> values;  // "node/deck" -> value
    std::map<std::string, std::pair<int, int>> ranges;
    std::map<std::string, std::string> texts;
    std::map<std::string, int> notifications;
    std::vector<std::string> events;
    // hints starts at -1 so a test can tell "never called" from false.
    int hints = -1;
};
Hooks* g_hooks = nullptr;

// For example, slot("deck_pitch", 2) gives "deck_pitch/2".
std::string slot(const char* node, int deck) { return std::string(node) + "/" + std::to_string(deck); }

class ApplyPath : public ::testing::Test {
protected:
    // SetUp installs hooks whose lambdas capture nothing, so they reach the fixture's Hooks
    // through g_hooks. It swaps this store into g_preferences, remembering the previous one. It
    // then points the global mixer, limiter and four deck pointers at fixture-owned objects.
    void SetUp() override {
        g_hooks = &hooks;
        MvPreferenceNodeHooks h;
        h.setNodeValue = [](const char* n, int d, int v) {
            g_hooks->values[slot(n, d)] = v;
            g_hooks->events.push_back("value " + slot(n, d) + "=" + std::to_string(v));
        };
        h.setNodeRange = [](const char* n, int d, int lo, int hi) {
            g_hooks->ranges[slot(n, d)] = {lo, hi};
            g_hooks->events.push_back("range " + slot(n, d));
        };
        h.setNodeText = [](const char* n, int d, const char* t) { g_hooks->texts[slot(n, d)] = t; };
        h.setNotification = [](const char* n, int, int v, double, const char*) { g_hooks->notifications[n] = v; };
        h.setShowHints = [](bool on) { g_hooks->hints = on; };
        setPreferenceNodeHooks(h);
        oldStore = g_preferences.exchange(&store);
        g_mixer = &mixer;
        g_limiter = &limiter;
        for (int d = 0; d < 4; ++d) {
            decks[d] = std::make_unique<CSoundSource>(d, MvString("deck"));
            g_decks[d] = decks[d].get();
        }
    }
    // Hooks are removed before g_hooks is cleared because the lambdas use g_hooks without a null
    // check. The previous global store is put back and the deck pointers are cleared before the
    // fixture's decks are destroyed.
    void TearDown() override {
        setPreferenceNodeHooks({});
        g_hooks = nullptr;
        g_preferences.store(oldStore);
        g_mixer = nullptr;
        g_limiter = nullptr;
        for (auto& d : g_decks) d = nullptr;
    }
    TempDir dir;
    Hooks hooks;
    // onPreferenceChanged is the change callback, so every set call below runs the apply path at
    // once. The store is declared after dir because members initialize in declaration order and it
    // needs dir's path.
    MvPreferences store{dir.file("preferences.xml").c_str(), &onPreferenceChanged};
    MvPreferences* oldStore = nullptr;
    CMvMixer mixer{4096};
    CountingLimiter limiter;
    std::unique_ptr<CSoundSource> decks[4];
};

// Every deck's pitch slider gets the symmetric range -range..range. The notification carries the
// raw preference value, not the range.
TEST_F(ApplyPath, PitchRangeSetsEveryPitchSliderAndTheNotification) {
    for (auto [value, range] : std::vector<std::pair<int, int>>{{0, 1600}, {4, 2400}, {6, 5000}}) {
        store.setInt("PitchRange", value);
        for (int d = 0; d < 4; ++d) EXPECT_EQ(hooks.ranges[slot("deck_pitch", d)], std::make_pair(-range, range));
        EXPECT_EQ(hooks.notifications["pitchRange"], value);
    }
}

// Clearing events each round lets the test check order. Deck 0's knob is set to 0 before its range
// changes, so the value is never left outside the new range.
TEST_F(ApplyPath, CutoffFilterResetsKnobsThenSetsTheirRange) {
    for (auto [mode, lo, hi] : std::vector<std::tuple<int, int, int>>{{1, -64, 0}, {2, -64, 63}, {3, 0, 63}}) {
        hooks.events.clear();
        store.setInt("CutoffFilter", mode);
        for (int d = 0; d < 4; ++d) {
            EXPECT_EQ(hooks.values[slot("deck_cutoff_filter", d)], 0);
            EXPECT_EQ(hooks.ranges[slot("deck_cutoff_filter", d)], std::make_pair(lo, hi));
        }
        ASSERT_GE(hooks.events.size(), 2u);
        EXPECT_EQ(hooks.events[0], "value deck_cutoff_filter/0=0");
        EXPECT_EQ(hooks.events[1], "range deck_cutoff_filter/0");
    }
}

// The curve values straddle both name boundaries. Each reaches the mixer and the global cf_curve
// node unchanged, and a label is written to cf_curve_val.
TEST_F(ApplyPath, CrossfaderCurveReachesMixerAndNodes) {
    for (int value : {29, 30, 70, 71}) {
        store.setInt("CrossfaderCurve", value);
        EXPECT_EQ(mixer.GetCrossfaderCurve(), value);
        EXPECT_EQ(hooks.values[slot("cf_curve", -1)], value);
        EXPECT_EQ(hooks.texts.count(slot("cf_curve_val", -1)), 1u);
    }
}

// Writing the same value twice is not ignored: each write resets the limiter. Turning it off
// deactivates the limiter and clears the node.
TEST_F(ApplyPath, LimiterWrittenTwiceResetsTwiceAndOffDeactivates) {
    store.setInt("Limiter", 1);
    store.setInt("Limiter", 1);
    EXPECT_EQ(limiter.resets, 2 + 2);  // Activate resets as well
    EXPECT_TRUE(limiter.IsActive());
    EXPECT_EQ(hooks.values[slot("limiter", -1)], 1);
    store.setInt("Limiter", 0);
    EXPECT_FALSE(limiter.IsActive());
    EXPECT_EQ(hooks.values[slot("limiter", -1)], 0);
}

// KeyLockB drives deck index 1. Soft auto-cue off gives each deck the -10/-12 thresholds, and on
// moves the out level to -48, matching autoCueThresholds.
TEST_F(ApplyPath, DeckSwitchesReachEveryDeck) {
    store.setInt("KeyLockB", 0);
    EXPECT_EQ(decks[1]->GetKeyLock(), 0);
    EXPECT_EQ(hooks.values[slot("deck_key_lock", 1)], 0);
    store.setInt("KeyLockB", 1);
    EXPECT_EQ(decks[1]->GetKeyLock(), 1);

    store.setInt("UseSoftAutoCueDetection", 0);
    for (auto& d : decks) {
        EXPECT_FALSE(d->softAutoCue.load());
        EXPECT_FLOAT_EQ(d->autoCueInLevel.load(), -10.0f);
        EXPECT_FLOAT_EQ(d->autoCueOutLevel.load(), -12.0f);
    }
    store.setInt("UseSoftAutoCueDetection", 1);
    for (auto& d : decks) EXPECT_FLOAT_EQ(d->autoCueOutLevel.load(), -48.0f);

    store.setInt("UseSlipModeForLoops", 1);
    for (int d = 0; d < 4; ++d) EXPECT_EQ(hooks.values[slot("deck_loop_mode", d)], 1);
    store.setInt("HighQualityTimeStretch", 1);
    for (auto& d : decks) EXPECT_EQ(d->highQualityTimeStretch.load(), 1);
    store.setInt("UseAutoCueing", 0);
    for (auto& d : decks) EXPECT_FALSE(d->autoCue.load());
}

// Broadcast keys have no effect on this path. Writing them adds no node events and leaves the
// mixer curve unchanged.
TEST_F(ApplyPath, FlagsNotificationsAndBroadcastKeys) {
    store.setInt("RemainingTime", 1);
    EXPECT_EQ(g_showRemainingTime.load(), 1);
    store.setInt("RemainingTime", 0);
    EXPECT_EQ(g_showRemainingTime.load(), 0);
    store.setInt("AutoMixOn", 1);
    EXPECT_EQ(hooks.notifications["autoDj"], 1);
    EXPECT_EQ(hooks.values[slot("autodj", -1)], 1);
    store.setInt("ShowHints", 0);
    EXPECT_EQ(hooks.hints, 0);
    // Snapshot before the broadcast writes so the check covers only them.
    const size_t before = hooks.events.size();
    const int curve = mixer.GetCrossfaderCurve();
    store.setString("BroadcastHost", "10.0.0.1");
    store.setInt("BroadcastEncBitrate", 4);
    EXPECT_EQ(hooks.events.size(), before);
    EXPECT_EQ(mixer.GetCrossfaderCurve(), curve);
}

// Latency is set to 10 ms first, so the failed open still reports 416 frames.
TEST_F(ApplyPath, UnknownDeviceOpensNothingAndSaysWhy) {
    LogCapture log;
    store.setInt("ALatency", 10);
    store.setString("AudioDevice", "No Such Card");
    EXPECT_TRUE(log.contains("error: audio device 'No Such Card' not found"));
    // The outputs start at 5 so the -1 proves the call wrote "no device".
    int mainIndex = 5, second = 5, frames = 0;
    getOpenedDeviceSelection(&mainIndex, &second, &frames);
    EXPECT_EQ(mainIndex, -1);
    EXPECT_EQ(frames, 416);
    // No device: every routing key derived as none (the write is not from the file).
    for (const char* key : kRoutingKeys) {
        int v = -1;
        EXPECT_TRUE(store.getInt(key, &v)) << key;
        EXPECT_EQ(v, 0) << key;
    }
    // From the file the stored routing stays.
    store.setInt("RoutingOutHeadphones", 2);
    // The trailing 1 marks this device write as coming from the file, which is why the routing
    // value 2 written just before stays.
    store.setString("AudioDevice", "No Such Card", 0, 0, 1);
    int v = 0;
    store.getInt("RoutingOutHeadphones", &v);
    EXPECT_EQ(v, 2);
}

// The latency a file or a script holds is taken within the slider's 1..90 ms, both when
// it changes and when a device change reads it.
TEST_F(ApplyPath, LatencyOutsideTheSliderIsTakenWithinIt) {
    // The quiet capture only keeps log output from the test run.
    LogCapture quiet;
    struct Case {
        int stored;
        int frames;
    } cases[] = {{100000, preferenceLatencyFrames(90)}, {INT_MAX, preferenceLatencyFrames(90)},
                 {91, preferenceLatencyFrames(90)},     {0, preferenceLatencyFrames(1)},
                 {-40, preferenceLatencyFrames(1)},     {INT_MIN, preferenceLatencyFrames(1)},
                 {45, preferenceLatencyFrames(45)}};
    for (const Case& c : cases) {
        int frames = 0;
        // The first read checks the clamp on the latency write itself. The following device write
        // re-reads the stored value and must clamp it the same way.
        store.setInt("ALatency", c.stored, 0, 0, 1);
        getOpenedDeviceSelection(nullptr, nullptr, &frames);
        EXPECT_EQ(frames, c.frames) << c.stored;
        frames = 0;
        store.setString("AudioDevice", "No Such Card");
        getOpenedDeviceSelection(nullptr, nullptr, &frames);
        EXPECT_EQ(frames, c.frames) << c.stored << " read by the device change";
    }
}

// The render thread switches devices while this thread changes latency. The only check is that the
// final frame count is still a whole number of 32-frame blocks.
TEST_F(ApplyPath, DeviceWritesFromTwoThreadsAtOnce) {
    LogCapture quiet;
    std::thread render([this] {
        for (int i = 0; i < 200; ++i) store.setString("AudioDevice", i % 2 ? "a" : "b");
    });
    // Latencies cycle through 10..89 ms, all inside the slider range.
    for (int i = 0; i < 200; ++i) store.setInt("ALatency", 10 + i % 80);
    render.join();
    int frames = 0;
    getOpenedDeviceSelection(nullptr, nullptr, &frames);
    EXPECT_EQ(frames % 32, 0);
}

}  // namespace
