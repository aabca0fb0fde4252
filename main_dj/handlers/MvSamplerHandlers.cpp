/*
 * Runs the eight sampler slots of the DJ screen. It binds skin nodes to slot handlers, turns
 * button, slider and dropdown events into calls on each slot's MvSamplerPlayer and the mixer, and
 * keeps the slot's labels in step. Every load goes through samplerLoadSlot, whether it comes from
 * the file chooser, a finished recording, a loop sent from a deck or sampler.xml: it unloads the
 * player, loads, then sets the beats dropdown, sliders, switches and waveform. Recording state
 * lives in per-slot flags, and stopping a recording hands the closing and loading to the shell
 * task worker. FLoadSampler and FSaveSampler read and write sampler.xml, and the settings wrappers
 * use shared flags so that an unreadable file is only overwritten after a slot changes.
 */
#include "main_dj/handlers/MvSamplerHandlers.h"

#include "main_dj/handlers/MvHandlerBinding.h"

#include "audio/CMvMixer.h"
#include "audio/CSoundSource.h"
#include "audio/MvSamplerPlayer.h"
#include "common/MvFileSystem.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvXml.h"
#include "gui/MvGuiThread.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvShellTasks.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// Set to the slot index at the start of samplerLoadSlot and back to -1 at its end; FSamplerSync
// tests it before showing its message.
std::atomic<int> g_samplerLoading{-1};

namespace {

constexpr int kSlots = 8;
// Monitor level sent to the slot's mixer channel while the monitor switch is on; off sends 0.
constexpr int kMonitorLevel = 110;
// Resonance passed with every filter setting, whatever the filter type.
constexpr float kFilterResonance = 0.707f;
// Longest path in bytes accepted for the xml file, a joined sample path and a saved sample path.
constexpr int kMaxPathBytes = 4095;
// Number of peak values requested for the position slider's waveform.
constexpr int kWaveformPoints = 1000;

// Per slot: a recording this program started and has not stopped yet.
std::atomic<bool> g_recording[kSlots];
// The Settings folder's sampler.xml: the start-up read was reached, it was read (or
// there was none), a slot changed afterwards, the read is running.
std::atomic<bool> g_settingsReadReached{false};
std::atomic<bool> g_settingsRead{false};
// Set by samplerLoadSlot on every load outside the settings read.
std::atomic<bool> g_slotsChanged{false};
std::atomic<bool> g_readingSettings{false};

// 0-based slot check: 0..7.
bool validSlot(int slot) { return slot >= 0 && slot < kSlots; }
// The deck argument -1 is used because sampler nodes belong to no deck.
MvDrawNode* slotNode(int firstId, int slot) { return getControlNode(firstId + slot, -1); }

void setSlotText(int firstId, int slot, const char* text) { controlSetText(slotNode(firstId, slot), text); }

// Rewinding with the stop makes the next play start from the sample's beginning.
void stop(MvSamplerPlayer* p) {
    p->SetPlaying(0);
    p->SetPosition(0.0);
}

// The mode is 0 when there is no preference store or no stored value. FSamplerPadPress reads it as
// follows: 0 toggles, 1 restarts, 2 plays while held.
int samplerMode() {
    int mode = 0;
    MvPreferences* store = getControlPreferences();
    if (!store || !store->getInt("SamplerMode", &mode)) mode = 0;
    return mode;
}

// The shown BPM is the sample's BPM times the current speed. For example, 120 at speed 1.05 shows
// 126, and a BPM below 1 shows "---".
void showBpm(int slot) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    char text[32];
    formatSamplerBpm(double(p->GetBPM()) * p->GetSpeed(), text, sizeof(text));
    setSlotText(nid_sampler1_bpm_val, slot, text);
}

// The pitch slider follows the player's speed (after a sync start the synchronised
// one); its value callback keeps that speed and refreshes the labels.
void pitchFollow(int slot) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    // The slider value is 10000 minus the speed in 1/10000 steps: speed 1.0 gives 0 and speed 0.95
    // gives 500.
    const int value = 10000 - int(std::lrint(p->GetSpeed() * 10000.0));
    controlSliderSetValue(slotNode(nid_sampler1_pitch, slot), value, false);
}

void openBeatsMenu(int slot) {
    if (auto* dropdown = dynamic_cast<MvNodeDropDown*>(slotNode(nid_dropdown_sampler1_beats, slot)))
        dropdown->openMenu();
}

// Dropdown item n from 1 to 7 selects 2^(n-1) beats, so 1 gives 1 beat and 7 gives 64; any other
// item is ignored.
void beatsStep(int slot, int item) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p || item < 1 || item > 7) return;
    p->SetBeats(1 << (item - 1));
    showBpm(slot);
}

// Inverse of beatsStep. It returns 0 for any count that is not a power of two from 1 to 64, such
// as 0, 3 or 128.
int beatsItem(int beats) {
    for (int i = 1; i <= 7; ++i)
        if (beats == 1 << (i - 1)) return i;
    return 0;
}

