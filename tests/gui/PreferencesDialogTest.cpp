/*
 * Drives the preferences dialog that PreferencesNotebookFunc builds on a live display. It checks
 * the notebook's pages, and the kinds, ranges and labels of its controls looked up by window id.
 * It also checks the binding between controls and an MvPreferences store, in both directions. Each
 * fixture builds a fresh dialog in SetUp and destroys it in TearDown, and it clears g_writes, the
 * log that recordWrite fills as the store's write callback, so a test sees only its own writes.
 * Change events are raised by hand through raise, except in PreferencesDialogKeys, which sends
 * real key presses on a display of the test's own.
 */
#include "gui/MvPreferences.h"
#include "gui/MvPreferencesDialog.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <vector>

namespace {

// Every write the dialog makes, with its flags.
struct Write {
    // Name of the preference written; the binding test keeps only the entries whose name matches
    // the one it is typing into.
    std::string name;
    int type;
    int intValue;
    std::string text;
    // Passed through from the store's callback; the binding test expects 1 for a write that came
    // from a bound control.
    int fromDialog;
};
// Cleared after the dialog is built in SetUp and again in TearDown, so writes made while building
// the layout are never counted.
std::vector<Write> g_writes;

// Write callback given to MvPreferences. It logs each write's name, type, integer and text, with a
// null text kept as empty, and returns 0. The float argument and the last integer are not
// recorded.
int recordWrite(MvPreferences*, const char* name, int type, int intValue, float, const char* text, int fromDialog,
                int) {
    g_writes.push_back({name, type, intValue, text ? text : "", fromDialog});
    return 0;
}

struct DialogFixture : ::testing::Test {
    void SetUp() override {
        // A missing display fails the test rather than skipping it. FAIL returns from SetUp before
        // the dialog is made, so dialog stays null and TearDown skips Destroy.
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "no display";
        dialog = new MvPreferencesDialog(nullptr, wxID_ANY, "Preferences");
        // Builds the notebook and its controls into the dialog, so the ids the tests look up
        // exist.
        PreferencesNotebookFunc(dialog, true, true);
        g_writes.clear();
    }
    void TearDown() override {
        // Top-level toolkit windows are torn down through Destroy rather than delete.
        if (dialog) dialog->Destroy();
        g_writes.clear();
    }
    template <class T>
    T* find(int id) {
        // Gives null both when no window has the id and when the window is not a T, so one
        // assertion checks both presence and kind.
        return wxDynamicCast(dialog->FindWindow(id), T);
    }
    // A change event as the control raises it when the user changes it.
    void raise(wxWindow* control, wxEventType type, int intValue, const wxString& text = wxString()) {
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        event.SetInt(intValue);
        event.SetString(text);
        // Processed at once through the control's own handler, so any store write has happened by
        // the time raise returns. The control's value is not changed by this, which is why tests
        // set the value first.
        control->GetEventHandler()->ProcessEvent(event);
    }
    MvPreferencesDialog* dialog = nullptr;
};

using PreferencesDialogLayout = DialogFixture;
using PreferencesDialogBinding = DialogFixture;

// Real keys on the display's keyboard: on a display of the test program's own, which no
// other test's window takes the keyboard focus from.
struct PreferencesDialogKeys : DialogFixture {
    void SetUp() override {
        // ASSERT returns before the base SetUp runs, so no dialog is built without a display of
        // the test's own.
        ASSERT_TRUE(startToolkitOnOwnDisplayForTests()) << "no X server of the test's own";
        DialogFixture::SetUp();
    }
};

}  // namespace

