/*
 * Builds a four-page wxWidgets preferences dialog and keeps its controls in step with an
 * MvPreferences store. bindings_ maps a preference key to a control id and a binding kind.
 * updateControl copies a stored value into its control. The checkbox, slider, combo and text
 * handlers look up the key by the event's id and write the new value with fromDialog 1. Buttons
 * and list boxes have no key and go to the dialog's changeCallback_ with their id. Closing saves
 * the store and only hides the window, so the bindings survive for the next showing.
 */
#include "gui/MvPreferencesDialog.h"

#include "gui/MvPreferences.h"
#include "gui/MvWxStrings.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// These are the eleven routing combo ids the Audio page creates. routingBox gives row i the combo
// id firstId + 2i + 1, so the six output rows from 10007 get 10008 to 10018, and the five input
// rows from 10019 get 10020 to 10028.
const int kPrefRoutingChoiceIds[11] = {10008, 10010, 10012, 10014, 10016, 10018, 10020, 10022, 10024, 10026, 10028};

// Every handler is bound for any id, so each control of its class reaches it. The handlers find
// their key by the event's id and ignore controls with no binding.
wxBEGIN_EVENT_TABLE(MvPreferencesDialog, wxDialog)
    EVT_SLIDER(wxID_ANY, MvPreferencesDialog::OnSlider)
    EVT_BUTTON(wxID_ANY, MvPreferencesDialog::OnButton)
    EVT_TEXT(wxID_ANY, MvPreferencesDialog::OnText)
    EVT_RADIOBOX(wxID_ANY, MvPreferencesDialog::OnRadioBox)
    EVT_CHECKBOX(wxID_ANY, MvPreferencesDialog::OnCheckBox)
    EVT_COMBOBOX(wxID_ANY, MvPreferencesDialog::OnComboBox)
    EVT_LISTBOX(wxID_ANY, MvPreferencesDialog::OnListBox)
    EVT_CLOSE(MvPreferencesDialog::OnClose)
    EVT_ACTIVATE(MvPreferencesDialog::OnActivate)
    EVT_CHAR_HOOK(MvPreferencesDialog::OnCharHook)
wxEND_EVENT_TABLE()

MvPreferencesDialog::MvPreferencesDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                         const wxSize& size, long style, const wxString& name)
    : wxDialog(parent, id, title, pos, size, style, name) {}

MvPreferencesDialog::~MvPreferencesDialog() { bindings_.clear(); }

// Each key has one binding: binding a key again replaces its control and kind, and a null key is
// ignored.
void MvPreferencesDialog::bindControl(const char* key, int controlId, int kind) {
    if (!key) return;
    bindings_[key] = MvPreferenceBinding{kind, controlId};
}

// A linear search in key order, so when two keys share a control id the first key wins. The
// pointer is the map's own key and stays valid until that key is erased.
const std::string* MvPreferencesDialog::keyOfControl(int controlId, int* kind) const {
    for (const auto& [key, binding] : bindings_)
        if (binding.controlId == controlId) {
            if (kind) *kind = binding.kind;
            return &key;
        }
    return nullptr;
}

