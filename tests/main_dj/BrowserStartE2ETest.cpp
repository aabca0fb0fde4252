// The library browser in the real start-up and shutdown: database.xml is read through
// the browser's list factory, the first frames show the database in the track list and
// the automix list in the side list, and shutdown writes the playlists back and stores
// the expanded state of the five top folders.
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvBrowserSetup.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/tables/MvNodeIds.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <filesystem>
#include <string>

#include "gui/MvImageDecode.h"

namespace fs = std::filesystem;

namespace {

// The database.xml of six tracks, all in the "Database" list.
void writeSixTrackDatabase(const std::string& home) {
    const std::string folder = home + "/Documents/Qova-RUX3/Database";
    fs::create_directories(folder);
    std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                      "<database version=\"1\">\n<tracks>\n";
    for (int i = 1; i <= 6; ++i)
        xml += "<track id=\"" + std::to_string(i) + "\" fnam=\"/nowhere/t" + std::to_string(i) + ".mp3\" titl=\"T" +
               std::to_string(i) + "\" />\n";
    xml += "</tracks>\n<lists>\n<list name=\"Database\" type=\"200\" subtype=\"-1\" cursor=\"-1\">\n";
    for (int i = 1; i <= 6; ++i) xml += "<item id=\"" + std::to_string(i) + "\"/>\n";
    xml += "</list>\n</lists>\n</database>\n";
    writeFileBytes(folder + "/database.xml", xml);
}

}  // namespace

