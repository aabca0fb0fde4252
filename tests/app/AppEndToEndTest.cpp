// The real program under private X servers: first start and the start-up order, the
// drawn window, the data folders and their seeding, a second instance, the close by a
// signal (also with a modal dialog open), the saved files, a machine without sound
// devices, a JACK server, and a screen that is too small.
#include "app/AppProcess.h"
#include "support/TestPaths.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"
#include "support/TestXServer.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kStartTimeoutMs = 90000;

// Returns an empty string when QOVA_APP is unset, so callers test the first character; SetUp fails
// every test on that empty path before anything is started.
const char* appPath() {
    const char* path = std::getenv("QOVA_APP");
    return path ? path : "";
}

// A user: home, runtime folder and an installation copy.
struct TestUser {
    TempDir dir;
    std::string home = dir.file("home");
    std::string runtime = dir.file("run");
    std::string install = dir.file("install");
    std::string data = home + "/Documents/Qova-RUX3";

    // Each test fixture builds a fresh TestUser, so each test starts on its own empty home,
    // runtime folder and installation copy inside its own temporary directory.
    TestUser() {
        fs::create_directories(home);
        fs::create_directories(runtime);
        // The runtime folder is made private to its owner (0700), as the XDG base directory rules
        // require of XDG_RUNTIME_DIR.
        chmod(runtime.c_str(), 0700);
        // Runs the make-test-install-folder script with the source folder, the target install
        // folder and the build folder as its three arguments; only exit status 0 counts as a
        // usable installation.
        const CommandResult made = runCommand(shellQuote(std::string(QOVA_SOURCE_DIR) +
                                                         "/tests/app/make-test-install-folder") +
                                              " " + shellQuote(QOVA_SOURCE_DIR) + " " + shellQuote(install) + " " + shellQuote(QOVA_BINARY_DIR));
        // A failed installation is recorded rather than thrown, so the constructor always
        // completes and SetUp turns the flag into a test failure with a readable message.
        installed = made.status == 0;
    }

    std::map<std::string, std::string> env(const TestXServer& x) const {
        // DBUS_SESSION_BUS_ADDRESS is given an empty value, which AppProcess turns into an unset;
        // the child then finds no session bus from the test's environment.
        return {{"HOME", home},
                {"XDG_RUNTIME_DIR", runtime},
                {"XDG_CONFIG_HOME", home + "/.config"},
                {"DISPLAY", x.display()},
                {"DBUS_SESSION_BUS_ADDRESS", ""},
                {"LC_ALL", "C.UTF-8"}};
    }

    std::unique_ptr<AppProcess> start(const TestXServer& x, const std::string& logName,
                                      std::map<std::string, std::string> extra = {}) const {
        auto e = env(x);
        // Extra variables override the base ones of the same name, e.g. a JACK_DEFAULT_SERVER in
        // extra replaces any earlier value while HOME and DISPLAY stay.
        for (auto& [k, v] : extra) e[k] = v;
        return std::make_unique<AppProcess>(appPath(), install, e, dir.file(logName));
    }

    bool installed = false;
};

// Polls every 50 ms; the condition is always evaluated at least once, even with a timeout of 0,
// and false is returned only after the deadline has passed.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int countWindows(const std::string& display, const std::string& title);

// Asks the window manager's way for a close of the main window (WM_DELETE_WINDOW),
// which the program may veto: it asks the user first.
bool askWindowToClose(const std::string& displayName, const std::string& title);

bool startsWithBomAndDeclaration(const std::string& path) {
    const std::string bytes = readFileBytes(path);
    const std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
    // compare on a file shorter than the expected head, or on an empty file, simply returns
    // nonzero, so a missing or truncated file reports false without throwing.
    return bytes.compare(0, head.size(), head) == 0;
}

bool parses(const std::string& path) {
    // NONET keeps libxml2 from fetching anything over the network, and NOERROR and NOWARNING keep
    // its messages off the test output; only whether a document came back matters.
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
}

class AppEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp stops googletest from running the test body, so no test starts
        // the program without a path or an installation.
        if (!*appPath()) FAIL() << "QOVA_APP not set";
        if (!user.installed) FAIL() << "installation folder could not be made";
    }
    TestUser user;
};

}  // namespace

