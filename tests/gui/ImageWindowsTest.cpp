// The picture windows under the display: the loading/saving frame sizes itself to its
// picture and shows its pixels, takes the "@2x." variant on a display at scale 2 (a
// child run of this program with GDK_SCALE=2), and the info window hides on close and
// comes back as it was.
#include "gui/MvImageFrame.h"
#include "gui/MvImageDecode.h"
#include "gui/MvInfoWindow.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"
#include "support/TestXServer.h"
#include "support/ThisTestProgram.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
constexpr char kScaledChild[] = "QOVA_IMAGE_WINDOWS_SCALED";

bool displayReady() { return startToolkitForTests() && toolkitHasDisplay(); }

// A picture of the size: red on the left half, blue on the right.
std::string writePicture(const TempDir& dir, const std::string& name, int width, int height) {
    initImageHandlers();
    wxImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.SetRGB(x, y, x < width / 2 ? 255 : 0, 0, x < width / 2 ? 0 : 255);
    const std::string path = dir.file(name);
    image.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
    return path;
}

// Lets the toolkit run until the condition holds or about three seconds passed.
template <typename Fn>
bool pumpUntil(Fn condition) {
    for (int i = 0; i < 300; ++i) {
        wxTheApp->Yield(true);
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs one test of this program again in a child with GDK_SCALE=2; true when it passed.
bool runScaledChild(const char* testName) {
    return runThisTestProgram(testName, {{"GDK_SCALE", "2"}, {kScaledChild, "1"}}) == 0;
}

struct Parent {
    Parent() { frame = new wxFrame(nullptr, wxID_ANY, "test parent", wxPoint(0, 0), wxSize(200, 200)); }
    ~Parent() {
        frame->Destroy();
        wxTheApp->Yield(true);
    }
    wxFrame* frame;
};
}  // namespace

TEST(ImageWindows, HighResolutionPathIsFolderNameAt2xAndExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/qova/saving.png", "/opt/qova/saving@2x.png"},
        {"loading.png", "loading@2x.png"},
        {"/a.b/pic.tar.gz", "/a.b/pic.tar@2x.gz"},
        {"/a.b/noext", "/a.b/noext@2x."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(highResolutionImagePath(in), out) << in;
}

TEST(ImageWindows, FrameSizesItselfToThePictureAndShowsIt) {
    if (std::getenv(kScaledChild)) GTEST_SKIP();
    if (!displayReady()) FAIL() << "no display";
    TempDir dir;
    const std::string path = writePicture(dir, "loading.png", 64, 48);
    Parent parent;
    auto* frame = new MvImageFrame(parent.frame, "Loading picture", MvString(path.c_str()));
    EXPECT_EQ(frame->GetName(), "-");
    EXPECT_TRUE(frame->HasFlag(wxSTAY_ON_TOP));
    EXPECT_TRUE(frame->HasFlag(wxFRAME_NO_TASKBAR));
    EXPECT_TRUE(frame->hasPicture());
    EXPECT_EQ(frame->GetClientSize(), wxSize(64, 48));
    frame->Move(40, 40);
    frame->Show();
    frame->Refresh();
    frame->Update();
    TestWindowGrab grab;
    const bool shown = pumpUntil([&] {
        grab = grabTestWindow(std::getenv("DISPLAY"), "Loading picture");
        return grab.found && grab.width == 64 && grab.height == 48 && grab.pixels[10 * 64 + 5] == 0xFF0000u &&
               grab.pixels[40 * 64 + 60] == 0x0000FFu;
    });
    EXPECT_TRUE(shown) << "window " << grab.width << " x " << grab.height << " not as the picture";
    frame->Destroy();
}

TEST(ImageWindows, MissingPictureLogsItsPathAndKeepsTheDefaultSize) {
    if (std::getenv(kScaledChild)) GTEST_SKIP();
    if (!displayReady()) FAIL() << "no display";
    TempDir dir;
    Parent parent;
    const size_t windowsBefore = wxTopLevelWindows.size();
    LogCapture log;
    auto* frame = new MvImageFrame(parent.frame, "Saving", MvString(dir.file("none.png").c_str()));
    EXPECT_TRUE(log.contains("error: loading image in MvImageWindow '" + dir.file("none.png") + "'"));
    EXPECT_FALSE(frame->hasPicture());
    auto* plain = new wxFrame(parent.frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                              wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR | wxBORDER_NONE);
    EXPECT_EQ(frame->GetClientSize(), plain->GetClientSize());
    plain->Destroy();
    wxTheApp->Yield(true);
    EXPECT_EQ(wxTopLevelWindows.size(), windowsBefore + 1);  // no message box
    frame->Destroy();
}

// The child of AtScaleTwoTheVariantIsTaken, with GDK_SCALE=2 (not a test of its own:
// the suite's "Child" name keeps it out of the test list).
TEST(ImageWindowsScaledChild, VariantIsLoadedOrItsPathLogged) {
    if (!std::getenv(kScaledChild)) GTEST_SKIP() << "run by ImageWindows.AtScaleTwoTheVariantIsTaken";
    ASSERT_TRUE(displayReady());
    TempDir dir;
    writePicture(dir, "saving.png", 40, 30);
    writePicture(dir, "saving@2x.png", 80, 60);
    writePicture(dir, "loading.png", 40, 30);
    Parent parent;
    auto* frame = new MvImageFrame(parent.frame, "Saving", MvString(dir.file("saving.png").c_str()));
    ASSERT_GT(frame->GetContentScaleFactor(), 1.99);
    EXPECT_EQ(frame->getLoadedPath(), dir.file("saving@2x.png"));
    EXPECT_TRUE(frame->hasPicture());
    frame->Destroy();
    wxTheApp->Yield(true);

    const size_t windowsBefore = wxTopLevelWindows.size();
    LogCapture log;
    auto* missing = new MvImageFrame(parent.frame, "Loading", MvString(dir.file("loading.png").c_str()));
    EXPECT_TRUE(log.contains("error: loading image in MvImageWindow '" + dir.file("loading@2x.png") + "'"));
    EXPECT_FALSE(missing->hasPicture());
    wxTheApp->Yield(true);
    EXPECT_EQ(wxTopLevelWindows.size(), windowsBefore + 1);
    missing->Destroy();
}

TEST(ImageWindows, AtScaleTwoTheVariantIsTaken) {
    if (std::getenv(kScaledChild)) GTEST_SKIP();
    if (!displayReady()) FAIL() << "no display";
    EXPECT_TRUE(runScaledChild("ImageWindowsScaledChild.VariantIsLoadedOrItsPathLogged"));
}

TEST(ImageWindows, InfoWindowHidesOnCloseAndComesBackAsItWas) {
    if (std::getenv(kScaledChild)) GTEST_SKIP();
    if (!displayReady()) FAIL() << "no display";
    TempDir dir;
    const std::string first = writePicture(dir, "info.png", 50, 40);
    const std::string second = writePicture(dir, "other.png", 90, 70);
    Parent parent;
    wxLog* old = wxLog::SetActiveTarget(new wxLogStderr);  // the toolkit's own lines stay on, without boxes

    MvInfoWindow* info = showInfoWindow(parent.frame, MvString(first.c_str()));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetTitle(), "Info");
    EXPECT_TRUE(info->HasFlag(wxFRAME_TOOL_WINDOW));
    EXPECT_TRUE(info->HasFlag(wxFRAME_FLOAT_ON_PARENT));
    EXPECT_TRUE(info->IsShown());
    EXPECT_EQ(info->GetClientSize(), wxSize(50, 40));
    info->Move(120, 90);
    wxTheApp->Yield(true);
    const wxPoint position = info->GetPosition();

    EXPECT_FALSE(info->Close());  // refused: hidden, not destroyed
    wxTheApp->Yield(true);
    EXPECT_FALSE(info->IsShown());
    EXPECT_EQ(getInfoWindow(), info);

    MvInfoWindow* again = showInfoWindow(parent.frame, MvString(second.c_str()));
    EXPECT_EQ(again, info);
    EXPECT_TRUE(again->IsShown());
    EXPECT_EQ(again->GetPosition(), position);
    EXPECT_EQ(again->GetClientSize(), wxSize(50, 40));  // the first picture

    {
        LogCapture log;
        again->setImage(MvString(dir.file("missing.png").c_str()));
        EXPECT_TRUE(log.contains("error: loading image in MvInfoWindow"));
        EXPECT_TRUE(again->hasPicture());  // the old picture stays
    }

    again->Close(true);  // cannot be refused: destroyed, and forgotten
    pumpUntil([] { return getInfoWindow() == nullptr; });
    EXPECT_EQ(getInfoWindow(), nullptr);
    delete wxLog::SetActiveTarget(old);
}
