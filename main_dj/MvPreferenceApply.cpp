// The preference keys with their defaults, createPreferences, and the apply path.
#include "main_dj/MvPreferenceApply.h"

#include "audio/CEffectDynamics.h"
#include "audio/CMvMixer.h"
#include "audio/CSoundSource.h"
#include "common/MvFileSystem.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvGuiThread.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui/MvSkinList.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "main_dj/MvAnalysisWorker.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvPreferencesWindow.h"
#include "gui/MvPreferencesDialog.h"
#include "main_dj/handlers/MvAutomix.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvVideoPreviewFrame.h"
#include "soundio/CLiveInputSource.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>


// Indexes 0..14 of this table match MvDerivedRouting::values and the k of applyRouting: 0..3 deck
// outputs, 4 sampler and microphone output, 5 headphones, 6..9 zone outputs, 10..13 deck inputs,
// 14 the microphone input.
const char* const kRoutingKeys[15] = {
    "RoutingOutDeckA", "RoutingOutDeckB",      "RoutingOutDeckC", "RoutingOutDeckD", "RoutingOutSamplerMic",
    "RoutingOutHeadphones", "RoutingOutZone2", "RoutingOutZone3", "RoutingOutZone4", "RoutingOutZone5",
    "RoutingInDeckA",  "RoutingInDeckB",       "RoutingInDeckC",  "RoutingInDeckD",  "RoutingInMicrophone",
};

// ---- tables ----

int preferenceLatencyFrames(int milliseconds) {
    // Rounds milliseconds at 44.1 frames each, then cuts down to a multiple of 32. For example, 65
    // ms gives 2866.5, which rounds to 2866 and then to 2848. 1 ms gives 44 and then 32. Zero or
    // negative milliseconds give 0.
    const long frames = std::lrint(std::nearbyint(double(milliseconds) * 44.1));
    if (frames <= 0) return 0;
    return int(frames - frames % 32);
}

// Maps the stored PitchRange choice 1..6 to a symmetric slider bound. Any other value, including a
// damaged one, falls back to the same 1600 as choice 3, the registered default.
int pitchRangeOfPreference(int value) {
    switch (value) {
        case 1: return 400;
        case 2: return 800;
        case 3: return 1600;
        case 4: return 2400;
        case 5: return 3200;
        case 6: return 5000;
        default: return 1600;
    }
}

// Mode 1 keeps only the lower half (-64..0), mode 3 only the upper half (0..63), and every other
// mode the full -64..63. Either output pointer may be null.
void cutoffRangeOfPreference(int mode, int* minimum, int* maximum) {
    int lo = -64, hi = 63;
    if (mode == 1) hi = 0;
    if (mode == 3) lo = 0;
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
}

// The limits split the curve value into three named texts. For example, 29 gives "txt_soft", 30
// and 70 give "txt_normal", and 71 gives "txt_hard".
const char* crossfaderCurveTextName(int value) {
    if (value < 30) return "txt_soft";
    if (value <= 70) return "txt_normal";
    return "txt_hard";
}

// Soft detection uses -48 dB for both cue-in and cue-out. Otherwise cue-in is -10 dB and cue-out
// is -12 dB. Null pointers are skipped.
void autoCueThresholds(bool soft, float* cueInDb, float* cueOutDb) {
    if (cueInDb) *cueInDb = soft ? -48.0f : -10.0f;
    if (cueOutDb) *cueOutDb = soft ? -48.0f : -12.0f;
}

