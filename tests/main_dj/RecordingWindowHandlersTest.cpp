// The recording button and its captures, the broadcast watchdog of the tick, and the
// window buttons: a real main window whose popup menus, full screen and iconizing are
// counted, a real skin manager's nodes, the router's file recorder writing real files,
// a real broadcaster, and every dialog answered by the test.
#include "audio/MvAudioBroadcast.h"
#include "support/TestPaths.h"
#include "audio/MvAudioFileRecorder.h"
#include "audio/MvExternalEffects.h"
#include "common/MvStopwatch.h"
#include "common/MvLanguage.h"
#include "gui/MvDialogs.h"
#include "gui/MvImageDecode.h"
#include "gui/MvInfoWindow.h"
#include "gui/MvMainFrame.h"
#include "gui/MvMenu.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvVideoRecording.h"
#include "main_dj/handlers/MvRecordingHandlers.h"
#include "main_dj/handlers/MvWindowHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvVideoRecorder.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestIcecastServer.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/thread.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Runs the toolkit's pending events every 2 ms until the condition holds, returning false at the
// timeout; with a condition that is never true it just runs the loop for the whole timeout, as
// TearDown does.
bool pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The main window with its popup menus, full screen and iconizing counted instead of
// shown (no window manager is assumed).
class CountingFrame : public MvMainFrame {
public:
    // The title given here is the one the About message later shows.
    CountingFrame() : MvMainFrame("Qova RUX 3", wxPoint(30, 30), wxSize(200, 150), false, nullptr, nullptr) {}
    void popupMenu(wxMenu* menu, int, int) override {
        // Records whether the popup was asked for on the main thread, which the cross-thread test
        // checks.
        popupOnGuiThread = wxThread::IsMain();
        items.clear();
        for (wxMenuItem* item : menu->GetMenuItems())
            items.push_back(item->IsSeparator() ? std::string() : item->GetItemLabelText().ToStdString());
        ++popups;
    }
    bool isFullScreen() override { return fullScreen; }
    void showFullScreen(bool on) override { fullScreen = on; }
    // Only iconize requests are counted; a restore leaves the count unchanged.
    void Iconize(bool iconize = true) override {
        if (iconize) ++iconized;
    }
    std::atomic<int> popups{0};
    std::atomic<bool> popupOnGuiThread{false};
    std::vector<std::string> items;
    bool fullScreen = false;
    int iconized = 0;
};

// A master bus of a steady tone.
struct ToneMixer : MvBusRenderer {
    // Writes 0.25 into every one of the 2 * frames interleaved master samples and silences sampler
    // and monitor, so recordings hold sound that is not silence.
    void Render(float* const*, float* sampler, float* monitor, float* master, int frames) override {
        for (int i = 0; i < 2 * frames; ++i) {
            master[i] = 0.25f;
            sampler[i] = monitor[i] = 0.0f;
        }
    }
};

// Binds a loopback socket to port 0 so the system picks an unused port, reads that port back and
// closes the socket, leaving a port on which nothing listens.
int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string englishFile() {
    // The path is built from this source file's location, so the English strings are found
    // whatever the working directory.
    return (std::filesystem::path(__FILE__).parent_path() / "../../languages/english.xml").lexically_normal().string();
}

std::string cwd() {
    char buffer[4096] = {};
    // Empty when getcwd fails, so a comparison of two failed reads still matches.
    return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests make their own main window, so they are skipped when the program itself runs
        // in this process or a main frame already exists.
        if (AppHarness::startedInThisProcess() || getMainFrame()) GTEST_SKIP() << "the program runs in this process";
        ASSERT_TRUE(startToolkitForTests());
        ASSERT_TRUE(toolkitHasDisplay()) << "these tests need the X display the suite runs under";
        registerStandardNodeClasses();
        initImageHandlers();
        // English strings are loaded so that menu labels and messages can be compared with English
        // text.
        ASSERT_TRUE(loadLanguageStrings(MvString(englishFile().c_str())));
        frame = new CountingFrame();
        manager = frame->getSkinManager();
        // The frame, the skin manager and later the store are installed as the globals the
        // handlers read, before any handler runs.
        g_mainFrame.store(frame);
        setControlSkinManager(manager);
        bindRecordingHandlers(manager);
        bindWindowHandlers(manager);
        // The recording node is made a switch, which click() relies on to turn it over.
        recording()->setIsSwitch(true);
        store = std::make_unique<MvPreferences>(dir.file("preferences.xml").c_str(), nullptr);
        g_preferences.store(store.get());
        // Every dialog is answered here and kept in requests: a save chooser returns saveAnswer as
        // its one path, or is cancelled when saveAnswer is empty; every other kind answers
        // okAnswer.
        setDialogAnswerer([this](const MvDialogRequest& request) {
            requests.push_back(request);
            MvDialogAnswer a;
            if (request.kind == MvDialogRequest::SaveFile) {
                if (!saveAnswer.empty()) {
                    a.ok = true;
                    a.paths.push_back(MvString(saveAnswer.c_str()));
                }
            } else {
                a.ok = okAnswer;
            }
            return a;
        });
    }
    void TearDown() override {
        // A skipped SetUp leaves frame null and nothing to undo.
        if (!frame) return;
        setDialogAnswerer(nullptr);
        // Recording and broadcasting are stopped while the globals still point at them; only then
        // are the globals cleared.
        if (g_audioRouter) g_audioRouter->StopRecording();
        if (g_broadcaster) g_broadcaster->Stop();
        g_audioRouter = nullptr;
        g_broadcaster = nullptr;
        setVideoRecorderHooks(MvVideoRecorderHooks());
        resetRecordingHandlers();
        g_preferences.store(nullptr);
        setControlSkinManager(nullptr);
        g_mainFrame.store(nullptr);
        if (MvInfoWindow* info = getInfoWindow()) info->Destroy();
        frame->Destroy();
        // The loop runs for 30 ms so that the frame's pending destruction takes place before the
        // next test.
        pump([] { return false; }, 30ms);
    }

    MvNodeButton* recording() { return dynamic_cast<MvNodeButton*>(manager->getNode(nid_recording, -1)); }
    bool recordingOn() { return recording()->isSwitchOn(); }
    // A click on the switch: it turns over, then its release handler runs.
    void click() {
        // The switch is turned over without notification, then the release handler gets 1 when the
        // button went on and 0 when it went off.
        const bool on = !recording()->isSwitchOn();
        recording()->setSwitch(on, false);
        recording()->onRelease(on ? 1 : 0, 0, -1, recording());
    }
    std::string recordTime() {
        auto* t = dynamic_cast<MvNodeText*>(manager->getNode(nid_record_time, -1));
        // "<no node>" makes a missing text node visible in a failed comparison.
        return t ? t->getText().toStdString() : std::string("<no node>");
    }
    // The text of the (last) message shown.
    std::string shownMessage() {
        std::string text;
        for (const MvDialogRequest& r : requests)
            if (r.kind == MvDialogRequest::Message) text = r.message.toStdString();
        // Later messages overwrite earlier ones, so the text of the last one is returned, or empty
        // if none was shown.
        return text;
    }
    int countLines(const std::string& text) {
        int n = 0;
        for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    int count(MvDialogRequest::Kind kind) {
        int n = 0;
        for (const MvDialogRequest& r : requests) n += r.kind == kind;
        return n;
    }

    TempDir dir;
    CountingFrame* frame = nullptr;
    MvSkinManager* manager = nullptr;
    std::unique_ptr<MvPreferences> store;
    std::vector<MvDialogRequest> requests;
    std::string saveAnswer;
    bool okAnswer = true;
    LogCapture log;
};

