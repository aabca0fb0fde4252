/*
 * Tests the Linux platform layer in two ways: against fixture files written under temporary roots,
 * and against the running machine. The areas covered are user folders from HOME, XDG_CONFIG_HOME
 * and user-dirs.dirs, a registry lookup, drive lists from a mount table, battery level from
 * power_supply entries, processor load from proc stat files, and thread priorities. Each fixture
 * test points the code under test at a TempDir root, so the expectations depend only on the files
 * written there. The processor tests call measure repeatedly because load comes from the
 * difference between two readings.
 */
#include "platform/MvPaths.h"
#include "platform/MvPlatform.h"
#include "platform/MvThreadPriority.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {


// Fixture paths such as proc/self/mounts sit several folders below the temporary root, so the
// parent folders are created before writeFileBytes writes the text.
void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    writeFileBytes(path, text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Folders

TEST(MvPaths, FallBackToHomeFolders) {
    // With XDG_CONFIG_HOME cleared and no user-dirs.dirs under the new home, each folder falls
    // back to a fixed name under HOME, and the karaoke folder takes the number 2 as its suffix.
    TempDir home;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(getHomeFolder(), home.path());
    EXPECT_EQ(getDocumentsFolder(), home.path() + "/Documents");
    EXPECT_EQ(getMusicFolder(), home.path() + "/Music");
    EXPECT_EQ(getDataFolder(), home.path() + "/Documents/Qova-RUX3");
    EXPECT_EQ(getKaraokeFolder(2), home.path() + "/Documents/Qova-RUX3/Temp/Karaoke-2");
}

TEST(MvPaths, ReadUserDirsFile) {
    TempDir home;
    ScopedEnv h("HOME", (home.path() + "/").c_str());  // a trailing slash is dropped
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    writeText(home.file(".config/user-dirs.dirs"),
              "# written by xdg-user-dirs-update\n"
              "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n"
              "XDG_MUSIC_DIR=\"/srv/M\\\"usik\"\n"
              "XDG_VIDEOS_DIR=\"relative/not/allowed\"\n");
    // $HOME/Dokumente/ expands to the home path, and the result has no trailing slash from either
    // HOME or the entry.
    EXPECT_EQ(getDocumentsFolder(), home.path() + "/Dokumente");
    // The backslash-escaped quote inside the quoted value comes back as a plain quote, and an
    // absolute path is taken without $HOME.
    EXPECT_EQ(getMusicFolder(), "/srv/M\"usik");
    EXPECT_EQ(getDataFolder(), home.path() + "/Dokumente/Qova-RUX3");
    // The relative videos entry is refused, so the caller's default name under HOME is used
    // instead.
    EXPECT_EQ(getUserFolder("XDG_VIDEOS_DIR", "Videos"), home.path() + "/Videos");
    EXPECT_EQ(getUserFolder("XDG_DESKTOP", "Desk"), home.path() + "/Desk");  // a prefix of a key is no key
}

TEST(MvPaths, ConfigHomeOverride) {
    TempDir home, config;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CONFIG_HOME", config.path().c_str());
    // Both files exist, and the expectation shows that the file under XDG_CONFIG_HOME wins; $HOME
    // inside it still expands to HOME.
    writeText(home.file(".config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Wrong\"\n");
    writeText(config.file("user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Right\"\n");
    EXPECT_EQ(getDocumentsFolder(), home.path() + "/Right");
}

TEST(PlatformRegistry, MyMusicIsTheMusicFolderAndEverythingElseIsMissing) {
    TempDir home;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    // out starts as "stale" so the test can see whether the call overwrites it.
    std::string out = "stale";
    EXPECT_TRUE(readRegistryString(kRegistryCurrentUser,
                                   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                   "My Music", &out));
    EXPECT_EQ(out, home.path() + "/Music");
    // The path uses forward slashes, lower case and the User Shell Folders key, and the value name
    // is upper case; success shows that matching accepts all of these.
    EXPECT_TRUE(readRegistryString(kRegistryCurrentUser,
                                   "software/microsoft/windows/currentversion/explorer/user shell folders",
                                   "MY MUSIC", &out));

    out = "stale";
    EXPECT_FALSE(readRegistryString(kRegistryCurrentUser, "Software\\Apple Computer, Inc.\\iTunes",
                                    "Win2KMyMusicFolder", &out));
    // A failed lookup clears out instead of leaving the old text.
    EXPECT_TRUE(out.empty());
    out = "stale";
    EXPECT_FALSE(readRegistryString(kRegistryLocalMachine,
                                    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                    "My Music", &out));
    EXPECT_TRUE(out.empty());
    // A null output pointer makes the lookup return false.
    EXPECT_FALSE(readRegistryString(kRegistryCurrentUser, "x", "y", nullptr));
}

// ---------------------------------------------------------------------------
// Drives

TEST(PlatformDrives, FixtureMountTable) {
    TempDir root;
    writeText(root.file("proc/self/mounts"),
              "/dev/sda2 / ext4 rw,relatime 0 0\n"
              "proc /proc proc rw 0 0\n"
              "tmpfs /run tmpfs rw 0 0\n"
              "/dev/sda1 /boot/efi vfat rw 0 0\n"
              "/dev/loop3 /snap/core/17 squashfs ro 0 0\n"
              "/dev/sr0 /media/dj/DVD\\040Disc iso9660 ro 0 0\n"
              "/dev/sdb1 /media/dj/STICK vfat rw 0 0\n"
              "tmpfs /media/dj/ram tmpfs rw 0 0\n"
              "/dev/sdc1 /mnt/gone ext4 rw 0 0\n"
              "/dev/sr1 /run/media/dj/BD udf ro 0 0\n"
              "garbage\n");
    // Only these mount points get folders. /mnt/gone has none, and the expectations below still
    // list it, with code 300.
    for (const char* d : {"media/dj/DVD Disc", "media/dj/STICK", "media/dj/ram", "run/media/dj/BD"})
        fs::create_directories(root.file(d));

    // Five of the eleven lines are kept. The proc, tmpfs and squashfs mounts, the vfat mount at
    // /boot/efi and the line without fields are dropped. The \040 escape in the DVD path becomes a
    // space.
    ASSERT_EQ(scanDrivesAt(root.path()), 5);
    const struct {
        const char* name;
        const char* root;
        int type;
    } expected[] = {{"/", "/", 100},
                    {"DVD Disc", "/media/dj/DVD Disc/", 300},
                    {"STICK", "/media/dj/STICK/", 100},
                    {"gone", "/mnt/gone/", 300},  // no root folder
                    {"BD", "/run/media/dj/BD/", 300}};
    for (int i = 0; i < 5; ++i) {
        // The buffers are prefilled with "x" so that a missing write shows up as a mismatch.
        char name[kDriveNameSize] = "x", rootText[kDriveRootSize] = "x";
        int type = 0;
        getDriveInfo(i, name, rootText, &type);
        EXPECT_STREQ(name, expected[i].name) << i;
        EXPECT_STREQ(rootText, expected[i].root) << i;
        EXPECT_EQ(type, expected[i].type) << i;
    }
    // For an index outside the table, type is set to -1 and both strings keep their text.
    for (int bad : {-1, 5, 1000}) {
        char name[kDriveNameSize] = "keep", rootText[kDriveRootSize] = "keep";
        int type = 7;
        getDriveInfo(bad, name, rootText, &type);
        EXPECT_EQ(type, -1);
        EXPECT_STREQ(name, "keep");
        EXPECT_STREQ(rootText, "keep");
    }
}

// /mnt/a is mounted twice. The earlier entry is dropped and the later one is listed after b, at
// index 2.
TEST(PlatformDrives, RemountHidesTheEarlierEntryAndTheTableIsBounded) {
    TempDir root;
    std::string table =
        "/dev/sda2 / ext4 rw 0 0\n/dev/sdb1 /mnt/a ext4 rw 0 0\n/dev/sdc1 /mnt/b ext4 rw 0 0\n"
        "/dev/sdb2 /mnt/a ext4 rw 0 0\n";
    for (int i = 0; i < 60; ++i) table += "/dev/x" + std::to_string(i) + " /mnt/v" + std::to_string(i) + " ext4 rw 0 0\n";
    writeText(root.file("proc/self/mounts"), table);
    // The table holds three entries plus sixty more mounts, and the count stops at kMaxDrives.
    // Index 3 holds v0, so v36 at index kMaxDrives - 1 holds only if kMaxDrives is 40.
    EXPECT_EQ(scanDrivesAt(root.path()), kMaxDrives);
    char name[kDriveNameSize], rootText[kDriveRootSize];
    int type;
    getDriveInfo(1, name, rootText, &type);
    EXPECT_STREQ(name, "b");
    getDriveInfo(2, name, rootText, &type);
    EXPECT_STREQ(name, "a");  // the remount's place
    getDriveInfo(kMaxDrives - 1, name, rootText, &type);
    EXPECT_STREQ(name, "v36");
    // A root with no mount table yields zero drives.
    EXPECT_EQ(scanDrivesAt(root.path() + "/missing"), 0);
}

TEST(PlatformDrives, RunningSystemListsTheRootFileSystem) {
    ASSERT_GE(scanDrives(), 1);
    char name[kDriveNameSize], rootText[kDriveRootSize];
    int type;
    getDriveInfo(0, name, rootText, &type);
    EXPECT_STREQ(rootText, "/");
    EXPECT_EQ(type, 100);
}

// ---------------------------------------------------------------------------
// Battery

TEST(PlatformBattery, FixtureSupplies) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        float expected;
    };
    // The expected levels cover several cases. Power on mains reports 1. On battery, energy or
    // charge counters are used before capacity, so the case with capacity 49 gives 0.5, and two
    // batteries at 0.25 and 0.75 together give 0.5. An unknown charge gives 0. A charging battery,
    // a device-scope battery, an empty slot or a capacity of 250 all report 1.
    const Case cases[] = {
        {"no power supply folder", {}, 1.0f},
        {"desktop with an adapter only", {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}}, 1.0f},
        {"on mains with a battery",
         {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}, {"BAT0/type", "Battery\n"}, {"BAT0/capacity", "57\n"}},
         1.0f},
        {"on battery, 57 percent",
         {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}, {"BAT0/type", "Battery\n"},
          {"BAT0/status", "Discharging\n"}, {"BAT0/capacity", "57\n"}},
         0.57f},
        {"no adapter entry, discharging, energy counters",
         {{"BAT0/type", "Battery\n"}, {"BAT0/status", "Discharging\n"}, {"BAT0/energy_now", "25000000\n"},
          {"BAT0/energy_full", "50000000\n"}, {"BAT0/capacity", "49\n"}},
         0.5f},
        {"two batteries, charge counters",
         {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}, {"BAT0/type", "Battery\n"}, {"BAT0/charge_now", "1000\n"},
          {"BAT0/charge_full", "4000\n"}, {"BAT1/type", "Battery\n"}, {"BAT1/charge_now", "3000\n"},
          {"BAT1/charge_full", "4000\n"}},
         0.5f},
        {"on battery, charge unknown",
         {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}, {"BAT0/type", "Battery\n"}},
         0.0f},
        {"no adapter entry, charging", {{"BAT0/type", "Battery\n"}, {"BAT0/status", "Charging\n"}, {"BAT0/capacity", "20\n"}},
         1.0f},
        {"only a mouse battery",
         {{"hid-mouse/type", "Battery\n"}, {"hid-mouse/scope", "Device\n"}, {"hid-mouse/status", "Discharging\n"},
          {"hid-mouse/capacity", "5\n"}},
         1.0f},
        {"battery slot empty",
         {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}, {"BAT0/type", "Battery\n"}, {"BAT0/present", "0\n"}},
         1.0f},
        {"nonsense values",
         {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}, {"BAT0/type", "Battery\n"}, {"BAT0/capacity", "250\n"}},
         1.0f},
    };
    for (const Case& c : cases) {
        TempDir root;
        fs::create_directories(root.file("sys/class"));
        // The power_supply folder is made only when a case has files, so the first case has
        // sys/class without it.
        if (!c.files.empty()) fs::create_directories(root.file("sys/class/power_supply"));
        for (const auto& f : c.files) writeText(root.file("sys/class/power_supply/" + f.first), f.second);
        // level starts at -5 so that a call that never writes fails the check.
        float level = -5;
        getBatteryLevelAt(root.path(), &level);
        EXPECT_NEAR(level, c.expected, 1e-6) << c.what;
    }
    float level = -5;
    getBatteryLevel(&level);  // the running system: some fraction, never out of range
    EXPECT_GE(level, 0.0f);
    EXPECT_LE(level, 1.0f);
    // The call with a null pointer is expected to return without writing anything.
    getBatteryLevel(nullptr);
}