// Routing values follow from the main device's channel counts. For example, 2 outputs and 2 inputs
// give 1 for decks, sampler and zones, 0 for headphones, 1 for inputs A and B, 0 for C and D, and
// 2 for the microphone. With no device, all 15 values are 0.
MvDerivedRouting deriveRouting(int outs, int ins) {
    MvDerivedRouting r;
    const int pair = outs >= 2 ? 1 : 0;
    for (int i = 0; i < 5; ++i) r.values[i] = pair;  // decks A..D, sampler and microphone
    r.values[5] = outs >= 4 ? 2 : 0;                 // headphones
    for (int i = 6; i < 10; ++i) r.values[i] = pair;  // zones 2..5
    if (ins >= 2) {
        r.values[10] = 1;
        r.values[11] = ins >= 4 ? 2 : 1;
        r.values[12] = ins >= 6 ? 3 : 0;
        r.values[13] = ins >= 8 ? 4 : 0;
    }
    // For example, 1 input gives 1, 2 gives 2 and 8 gives 5.
    r.values[14] = ins >= 1 ? ins / 2 + 1 : 0;  // the first input channel as mono
    return r;
}

// A case-insensitive match that returns the first equal entry. A null name, or no match, gives -1.
int MvDeviceChoices::select(const std::vector<std::string>& entries, const char* name) {
    if (!name) return -1;
    const MvString wanted(name);
    for (size_t i = 0; i < entries.size(); ++i)
        if (MvString(entries[i].c_str()).compareNoCase(wanted) == 0) return int(i);
    return -1;
}

namespace {

// The localized "no device" text, used as entry 0 of both device lists.
std::string noAudioText() { return getLanguageText(getTextIdByName("txt_no_audio")).toStdString(); }

// An unreadable preferences.xml met by createPreferences, until start-up tells the user.
std::mutex g_damageMutex;
// Set by notePreferencesDamage and cleared by takePreferencesDamageNotice, both under
// g_damageMutex.
bool g_damageNoticePending = false;
std::string g_damagedKeptAs;

void notePreferencesDamage(const std::string& keptAs) {
    std::lock_guard<std::mutex> hold(g_damageMutex);
    g_damageNoticePending = true;
    g_damagedKeptAs = keptAs;
}

}  // namespace

// Reports a damaged file once. The first call after a note returns true with the kept name (empty
// when renaming failed). Later calls return false until another note. A second note before the
// take overwrites the name.
bool takePreferencesDamageNotice(std::string* keptAs) {
    std::lock_guard<std::mutex> hold(g_damageMutex);
    if (!g_damageNoticePending) return false;
    g_damageNoticePending = false;
    if (keptAs) *keptAs = g_damagedKeptAs;
    return true;
}

// Entry 0 of each list is the no-audio text, so a list entry e stands for device e - 1. The second
// list holds only the first devices counted by getAudioDeviceCount(false, false), in the same
// order as the main list.
MvDeviceChoices buildDeviceChoices() {
    MvDeviceChoices choices;
    const std::string none = noAudioText();
    choices.main.push_back(none);
    choices.second.push_back(none);
    const int total = getAudioDeviceCount(true, true);
    const int alsa = getAudioDeviceCount(false, false);
    for (int i = 0; i < total; ++i) {
        char name[256] = {};
        getAudioDeviceName(i, name, sizeof(name));
        choices.main.emplace_back(name);
        if (i < alsa) choices.second.emplace_back(name);
    }
    return choices;
}

// ---- registration ----

bool isSecretPreference(const char* name) { return name && std::strcmp(name, "BroadcastPass") == 0; }

