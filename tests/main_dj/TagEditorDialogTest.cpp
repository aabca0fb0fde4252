// The tag editor with the real toolkit: every field shows its tag, the key list selects
// the stored key by its index whatever the notation, the changed texts and key come
// back after Update, and Cancel and the close box give the cancel code.
#include "common/MvLanguage.h"
#include "gui/MvTagEditorDialog.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvBpmDialog.h"
#include "main_dj/MvTagEditorDialog.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

// Builds the language file's path from this source file's own directory, two levels up, so it does
// not depend on the working directory; lexically_normal folds the ".." parts away without touching
// the disk.
std::string englishFile() {
    return (std::filesystem::path(__FILE__).parent_path() / "../../languages/english.xml").lexically_normal().string();
}

// Both hooks capture locals of the running test by reference, so TearDown clears them before those
// locals go out of scope.
std::function<void(CCatchEventsDialog*)> g_look;  // runs before the dialog is shown
std::function<void(CCatchEventsDialog*)> g_steps;  // runs in the modal loop

// Installed through setTagEditorShownHook. g_look runs at once, before any step has changed a
// control. g_steps is queued with CallAfter, so it runs only once the modal loop is dispatching
// events, and a button click can then end that loop. g_steps must be set whenever a dialog is
// shown, since only g_look is checked for null.
void drive(CCatchEventsDialog* dialog) {
    if (g_look) g_look(dialog);
    wxTheApp->CallAfter([dialog] { g_steps(dialog); });
}

// Sends the button event straight to the button's own handler, the path a real click takes, so the
// dialog's handler picks the return code. The id must name a window inside this dialog.
void click(CCatchEventsDialog* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(e);
}

// The id must name a wxTextCtrl, since the cast result is used without a check.
std::string value(CCatchEventsDialog* d, int id) {
    return wxDynamicCast(d->FindWindow(id), wxTextCtrl)->GetValue().ToStdString();
}

class TagEditorDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipped when the application harness or a main frame already runs here. Otherwise the
        // toolkit, a display and the English strings must all be available, because the dialog
        // title is checked against language text 147.
        if (AppHarness::startedInThisProcess() || getMainFrame()) GTEST_SKIP() << "the program runs in this process";
        ASSERT_TRUE(startToolkitForTests());
        ASSERT_TRUE(toolkitHasDisplay()) << "these tests need the X display the suite runs under";
        ASSERT_TRUE(loadLanguageStrings(MvString(englishFile().c_str())));
        setTagEditorShownHook(&drive);
        // The path holds a space and the comment holds a line break, so the checks can see both
        // come back unchanged; "08m/Am" maps to position 13, as the first test shows.
        fields.fileName = "/music/a b/track.mp3";
        fields.title = "Title";
        fields.artist = "Artist";
        fields.album = "Album";
        fields.trackNumber = "7";
        fields.year = "1999";
        fields.genre = "House";
        fields.comment = "line one\nline two";
        fields.keyPosition = tagEditorKeyPosition(MvString("08m/Am"));
    }
    void TearDown() override {
        // Removes the shown hook, so a later dialog in another test does not call drive.
        setTagEditorShownHook(nullptr);
        g_look = nullptr;
        g_steps = nullptr;
    }
    MvTagEditorFields fields;
};

}  // namespace

TEST_F(TagEditorDialog, StoredKeysSelectTheirEntryByIndex) {
    struct Case {
        const char* stored;
        int position;
    };
    for (const Case& c : {Case{"08m/Am", 13}, Case{"06/A#", 2}, Case{"06/Bb", 2}, Case{"11/A", 1}, Case{"", -1},
                          Case{"--", -1}, Case{"nonsense", -1}, Case{"01m/Abm", 24}}) {
        // Position is an index into kTagEditorKeyEntries. "06/A#" and "06/Bb" both give 2, the
        // entry spelled "06/Bb", so either notation selects the same line. Empty, "--" and unknown
        // texts give -1, which means no selection.
        const int p = tagEditorKeyPosition(MvString(c.stored));
        EXPECT_EQ(p, c.position) << c.stored;
    }
    EXPECT_STREQ(kTagEditorKeyEntries[2], "06/Bb");
}

