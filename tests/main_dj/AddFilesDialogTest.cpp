// The Add files dialog with the real toolkit: its message by tag, its buttons each
// running their action once and closing the dialog, and the close box running none.
#include "common/MvLanguage.h"
#include "gui/MvAddFilesDialog.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvAddFilesDialog.h"
#include "main_dj/MvApplication.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string englishFile() {
    return (std::filesystem::path(__FILE__).parent_path() / "../../languages/english.xml").lexically_normal().string();
}

std::vector<int> g_actions;
std::string g_message;
std::string g_title;
int g_defaultId = 0;
std::vector<std::string> g_buttons;
int g_press = 0;  // the button the test presses; 0: the close box; -1: the Escape key
bool g_stayedOpen = false;  // Escape left the dialog open (the test closed it)
bool g_focused = false;     // the dialog had the keyboard focus when Escape was pressed

void recordAction(int id) { g_actions.push_back(id); }

void drive(CEventsAddDialog* dialog) {
    g_message = wxDynamicCast(dialog->FindWindow(kAddFilesMessageId), wxStaticText)->GetLabel().ToStdString();
    g_title = dialog->GetTitle().ToStdString();
    wxWindow* def = dialog->GetDefaultItem();
    g_defaultId = def ? def->GetId() : 0;
    g_buttons.clear();
    for (int id = kAddFilesFilesId; id <= kAddFilesPlaylistId; ++id)
        g_buttons.push_back(dialog->FindWindow(id)->GetLabel().ToStdString());
    // Once the modal loop runs: a click on the chosen button, or the close box.
    wxTheApp->CallAfter([dialog] {
        if (g_press == -1) {
            // A real Escape on the display's keyboard, once the dialog has the focus; the
            // test closes the dialog itself if the key left it open.
            g_focused = focusTestWindow(dialog);
            pressTestKey(WXK_ESCAPE);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (dialog->IsModal() && std::chrono::steady_clock::now() < end) {
                wxTheApp->Yield(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            g_stayedOpen = dialog->IsModal();
            if (g_stayedOpen) dialog->Close(false);
        } else if (g_press) {
            wxWindow* button = dialog->FindWindow(g_press);
            wxCommandEvent click(wxEVT_BUTTON, g_press);
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
        } else {
            dialog->Close(false);
        }
    });
}

class AddFilesDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (AppHarness::startedInThisProcess() || getMainFrame()) GTEST_SKIP() << "the program runs in this process";
        ASSERT_TRUE(startToolkitForTests());
        ASSERT_TRUE(toolkitHasDisplay()) << "these tests need the X display the suite runs under";
        ASSERT_TRUE(loadLanguageStrings(MvString(englishFile().c_str())));
        g_actions.clear();
        setAddFilesButtonAction(&recordAction);
        setAddFilesDialogShownHook(&drive);
    }
    void TearDown() override {
        setAddFilesButtonAction(nullptr);
        setAddFilesDialogShownHook(nullptr);
        loadLanguageStrings(MvString(englishFile().c_str()));
    }
    TempDir dir;
};

// A real key on the display's keyboard: on a display of the test program's own, which no
// other test's window takes the keyboard focus from.
class AddFilesDialogKeys : public AddFilesDialog {
protected:
    void SetUp() override {
        ASSERT_TRUE(startToolkitOnOwnDisplayForTests()) << "no X server of the test's own";
        AddFilesDialog::SetUp();
    }
};

}  // namespace

TEST_F(AddFilesDialog, EachButtonRunsItsActionOnceAndCloses) {
    for (int id : {kAddFilesFilesId, kAddFilesFolderId, kAddFilesITunesId, kAddFilesPlaylistId}) {
        g_actions.clear();
        g_press = id;
        runAddFilesDialog(addFilesDialogMessage(100));
        EXPECT_EQ(g_actions, std::vector<int>{id});
    }
    EXPECT_EQ(g_defaultId, kAddFilesFolderId);
    EXPECT_EQ(g_title, getLanguageText(80).toStdString());
    EXPECT_EQ(g_buttons, (std::vector<std::string>{getLanguageText(148).toStdString(), getLanguageText(149).toStdString(),
                                                   getLanguageText(150).toStdString(), getLanguageText(151).toStdString()}));
}

TEST_F(AddFilesDialog, TheCloseBoxRunsNoAction) {
    g_press = 0;
    runAddFilesDialog(addFilesDialogMessage(100));
    EXPECT_TRUE(g_actions.empty());
}

// The first start's offer has no Cancel button: Escape closes it, as the close box does.
TEST_F(AddFilesDialogKeys, EscapeClosesItAndRunsNoAction) {
    g_press = -1;
    g_stayedOpen = false;
    g_focused = false;
    runAddFilesDialog(addFilesDialogMessage(100));
    ASSERT_TRUE(g_focused) << "the dialog never had the keyboard focus";
    EXPECT_FALSE(g_stayedOpen);
    EXPECT_TRUE(g_actions.empty());
}

TEST_F(AddFilesDialog, TheMessageFollowsTheTagAndItsTextsOnly) {
    g_press = 0;
    const std::string first = getLanguageText(81).toStdString(), other = getLanguageText(82).toStdString(),
                      tail = getLanguageText(84).toStdString();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(tail.empty());
    runAddFilesDialog(addFilesDialogMessage(100));
    EXPECT_EQ(g_message, first + tail);
    for (int tag : {-1, 0, 99, 101}) {
        runAddFilesDialog(addFilesDialogMessage(tag));
        EXPECT_EQ(g_message, other + tail) << tag;
    }
    // Empty language texts: an empty message, never the built-in one.
    std::ifstream in(englishFile());
    std::stringstream all;
    all << in.rdbuf();
    std::string xml = all.str();
    for (const char* name : {"txt_add_dialog_msg1", "txt_add_dialog_msg2", "txt_add_dialog_msg3"})
        xml = std::regex_replace(xml, std::regex(std::string("action=\"") + name + "\" value=\"[^\"]*\""),
                                 std::string("action=\"") + name + "\" value=\"\"");
    const std::string path = dir.file("english.xml");
    std::ofstream(path) << xml;
    ASSERT_TRUE(loadLanguageStrings(MvString(path.c_str())));
    runAddFilesDialog(addFilesDialogMessage(100));
    EXPECT_EQ(g_message, "");
    EXPECT_TRUE(g_actions.empty());
}
