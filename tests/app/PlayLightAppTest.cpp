// The play button of deck 1 as a new user sees it, in the real program under a private X
// server with a JACK server of the test's own: the mouse (the X server's test input) loads
// a short track, plays it to its end, ejects it, loads a longer one and plays it; the
// button's pixels are read back from the screen after every step. It is lit exactly while
// the deck plays, blinks while the deck holds a track and waits, and is dark without one.
#include "app/AppProcess.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestCommands.h"
#include "support/TestPaths.h"
#include "support/TestSupport.h"
#include "support/TestWav.h"
#include "support/TestXServer.h"
#include "tools/skingen/SkinLayout.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kTitle[] = "Qova RUX 3";

void writeTone(const std::string& path, int seconds, double hz) {
    std::vector<int16_t> samples;
    samples.reserve(size_t(seconds) * 44100 * 2);
    for (int n = 0; n < seconds * 44100; ++n) {
        const auto s = int16_t(std::lrint(6000.0 * std::sin(2 * M_PI * hz * double(n) / 44100.0)));
        samples.push_back(s);
        samples.push_back(s);
    }
    ASSERT_TRUE(writeWav16(path, samples));
}

const skingen::Element& element(const std::string& action, int deck) {
    for (const skingen::Element& e : skingen::defaultLayout().elements)
        if (e.action == action && e.deck == deck) return e;
    static skingen::Element none;
    ADD_FAILURE() << action << " is not in the default skin";
    return none;
}

// The X server's test input (the XTEST extension of the toolkit's own X libraries),
// loaded at run time: real pointer motion and button presses, as a user's mouse makes.
class TestInput {
public:
    TestInput() {
        lib_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return;
        motion_ = reinterpret_cast<Motion>(dlsym(lib_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<Button>(dlsym(lib_, "XTestFakeButtonEvent"));
    }
    ~TestInput() {
        if (lib_) dlclose(lib_);
    }
    bool ok() const { return motion_ && button_; }

    // A left click at (x, y) of the program's main window.
    bool click(const std::string& displayName, int x, int y) const {
        if (!ok()) return false;
        Display* display = XOpenDisplay(displayName.c_str());
        if (!display) return false;
        bool done = false;
        if (const Window window = findTestWindow(display, kTitle)) {
            int rx = 0, ry = 0;
            Window child = 0;
            XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rx, &ry, &child);
            motion_(display, DefaultScreen(display), rx, ry, 0);
            XSync(display, False);
            std::this_thread::sleep_for(50ms);
            button_(display, 1, True, 0);
            XSync(display, False);
            std::this_thread::sleep_for(80ms);
            button_(display, 1, False, 0);
            XSync(display, False);
            done = true;
        }
        XCloseDisplay(display);
        // Apart enough that no second click counts as a double click.
        std::this_thread::sleep_for(600ms);
        return done;
    }

private:
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned, int, unsigned long);
    void* lib_ = nullptr;
    Motion motion_ = nullptr;
    Button button_ = nullptr;
};

// The program's main window on the screen and where the skin's controls are in it.
struct ProgramWindow {
    std::string display;
    TestWindowGrab grab;
    double scaleX = 1, scaleY = 1;  // window pixels per skin unit

    bool take() {
        grab = grabTestWindow(display, kTitle);
        if (!grab.found || grab.windowWidth <= 0) return false;
        scaleX = grab.windowWidth / double(skingen::kScreenWidth);
        scaleY = grab.windowHeight / double(skingen::kScreenHeight);
        return true;
    }
    int x(const skingen::Element& e) const { return int((e.r.x + e.r.w / 2.0) * scaleX); }
    int y(const skingen::Element& e) const { return int((e.r.y + e.r.h / 2.0) * scaleY); }

    // The brightness of a control's face in the latest picture: the median of its inner
    // pixels (mostly face, not caption).
    double brightness(const skingen::Element& e) const {
        std::vector<double> luma;
        const int x0 = int(std::ceil((e.r.x + 3) * scaleX)), x1 = int((e.r.x + e.r.w - 3) * scaleX);
        const int y0 = int(std::ceil((e.r.y + 3) * scaleY)), y1 = int((e.r.y + e.r.h - 3) * scaleY);
        for (int wy = y0; wy < y1; ++wy)
            for (int wx = x0; wx < x1; ++wx) {
                const int gx = wx - grab.left, gy = wy - grab.top;
                if (gx < 0 || gy < 0 || gx >= grab.width || gy >= grab.height) continue;
                const unsigned p = grab.pixels[size_t(gy) * size_t(grab.width) + size_t(gx)];
                luma.push_back(0.299 * ((p >> 16) & 255) + 0.587 * ((p >> 8) & 255) + 0.114 * (p & 255));
            }
        if (luma.empty()) return -1;
        std::nth_element(luma.begin(), luma.begin() + luma.size() / 2, luma.end());
        return luma[luma.size() / 2];
    }
};