class RecordingHandlers : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        if (!frame) return;
        // Each recording test gets a router over the tone mixer, with a file recorder attached,
        // installed as the global router.
        router = std::make_unique<MvAudioRouter>(&mixer, nullptr, nullptr, 0);
        router->SetRecorder(std::make_unique<MvAudioFileRecorder>(false, false));
        g_audioRouter = router.get();
    }
    void TearDown() override {
        WindowFixture::TearDown();
        // The router is destroyed only after the base TearDown stopped its recording and cleared
        // the global.
        router.reset();
    }
    ToneMixer mixer;
    std::unique_ptr<MvAudioRouter> router;
};

}  // namespace

TEST_F(RecordingHandlers, ClickShowsTheEightEntriesAndLeavesTheButtonOff) {
    // A click on the off button opens the menu and leaves the button off; the frame counts the
    // popup instead of showing it.
    click();
    EXPECT_FALSE(recordingOn());
    ASSERT_EQ(frame->popups.load(), 1);
    const std::vector<std::string> expected = {"Record audio mix",
                                               "",
                                               "Broadcast audio mix",
                                               "",
                                               "Record video (640x360 - small)",
                                               "Record video (960x540 - normal)",
                                               "Record video (1280x720 - HD)",
                                               "Record video (1920x1080 - full HD)"};
    EXPECT_EQ(frame->items, expected);
    MvMenu* menu = getRecordingMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->getCount(), 8);
    // Each command id in kRecordingMenu must be found in the menu.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(menu->findItem(kRecordingMenu[i].commandId) >= 0, true);
    // The menu is made once.
    click();
    // A second click shows the same menu object again, not a rebuilt one.
    EXPECT_EQ(getRecordingMenu(), menu);
    EXPECT_EQ(frame->popups.load(), 2);
    EXPECT_FALSE(recordingOn());
}

TEST_F(RecordingHandlers, ChosenNamesAreExtendedOnlyWhereNeeded) {
    const std::string before = cwd();
    std::vector<std::string> videoPaths;
    // The hook lambdas capture nothing, so the started paths reach the test through this static
    // pointer, cleared at the end.
    static std::vector<std::string>* s_videoPaths = nullptr;
    s_videoPaths = &videoPaths;
    MvVideoRecorderHooks hooks;
    hooks.start = [](const MvString& path) {
        s_videoPaths->push_back(path.toStdString());
        return true;
    };
    hooks.stop = [] {};
    setVideoRecorderHooks(hooks);
    // The probe start shows whether MP3 recording works here, and so whether the Set.MP3 case
    // switches on.
    const bool haveLame = MvAudioFileRecorder(false, false).Start(MvString(dir.file("Probe.MP3").c_str()));
    struct Case {
        int command;
        const char* answer;  // empty: cancelled
        const char* recorded;
        bool on;
    } cases[] = {
        {100, "mix", "mix.wav", true},
        {100, "Set.MP3", "Set.MP3", haveLame},
        {100, "set.ogg", "set.ogg.wav", true},
        {100, "", "", false},
        {120, "show.MPG", "show.MPG", true},
        {120, "show", "show.mpg", true},
        {140, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " via " + std::to_string(c.command));
        videoPaths.clear();
        requests.clear();
        // Names are answered inside the temporary folder; an empty answer stays empty so the
        // chooser counts as cancelled.
        saveAnswer = c.answer[0] ? dir.file(c.answer) : std::string();
        onRecordingMenuChoice(recording(), 0, c.command);
        ASSERT_EQ(count(MvDialogRequest::SaveFile), 1);
        const MvDialogRequest& r = requests.front();
        // Every chooser asks before overwriting and offers only the format of its command.
        EXPECT_TRUE(r.overwritePrompt);
        EXPECT_EQ(r.wildcard.toStdString(),
                  c.command == 100 ? "Windows PCM (*.wav)|*.wav" : "MPEG 2 Video (*.mpg)|*.mpg");
        EXPECT_EQ(recordingOn(), c.on);
        if (c.command == 100) {
            EXPECT_EQ(router->IsRecording(), c.on);
        } else if (c.recorded[0]) {
            ASSERT_EQ(videoPaths.size(), 1u);
            EXPECT_EQ(videoPaths[0], dir.file(c.recorded));
            EXPECT_TRUE(g_recordingVideo.load());
        } else {
            EXPECT_TRUE(videoPaths.empty());
        }
        // A case that did not switch on has nothing to stop.
        if (!c.on) continue;
        // A click stops it and turns the button off.
        click();
        EXPECT_FALSE(recordingOn());
        EXPECT_FALSE(router->IsRecording());
        EXPECT_FALSE(g_recordingVideo.load());
        if (c.command == 100) {
            // Only audio files are looked for on disk, since video went to the hooks.
            EXPECT_TRUE(std::filesystem::exists(dir.file(c.recorded)));
        }
    }
    // Neither chooser may have changed the working directory.
    EXPECT_EQ(cwd(), before);
    s_videoPaths = nullptr;
}

