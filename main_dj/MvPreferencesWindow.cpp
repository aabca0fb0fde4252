/*
 * Builds and drives the Preferences dialog, always on the GUI thread. Creation fills the skin,
 * device, routing, timecode and controller lists, binds each preference key to a control id
 * through kBindings, and keeps one dialog pointer that destruction clears again. The apply path
 * calls showPreferenceSteps and showPreferenceResults from the writer's thread. Each copies the
 * key and queues work on the GUI thread, which re-reads the store, rewrites slider labels and
 * refills the routing lists after a device change. After the re-open it shows the measured latency
 * and the master FX note.
 */
#include "main_dj/MvPreferencesWindow.h"

#include "common/MvLanguage.h"
#include "control/MvHardwareController.h"
#include "control/MvPublishedControllers.h"
#include "gui/MvGuiThread.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvPreferencesDialog.h"
#include "gui/MvSkinList.h"
#include "gui/MvWxStrings.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvPreferenceApply.h"
#include "main_dj/handlers/MvWindowHandlers.h"
#include "main_dj/tables/MvNodeTables.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Only the GUI thread reads or writes it.
MvPreferencesDialog* g_dialog = nullptr;
// Makes the dialog centre only on its first show after each creation; createPreferencesDialog
// resets it.
bool g_centred = false;

// Finds the child window by id and casts it with a type check, so the result is null when the
// dialog is null, the id is absent or the window is of another type; every caller tests the result
// before use.
template <class T>
T* control(MvPreferencesDialog* dialog, int id) {
    return dialog ? wxDynamicCast(dialog->FindWindow(id), T) : nullptr;
}

void setLabel(MvPreferencesDialog* dialog, int id, const std::string& text) {
    if (auto* label = control<wxStaticText>(dialog, id)) label->SetLabel(wxStringFromUTF8(text.c_str()));
}

// Replaces every entry of the list, converting each UTF-8 string for the toolkit.
void setEntries(wxItemContainer* list, const std::vector<std::string>& entries) {
    list->Clear();
    for (const std::string& entry : entries) list->Append(wxStringFromUTF8(entry.c_str()));
}

// One preference key, the id of the control that shows it, and the bind kind passed to
// bindControl.
struct Binding {
    const char* key;
    int id;
    int kind;
};

// bindControl is called in this order when the dialog is created.
const Binding kBindings[] = {
    {"UserInterface", 10037, kBindChoiceText},
    {"ShowHints", 10038, kBindCheckBox},
    {"ResetDeckAfterLoad", 10039, kBindCheckBox},
    {"ResetPitchAfterAutoMix", 10040, kBindCheckBox},
    {"BeatMatchingWhenAutoMix", 10041, kBindCheckBox},
    {"UseSlowPitchReset", 10042, kBindCheckBox},
    {"RememberHistory", 10043, kBindCheckBox},
    {"RememberSongEq", 10044, kBindCheckBox},
    {"UseAutoGain", 10045, kBindCheckBox},
    {"UseAutoCueing", 10046, kBindCheckBox},
    {"UseSoftAutoCueDetection", 10047, kBindCheckBox},
    {"UseSlipModeForLoops", 10048, kBindCheckBox},
    {"UseOldBpmDetection", 10049, kBindCheckBox},
    {"HighQualityTimeStretch", 10050, kBindCheckBox},
    {"SearchInMiddleOfWords", 10051, kBindCheckBox},
    {"DetectMusicalKey", 10052, kBindCheckBox},
    {"AutoMixFadeTime", 10054, kBindSlider},
    {"AutoMixLimitTrack", 10057, kBindSlider},
    {"PitchRange", 10060, kBindSlider},
    {"CutoffFilter", 10063, kBindSlider},
    {"KeyStepperSemitone", 10066, kBindSlider},
    {"CrossfaderCurve", 10069, kBindSlider},
    {"SamplerMode", 10072, kBindSlider},
    {"AudioDevice", 10002, kBindChoiceText},
    {"ALatency", 10004, kBindSlider},
    {"RoutingOutDeckA", 10008, kBindChoiceIndex},
    {"RoutingOutDeckB", 10010, kBindChoiceIndex},
    {"RoutingOutDeckC", 10012, kBindChoiceIndex},
    {"RoutingOutDeckD", 10014, kBindChoiceIndex},
    {"RoutingOutSamplerMic", 10016, kBindChoiceIndex},
    {"RoutingOutHeadphones", 10018, kBindChoiceIndex},
    {"RoutingInDeckA", 10020, kBindChoiceIndex},
    {"RoutingInDeckB", 10022, kBindChoiceIndex},
    {"RoutingInDeckC", 10024, kBindChoiceIndex},
    {"RoutingInDeckD", 10026, kBindChoiceIndex},
    {"RoutingInMicrophone", 10028, kBindChoiceIndex},
    {"DisableCrossfaderAndVolumes", 10029, kBindCheckBox},
    {"AudioDevice2", 10032, kBindChoiceText},
    {"TimecodeType", 10128, kBindChoiceIndex},
    {"BroadcastType", 10150, kBindChoiceIndex},
    {"BroadcastHost", 10152, kBindText},
    {"BroadcastPort", 10153, kBindText},
    {"BroadcastUser", 10154, kBindText},
    {"BroadcastPass", 10155, kBindText},
    {"BroadcastMount", 10156, kBindText},
    {"BroadcastEncFormat", 10157, kBindChoiceIndex},
    {"BroadcastEncBitrate", 10158, kBindChoiceIndex},
    {"BroadcastEncChannels", 10159, kBindChoiceIndex},
    {"BroadcastStreamName", 10160, kBindText},
    {"BroadcastStreamDesc", 10161, kBindText},
    {"BroadcastStreamWeb", 10162, kBindText},
    {"BroadcastStreamGenre", 10163, kBindText},
    {"BroadcastUpdateMetadata", 10164, kBindCheckBox},
};
// Keeps the table at 53 entries; adding or removing a binding also means changing this count.
static_assert(sizeof(kBindings) / sizeof(kBindings[0]) == 53);