// What the play button showed in the pictures taken over a time.
struct Seen {
    int lit = 0, dark = 0;
    double darkest = 1e9, brightest = -1;
};

// The button's face: lit (the lit picture, far brighter) or dark (the up picture).
constexpr double kLitBrightness = 70.0;

// One picture of the screen, if it could be taken, counted into what was seen.
void look(ProgramWindow& screen, const skingen::Element& e, Seen& seen) {
    if (screen.take()) {
        const double b = screen.brightness(e);
        (b >= kLitBrightness ? seen.lit : seen.dark) += 1;
        seen.darkest = std::min(seen.darkest, b);
        seen.brightest = std::max(seen.brightest, b);
    }
    std::this_thread::sleep_for(40ms);
}

Seen watch(ProgramWindow& screen, const skingen::Element& e, std::chrono::milliseconds time) {
    Seen seen;
    const auto end = std::chrono::steady_clock::now() + time;
    do look(screen, e, seen);
    while (std::chrono::steady_clock::now() < end);
    return seen;
}

std::string describe(const Seen& s) {
    return std::to_string(s.lit) + " lit and " + std::to_string(s.dark) + " dark pictures, brightness " +
           std::to_string(s.darkest) + " to " + std::to_string(s.brightest);
}

bool waitFor(ProgramWindow& screen, const skingen::Element& e, bool lit, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (screen.take() && (screen.brightness(e) >= kLitBrightness) == lit) return true;
        std::this_thread::sleep_for(40ms);
    }
    return false;
}

// The button blinks with the program's refreshes, so on a busy machine a blink can take
// seconds: watch until it has been seen both lit and dark, within a generous deadline.
Seen watchForBlinking(ProgramWindow& screen, const skingen::Element& e) {
    Seen seen;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!(seen.lit > 0 && seen.dark > 0) && std::chrono::steady_clock::now() < end) look(screen, e, seen);
    return seen;
}

// Waits until the button has shown one face in every picture for a while and for a good
// many pictures: longer than a blink, even one slowed down by a busy machine.
bool waitSteady(ProgramWindow& screen, const skingen::Element& e, bool lit) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    auto runStart = std::chrono::steady_clock::now();
    int run = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (screen.take()) {
            if ((screen.brightness(e) >= kLitBrightness) == lit) {
                if (run++ == 0) runStart = std::chrono::steady_clock::now();
                if (run >= 10 && std::chrono::steady_clock::now() - runStart >= 2500ms) return true;
            } else {
                run = 0;
            }
        }
        std::this_thread::sleep_for(40ms);
    }
    return false;
}

}  // namespace