// Both choosers open in the user's own folder, where a name typed as it comes can be
// written: the music folder for the mix, the videos folder for the video mix (as
// user-dirs.dirs names them), else the home folder when that folder is not there.
TEST_F(RecordingHandlers, ChoosersOpenInTheUsersOwnFolders) {
    TempDir home;
    // HOME points at an empty temporary folder and XDG_CONFIG_HOME is unset, so user-dirs.dirs is
    // looked for under that home's .config.
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    MvVideoRecorderHooks hooks;
    // Starts fail and saveAnswer is cleared, so every chooser is cancelled and only the folders
    // they opened in are collected.
    hooks.start = [](const MvString&) { return false; };
    hooks.stop = [] {};
    setVideoRecorderHooks(hooks);
    saveAnswer.clear();
    // Commands 100 (audio) and 140 (video) each open one chooser, so the list holds the audio
    // folder first, then the video folder.
    auto foldersAsked = [&] {
        requests.clear();
        onRecordingMenuChoice(recording(), 0, 100);
        onRecordingMenuChoice(recording(), 0, 140);
        std::vector<std::string> folders;
        for (const MvDialogRequest& r : requests)
            if (r.kind == MvDialogRequest::SaveFile) folders.push_back(r.folder.toStdString());
        return folders;
    };
    // No user-dirs.dirs, no ~/Music or ~/Videos yet: home.
    EXPECT_EQ(foldersAsked(), (std::vector<std::string>{home.path(), home.path()}));
    std::filesystem::create_directories(home.file("Music"));
    std::filesystem::create_directories(home.file("Videos"));
    EXPECT_EQ(foldersAsked(), (std::vector<std::string>{home.file("Music"), home.file("Videos")}));
    // The folders user-dirs.dirs names, in another language.
    std::filesystem::create_directories(home.file("Musik"));
    std::filesystem::create_directories(home.file("Filme"));
    std::filesystem::create_directories(home.file(".config"));
    // The names use $HOME, which the expectation shows being read as the temporary home.
    writeFileBytes(home.file(".config/user-dirs.dirs"),
                   "XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(foldersAsked(), (std::vector<std::string>{home.file("Musik"), home.file("Filme")}));
    // A folder it names that is gone: home again.
    std::filesystem::remove(home.file("Filme"));
    EXPECT_EQ(foldersAsked(), (std::vector<std::string>{home.file("Musik"), home.path()}));
    EXPECT_FALSE(recordingOn());
}

// A recording onto a device without room (/dev/full): the first write that fails ends
// it; the tick switches the button off and tells the user, and the recorder's one line
// is the only one. Video through the installed recorder, then the audio mix.
TEST_F(RecordingHandlers, AFullDeviceEndsTheRecordingAndTellsTheUser) {
    // The pictures come a frame time apart on the recorder's clock.
    static std::atomic<int64_t> clockNs{1000000000LL};
    // The recorder reads time from this counter, so each picture's time is set by the test: 1e9 /
    // 30 ns apart, 30 pictures a second.
    MvStopwatch::setCounterSource([] { return clockNs.load(); });
    struct RealClock {
        ~RealClock() { MvStopwatch::setCounterSource(nullptr); }
    } realClockAfter;
    MvVideoRecorder recorder;
    g_videoRecorder = &recorder;
    installVideoRecorderHooks();
    const std::string video = dir.file("full.mpg");
    // The chosen name is a link to /dev/full, where every write fails for lack of room.
    ASSERT_EQ(::symlink("/dev/full", video.c_str()), 0);
    saveAnswer = video;
    log.clear();
    onRecordingMenuChoice(recording(), 0, 110);
    ASSERT_TRUE(recordingOn());
    // State of the xorshift generator that fills the pictures.
    uint64_t noise = 88172645463325252ULL;
    // 1470 frames is 44100 / 30, the sound of one picture time, at 0.25 in both channels.
    const std::vector<float> sound(2 * 1470, 0.25f);
    // At most 600 pictures, 20 seconds at 30 a second; the loop ends earlier once the failed write
    // stops the recorder.
    for (int i = 0; i < 600 && recorder.isRecording(); ++i) {
        // Waits until the recorder has taken all but 16 of the pictures pushed, so no more than
        // that queue up; the wait also ends when recording stops.
        ASSERT_TRUE(pump([&] { return !recorder.isRecording() || recorder.getFramesTaken() >= i - 16; }));
        clockNs += 1000000000LL / 30;
        // Noise: every picture fills its share of the bit rate.
        uint8_t* pixels = MvVideoRecorder::allocatePixels(640, 360);
        for (size_t k = 0; k < size_t(640) * 360 * 4; ++k) {
            noise ^= noise << 13;
            noise ^= noise >> 7;
            noise ^= noise << 17;
            pixels[k] = uint8_t(noise);
        }
        // A picture the recorder refuses stays with the test and is freed here.
        if (!recorder.pushVideoFrame(pixels, 640, 360, false)) MvVideoRecorder::freePixels(pixels);
        // The master's sound of the frame time (the muxer interleaves the two).
        recorder.pushAudio(sound.data(), 1470);
    }
    ASSERT_TRUE(pump([&] { return !recorder.isRecording(); })) << "the recording onto /dev/full still runs";
    EXPECT_TRUE(recordingOn()) << "the tick has not looked yet";
    EXPECT_EQ(count(MvDialogRequest::Message), 0);
    // Only the tick turns the button off and shows the message naming the file; the recorder
    // stopping on its own did neither.
    tickRecordingStep();
    EXPECT_FALSE(recordingOn());
    EXPECT_FALSE(g_recordingVideo.load());
    ASSERT_EQ(count(MvDialogRequest::Message), 1);
    EXPECT_NE(shownMessage().find("full.mpg"), std::string::npos) << shownMessage();
    int errors = 0;
    // Exactly one log line holds "error", and the session is never reported as ended OK.
    for (const std::string& line : log.lines()) errors += line.find("error") != std::string::npos;
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(log.contains("'muxEndSession' OK"));
    // Told once.
    tickRecordingStep();
    EXPECT_EQ(count(MvDialogRequest::Message), 1);
    removeVideoRecorderHooks();
    g_videoRecorder = nullptr;

    // The audio mix onto the same kind of device.
    const std::string audio = dir.file("full.wav");
    ASSERT_EQ(::symlink("/dev/full", audio.c_str()), 0);
    saveAnswer = audio;
    requests.clear();
    log.clear();
    onRecordingMenuChoice(recording(), 0, 100);
    ASSERT_TRUE(recordingOn());
    ASSERT_TRUE(router->IsRecording());
    std::vector<float> out(2 * 4410);
    // Each RenderOutput call records 4410 frames until a write fails, for at most 1000 calls.
    for (int i = 0; i < 1000 && router->IsRecording(); ++i) router->RenderOutput(out.data(), 4410, 2);
    ASSERT_FALSE(router->IsRecording()) << "the recording onto /dev/full still runs";
    tickRecordingStep();
    EXPECT_FALSE(recordingOn());
    ASSERT_EQ(count(MvDialogRequest::Message), 1);
    EXPECT_NE(shownMessage().find("full.wav"), std::string::npos) << shownMessage();
    // The recorder's line (after the writer's own); nothing more however long the
    // sound goes on.
    EXPECT_EQ(countLines("error: recording '" + audio + "' stopped: the file could not be written"), 1);
    // (The lines the sound and the tick log here, not those of the window's library
    // reader, which may log at any moment.)
    const size_t lines = log.ownLines().size();
    // Twenty more blocks and another tick add neither a message nor a log line.
    for (int i = 0; i < 20; ++i) router->RenderOutput(out.data(), 4410, 2);
    tickRecordingStep();
    EXPECT_EQ(count(MvDialogRequest::Message), 1);
    EXPECT_EQ(log.ownLines().size(), lines);
}

TEST_F(RecordingHandlers, ExtendedNameOverAnExistingFileAsksFirst) {
    // An earlier file sits where the answer "mix" is extended to, mix.wav.
    writeFileBytes(dir.file("mix.wav"), "an earlier mix");
    saveAnswer = dir.file("mix");
    // Cancel of the overwrite question: nothing starts and the earlier file keeps its bytes.
    okAnswer = false;
    onRecordingMenuChoice(recording(), 0, 100);
    EXPECT_EQ(count(MvDialogRequest::OkCancel), 1);
    EXPECT_FALSE(recordingOn());
    EXPECT_FALSE(router->IsRecording());
    EXPECT_EQ(readFileBytes(dir.file("mix.wav")), "an earlier mix");
    // OK replaces it.
    requests.clear();
    okAnswer = true;
    onRecordingMenuChoice(recording(), 0, 100);
    EXPECT_EQ(count(MvDialogRequest::OkCancel), 1);
    EXPECT_TRUE(recordingOn());
    // The click stops the recording, which has replaced the earlier file's bytes.
    click();
    EXPECT_NE(readFileBytes(dir.file("mix.wav")), "an earlier mix");
    // A name the dialog itself asked about is not asked again.
    requests.clear();
    // The exact name needs no extension, and the chooser already asked with its overwrite prompt,
    // so no second question comes.
    saveAnswer = dir.file("mix.wav");
    onRecordingMenuChoice(recording(), 0, 100);
    EXPECT_EQ(count(MvDialogRequest::OkCancel), 0);
    EXPECT_TRUE(recordingOn());
    click();
}

TEST_F(RecordingHandlers, VideoEntriesDoNothingWithoutARecorder) {
    // With no recorder hooks set in this test, the four video commands open no chooser; 999 is no
    // entry of the menu and does nothing either.
    for (int command : {110, 120, 130, 140}) onRecordingMenuChoice(recording(), 0, command);
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(recordingOn());
    onRecordingMenuChoice(recording(), 0, 999);
    EXPECT_TRUE(requests.empty());
}

TEST_F(RecordingHandlers, VideoPresetsReachTheRecorder) {
    struct Seen {
        int width, height, video, audio;
        double fps;
        int rate;
        bool rgba;
    };
    // Static because the configure hook captures nothing.
    static std::vector<Seen> seen;
    seen.clear();
    MvVideoRecorderHooks hooks;
    hooks.configure = [](int w, int h, double fps, int rate, int video, int audio, bool rgba) {
        seen.push_back({w, h, video, audio, fps, rate, rgba});
    };
    hooks.start = [](const MvString&) { return false; };
    setVideoRecorderHooks(hooks);
    // Each of the four commands reaches configure, although every chooser is cancelled because
    // saveAnswer is empty.
    for (int command : {110, 120, 130, 140}) onRecordingMenuChoice(recording(), 0, command);
    ASSERT_EQ(seen.size(), 4u);
    // Rows for commands 110 to 140: width, height, video bit rate and audio bit rate; all at 30
    // pictures a second, 44100 a second and RGBA pixels.
    const int expected[4][4] = {{640, 360, 1000000, 128000},
                                {960, 540, 2000000, 128000},
                                {1280, 720, 4000000, 192000},
                                {1920, 1080, 8000000, 192000}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].width, expected[i][0]);
        EXPECT_EQ(seen[i].height, expected[i][1]);
        EXPECT_EQ(seen[i].video, expected[i][2]);
        EXPECT_EQ(seen[i].audio, expected[i][3]);
        EXPECT_EQ(seen[i].fps, 30.0);
        EXPECT_EQ(seen[i].rate, 44100);
        EXPECT_TRUE(seen[i].rgba);
    }
    // No file was named (cancelled): a refused start leaves the button off.
    EXPECT_FALSE(recordingOn());
}