// ---- the handlers --------------------------------------------------------------------

void onPadRightPress(int, int slot, int, MvDrawNode*) {
    if (MvSamplerPlayer* p = samplerPlayer(slot)) stop(p);
}

// Fills callback slots that must hold a function but need no action.
void onNothing(int, int, int, MvDrawNode*) {}

void onLoop(int value, int slot, int, MvDrawNode*) {
    if (MvSamplerPlayer* p = samplerPlayer(slot)) p->SetLoop(value != 0 ? 1 : 0);
}

// Each slot has its own mixer channel, counted from kMixerChannelFirstSampler.
void onMonitor(int value, int slot, int, MvDrawNode*) {
    if (g_mixer && validSlot(slot))
        g_mixer->SetChannelMonitorLevel(kMixerChannelFirstSampler + slot, value != 0 ? kMonitorLevel : 0);
}

// The label shows the 0..127 slider value as a percentage, for example 64 gives 50.
void onVolume(int value, int slot, int, MvDrawNode*) {
    if (!validSlot(slot)) return;
    if (g_mixer) g_mixer->SetChannelVolume(kMixerChannelFirstSampler + slot, value);
    char text[16];
    std::snprintf(text, sizeof(text), "%d", samplerVolumePercent(value));
    setSlotText(nid_sampler1_vol_val, slot, text);
}

// The value is in 1/100 percent. A positive value slows the player relative to its base rate: 500
// at base rate 1.0 gives speed 0.95 and the label "-5.0 %". The BPM label then refreshes with the
// new speed.
void onPitch(int value, int slot, int, MvDrawNode*) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    p->SetSpeed(double(p->GetBaseRate()) * (1.0 - double(value) / 10000.0));
    char text[32];
    formatSamplerPitch(value, text, sizeof(text));
    setSlotText(nid_sampler1_pitch_val, slot, text);
    showBpm(slot);
}

// samplerFilterOf picks low or high pass and the frequency; the centre value 0 passes frequency
// -1.
void onFilter(int value, int slot, int, MvDrawNode*) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    bool lowPass = true;
    float frequency = -1.0f;
    samplerFilterOf(value, &lowPass, &frequency);
    p->SetFilter(lowPass ? 1 : 0, frequency, kFilterResonance);
}

// The beats menu is opened on the GUI thread, which is why the slot is captured by value.
void onBpmLabel(int, int slot, int, MvDrawNode*) {
    if (validSlot(slot)) runOnGuiThread([slot] { openBeatsMenu(slot); });
}

void onSlotMenu(int value, int slot, int, MvDrawNode*) {
    debugLog("dropdown_sampler%d (item %d): not implemented", slot + 1, value);
}

// Moves each slot's volume slider to the master value.
void onMasterVolume(int value, int, int, MvDrawNode*) {
    for (int s = 0; s < kSlots; ++s) controlSliderSetValue(slotNode(nid_sampler1_vol, s), value, false);
}

// ---- binding ---------------------------------------------------------------------------

void bindSlider(MvSkinManager* manager, int nodeId, int tag, MvNodeCallback change) {
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(nodeId, -1));
    if (!slider) return;
    slider->tag = tag;
    slider->onPress = change;
}

// The tag goes on any node with this id, but the release callback only on a text node.
void bindText(MvSkinManager* manager, int nodeId, int tag, MvNodeCallback release) {
    MvDrawNode* node = manager->getNode(nodeId, -1);
    if (!node) return;
    node->tag = tag;
    if (auto* text = dynamic_cast<MvNodeText*>(node)) text->onRelease = release;
}

// Unlike the other helpers, this looks the node up for a given deck, so each deck's copy of a
// dropdown can be bound.
void bindDropDown(MvSkinManager* manager, int nodeId, int deck, int tag, MvNodeCallback release) {
    auto* dropdown = dynamic_cast<MvNodeDropDown*>(manager->getNode(nodeId, deck));
    if (!dropdown) return;
    dropdown->tag = tag;
    dropdown->onRelease = release;
}

void setTag(MvSkinManager* manager, int nodeId, int tag) {
    if (MvDrawNode* node = manager->getNode(nodeId, -1)) node->tag = tag;
}

// A switch set with notification runs its handler; a button the skin draws as a plain
// button keeps no switch state, so the handler is called directly.
void setSwitchWithHandler(MvDrawNode* node, bool on, MvNodeCallback handler, int slot) {
    auto* button = dynamic_cast<MvNodeButton*>(node);
    if (button && (button->getIsSwitch() || !button->isVisible())) {
        button->setSwitch(on, true);
        return;
    }
    if (button) button->setSwitch(on, false);
    // The handler gets deck -1 and the 0/1 value a switch would have sent.
    handler(on ? 1 : 0, slot, -1, node);
}

// ---- sampler.xml -------------------------------------------------------------------------

