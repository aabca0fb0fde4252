// The browser's branches through the program's real start-up and shutdown: the
// favourites of the data folder's favorites.xml show at start and are written back at
// shutdown; a volume change reaches the Explorer branch through the asynchronous
// messages.
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/tables/MvNodeTables.h"
#include "main_dj/AppHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(BrowserShell, FavouritesAtStartAndShutdown) {
    std::string favourite;
    AppHarness app([&](const std::string& home) {
        favourite = home + "/gigs";
        fs::create_directories(favourite);
        const std::string db = home + "/Documents/Qova-RUX3/Database";
        fs::create_directories(db);
        writeFileBytes(db + "/favorites.xml", "<favorites version=\"1\">\n<fav name=\"Gigs\" path=\"" + favourite +
                                                  "\" type=\"111\" />\n</favorites>\n");
    });
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    auto* browser = dynamic_cast<MvNodeBrowser*>(
        app.frame()->getSkinManager()->getNode(getNodeIdByName("browser"), -1));
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(app.pumpUntil([&] {
        for (const MvBrowserRow& r : browser->getRows())
            if (r.entry.name.toStdString() == "Gigs") return true;
        return false;
    }));
    // A volume change rebuilds the Explorer branch (the cursor goes to the database).
    ASSERT_NE(getAsyncMessageHooks().refreshExplorer, nullptr);
    browser->setCursorRow(0);
    getAsyncMessageHooks().refreshExplorer();
    EXPECT_EQ(browser->getCursorRow(), 1);

    browser->addFavorite(MvString("Home"), MvString(app.home().c_str()), 121, false);
    app.shutDown();
    const std::string saved = readFileBytes(app.dataFolder() + "/Database/favorites.xml");
    EXPECT_NE(saved.find("<fav name=\"Gigs\" path=\"" + favourite + "\" type=\"111\" />"), std::string::npos);
    EXPECT_NE(saved.find("<fav name=\"Home\" path=\"" + app.home() + "\" type=\"121\" />"), std::string::npos);
}
