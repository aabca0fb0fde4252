// The language choice filled by scanLanguageFiles (needs a display).
#include "common/MvLanguage.h"

#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/frame.h>

#include <string>

namespace {

std::string languageFile(const std::string& rootAttributes) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<languagestrings " + rootAttributes + "/>\n";
}

// The test program starts the toolkit once, on first use (support/TestToolkit.h):
// with a display as a GUI application, which windows need.
class LanguageChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        startToolkitForTests();
        wxAppConsole* app = wxAppConsole::GetInstance();
        if (!app || !app->IsGUI()) FAIL() << "no display";
        frame = new wxFrame(nullptr, wxID_ANY, "languages");
        choice = new wxChoice(frame, wxID_ANY);
    }
    void TearDown() override {
        if (frame) frame->Destroy();
    }
    wxFrame* frame = nullptr;
    wxChoice* choice = nullptr;
};

}  // namespace

TEST_F(LanguageChoiceTest, FillsAndSelects) {
    TempDir tmp;
    writeFileBytes(tmp.file("a.xml"), languageFile("language=\"german\" locale=\"Deutsch\" targetversion=\"100\""));
    writeFileBytes(tmp.file("b.xml"), languageFile("language=\"english\" targetversion=\"120\""));
    writeFileBytes(tmp.file("c.xml"), languageFile("language=\"french\" targetversion=\"50\""));
    choice->Append("stale entry");
    EXPECT_EQ(scanLanguageFiles(MvString(tmp.path().c_str()), choice), 2);
    ASSERT_EQ(choice->GetCount(), 2u);
    EXPECT_EQ(choice->GetString(0).utf8_string(), "Deutsch (german)");
    EXPECT_EQ(choice->GetString(1).utf8_string(), "english (english)");
    EXPECT_EQ(choice->GetSelection(), 1);

    // An empty folder leaves the control empty, with nothing selected.
    TempDir empty;
    EXPECT_EQ(scanLanguageFiles(MvString(empty.path().c_str()), choice), 0);
    EXPECT_EQ(choice->GetCount(), 0u);
    EXPECT_EQ(choice->GetSelection(), wxNOT_FOUND);
}