// Called by createPreferences after the file was read. A null store does nothing, and a null
// string value is stored as empty.
void registerPreferenceDefaults(MvPreferences* store, const char* defaultSkin, const char* firstDeviceName,
                                const char* noAudio) {
    if (!store) return;
    auto i = [store](const char* key, int value) { store->setInt(key, value, 1, 0, 0); };
    auto s = [store](const char* key, const char* value) { store->setString(key, value ? value : "", 1, 0, 0); };
    i("HighQualityTimeStretch", 0);
    i("ResetDeckAfterLoad", 1);
    i("ResetPitchAfterAutoMix", 0);
    i("ShowHints", 1);
    i("UseSlowPitchReset", 1);
    i("UseAutoGain", 0);
    i("DetectMusicalKey", 0);
    i("RememberHistory", 1);
    i("RememberSongEq", 1);
    i("SearchInMiddleOfWords", 0);
    i("UseAutoCueing", 1);
    i("UseSoftAutoCueDetection", 1);
    i("UseSlipModeForLoops", 0);
    i("BeatMatchingWhenAutoMix", 0);
    i("UseOldBpmDetection", 0);
    i("AutoMixFadeTime", 60);
    i("AutoMixLimitTrack", 0);
    i("PitchRange", 3);
    i("CutoffFilter", 2);
    i("KeyStepperSemitone", 1);
    i("CrossfaderCurve", 50);
    i("SamplerMode", 1);
    s("UserInterface", defaultSkin);
    i("ALatency", 65);
    i("DisableCrossfaderAndVolumes", 0);
    s("AudioDevice", firstDeviceName);
    s("AudioDevice2", noAudio);
    // Every output starts routed except the headphones (index 5). All inputs start at 0.
    const int routingDefaults[15] = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    for (int k = 0; k < 15; ++k) i(kRoutingKeys[k], routingDefaults[k]);
    i("TimecodeType", 0);
    i("BroadcastType", 0);
    s("BroadcastHost", "127.0.0.1");
    s("BroadcastPort", "8000");
    s("BroadcastUser", "source");
    s("BroadcastPass", "");
    s("BroadcastMount", "/stream1");
    i("BroadcastEncFormat", 0);
    i("BroadcastEncBitrate", 2);
    i("BroadcastEncChannels", 1);
    s("BroadcastStreamName", "stream1");
    s("BroadcastStreamDesc", "Live DJ mixing stream");
    s("BroadcastStreamWeb", "");
    s("BroadcastStreamGenre", "Live");
    i("BroadcastUpdateMetadata", 1);
    i("RemainingTime", 0);
    i("Random", 0);
    i("KeyLockA", 1);
    i("KeyLockB", 1);
    i("KeyLockC", 1);
    i("KeyLockD", 1);
    i("UserInterfaceFontAdjust", 0);
    i("UserInterfaceDisplayModeCurrentList", 0);
    i("UserInterfaceDisplayModeSideList", 0);
    i("BrowserExpandedUserLists", 1);
    i("BrowserExpandediTunes", 1);
    i("BrowserExpandedFavorites", 1);
    i("BrowserExpandedExplorer", 1);
    i("VideoEnabled", 0);
    i("VideoFullScreen", 0);
    i("VideoX", 16);
    i("VideoY", 100);
    i("VideoW", 400);
    i("VideoH", 295);
    // Sixteen keys, "MidiInput00" to "MidiInput15", each set to "none".
    for (int m = 0; m < 16; ++m) {
        char key[16];
        std::snprintf(key, sizeof(key), "MidiInput%02d", m);
        s(key, "none");
    }
    i("AutoMixOn", 0);
    i("Limiter", 0);
}

// ---- the apply path ----

namespace {

// Replaced as a whole by setPreferenceNodeHooks.
MvPreferenceNodeHooks g_hooks;
std::mutex g_hooksMutex;

// Returns a copy taken under the lock, so a hook runs with g_hooksMutex released. A hook that
// calls setPreferenceNodeHooks therefore does not deadlock.
MvPreferenceNodeHooks hooks() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_hooks;
}

// Each hook is skipped while it is unset, so preferences can be applied before createPreferences
// installs the skin hooks.
void nodeValue(const char* node, int deck, int value) {
    if (auto set = hooks().setNodeValue) set(node, deck, value);
}

// Always a global (deck -1) notification with value 0.0 and an empty text.
void notify(const char* name, int value) {
    if (auto set = hooks().setNotification) set(name, -1, value, 0.0, "");
}

// Device re-open and routing writes: one at a time, whichever thread writes.
std::recursive_mutex g_deviceMutex;
// Guarded by g_deviceMutex, as are the opened values below.
int g_mainSelection = -1;    // entry of the main choice, -1 none
int g_secondSelection = -1;  // entry of the second choice, -1 none
// The device indexes and frame count last passed to OpenDevices, read back by
// getOpenedDeviceSelection. -1 means no device.
int g_openedMain = -1, g_openedSecond = -1, g_openedFrames = 0;

