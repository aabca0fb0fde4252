// The preferences window: a notebook of four pages (General, Audio, Control, Broadcast)
// whose editing controls are each tied to one preference key. A control change writes
// its key into the store (from-dialog 1); a change made elsewhere is shown with
// updateControl. The dialog knows no program: the program fills its lists, binds the
// controls and installs the callback for buttons and list boxes. Closing it (the close
// box or Escape) writes the store and hides it.
//
// Threads: GUI thread only (events, updateControl, close).
#pragma once

#include <map>
#include <string>

#include <wx/dialog.h>

class MvPreferences;
class wxSizer;
class wxWindow;

// Binding kinds: what a control writes and how a stored value is shown.
enum MvPreferenceBindingKind : int {
    kBindCheckBox = 0,     // integer 1/0
    kBindSlider = 1,       // the slider's integer value
    kBindChoiceIndex = 2,  // read-only combo: index of the selected entry
    kBindChoiceText = 3,   // read-only combo: text of the selected entry (matched ignoring case)
    kBindText = 5,         // text field: its text
};

struct MvPreferenceBinding {
    int kind = 0;
    int controlId = 0;
};

class MvPreferencesDialog : public wxDialog {
public:
    // Called for button clicks and list-box selections with the control's id.
    using ChangeCallback = int (*)(MvPreferencesDialog* dialog, int controlId);

    MvPreferencesDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                        const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                        long style = wxDEFAULT_DIALOG_STYLE, const wxString& name = "-");
    ~MvPreferencesDialog() override;

    // Inserts or replaces the binding of the key.
    void bindControl(const char* key, int controlId, int kind);
    // Null detaches: the dialog no longer reads or writes preferences.
    void setPreferences(MvPreferences* store) { store_ = store; }
    MvPreferences* getPreferences() const { return store_; }
    void setChangeCallback(ChangeCallback callback) { changeCallback_ = callback; }
    const std::map<std::string, MvPreferenceBinding>& getBindings() const { return bindings_; }

    // Shows the stored value of the key in its bound control; raises no change event.
    void updateControl(const char* key);

private:
    // The key bound to a control id (first in key order), null when none.
    const std::string* keyOfControl(int controlId, int* kind) const;

    void OnSlider(wxCommandEvent& event);
    void OnButton(wxCommandEvent& event);
    void OnText(wxCommandEvent& event);
    void OnRadioBox(wxCommandEvent& event);
    void OnCheckBox(wxCommandEvent& event);
    void OnComboBox(wxCommandEvent& event);
    void OnListBox(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnCharHook(wxKeyEvent& event);

    std::map<std::string, MvPreferenceBinding> bindings_;
    MvPreferences* store_ = nullptr;
    ChangeCallback changeCallback_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Control ids the program looks up.
enum : int {
    kPrefNotebookId = 10000,
    kPrefAudioDeviceId = 10002,
    kPrefLatencySliderId = 10004,
    kPrefLatencyTextId = 10005,
    kPrefAsioPanelId = 10006,
    kPrefMasterFxNoteId = 10030,
    kPrefAudioDevice2Id = 10032,
    kPrefVersionTextId = 10036,
    kPrefSkinListId = 10037,
    kPrefControllersListId = 10126,
    kPrefTimecodeListId = 10128,
    kPrefPasswordId = 10155,
};

// The routing choices of the Audio page in the order of their keys: outputs deck A..D,
// sampler + mic, headphones, then inputs deck A..D, microphone.
extern const int kPrefRoutingChoiceIds[11];

// Layout builders: controls with fixed ids in box sizers on the parent; with setSizer the
// parent takes the top sizer, with callFit it is fitted to it. Return the top sizer.
wxSizer* PreferencesNotebookFunc(wxWindow* parent, bool callFit, bool setSizer);
wxSizer* GeneralPageFunc(wxWindow* parent, bool callFit, bool setSizer);
wxSizer* AudioPageFunc(wxWindow* parent, bool callFit, bool setSizer);
wxSizer* ControlPageFunc(wxWindow* parent, bool callFit, bool setSizer);
wxSizer* BroadcastPageFunc(wxWindow* parent, bool callFit, bool setSizer);