// ---------------------------------------------------------------------------
// Processor load

namespace {
// The cpu0 and intr lines follow the aggregate line, so only the line starting with "cpu " may be
// read as the total.
void writeProc(const TempDir& root, const std::string& cpuLine, const std::string& selfStat) {
    writeText(root.file("proc/stat"), cpuLine + "\ncpu0 1 2 3 4\nintr 0\n");
    writeText(root.file("proc/self/stat"), selfStat);
}
// utime and stime are fields 14 and 15, counted after the closing parenthesis of the name. The
// name here contains ") ", so a split at its first parenthesis would land on the wrong fields.
std::string selfStat(unsigned utime, unsigned stime) {
    // A command name with blanks and a parenthesis, as the kernel writes it.
    return "4242 (qova (rux) 3) S 1 4242 4242 0 -1 4194304 100 0 0 0 " + std::to_string(utime) + " " +
           std::to_string(stime) + " 0 0 20 0 8 0 100 1000 50\n";
}
}  // namespace

TEST(PlatformCpu, FixtureLoads) {
    TempDir root;
    MvCpuMonitor monitor(root.path());
    float sys = -1, proc = -1;

    // With no proc files under the root, both loads are 0 and no baseline is kept.
    monitor.measure(&sys, &proc);  // nothing to read yet
    EXPECT_EQ(sys, 0.0f);
    EXPECT_EQ(proc, 0.0f);
    EXPECT_FALSE(monitor.hasPrevious);

    // user nice system idle iowait irq softirq steal
    writeProc(root, "cpu  100 0 50 800 50 0 0 0 0 0", selfStat(10, 5));
    // The first readable sample only sets the baseline, so both loads are still 0.
    monitor.measure(&sys, &proc);
    EXPECT_EQ(sys, 0.0f);
    EXPECT_EQ(proc, 0.0f);
    EXPECT_TRUE(monitor.hasPrevious);

    // +300 user, +100 system, +550 idle, +50 iowait: total 1000, idle 600.
    writeProc(root, "cpu  350 50 150 1350 100 0 0 0 0 0", selfStat(110, 55));
    // Of the 1000 new ticks, idle plus iowait is 550 + 50 = 600, so system load is 400/1000. The
    // process gained 100 + 50 ticks, which gives 150/1000 = 0.15.
    monitor.measure(&sys, &proc);
    EXPECT_NEAR(sys, 0.4f, 1e-6);
    EXPECT_NEAR(proc, 0.15f, 1e-6);

    // No time passed: no division by zero, both 0.
    monitor.measure(&sys, &proc);
    EXPECT_EQ(sys, 0.0f);
    EXPECT_EQ(proc, 0.0f);

    // A broken process file: both 0 and the previous measurement stays.
    writeText(root.file("proc/self/stat"), "garbage");
    monitor.measure(&sys, &proc);
    EXPECT_EQ(sys, 0.0f);
    // userTime is 350 user + 50 nice from the last good reading; it is left unchanged after the
    // failed read.
    EXPECT_EQ(monitor.userTime, 400u);
}