// Logs only when a non-empty name is not found in the list.
int selectDevice(const std::vector<std::string>& entries, const char* name) {
    const int entry = MvDeviceChoices::select(entries, name);
    // An empty name is what a machine without any device stores: nothing to report.
    if (entry < 0 && name && name[0]) debugLog("error: audio device '%s' not found", name);
    return entry;
}

// Index of a choice's selection: entry - 1 (entry 0 no device), -2 without selection.
int deviceIndexOf(int selection) { return selection < 0 ? -2 : selection - 1; }

// The latency slider's range: a file or a script may hold any number.
int latencyWithinSlider(int ms) { return std::clamp(ms, 1, 90); }

// A missing ALatency means 65 ms. A stored value outside the slider is clamped, so 200 becomes 90
// and 0 becomes 1.
int storedLatency(MvPreferences* store) {
    int ms = 65;
    if (store && !store->getInt("ALatency", &ms)) ms = 65;
    return latencyWithinSlider(ms);
}

// Both "no device" (entry 0) and "no selection" (-1) reach the router as index -1. Every re-open
// uses both current selections, so changing one device re-opens the other too.
void reopenDevices(int latencyMs) {
    const int mainIndex = deviceIndexOf(g_mainSelection);
    const int secondIndex = deviceIndexOf(g_secondSelection);
    const int frames = preferenceLatencyFrames(latencyMs);
    g_openedMain = mainIndex < 0 ? -1 : mainIndex;
    g_openedSecond = secondIndex < 0 ? -1 : secondIndex;
    g_openedFrames = frames;
    // Without a router, only the recorded selection changes.
    if (g_audioRouter)
        g_audioRouter->OpenDevices(g_openedMain, g_openedSecond, frames, getAudioMessageTarget(), 0);
}

// Selects the device and re-opens with the stored latency. The routing is derived from the
// device's channel counts. When the change does not come from loading, each routing key is written
// with the derived values, and a loaded file keeps its own routing. If the store reports those
// writes back through onPreferenceChanged, applyRouting takes g_deviceMutex again on this thread,
// which the recursive mutex allows.
void applyMainDevice(MvPreferences* store, const char* name, int fromLoad) {
    std::lock_guard<std::recursive_mutex> lock(g_deviceMutex);
    g_mainSelection = selectDevice(buildDeviceChoices().main, name);
    const int mainIndex = deviceIndexOf(g_mainSelection);
    const int outs = mainIndex >= 0 ? getAudioDeviceOutputChannels(mainIndex) : 0;
    const int ins = mainIndex >= 0 ? getAudioDeviceInputChannels(mainIndex) : 0;
    const MvDerivedRouting routing = deriveRouting(outs, ins);
    reopenDevices(storedLatency(store));
    if (fromLoad == 0 && store)
        for (int k = 0; k < 15; ++k) store->setInt(kRoutingKeys[k], routing.values[k], 0, 0, 0);
}

// Rebuilds the device list each time, so a device added since the last call can be found.
void applySecondDevice(MvPreferences* store, const char* name) {
    std::lock_guard<std::recursive_mutex> lock(g_deviceMutex);
    g_secondSelection = selectDevice(buildDeviceChoices().second, name);
    reopenDevices(storedLatency(store));
}

void applyLatency(int ms) {
    std::lock_guard<std::recursive_mutex> lock(g_deviceMutex);
    reopenDevices(ms);
}