TEST_F(AppEndToEndTest, StartsDrawsRefusesASecondAndClosesOnSignal) {
    TestXServer x(1280, 800);
    ASSERT_TRUE(x.ok());
    auto first = user.start(x, "first.log");
    ASSERT_TRUE(first->waitForLog("dbg13 (init finished ok)", kStartTimeoutMs)) << first->log();

    // The start-up order.
    const auto lines = first->lines();
    // findLine matches by prefix on lines already stripped of the log prefix, and every later step
    // is searched only after the previous match, so the loop proves order, not just presence.
    int at = findLine(lines, "initApp");
    ASSERT_GE(at, 0);
    // dbg11 and dbg12 appear twice in this list; because each search starts after the last match,
    // their second occurrences must come after dbg10.
    for (const char* step : {"dbg01", "dbg02", "dbg1", "dbg11", "dbg12", "dbg2", "dbg3", "dbg5", "dbg5-1",
                             "dbg5-2", "dbg5-3", "dbg6", "dbg7", "dbg8", "dbg9", "dbg10", "dbg11", "dbg12",
                             "dbg13 (init finished ok)"}) {
        const int next = findLine(lines, step, at + 1);
        ASSERT_GT(next, at) << step;
        at = next;
    }
    // countLines compares whole lines exactly, so this requires precisely two lines equal to dbg11
    // and two equal to dbg12.
    EXPECT_EQ(countLines(lines, "dbg11"), 2);
    EXPECT_EQ(countLines(lines, "dbg12"), 2);
    EXPECT_GE(findLine(lines, "copying samples"), 0);
    EXPECT_GE(findLine(lines, "copying demo_songs"), 0);
    for (const char* folder : {"Database", "Settings", "Controllers", "Skins", "Samples", "DemoSongs"})
        EXPECT_TRUE(fs::is_directory(user.data + "/" + folder)) << folder;
    // Every file in the installation's samples folder must have a same-named copy in the user's
    // Samples folder after the first start.
    for (const auto& entry : fs::directory_iterator(user.install + "/samples"))
        EXPECT_TRUE(fs::exists(user.data + "/Samples/" + entry.path().filename().string())) << entry.path();

    // The window shows the skin at the size the log gives.
    std::smatch size;
    const std::string log = first->log();
    // The two capture groups give the skin width and height as decimal digits; the regex fails the
    // test if the log never printed them.
    ASSERT_TRUE(std::regex_search(log, size, std::regex("skinWidth=(\\d+), skinHeight=(\\d+)")));
    const int skinWidth = std::stoi(size[1]);
    const int skinHeight = std::stoi(size[2]);
    TestWindowGrab grab;
    // Grabs repeatedly for up to 30 s until the window shows at least 16 colours and no single
    // colour covers more than 90 % of it, which a blank or half-drawn window does not.
    const bool drawn = waitFor(
        [&] {
            grab = grabTestWindow(x.display(), "Qova RUX 3");
            return grab.found && grab.colourCount() >= 16 && grab.largestShare() <= 0.9;
        },
        30000);
    EXPECT_TRUE(drawn) << "colours " << grab.colourCount() << ", largest share " << grab.largestShare();
    const bool fullScreen = skinWidth == 1280 && skinHeight == 800;
    EXPECT_EQ(grab.width, fullScreen ? 1280 : skinWidth);
    EXPECT_EQ(grab.height, fullScreen ? 800 : skinHeight);

    // A second start says so and leaves the first alone.
    auto second = user.start(x, "second.log");
    // The second instance is expected to put up a window titled Message while the first keeps
    // running.
    EXPECT_TRUE(waitFor([&] { return testWindowExists(x.display(), "Message"); }, 30000));
    second->signal(SIGTERM);
    EXPECT_GE(second->waitExit(20000), 0);
    // The second instance's log holds no initApp, so it stopped before starting its own
    // initialisation.
    EXPECT_EQ(second->log().find("initApp"), std::string::npos);
    EXPECT_TRUE(first->running());

    // A first start with an empty list offers the Add files dialog; the user closes it.
    EXPECT_TRUE(waitFor([&] { return testWindowExists(x.display(), "Add tracks"); }, 60000)) << first->log();
    // Sends WM_DELETE_WINDOW to the Add tracks dialog; true means the dialog was found, not that
    // it closed, so the next wait checks that it disappears.
    ASSERT_TRUE(askWindowToClose(x.display(), "Add tracks"));
    EXPECT_TRUE(waitFor([&] { return !testWindowExists(x.display(), "Add tracks"); }, 60000));

    // A vetoable close asks; a signal ends the question and closes.
    ASSERT_TRUE(askWindowToClose(x.display(), "Qova RUX 3"));
    // The close question shares the main window's title, so two viewable windows named Qova RUX 3
    // show that the question is up.
    EXPECT_TRUE(waitFor([&] { return countWindows(x.display(), "Qova RUX 3") >= 2; }, 60000)) << first->log();
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitExit(20000), 0);  // the question does not hold the close
    const auto end = first->lines();
    const int saving = findLine(end, "saving DB start");
    ASSERT_GE(saving, 0);
    // The uninitialisation must finish after saving started, and the two written files must then
    // begin with the byte order mark and declaration and parse as XML.
    EXPECT_GT(findLine(end, "UninitializeApplication finished ok", saving), saving);
    for (const std::string& file : {user.data + "/Settings/preferences.xml", user.data + "/Database/database.xml"}) {
        EXPECT_TRUE(startsWithBomAndDeclaration(file)) << file;
        EXPECT_TRUE(parses(file)) << file;
    }

    // A restart copies nothing; Samples with only ".DS_Store" is seeded again. Runs that
    // change no setting leave preferences.xml as the first run wrote it (a rewrite would
    // replace the file).
    const std::string prefsPath = user.data + "/Settings/preferences.xml";
    // The inode recorded here is compared after each later run, since a file replaced by a rewrite
    // gets a new inode even when its bytes match.
    struct stat written {};
    ASSERT_EQ(::stat(prefsPath.c_str(), &written), 0);
    const std::string prefsBytes = readFileBytes(prefsPath);
    // Round 0 is a plain restart, which must copy nothing; round 1 first leaves Samples holding
    // only .DS_Store, which must trigger copying samples again but never the demo songs.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            fs::remove_all(user.data + "/Samples");
            fs::create_directories(user.data + "/Samples");
            writeFileBytes(user.data + "/Samples/.DS_Store", "x");
        }
        auto again = user.start(x, "again" + std::to_string(round) + ".log");
        ASSERT_TRUE(again->waitForLog("dbg13 (init finished ok)", kStartTimeoutMs)) << again->log() << again->state();
        EXPECT_EQ(findLine(again->lines(), "copying samples") >= 0, round == 1);
        EXPECT_EQ(findLine(again->lines(), "copying demo_songs"), -1);
        again->signal(SIGTERM);
        EXPECT_EQ(again->waitExit(20000), 0);
        struct stat now {};
        ASSERT_EQ(::stat(prefsPath.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, written.st_ino) << "preferences.xml was written again by an unchanged run";
        EXPECT_EQ(readFileBytes(prefsPath), prefsBytes);
    }
}