TEST(PlatformCpu, RunningSystem) {
    MvCpuMonitor monitor;
    float sys = -1, proc = -1;
    monitor.measure(&sys, &proc);
    EXPECT_TRUE(monitor.hasPrevious);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    // The volatile counter keeps the 150 ms busy loop from being optimised away, so this thread's
    // time grows between the two measurements.
    volatile unsigned spin = 0;
    while (std::chrono::steady_clock::now() < end) spin = spin + 1;
    monitor.measure(&sys, &proc);
    EXPECT_GT(proc, 0.0f);
    EXPECT_LE(proc, 1.0f);
    EXPECT_LE(sys, 1.0f);
}

// The lowest priority is the lowest nice level of the normal class: a thread of the
// idle class would get no time at all while another process keeps every core busy.
TEST(PlatformThreadPriority, LowCodesStayInTheNormalClass) {
    struct Case {
        int code;
        int nice;
    };
    // Codes 0 and -1 map to nice 19, code 1 to 10 and code 2 to 5, all in SCHED_OTHER. Each case
    // runs on a fresh thread so the test thread's priority is not changed.
    for (const Case c : {Case{0, 19}, Case{-1, 19}, Case{1, 10}, Case{2, 5}}) {
        int policy = -1, level = -100;
        bool applied = false;
        std::thread t([&] {
            applied = applyCurrentThreadPriority(c.code);
            sched_param param{};
            pthread_getschedparam(pthread_self(), &policy, &param);
            // getpriority can legitimately return -1, so errno is cleared first. The thread id
            // from gettid targets only this thread's nice level.
            errno = 0;
            level = getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
        });
        t.join();
        EXPECT_TRUE(applied) << "code " << c.code;
        EXPECT_EQ(policy, SCHED_OTHER) << "code " << c.code;
        EXPECT_EQ(level, c.nice) << "code " << c.code;
    }
}
