// The real program left alone on a private X server at 1920 x 1080 (started from its
// installation folder, no track loaded): once started and drawn, its window is not
// drawn into again while nothing changes. What its process spends meanwhile, as a
// share of one core, is printed beside.
#include "app/AppProcess.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"
#include "support/TestWindowDamage.h"
#include "support/TestXServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kStartTimeoutMs = 90000;

const char* appPath() {
    const char* path = std::getenv("QOVA_APP");
    return path ? path : "";
}

// The process's CPU time (all threads, user and system) in clock ticks; -1 when gone.
long long processTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoll(field);
        if (index == 15) stime = std::stoll(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

int localSecond() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_sec;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace

TEST(IdleProgram, DrawsNothingWhileNothingChanges) {
    if (!*appPath()) FAIL() << "QOVA_APP not set";
    TempDir dir;
    const std::string home = dir.file("home"), runtime = dir.file("run"), install = dir.file("install");
    fs::create_directories(home);
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    const CommandResult made =
        runCommand(shellQuote(std::string(QOVA_SOURCE_DIR) + "/tests/app/make-test-install-folder") + " " +
                   shellQuote(QOVA_SOURCE_DIR) + " " + shellQuote(install) + " " + shellQuote(QOVA_BINARY_DIR));
    ASSERT_EQ(made.status, 0) << "installation folder could not be made";

    TestXServer x(1920, 1080);
    ASSERT_TRUE(x.ok());
    AppProcess app(appPath(), install,
                   {{"HOME", home},
                    {"XDG_RUNTIME_DIR", runtime},
                    {"XDG_CONFIG_HOME", home + "/.config"},
                    {"DISPLAY", x.display()},
                    {"DBUS_SESSION_BUS_ADDRESS", ""},
                    {"LC_ALL", "C.UTF-8"}},
                   dir.file("idle.log"));
    ASSERT_TRUE(app.waitForLog("dbg13 (init finished ok)", kStartTimeoutMs)) << app.log();
    ASSERT_TRUE(waitFor([&] { return testWindowExists(x.display(), "Qova RUX 3"); }, 60s)) << "no main window";

    TestWindowDamage damage(x.display(), "Qova RUX 3");
    ASSERT_TRUE(damage.ok()) << damage.reason();
    // Start-up work settles: three seconds without a drawing (a program that draws on
    // and on never gets there).
    int quietSlots = 0;
    const bool settled = waitFor(
        [&] {
            quietSlots = damage.takeDrawn() ? 0 : quietSlots + 1;
            return quietSlots >= 60;
        },
        120s);
    ASSERT_TRUE(settled) << "the window was drawn into again and again";
    // The skin's clock shows minutes: the watch lies within one minute.
    ASSERT_TRUE(waitFor(
        [&] {
            damage.takeDrawn();
            const int s = localSecond();
            return s >= 2 && s <= 30;
        },
        90s));
    damage.takeDrawn();

    const int slots = 200;  // 20 s in steps of 100 ms
    int drawnSlots = 0;
    const long long ticksBefore = processTicks(app.pid());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < slots; ++i) {
        std::this_thread::sleep_for(100ms);
        if (damage.takeDrawn()) ++drawnSlots;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long long ticks = processTicks(app.pid()) - ticksBefore;
    const double coreShare = double(ticks) / double(sysconf(_SC_CLK_TCK)) / seconds;
    std::printf("idle program: %d of %d tenths of a second drew into the window; process CPU %.1f %% of one core\n",
                drawnSlots, slots, coreShare * 100);
    ::testing::Test::RecordProperty("idle_cpu_percent_of_core", std::to_string(coreShare * 100));
    EXPECT_EQ(drawnSlots, 0);
    EXPECT_TRUE(app.running());
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitExit(60000), 0) << app.log();
}