bool isKey(const char* name, const char* key) { return std::strcmp(name, key) == 0; }

// Main device index the dialog selects (-1 none).
int selectedMainDevice(MvPreferencesDialog* dialog) {
    auto* choice = control<wxComboBox>(dialog, kPrefAudioDeviceId);
    const int selection = choice ? choice->GetSelection() : wxNOT_FOUND;
    // Combo entry 0 is the no-device entry, so selection 3 gives device 2, while 0 or wxNOT_FOUND
    // (-1) give -1.
    return selection < 1 ? -1 : selection - 1;
}

void showDeviceState(MvPreferencesDialog* dialog) {
    // JACK has no driver panel: the button stays hidden.
    if (auto* panel = control<wxButton>(dialog, kPrefAsioPanelId)) panel->Hide();
    const int mainIndex = selectedMainDevice(dialog);
    // The latency slider is enabled only when the selected index is below
    // getAudioDeviceCount(false, false); with no device selected it is disabled.
    const bool alsa = mainIndex >= 0 && mainIndex < getAudioDeviceCount(false, false);
    if (auto* slider = control<wxSlider>(dialog, kPrefLatencySliderId)) slider->Enable(alsa);
}

// The dialog steps of one key, on the GUI thread.
void runPreferenceSteps(const std::string& key, int fromDialog) {
    // g_dialog is read when the queued work runs, not when it was queued, because the dialog may
    // be destroyed in between; nothing happens once it or its store is gone.
    MvPreferencesDialog* dialog = g_dialog;
    MvPreferences* store = dialog ? dialog->getPreferences() : nullptr;
    if (!dialog || !store) return;
    const char* name = key.c_str();
    // A change from outside the dialog (fromDialog 0) refreshes the control from the store; a user
    // change is already shown by the control.
    if (fromDialog == 0) dialog->updateControl(name);
    int value = 0;
    // When the store has no integer for the key, the label is built from 0.
    if (!store->getInt(name, &value)) value = 0;
    std::string text;
    int labelId = 0;
    if (preferenceLabelText(name, value, &text, &labelId)) setLabel(dialog, labelId, text);
    // A new main device brings other channel names, so the routing lists are refilled and the
    // slider state is set again.
    if (isKey(name, "AudioDevice")) {
        fillAudioDeviceLists(dialog);
        showDeviceState(dialog);
    }
}