bool strictInteger(const char* text) {
    if (!text) return false;
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    if (!*p) return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// An integer attribute as the reader takes it (-1 when absent), with a diagnostics
// line for a value that is no plain decimal number.
int readInt(xmlNodePtr node, const char* name, const char* file, int line) {
    bool found = false;
    xmlChar* raw = getXMLAttr(node, name, &found);
    // A missing attribute gives -1, which the callers' range checks and clamps then handle.
    if (!raw) return -1;
    const char* text = reinterpret_cast<const char*>(raw);
    // The value always comes from getXMLAttrInt; the text is checked only to decide whether to
    // log.
    const int value = getXMLAttrInt(node, name);
    if (!strictInteger(text)) {
        // The logged text is cut to 40 bytes.
        std::string shown(text, std::min<size_t>(std::strlen(text), 40));
        debugLog("%s line %d: \"%s\" is not a number ('%s'), read as %d", file, line, name, shown.c_str(), value);
    }
    xmlFree(raw);
    return value;
}

// A missing attribute reads as false. A false value is logged unless the text is "0", "false" or
// "no", case-insensitive.
bool readBool(xmlNodePtr node, const char* name, const char* file, int line) {
    bool found = false;
    xmlChar* raw = getXMLAttr(node, name, &found);
    if (!raw) return false;
    const std::string text(reinterpret_cast<const char*>(raw));
    xmlFree(raw);
    const bool value = getXMLAttrBool(node, name);
    if (!value && text != "0" && strcasecmp(text.c_str(), "false") != 0 && strcasecmp(text.c_str(), "no") != 0)
        debugLog("%s line %d: \"%s\" is not a switch value ('%s'), read as 0", file, line, name,
                 text.substr(0, 40).c_str());
    return value;
}

// Splits at '/' and returns true if any part is exactly "..". For example, "a/../b" and "../x" are
// true, while "a..b" and "..." are false. Because the loop runs while start <= size, an empty last
// part is checked too.
bool hasParentStep(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// The sample path of a "file" attribute, or empty (logged) when it is refused: inside
// a base folder only relative paths without ".." steps; without one only absolute paths.
std::string samplePathOf(const std::string& base, const std::string& file, const char* xml, int line) {
    if (file.empty()) {
        debugLog("%s line %d: no \"file\"; line skipped", xml, line);
        return std::string();
    }
    if (!base.empty() && (file[0] == '/' || hasParentStep(file))) {
        debugLog("%s line %d: file '%s' leads out of %s; line skipped", xml, line, file.substr(0, 200).c_str(),
                 base.c_str());
        return std::string();
    }
    if (base.empty() && file[0] != '/') {
        debugLog("%s line %d: file '%s' is not an absolute path; line skipped", xml, line,
                 file.substr(0, 200).c_str());
        return std::string();
    }
    // The base is joined without a separator, so it must already end in '/', as
    // loadDefaultSamplerContent makes sure.
    std::string path = base + file;
    // The limit applies to the joined path, not just the attribute.
    if (path.size() > size_t(kMaxPathBytes)) {
        debugLog("%s line %d: file path of %zu bytes is too long; line skipped", xml, line, path.size());
        return std::string();
    }
    return path;
}

// True when the text survives an XML attribute unchanged: valid UTF-8 without control
// characters other than tab, line feed and carriage return, and no U+FFFE / U+FFFF.
bool storableInXml(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t code = 0;
        // Lead bytes C2..DF start two-byte sequences. C0, C1, F5..FF and stray continuation bytes
        // fall to the refusal below.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // All continuation bytes must lie inside the text; a sequence cut off at the end is
        // refused.
        if (i + size_t(extra) >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + size_t(k)] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i + size_t(k)] & 0x3F);
        }
        // Refuses overlong three- and four-byte forms, surrogates (for example ED A0 80 decodes to
        // D800) and code points above 10FFFF. Two-byte overlongs never get here because the lead
        // byte starts at C2.
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) || code == 0xFFFE || code == 0xFFFF)
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

// One accepted <sample> element: 1-based slot, joined path, raw integer values (-1 when absent)
// and the source line used in messages.
struct SlotLine {
    int index;
    std::string path;
    int volume, pitch, beats;
    bool sync, loop;
    int line;
};

}  // namespace

// ---- texts -------------------------------------------------------------------------------

void formatSamplerPitch(int value, char* out, int size) {
    if (!out || size <= 0) return;
    // Zero has no decimals; any other value shows one truncated decimal with the sign flipped,
    // since positive values slow the player. For example, -1234 shows "12.3 %" and 500 shows "-5.0
    // %".
    if (value == 0) {
        std::snprintf(out, size_t(size), "0 %%");
        return;
    }
    const long long a = std::llabs(static_cast<long long>(value));
    std::snprintf(out, size_t(size), value < 0 ? "%lld.%lld %%" : "-%lld.%lld %%", a / 100, (a / 10) % 10);
}

