/*
 * Reads system information from the proc and sys file systems. It provides a registry lookup that
 * answers a single music-folder query, a drive table built from the mount table, the battery level
 * and the processor load. scanDrivesAt builds the table privately and publishes it under
 * g_driveMutex, so getDriveInfo on another thread sees one whole table. The At variants and
 * MvCpuMonitor take a root prefix, which lets them read a prepared tree instead of the live
 * system. MvCpuMonitor needs two measure calls: the first only stores the counters.
 */
#include "platform/MvPlatform.h"

#include "platform/MvLog.h"
#include "platform/MvPaths.h"
#include "platform/MvText.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Small file readers (private; the shared file-system helpers may replace them)

bool readSmallFile(const std::string& path, std::string* out) {
    // The whole file is read as bytes. A failed open fails, while an empty file succeeds with
    // empty text.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return !in.bad();
}

bool readTrimmed(const std::string& path, std::string* out) {
    std::string raw;
    if (!readSmallFile(path, &raw)) return false;
    *out = std::string(trimmedText(raw));
    return true;
}

// Trimming lets sysfs values with a trailing newline parse. An empty file fails before
// parseInteger is called.
bool readInteger(const std::string& path, long long* out) {
    std::string t;
    if (!readTrimmed(path, &t) || t.empty()) return false;
    return parseInteger(t, LLONG_MIN, LLONG_MAX, out);
}

// ---------------------------------------------------------------------------
// Settings lookups

std::string normaliseKey(const std::string& key) {
    // "Software/Foo/" and "\\software\\foo" both become "software\\foo", so case, slash kind and
    // separators at the ends do not matter.
    std::string s = lowerText(key);
    for (char& c : s)
        if (c == '/') c = '\\';
    while (!s.empty() && s.back() == '\\') s.pop_back();
    while (!s.empty() && s.front() == '\\') s.erase(0, 1);
    return s;
}

// ---------------------------------------------------------------------------
// Drive table

struct DriveRecord {
    char name[kDriveNameSize];
    char root[kDriveRootSize];
    int type;
};

// Guards g_drives and g_driveCount: scanDrivesAt replaces them and getDriveInfo reads them.
std::mutex g_driveMutex;
DriveRecord g_drives[kMaxDrives];
int g_driveCount = 0;

// Undoes the octal escapes of the mount table (\040 blank, \011 tab, \012 line feed, \134 backslash).
std::string unescapeMountField(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs three octal digits with the first from 0 to 3, so its value fits in a
        // byte: "\\040" is 0*64+4*8+0 = 32. Any other backslash is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool isVolumeMountPoint(const std::string& mountPoint) {
    // Under the three prefixes, only a non-empty child counts, so "/media/" itself is rejected but
    // "/media/u/USB" is accepted.
    if (mountPoint == "/" || mountPoint == "/mnt") return true;
    for (const char* prefix : {"/media/", "/run/media/", "/mnt/"})
        if (mountPoint.compare(0, std::strlen(prefix), prefix) == 0 && mountPoint.size() > std::strlen(prefix))
            return true;
    return false;
}

bool isPseudoFileSystem(const std::string& type) {
    static const char* const kPseudo[] = {
        "proc",     "sysfs",     "devtmpfs",   "devpts",    "tmpfs",       "ramfs",   "securityfs",
        "cgroup",   "cgroup2",   "pstore",     "bpf",       "debugfs",     "tracefs", "mqueue",
        "hugetlbfs", "configfs", "fusectl",    "autofs",    "binfmt_misc", "rpc_pipefs",
        "nsfs",     "efivarfs",  "selinuxfs",  "squashfs",  "overlay",     "none",
    };
    for (const char* p : kPseudo)
        if (type == p) return true;
    // Only these two fuse types are excluded, so any other fuse mount is listed as a volume.
    return type == "fuse.gvfsd-fuse" || type == "fuse.portal";
}

