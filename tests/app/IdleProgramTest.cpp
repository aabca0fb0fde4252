// The real program left alone on a private X server at 1920 x 1080 (started from its
// installation folder, no track loaded): once started and drawn, its window is not
// drawn into again while nothing changes. What its process spends meanwhile, as a
// share of one core, is printed beside.
//
// One thing on the default skin does change while the program idles: the processor
// meter shows the program's own load. Where that load moves (a sanitizer build spends
// half a core idling), the meter moves and the window is drawn again, as it should be.
// So a drawing is allowed when the meter's rectangle changed and nothing else did;
// one that changed anything outside the meter is a fault. One that changed nothing
// visible is a fault too, unless the meter lies off the visible screen (with no window
// manager the full-screen window sits partly off it): then it may be the meter's, and
// only a program drawing on and on (in most tenths of a second) fails.
#include "app/AppProcess.h"
#include "support/TestPaths.h"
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
#include <regex>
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

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 excluded; empty when x1 <= x0
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The processor meter's rectangle in a window of that size, from the installed skin (a
// skin without one gives an empty box). Skin positions are in the skin's own screen size
// and scaled to the window; two pixels each side cover the scaling's rounding.
Box cpuMeterBox(const std::string& install, int width, int height) {
    Box box;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(install + "/skins", error)) {
        if (entry.path().extension() != ".xml") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::smatch screen, meter;
        if (!std::regex_search(text, screen, std::regex(R"re(screenwidth="(\d+)" screenheight="(\d+)")re")) ||
            !std::regex_search(text, meter,
                               std::regex(R"re(action="vm_cpu" posx="(\d+)" posy="(\d+)" width="(\d+)" height="(\d+)")re")))
            continue;
        const double sx = double(width) / std::stod(screen[1]), sy = double(height) / std::stod(screen[2]);
        const int x = std::stoi(meter[1]), y = std::stoi(meter[2]), w = std::stoi(meter[3]), h = std::stoi(meter[4]);
        box.x0 = int(x * sx) - 2;
        box.y0 = int(y * sy) - 2;
        box.x1 = int((x + w) * sx) + 3;
        box.y1 = int((y + h) * sy) + 3;
        break;
    }
    return box;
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

    // The picture every drawing is judged against. A grab is taken again until no
    // drawing was reported after it, so it holds every drawing reported so far.
    auto settledGrab = [&] {
        TestWindowGrab grab;
        do grab = grabTestWindow(x.display(), "Qova RUX 3");
        while (damage.takeDrawn());
        return grab;
    };
    TestWindowGrab last = settledGrab();
    ASSERT_TRUE(last.found);
    const Box meter = cpuMeterBox(install, last.windowWidth, last.windowHeight);
    std::printf("window %d x %d, grabbed %d x %d from (%d, %d); processor meter x %d..%d, y %d..%d\n", last.windowWidth,
                last.windowHeight, last.width, last.height, last.left, last.top, meter.x0, meter.x1, meter.y0, meter.y1);

    const int slots = 200;  // 20 s in steps of 100 ms
    int drawnSlots = 0, meterSlots = 0, emptySlots = 0, elsewhereSlots = 0;
    const long long ticksBefore = processTicks(app.pid());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < slots; ++i) {
        std::this_thread::sleep_for(100ms);
        if (!damage.takeDrawn()) continue;
        ++drawnSlots;
        TestWindowGrab now = settledGrab();
        ASSERT_TRUE(now.found && now.width == last.width && now.height == last.height) << "the window changed size";
        bool inMeter = false, elsewhere = false;
        for (int row = 0; row < now.height && !elsewhere; ++row)
            for (int col = 0; col < now.width; ++col) {
                const size_t at = size_t(row) * size_t(now.width) + size_t(col);
                if (now.pixels[at] == last.pixels[at]) continue;
                if (meter.contains(col + now.left, row + now.top)) {
                    inMeter = true;
                } else {
                    elsewhere = true;
                    break;
                }
            }
        if (elsewhere)
            ++elsewhereSlots;
        else if (inMeter)
            ++meterSlots;
        else
            ++emptySlots;
        last = std::move(now);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long long ticks = processTicks(app.pid()) - ticksBefore;
    const double coreShare = double(ticks) / double(sysconf(_SC_CLK_TCK)) / seconds;
    std::printf("idle program: %d of %d tenths of a second drew into the window (%d of them moved only the processor "
                "meter, %d changed nothing visible); process CPU %.1f %% of one core\n",
                drawnSlots, slots, meterSlots, emptySlots, coreShare * 100);
    ::testing::Test::RecordProperty("idle_cpu_percent_of_core", std::to_string(coreShare * 100));
    EXPECT_EQ(elsewhereSlots, 0) << "drawings that changed the window outside the processor meter";
    const bool meterVisible = meter.x1 > meter.x0 && meter.x0 >= last.left && meter.y0 >= last.top &&
                              meter.x1 <= last.left + last.width && meter.y1 <= last.top + last.height;
    if (meterVisible || meter.x1 <= meter.x0)
        EXPECT_EQ(emptySlots, 0) << "drawings that changed nothing";
    else
        EXPECT_LT(emptySlots, slots / 2) << "drawings that changed nothing visible, in most tenths of a second";
    EXPECT_TRUE(app.running());
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitExit(60000), 0) << app.log();
}
