// The test harness that runs the program: a log that serves several runs never shows
// the previous run's lines to the next one.
#include "app/AppProcess.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(AppProcessTest, LogIsEmptiedBeforeTheChildStarts) {
    TempDir dir;
    const std::string log = dir.file("run.log");
    writeFileBytes(log, "-- zav: dbg13 (init finished ok)\n");
    // A child that ends before it could open its log (its folder is missing): the
    // previous run's lines must be gone all the same.
    AppProcess process("/bin/true", dir.file("missing-folder"), {}, log);
    ASSERT_TRUE(process.started());
    EXPECT_EQ(process.log(), "");
    EXPECT_FALSE(process.waitForLog("dbg13", 0));
    EXPECT_EQ(process.waitExit(60000), 126);

    // A child that runs writes its own lines into the emptied log.
    writeFileBytes(log, "-- zav: dbg13 (init finished ok)\n");
    AppProcess shell("/bin/sh", dir.path(), {}, log);
    ASSERT_TRUE(shell.started());
    EXPECT_EQ(shell.log(), "");
    EXPECT_EQ(shell.waitExit(60000), 0);
}