// Does nothing until the router exists. For example, k 7 ("RoutingOutZone3") goes to
// SetZoneOutput(1), and k 12 ("RoutingInDeckC") goes to SetDeckInput(2).
void applyRouting(int k, int value) {
    std::lock_guard<std::recursive_mutex> lock(g_deviceMutex);
    MvAudioRouter* router = g_audioRouter;
    if (!router) return;
    if (k < 4)
        router->SetDeckOutput(k, value);
    else if (k == 4)
        router->SetSamplerMicOutput(value);
    else if (k == 5)
        router->SetHeadphonesOutput(value);
    else if (k < 10)
        router->SetZoneOutput(k - 6, value);
    else if (k < 14)
        router->SetDeckInput(k - 10, value);
    else
        router->SetMicrophoneInput(value);
}

// Runs the action only for decks 0..3 that exist.
void forEachDeck(const std::function<void(CSoundSource*, int)>& action) {
    for (int d = 0; d < 4; ++d)
        if (g_decks[d]) action(g_decks[d], d);
}

bool nameIs(const char* name, const char* key) { return std::strcmp(name, key) == 0; }

// The browser's folder (0..4) a preference key keeps expanded, or -1.
int browserFolderOf(const char* name) {
    // Folder i of the browser is the key at index i.
    static const char* const kKeys[5] = {"BrowserExpandedUserLists", "BrowserExpandediTunes",
                                         "BrowserExpandedFavorites", "BrowserExpandedExplorer",
                                         "BrowserExpandedBrightcrate"};
    for (int i = 0; i < 5; ++i)
        if (nameIs(name, kKeys[i])) return i;
    return -1;
}

// Null when there is no main window or skin manager.
MvDrawNode* browserNode() {
    MvMainFrame* frame = g_mainFrame.load();
    MvSkinManager* manager = frame ? frame->getSkinManager() : nullptr;
    return manager ? manager->getNode(getNodeIdByName("browser"), -1) : nullptr;
}

// The track list nodes "playlist" and "sidelist" (null when missing): the control
// layer's skin manager, else the main window's.
MvNodePlaylist* listNode(const char* name) {
    // The control layer's manager is tried first.
    MvSkinManager* manager = getControlSkinManager();
    if (!manager) {
        MvMainFrame* frame = g_mainFrame.load();
        manager = frame ? frame->getSkinManager() : nullptr;
    }
    return manager ? dynamic_cast<MvNodePlaylist*>(manager->getNode(getNodeIdByName(name), -1)) : nullptr;
}

// Keys with a deck letter A..D at the end: the deck, or -1.
int deckOfSuffix(const char* name, const char* prefix) {
    // The name must be the prefix plus exactly one letter. "KeyLockB" gives 1, while "KeyLockE"
    // and "KeyLockAB" give -1.
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0 || std::strlen(name) != n + 1) return -1;
    const char c = name[n];
    return c >= 'A' && c <= 'D' ? c - 'A' : -1;
}

}  // namespace

// Takes effect at the next hooks() call, including calls already under way on other threads.
void setPreferenceNodeHooks(const MvPreferenceNodeHooks& newHooks) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_hooks = newHooks;
}

// Any output pointer may be null.
void getOpenedDeviceSelection(int* mainIndex, int* secondIndex, int* frames) {
    std::lock_guard<std::recursive_mutex> lock(g_deviceMutex);
    if (mainIndex) *mainIndex = g_openedMain;
    if (secondIndex) *secondIndex = g_openedSecond;
    if (frames) *frames = g_openedFrames;
}

// Decks outside 0..3 are ignored. With a live input on the deck, its remembered key lock is
// updated even while timecode runs.
void setDeckKeyLock(int deck, int value) {
    if (deck < 0 || deck > 3) return;
    CSoundSource* player = g_decks[deck];
    CLiveInputSource* input = g_deckInputs[deck];
    if (player) player->SetKeyLock(value != 0 ? 1 : 0);
    if (input) {
        input->RememberDeckKeyLock();
        // Timecode control keeps key lock off while it runs; it takes the setting back
        // when it ends.
        if (input->IsActive() && player) player->SetKeyLock(0);
    }
    // KEY shows the deck's key lock.
    const int shown = player ? (player->GetKeyLock() != 0 ? 1 : 0) : (value != 0 ? 1 : 0);
    // Without a player, the requested value is shown.
    nodeValue("deck_key_lock", deck, shown);
}