// The menu's video entries with the program's recorder behind the hooks: the chosen
// size is recorded, the button stops it; a file that cannot be made ends the
// recording by itself and the tick turns the button off and tells the user.
TEST_F(RecordingHandlers, VideoEntriesRecordThroughTheInstalledRecorder) {
    MvVideoRecorder recorder;
    g_videoRecorder = &recorder;
    // installVideoRecorderHooks connects the handlers to the recorder g_videoRecorder points at.
    installVideoRecorderHooks();
    // The answer "mix" is extended to mix.mpg for the video command.
    saveAnswer = dir.file("mix");
    onRecordingMenuChoice(recording(), 0, 120);
    ASSERT_EQ(count(MvDialogRequest::SaveFile), 1);
    EXPECT_TRUE(recordingOn());
    EXPECT_TRUE(g_recordingVideo.load());
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.getWidth(), 960);
    EXPECT_EQ(recorder.getHeight(), 540);
    EXPECT_EQ(recorder.getVideoBitRate(), 2000000);
    // A 400x300 picture, not the recording size; the probe below finds the file at 960x540 all the
    // same.
    uint8_t* pixels = MvVideoRecorder::allocatePixels(400, 300);
    std::fill(pixels, pixels + 400 * 300 * 4, uint8_t(200));
    ASSERT_TRUE(recorder.pushVideoFrame(pixels, 400, 300, false));
    ASSERT_TRUE(pump([&] { return recorder.getFramesTaken() == 1; }));
    ASSERT_GE(recorder.getFramesWritten(), 1);
    // tickRecordingStep returns the recorded time, the frames written divided by 30 a second.
    EXPECT_NEAR(tickRecordingStep(), double(recorder.getFramesWritten()) / 30.0, 1e-6);
    EXPECT_TRUE(recordingOn());
    click();
    EXPECT_FALSE(recordingOn());
    EXPECT_FALSE(g_recordingVideo.load());
    EXPECT_FALSE(recorder.isRecording());
    // The recorder's finisher completes the file after the click returned.
    ASSERT_TRUE(pump([&] { return !recorder.isFinishing(); }));
    // The probe prints the first video stream's width and height as "960,540".
    const CommandResult probe = runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                           "-of csv=p=0 " + shellQuote(dir.file("mix.mpg")));
    EXPECT_EQ(probe.output, "960,540\n");

    // A folder that does not exist: the start is accepted, then the recorder's worker fails to
    // make the file and stops.
    saveAnswer = dir.file("no/such/folder/mix");
    onRecordingMenuChoice(recording(), 0, 110);
    EXPECT_TRUE(recordingOn()) << "the start is accepted; the file is made by the recorder's worker";
    ASSERT_TRUE(pump([&] { return !recorder.isRecording(); }));
    EXPECT_EQ(count(MvDialogRequest::Message), 0);
    // For the ended recording the tick returns 0.0 seconds, turns the button off and then tells
    // the user, naming the file.
    EXPECT_EQ(tickRecordingStep(), 0.0);
    EXPECT_FALSE(recordingOn());
    EXPECT_FALSE(g_recordingVideo.load());
    // The user is told why.
    EXPECT_EQ(count(MvDialogRequest::Message), 1);
    EXPECT_NE(shownMessage().find("no/such/folder/mix.mpg"), std::string::npos) << shownMessage();

    removeVideoRecorderHooks();
    g_videoRecorder = nullptr;
    // With the hooks removed and no recorder, command 130 opens no chooser, so the count stays at
    // 2.
    onRecordingMenuChoice(recording(), 0, 130);
    EXPECT_EQ(count(MvDialogRequest::SaveFile), 2) << "no recorder: the entries do nothing";
}