TEST_F(PreferencesDialogLayout, PagesInOrderOpeningOnGeneral) {
    auto* notebook = find<wxNotebook>(kPrefNotebookId);
    ASSERT_NE(notebook, nullptr);
    ASSERT_EQ(notebook->GetPageCount(), 4u);
    const char* titles[] = {"General", "Audio", "Control", "Broadcast"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(notebook->GetPageText(i), titles[i]);
    // Selection 0 means the dialog opens on the General page.
    EXPECT_EQ(notebook->GetSelection(), 0);
}

TEST_F(PreferencesDialogLayout, ControlKindsRangesAndLabels) {
    // Check boxes 10038..10052 and 10029, 10164.
    for (int id = 10038; id <= 10052; ++id) EXPECT_NE(find<wxCheckBox>(id), nullptr) << id;
    EXPECT_EQ(find<wxCheckBox>(10052)->GetLabel(), "Detect Musical Key");
    EXPECT_NE(find<wxCheckBox>(10029), nullptr);
    EXPECT_EQ(find<wxCheckBox>(10164)->GetLabel(), "Update metadata info dynamically");
    struct SliderCase {
        int id, minimum, maximum, value;
    };
    // Each case is id, minimum, maximum and starting value. For example, 10060 runs from 1 to 6
    // and starts at 3; StoreToControl relies on that range when it clamps a stored 99 to 6.
    const SliderCase sliders[] = {{10054, 10, 200, 100}, {10057, 0, 10, 0}, {10060, 1, 6, 3}, {10063, 1, 3, 2},
                                  {10066, 1, 3, 1},      {10069, 0, 100, 50}, {10072, 0, 2, 0}, {10004, 1, 90, 50}};
    for (const SliderCase& c : sliders) {
        auto* slider = find<wxSlider>(c.id);
        ASSERT_NE(slider, nullptr) << c.id;
        EXPECT_EQ(slider->GetMin(), c.minimum) << c.id;
        EXPECT_EQ(slider->GetMax(), c.maximum) << c.id;
        EXPECT_EQ(slider->GetValue(), c.value) << c.id;
    }
    // Read-only combo boxes.
    for (int id : {10002, 10032, 10037, 10128, 10150, 10157, 10158, 10159}) {
        auto* combo = find<wxComboBox>(id);
        ASSERT_NE(combo, nullptr) << id;
        EXPECT_TRUE(combo->HasFlag(wxCB_READONLY)) << id;
    }
    // The routing choices are read-only and start with no items at all.
    for (int id : kPrefRoutingChoiceIds) {
        auto* combo = find<wxComboBox>(id);
        ASSERT_NE(combo, nullptr) << id;
        EXPECT_TRUE(combo->HasFlag(wxCB_READONLY)) << id;
        EXPECT_EQ(combo->GetCount(), 0u) << id;
    }
    // Entry 3 of 10158 is "192 kbps"; the binding test stores that index, not the text.
    EXPECT_EQ(find<wxComboBox>(10158)->GetCount(), 5u);
    EXPECT_EQ(find<wxComboBox>(10158)->GetString(3), "192 kbps");
    EXPECT_EQ(find<wxComboBox>(10159)->GetString(1), "Stereo");
    // Text fields; the password's characters are hidden.
    for (int id : {10152, 10153, 10154, 10155, 10156, 10160, 10161, 10162, 10163})
        EXPECT_NE(find<wxTextCtrl>(id), nullptr) << id;
    EXPECT_TRUE(find<wxTextCtrl>(kPrefPasswordId)->HasFlag(wxTE_PASSWORD));
    auto* list = find<wxListBox>(kPrefControllersListId);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->HasMultipleSelection());
    // GetLabelText strips mnemonic markers, so this compares the text as shown; a literal
    // ampersand is written doubled in the raw label.
    EXPECT_EQ(find<wxStaticText>(10064)->GetLabelText(), "LowPass & HighPass");
    EXPECT_EQ(find<wxStaticText>(10036)->GetLabel(), "v2.0.0.0");
    EXPECT_EQ(find<wxStaticText>(10061)->GetLabel(), "16%");
}

