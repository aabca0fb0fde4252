// The program's side of the preferences window: creating it with the store attached,
// filling its lists (skins, audio devices, routing, timecode engines, controllers),
// its value labels, and showing it from the skin's preferences buttons.
//
// Threads: every function here runs on the GUI thread; showPreferenceSteps may be called
// from any thread and queues its toolkit work to the GUI thread in call order.
#pragma once

#include <string>
#include <vector>

class MvMainFrame;
class MvPreferences;
class MvPreferencesDialog;
class MvDrawNode;
class wxComboBox;
class wxListBox;
class wxItemContainer;

// The one dialog, null before creation and after shutdown (GUI thread).
MvPreferencesDialog* getPreferencesDialog();

// Creates the dialog hidden (once), lays it out, fills its lists, binds its 53 controls
// and attaches the store. Without a toolkit application nothing is created. 1 on success.
int createPreferencesDialog(MvMainFrame* frame, MvPreferences* store);
// Detaches the store, clears the pointer, destroys the dialog (shutdown).
void destroyPreferencesDialog();
// Refreshes the controllers list, centres the dialog the first time and shows it.
void showPreferencesDialog();
// The skin's preferences buttons (release).
void FShowPreferences(int value, int tag, int deck, MvDrawNode* node);
void setVersionText(MvPreferencesDialog* dialog);

int onPreferencesDialogButton(MvPreferencesDialog* dialog, int controlId);
void fillTimecodeTypes(wxComboBox* control);
void fillControllersList(wxListBox* control);
// The two device choices from the device model.
void listAudioDevices(MvPreferencesDialog* dialog);
// The eleven routing choices for the main device the dialog selects.
void fillAudioDeviceLists(MvPreferencesDialog* dialog);
// Routing entries for a device with the given channel names (count = names.size()):
// "none", the pairs, the mono channels.
std::vector<std::string> routingChoiceEntries(const std::vector<std::string>& channelNames);

void updateLatencyText(bool moveSlider);
void updateMasterFxNote();

// The value label of a General page slider key (10055 ... 10073): false when the value
// leaves the label unchanged.
bool preferenceLabelText(const char* key, int value, std::string* out, int* labelId);

// The apply path's dialog steps for a written key: the bound control (unless the dialog
// wrote it) and the labels, choices and notes that depend on the key. Queued to the GUI
// thread; each step reads the store and the device model when it runs.
void showPreferenceSteps(const char* key, int fromDialog);
// After the key took effect: the latency text and the master effects note.
void showPreferenceResults(const char* key);