TEST_F(AppEndToEndTest, ASignalDuringStartUpClosesRightAfterIt) {
    TestXServer x(1280, 800);
    ASSERT_TRUE(x.ok());
    auto app = user.start(x, "early.log");
    // The signal is sent as soon as initApp appears, i.e. while initialisation is still running.
    ASSERT_TRUE(app->waitForLog("initApp", kStartTimeoutMs)) << app->log();
    app->signal(SIGTERM);
    app->signal(SIGINT);  // a second one changes nothing
    EXPECT_EQ(app->waitExit(60000), 0) << app->log();
    const auto lines = app->lines();
    const int finished = findLine(lines, "dbg13 (init finished ok)");
    ASSERT_GE(finished, 0) << app->log();
    // Initialisation must still reach dbg13, and deinitApp must come after it: the signal is
    // handled only once start-up has finished.
    EXPECT_GT(findLine(lines, "deinitApp", finished), finished);
    EXPECT_GE(findLine(lines, "UninitializeApplication finished ok"), 0);
}

// A start on a database.xml cut off mid-record: the program tells the user (a message)
// and, its list being empty, offers the Add files dialog over it. SIGTERM (a logout)
// ends both questions as Cancel and closes, saving: every file it writes is read back.
TEST_F(AppEndToEndTest, ASignalEndsTheQuestionsOfAStartOnADamagedDatabaseAndSaves) {
    TestXServer x(1280, 800);
    ASSERT_TRUE(x.ok());
    fs::create_directories(user.data + "/Database");
    // The file holds two complete track records and breaks off inside the third record's fnam
    // attribute, with no closing tags.
    writeFileBytes(user.data + "/Database/database.xml",
                   "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                   "<database version=\"1\">\n<tracks>\n"
                   "<track id=\"1\" fnam=\"/nowhere/one.mp3\" titl=\"One\" />\n"
                   "<track id=\"2\" fnam=\"/nowhere/two.mp3\" titl=\"Two\" />\n"
                   "<track id=\"3\" fnam=\"/nowhere/thr");
    auto app = user.start(x, "damaged.log");
    ASSERT_TRUE(app->waitForLog("dbg13 (init finished ok)", kStartTimeoutMs)) << app->log();
    // Both questions must be on screen before the signal: the Database message and the Add tracks
    // dialog over it.
    ASSERT_TRUE(waitFor([&] { return testWindowExists(x.display(), "Database"); }, 60000)) << app->log();
    ASSERT_TRUE(waitFor([&] { return testWindowExists(x.display(), "Add tracks"); }, 60000)) << app->log();
    app->signal(SIGTERM);
    const int status = app->waitExit(60000);
    EXPECT_EQ(status, 0) << app->state() << app->log();
    // waitExit returns -1 only on timeout; the child is then killed so it stops before its files
    // are read below.
    if (status == -1) app->signal(SIGKILL);
    const auto lines = app->lines();
    EXPECT_GE(findLine(lines, "UninitializeApplication finished ok"), 0) << app->log();
    // Every listed file must exist after the close, start with the byte order mark and
    // declaration, and parse, including database.xml rewritten from the damaged one.
    for (const char* file : {"Settings/preferences.xml", "Settings/shortcuts_kb.xml", "Settings/shortcuts_midi.xml",
                             "Settings/sampler.xml", "Database/columns_currentlist.xml",
                             "Database/columns_sidelist.xml", "Database/database.xml"}) {
        const std::string path = user.data + "/" + file;
        EXPECT_TRUE(startsWithBomAndDeclaration(path)) << file;
        EXPECT_TRUE(parses(path)) << file;
    }
    // What could be read of the library is kept.
    const std::string saved = readFileBytes(user.data + "/Database/database.xml");
    // The two complete records read before the break must survive the rewrite.
    EXPECT_NE(saved.find("/nowhere/one.mp3"), std::string::npos);
    EXPECT_NE(saved.find("/nowhere/two.mp3"), std::string::npos);
}