void MvPreferencesDialog::updateControl(const char* key) {
    // Nothing happens without a store, for an unbound key, for a name with no value, or for an id
    // with no window in the dialog. A control of another class than its kind expects is also left
    // as it is.
    if (!store_ || !key) return;
    const auto it = bindings_.find(key);
    if (it == bindings_.end()) return;
    const int type = store_->getType(key);
    if (type == kPreferenceNone) return;
    wxWindow* control = FindWindow(it->second.controlId);
    if (!control) return;
    int number = 0;
    char text[kPreferenceTextSize] = {};
    switch (it->second.kind) {
    case kBindCheckBox:
        // Any nonzero integer checks the box.
        if (auto* box = wxDynamicCast(control, wxCheckBox); box && store_->getInt(key, &number)) box->SetValue(number != 0);
        break;
    case kBindSlider:
        if (auto* slider = wxDynamicCast(control, wxSlider); slider && store_->getInt(key, &number)) slider->SetValue(number);
        break;
    case kBindChoiceIndex:
        if (auto* combo = wxDynamicCast(control, wxComboBox); combo && store_->getInt(key, &number)) {
            // An index outside the list clears the selection: a stored 5 in a combo with three
            // entries shows nothing chosen.
            if (number >= 0 && number < int(combo->GetCount()))
                combo->SetSelection(number);
            else
                combo->SetSelection(wxNOT_FOUND);
        }
        break;
    case kBindChoiceText:
        if (auto* combo = wxDynamicCast(control, wxComboBox);
            combo && type == kPreferenceString && store_->getString(key, text, sizeof(text))) {
            const wxString wanted = wxStringFromUTF8(text);
            int found = wxNOT_FOUND;
            // The entry texts are matched without regard to case; with no match, found stays
            // wxNOT_FOUND and the selection is cleared.
            for (unsigned i = 0; i < combo->GetCount(); ++i)
                if (combo->GetString(i).IsSameAs(wanted, false)) {
                    found = int(i);
                    break;
                }
            combo->SetSelection(found);
        }
        break;
    case kBindText:
        // ChangeValue: the field shows the stored text without writing it back.
        if (auto* field = wxDynamicCast(control, wxTextCtrl);
            field && type == kPreferenceString && store_->getString(key, text, sizeof(text)))
            field->ChangeValue(wxStringFromUTF8(text));
        break;
    default:
        break;
    }
}

namespace {

std::string utf8Of(const wxString& text) {
    const wxScopedCharBuffer buffer = text.ToUTF8();
    // A conversion that yields no data gives the empty string rather than a null pointer.
    return std::string(buffer.data() ? buffer.data() : "", buffer.length());
}

}  // namespace

void MvPreferencesDialog::OnSlider(wxCommandEvent& event) {
    // Skip comes first, so wxWidgets still processes the event whichever way this handler returns.
    event.Skip();
    const std::string* key = keyOfControl(event.GetId(), nullptr);
    if (!key || !store_) return;
    // The slider's position is stored as an integer with fromDialog 1, whatever kind the key is
    // bound as.
    store_->setInt(key->c_str(), event.GetInt(), 0, 1, 0);
}

void MvPreferencesDialog::OnButton(wxCommandEvent& event) {
    event.Skip();
    // Buttons are never looked up in bindings_. changeCallback_ gets the dialog and the button's
    // id, such as kPrefAsioPanelId for the ASIO Panel button.
    if (changeCallback_) changeCallback_(this, event.GetId());
}

void MvPreferencesDialog::OnText(wxCommandEvent& event) {
    event.Skip();
    int kind = 0;
    const std::string* key = keyOfControl(event.GetId(), &kind);
    // Only text bindings store here, and each keystroke stores the whole field, which the store
    // cuts to 127 bytes. updateControl uses ChangeValue, which raises no text event, so showing a
    // value never writes it back.
    if (!key || !store_ || kind != kBindText) return;
    store_->setString(key->c_str(), utf8Of(event.GetString()).c_str(), 0, 1, 0);
}

// No radio box is bound to a key; the event only passes on.
void MvPreferencesDialog::OnRadioBox(wxCommandEvent& event) { event.Skip(); }

void MvPreferencesDialog::OnCheckBox(wxCommandEvent& event) {
    event.Skip();
    const std::string* key = keyOfControl(event.GetId(), nullptr);
    if (!key || !store_) return;
    // A checked box stores 1, an unchecked one 0.
    store_->setInt(key->c_str(), event.IsChecked() ? 1 : 0, 0, 1, 0);
}

void MvPreferencesDialog::OnComboBox(wxCommandEvent& event) {
    event.Skip();
    int kind = 0;
    const std::string* key = keyOfControl(event.GetId(), &kind);
    if (!key || !store_) return;
    // An index binding stores the selected position, and a text binding stores the selected
    // entry's text; a combo bound with any other kind stores nothing.
    if (kind == kBindChoiceIndex)
        store_->setInt(key->c_str(), event.GetInt(), 0, 1, 0);
    else if (kind == kBindChoiceText)
        store_->setString(key->c_str(), utf8Of(event.GetString()).c_str(), 0, 1, 0);
}

