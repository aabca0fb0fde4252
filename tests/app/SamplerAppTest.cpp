// The sampler file through the real program, as a user sees it: a data folder seeded
// with Settings/sampler.xml naming two generated WAV files, a line for a ninth sampler
// and a slot whose file is missing; after a run closed by SIGTERM the file holds
// exactly the two slots, in its byte layout.
#include "app/AppProcess.h"
#include "support/TestPaths.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"
#include "support/TestWav.h"
#include "support/TestXServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The same header opens both the seeded file and the expected one, so the final comparison also
// checks that the program writes back exactly these leading bytes.
const char kHeader[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

// A 16-bit stereo WAV of a tone, 44100 Hz.
void writeTone(const std::string& path, int frames) {
    // Each frame pushes one sample twice, so the left and right channels are identical; the
    // amplitude of 6000 keeps the tone well inside the 16-bit range.
    std::vector<int16_t> samples;
    samples.reserve(size_t(frames) * 2);
    for (int n = 0; n < frames; ++n) {
        const auto s = int16_t(std::lrint(6000.0 * std::sin(2 * M_PI * 550.0 * double(n) / 44100.0)));
        samples.push_back(s);
        samples.push_back(s);
    }
    // An ASSERT inside a void helper only returns from the helper, so the test body goes on even
    // if the WAV could not be written.
    ASSERT_TRUE(writeWav16(path, samples));
}

}  // namespace

TEST(e2e_sampler_handlers_program, SeededSamplerFileSurvivesARunClosedBySignal) {
    const char* app = std::getenv("QOVA_APP");
    // FAIL() returns from the test body, so nothing below runs without a program to start.
    if (!app || !*app) FAIL() << "QOVA_APP not set";
    TempDir dir;
    const std::string home = dir.file("home"), runtime = dir.file("run"), install = dir.file("install");
    const std::string data = home + "/Documents/Qova-RUX3";
    fs::create_directories(data + "/Settings");
    fs::create_directories(runtime);
    // The XDG runtime directory must be readable and writable by its owner only.
    chmod(runtime.c_str(), 0700);
    if (runCommand(shellQuote(std::string(QOVA_SOURCE_DIR) + "/tests/app/make-test-install-folder") + " " +
                   shellQuote(QOVA_SOURCE_DIR) + " " + shellQuote(install) + " " + shellQuote(QOVA_BINARY_DIR))
            .status != 0)
        FAIL() << "installation folder could not be made";
    const std::string one = dir.file("one.wav"), three = dir.file("three.wav");
    // 88200 frames at 44100 Hz is a 2-second file; 30000 frames is about 0.68 seconds.
    writeTone(one, 88200);
    writeTone(three, 30000);
    // Slot 1 carries every attribute, slot 9 is outside the sampler range, slot 3 names only its
    // file, and slot 6 points at a file that is never written.
    writeFileBytes(data + "/Settings/sampler.xml",
                   std::string(kHeader) + "<sampler version=\"2\">\n<sample index=\"1\" file=\"" + one +
                       "\" beats=\"4\" loop=\"1\" pitch=\"-250\" volume=\"100\" />\n"
                       "<sample index=\"9\" file=\"" + one + "\" />\n"
                       "<sample index=\"3\" file=\"" + three + "\" />\n"
                       "<sample index=\"6\" file=\"" + dir.file("missing.wav") + "\" volume=\"20\" />\n"
                       "</sampler>\n");

    TestXServer x(1280, 800);
    ASSERT_TRUE(x.ok());
    AppProcess process(app, install,
                       {{"HOME", home},
                        {"XDG_RUNTIME_DIR", runtime},
                        {"XDG_CONFIG_HOME", home + "/.config"},
                        {"DISPLAY", x.display()},
                        {"DBUS_SESSION_BUS_ADDRESS", ""},
                        {"LC_ALL", "C.UTF-8"}},
                       dir.file("app.log"));
    // The program is only signalled once its log shows that start-up finished, waiting at most
    // 90000 ms.
    ASSERT_TRUE(process.waitForLog("dbg13 (init finished ok)", 90000)) << process.log();
    // SIGTERM has to end the program cleanly, with exit status 0 within 30000 ms.
    process.signal(SIGTERM);
    EXPECT_EQ(process.waitExit(30000), 0) << process.log();
    EXPECT_NE(process.log().find("index 9 is not a sampler 1..8"), std::string::npos);
    // Slot 1 keeps its values and gains autosync="0" between beats and loop, slot 3 gets beats 0,
    // loop 0, pitch -1 and volume 0, and slots 9 and 6 are gone.
    EXPECT_EQ(readFileBytes(data + "/Settings/sampler.xml"),
              std::string(kHeader) + "<sampler version=\"2\">\n<sample index=\"1\" file=\"" + one +
                  "\" beats=\"4\" autosync=\"0\" loop=\"1\" pitch=\"-250\" volume=\"100\" />\n"
                  "<sample index=\"3\" file=\"" + three +
                  "\" beats=\"0\" autosync=\"0\" loop=\"0\" pitch=\"-1\" volume=\"0\" />\n</sampler>\n");
}
