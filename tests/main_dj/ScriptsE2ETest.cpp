// The skin script through the program's real start-up (the in-process harness: one
// start per test process, so CTest runs it in a process of its own): a skin of the
// user's, chosen by preferences.xml, carries a custom button whose script plays deck A
// when the button is clicked in the main window, and a notification handler that hears
// the deck start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <wx/image.h>

#include "ControlTestSupport.h"
#include "audio/CSoundSource.h"
#include "gui/MvImageDecode.h"
#include "gui/MvMainFrame.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvSkinScript.h"
#include "main_dj/handlers/MvDeckHandlers.h"

using namespace std::chrono_literals;

namespace {

// The 960 by 600 size matches the skin's screenwidth, screenheight, resolutionx and resolutiony
// attributes, so the PNG fits what the XML declares.
constexpr int kSkinWidth = 960;
constexpr int kSkinHeight = 600;

// Writes a skin named "Script Test" into folder: a background PNG and scripttest.xml, whose root
// holds a notification handler and whose main window holds one 60 by 40 button at (100,100) that
// calls deckPlayPause for deck 0 on mouse down.
void writeScriptSkin(const std::string& folder) {
    std::filesystem::create_directories(folder);
    // The image handlers must be registered before SaveFile can write a PNG.
    initImageHandlers();
    wxImage image(kSkinWidth, kSkinHeight);
    for (int y = 0; y < kSkinHeight; ++y)
        for (int x = 0; x < kSkinWidth; ++x) image.SetRGB(x, y, 40, (unsigned char)(x / 4), 90);
    image.SaveFile(wxString::FromUTF8((folder + "/scripttest.png").c_str()), wxBITMAP_TYPE_PNG);
    // The handler's && is written as &amp;&amp; because it sits inside an XML attribute; for a
    // play on deck 0 with param1 1 it logs "deck 0 play 1", the text the test waits for.
    writeFileBytes(folder + "/scripttest.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<skin targetversion=\"3\" skinname=\"Script Test\" screenwidth=\"960\" screenheight=\"600\" "
                   "onnotificationreceived=\"if (name == 'play' &amp;&amp; deck == 0) debug('deck ' + deck + ' "
                   "play ' + param1);\">\n"
                   "<aspectratios_supported><aspectratio_supported name=\"a\" aspectratio=\"1.6\">"
                   "<image name=\"scripttest.png\" resolutionx=\"960\" resolutiony=\"600\"/>"
                   "</aspectratio_supported></aspectratios_supported>\n"
                   "<window action=\"main\">\n"
                   "<button action=\"_scriptplay\" posx=\"100\" posy=\"100\" width=\"60\" height=\"40\" "
                   "upx=\"0\" upy=\"0\" onmousedown=\"call('deckPlayPause', 0);\"/>\n"
                   "</window>\n</skin>\n");
}

// Sends a left press and then a release at (x,y) straight to the frame's own handlers; the left
// button reads as down only for the press.
void click(MvMainFrame* frame, int x, int y) {
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent event(type);
        event.m_x = x;
        event.m_y = y;
        event.SetLeftDown(type == wxEVT_LEFT_DOWN);
        frame->ProcessWindowEvent(event);
    }
}

}  // namespace

TEST(e2e_scripts, ACustomButtonOfTheSkinScriptPlaysDeckAAndHearsIt) {
    // Runs before start-up with the home folder; the UserInterface preference names the skin
    // written beside it.
    AppHarness app([](const std::string& home) {
        const std::string data = home + "/Documents/Qova-RUX3";
        writeScriptSkin(data + "/Skins");
        std::filesystem::create_directories(data + "/Settings");
        writeFileBytes(data + "/Settings/preferences.xml",
                       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<preferences version=\"100\">\n"
                       "\t<pref name=\"UserInterface\" value=\"Script Test [u]\" type=\"3\" />\n"
                       "</preferences>\n");
    });
    ASSERT_TRUE(app.ok()) << app.reason();
    MvMainFrame* frame = app.frame();
    // Start-up must have taken the skin from the user's data folder, not another.
    ASSERT_EQ(frame->skinXmlPath.toStdString(), app.dataFolder() + "/Skins/scripttest.xml");
    // The script is made at a tick of the render thread.
    ASSERT_TRUE(app.pumpUntil([] { return hasSkinScript(); }, 60s)) << "the skin script was never made";

    TempDir dir;
    const std::string track = controltest::writeToneWav(dir, 20);
    // Loading ends later than this call, so the test pumps until deck A reports a length.
    ASSERT_TRUE(loadTrackIntoDeck(MvString(track.c_str()), nullptr, 0));
    ASSERT_TRUE(app.pumpUntil([] { return g_decks[0] && g_decks[0]->GetLength() > 0; }, 60s))
        << "deck A never loaded the track";
    ASSERT_EQ(g_decks[0]->IsPlaying(), 0);

    // The point (130,120) lies inside the button, which spans x 100 to 160 and y 100 to 140.
    click(frame, 130, 120);
    EXPECT_TRUE(app.pumpUntil([] { return g_decks[0]->IsPlaying() == 1; }, 60s)) << "deck A did not start";
    EXPECT_TRUE(app.pumpUntil([&] { return app.log().contains("js debug 'deck 0 play 1'"); }, 60s))
        << "the skin script did not hear deck A start";
    app.shutDown();
}
