// The program's start and shutdown with a large music library: process start to
// "dbg13 (init finished ok)" and SIGTERM to exit, under a private X server, with a
// database.xml of 100,000 tracks. Counters split the start: toolkit and windows (to
// "initApp"), the skin (preferences, "dbg1" to "dbg11"), the database ("dbg5" to
// "dbg5-1"). The CPU time of the process and of its GUI thread up to "dbg13" depend less on
// the machine's load than the wall time.
#include "app/AppProcess.h"
#include "support/TestPaths.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"
#include "support/TestXServer.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
    TempDir dir;
    std::string home = dir.file("home");
    std::string runtime = dir.file("run");
    std::string install = dir.file("install");
    bool ok = false;

    explicit Fixture(int tracks) {
        std::filesystem::create_directories(home + "/Documents/Qova-RUX3/Database");
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        ok = runCommand(shellQuote(std::string(QOVA_SOURCE_DIR) + "/tests/app/make-test-install-folder") + " " +
                        shellQuote(QOVA_SOURCE_DIR) + " " + shellQuote(install) + " " +
                        shellQuote(QOVA_BINARY_DIR))
                     .status == 0 &&
             runCommand(shellQuote(std::string(QOVA_BINARY_DIR) + "/tools/testlib/make_test_library") +
                        " --tracks " + std::to_string(tracks) + " --out " +
                        shellQuote(home + "/Documents/Qova-RUX3/Database/database.xml"))
                     .status == 0;
    }
};

// Wall seconds since `start`, from the steady clock, so a change to the system clock during a run
// does not distort the result.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system CPU seconds from a /proc stat file (a process or one of its threads).
double cpuSeconds(const std::string& statPath) {
    // Reads the whole stat file; if it cannot be opened the text is empty, `rfind` fails and the
    // function returns 0.
    std::ifstream in(statPath);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name field sits in parentheses and may itself contain spaces or ')', so the fields are
    // parsed only after the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // After the name: state (field 3) ... utime (14), stime (15).
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    // The loop above skipped fields 3 to 13, so the next two values are utime and stime in clock
    // ticks; if the stream failed earlier they stay 0.
    double user = 0, system = 0;
    fields >> user >> system;
    // Ticks to seconds, e.g. 250 ticks at 100 ticks a second give 2.5 s.
    return (user + system) / double(sysconf(_SC_CLK_TCK));
}

void BM_StartToInitFinished(benchmark::State& state) {
    // Static, so the library and the X server are built once, on the first call, and every later
    // call reuses them.
    static Fixture fixture(int(state.range(0)));
    static TestXServer x(1280, 800);
    if (!fixture.ok || !x.ok()) {
        state.SkipWithError("fixture or X server could not be made");
        return;
    }
    // The child's home, runtime and config folders all lie inside the fixture's temporary
    // directory, and its display is the private X server.
    const std::string app = std::string(QOVA_BINARY_DIR) + "/main_dj/app/qova-rux3";
    const std::map<std::string, std::string> env = {{"HOME", fixture.home},
                                                    {"XDG_RUNTIME_DIR", fixture.runtime},
                                                    {"XDG_CONFIG_HOME", fixture.home + "/.config"},
                                                    {"DISPLAY", x.display()},
                                                    {"DBUS_SESSION_BUS_ADDRESS", ""}};
    // Sums over the runs that also shut down cleanly; they are divided by `runs` at the end.
    double toolkit = 0, skin = 0, database = 0, shutdown = 0, cpu = 0, guiCpu = 0;
    int runs = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        AppProcess process(app, fixture.install, env, fixture.dir.file("bench.log"));
        std::map<std::string, double> seen;
        // The first five markers end in a newline, so "dbg1\n" is not found inside "dbg11\n" or
        // "dbg13" and "dbg5\n" is not found inside "dbg5-1\n".
        const char* markers[] = {"-- zav: initApp\n", "-- zav: dbg1\n", "-- zav: dbg11\n", "-- zav: dbg5\n",
                                 "-- zav: dbg5-1\n", "-- zav: dbg13 (init finished ok)"};
        // Re-reads the whole log every 2 ms until all six markers are seen or 120 s pass; each
        // marker keeps the time of its first sighting.
        while (seen.size() < 6 && secondsSince(start) < 120) {
            const std::string log = process.log();
            for (const char* marker : markers)
                if (!seen.count(marker) && log.find(marker) != std::string::npos) {
                    seen[marker] = secondsSince(start);
                    // A pointer comparison, valid because `marker` walks the same array elements.
                    if (marker == markers[5]) {
                        // Read while the process still runs; task/<pid> is the thread whose id
                        // equals the process id, its main thread.
                        const std::string proc = "/proc/" + std::to_string(process.pid());
                        cpu += cpuSeconds(proc + "/stat");
                        guiCpu += cpuSeconds(proc + "/task/" + std::to_string(process.pid()) + "/stat");
                    }
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (seen.size() < 6) {
            state.SkipWithError("the program did not finish its start-up");
            break;
        }
        // With UseManualTime this total start time is the iteration's time.
        const double total = seen[markers[5]];
        state.SetIterationTime(total);
        toolkit += seen[markers[0]];
        // The skin phase runs from dbg1 to dbg11 and the database phase from dbg5 to dbg5-1.
        skin += seen[markers[2]] - seen[markers[1]];
        database += seen[markers[4]] - seen[markers[3]];
        const Clock::time_point closing = Clock::now();
        process.signal(SIGTERM);
        if (const int status = process.waitExit(120000); status != 0) {
            // Static so the text behind `c_str()` stays valid after the function returns; the
            // message carries the last 2000 characters of the log, or all of it if shorter.
            static std::string error;
            error = "the program did not end cleanly (status " + std::to_string(status) + "); its log:\n" +
                    process.log().substr(process.log().size() > 2000 ? process.log().size() - 2000 : 0);
            state.SkipWithError(error.c_str());
            break;
        }
        shutdown += secondsSince(closing);
        ++runs;
    }
    // Without a completed run no counters are set, which avoids dividing by zero.
    if (runs > 0) {
        state.counters["toolkit_s"] = toolkit / runs;
        state.counters["skin_s"] = skin / runs;
        state.counters["database_s"] = database / runs;
        state.counters["shutdown_s"] = shutdown / runs;
        state.counters["cpu_s"] = cpu / runs;
        state.counters["gui_cpu_s"] = guiCpu / runs;
    }
}
// A library of 100,000 tracks, three iterations, times reported in milliseconds.
BENCHMARK(BM_StartToInitFinished)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