TEST_F(RecordingHandlers, RecordFromAnotherThreadPopsUpOnTheGuiThread) {
    // The button is switched on as a click would, then released from another thread.
    recording()->setSwitch(true, false);
    std::thread midi([this] { recording()->onRelease(1, 0, -1, recording()); });
    midi.join();
    // The caller returned while this (the GUI) thread was blocked in join: the popup
    // waits for the event loop.
    EXPECT_EQ(frame->popups.load(), 0);
    EXPECT_FALSE(recordingOn());
    // Pumping the loop lets the queued popup happen, which must then have run on the main thread.
    ASSERT_TRUE(pump([this] { return frame->popups.load() == 1; }));
    EXPECT_TRUE(frame->popupOnGuiThread.load());
}

// ---- broadcasting ----

namespace {

class BroadcastHandlers : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        if (!frame) return;
        // Each broadcast test gets its own broadcaster, installed as g_broadcaster.
        broadcaster = std::make_unique<MvAudioBroadcast>();
        g_broadcaster = broadcaster.get();
    }
    void TearDown() override {
        WindowFixture::TearDown();
        broadcaster.reset();
    }
    // Ticks at 60 frames a second until the condition holds or `seconds` of tick time
    // passed; the tick time reached.
    double tickUntil(MvFrameTickState& state, double seconds, const std::function<bool()>& done) {
        // Each step passes a delta of 1/60 s to the frame tick and adds the same to t; done() is
        // checked before every step, and the time reached is returned.
        double t = 0;
        while (t < seconds && !done()) {
            runFrameTickDuties(state, manager, nullptr, 1.0f / 60);
            t += 1.0 / 60;
        }
        return t;
    }
    std::unique_ptr<MvAudioBroadcast> broadcaster;
};

}  // namespace

