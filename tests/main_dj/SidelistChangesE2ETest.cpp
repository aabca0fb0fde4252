// The side list's change callback through the program's real start-up (the in-process
// harness: one start per test process): reported once at start-up, then after every
// notified change of the automix list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gui_nodes/MvNodeBrowser.h"
#include "library/MvTrackList.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvBrowserSetup.h"

namespace {

long changeReports(AppHarness& app) {
    const auto lines = app.log().lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("OnSidelistChanged (refreshKaraokeSingersList)") != std::string::npos;
    });
}

}  // namespace

TEST(SidelistChanges, TheAutomixListReportsOnceAtStartAndAfterEachNotifiedChange) {
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    MvNodeBrowser* browser = getBrowserNode(app.frame());
    ASSERT_NE(browser, nullptr);
    MvTrackList* automix = browser->getSpecialList(kSpecialAutomix);
    ASSERT_NE(automix, nullptr);
    EXPECT_EQ(changeReports(app), 1);
    MvTrackListItem item;
    item.trackId = 1;
    automix->insertItem(item, -1, true, true);
    EXPECT_EQ(changeReports(app), 2);
    automix->insertItem(item, -1, false, true);  // not notified
    EXPECT_EQ(changeReports(app), 2);
    automix->removeItems(0, true);
    EXPECT_EQ(changeReports(app), 3);
    app.shutDown();
}