void formatSamplerBpm(double bpm, char* out, int size) {
    if (!out || size <= 0) return;
    // NaN fails the >= 1 test and infinity fails isfinite, so both show "---".
    if (!(bpm >= 1.0) || !std::isfinite(bpm)) {
        std::snprintf(out, size_t(size), "---");
        return;
    }
    // Capping at 1e9 before rounding keeps the value inside the range of long.
    std::snprintf(out, size_t(size), "%ld", long(std::lround(std::min(bpm, 1e9))));
}

// Maps 0..127 to whole percent: 127 gives 100 and 64 gives 50 (50.39 rounded).
int samplerVolumePercent(int value) { return int(std::lround(double(value) * 100.0 / 127.0)); }

// Negative values give low pass at 1.106^(value+99), positive values high pass at
// 1.106^(value+34), and 0 low pass with frequency -1. For example, -99 gives frequency 1.0. Null
// output pointers are skipped.
void samplerFilterOf(int value, bool* lowPass, float* frequency) {
    bool lp = true;
    double f = -1.0;
    if (value < 0) {
        f = std::pow(1.106, double(value) + 99.0);
    } else if (value > 0) {
        lp = false;
        f = std::pow(1.106, double(value) + 34.0);
    }
    if (lowPass) *lowPass = lp;
    if (frequency) *frequency = float(f);
}

// Builds folder/sample-<month><day>-<hhmmss>-<slot>.wav from local time. The first name found free
// is used, trying ".wav", then "-2.wav", and so on up to "-999.wav". The result is empty when
// localtime fails or every name is taken. The slot number is written as given, 0-based.
MvString samplerRecordingPath(const MvString& folder, int slot) {
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return MvString();
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%s%02d-%02d%02d%02d", kMonths[std::clamp(local.tm_mon, 0, 11)],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string base = folder.toStdString();
    if (!base.empty() && base.back() != '/') base += '/';
    base += "sample-" + std::string(stamp) + "-" + std::to_string(slot);
    for (int n = 1; n < 1000; ++n) {
        const std::string path = n == 1 ? base + ".wav" : base + "-" + std::to_string(n) + ".wav";
        struct stat info;
        // lstat counts any existing entry as taken, including a link whose target is missing.
        if (lstat(path.c_str(), &info) != 0) return MvString(path.c_str());
    }
    return MvString();
}

// ---- the handlers ------------------------------------------------------------------------

void FSamplerPadPress(int, int slot, int, MvDrawNode*) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    switch (samplerMode()) {
    case 0:
        if (p->IsPlaying())
            stop(p);
        else
            p->SetPlaying(1);
        break;
    case 1:
        p->SetPosition(0.0);
        p->SetPlaying(1);
        break;
    case 2:
        p->SetPlaying(1);
        break;
    default:
        break;
    }
    pitchFollow(slot);
}

// An empty slot opens the file chooser on release, so clicking an unloaded pad asks for a sample.
void FSamplerPadRelease(int, int slot, int, MvDrawNode* node) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    if (samplerMode() == 2) stop(p);
    if (!p->IsLoaded()) FSamplerLoadChooser(-1, slot, -1, node);
}

void FSamplerStopSlot(int, int slot, int, MvDrawNode*) {
    if (MvSamplerPlayer* p = samplerPlayer(slot)) stop(p);
}

// Restarts from the beginning whatever the mode. It is bound with FSamplerStopSlot on release, so
// it plays only while held.
void FSamplerInstantPress(int, int slot, int, MvDrawNode*) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    p->SetPosition(0.0);
    p->SetPlaying(1);
    pitchFollow(slot);
}

// Playback stops before the dialog opens. The chosen file loads with volume 127, pitch 0, no
// beats, and sync and loop off.
void FSamplerLoadChooser(int, int slot, int, MvDrawNode*) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    p->SetPlaying(0);
    const MvString wildcard = uiText("txt_all_supported_files") + MvString("|*.mp3;*.wav;*.aif;*.m4a;*.wma;*.ogg");
    askUserOpenFiles(uiText("txt_load_sample_title"), wildcard, false, MvString(),
                 [slot](const std::vector<MvString>& chosen) {
                     // Cancelling, or an empty first name, leaves the slot untouched.
                     if (chosen.empty() || chosen.front().isEmpty()) return;
                     samplerLoadSlot(slot, chosen.front(), nullptr, -1, 127, 0, 0, false, false);
                 });
}

namespace {
// Starts recording into the slot (its sample is unloaded); the record switch shows
// whether it runs.
void samplerStartRecording(int slot) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    // A second start while this program records into the slot is ignored.
    if (!p || g_recording[slot].load()) return;
    MvDrawNode* rec = slotNode(nid_sampler1_rec, slot);
    // A recording still being finished ends before the next one starts.
    waitForShellTasks();
    p->SetPlaying(0);
    const MvString path = samplerRecordingPath(getControlFolder(MvControlFolder::samples), slot);
    // An empty name or a refused start leaves the switch off and the flag unset.
    if (path.isEmpty() || !p->SetRecording(1, path)) {
        debugLog("sampler %d: recording into '%s' could not start", slot + 1, path.toStdString().c_str());
        controlButtonSetSwitch(rec, false, false);
        return;
    }
    g_recording[slot].store(true);
    controlButtonSetSwitch(rec, true, false);
}
}  // namespace