TEST_F(BroadcastHandlers, PreferencesAreConvertedIntoTheSettings) {
    struct Case {
        const char* key;
        int value;
        // Pointer to the settings field each case reads back.
        int MvBroadcastSettings::*field;
        int expected;
    } cases[] = {
        {"BroadcastEncBitrate", 7, &MvBroadcastSettings::bitrate, 128000},
        {"BroadcastEncBitrate", -1, &MvBroadcastSettings::bitrate, 128000},
        {"BroadcastEncBitrate", 0, &MvBroadcastSettings::bitrate, 64000},
        {"BroadcastEncBitrate", 4, &MvBroadcastSettings::bitrate, 320000},
        {"BroadcastEncChannels", 5, &MvBroadcastSettings::channels, 2},
        {"BroadcastEncChannels", 0, &MvBroadcastSettings::channels, 1},
        {"BroadcastType", 0, &MvBroadcastSettings::type, 1},
        {"BroadcastType", 1, &MvBroadcastSettings::type, 2},
        {"BroadcastType", 9, &MvBroadcastSettings::type, 0},
        {"BroadcastEncFormat", 1, &MvBroadcastSettings::format, 1},
        {"BroadcastEncFormat", 3, &MvBroadcastSettings::format, 0},
    };
    for (const Case& c : cases) {
        // Each case has a fresh store holding only its key, and every field starts at -5, so each
        // expected value was written by applyBroadcastPreferences.
        MvPreferences prefs(dir.file("p.xml").c_str(), nullptr);
        prefs.setInt(c.key, c.value);
        MvBroadcastSettings s;
        s.bitrate = s.channels = s.type = s.format = -5;
        applyBroadcastPreferences(&prefs, &s);
        EXPECT_EQ(s.*c.field, c.expected) << c.key << " " << c.value;
    }
    // Missing keys: the defaults of the numbers, the texts keep their fields.
    MvPreferences empty(dir.file("e.xml").c_str(), nullptr);
    MvBroadcastSettings s;
    s.host = MvString("previous.example");
    s.updateMetadata = false;
    s.sampleRate = 48000;
    // Missing numbers take their defaults and updateMetadata becomes true, while the host text is
    // kept and sampleRate is set to 44100.
    applyBroadcastPreferences(&empty, &s);
    EXPECT_EQ(s.host.toStdString(), "previous.example");
    EXPECT_TRUE(s.updateMetadata);
    EXPECT_EQ(s.bitrate, 128000);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.type, 1);
    EXPECT_EQ(s.sampleRate, 44100);
    // Stored texts and the update flag are taken; a start copies them into the
    // broadcaster.
    store->setString("BroadcastHost", "10.1.2.3");
    store->setString("BroadcastMount", "/live");
    store->setString("BroadcastStreamName", "Friday");
    store->setInt("BroadcastUpdateMetadata", 0);
    store->setString("BroadcastPort", "1");  // nothing listens there
    store->setString("BroadcastPass", "pass-that-stays-secret");
    // broadcastAudioMix copies the store's values into the broadcaster and switches the button on
    // before any connection succeeds.
    broadcastAudioMix(-1);
    const MvBroadcastSettings active = broadcaster->GetSettings();
    EXPECT_EQ(active.host.toStdString(), "10.1.2.3");
    EXPECT_EQ(active.mount.toStdString(), "/live");
    EXPECT_EQ(active.streamName.toStdString(), "Friday");
    EXPECT_EQ(active.password.toStdString(), "pass-that-stays-secret");
    EXPECT_FALSE(active.updateMetadata);
    EXPECT_TRUE(recordingOn());
    EXPECT_TRUE(g_broadcasting.load());
    // A click stops it; the next one opens the menu again.
    click();
    EXPECT_FALSE(recordingOn());
    EXPECT_FALSE(g_broadcasting.load());
    click();
    EXPECT_EQ(frame->popups.load(), 1);
    EXPECT_TRUE(log.contains("broadcast 0"));
    // No log line may hold the stored password.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("pass-that-stays-secret"), std::string::npos) << line;
}

// Without a password nothing can connect: the choice is refused at once with a
// message, the button stays off and no watchdog is left to switch it off later.
TEST_F(BroadcastHandlers, WithoutAPasswordTheBroadcastIsRefusedAtOnceWithAMessage) {
    // A free port on which nothing listens, and no password stored.
    store->setString("BroadcastHost", "127.0.0.1");
    store->setString("BroadcastPort", std::to_string(freePort()).c_str());
    onRecordingMenuChoice(recording(), 2, 105);
    EXPECT_FALSE(recordingOn());
    EXPECT_FALSE(g_broadcasting.load());
    EXPECT_EQ(broadcaster->GetState(), MvAudioBroadcast::kIdle);
    ASSERT_EQ(count(MvDialogRequest::Message), 1);
    EXPECT_NE(requests.back().message.toStdString().find("password"), std::string::npos);
    EXPECT_NE(requests.back().message.toStdString().find("Broadcast page"), std::string::npos);
    EXPECT_TRUE(log.contains("broadcast refused: no password is set for the server"));
    // The tick has nothing to stop; the next click opens the menu again.
    MvFrameTickState state;
    // Five seconds of ticks give no watchdog line, since no watchdog was started.
    tickUntil(state, 5.0, [] { return false; });
    EXPECT_FALSE(log.contains("stopping broadcasting because we lost the server connection anyway"));
    EXPECT_FALSE(recordingOn());
    click();
    EXPECT_EQ(frame->popups.load(), 1);
    // With a password it starts as before.
    store->setString("BroadcastPass", "now-set");
    // Once a password is stored the same choice starts, and no further message is shown.
    onRecordingMenuChoice(recording(), 2, 105);
    EXPECT_TRUE(recordingOn());
    EXPECT_TRUE(g_broadcasting.load());
    EXPECT_EQ(count(MvDialogRequest::Message), 1);
}