// What the dialog shows after the key took effect (devices re-opened, routing set).
void runPreferenceResults(const std::string& key) {
    if (!g_dialog) return;
    // These are the same three cases that showPreferenceResults lets through; the prefix test
    // matches every key that starts with RoutingOut.
    if (key == "AudioDevice")
        updateLatencyText(true);
    else if (key == "ALatency")
        updateLatencyText(false);
    else if (key.compare(0, 10, "RoutingOut") == 0)
        updateMasterFxNote();
}

}  // namespace

MvPreferencesDialog* getPreferencesDialog() { return g_dialog; }

// Builds the value label of seven slider keys. It returns false for other keys, for null arguments
// and for out-of-range CutoffFilter, KeyStepperSemitone and SamplerMode values, in which case out
// and labelId are left unchanged.
bool preferenceLabelText(const char* key, int value, std::string* out, int* labelId) {
    if (!key || !out || !labelId) return false;
    char buffer[64] = {};
    if (isKey(key, "AutoMixFadeTime")) {
        // The value counts tenths of a second: 45 gives "4.5s".
        std::snprintf(buffer, sizeof(buffer), "%d.%ds", value / 10, value % 10);
        *labelId = 10055;
    } else if (isKey(key, "AutoMixLimitTrack")) {
        // Steps are half minutes: 0 is no limit, 1 is "30s", and 5 gives 5/2 = 2 minutes and 1 x
        // 30 seconds, which is "2m30s".
        if (value == 0)
            std::snprintf(buffer, sizeof(buffer), "no limit");
        else if (value == 1)
            std::snprintf(buffer, sizeof(buffer), "30s");
        else
            std::snprintf(buffer, sizeof(buffer), "%dm%ds", value / 2, (value % 2) * 30);
        *labelId = 10058;
    } else if (isKey(key, "PitchRange")) {
        static const char* const kRanges[6] = {"4%", "8%", "16%", "24%", "32%", "50%"};
        // Values outside 1..6 still return true, with an empty label.
        std::snprintf(buffer, sizeof(buffer), "%s", value >= 1 && value <= 6 ? kRanges[value - 1] : "");
        *labelId = 10061;
    } else if (isKey(key, "CutoffFilter")) {
        static const char* const kModes[3] = {"LowPass", "LowPass && HighPass", "HighPass"};
        if (value < 1 || value > 3) return false;
        std::snprintf(buffer, sizeof(buffer), "%s", kModes[value - 1]);
        *labelId = 10064;
    } else if (isKey(key, "KeyStepperSemitone")) {
        static const char* const kSteps[3] = {"Full semitone", "Half semitone", "Quarter semitone"};
        if (value < 1 || value > 3) return false;
        std::snprintf(buffer, sizeof(buffer), "%s", kSteps[value - 1]);
        *labelId = 10067;
    } else if (isKey(key, "CrossfaderCurve")) {
        *out = getLanguageText(getTextIdByName(crossfaderCurveTextName(value))).toStdString();
        *labelId = 10070;
        // The crossfader label is language text rather than a fixed string, so it skips the buffer
        // copy below.
        return true;
    } else if (isKey(key, "SamplerMode")) {
        static const char* const kModes[3] = {"Normal", "Stutter", "Instant"};
        // Unlike the other tables this one starts at 0.
        if (value < 0 || value > 2) return false;
        std::snprintf(buffer, sizeof(buffer), "%s", kModes[value]);
        *labelId = 10073;
    } else {
        return false;
    }
    *out = buffer;
    return true;
}

void showPreferenceSteps(const char* key, int fromDialog) {
    if (!key || !wxTheApp) return;
    std::string name(key);
    // The key is copied into the lambda because the caller's pointer need not outlive the queued
    // work.
    runOnGuiThread([name = std::move(name), fromDialog] { runPreferenceSteps(name, fromDialog); });
}

void showPreferenceResults(const char* key) {
    if (!key || !wxTheApp) return;
    // Only these keys have results to show; for every other key nothing is queued.
    if (std::strcmp(key, "AudioDevice") != 0 && std::strcmp(key, "ALatency") != 0 && std::strncmp(key, "RoutingOut", 10) != 0)
        return;
    std::string name(key);
    runOnGuiThread([name = std::move(name)] { runPreferenceResults(name); });
}

void setVersionText(MvPreferencesDialog* dialog) {
    setLabel(dialog, kPrefVersionTextId, std::string("v") + kProgramVersion);
}