void FSamplerRecord(int value, int slot, int, MvDrawNode*) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    MvDrawNode* rec = slotNode(nid_sampler1_rec, slot);
    if (value != 0) {
        if (g_recording[slot].load()) return;  // already recording
        if (p->IsLoaded()) {
            // The switch shows off until the answer; OK starts the recording then.
            controlButtonSetSwitch(rec, false, false);
            askUserOkCancel(MvString("Are you sure you want to unload the current sample and start recording?"),
                        MvString("Confirm recording"), [slot](bool yes) {
                            if (yes) samplerStartRecording(slot);
                        });
            return;
        }
        samplerStartRecording(slot);
        return;
    }
    // Off: only a recording this program runs ends and becomes the slot's sample; a
    // switch-off without one keeps the slot as it is.
    if (!g_recording[slot].exchange(false)) return;
    // Closing the file and decoding it take long: the task worker does it, never the
    // render thread (the tick ends a recording at ten seconds) nor the GUI thread.
    postShellTask([slot] {
        MvSamplerPlayer* recorder = samplerPlayer(slot);
        if (!recorder) return;
        recorder->SetRecording(0, MvString());
        // The finished file loads with the same defaults as a chosen file.
        samplerLoadSlot(slot, recorder->GetRecordingFileName(), nullptr, -1, 127, 0, 0, false, false);
    });
}

// Sync can stay on only when the sample has a BPM above 0; otherwise the player flag and the
// switch are both turned back off.
void FSamplerSync(int value, int slot, int, MvDrawNode*) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    p->SetSync(value != 0 ? 1 : 0);
    // Nothing more to do when sync was switched off or the BPM is known.
    if (value == 0 || p->GetBPM() > 0.0f) return;
    if (g_samplerLoading.load() != -1) showUserMessage(uiText("txt_please_set_bpm_first"), MvString(""));
    // The player's flag goes off with the switch: a slot shown without sync neither
    // syncs nor is stored with sync on.
    p->SetSync(0);
    controlButtonSetSwitch(slotNode(nid_sampler1_sync, slot), false, false);
}

void FSamplerBeats(int value, int slot, int, MvDrawNode*) { beatsStep(slot, value); }

// value is the target slot 1..8 from the deck's send-loop dropdown. Both dropdowns are reset to
// item 0 first, so the menu acts as a command. The loop is copied as stereo frames starting at its
// display start.
void FSendLoopToSampler(int value, int, int deck, MvDrawNode*) {
    if (deck < 0 || deck > 3) return;
    for (int id : {nid_dropdown_send_loop_to, nid_dropdown_send_loop_to2})
        if (auto* dropdown = dynamic_cast<MvNodeDropDown*>(getControlNode(id, deck))) dropdown->selectItem(0, false);
    CSoundSource* source = g_decks[deck];
    if (value <= 0 || value > kSlots || !source) return;
    const int n = source->GetLoopLength();
    if (n <= 0) return;
    bool active = false;
    int start = 0;
    source->GetDisplayLoop(&active, nullptr, &start, nullptr);
    const int l = source->GetLoopBeats();
    int beats = 0, repeat = 1;
    bool sync = true;
    // The loop length is in 1/64 beats. For example, 256 gives 4 beats played once. Loops shorter
    // than a beat become 1 beat repeated: 16 repeats 4 times and 32 twice, while 48 gives 64/48 =
    // 1 repeat.
    if (l >= 64) {
        beats = l / 64;
    } else if (l > 0) {
        beats = 1;
        repeat = 64 / l;
    } else {
        // No length in 1/64 beats (a loop shorter than that, or no beat length): the
        // loop goes over as it is, without beats or sync.
        debugLog("send loop of deck %d: the loop of %d frames has no length in beats; it is sent without beats",
                 deck + 1, n);
        sync = false;
    }
    // Frames after repeating: a 3000-frame loop repeated 4 times gives 12000.
    const long long total = static_cast<long long>(n) * repeat;
    if (total > MvSamplerPlayer::kMaxFrames) {
        debugLog("send loop of deck %d: %lld frames do not fit a sample", deck + 1, total);
        static const float kNone[2] = {0.0f, 0.0f};
        // The slot is still reset through samplerLoadSlot, with the oversize count and a two-value
        // buffer in place of frames.
        samplerLoadSlot(value - 1, MvString(), kNone, int(std::min<long long>(total, 0x7fffffff)), 102, 0, beats,
                        sync, true);
        return;
    }
    // Two floats per frame. Each repeat copies the first n frames into the next block of n frames.
    std::vector<float> buffer(size_t(total) * 2);
    source->CopyFrames(buffer.data(), start, n);
    for (int r = 1; r < repeat; ++r)
        std::copy(buffer.begin(), buffer.begin() + size_t(n) * 2, buffer.begin() + size_t(n) * 2 * size_t(r));
    // Sent loops load at volume 102 with loop on.
    samplerLoadSlot(value - 1, MvString(), buffer.data(), int(total), 102, 0, beats, sync, true);
}

