// The preferences through the program's real start-up and shutdown: a first start on a
// JACK server of the test's own (4 playback, 8 capture ports; ALSA hidden, so the JACK
// device is device 0), and a start over a preferences.xml the test wrote.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestSupport.h"

#include "gui/MvPreferences.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvPreferenceApply.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"

#include <jack/jack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// jackd on the dummy back end with the given port counts, under a name of its own; its
// start is waited for (and tried again) as every JACK test server's is.
class DummyJack {
public:
    DummyJack(int playback, int capture) : server_(44100, 1024, playback, capture) {}
    // Clears JACK_DEFAULT_SERVER when the wrapper goes; the body runs before server_ is destroyed,
    // since members are destroyed after the destructor body.
    ~DummyJack() { unsetenv("JACK_DEFAULT_SERVER"); }
    bool ready() const { return server_.ready(); }
    // Ports of the program's client on the server.
    int programPorts() const {
        jack_status_t st{};
        // A separate client that attaches only to this named server and never starts one; -1 when
        // it cannot connect tells a failed look apart from a client with no ports.
        jack_client_t* client = jack_client_open("qova-prefs-look", jack_options_t(JackNoStartServer | JackServerName),
                                                 &st, server_.name().c_str());
        if (!client) return -1;
        int count = 0;
        // A null type and zero flags match every port of the program's client, inputs and outputs
        // alike; the array ends with a null entry, which stops the count.
        if (const char** ports = jack_get_ports(client, "^qova-rux3:", nullptr, 0)) {
            while (ports[count]) ++count;
            jack_free(ports);
        }
        jack_client_close(client);
        return count;
    }

private:
    JackTestServer server_;
};

// -99 stands for "no store or no such int key", so a missing key fails the comparison against a
// real value instead of passing by chance.
int intOf(const char* key) {
    int v = -99;
    MvPreferences* store = g_preferences.load();
    if (!store || !store->getInt(key, &v)) return -99;
    return v;
}

// The buffer starts zeroed and is sized by kPreferenceTextSize; "<missing>" marks an absent store
// or key the same way -99 does for ints.
std::string textOf(const char* key) {
    char text[kPreferenceTextSize] = {};
    MvPreferences* store = g_preferences.load();
    if (!store || !store->getString(key, text)) return "<missing>";
    return text;
}