// Reads PitchRange from the current store, giving a symmetric slider. For example, choice 3 gives
// -1600..1600, and with no store or key the range is also ±1600.
void applyPitchRange(int deck) {
    int value = 3;
    MvPreferences* store = g_preferences.load();
    const int range = store && store->getInt("PitchRange", &value) ? pitchRangeOfPreference(value) : 1600;
    if (auto set = hooks().setNodeRange) set("deck_pitch", deck, -range, range);
}

// Applies the same range to decks 0..3. Each value is first set to 0, which lies inside all three
// possible ranges.
void applyCutoffFilterMode() {
    int mode = 2;
    MvPreferences* store = g_preferences.load();
    if (!store || !store->getInt("CutoffFilter", &mode)) mode = 2;
    int lo = 0, hi = 0;
    cutoffRangeOfPreference(mode, &lo, &hi);
    const MvPreferenceNodeHooks h = hooks();
    // Copies the hooks once, so all four decks use the same pair even if the hooks change
    // meanwhile.
    for (int d = 0; d < 4; ++d) {
        if (h.setNodeValue) h.setNodeValue("deck_cutoff_filter", d, 0);
        if (h.setNodeRange) h.setNodeRange("deck_cutoff_filter", d, lo, hi);
    }
}

// Dispatches on the key name and always returns 0. showPreferenceSteps and showPreferenceResults
// run for every name, including names no branch handles. The float argument is unused.
int onPreferenceChanged(MvPreferences* store, const char* name, int type, int value, float,
                        const char* stringValue, int fromDialog, int fromLoad) {
    if (!name) return 0;
    showPreferenceSteps(name, fromDialog);
    const char* text = stringValue ? stringValue : "";
    const bool on = value != 0;
    int deck = -1;

    // Sets the skin's button and, when turned on, starts automix once the decks are idle. The
    // global "autoDj" notification is sent in both cases.
    if (nameIs(name, "AutoMixOn")) {
        nodeValue("autodj", -1, on ? 1 : 0);
        if (on) startAutoMixWhenDecksIdle();
        notify("autoDj", value);
    } else if (nameIs(name, "AudioDevice")) {
        // Only string writes re-open devices. An integer written under the device key is ignored.
        if (type == kPreferenceString) applyMainDevice(store, text, fromLoad);
    } else if (nameIs(name, "AudioDevice2")) {
        if (type == kPreferenceString) applySecondDevice(store, text);
    } else if (nameIs(name, "ALatency")) {
        // The value is clamped to 1..90 here as well as by storedLatency.
        applyLatency(latencyWithinSlider(value));
    } else if (std::strncmp(name, "Routing", 7) == 0) {
        // Names that start with "Routing" but are not in the table do nothing.
        for (int k = 0; k < 15; ++k)
            if (nameIs(name, kRoutingKeys[k])) {
                applyRouting(k, value);
                break;
            }
    } else if (nameIs(name, "ShowHints")) {
        nodeValue("show_hints", -1, on ? 1 : 0);
        if (auto set = hooks().setShowHints) set(on);
        // Tooltips are switched on the GUI thread, and only when a wx application exists.
        if (wxTheApp) runOnGuiThread([on] { wxToolTip::Enable(on); });
    } else if (nameIs(name, "DisableCrossfaderAndVolumes")) {
        // The setting is stored inverted: a value of 0 turns internal mixing on.
        if (g_mixer) g_mixer->SetInternalMixing(value == 0 ? 1 : 0);
    } else if (nameIs(name, "HighQualityTimeStretch")) {
        forEachDeck([value](CSoundSource* d, int) { d->SetHighQualityTimeStretch(value); });
    } else if (nameIs(name, "SearchInMiddleOfWords")) {
        if (MvMusicDatabase* db = MvMusicDatabase::getInstance()) db->setSearchInMiddleOfWords(on);
    } else if (nameIs(name, "Random")) {
        nodeValue("random", -1, on ? 1 : 0);
    } else if (nameIs(name, "UserInterface")) {
        if (type == kPreferenceString) loadSkin(text);
    } else if (nameIs(name, "PitchRange")) {
        for (int d = 0; d < 4; ++d) applyPitchRange(d);
        notify("pitchRange", value);
    } else if (nameIs(name, "CutoffFilter")) {
        applyCutoffFilterMode();
    } else if (nameIs(name, "CrossfaderCurve")) {
        if (g_mixer) g_mixer->SetCrossfaderCurve(value, 0);
        // The label shows the localized name of the curve's range, for example "txt_normal" for
        // the default 50.
        const MvString curveName = getLanguageText(getTextIdByName(crossfaderCurveTextName(value)));
        if (auto set = hooks().setNodeText) set("cf_curve_val", -1, curveName.toStdString().c_str());
        nodeValue("cf_curve", -1, value);
    } else if ((deck = browserFolderOf(name)) >= 0) {
        controlBrowserSetFolderExpanded(browserNode(), deck, on);
    } else if ((deck = deckOfSuffix(name, "KeyLock")) >= 0) {
        setDeckKeyLock(deck, value);
    } else if (nameIs(name, "UserInterfaceFontAdjust")) {
        // The font adjustment zooms both track lists. Each display mode below reaches only its own
        // list.
        for (const char* list : {"playlist", "sidelist"})
            if (MvNodePlaylist* node = listNode(list)) node->setZoom(value, false);
    } else if (nameIs(name, "UserInterfaceDisplayModeCurrentList")) {
        if (MvNodePlaylist* node = listNode("playlist")) node->setViewMode(value);
    } else if (nameIs(name, "UserInterfaceDisplayModeSideList")) {
        if (MvNodePlaylist* node = listNode("sidelist")) node->setViewMode(value);
    } else if (nameIs(name, "RemainingTime")) {
        g_showRemainingTime.store(value);
    } else if (nameIs(name, "TimecodeType")) {
        // Applied to every deck input that exists, whether active or not.
        for (CLiveInputSource* input : g_deckInputs)
            if (input) input->SetTimecodeType(value);
    } else if (nameIs(name, "VideoEnabled")) {
        g_videoEnabled.store(value);
    } else if (nameIs(name, "Limiter")) {
        nodeValue("limiter", -1, on ? 1 : 0);
        if (g_limiter) {
            if (on) {
                // Reset before Activate, so an enable starts from a reset limiter.
                g_limiter->Reset();
                g_limiter->Activate();
            } else {
                g_limiter->Deactivate();
            }
        }
    } else if (nameIs(name, "UseSlipModeForLoops")) {
        forEachDeck([on](CSoundSource* d, int) { d->SetSlipLoopMode(on ? 1 : 0); });
        for (int d = 0; d < 4; ++d) nodeValue("deck_loop_mode", d, on ? 1 : 0);
    } else if (nameIs(name, "DetectMusicalKey")) {
        forEachDeck([on](CSoundSource* d, int) { d->SetDetectKey(on); });
        // Sets a flag only. The analyzer is rebuilt wherever g_recreateAnalyzer is read.
        g_recreateAnalyzer.store(true);
    } else if (nameIs(name, "UseOldBpmDetection")) {
        forEachDeck([on](CSoundSource* d, int) { d->SetOldBpmDetection(on); });
        g_recreateAnalyzer.store(true);
    } else if (nameIs(name, "UseAutoCueing")) {
        forEachDeck([on](CSoundSource* d, int) { d->SetAutoCue(on); });
    } else if (nameIs(name, "UseSoftAutoCueDetection")) {
        // Computes the thresholds once and passes them with the switch to every deck.
        float in = 0, out = 0;
        autoCueThresholds(on, &in, &out);
        forEachDeck([on, in, out](CSoundSource* d, int) { d->SetSoftAutoCue(on, in, out); });
    }
    showPreferenceResults(name);
    return 0;
}

