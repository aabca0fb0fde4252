// The column order dialog with the real toolkit on a track list node's 12 columns: the
// moves reach the node at once, the selection follows the moved column, and the moves
// stay when the dialog closes.
#include "common/MvAttributeList.h"
#include "common/MvLanguage.h"
#include "gui/MvColumnsDialog.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvBpmDialog.h"
#include "support/RecordingTexture.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/listbox.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Collects a list box's strings top to bottom; it reads both the dialog's own list and the scratch
// box that order() fills, so the two can be compared directly.
std::vector<std::string> names(wxListBox* list) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i).ToStdString());
    return out;
}

// What the test does while the modal dialog runs; then the close box.
std::function<void(CCatchEventsDialog*, wxListBox*)> g_steps;

// Installed as the columns dialog's shown hook. CallAfter defers the steps until the modal loop
// processes events, so the dialog and its list exist when g_steps runs. Close(false) then ends the
// modal run, which lets runColumnsDialog return. With no steps set, the dialog just opens and
// closes.
void drive(CCatchEventsDialog* dialog) {
    wxTheApp->CallAfter([dialog] {
        auto* list = wxDynamicCast(dialog->FindWindow(kColumnsDialogListId), wxListBox);
        if (g_steps) g_steps(dialog, list);
        dialog->Close(false);
    });
}

// Sends a button event straight to the button's handler, the way a click would. It is processed
// before the call returns, so a names() call right afterwards already sees the move.
void click(CCatchEventsDialog* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(e);
}

// Runs a standalone track list node under a bare skin manager instead of the whole program. Each
// test reads the column order before and after the dialog through order().
class ColumnOrderDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // The toolkit and the node registry belong to the process, so the fixture cannot run where
        // the program's harness or main frame already lives.
        if (AppHarness::startedInThisProcess() || getMainFrame()) GTEST_SKIP() << "the program runs in this process";
        ASSERT_TRUE(startToolkitForTests());
        ASSERT_TRUE(toolkitHasDisplay()) << "these tests need the X display the suite runs under";
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        manager->setSkinImageTexture(new RecordingTexture);
        list = std::make_unique<MvNodePlaylist>(manager.get(), nullptr, 1.0f, 633, -1, 0);
        MvAttributeList a;
        a.add("width", "300");
        a.add("height", "300");
        list->loadAttributes(&a);
        // The hook has to be in place before runColumnsDialog, or the modal dialog would wait for
        // a user.
        setColumnsDialogShownHook(&drive);
    }
    void TearDown() override {
        // Clearing the hook and the steps keeps a later test from calling a lambda whose captured
        // locals are gone. The node goes before the manager it was built with.
        setColumnsDialogShownHook(nullptr);
        g_steps = nullptr;
        list.reset();
        manager.reset();
    }
    // The throwaway frame owns the box, so Destroy frees both.
    std::vector<std::string> order() {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "columns");
        auto* box = new wxListBox(frame, wxID_ANY);
        list->fillColumnNames(box);
        std::vector<std::string> out = names(box);
        frame->Destroy();
        return out;
    }
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<MvNodePlaylist> list;
};

}  // namespace

TEST_F(ColumnOrderDialog, MovesAtTheEndsDoNothingAndKeepTheSelection) {
    std::vector<std::string> shown, afterUp, afterDown;
    // The -2 sentinels make it visible if the steps never ran.
    int selUp = -2, selDown = -2;
    g_steps = [&](CCatchEventsDialog* d, wxListBox* box) {
        shown = names(box);
        box->SetSelection(0);
        click(d, kColumnsDialogUpId);
        afterUp = names(box);
        selUp = box->GetSelection();
        box->SetSelection(int(box->GetCount()) - 1);
        click(d, kColumnsDialogDownId);
        afterDown = names(box);
        selDown = box->GetSelection();
    };
    const std::vector<std::string> before = order();
    ASSERT_EQ(before.size(), size_t(MvNodePlaylist::kColumnCount));
    runColumnsDialog(list.get());
    // The first read shows that the dialog's list holds the node's columns in the node's order.
    EXPECT_EQ(shown, before) << "the placeholders are replaced by the columns";
    EXPECT_EQ(afterUp, before);
    EXPECT_EQ(selUp, 0);
    EXPECT_EQ(afterDown, before);
    EXPECT_EQ(selDown, MvNodePlaylist::kColumnCount - 1);
    EXPECT_EQ(order(), before);
}

// For example, with n = 12: row 10 moves down to 11 and the selection follows it to 11. Two Ups
// then take it to 10 and then 9. That leaves after[9] = before[10], after[10] = before[9] and
// after[11] = before[11], and the node keeps this order after the dialog closes.
TEST_F(ColumnOrderDialog, RepeatedClicksMoveTheSameColumnAndClosingKeepsTheMoves) {
    const std::vector<std::string> before = order();
    const int n = MvNodePlaylist::kColumnCount;
    std::vector<std::string> afterDown;
    int selAfterDown = -2;
    g_steps = [&](CCatchEventsDialog* d, wxListBox* box) {
        box->SetSelection(n - 2);
        click(d, kColumnsDialogDownId);
        afterDown = names(box);
        selAfterDown = box->GetSelection();
        // The same column, now last, moves up twice.
        click(d, kColumnsDialogUpId);
        click(d, kColumnsDialogUpId);
    };
    runColumnsDialog(list.get());
    ASSERT_EQ(afterDown.size(), size_t(n));
    EXPECT_EQ(afterDown[n - 1], before[n - 2]);
    EXPECT_EQ(afterDown[n - 2], before[n - 1]);
    EXPECT_EQ(selAfterDown, n - 1);
    const std::vector<std::string> after = order();
    ASSERT_EQ(after.size(), size_t(n));
    EXPECT_EQ(after[n - 3], before[n - 2]);
    EXPECT_EQ(after[n - 2], before[n - 3]);
    EXPECT_EQ(after[n - 1], before[n - 1]);
}

TEST_F(ColumnOrderDialog, NoSelectionMovesNothing) {
    const std::vector<std::string> before = order();
    g_steps = [&](CCatchEventsDialog* d, wxListBox* box) {
        // wxNOT_FOUND clears the selection, so neither button has a row to move.
        box->SetSelection(wxNOT_FOUND);
        click(d, kColumnsDialogUpId);
        click(d, kColumnsDialogDownId);
    };
    runColumnsDialog(list.get());
    EXPECT_EQ(order(), before);
}
