// The windows of the start-up: the choice-list dialog's layout and its two ways to
// end, and the message window with and without its picture.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include "gui/MvChoiceDialog.h"
#include "gui/MvMessageWindow.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace {

class StartupWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "no display";
        // The message window loads a .png picture, so a PNG handler is added if none is registered
        // yet.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    }
};

}  // namespace

TEST_F(StartupWindowsTest, ChoiceDialogLayoutAndItsEnds) {
    // The dialog is run twice: once ended by the OK button, once by closing it.
    for (const bool confirm : {true, false}) {
        wxDialog dialog(nullptr, wxID_ANY, "Qova RUX 3");
        wxSizer* top = ChoiceDialogFunc(&dialog, true, true);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(dialog.GetSizer(), top);
        auto* choice = dynamic_cast<wxChoice*>(dialog.FindWindow(kChoiceDialogListId));
        ASSERT_NE(choice, nullptr);
        EXPECT_EQ(choice->GetCount(), 0u);
        EXPECT_EQ(choice->GetSize().x, 200);
        auto* ok = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_OK));
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->GetLabel(), "OK");
        // ShowModal returns the id of the button that ended it, so OK ends with 5100.
        EXPECT_EQ(wxID_OK, 5100);
        // An empty list: OK still ends with 5100 and no selection; closing cancels.
        wxTheApp->CallAfter([&dialog, ok, confirm] {
            if (confirm) {
                wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                click.SetEventObject(ok);
                ok->ProcessWindowEvent(click);
            } else {
                dialog.Close();
            }
        });
        const int result = dialog.ShowModal();
        // Closing a modal dialog that has no handler of its own ends it with wxID_CANCEL.
        EXPECT_EQ(result, confirm ? 5100 : int(wxID_CANCEL));
        EXPECT_LT(choice->GetSelection(), 0);
    }
}

TEST_F(StartupWindowsTest, MessageWindowWithAndWithoutItsPicture) {
    TempDir dir;
    const std::string picture = dir.file("loading.png");
    // A blank 120x60 picture; the frame's client area is expected to take exactly this size.
    wxImage(120, 60).SaveFile(wxString::FromUTF8(picture.c_str()), wxBITMAP_TYPE_PNG);

    wxFrame* withPicture = showMessageWindow(nullptr, MvString("Loading..."), MvString("Please wait."),
                                             MvString(picture.c_str()), 1, 1);
    ASSERT_NE(withPicture, nullptr);
    EXPECT_TRUE(withPicture->IsShown());
    EXPECT_EQ(withPicture->GetTitle(), "Loading...");
    EXPECT_EQ(withPicture->GetClientSize(), wxSize(120, 60));
    EXPECT_TRUE(withPicture->HasFlag(wxSTAY_ON_TOP));
    withPicture->Destroy();

    wxFrame* text = showMessageWindow(nullptr, MvString("Saving..."), MvString("Saving database and settings."),
                                      MvString(dir.file("missing.png").c_str()), 2, 1);
    ASSERT_NE(text, nullptr);
    wxStaticText* label = nullptr;
    for (wxWindow* child : text->GetChildren())
        for (wxWindow* inner : child->GetChildren())
            if (auto* t = dynamic_cast<wxStaticText*>(inner)) label = t;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetLabel(), "Saving database and settings.");
    // A 32-pixel margin on every side, so the client size is the label's size plus 64 in each
    // direction.
    EXPECT_EQ(label->GetPosition(), wxPoint(32, 32));
    EXPECT_EQ(text->GetClientSize(), label->GetSize() + wxSize(64, 64));
    EXPECT_TRUE(text->HasFlag(wxFRAME_NO_TASKBAR));
    text->Destroy();
    // Lets the deferred Destroy calls run before the test ends.
    wxTheApp->Yield(true);
}
