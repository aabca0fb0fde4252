// The shell's task worker across an in-process program start: the shutdown stops it, and
// the tests that run after it in the same test process (a batch of the sanitizer runner,
// a test program run by hand) still hand their tasks to a worker, as the program does.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "main_dj/MvShellTasks.h"

#include <atomic>
#include <thread>

TEST(ShellTasksAfterAProgramStart, ATaskPostedAfterTheShutdownWaitsForTheWorkerAsBefore) {
    {
        // The first start of the process, or one an earlier test made and shut down.
        AppHarness app;
        ASSERT_TRUE(app.ok() || app.secondStart()) << app.reason();
        if (app.ok()) app.shutDown();
    }
    holdShellTasks(true);
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    postShellTask([&] {
        ranOn = std::this_thread::get_id();
        ran.store(true);
    });
    // Held: the task waits on the worker instead of running at once on this thread.
    EXPECT_FALSE(ran.load());
    holdShellTasks(false);
    waitForShellTasks();
    EXPECT_TRUE(ran.load());
    EXPECT_NE(ranOn, std::this_thread::get_id());
}