void fillTimecodeTypes(wxComboBox* control) {
    if (!control) return;
    // Entry order matters because TimecodeType stores the index of the chosen entry.
    static const char* const kTypes[8] = {"Mivra%c native",           "MsPinky%c/Torq%c vinyl",
                                          "MsPinky%c/Torq%c CD (gen.5)", "MsPinky%c Vinyl (gen.1)",
                                          "MsPinky%c Vinyl (gen.2)",  "MsPinky%c Vinyl (gen.3)",
                                          "MsPinky%c Vinyl (gen.4)",  "MsPinky%c/Qova%c Kesto vinyl"};
    control->Clear();
    for (const char* type : kTypes) {
        wxString entry = wxString::FromUTF8(type);
        // Each %c marker is replaced with U+2122 (trade mark sign); the string is never passed to
        // printf.
        entry.Replace("%c", wxString(wxUniChar(0x2122)));
        control->Append(entry);
    }
}

void fillControllersList(wxListBox* control) {
    if (!control) return;
    control->Clear();
    // One copy of the published lists: a rescan on the render thread may replace them
    // while the list is filled.
    const MvPublishedControllers lists = getPublishedControllers();
    // MIDI inputs are always listed, while HID devices are listed only when a script drives them.
    for (const auto& [name, scripted] : lists.midiInputs)
        control->Append(wxStringFromUTF8((name + (scripted ? "  |  MIDI, using script" : "  |  MIDI")).c_str()));
    for (const auto& [name, scripted] : lists.hidDevices)
        if (scripted) control->Append(wxStringFromUTF8((name + "  |  HID, using script").c_str()));
}

void listAudioDevices(MvPreferencesDialog* dialog) {
    const MvDeviceChoices choices = buildDeviceChoices();
    if (auto* main = control<wxComboBox>(dialog, kPrefAudioDeviceId)) setEntries(main, choices.main);
    if (auto* second = control<wxComboBox>(dialog, kPrefAudioDevice2Id)) setEntries(second, choices.second);
}

// The entries are "none", then the stereo pairs, then each channel on its own, so the index that a
// routing key stores depends on this layout. For example, names L, R, C give "none", "1 + 2  L /
// R", "1 (mono) L", "2 (mono) R" and "3 (mono) C"; an odd last channel has no pair.
std::vector<std::string> routingChoiceEntries(const std::vector<std::string>& names) {
    std::vector<std::string> entries;
    entries.emplace_back("none");
    const int count = int(names.size());
    char buffer[320];
    for (int c = 0; c + 1 < count; c += 2) {
        const bool both = !names[c].empty() && !names[c + 1].empty();
        std::snprintf(buffer, sizeof(buffer), "%d + %d  %s%s %s", c + 1, c + 2, names[c].c_str(), both ? " /" : "",
                      names[c + 1].c_str());
        entries.emplace_back(buffer);
    }
    for (int c = 0; c < count; ++c) {
        std::snprintf(buffer, sizeof(buffer), "%d (mono) %s", c + 1, names[c].c_str());
        entries.emplace_back(buffer);
    }
    return entries;
}

void fillAudioDeviceLists(MvPreferencesDialog* dialog) {
    if (!dialog) return;
    const int device = selectedMainDevice(dialog);
    // Outputs come first and fill routing choices 0..5, then inputs fill 6..10; with no device
    // selected both lists hold only "none".
    for (int output = 1; output >= 0; --output) {
        std::vector<std::string> names;
        const int count = device < 0 ? 0
                          : output ? getAudioDeviceOutputChannels(device)
                                   : getAudioDeviceInputChannels(device);
        for (int c = 0; c < count; ++c) {
            char name[64] = {};
            getAudioChannelName(output != 0, device, c, name, sizeof(name));
            names.emplace_back(name);
        }
        const std::vector<std::string> entries = routingChoiceEntries(names);
        for (int k = output ? 0 : 6; k < (output ? 6 : 11); ++k)
            if (auto* choice = control<wxComboBox>(dialog, kPrefRoutingChoiceIds[k])) setEntries(choice, entries);
    }
}