TEST_F(PreferencesDialogLayout, LookedUpIdsAreUnique) {
    std::multiset<int> ids;
    // Depth-first walk over the whole window tree from the dialog. It collects the ids from 10000
    // to 10199, the range the tests look up.
    std::vector<wxWindow*> pending{dialog};
    while (!pending.empty()) {
        wxWindow* w = pending.back();
        pending.pop_back();
        if (w->GetId() >= 10000 && w->GetId() < 10200) ids.insert(w->GetId());
        for (wxWindow* child : w->GetChildren()) pending.push_back(child);
    }
    // 10125 is the one id expected on several windows. Any other repeated id would make find
    // return whichever window FindWindow meets first.
    for (int id : ids)
        if (id != 10125) {
            EXPECT_EQ(ids.count(id), 1u) << id;
        }
    EXPECT_GT(ids.count(10125), 1u);
}

TEST_F(PreferencesDialogBinding, ControlWritesTheStoreFromTheDialog) {
    TempDir dir;
    // The store reports every write to recordWrite; nothing reaches the file until save is called.
    MvPreferences store(dir.file("preferences.xml").c_str(), &recordWrite);
    dialog->bindControl("DetectMusicalKey", 10052, kBindCheckBox);
    dialog->bindControl("BroadcastEncBitrate", 10158, kBindChoiceIndex);
    dialog->bindControl("BroadcastPort", 10153, kBindText);
    dialog->bindControl("BroadcastStreamDesc", 10161, kBindText);
    dialog->bindControl("PitchRange", 10060, kBindSlider);
    dialog->bindControl("UserInterface", 10037, kBindChoiceText);

    // No store: nothing written.
    auto* box = find<wxCheckBox>(10052);
    // With no store set, the change event must be dropped rather than written anywhere.
    box->SetValue(true);
    raise(box, wxEVT_CHECKBOX, 1);
    EXPECT_TRUE(g_writes.empty());

    dialog->setPreferences(&store);
    raise(box, wxEVT_CHECKBOX, 1);
    ASSERT_EQ(g_writes.size(), 1u);
    EXPECT_EQ(g_writes[0].name, "DetectMusicalKey");
    EXPECT_EQ(g_writes[0].intValue, 1);
    EXPECT_EQ(g_writes[0].fromDialog, 1);
    int value = 0;
    // The write is also readable back from the store, not only seen by the callback.
    EXPECT_TRUE(store.getInt("DetectMusicalKey", &value));
    EXPECT_EQ(value, 1);

    auto* rate = find<wxComboBox>(10158);
    // kBindChoiceIndex stores the selected index, so the stored value is 3, not the text of the
    // entry.
    rate->SetSelection(3);
    raise(rate, wxEVT_COMBOBOX, 3, rate->GetString(3));
    EXPECT_TRUE(store.getInt("BroadcastEncBitrate", &value));
    EXPECT_EQ(value, 3);

    // Typing: the store follows each keystroke (the toolkit raises the text events).
    g_writes.clear();
    auto* port = find<wxTextCtrl>(10153);
    // SetValue, unlike ChangeValue, makes the toolkit raise text events. Each of the four steps
    // therefore gives its own write, in order.
    port->SetFocus();
    for (const char* typed : {"8", "80", "800", "8001"}) port->SetValue(typed);
    std::vector<std::string> stored;
    for (const Write& w : g_writes)
        if (w.name == "BroadcastPort") stored.push_back(w.text);
    EXPECT_EQ(stored, (std::vector<std::string>{"8", "80", "800", "8001"}));

    // A 200-byte description is kept cut to 127 bytes, on a character boundary.
    std::string description;
    while (description.size() < 200) description += "\xC3\xA9";  // two bytes each
    find<wxTextCtrl>(10161)->SetValue(wxString::FromUTF8(description.c_str()));
    char text[kPreferenceTextSize] = {};
    ASSERT_TRUE(store.getString("BroadcastStreamDesc", text, sizeof(text)));
    // A cut at 127 bytes would split a two-byte character, so the text falls back to 126 bytes,
    // the last whole character.
    EXPECT_EQ(std::string(text).size(), 126u);
    EXPECT_EQ(std::string(text), description.substr(0, 126));
    // After a reload of the saved file the field shows the cut text.
    ASSERT_TRUE(store.save());
    // Loaded with no callback, so nothing this store does is logged.
    MvPreferences reloaded(dir.file("preferences.xml").c_str(), nullptr);
    ASSERT_TRUE(reloaded.load());
    dialog->setPreferences(&reloaded);
    // ChangeValue clears the field without raising a text event, so no empty value is written back
    // before updateControl refills it.
    find<wxTextCtrl>(10161)->ChangeValue("");
    dialog->updateControl("BroadcastStreamDesc");
    EXPECT_EQ(find<wxTextCtrl>(10161)->GetValue().ToStdString(wxConvUTF8), description.substr(0, 126));
    // Switches back to the original store, which the slider step below writes to.
    dialog->setPreferences(&store);

    // A slider move writes its value.
    auto* pitch = find<wxSlider>(10060);
    pitch->SetValue(5);
    raise(pitch, wxEVT_SLIDER, 5);
    EXPECT_TRUE(store.getInt("PitchRange", &value));
    EXPECT_EQ(value, 5);
    // Detaches the store before it goes out of scope, so the dialog, destroyed later in TearDown,
    // is left holding no pointer to it.
    dialog->setPreferences(nullptr);
}

