// Small questions to the operating system: settings lookups, drives, battery and
// processor load. Every reader of /proc or /sys has a form that takes the folder
// to read them under (for fixtures); the plain form reads the running system.
#pragma once

#include <cstdint>
#include <string>

// Root keys of readRegistryString.
enum MvRegistryRoot {
    kRegistryCurrentUser = 1,
    kRegistryLocalMachine = 2,
};

// Answers the one settings value this program looks up on the desktop: the user's
// music folder, under the current user's sub-key
// "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders" (or
// "User Shell Folders"), value "My Music" (separators '\' or '/', any case). Texts
// are UTF-8. out is emptied first; false (out empty) for every other key or value.
bool readRegistryString(int rootKey, const std::string& subKey, const std::string& valueName, std::string* out);

// Drive table: the root file system and the mounted volumes under /media, /run/media
// and /mnt, at most kMaxDrives, in mount order.
constexpr int kMaxDrives = 40;
constexpr int kDriveNameSize = 256;
constexpr int kDriveRootSize = 512;
constexpr int kDriveTypeFixed = 100;
constexpr int kDriveTypeOptical = 300;  // CD/DVD/Blu-ray (iso9660, udf) or no root folder

// Rebuilds the drive table from the running system; returns the count.
int scanDrives();
// The same from <fsRoot>/proc/self/mounts; mount points are looked up under fsRoot.
int scanDrivesAt(const std::string& fsRoot);
// name (kDriveNameSize bytes: the volume's folder name, "/" for the root file system),
// root (kDriveRootSize bytes: the mount point with a trailing '/') and type of one
// record; for an index outside the table only *type is set, to -1. Null pointers are skipped.
void getDriveInfo(int index, char* name, char* root, int* type);

// 1 on mains power or when there is no battery or nothing can be read; 0 when the
// battery's charge is unknown; otherwise the charge as a fraction.
void getBatteryLevel(float* level);
void getBatteryLevelAt(const std::string& sysRoot, float* level);

// Always false: the program is built for 64-bit systems only.
bool isWindows32Bit();

// The processor load of the whole machine and of this process between two calls.
class MvCpuMonitor {
public:
    // procRoot: the folder holding proc/stat and proc/self/stat; empty for "/".
    explicit MvCpuMonitor(std::string procRoot = std::string());

    // Both 0 on the first call, when a time query fails or when no time has
    // passed; otherwise fractions 0..1 of all processors' time since the last call.
    void measure(float* systemLoad, float* processLoad);

    // Previous measurement, in clock ticks summed over all processors.
    uint64_t idleTime = 0;    // idle and waiting for I/O
    uint64_t kernelTime = 0;  // kernel time, the idle time included
    uint64_t userTime = 0;
    uint64_t processKernelTime = 0;
    uint64_t processUserTime = 0;
    bool hasPrevious = false;

private:
    std::string procRoot_;
};