void MvPreferencesDialog::OnListBox(wxCommandEvent& event) {
    event.Skip();
    // Like buttons, list boxes report to changeCallback_ with their id rather than to the store.
    if (changeCallback_) changeCallback_(this, event.GetId());
}

void MvPreferencesDialog::OnClose(wxCloseEvent&) {
    // Written only when something changed since the last save; a failed save keeps the
    // store marked changed for the next one.
    if (store_) store_->save();
    std::puts("OnClose");
    std::fflush(stdout);
    // The close is not vetoed and the window is not destroyed. Hide keeps the dialog object and
    // its bindings, so it can be shown again.
    Hide();
}

void MvPreferencesDialog::OnActivate(wxActivateEvent& event) { event.Skip(); }

void MvPreferencesDialog::OnCharHook(wxKeyEvent& event) {
    // Escape closes the window as its close box does (it has no button of its own).
    if (event.GetKeyCode() == WXK_ESCAPE) {
        // Close raises the close event, so Escape also saves through OnClose; every other key goes
        // on to normal processing.
        Close();
        return;
    }
    event.Skip();
}

// ---- layout ----

namespace {

constexpr int kBorder = 5;

// A static text of fixed width and the toolkit's default height (-1).
wxStaticText* label(wxWindow* parent, int id, const wxString& text, int width, long style = 0) {
    return new wxStaticText(parent, id, text, wxDefaultPosition, wxSize(width, -1), style);
}

wxComboBox* readOnlyCombo(wxWindow* parent, int id, int width, const wxArrayString& entries = wxArrayString()) {
    // The combo starts showing the first entry, or empty text when there are no entries.
    // wxCB_READONLY limits the user to picking from the list.
    return new wxComboBox(parent, id, entries.IsEmpty() ? wxString() : entries[0], wxDefaultPosition, wxSize(width, -1),
                          entries, wxCB_DROPDOWN | wxCB_READONLY);
}

// At least the given width, wider when the toolkit's font needs more for the text.
template <class T>
T* wideEnough(T* control, int width) {
    // Asked for 260 with a font whose best width is 300, the minimum becomes 300. The height is
    // left to the toolkit.
    control->SetMinSize(wxSize(std::max(width, control->GetBestSize().x), -1));
    return control;
}

// A fixed-width value label as wide as the longest text it shows.
wxStaticText* valueLabel(wxWindow* parent, int id, const wxString& text, int width,
                         std::initializer_list<const char*> longest) {
    // wxST_NO_AUTORESIZE keeps the label from resizing when its text is set later, so its width
    // must already fit every text it will show. That width is the widest of the given texts plus 4
    // pixels, or width when that is larger.
    auto* value = label(parent, id, text, width, wxALIGN_LEFT | wxST_NO_AUTORESIZE);
    int needed = width;
    for (const char* shown : longest) needed = std::max(needed, value->GetTextExtent(shown).x + 4);
    value->SetMinSize(wxSize(needed, -1));
    return value;
}

wxSizer* finish(wxWindow* parent, wxSizer* top, bool callFit, bool setSizer) {
    // SetSizer gives parent ownership of the sizer. SetSizeHints then sets parent's minimum size
    // from the sizer, so it must run on the fully built sizer.
    if (setSizer) parent->SetSizer(top);
    if (callFit) top->SetSizeHints(parent);
    return top;
}

}  // namespace

wxSizer* PreferencesNotebookFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    // Each page panel gets its own sizer from its page function (callFit false, setSizer true);
    // only the outer sizer may be fitted to parent.
    auto* notebook = new wxNotebook(parent, kPrefNotebookId, wxDefaultPosition, wxDefaultSize, 0);
    struct Page {
        const char* title;
        wxSizer* (*build)(wxWindow*, bool, bool);
    };
    const Page pages[] = {{"General", &GeneralPageFunc},
                          {"Audio", &AudioPageFunc},
                          {"Control", &ControlPageFunc},
                          {"Broadcast", &BroadcastPageFunc}};
    for (const Page& page : pages) {
        auto* panel = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
        page.build(panel, false, true);
        notebook->AddPage(panel, page.title, false);
    }
    // Pages are added unselected, so the General page is selected explicitly.
    notebook->SetSelection(0);
    top->Add(notebook, 0, wxGROW | wxLEFT | wxRIGHT | wxTOP, kBorder);
    return finish(parent, top, callFit, setSizer);
}