TEST_F(PreferencesDialogBinding, StoreToControl) {
    TempDir dir;
    // No callback: writes go only into the store.
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    dialog->setPreferences(&store);
    dialog->bindControl("TimecodeType", 10128, kBindChoiceIndex);
    dialog->bindControl("UserInterface", 10037, kBindChoiceText);
    dialog->bindControl("DetectMusicalKey", 10052, kBindCheckBox);
    dialog->bindControl("PitchRange", 10060, kBindSlider);
    dialog->bindControl("BroadcastPass", 10155, kBindText);
    auto* skins = find<wxComboBox>(10037);
    // The test expects the first appended item at index 0, so the combo holds nothing before these
    // two appends.
    skins->Append("Default [4 decks]");
    skins->Append("Other");

    store.setInt("TimecodeType", 1);
    dialog->updateControl("TimecodeType");
    EXPECT_EQ(find<wxComboBox>(10128)->GetSelection(), 1);
    store.setInt("TimecodeType", 12);
    dialog->updateControl("TimecodeType");
    // An index past the combo's entries leaves no selection at all rather than a clamped one.
    EXPECT_EQ(find<wxComboBox>(10128)->GetSelection(), wxNOT_FOUND);

    store.setString("UserInterface", "default [4 DECKS]");
    dialog->updateControl("UserInterface");
    // Text matching ignores case: "default [4 DECKS]" selects entry 0.
    EXPECT_EQ(skins->GetSelection(), 0);
    store.setInt("UserInterface", 1);  // an integer for a text binding changes nothing
    dialog->updateControl("UserInterface");
    EXPECT_EQ(skins->GetSelection(), 0);
    store.setString("UserInterface", "missing");
    dialog->updateControl("UserInterface");
    // A stored text that matches no entry clears the selection.
    EXPECT_EQ(skins->GetSelection(), wxNOT_FOUND);

    store.setInt("PitchRange", 5);
    dialog->updateControl("PitchRange");
    EXPECT_EQ(find<wxSlider>(10060)->GetValue(), 5);
    store.setInt("PitchRange", 99);  // kept within the slider's range
    dialog->updateControl("PitchRange");
    // 99 is clamped to the slider's maximum of 6.
    EXPECT_EQ(find<wxSlider>(10060)->GetValue(), 6);

    // Showing a stored value writes nothing back.
    store.setInt("DetectMusicalKey", 1);
    store.setString("BroadcastPass", "s3cret");
    // Saving clears the dirty flag, so isDirty afterwards shows whether showing the values wrote
    // anything back.
    ASSERT_TRUE(store.save());
    dialog->updateControl("DetectMusicalKey");
    dialog->updateControl("BroadcastPass");
    EXPECT_TRUE(find<wxCheckBox>(10052)->GetValue());
    EXPECT_EQ(find<wxTextCtrl>(10155)->GetValue(), "s3cret");
    EXPECT_FALSE(store.isDirty());
    // Updating an unbound name must just return; nothing else is checked.
    dialog->updateControl("NotBound");
    dialog->setPreferences(nullptr);
}