TEST_F(TagEditorDialog, FieldsShowTheTagsAndTheChangedOnesComeBack) {
    std::string shownKey, path, title, comment;
    bool pathEditable = true;
    std::string selectedPath;
    g_look = [&](CCatchEventsDialog* d) {
        shownKey = wxDynamicCast(d->FindWindow(kTagKeyId), wxComboBox)->GetStringSelection().ToStdString();
        auto* name = wxDynamicCast(d->FindWindow(kTagFileNameId), wxTextCtrl);
        path = name->GetValue().ToStdString();
        pathEditable = name->IsEditable();
        // SetSelection(-1, -1) selects all the text, so the selection equals the whole path only
        // if the read-only field holds it uncut.
        name->SetSelection(-1, -1);
        selectedPath = name->GetStringSelection().ToStdString();
        title = value(d, kTagTitleId);
        comment = value(d, kTagCommentId);
        EXPECT_EQ(value(d, kTagArtistId), "Artist");
        EXPECT_EQ(value(d, kTagAlbumId), "Album");
        EXPECT_EQ(value(d, kTagTrackId), "7");
        EXPECT_EQ(value(d, kTagYearId), "1999");
        EXPECT_EQ(value(d, kTagGenreId), "House");
        EXPECT_EQ(d->GetTitle(), wxString::FromUTF8(getLanguageText(147).toStdString().c_str()));
    };
    // Changes the title, picks key entry 2 and presses Update. The result is then 5100, the edited
    // title and key position come back, and an untouched field such as the artist keeps its value.
    g_steps = [](CCatchEventsDialog* d) {
        wxDynamicCast(d->FindWindow(kTagTitleId), wxTextCtrl)->SetValue("New title");
        wxDynamicCast(d->FindWindow(kTagKeyId), wxComboBox)->SetSelection(2);
        click(d, kTagUpdateId);
    };
    // Returns only after the modal loop ends, so the values recorded in g_look are complete when
    // checked below.
    const int result = runTagEditor(&fields);
    EXPECT_EQ(shownKey, "08m/Am");
    EXPECT_EQ(path, "/music/a b/track.mp3");
    EXPECT_FALSE(pathEditable);
    EXPECT_EQ(selectedPath, path);
    EXPECT_EQ(title, "Title");
    EXPECT_EQ(comment, "line one\nline two");
    EXPECT_EQ(result, 5100);
    EXPECT_EQ(fields.title.toStdString(), "New title");
    EXPECT_EQ(fields.keyPosition, 2);
    EXPECT_EQ(fields.artist.toStdString(), "Artist");
}

TEST_F(TagEditorDialog, NoKeySelectsNothingAndCancelOrTheCloseBoxCancel) {
    // An empty key gives -1, which leaves the combo box with nothing selected (wxNOT_FOUND).
    fields.keyPosition = tagEditorKeyPosition(MvString(""));
    int selection = 0;
    g_look = [&](CCatchEventsDialog* d) { selection = wxDynamicCast(d->FindWindow(kTagKeyId), wxComboBox)->GetSelection(); };
    g_steps = [](CCatchEventsDialog* d) { click(d, kTagCancelId); };
    EXPECT_EQ(runTagEditor(&fields), 5101);
    EXPECT_EQ(selection, wxNOT_FOUND);
    // Close(false) sends a close event the dialog may veto, which is the path the close box takes;
    // the result is 5101, the same as Cancel.
    g_steps = [](CCatchEventsDialog* d) { d->Close(false); };
    EXPECT_EQ(runTagEditor(&fields), 5101);
    EXPECT_EQ(fields.keyPosition, -1);
}

// No thread waits for the tag editor: asked off the GUI thread (the handlers never do;
// they ask by callback) it shows nothing and answers Cancel at once, even while the GUI
// thread's loop runs and could show it.
TEST_F(TagEditorDialog, AskedOffTheGuiThreadItShowsNothingAndAnswersCancel) {
    int shown = 0;
    // shown counts calls of drive's g_look. It stays 0 only if no dialog was ever shown, even
    // though g_steps would press Update.
    g_look = [&](CCatchEventsDialog*) { ++shown; };
    g_steps = [](CCatchEventsDialog* d) { click(d, kTagUpdateId); };
    int result = 0;
    std::thread asker;
    // The asking thread starts from inside the running main loop, so the GUI thread is free to
    // show a dialog. The thread then queues ExitMainLoop, so MainLoop returns, and join makes sure
    // result is written before it is read.
    wxTheApp->CallAfter([&] {
        asker = std::thread([&] {
            result = runTagEditor(&fields);
            wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
        });
    });
    wxTheApp->MainLoop();
    asker.join();
    EXPECT_EQ(result, 5101);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(fields.title.toStdString(), "Title");
}
