#include "soundio/JackTestLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

extern char** environ;

// A program started while a test holds the lock (a JACK server) does not share the lock's
// file: were the test killed, such a program, still running, would hold the lock for every
// later test on the machine.
TEST(JackTestLock, AProgramStartedWhileItIsHeldDoesNotKeepIt) {
    TempDir dir;
    const std::string file = dir.file("jack.lock");
    pid_t child = -1;
    {
        JackTestLock lock(file.c_str());
        char sleepName[] = "sleep";
        char seconds[] = "60";
        char* argv[] = {sleepName, seconds, nullptr};
        ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
        // Nothing the child has open is the lock's file.
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(fd.path(), error);
            EXPECT_NE(target.string(), file) << fd.path();
        }
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