void updateLatencyText(bool moveSlider) {
    MvPreferencesDialog* dialog = g_dialog;
    auto* slider = control<wxSlider>(dialog, kPrefLatencySliderId);
    auto* text = control<wxStaticText>(dialog, kPrefLatencyTextId);
    if (!slider || !text) return;
    // The router's output latency is taken as frames at 44.1 frames per millisecond: 2848 frames
    // show as 64.6 ms.
    const double ms = g_audioRouter ? g_audioRouter->GetOutputLatency() / 44.1 : 0.0;
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.1f ms", ms);
    text->SetLabel(buffer);
    // The slider follows only after a device change (64.6 rounds to 65); after an ALatency change
    // it stays where the user put it.
    if (moveSlider) slider->SetValue(int(std::lround(ms)));
}

void updateMasterFxNote() {
    MvPreferencesDialog* dialog = g_dialog;
    // With no router the note keeps its previous text.
    if (!g_audioRouter) return;
    setLabel(dialog, kPrefMasterFxNoteId,
             g_audioRouter->IsSharedOutput() ? "Current audio settings: master FX can be used"
                                             : "Current audio settings: master FX can NOT be used");
}

int onPreferencesDialogButton(MvPreferencesDialog* dialog, int controlId) {
    // Always returns 0, whatever control changed.
    if (controlId == kPrefControllersListId) {
        // The list only informs: nothing stays selected.
        if (auto* list = control<wxListBox>(dialog, kPrefControllersListId)) list->DeselectAll();
    }
    // The driver panel button (10006) has nothing to open under JACK.
    return 0;
}

int createPreferencesDialog(MvMainFrame* frame, MvPreferences* store) {
    // A second call returns 1 without building again; off the GUI thread, or with no application,
    // it returns 0.
    if (g_dialog) return 1;
    if (!wxTheApp || !isGuiThread()) return 0;
    auto* dialog = new MvPreferencesDialog(frame, wxID_ANY,
                                           wxStringFromUTF8(getLanguageText(getTextIdByName("txt_preferences"))
                                                                .toStdString()
                                                                .c_str()));
    PreferencesNotebookFunc(dialog, true, true);
    setVersionText(dialog);
    listSkinFolders();
    if (auto* skins = control<wxComboBox>(dialog, kPrefSkinListId)) MvSkinList::getInstance().fillSkinNames(skins, true);
    listAudioDevices(dialog);
    fillTimecodeTypes(control<wxComboBox>(dialog, kPrefTimecodeListId));
    fillControllersList(control<wxListBox>(dialog, kPrefControllersListId));
    dialog->setChangeCallback(&onPreferencesDialogButton);
    for (const Binding& binding : kBindings) dialog->bindControl(binding.key, binding.id, binding.kind);
    showDeviceState(dialog);
    // Destroyed with its parent window: the pointer goes with it.
    dialog->Bind(wxEVT_DESTROY, [dialog](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == dialog && g_dialog == dialog) g_dialog = nullptr;
        event.Skip();
    });
    g_dialog = dialog;
    g_centred = false;
    dialog->setPreferences(store);
    // Lets asynchronous messages refresh the latency text while the dialog exists;
    // destroyPreferencesDialog removes the hook again.
    MvAsyncMessageHooks hooks = getAsyncMessageHooks();
    hooks.updateLatencyText = &updateLatencyText;
    setAsyncMessageHooks(hooks);
    return 1;
}

void destroyPreferencesDialog() {
    MvPreferencesDialog* dialog = g_dialog;
    if (!dialog) return;
    // The store is detached and the pointer cleared before Destroy, so the destroy handler finds
    // g_dialog no longer equal to the dialog and changes nothing.
    dialog->setPreferences(nullptr);
    g_dialog = nullptr;
    MvAsyncMessageHooks hooks = getAsyncMessageHooks();
    hooks.updateLatencyText = nullptr;
    setAsyncMessageHooks(hooks);
    dialog->Destroy();
}

void showPreferencesDialog() {
    // Runs on the GUI thread and refreshes the controllers list on each show, because a rescan may
    // have replaced the published lists since the last one.
    runOnGuiThread([] {
        MvPreferencesDialog* dialog = g_dialog;
        if (!dialog) return;
        fillControllersList(control<wxListBox>(dialog, kPrefControllersListId));
        if (!g_centred) {
            dialog->Centre(wxBOTH);
            g_centred = true;
        }
        dialog->Show(true);
        dialog->Raise();
    });
}

// All arguments are ignored; it only queues the show.
void FShowPreferences(int, int, int, MvDrawNode*) { showPreferencesDialog(); }