// Pointing ALSA_CONFIG_PATH at an empty file leaves the JACK server as device 0, whose 4 playback
// and 8 capture ports must come back as 4 output and 8 input channels.
TEST(FirstStart, EveryKeyHasItsDefaultAndTheRoutingComesFromTheDevice) {
    JackTestLock jackLock;
    TempDir alsa;
    writeFileBytes(alsa.file("empty.conf"), "\n");
    ScopedEnv hideAlsa("ALSA_CONFIG_PATH", alsa.file("empty.conf").c_str());
    DummyJack jack(4, 8);
    ASSERT_TRUE(jack.ready()) << "jackd could not be started";
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();

    char device[256] = {};
    ASSERT_TRUE(getAudioDeviceName(0, device, sizeof(device)));
    ASSERT_EQ(getAudioDeviceOutputChannels(0), 4);
    ASSERT_EQ(getAudioDeviceInputChannels(0), 8);
    EXPECT_EQ(textOf("AudioDevice"), device);
    EXPECT_NE(textOf("AudioDevice2"), "<missing>");
    EXPECT_EQ(textOf("MidiInput07"), "none");
    EXPECT_EQ(textOf("BroadcastHost"), "127.0.0.1");
    EXPECT_EQ(intOf("ALatency"), 65);
    EXPECT_EQ(intOf("Limiter"), 0);
    EXPECT_EQ(intOf("KeyLockD"), 1);
    EXPECT_EQ(intOf("VideoH"), 295);
    EXPECT_EQ(g_preferences.load()->getType("BrowserExpandedBrightcrate"), kPreferenceNone);
    // The expected values for the 15 entries of kRoutingKeys, checked in that array's order; each
    // mismatch names its key.
    const int routing[15] = {1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 2, 3, 4, 5};
    for (int k = 0; k < 15; ++k) EXPECT_EQ(intOf(kRoutingKeys[k]), routing[k]) << kRoutingKeys[k];
    // The start values differ from the expected ones, so an output the call leaves untouched
    // fails; nullptr skips the middle output.
    int mainIndex = -5, frames = 0;
    getOpenedDeviceSelection(&mainIndex, nullptr, &frames);
    EXPECT_EQ(mainIndex, 0);
    EXPECT_EQ(frames, 2848);
    ASSERT_NE(g_audioRouter, nullptr);
    EXPECT_TRUE(g_audioRouter->HasMainDevice());
    EXPECT_EQ(g_audioRouter->GetMainIndex(), 0);
    // Needs the program's own client registered on this server; a failed connect gives -1 and
    // fails here too.
    EXPECT_GT(jack.programPorts(), 0);  // the program's client shows its ports on the server

    // The path is taken while the store is live; the file is read only after shutDown, whose save
    // these checks read back.
    const std::string path = g_preferences.load()->getPath();
    app.shutDown();
    const std::string bytes = readFileBytes(path);
    EXPECT_NE(bytes.find("name=\"MidiInput07\" value=\"none\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The saved file must be readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The seeded file holds a device that no longer exists, a password, a key the program does not
// know and a skin that was deleted, each checked after start and after the save.
TEST(RestoredFile, StoredValuesStayUnknownKeysSurviveAndSecretsStayOutOfTheLog) {
    std::string path;
    AppHarness app([&path](const std::string& home) {
        const std::string settings = home + "/Documents/Qova-RUX3/Settings";
        std::filesystem::create_directories(settings);
        path = settings + "/preferences.xml";
        writeFileBytes(path,
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<preferences version=\"100\">\n"
                       "\t<pref name=\"AudioDevice\" value=\"Card That Is Gone\" type=\"3\" />\n"
                       "\t<pref name=\"BroadcastPass\" value=\"seeded-pw-4711\" type=\"3\" />\n"
                       "\t<pref name=\"PitchRange\" value=\"5\" type=\"1\" />\n"
                       "\t<pref name=\"RoutingOutDeckA\" value=\"3\" type=\"1\" />\n"
                       "\t<pref name=\"RoutingOutHeadphones\" value=\"4\" type=\"1\" />\n"
                       "\t<pref name=\"RoutingInMicrophone\" value=\"6\" type=\"1\" />\n"
                       "\t<pref name=\"SomeFutureKey\" value=\"42\" type=\"1\" />\n"
                       "\t<pref name=\"UserInterface\" value=\"A Skin That Was Deleted\" type=\"3\" />\n"
                       "</preferences>\n");
        ::chmod(path.c_str(), 0644);
    });
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_EQ(g_preferences.load()->getPath(), path);

    EXPECT_TRUE(app.log().contains("error: audio device 'Card That Is Gone' not found"));
    // Starts at 5 so the expected -1 shows the call reported no opened device instead of leaving
    // the value alone.
    int mainIndex = 5;
    getOpenedDeviceSelection(&mainIndex, nullptr, nullptr);
    EXPECT_EQ(mainIndex, -1);
    EXPECT_EQ(intOf("RoutingOutDeckA"), 3);
    EXPECT_EQ(intOf("RoutingOutHeadphones"), 4);
    EXPECT_EQ(intOf("RoutingInMicrophone"), 6);
    EXPECT_EQ(intOf("RoutingOutDeckB"), 1);  // not stored: its default
    EXPECT_EQ(intOf("PitchRange"), 5);
    EXPECT_EQ(intOf("Limiter"), 0);
    EXPECT_EQ(textOf("UserInterface"), "A Skin That Was Deleted");

    app.shutDown();
    const std::string bytes = readFileBytes(path);
    EXPECT_NE(bytes.find("name=\"SomeFutureKey\" value=\"42\""), std::string::npos);
    EXPECT_NE(bytes.find("name=\"UserInterface\" value=\"A Skin That Was Deleted\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Every log line is searched, so the seeded password may appear in no message at all.
    for (const auto& line : app.log().lines()) EXPECT_EQ(line.find("seeded-pw-4711"), std::string::npos) << line;
}

}  // namespace

// The sound device written from two threads at once (a dialog on the GUI thread, a
// script on the render thread) while audio runs: the re-opens take turns, and the
// last write decides which device is open.
TEST(ConcurrentWrites, AudioDeviceFromTwoThreadsWhileAudioRuns) {
    JackTestLock jackLock;
    TempDir alsa;
    writeFileBytes(alsa.file("empty.conf"), "\n");
    ScopedEnv hideAlsa("ALSA_CONFIG_PATH", alsa.file("empty.conf").c_str());
    // Two playback and two capture ports are enough here; only the device choice matters.
    DummyJack jack(2, 2);
    ASSERT_TRUE(jack.ready()) << "jackd could not be started";
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    char device[256] = {};
    ASSERT_TRUE(getAudioDeviceName(0, device, sizeof(device)));
    MvPreferences* store = g_preferences.load();
    ASSERT_NE(store, nullptr);
    ASSERT_NE(g_audioRouter, nullptr);
    ASSERT_TRUE(g_audioRouter->HasMainDevice());

    // Both threads spin on this flag so their write loops overlap instead of running one after the
    // other.
    std::atomic<bool> go{false};
    std::thread other([&] {
        while (!go.load()) std::this_thread::yield();
        // This thread starts with the missing card (i = 0) while the main loop starts with the
        // real device, so at each step the two threads write opposite values.
        for (int i = 0; i < 8; ++i) store->setString("AudioDevice", i % 2 ? device : "Card That Is Gone");
    });
    go = true;
    for (int i = 0; i < 8; ++i) {
        store->setString("AudioDevice", i % 2 ? "Card That Is Gone" : device);
        // Five milliseconds of tick between writes keeps audio and the re-opens running while the
        // other thread still writes.
        app.pumpFor(std::chrono::milliseconds(5));
    }
    // Joined first, so the write after it is surely the last and decides the device the checks
    // expect.
    other.join();
    store->setString("AudioDevice", device);
    EXPECT_TRUE(g_audioRouter->HasMainDevice());
    EXPECT_EQ(textOf("AudioDevice"), device);
    app.shutDown();
}