// ---- the slot ----------------------------------------------------------------------------

void samplerLoadSlot(int slot, const MvString& path, const float* frames, int count, int volume, int pitch,
                     int beats, bool sync, bool loop) {
    // With frames, count stereo frames are loaded from the buffer; otherwise the file at path is
    // decoded. The UI follows in this order: name, beats, BPM, position, volume, pitch, record
    // switch, loop, sync, waveform.
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p) return;
    g_samplerLoading.store(slot);
    // Loads made during the start-up settings read do not count as slot changes for
    // saveSamplerSettings.
    if (!g_readingSettings.load()) g_slotsChanged.store(true);
    p->SetPlaying(0);
    // Stopping and unloading first means a failed load leaves an empty slot labelled "error".
    p->Unload();
    std::string name;
    if (frames) {
        const bool ok = count >= 1 && count <= MvSamplerPlayer::kMaxFrames && p->LoadFromBuffer(frames, count);
        name = ok ? "loop" : "error";
    } else {
        // Only a regular file: a pipe or a device would block the decoder for good.
        const std::string path8 = path.toStdString();
        struct stat info;
        const bool regular = !path8.empty() && stat(path8.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        if (!regular) debugLog("sampler %d: '%s' is no readable file", slot + 1, path8.c_str());
        name = regular && p->LoadFile(path) ? path.getName().toStdString() : "error";
    }
    setSlotText(nid_sampler1_name, slot, name.c_str());

    // Selecting the dropdown item with notification runs FSamplerBeats. Without a dropdown, or
    // with an item past its items, beatsStep runs directly. Item 0 is ignored there, so the
    // player's beats are then not set.
    const int item = beatsItem(beats);
    auto* dropdown = dynamic_cast<MvNodeDropDown*>(slotNode(nid_dropdown_sampler1_beats, slot));
    if (dropdown && item < dropdown->getItemCount())
        dropdown->selectItem(item, true);
    else
        beatsStep(slot, item);
    showBpm(slot);

    controlSliderSetValue(slotNode(nid_sampler1_pos, slot), 0, false);
    MvDrawNode* volumeNode = slotNode(nid_sampler1_vol, slot);
    // When the slider does not take the value, the handler runs directly with the value clamped to
    // 0..127.
    if (!controlSliderSetValue(volumeNode, volume, true)) onVolume(std::clamp(volume, 0, 127), slot, -1, nullptr);
    MvDrawNode* pitchNode = slotNode(nid_sampler1_pitch, slot);
    // Likewise, pitch is clamped to -5000..5000 for the direct call.
    if (!controlSliderSetValue(pitchNode, pitch, true)) onPitch(std::clamp(pitch, -5000, 5000), slot, -1, nullptr);

    // A freshly loaded slot shows no recording.
    controlButtonSetSwitch(slotNode(nid_sampler1_rec, slot), false, false);
    setSwitchWithHandler(slotNode(nid_sampler1_loop, slot), loop, &onLoop, slot);
    // Sync comes after beats and BPM are set, so FSamplerSync sees the new sample's BPM when it
    // checks it.
    setSwitchWithHandler(slotNode(nid_sampler1_sync, slot), sync, &FSamplerSync, slot);

    if (auto* position = dynamic_cast<MvNodeSliderKnob*>(slotNode(nid_sampler1_pos, slot))) {
        std::vector<float> peaks(kWaveformPoints);
        // The slider gets no waveform when the player returns no peaks.
        const int got = p->CopyPeaks(peaks.data(), kWaveformPoints);
        position->setWaveform(got > 0 ? peaks.data() : nullptr, got);
    }
    g_samplerLoading.store(-1);
}