TEST_F(BroadcastHandlers, WatchdogStopsABroadcastWithoutServerAfterThreeSeconds) {
    store->setString("BroadcastHost", "127.0.0.1");
    store->setString("BroadcastPort", std::to_string(freePort()).c_str());
    store->setString("BroadcastPass", "watchdog-secret");
    onRecordingMenuChoice(recording(), 2, 105);
    ASSERT_TRUE(recordingOn());
    MvFrameTickState state;
    // Nothing listens on the port, so no connection is made; at most ten seconds of ticks, ending
    // once the button goes off.
    const double t = tickUntil(state, 10.0, [this] { return !recordingOn(); });
    EXPECT_FALSE(recordingOn());
    // The watchdog stops the broadcast after 3 s of ticks; the upper bound leaves 0.4 s, 24 ticks
    // at 60 a second, of slack.
    EXPECT_GE(t, 3.0);
    EXPECT_LE(t, 3.4);
    EXPECT_FALSE(g_broadcasting.load());
    // Afterwards the watchdog holds -1 and the streamed-time text is cleared.
    EXPECT_EQ(g_broadcastWatchdog.load(), -1.0f);
    EXPECT_TRUE(log.contains("stopping broadcasting because we lost the server connection anyway"));
    EXPECT_EQ(recordTime(), "");
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("watchdog-secret"), std::string::npos) << line;
}

TEST_F(BroadcastHandlers, ConnectedBroadcastStaysOnAndShowsItsStreamedTime) {
    ASSERT_TRUE(TestIcecastServer::available());
    TestIcecastServer server("watchdog-pass-2");
    ASSERT_TRUE(server.started());
    store->setString("BroadcastHost", "127.0.0.1");
    store->setString("BroadcastPort", std::to_string(server.port()).c_str());
    store->setString("BroadcastPass", "watchdog-pass-2");
    store->setString("BroadcastMount", "/watchdog");
    broadcastAudioMix(-1);
    ASSERT_TRUE(recordingOn());
    // The connection comes from the broadcaster's worker; then two seconds of sound.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!broadcaster->IsConnected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // After 60 seconds without a connection the whole log is printed to show why.
    if (!broadcaster->IsConnected()) {
        for (const std::string& line : log.lines()) std::cerr << "log: " << line << "\n";
        FAIL() << "the broadcaster did not connect to the test's server on port " << server.port();
    }
    std::vector<float> block(2 * 4410, 0.1f);
    // Blocks of 4410 frames at 0.1 are pushed every 20 ms until two seconds are streamed, within
    // the same deadline as the connection.
    while (broadcaster->GetStreamedSeconds() < 2.0f && std::chrono::steady_clock::now() < deadline) {
        broadcaster->PushAudio(block.data(), 4410);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(broadcaster->GetStreamedSeconds(), 2.0f);
    MvFrameTickState state;
    // Five seconds of ticks leave a connected broadcast on with no watchdog pending, and the time
    // text shows the streamed seconds formatted.
    tickUntil(state, 5.0, [] { return false; });
    EXPECT_TRUE(recordingOn());
    EXPECT_TRUE(g_broadcasting.load());
    EXPECT_EQ(g_broadcastWatchdog.load(), -1.0f);
    EXPECT_EQ(recordTime(), formatRecordingTime(broadcaster->GetStreamedSeconds()));
    EXPECT_NE(recordTime(), "");
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("watchdog-pass-2"), std::string::npos) << line;
}

// ---- the window buttons ----

namespace {
using WindowHandlers = WindowFixture;

// Runs the press and then the release handler, whichever the node has, with the same value, as a
// full click does; the ASSERT_NE here returns only from press.
void press(MvSkinManager* manager, int nodeId, int value) {
    auto* b = dynamic_cast<MvNodeButton*>(manager->getNode(nodeId, -1));
    ASSERT_NE(b, nullptr);
    if (b->onPress) b->onPress(value, 0, -1, b);
    if (b->onRelease) b->onRelease(value, 0, -1, b);
}
}  // namespace

TEST_F(WindowHandlers, AboutShowsTheTitleAndVersion) {
    press(manager, nid_about, 0);
    ASSERT_EQ(count(MvDialogRequest::Message), 1);
    // The message is the frame's title with the program's version; the caption comes from the
    // loaded language strings.
    EXPECT_EQ(requests[0].message.toStdString(), "Qova RUX 3 - v3.5.5.0");
    EXPECT_EQ(requests[0].caption.toStdString(), getLanguageText(66).toStdString());
    // The application menu's About shows the same.
    ASSERT_TRUE(frame->aboutCallback);
    // The application menu's About is sent as a menu event through the frame's own handler.
    wxCommandEvent about(wxEVT_MENU, wxID_ABOUT);
    frame->ProcessWindowEvent(about);
    ASSERT_EQ(count(MvDialogRequest::Message), 2);
    EXPECT_EQ(requests[1].message.toStdString(), "Qova RUX 3 - v3.5.5.0");
}

TEST_F(WindowHandlers, MinimizeMaximizeAndCloseReachTheWindow) {
    // Both minimize buttons iconize, two requests in all; maximize turns full screen on and
    // maximize2 turns it off.
    press(manager, nid_minimize, 0);
    press(manager, nid_minimize2, 0);
    EXPECT_EQ(frame->iconized, 2);
    press(manager, nid_maximize, 0);
    EXPECT_TRUE(frame->fullScreen);
    press(manager, nid_maximize2, 0);
    EXPECT_FALSE(frame->fullScreen);
    // Close asks; Cancel keeps the program running.
    okAnswer = false;
    press(manager, nid_close, 0);
    EXPECT_EQ(count(MvDialogRequest::OkCancel), 1);
    EXPECT_EQ(g_mainFrame.load(), frame);
    EXPECT_FALSE(frame->closing);
    EXPECT_FALSE(wxPendingDelete.Member(frame));
}