// ---- the skin's nodes ----

namespace {

// Unlike listNode, uses only the main window's skin manager.
MvSkinManager* skinManager() {
    MvMainFrame* frame = g_mainFrame.load();
    return frame ? frame->getSkinManager() : nullptr;
}

// A name without an id (id 0 or below) gives null, as does a missing manager.
MvDrawNode* skinNode(const char* name, int deck) {
    MvSkinManager* manager = skinManager();
    const int id = getNodeIdByName(name);
    return manager && id > 0 ? manager->getNode(id, deck) : nullptr;
}

// Buttons show the switch, sliders and knobs the value; never with notification.
void skinNodeValue(const char* name, int deck, int value) {
    // A button shows any non-zero value as on. Anything controlButtonSetSwitch rejects gets the
    // number as a slider value.
    MvDrawNode* node = skinNode(name, deck);
    if (!node) return;
    if (!controlButtonSetSwitch(node, value != 0, false)) controlSliderSetValue(node, value, false);
}

void skinNodeRange(const char* name, int deck, int minimum, int maximum) {
    controlSliderSetRange(skinNode(name, deck), minimum, maximum);
}

void skinNodeText(const char* name, int deck, const char* text) { controlSetText(skinNode(name, deck), text); }

void skinHints(bool on) {
    // Stored atomically on the manager.
    if (MvSkinManager* manager = skinManager()) manager->hintsOn.store(on);
}

}  // namespace