// Works in two passes. First every <sample> child is checked and its values kept; after the file
// is closed, only each slot's last accepted line loads. The result is false only for a bad xml
// path or a file that cannot be opened; skipped lines still give true. Slots not named in the file
// keep their content.
bool FLoadSampler(const MvString& xmlPath, const MvString& baseFolder) {
    const std::string path = xmlPath.toStdString();
    if (path.empty() || path.size() > size_t(kMaxPathBytes)) return false;
    xmlDocPtr doc = nullptr;
    xmlNodePtr node = nullptr;
    if (!openXMLFile(path.c_str(), "sampler", &doc, &node, true, false)) return false;
    const std::string base = baseFolder.toStdString();
    const char* xml = path.c_str();

    std::vector<SlotLine> lines;
    // last[i] is the position in lines of the latest accepted line for slot i+1, or -1 if there is
    // none.
    int last[kSlots];
    std::fill(std::begin(last), std::end(last), -1);
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || !node->name ||
            std::strcmp(reinterpret_cast<const char*>(node->name), "sample") != 0)
            continue;
        const int line = int(xmlGetLineNo(node));
        const int index = readInt(node, "index", xml, line);
        // A missing index reads as -1 and is refused here like any out-of-range number.
        if (index < 1 || index > kSlots) {
            debugLog("%s line %d: index %d is not a sampler 1..8; line skipped", xml, line, index);
            continue;
        }
        SlotLine entry;
        entry.index = index;
        entry.line = line;
        entry.path = samplePathOf(base, getXMLAttrString(node, "file").toStdString(), xml, line);
        // A refused path drops the whole line, so an earlier accepted line for that slot still
        // counts.
        if (entry.path.empty()) continue;
        entry.loop = readBool(node, "loop", xml, line);
        entry.sync = readBool(node, "autosync", xml, line);
        entry.beats = readInt(node, "beats", xml, line);
        entry.pitch = readInt(node, "pitch", xml, line);
        entry.volume = readInt(node, "volume", xml, line);
        if (last[index - 1] >= 0)
            debugLog("%s line %d: sampler %d named again; the earlier line %d is left out", xml, line, index,
                     lines[size_t(last[index - 1])].line);
        last[index - 1] = int(lines.size());
        lines.push_back(std::move(entry));
    }
    closeXMLFile(doc);
    // Each slot takes its last line: what loading them all in turn would leave, without
    // decoding (or asking) once per repeated line.
    for (size_t i = 0; i < lines.size(); ++i) {
        const SlotLine& e = lines[i];
        if (last[e.index - 1] != int(i)) continue;
        samplerLoadSlot(e.index - 1, MvString(e.path.c_str()), nullptr, 0, e.volume, e.pitch, e.beats, e.sync,
                        e.loop);
    }
    return true;
}

// Writes one line per loaded slot that reports a usable file name. Pitch and volume come from the
// sliders; without a volume slider, volume comes from the mixer channel, or 127 without a mixer.
// The file is committed once at the end, and the result is false if creating or committing it
// fails.
bool FSaveSampler(const MvString& xmlPath) {
    MvSafeFileWriter out;
    if (!writeXMLHeader(out, xmlPath)) {
        debugLog("error: %s could not be created", xmlPath.toStdString().c_str());
        return false;
    }
    out << "<sampler version=\"2\">\n";
    for (int s = 0; s < kSlots; ++s) {
        MvSamplerPlayer* p = samplerPlayer(s);
        if (!p || !p->IsLoaded()) continue;
        const std::string file = p->GetFileName().toStdString();
        if (file.empty()) continue;
        if (file.size() > size_t(kMaxPathBytes)) {
            debugLog("sampler %d: path of %zu bytes not saved", s + 1, file.size());
            continue;
        }
        // A name the file could not hold unchanged would come back as another path.
        if (!storableInXml(file)) {
            debugLog("sampler %d: the path is no valid UTF-8 text; not saved", s + 1);
            continue;
        }
        int pitch = 0, volume = 0;
        if (!controlSliderValue(slotNode(nid_sampler1_pitch, s), &pitch)) pitch = 0;
        if (!controlSliderValue(slotNode(nid_sampler1_vol, s), &volume))
            volume = g_mixer ? g_mixer->GetChannelVolume(kMixerChannelFirstSampler + s) : 127;
        out << "<sample index=\"" << std::to_string(s + 1) << "\" file=\"" << escapeXMLText(file) << "\" beats=\""
            << std::to_string(p->GetBeats()) << "\" autosync=\"" << (p->GetSync() ? "1" : "0") << "\" loop=\""
            << (p->GetLoop() ? "1" : "0") << "\" pitch=\"" << std::to_string(pitch) << "\" volume=\""
            << std::to_string(volume) << "\" />\n";
    }
    out << "</sampler>\n";
    if (!out.commit()) {
        debugLog("error: %s could not be written", xmlPath.toStdString().c_str());
        return false;
    }
    return true;
}

// With an empty base, only absolute sample paths are accepted. g_readingSettings is set around the
// read so its loads do not count as slot changes. A missing file counts as read, so it may be
// created later.
void loadSamplerSettings(const MvString& settingsFolder) {
    const MvString path = settingsFolder + MvString("sampler.xml");
    g_readingSettings.store(true);
    const bool exists = MvFileSystem::fileExists(path);
    const bool read = FLoadSampler(path, MvString());
    g_readingSettings.store(false);
    g_settingsRead.store(read || !exists);
    g_settingsReadReached.store(true);
    if (exists && !read)
        debugLog("error: %s could not be read; it is kept until a slot changes", path.toStdString().c_str());
}