TEST_F(AppEndToEndTest, RunsWithoutSoundDevicesAndListsAJackServer) {
    TestXServer x(1280, 800);
    ASSERT_TRUE(x.ok());
    // An empty ALSA configuration file together with a JACK server name that does not exist and
    // JACK_NO_START_SERVER set leaves the program with no sound device to find.
    writeFileBytes(user.dir.file("empty-alsa.conf"), "");
    const std::map<std::string, std::string> noDevices = {{"ALSA_CONFIG_PATH", user.dir.file("empty-alsa.conf")},
                                                          {"JACK_DEFAULT_SERVER", "qova-no-such-server"},
                                                          {"JACK_NO_START_SERVER", "1"}};
    {
        auto app = user.start(x, "silent.log", noDevices);
        ASSERT_TRUE(app->waitForLog("dbg13 (init finished ok)", kStartTimeoutMs)) << app->log();
        EXPECT_GE(findLine(app->lines(), "no audio devices found"), 0);
        app->signal(SIGTERM);
        EXPECT_EQ(app->waitExit(20000), 0);
    }
    JackTestLock lock;
    JackTestServer jack(44100, 512);
    ASSERT_TRUE(jack.ready()) << "jackd could not be started";
    auto withJack = noDevices;
    // withJack keeps the empty ALSA configuration and only names the running JACK server, so any
    // listed device 0 has to come from JACK.
    withJack["JACK_DEFAULT_SERVER"] = jack.name();
    auto app = user.start(x, "jack.log", withJack);
    ASSERT_TRUE(app->waitForLog("dbg13 (init finished ok)", kStartTimeoutMs)) << app->log();
    EXPECT_EQ(findLine(app->lines(), "no audio devices found"), -1);
    EXPECT_GE(findLine(app->lines(), "audio device 0: "), 0) << app->log();
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitExit(20000), 0);
}