TEST(PlayLightInTheProgram, LitWhilePlayingBlinkingWhileWaitingDarkWhenEmpty) {
    const char* app = std::getenv("QOVA_APP");
    if (!app || !*app) FAIL() << "QOVA_APP not set";
    TestInput input;
    ASSERT_TRUE(input.ok()) << "the X server's test input (libXtst.so.6) could not be loaded";

    TempDir dir;
    const std::string home = dir.file("home"), runtime = dir.file("run"), install = dir.file("install");
    const std::string data = home + "/Documents/Qova-RUX3";
    fs::create_directories(data + "/Settings");
    fs::create_directories(data + "/Database");
    fs::create_directories(home + "/Music");
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    if (runCommand(shellQuote(std::string(QOVA_SOURCE_DIR) + "/tests/app/make-test-install-folder") + " " +
                   shellQuote(QOVA_SOURCE_DIR) + " " + shellQuote(install) + " " + shellQuote(QOVA_BINARY_DIR))
            .status != 0)
        FAIL() << "installation folder could not be made";
    // The library: a 6-second and a 20-second track, the cursor on the first.
    const std::string shortTrack = home + "/Music/short.wav", longTrack = home + "/Music/long.wav";
    writeTone(shortTrack, 6, 330.0);
    writeTone(longTrack, 20, 440.0);
    writeFileBytes(data + "/Database/database.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<database version=\"1\">\n"
                   "<tracks>\n<track fnam=\"" + shortTrack + "\" id=\"1\" titl=\"Short\" />\n<track fnam=\"" +
                       longTrack + "\" id=\"2\" titl=\"Long\" />\n</tracks>\n<lists>\n"
                       "  <list name=\"Database\" type=\"200\" subtype=\"-1\" cursor=\"0\">\n"
                       "    <item id=\"1\"/>\n    <item id=\"2\"/>\n  </list>\n</lists>\n</database>\n");
    writeFileBytes(data + "/Settings/preferences.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<preferences version=\"100\">\n"
                   "\t<pref name=\"AudioDevice\" value=\"JACK Audio Connection Kit\" type=\"3\" />\n"
                   "</preferences>\n");
    writeFileBytes(dir.file("empty-alsa.conf"), "\n");

    JackTestLock lock;
    JackTestServer jack(44100, 1024);
    ASSERT_TRUE(jack.ready()) << "jackd could not be started";
    TestXServer x(1280, 800);
    ASSERT_TRUE(x.ok());
    AppProcess process(app, install,
                       {{"HOME", home},
                        {"XDG_RUNTIME_DIR", runtime},
                        {"XDG_CONFIG_HOME", home + "/.config"},
                        {"DISPLAY", x.display()},
                        {"DBUS_SESSION_BUS_ADDRESS", ""},
                        {"LC_ALL", "C.UTF-8"},
                        {"ALSA_CONFIG_PATH", dir.file("empty-alsa.conf")},
                        {"JACK_DEFAULT_SERVER", jack.name()},
                        {"JACK_NO_START_SERVER", "1"}},
                       dir.file("app.log"));
    ASSERT_TRUE(process.waitForLog("dbg13 (init finished ok)", 90000)) << process.log();

    ProgramWindow screen;
    screen.display = x.display();
    const skingen::Element& play = element("deck_play_pause", 0);
    const skingen::Element& load = element("deck_load", 0);
    const skingen::Element& eject = element("deck_unload", 0);
    ASSERT_TRUE(waitFor(screen, play, false, 60s)) << "the window never showed the skin";

    // An empty deck: dark.
    Seen empty = watch(screen, play, 1500ms);
    EXPECT_EQ(empty.lit, 0) << "empty deck: " << describe(empty);

    // LOAD takes the cursor row (the short track): the button blinks while it waits.
    ASSERT_TRUE(input.click(x.display(), screen.x(load), screen.y(load)));
    EXPECT_TRUE(waitFor(screen, play, true, 60s)) << "the loaded deck's play button never lights";
    Seen waiting = watchForBlinking(screen, play);
    EXPECT_TRUE(waiting.lit > 0 && waiting.dark > 0) << "loaded and waiting: " << describe(waiting);

    // Played to its end: lit while it plays, then blinking again at its cue point.
    ASSERT_TRUE(input.click(x.display(), screen.x(play), screen.y(play)));
    EXPECT_TRUE(waitSteady(screen, play, true)) << "the playing deck's button never stays lit";
    Seen ended = watchForBlinking(screen, play);
    EXPECT_TRUE(ended.lit > 0 && ended.dark > 0) << "after its end: " << describe(ended);

    // Eject: dark.
    ASSERT_TRUE(input.click(x.display(), screen.x(eject), screen.y(eject)));
    EXPECT_TRUE(waitSteady(screen, play, false)) << "the ejected deck's button never stays dark";
    Seen ejected = watch(screen, play, 2s);
    EXPECT_EQ(ejected.lit, 0) << "ejected: " << describe(ejected);

    // The next track: the list's second row, then LOAD; blinking while it waits, lit all
    // the while the 20-second track plays.
    const skingen::Element& list = element("playlist", -1);
    const double rowHeight = 36;  // the list's line size
    const int rowY = int((list.r.y + rowHeight * 0.45 + rowHeight * 1.5) * screen.scaleY);
    ASSERT_TRUE(input.click(x.display(), screen.x(list), rowY));
    ASSERT_TRUE(input.click(x.display(), screen.x(load), screen.y(load)));
    ASSERT_TRUE(waitFor(screen, play, true, 60s)) << "the next track's play button never lights";
    Seen next = watchForBlinking(screen, play);
    EXPECT_TRUE(next.lit > 0 && next.dark > 0) << "the next track, waiting: " << describe(next);
    ASSERT_TRUE(input.click(x.display(), screen.x(play), screen.y(play)));
    // Once the click has reached the deck (the button steady), it stays lit while it plays.
    ASSERT_TRUE(waitSteady(screen, play, true)) << "the playing deck's button never stays lit";
    Seen nextPlaying = watch(screen, play, 5s);
    EXPECT_EQ(nextPlaying.dark, 0) << "the next track, playing: " << describe(nextPlaying);

    process.signal(SIGTERM);
    EXPECT_EQ(process.waitExit(30000), 0) << process.log();
}