// Does nothing before loadSamplerSettings has run. An unreadable file is kept until a slot
// changes.
void saveSamplerSettings(const MvString& settingsFolder) {
    if (!g_settingsReadReached.load()) return;
    if (!g_settingsRead.load() && !g_slotsChanged.load()) {
        debugLog("sampler.xml left as it is (it could not be read and no slot changed)");
        return;
    }
    FSaveSampler(settingsFolder + MvString("sampler.xml"));
}

// Relative sample paths in the folder's sampler.xml resolve inside that folder, which gets a
// trailing '/' first.
void loadDefaultSamplerContent(const MvString& samplesFolder) {
    MvString base = samplesFolder;
    const std::string text = base.toStdString();
    if (!text.empty() && text.back() != '/') base = base + MvString("/");
    FLoadSampler(base + MvString("sampler.xml"), base);
}

// Ends a recording this program runs once it reaches ten seconds. Switching the record button off
// with notification reaches FSamplerRecord(0), which clears the flag.
void samplerTickRecording(int slot) {
    MvSamplerPlayer* p = samplerPlayer(slot);
    if (!p || !g_recording[slot].load() || p->GetRecordingSeconds() < 10.0f) return;
    controlButtonSetSwitch(slotNode(nid_sampler1_rec, slot), false, true);
    // A record button that the skin draws as a plain button takes no switch state:
    // the recording ends all the same.
    if (g_recording[slot].load()) FSamplerRecord(0, slot, -1, nullptr);
}

// ---- start-up -------------------------------------------------------------------------------

void bindSamplerHandlers(MvSkinManager* manager) {
    if (!manager) return;
    for (int s = 0; s < kSlots; ++s) {
        bindButton(manager, nid_sampler1_play + s, -1, &FSamplerPadPress, &FSamplerPadRelease, &onPadRightPress,
                   &onNothing, s);
        // The position slider stands in for the play pad: its callback fields carry the
        // button-mode events listed beside them.
        if (auto* position = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(nid_sampler1_pos + s, -1))) {
            position->tag = s;
            position->onPress = nullptr;
            position->onRelease = &onNothing;
            position->onRightRelease = &FSamplerPadPress;      // button mode: left down
            position->onMove = &FSamplerPadRelease;            // button mode: left up
            position->onDoubleClick = &onPadRightPress;        // button mode: right down
            position->onButtonRightRelease = &onNothing;       // button mode: right up
            position->onButtonDoubleClick = &FSamplerLoadChooser;
        }
        bindButton(manager, nid_sampler1_instant + s, -1, &FSamplerInstantPress, &FSamplerStopSlot, nullptr, nullptr, s);
        bindButton(manager, nid_sampler1_stop + s, -1, &FSamplerStopSlot, nullptr, nullptr, nullptr, s);
        bindButton(manager, nid_sampler1_loop + s, -1, &onLoop, nullptr, nullptr, nullptr, s);
        bindButton(manager, nid_sampler1_load + s, -1, nullptr, &FSamplerLoadChooser, nullptr, nullptr, s);
        bindText(manager, nid_sampler1_name + s, s, &FSamplerLoadChooser);
        bindButton(manager, nid_sampler1_rec + s, -1, nullptr, &FSamplerRecord, nullptr, nullptr, s);
        bindButton(manager, nid_sampler1_sync + s, -1, nullptr, &FSamplerSync, nullptr, nullptr, s);
        bindButton(manager, nid_sampler1_monitor + s, -1, &onMonitor, nullptr, nullptr, nullptr, s);
        bindSlider(manager, nid_sampler1_vol + s, s, &onVolume);
        bindSlider(manager, nid_sampler1_pitch + s, s, &onPitch);
        bindSlider(manager, nid_sampler1_filter + s, s, &onFilter);
        bindText(manager, nid_sampler1_bpm_val + s, s, &onBpmLabel);
        setTag(manager, nid_sampler1_vol_val + s, s);
        setTag(manager, nid_sampler1_pitch_val + s, s);
        bindDropDown(manager, nid_dropdown_sampler1_beats + s, -1, s, &FSamplerBeats);
        bindDropDown(manager, nid_dropdown_sampler1 + s, -1, s, &onSlotMenu);
    }
    // The master volume slider has tag 0; its handler ignores the slot.
    bindSlider(manager, nid_sampler_master_volume, 0, &onMasterVolume);
    // The send-loop dropdowns exist once per deck 0..3, so the deck reaches FSendLoopToSampler
    // through the callback's deck argument.
    for (int d = 0; d < 4; ++d) {
        bindDropDown(manager, nid_dropdown_send_loop_to, d, 0, &FSendLoopToSampler);
        bindDropDown(manager, nid_dropdown_send_loop_to2, d, 0, &FSendLoopToSampler);
    }
}

// Turns the slot's monitor on through the switch, or directly through onMonitor when the skin's
// button keeps no switch state.
void switchOnSamplerMonitor(MvSkinManager* manager, int slot) {
    if (!manager || !validSlot(slot)) return;
    setSwitchWithHandler(manager->getNode(nid_sampler1_monitor + slot, -1), true, &onMonitor, slot);
}