TEST_F(WindowHandlers, FromAnotherThreadTheWindowStepsRunOnTheGuiThread) {
    std::thread midi([this] {
        press(manager, nid_minimize, 0);
        press(manager, nid_maximize, 0);
    });
    // The handlers queue the window steps for the GUI thread, so nothing has happened while it was
    // blocked in join; pumping the loop runs both.
    midi.join();
    EXPECT_EQ(frame->iconized, 0);
    ASSERT_TRUE(pump([this] { return frame->iconized == 1 && frame->fullScreen; }));
}

TEST_F(WindowHandlers, RandomAndHintsWriteTheirKeys) {
    // A press with 1 writes 1 to its key; the later press with 0 writes 0.
    press(manager, nid_random, 1);
    press(manager, nid_show_hints, 1);
    int v = -1;
    ASSERT_TRUE(store->getInt("Random", &v));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(store->getInt("ShowHints", &v));
    EXPECT_EQ(v, 1);
    press(manager, nid_random, 0);
    ASSERT_TRUE(store->getInt("Random", &v));
    EXPECT_EQ(v, 0);
    // Without a store nothing happens.
    g_preferences.store(nullptr);
    press(manager, nid_random, 1);
    press(manager, nid_show_hints, 0);
    g_preferences.store(store.get());
    ASSERT_TRUE(store->getInt("ShowHints", &v));
    EXPECT_EQ(v, 1);
}

TEST_F(WindowHandlers, InfoWindowIsMadeOnceWithTheInstallationsPicture) {
    const MvString saved = g_installFolder;
    // The install folder points at the build's install content, whose info.png must exist.
    g_installFolder = MvString((std::string(QOVA_BINARY_DIR) + "/install-content").c_str());
    ASSERT_TRUE(std::filesystem::exists((std::string(QOVA_BINARY_DIR) + "/install-content/info.png")));
    // Wherever the process runs.
    const std::string before = cwd();
    // The working directory moves to the temporary folder, so the picture has to be found through
    // the install folder and not a relative path.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    press(manager, nid_show_info_window, 0);
    MvInfoWindow* first = getInfoWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->hasPicture());
    EXPECT_TRUE(first->IsShown());
    // Hiding and pressing again shows the same window instead of making another.
    first->Hide();
    press(manager, nid_show_info_window, 0);
    EXPECT_EQ(getInfoWindow(), first);
    EXPECT_TRUE(first->IsShown());
    ASSERT_EQ(chdir(before.c_str()), 0);
    g_installFolder = saved;
}

TEST_F(WindowHandlers, ScanForExternalEffectsReportsTheCount) {
    TempDir lv2;
    const std::string bundle = lv2.file("qova-test.lv2");
    std::filesystem::create_directories(bundle);
    // One bundle: a manifest naming one plugin, and its description with one audio input and one
    // audio output port.
    writeFileBytes(bundle + "/manifest.ttl",
                   "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                   "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                   "<http://qova.example/lv2/echo> a lv2:Plugin ; lv2:binary <echo.so> ; rdfs:seeAlso <p.ttl> .\n");
    writeFileBytes(bundle + "/p.ttl",
                   "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                   "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                   "<http://qova.example/lv2/echo> a lv2:Plugin , lv2:DelayPlugin ; doap:name \"Echo\" ;\n"
                   "  lv2:port [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\" ] ,\n"
                   "           [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n");
    TempDir emptyFolder;
    {
        ScopedEnv path("LV2_PATH", emptyFolder.path().c_str());
        // An empty LV2_PATH folder plus one effect added by hand.
        addExternalEffect(kExternalEffectType, 0, 0, MvString("urn:old"), MvString("old"));
        // Cancel keeps the list.
        okAnswer = false;
        // The scan asks first; with Cancel the list keeps its one effect and no result is shown.
        FScanExternalPlugins();
        EXPECT_EQ(countExternalEffects(-1), 1);
        EXPECT_EQ(count(MvDialogRequest::Message), 0);
        okAnswer = true;
        // With OK the list is rebuilt from the empty folder: zero found, and the hand-added effect
        // is gone.
        FScanExternalPlugins();
        ASSERT_EQ(count(MvDialogRequest::Message), 1);
        EXPECT_EQ(requests.back().message.toStdString(), "External effects found: 0");
        EXPECT_EQ(countExternalEffects(-1), 0);
    }
    {
        ScopedEnv path("LV2_PATH", lv2.path().c_str());
        requests.clear();
        // With LV2_PATH on the bundle's folder the scan finds its one plugin.
        FScanExternalPlugins();
        ASSERT_EQ(count(MvDialogRequest::Message), 1);
        EXPECT_EQ(requests.back().message.toStdString(), "External effects found: 1");
    }
    // Leaves the global effects list empty for the tests that follow.
    clearExternalEffects();
}

TEST_F(WindowHandlers, ScanResultTextIsNoFormat) {
    TempDir emptyFolder;
    ScopedEnv path("LV2_PATH", emptyFolder.path().c_str());
    // A language file of its own with the one text.
    writeFileBytes(dir.file("odd.xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<languagestrings language=\"odd\" locale=\"Odd\" targetversion=\"100\">\n"
                   "  <string action=\"txt_scan_external_plugins_found\" value=\"%s %n {count}\"/>\n"
                   "</languagestrings>\n");
    ASSERT_TRUE(loadLanguageStrings(MvString(dir.file("odd.xml").c_str())));
    FScanExternalPlugins();
    // English is loaded back before the checks, so a failed assertion still leaves later tests
    // with English strings.
    ASSERT_TRUE(loadLanguageStrings(MvString(englishFile().c_str())));
    ASSERT_EQ(count(MvDialogRequest::Message), 1);
    EXPECT_EQ(requests.back().message.toStdString(), "%s %n 0");
}