void copyBounded(char* dst, size_t size, const std::string& src) {
    // size must be at least 1, because one byte is always kept for the NUL.
    size_t n = std::min(src.size(), size - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// ---------------------------------------------------------------------------
// Processor times

bool readSystemTimes(const std::string& root, uint64_t* idle, uint64_t* kernel, uint64_t* user) {
    // The first line is the aggregate "cpu" line, which sums all processors.
    std::ifstream in(root + "/proc/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    std::istringstream ss(line);
    // The classic locale keeps number parsing free of locale grouping.
    ss.imbue(std::locale::classic());
    std::string label;
    ss >> label;
    if (label != "cpu") return false;
    unsigned long long v[10] = {};
    int n = 0;
    while (n < 10 && (ss >> v[n])) ++n;
    // At least user, nice, system and idle are needed, and missing later columns stay zero. With
    // user 100, nice 10, system 50, idle 800 and iowait 40: user 110, idle 840, kernel 890, so
    // kernel includes idle.
    if (n < 4) return false;
    // user nice system idle iowait irq softirq steal guest guest_nice; guest time is
    // already part of user time.
    *user = v[0] + v[1];
    *idle = v[3] + v[4];
    *kernel = v[2] + v[5] + v[6] + v[7] + *idle;
    return true;
}

bool readProcessTimes(const std::string& root, uint64_t* kernel, uint64_t* user) {
    std::string text;
    if (!readSmallFile(root + "/proc/self/stat", &text)) return false;
    // The command name in parentheses may hold blanks and parentheses: fields
    // follow the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream ss(text.substr(close + 1));
    std::string field;
    // Field 3 (state) is the first after ')'; utime and stime are fields 14 and 15.
    unsigned long long utime = 0, stime = 0;
    // index follows the field numbering of the stat line, so the loop stops right after stime.
    for (int index = 3; index <= 15; ++index) {
        if (!(ss >> field)) return false;
        if (index == 14 || index == 15) {
            long long v = 0;
            if (!parseInteger(field, 0, LLONG_MAX, &v)) return false;
            (index == 14 ? utime : stime) = (unsigned long long)v;
        }
    }
    *user = utime;
    *kernel = stime;
    return true;
}

}  // namespace

// Only the current-user root, with either shell-folder key and the value "my music", answers.
// Every other query leaves out empty and returns false.
bool readRegistryString(int rootKey, const std::string& subKey, const std::string& valueName, std::string* out) {
    if (!out) return false;
    out->clear();
    if (rootKey != kRegistryCurrentUser) return false;
    const std::string key = normaliseKey(subKey);
    const std::string name = normaliseKey(valueName);
    if ((key == "software\\microsoft\\windows\\currentversion\\explorer\\shell folders" ||
         key == "software\\microsoft\\windows\\currentversion\\explorer\\user shell folders") &&
        name == "my music") {
        *out = getMusicFolder();
        return true;
    }
    return false;
}

int scanDrives() { return scanDrivesAt(std::string()); }

// An empty fsRoot reads the live system. Each call rebuilds the whole table.
int scanDrivesAt(const std::string& fsRoot) {
    std::vector<DriveRecord> found;
    std::ifstream in(fsRoot + "/proc/self/mounts");
    // An unreadable table is logged and yields no lines, so the drive count becomes 0.
    if (!in) debugLog("error: can not read the mount table");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string source, mountPoint, type;
        if (!(ss >> source >> mountPoint >> type)) continue;
        mountPoint = unescapeMountField(mountPoint);
        // The root mount is kept whatever its type, even an overlay.
        if (!isVolumeMountPoint(mountPoint) || (mountPoint != "/" && isPseudoFileSystem(type))) continue;

        // "/media/u/USB" gives root "/media/u/USB/" and name "USB", while "/" stays "/" for both.
        std::string root = mountPoint == "/" ? mountPoint : mountPoint + "/";
        std::string name = mountPoint == "/" ? mountPoint : mountPoint.substr(mountPoint.rfind('/') + 1);
        // Entries that are too long are skipped rather than cut, so copyBounded never truncates
        // here.
        if (root.size() >= size_t(kDriveRootSize) || name.size() >= size_t(kDriveNameSize)) continue;

        DriveRecord rec{};
        copyBounded(rec.name, sizeof rec.name, name);
        copyBounded(rec.root, sizeof rec.root, root);
        struct stat st{};
        // A mount point that cannot be stat'ed as a folder is reported as optical, like iso9660
        // and udf.
        bool hasRoot = ::stat((fsRoot + mountPoint).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        rec.type = (type == "iso9660" || type == "udf" || !hasRoot) ? kDriveTypeOptical : kDriveTypeFixed;

        // A later mount on the same folder hides the earlier one.
        auto same = std::find_if(found.begin(), found.end(),
                                 [&](const DriveRecord& r) { return std::strcmp(r.root, rec.root) == 0; });
        // Erasing and appending moves the later mount to the end, so the order follows the last
        // mount on each folder.
        if (same != found.end()) found.erase(same);
        found.push_back(rec);
    }
    // Mounts beyond kMaxDrives are dropped, keeping the earliest ones.
    if (found.size() > size_t(kMaxDrives)) found.resize(kMaxDrives);

    std::lock_guard<std::mutex> lock(g_driveMutex);
    g_driveCount = int(found.size());
    for (int i = 0; i < g_driveCount; ++i) g_drives[i] = found[size_t(i)];
    return g_driveCount;
}

void getDriveInfo(int index, char* name, char* root, int* type) {
    std::lock_guard<std::mutex> lock(g_driveMutex);
    // An out-of-range index only sets type to -1, leaving name and root untouched.
    if (index < 0 || index >= g_driveCount) {
        if (type) *type = -1;
        return;
    }
    const DriveRecord& r = g_drives[index];
    // The caller's buffers must hold kDriveNameSize and kDriveRootSize bytes, and the copies
    // include the NUL.
    if (name) std::memcpy(name, r.name, std::strlen(r.name) + 1);
    if (root) std::memcpy(root, r.root, std::strlen(r.root) + 1);
    if (type) *type = r.type;
}

void getBatteryLevel(float* level) { getBatteryLevelAt(std::string(), level); }

void getBatteryLevelAt(const std::string& sysRoot, float* level) {
    // 1.0 means full or on mains power, and every early return leaves it set.
    if (!level) return;
    *level = 1.0f;
    const std::string base = sysRoot + "/sys/class/power_supply";
    DIR* dir = opendir(base.c_str());
    if (!dir) return;  // no power supply information: as on mains power
    std::vector<std::string> entries;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') entries.emplace_back(e->d_name);
    closedir(dir);
    // Sorting makes the order of supply entries independent of the directory order.
    std::sort(entries.begin(), entries.end());

    bool adapterKnown = false, adapterOnline = false, discharging = false;
    int batteries = 0;
    double energyNow = 0, energyFull = 0;
    bool energyComplete = true;
    double capacitySum = 0;
    int capacityCount = 0;
    for (const std::string& e : entries) {
        const std::string dirPath = base + "/" + e + "/";
        std::string kind;
        if (!readTrimmed(dirPath + "type", &kind)) continue;
        if (equalsNoCase(kind, "Battery")) {
            std::string scope;
            // Only scope "Device" is excluded, so a battery with no scope file counts as a system
            // battery.
            if (readTrimmed(dirPath + "scope", &scope) && equalsNoCase(scope, "Device")) continue;  // a mouse, a pad
            long long present = 1;
            // A missing present file counts as present.
            if (readInteger(dirPath + "present", &present) && present == 0) continue;
            ++batteries;
            std::string status;
            if (readTrimmed(dirPath + "status", &status) && equalsNoCase(status, "Discharging")) discharging = true;
            long long now = 0, full = 0;
            if ((readInteger(dirPath + "energy_now", &now) && readInteger(dirPath + "energy_full", &full)) ||
                (readInteger(dirPath + "charge_now", &now) && readInteger(dirPath + "charge_full", &full))) {
                // A battery with unusable numbers clears energyComplete, which moves the whole
                // result onto the capacity percentages.
                if (full > 0 && now >= 0) {
                    energyNow += double(now);
                    energyFull += double(full);
                } else {
                    energyComplete = false;
                }
            } else {
                energyComplete = false;
            }
            long long capacity = 0;
            if (readInteger(dirPath + "capacity", &capacity) && capacity >= 0) {
                capacitySum += double(capacity);
                ++capacityCount;
            }
        } else {
            long long online = 0;
            // Any non-battery supply with an online file is taken as an adapter.
            if (readInteger(dirPath + "online", &online)) {
                adapterKnown = true;
                if (online) adapterOnline = true;
            }
        }
    }
    if (batteries == 0) return;                      // a desktop machine
    if (adapterOnline) return;                       // on mains power
    // Without adapter information, only a Discharging status means running on battery.
    if (!adapterKnown && !discharging) return;       // charging or full: on mains power
    double fraction;
    // Batteries at 30/50 and 20/50 give 50/100 = 0.5, and capacities 40 and 60 give 100 / 2 / 100
    // = 0.5.
    if (energyComplete && energyFull > 0)
        fraction = energyNow / energyFull;
    else if (capacityCount > 0)
        fraction = capacitySum / capacityCount / 100.0;
    else
        fraction = 0.0;                              // charge unknown
    *level = float(std::clamp(fraction, 0.0, 1.0));
}

// The program is built for 64-bit systems only.
static_assert(sizeof(void*) == 8, "64-bit builds only");

bool isWindows32Bit() { return false; }

MvCpuMonitor::MvCpuMonitor(std::string procRoot) : procRoot_(std::move(procRoot)) {}

// Both loads stay zero when either stat file cannot be read, and then the stored counters are not
// updated.
void MvCpuMonitor::measure(float* systemLoad, float* processLoad) {
    if (systemLoad) *systemLoad = 0.0f;
    if (processLoad) *processLoad = 0.0f;
    uint64_t idle, kernel, user, pKernel, pUser;
    if (!readSystemTimes(procRoot_, &idle, &kernel, &user) || !readProcessTimes(procRoot_, &pKernel, &pUser))
        return;
    // A counter that went backwards skips this report but still becomes the new baseline below.
    if (hasPrevious && kernel >= kernelTime && user >= userTime && idle >= idleTime) {
        const double dIdle = double(idle - idleTime);
        // Kernel time includes idle, so with deltas of kernel 60 (idle 40) and user 40, total is
        // 100 and the system load is (100 - 40) / 100 = 0.6.
        const double total = double(kernel - kernelTime) + double(user - userTime);
        // Each process counter that went backwards adds zero instead of wrapping around.
        const double dProcess = double(pKernel >= processKernelTime ? pKernel - processKernelTime : 0) +
                                double(pUser >= processUserTime ? pUser - processUserTime : 0);
        if (total > 0) {
            if (systemLoad) *systemLoad = float(std::clamp((total - dIdle) / total, 0.0, 1.0));
            if (processLoad) *processLoad = float(std::clamp(dProcess / total, 0.0, 1.0));
        }
    }
    // The counters are stored after every successful read, including the first, so the next call
    // measures from here.
    idleTime = idle;
    kernelTime = kernel;
    userTime = user;
    processKernelTime = pKernel;
    processUserTime = pUser;
    hasPrevious = true;
}
