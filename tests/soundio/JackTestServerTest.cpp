// The test JACK server itself: a test program that is killed (a time-out, a hang
// watch) takes its server with it, and the lock that keeps JACK tests apart is not
// handed to the programs a test starts.
#include "JackTestLock.h"
#include "JackTestServer.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

bool serverAnswers(const std::string& name) {
    jack_status_t st{};
    jack_client_t* c = jack_client_open("qova-server-test", jack_options_t(JackNoStartServer | JackServerName), &st,
                                        name.c_str());
    if (!c) return false;
    jack_client_close(c);
    return true;
}

}  // namespace

TEST(JackTestServer, EndsWithAKilledTestProgram) {
    JackTestLock lock;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The "test program": starts a server, tells its name and waits to be killed.
        close(fds[0]);
        JackTestServer server(44100, 1024);
        const std::string name = server.ready() ? server.name() : std::string();
        const std::string line = name + "\n";
        if (write(fds[1], line.data(), line.size()) < 0) _exit(2);
        for (;;) pause();
    }
    close(fds[1]);
    std::string name;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') name += c;
    close(fds[0]);
    ASSERT_FALSE(name.empty()) << "jackd did not start";
    EXPECT_TRUE(serverAnswers(name));

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(waitUntil([&] { return !serverAnswers(name); }, 60s)) << "the server outlived its test program";
}

TEST(JackTestLock, IsNotHandedToStartedPrograms) {
    JackTestLock lock;
    // Every descriptor of the lock file this process holds is closed on exec.
    const std::string fdDir = "/proc/self/fd";
    int found = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char target[512] = {};
        const std::string link = fdDir + "/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target).find("qova-rux3-jack-tests.lock") == std::string::npos) continue;
        ++found;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_EQ(found, 1);
}