// ---- createPreferences ----

int createPreferences(MvMainFrame* frame, const char* path) {
    // A second call returns 1 without creating anything. A null path returns 0 before any hook is
    // set.
    if (g_preferences.load()) return 1;
    if (!path) return 0;
    MvPreferenceNodeHooks nodeHooks;
    nodeHooks.setNodeValue = &skinNodeValue;
    nodeHooks.setNodeRange = &skinNodeRange;
    nodeHooks.setNodeText = &skinNodeText;
    nodeHooks.setNotification = &setNotification;
    nodeHooks.setShowHints = &skinHints;
    // The hooks are installed before the store exists, so values applied while loading reach the
    // skin and notifications.
    setPreferenceNodeHooks(nodeHooks);
    auto* store = new MvPreferences(path, &onPreferenceChanged);
    g_preferences.store(store);
    listSkinFolders();
    // Attached before the file is read, so loading shows every value in its control.
    createPreferencesDialog(frame, store);
    // Checked before load, to tell a missing file (a first run) from one that exists but could not
    // be read.
    const bool exists = MvFileSystem::fileExists(path);
    if (store->load()) {
        g_loadedStores.preferences.store(true);
    } else if (!exists) {
        g_loadedStores.preferences.store(true);
    } else {
        // Kept beside, so the settings of this run can be saved without losing it.
        const std::string broken = std::string(path) + ".broken-" + std::to_string(long(std::time(nullptr)));
        // After a successful rename, the path is free and the store counts as loaded. If the
        // rename fails, the loaded flag stays unset and the damage is noted with an empty name.
        if (std::rename(path, broken.c_str()) == 0) {
            debugLog("error: '%s' could not be read; kept as '%s'", path, broken.c_str());
            g_loadedStores.preferences.store(true);
            notePreferencesDamage(broken);
        } else {
            debugLog("error: '%s' could not be read; it is left as it is", path);
            notePreferencesDamage(std::string());
            // Closing the dialog saves its store: not over the file that could not be read.
            if (MvPreferencesDialog* dialog = getPreferencesDialog()) dialog->setPreferences(nullptr);
        }
    }
    // Defaults are registered after loading, from the default skin, device 0's name and the
    // localized no-audio text.
    char skin[MvSkinList::kKeyBufferSize] = {};
    getDefaultSkin(skin);
    char firstDevice[256] = {};
    getAudioDeviceName(0, firstDevice, sizeof(firstDevice));
    registerPreferenceDefaults(store, skin, firstDevice, noAudioText().c_str());
    return 1;
}