TEST_F(AppEndToEndTest, ScreenTooSmallLeavesTheStoredFilesAlone) {
    // 1024 x 576 passes the 900 width but not the 600 height, which is enough for the program to
    // refuse the screen.
    TestXServer x(1024, 576);
    ASSERT_TRUE(x.ok());
    fs::create_directories(user.data + "/Settings");
    fs::create_directories(user.data + "/Database");
    const std::string prefs = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                              "<preferences version=\"100\">\n\t<pref name=\"Limiter\" value=\"1\" type=\"1\" />\n"
                              "</preferences>\n";
    const std::string database = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                 "<database version=\"100\">\n</database>\n";
    writeFileBytes(user.data + "/Settings/preferences.xml", prefs);
    writeFileBytes(user.data + "/Database/database.xml", database);
    const std::string keys = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                             "<settings version=\"2\">\n<shortcut_kb action=\"deck_play_pause\" deck=\"0\" keys=\"1\">\n"
                             "\t<key code=\"107\" shift=\"0\" ch=\"0\" />\n</shortcut_kb>\n</settings>\n";
    const std::string midi = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                             "<settings version=\"2\">\n<shortcut_midi action=\"crossfader\" keys=\"1\">\n"
                             "\t<midi channel=\"0\" iskey=\"0\" keyorcc=\"7\" togglemode=\"0\" />\n</shortcut_midi>\n</settings>\n";
    writeFileBytes(user.data + "/Settings/shortcuts_kb.xml", keys);
    writeFileBytes(user.data + "/Settings/shortcuts_midi.xml", midi);
    auto app = user.start(x, "small.log");
    // The program logs the screen size it found and the minimum it needs.
    ASSERT_TRUE(app->waitForLog("error: screen 1024 x 576 is below 900 x 600", kStartTimeoutMs)) << app->log();
    // The message is a window of its own; the user closes it (here: a signal).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app->signal(SIGTERM);
    // Any normal exit within 30 s is accepted here; only a timeout (-1) or a death by signal (-2)
    // fails.
    EXPECT_GE(app->waitExit(30000), 0) << app->log();
    // No dbg01 means start-up stopped before the first initialisation step, so nothing could have
    // loaded or rewritten the files.
    EXPECT_EQ(app->log().find("dbg01"), std::string::npos);
    // Each stored file must be byte for byte as written before the start.
    EXPECT_EQ(readFileBytes(user.data + "/Settings/preferences.xml"), prefs);
    EXPECT_EQ(readFileBytes(user.data + "/Database/database.xml"), database);
    EXPECT_EQ(readFileBytes(user.data + "/Settings/shortcuts_kb.xml"), keys);
    EXPECT_EQ(readFileBytes(user.data + "/Settings/shortcuts_midi.xml"), midi);
}

namespace {

// Counts recursively from the given window: the window itself when its WM_NAME equals the title
// and it is viewable, plus every match among the children XQueryTree lists.
int countWindowsBelow(Display* display, Window window, const std::string& title) {
    int n = 0;
    char* name = nullptr;
    // XFetchName returns nonzero and a name only for windows that carry one; the name buffer is
    // freed with XFree after the comparison.
    if (XFetchName(display, window, &name) && name) {
        XWindowAttributes attributes;
        if (title == name && XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable)
            ++n;
        XFree(name);
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) n += countWindowsBelow(display, children[i], title);
        if (children) XFree(children);
    }
    return n;
}

// Depth-first search that returns the first window whose name equals the title, checking a parent
// before its children; unlike the counter it ignores whether the window is mapped.
Window findByTitle(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match) return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        // The loop stops at the first child subtree that yields a match, and 0 means no window in
        // this subtree has the title.
        for (unsigned i = 0; i < count && !found; ++i) found = findByTitle(display, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

int countWindows(const std::string& displayName, const std::string& title) {
    tolerateVanishedTestWindows();
    // A fresh connection is opened per call and closed before returning; an unreachable display
    // counts as zero windows.
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return 0;
    const int n = countWindowsBelow(display, DefaultRootWindow(display), title);
    XCloseDisplay(display);
    return n;
}

bool askWindowToClose(const std::string& displayName, const std::string& title) {
    tolerateVanishedTestWindows();
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return false;
    const Window window = findByTitle(display, DefaultRootWindow(display), title);
    if (window) {
        XEvent event{};
        // An ICCCM WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, the request a window
        // manager sends when the user closes a window; the program may answer with a question
        // rather than close.
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // Sent straight to the window with an empty event mask, so it goes to the client that
        // created the window; XFlush pushes the request to the server right away.
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

}  // namespace