TEST_F(PreferencesDialogBinding, TwoClosesWriteAtMostOnce) {
    TempDir dir;
    const std::string path = dir.file("preferences.xml");
    MvPreferences store(path.c_str(), nullptr);
    dialog->setPreferences(&store);
    dialog->bindControl("DetectMusicalKey", 10052, kBindCheckBox);
    dialog->Show();
    auto* box = find<wxCheckBox>(10052);
    box->SetValue(true);
    raise(box, wxEVT_CHECKBOX, 1);
    // Close hides the dialog rather than destroying it, and with a change pending it writes the
    // store to its file.
    dialog->Close();
    EXPECT_FALSE(dialog->IsShown());
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(first.st_mode & 0777, 0600u);
    EXPECT_NE(readFileBytes(path).find("DetectMusicalKey"), std::string::npos);
    // Marked so a rewrite would show.
    writeFileBytes(path, "marker");
    ::chmod(path.c_str(), 0600);
    // Two more show and close rounds with no change in between; neither may rewrite the file.
    dialog->Show();
    dialog->Close();
    dialog->Show();
    dialog->Close();
    EXPECT_EQ(readFileBytes(path), "marker");
    dialog->setPreferences(nullptr);
}

// Escape closes the window as its close box does (a window without a title bar has no
// other way out): the store is written, the window hidden. Other keys go on to the
// focused control.
TEST_F(PreferencesDialogKeys, EscapeClosesAndWritesLikeTheCloseBox) {
    TempDir dir;
    const std::string path = dir.file("preferences.xml");
    MvPreferences store(path.c_str(), nullptr);
    dialog->setPreferences(&store);
    dialog->bindControl("DetectMusicalKey", 10052, kBindCheckBox);
    dialog->Show();
    auto* box = find<wxCheckBox>(10052);
    box->SetValue(true);
    raise(box, wxEVT_CHECKBOX, 1);
    // Real keys on the display's keyboard, with the check box focused.
    ASSERT_TRUE(focusTestWindow(dialog)) << "the dialog never had the keyboard focus";
    box->SetFocus();
    std::vector<int> keysSeen;
    // wxEVT_CHAR_HOOK reaches the top-level window before the focused control. Skip lets each key
    // go on, so this handler only records key codes and changes no handling.
    dialog->Bind(wxEVT_CHAR_HOOK, [&](wxKeyEvent& event) {
        keysSeen.push_back(event.GetKeyCode());
        event.Skip();
    });
    // Runs the event loop until the condition holds or 30 seconds pass, sleeping 5 ms between
    // rounds. It returns the condition's final value, so a timeout reads as false.
    auto pumpUntil = [](const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < end) {
            wxTheApp->Yield(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    };
    // A plain key first proves that keys reach the dialog, and it must leave the dialog shown.
    pressTestKey('A');
    ASSERT_TRUE(pumpUntil([&] { return !keysSeen.empty(); })) << "no key reached the dialog";
    EXPECT_TRUE(dialog->IsShown());
    pressTestKey(WXK_ESCAPE);
    EXPECT_TRUE(pumpUntil([&] { return !dialog->IsShown(); }));
    EXPECT_EQ(keysSeen.back(), WXK_ESCAPE);
    // Escape wrote the pending change to the file, as closing with the close box does.
    EXPECT_NE(readFileBytes(path).find("DetectMusicalKey"), std::string::npos);
    dialog->setPreferences(nullptr);
}