wxSizer* GeneralPageFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* titleRow = new wxBoxSizer(wxHORIZONTAL);
    titleRow->Add(label(parent, 10035, "Select User Interface (skin)", 390, wxST_NO_AUTORESIZE), 0,
                  wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, 10);
    titleRow->Add(label(parent, kPrefVersionTextId, "v2.0.0.0", 216, wxALIGN_RIGHT | wxST_NO_AUTORESIZE), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    top->Add(titleRow, 0, 0, 0);
    top->Add(readOnlyCombo(parent, kPrefSkinListId, 450), 0, wxALL, kBorder);
    top->Add(20, 4, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kBorder);

    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    auto* checks = new wxBoxSizer(wxVERTICAL);
    static const char* const kChecks[15] = {"Show Hints (tooltips)",
                                            "Reset Deck after Load",
                                            "Reset Pitch after Auto-Mix",
                                            "Beat-Matching when Auto-Mix",
                                            "Use Slow Speed/Pitch Reset",
                                            "Remember History",
                                            "Remember Song Equalizer Settings",
                                            "Use Perceptual Automatic Gain",
                                            "Use Auto-Cueing when loading/Auto-Mix",
                                            "Use soft sounds for Auto-Cue detection",
                                            "Use Slip mode for looping",
                                            "Use old (compatibility mode) BPM detection",
                                            "High-quality Time-stretching",
                                            "Search in the middle of words",
                                            "Detect Musical Key"};
    // Checkbox i gets id 10038 + i, so the fifteen boxes take 10038 to 10052. wideEnough lets a
    // long label widen its box beyond 260.
    for (int i = 0; i < 15; ++i)
        checks->Add(wideEnough(new wxCheckBox(parent, 10038 + i, kChecks[i], wxDefaultPosition, wxSize(260, -1), 0), 260),
                    0, wxALL, kBorder);
    columns->Add(checks, 0, wxALIGN_TOP, 0);

    struct SliderRow {
        const char* name;
        int minimum, maximum, initial;
        const char* value;
    };
    // Each row holds a name, the minimum, maximum and initial position, and the value text shown
    // at first. Here the value label is not computed from the slider.
    static const SliderRow kSliders[7] = {{"Auto-Mix Fade Time", 10, 200, 100, "10.0s"},
                                          {"Auto-Mix Limit Track", 0, 10, 0, "no limit"},
                                          {"Pitch/Tempo Range", 1, 6, 3, "16%"},
                                          {"Cutoff Filter Mode (LP/HP)", 1, 3, 2, "LowPass && HighPass"},
                                          {"Key Stepper", 1, 3, 1, "Quarter semitone"},
                                          {"Crossfader Curve", 0, 100, 50, "smooth - hard"},
                                          {"Sampler Mode", 0, 2, 0, "normal"}};
    auto* sliders = new wxBoxSizer(wxVERTICAL);
    for (int i = 0; i < 7; ++i) {
        const SliderRow& row = kSliders[i];
        // Each row uses three ids: the label takes id, the slider id + 1 and the value label id +
        // 2. Row 6, Sampler Mode, takes 10071, 10072 and 10073.
        const int id = 10053 + 3 * i;
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        line->Add(wideEnough(label(parent, id, row.name, 140, wxALIGN_RIGHT | wxST_NO_AUTORESIZE), 140), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
        line->Add(new wxSlider(parent, id + 1, row.initial, row.minimum, row.maximum, wxDefaultPosition,
                               wxSize(80, -1), wxSL_HORIZONTAL),
                  0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
        // Every row sizes its value label from the same three texts, so all value labels get the
        // same width and line up in one column.
        line->Add(valueLabel(parent, id + 2, row.value, 110, {"LowPass & HighPass", "Quarter semitone", "10m30s"}), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
        sliders->Add(line, 0, 0, 0);
    }
    columns->Add(sliders, 0, wxALIGN_TOP, 0);
    top->Add(columns, 0, 0, 0);
    top->Add(20, 4, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kBorder);
    return finish(parent, top, callFit, setSizer);
}

wxSizer* AudioPageFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(label(parent, 10001, "Select audio device", 350), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    auto* deviceRow = new wxBoxSizer(wxHORIZONTAL);
    wxArrayString noDevice;
    // Both audio device combos start with this single entry.
    noDevice.Add("NO AUDIO OUTPUT");
    deviceRow->Add(readOnlyCombo(parent, kPrefAudioDeviceId, 337, noDevice), 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    deviceRow->Add(label(parent, 10003, "Latency", 50, wxALIGN_RIGHT), 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    // The latency slider runs from 1 to 90 and starts at 50. Its value label is sized for texts up
    // to "999.9 ms".
    deviceRow->Add(new wxSlider(parent, kPrefLatencySliderId, 50, 1, 90, wxDefaultPosition, wxSize(80, -1), wxSL_HORIZONTAL),
                   0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    deviceRow->Add(valueLabel(parent, kPrefLatencyTextId, "78.9 ms", 43, {"999.9 ms"}), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                   kBorder);
    deviceRow->Add(new wxButton(parent, kPrefAsioPanelId, "ASIO Panel", wxDefaultPosition, wxSize(80, -1), 0), 0,
                   wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    top->Add(deviceRow, 0, 0, 0);

    auto* boxes = new wxBoxSizer(wxHORIZONTAL);
    // Row i of a box takes label id firstId + 2i and combo id firstId + 2i + 1. The routing combos
    // start with no entries.
    auto routingBox = [parent](const char* title, const char* const* names, int count, int firstId, int labelWidth) {
        auto* box = new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, title), wxVERTICAL);
        for (int i = 0; i < count; ++i) {
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            row->Add(wideEnough(label(parent, firstId + 2 * i, names[i], labelWidth), labelWidth), 0,
                     wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
            row->Add(readOnlyCombo(parent, firstId + 2 * i + 1, 200), 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
            box->Add(row, 0, 0, 0);
        }
        return box;
    };
    static const char* const kOutputs[6] = {"Deck A", "Deck B", "Deck C", "Deck D", "Sampler + Mic", "Headphones"};
    static const char* const kInputs[5] = {"Deck A", "Deck B", "Deck C", "Deck D", "Microphone"};
    boxes->Add(routingBox("Output routing", kOutputs, 6, 10007, 80), 0, wxALIGN_TOP | wxALL, kBorder);
    boxes->Add(routingBox("Input routing", kInputs, 5, 10019, 70), 0, wxALIGN_TOP | wxALL, kBorder);
    top->Add(boxes, 0, 0, 0);

    top->Add(wideEnough(new wxCheckBox(parent, 10029, "Disable crossfader/volume faders (external mixer mode)",
                                       wxDefaultPosition, wxSize(330, -1), 0),
                        330),
             0, wxALL, kBorder);
    // The note label gets a fixed id so its text can be found and changed.
    top->Add(wideEnough(label(parent, kPrefMasterFxNoteId, "Current audio settings: master FX can NOT be used", 278,
                              wxALIGN_RIGHT),
                        278),
             0, wxALL, kBorder);
    top->Add(label(parent, 10031, "Select an additional audio device for previewing / monitoring", 400), 0,
             wxALL, kBorder);
    top->Add(readOnlyCombo(parent, kPrefAudioDevice2Id, 450, noDevice), 0, wxALL, kBorder);
    return finish(parent, top, callFit, setSizer);
}

wxSizer* ControlPageFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(label(parent, 10124, "Connected external controllers", 350, wxST_NO_AUTORESIZE), 0,
             wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(new wxStaticText(parent, 10125, "The following MIDI / HID devices are connected and currently in use"), 0,
             wxLEFT | wxRIGHT | wxTOP, 10);
    // The controllers list allows multiple selection and starts with no entries.
    top->Add(new wxListBox(parent, kPrefControllersListId, wxDefaultPosition, wxSize(480, 180), 0, nullptr,
                           wxLB_MULTIPLE),
             0, wxALL, kBorder);
    top->Add(20, 4, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kBorder);
    top->Add(label(parent, 10127, "Select the time-coded vinyl/CD engine", 400), 0, wxLEFT | wxRIGHT, 10);
    wxArrayString engines;
    engines.Add("Solvane");
    engines.Add("MsPinky/Torq");
    // Unlike readOnlyCombo, this combo starts with empty text although it has entries.
    top->Add(new wxComboBox(parent, kPrefTimecodeListId, wxString(), wxDefaultPosition, wxSize(480, -1), engines,
                            wxCB_DROPDOWN | wxCB_READONLY),
             0, wxALL, kBorder);
    return finish(parent, top, callFit, setSizer);
}

wxSizer* BroadcastPageFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(label(parent, 10149, "Select broadcast type", 350), 0, wxALL, kBorder);
    auto* typeRow = new wxBoxSizer(wxHORIZONTAL);
    wxArrayString types;
    types.Add("Icecast 2");
    typeRow->Add(readOnlyCombo(parent, 10150, 280, types), 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    // An empty right-aligned label, 320 pixels wide, completes the broadcast type row.
    typeRow->Add(label(parent, 10151, "", 320, wxALIGN_RIGHT), 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    top->Add(typeRow, 0, 0, 0);

    auto fieldRow = [parent](wxSizer* box, const char* name, wxWindow* control) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(wideEnough(label(parent, 10125, name, 70), 70), 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
        row->Add(control, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
        box->Add(row, 0, 0, 0);
    };
    // Text fields share one factory. wxTE_PASSWORD makes the password field show masking
    // characters instead of the typed text.
    auto text = [parent](int id, int width, long style = 0) {
        return new wxTextCtrl(parent, id, wxString(), wxDefaultPosition, wxSize(width, -1), style);
    };
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* connection = new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, "Connection"), wxVERTICAL);
    fieldRow(connection, "Host", text(10152, 180));
    fieldRow(connection, "Port", text(10153, 180));
    fieldRow(connection, "Username", text(10154, 180));
    fieldRow(connection, "Password", text(kPrefPasswordId, 180, wxTE_PASSWORD));
    fieldRow(connection, "Mount", text(10156, 180));
    left->Add(connection, 0, wxALL, kBorder);
    left->Add(new wxStaticLine(parent, 10111, wxDefaultPosition, wxSize(20, -1), wxLI_HORIZONTAL), 0,
              wxGROW | wxALL, kBorder);
    left->Add(new wxStaticText(parent, 10125,
                               "Note that if you change any settings, in order\nto apply them you need to "
                               "(re)start broadcasting"),
              0, wxALL, kBorder);
    columns->Add(left, 0, wxALIGN_TOP, 0);

    auto* stream = new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, "Stream"), wxVERTICAL);
    wxArrayString formats, rates, channels;
    formats.Add("Ogg Vorbis");
    // readOnlyCombo shows the first entry, so Bitrate starts at 64 kbps and Channels at Mono.
    for (const char* rate : {"64 kbps", "96 kbps", "128 kbps", "192 kbps", "320 kbps"}) rates.Add(rate);
    channels.Add("Mono");
    channels.Add("Stereo");
    fieldRow(stream, "Format", readOnlyCombo(parent, 10157, 120, formats));
    fieldRow(stream, "Bitrate", readOnlyCombo(parent, 10158, 120, rates));
    fieldRow(stream, "Channels", readOnlyCombo(parent, 10159, 120, channels));
    fieldRow(stream, "Name", text(10160, 220));
    fieldRow(stream, "Description", text(10161, 220));
    fieldRow(stream, "Website", text(10162, 220));
    fieldRow(stream, "Genre", text(10163, 220));
    // The stream box's last row is a checkbox without the label column that fieldRow adds.
    stream->Add(new wxCheckBox(parent, 10164, "Update metadata info dynamically"), 0, wxALL,
                kBorder);
    columns->Add(stream, 0, wxALIGN_TOP | wxALL, kBorder);
    top->Add(columns, 0, 0, 0);
    return finish(parent, top, callFit, setSizer);
}