TEST(e2e_browser_start, PlaylistsOfTheDatabaseFileAreBrowserEntries) {
    AppHarness app([](const std::string& home) {
        const std::string folder = home + "/Documents/Qova-RUX3/Database";
        fs::create_directories(folder);
        std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                          "<database version=\"1\">\n<tracks>\n";
        for (int i = 1; i <= 6; ++i)
            xml += "<track id=\"" + std::to_string(i) + "\" fnam=\"/nowhere/t" + std::to_string(i) +
                   ".mp3\" titl=\"T" + std::to_string(i) + "\" />\n";
        xml += "</tracks>\n<lists>\n<list name=\"Database\" type=\"200\" subtype=\"-1\" cursor=\"-1\">\n";
        for (int i = 1; i <= 6; ++i) xml += "<item id=\"" + std::to_string(i) + "\"/>\n";
        xml += "</list>\n";
        for (const char* name : {"Alpha", "Beta", "Gamma"})
            xml += std::string("<list name=\"") + name +
                   "\" type=\"210\" subtype=\"-1\" cursor=\"-1\">\n<item id=\"2\"/>\n<item id=\"3\"/>\n</list>\n";
        xml += "</lists>\n</database>\n";
        writeFileBytes(folder + "/database.xml", xml);
    });
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    MvNodeBrowser* browser = getBrowserNode(app.frame());
    ASSERT_NE(browser, nullptr);
    auto* playlist = dynamic_cast<MvNodePlaylist*>(app.frame()->getSkinManager()->getNode(nid_playlist, -1));
    auto* side = dynamic_cast<MvNodePlaylist*>(app.frame()->getSkinManager()->getNode(nid_sidelist, -1));
    ASSERT_TRUE(playlist && side);
    // The first frames select the database and give the automix list to the side list.
    ASSERT_TRUE(app.pumpUntil([&] {
        return playlist->getShownList().get() == browser->getSpecialList(0) &&
               side->getShownList().get() == browser->getSpecialList(3);
    }));
    EXPECT_EQ(browser->getSpecialList(0)->getCount(), 6);
    std::vector<std::string> playlists;
    for (const MvBrowserRow& r : browser->getRows())
        if (r.entry.kind == kEntryPlaylist) playlists.push_back(r.entry.name.toStdString());
    EXPECT_EQ(playlists, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    for (const MvBrowserRow& r : browser->getRows()) {
        if (r.entry.kind != kEntryPlaylist) continue;
        EXPECT_EQ(browser->getListByNodeId(r.nodeId)->getCount(), 2);
    }

    // A fourth playlist and a collapsed "Favorites" are what shutdown keeps.
    browser->createUserList(MvString("Delta"), nullptr);
    browser->setFolderExpanded(2, false);
    app.shutDown();
    const std::string saved = readFileBytes(app.dataFolder() + "/Database/database.xml");
    for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"})
        EXPECT_NE(saved.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
    const std::string prefs = readFileBytes(app.dataFolder() + "/Settings/preferences.xml");
    EXPECT_NE(prefs.find("name=\"BrowserExpandedFavorites\" value=\"0\""), std::string::npos);
    EXPECT_NE(prefs.find("name=\"BrowserExpandedUserLists\" value=\"1\""), std::string::npos);
    EXPECT_NE(prefs.find("name=\"BrowserExpandedBrightcrate\" value=\"1\""), std::string::npos);
}

// A skin that shows neither the browser nor the track lists: the browser's first
// selection is made all the same at start-up, so the main list holds the database and
// the Add files dialog is not offered as for an empty library.
TEST(e2e_browser_start, ASkinWithoutTheBrowserStartsWithTheDatabaseInTheMainList) {
    AppHarness app([](const std::string& home) {
        writeSixTrackDatabase(home);
        const std::string data = home + "/Documents/Qova-RUX3";
        fs::create_directories(data + "/Skins");
        initImageHandlers();
        wxImage image(960, 600);
        image.SaveFile(wxString::FromUTF8((data + "/Skins/nobrowser.png").c_str()), wxBITMAP_TYPE_PNG);
        writeFileBytes(data + "/Skins/nobrowser.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<skin targetversion=\"3\" skinname=\"No Browser\" screenwidth=\"960\" screenheight=\"600\">\n"
                       "<aspectratios_supported><aspectratio_supported name=\"a\" aspectratio=\"1.6\">"
                       "<image name=\"nobrowser.png\" resolutionx=\"960\" resolutiony=\"600\"/>"
                       "</aspectratio_supported></aspectratios_supported>\n"
                       "<window action=\"main\">\n"
                       "<backsolid action=\"_box\" posx=\"40\" posy=\"40\" width=\"200\" height=\"100\" "
                       "color=\"#2040C0\"/>\n"
                       "</window>\n</skin>\n");
        fs::create_directories(data + "/Settings");
        writeFileBytes(data + "/Settings/preferences.xml",
                       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<preferences version=\"100\">\n"
                       "\t<pref name=\"UserInterface\" value=\"No Browser [u]\" type=\"3\" />\n"
                       "</preferences>\n");
    });
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_EQ(app.frame()->skinXmlPath.toStdString(), app.dataFolder() + "/Skins/nobrowser.xml");
    MvNodeBrowser* browser = getBrowserNode(app.frame());
    ASSERT_NE(browser, nullptr);
    EXPECT_FALSE(browser->isShown());
    auto* playlist = dynamic_cast<MvNodePlaylist*>(app.frame()->getSkinManager()->getNode(nid_playlist, -1));
    ASSERT_NE(playlist, nullptr);
    EXPECT_FALSE(playlist->isShown());
    ASSERT_TRUE(app.pumpUntil([&] { return playlist->getShownList().get() == browser->getSpecialList(0); }))
        << "the main list never got the database";
    EXPECT_EQ(playlist->getShownList()->getCount(), 6);
    // Two more ticks: the start-up step that took the list over has ended, and with it
    // the message that would offer the Add files dialog was posted, if any. A message
    // posted after it comes after it.
    for (int tick = 0; tick < 2; ++tick) {
        const int cycle = controlValues().tickCycle.load();
        ASSERT_TRUE(app.pumpUntil([&] { return controlValues().tickCycle.load() != cycle; }));
    }
    app.frame()->postAsyncMessage(77);
    ASSERT_TRUE(app.pumpUntil([&] { return app.log().contains("error: unknown async messsage"); }));
    EXPECT_FALSE(app.log().contains("FAddDialog param=0, tag=100"));
    EXPECT_FALSE(app.log().contains("the Add files dialog is offered"));
    app.shutDown();
}
