#include "common/MvKaraokeZip.h"

#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "platform/MvPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kNameField = 1024;     // bytes read of an entry's stored name
constexpr int kCopyBufferSize = 8192;
// No karaoke audio comes near this; a bigger entry is a broken or hostile archive.
constexpr uint64_t kMaxEntryBytes = uint64_t(1) << 30;
// A karaoke archive holds a song and its graphics: all it extracts together stays
// below this (entries that share one body can claim far more than the file holds).
constexpr uint64_t kMaxArchiveBytes = uint64_t(512) << 20;
// Room left on the disk after an extraction, so later saves still succeed.
constexpr uint64_t kFreeSpaceReserve = uint64_t(64) << 20;

bool endsWithNoCase(const char* text, const char* suffix) { return MvFileSystem::endsWithNoCase(text, suffix); }

// Reads the current entry's information and name (high bytes replaced by '_').
int currentEntry(unzFile zip, unz_file_info64* info, char name[kNameField + 1]) {
    std::memset(name, 0, kNameField + 1);
    int err = unzGetCurrentFileInfo64(zip, info, name, kNameField, nullptr, 0, nullptr, 0);
    name[kNameField] = 0;
    for (char* p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) *p = '_';
    return err;
}

bool isFolderEntry(const char* name) {
    size_t n = std::strlen(name);
    return n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\');
}

bool isWanted(const char* name) {
    if (isFolderEntry(name)) return false;
    return endsWithNoCase(name, "mp3") || endsWithNoCase(name, "wav") || endsWithNoCase(name, "cdg");
}

// Unix archivers store the file mode in the high half of the external attributes.
bool isLinkEntry(const unz_file_info64& info) {
    const unsigned madeBy = unsigned(info.version >> 8) & 0xFF;
    const unsigned mode = unsigned(info.external_fa >> 16) & 0xFFFF;
    return madeBy == 3 /* Unix */ && (mode & S_IFMT) == S_IFLNK;
}

// The part of the name after its last '/' or '\'.
const char* extractedName(const char* name) {
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}


unzFile openArchive(const char* path) {
    // Only regular files: opening a pipe or a device named *.zip would block or
    // read forever.
    if (!path || !path[0] || !MvFileSystem::isRegularFile(path)) return nullptr;
    return unzOpen64(path);
}

// Copies the current entry into destFolder/name. Returns UNZ_OK also when the entry
// is skipped; an error code ends the extraction.
int extractEntry(unzFile zip, const unz_file_info64& info, const char* storedName, const char* name,
                 const std::string& destFolder, bool overwrite, uint64_t* archiveTotal, bool* written) {
    *written = false;
    char* buffer = static_cast<char*>(std::malloc(kCopyBufferSize));
    if (!buffer) {
        debugLog("Error allocating memory");
        return UNZ_INTERNALERROR;
    }
    struct BufferGuard {
        char* p;
        ~BufferGuard() { std::free(p); }
    } guard{buffer};

    if (isFolderEntry(storedName)) return UNZ_OK;

    int err = unzOpenCurrentFilePassword(zip, nullptr);
    if (err != UNZ_OK) {
        debugLog("error %d with zipfile in unzOpenCurrentFilePassword", err);
        unzCloseCurrentFile(zip);
        return err;
    }

    std::string target = destFolder;
    if (!target.empty() && target.back() != '/') target += '/';
    target += name;

    struct stat st{};
    if (!overwrite && ::lstat(target.c_str(), &st) == 0) {
        unzCloseCurrentFile(zip);
        return UNZ_OK;
    }

    // Written beside the target and renamed over it at the end: a half-written file
    // never carries the target's name, and a link already sitting at that name is
    // replaced rather than followed.
    std::string temp = destFolder;
    if (!temp.empty() && temp.back() != '/') temp += '/';
    temp += ".extract-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        debugLog("error opening %s", name);
        unzCloseCurrentFile(zip);
        return UNZ_OK;
    }

    uint64_t total = 0;
    for (;;) {
        int n = unzReadCurrentFile(zip, buffer, kCopyBufferSize);
        if (n < 0) {
            debugLog("error %d with zipfile in unzReadCurrentFile", n);
            err = n;
            break;
        }
        if (n == 0) break;
        total += uint64_t(n);
        *archiveTotal += uint64_t(n);
        if (*archiveTotal > kMaxArchiveBytes) {
            debugLog("error(zip): archive extracts more than %llu bytes; refused",
                     static_cast<unsigned long long>(kMaxArchiveBytes));
            err = UNZ_BADZIPFILE;
            break;
        }
        if (total > kMaxEntryBytes) {
            debugLog("error(zip): entry '%s' is larger than %llu bytes", name,
                     static_cast<unsigned long long>(kMaxEntryBytes));
            err = UNZ_BADZIPFILE;
            break;
        }
        const char* p = buffer;
        ssize_t left = n;
        while (left > 0) {
            ssize_t w = ::write(fd, p, size_t(left));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            p += w;
            left -= w;
        }
        if (left > 0) {
            debugLog("error in writing extracted file");
            err = UNZ_ERRNO;
            break;
        }
    }

    if (err == UNZ_OK) {
        // The entry's date and time (local DOS time in the archive); access time kept.
        std::tm tm{};
        tm.tm_sec = int(info.tmu_date.tm_sec);
        tm.tm_min = int(info.tmu_date.tm_min);
        tm.tm_hour = int(info.tmu_date.tm_hour);
        tm.tm_mday = int(info.tmu_date.tm_mday);
        tm.tm_mon = int(info.tmu_date.tm_mon);
        tm.tm_year = int(info.tmu_date.tm_year) - 1900;
        tm.tm_isdst = -1;
        std::time_t t = std::mktime(&tm);
        if (t != std::time_t(-1)) {
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = t;
            times[1].tv_nsec = 0;
            ::futimens(fd, times);
        }
    }
    if (::close(fd) != 0 && err == UNZ_OK) {
        debugLog("error in writing extracted file");
        err = UNZ_ERRNO;
    }

    // Closing the entry checks its CRC: a damaged entry is never handed on.
    int closeErr = unzCloseCurrentFile(zip);
    if (err == UNZ_OK && closeErr != UNZ_OK) {
        debugLog("error %d with zipfile in unzCloseCurrentFile", closeErr);
        err = closeErr;
    }
    if (err != UNZ_OK) {
        ::unlink(temp.c_str());
        return err;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        debugLog("error opening %s", name);  // e.g. a folder of that name is in the way
        ::unlink(temp.c_str());
    } else {
        *written = true;
    }
    return UNZ_OK;
}

// The name an entry is extracted under, or null when it is not extracted (logged).
const char* entryTarget(const unz_file_info64& info, const char* stored, bool quiet) {
    if (!isWanted(stored)) return nullptr;
    const char* name = extractedName(stored);
    const size_t nameLen = std::strlen(name);
    if (isLinkEntry(info)) {
        if (!quiet) debugLog("warning(zip): link entry '%s' not extracted", stored);
        return nullptr;
    }
    if (nameLen == 0 || nameLen >= size_t(kKaraokeNameSize)) {
        if (!quiet) debugLog("warning(zip): entry name '%s' not usable", stored);
        return nullptr;
    }
    return name;
}

// The bytes the entries to be extracted claim together (their stated sizes).
uint64_t claimedBytes(unzFile zip) {
    uint64_t sum = 0;
    if (unzGoToFirstFile(zip) != UNZ_OK) return 0;
    do {
        char stored[kNameField + 1];
        unz_file_info64 info{};
        if (currentEntry(zip, &info, stored) != UNZ_OK) break;
        if (entryTarget(info, stored, true) && !isFolderEntry(stored))
            sum += info.uncompressed_size > kMaxArchiveBytes ? kMaxArchiveBytes + 1 : info.uncompressed_size;
        if (sum > kMaxArchiveBytes) break;
    } while (unzGoToNextFile(zip) == UNZ_OK);
    return sum;
}

uint64_t freeBytes(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return UINT64_MAX;  // unknown: the writes will tell
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

}  // namespace

bool zipHasCdgEntry(const char* archivePath) {
    unzFile zip = openArchive(archivePath);
    if (!zip) return false;
    bool found = false;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) == UNZ_OK && unzGoToFirstFile(zip) == UNZ_OK) {
        char name[kNameField + 1];
        unz_file_info64 info{};
        do {
            if (currentEntry(zip, &info, name) != UNZ_OK) break;
            if (endsWithNoCase(name, "cdg")) {
                found = true;
                break;
            }
        } while (unzGoToNextFile(zip) == UNZ_OK);
    }
    unzClose(zip);
    return found;
}

int extractKaraokeZip(const char* archivePath, const char* destFolder, int overwrite, char* cdgName) {
    if (!destFolder || !destFolder[0]) {
        // Extracting "nowhere" would mean the working folder: never wanted.
        debugLog("error(zip): no destination folder for '%s'", archivePath ? archivePath : "");
        return 0;
    }
    unzFile zip = openArchive(archivePath);
    if (!zip) {
        debugLog("error(zip): can not open file '%s'", archivePath ? archivePath : "");
        return 0;
    }
    const std::string dest = destFolder;

    // Refused before anything is written: more than an archive may hold, or more
    // than the disk can take with room to spare.
    const uint64_t claimed = claimedBytes(zip);
    if (claimed > kMaxArchiveBytes) {
        debugLog("error(zip): '%s' would extract more than %llu bytes; refused", archivePath,
                 static_cast<unsigned long long>(kMaxArchiveBytes));
        unzClose(zip);
        return 0;
    }
    const uint64_t available = freeBytes(dest);
    if (available < claimed + kFreeSpaceReserve) {
        debugLog("error(zip): '%s' needs %llu bytes but '%s' has %llu free; refused", archivePath,
                 static_cast<unsigned long long>(claimed), destFolder, static_cast<unsigned long long>(available));
        unzClose(zip);
        return 0;
    }

    unz_global_info64 global{};
    int err = unzGetGlobalInfo64(zip, &global);
    if (err != UNZ_OK) debugLog("error %d with zipfile in unzGetGlobalInfo ", err);
    err = unzGoToFirstFile(zip);
    if (err != UNZ_OK && err != UNZ_END_OF_LIST_OF_FILE) debugLog("error %d with zipfile in unzGoToFirstFile ", err);

    uint64_t total = 0;
    bool refused = false;
    std::vector<std::string> extracted;
    while (err == UNZ_OK) {
        char stored[kNameField + 1];
        unz_file_info64 info{};
        err = currentEntry(zip, &info, stored);
        if (err != UNZ_OK) {
            debugLog("error %d with zipfile in unzGetCurrentFileInfo", err);
            break;
        }
        if (const char* name = entryTarget(info, stored, false)) {
            if (endsWithNoCase(name, "cdg") && cdgName) std::memcpy(cdgName, name, std::strlen(name) + 1);
            bool written = false;
            err = extractEntry(zip, info, stored, name, dest, overwrite != 0, &total, &written);
            if (written) extracted.push_back(name);
            if (err != UNZ_OK) {
                if (total > kMaxArchiveBytes) refused = true;
                break;
            }
        }
        err = unzGoToNextFile(zip);
        if (err != UNZ_OK && err != UNZ_END_OF_LIST_OF_FILE) debugLog("error %d with zipfile in unzGoToNextFile", err);
    }
    unzClose(zip);
    if (refused) {
        // The archive lied about its sizes: nothing of it stays.
        std::string folder = dest;
        if (folder.back() != '/') folder += '/';
        for (const std::string& name : extracted) ::unlink((folder + name).c_str());
        if (cdgName) cdgName[0] = 0;
        return 0;
    }
    return 1;
}

std::string prepareKaraokeFolder(int use) {
    namespace fs = std::filesystem;
    const std::string folder = getKaraokeFolder(use);
    // The documents folder down to the extraction folder, one level at a time.
    for (const std::string& level : {getDocumentsFolder(), getDataFolder(), getDataFolder() + "/Temp", folder}) {
        if (!MvFileSystem::createDirectory(MvString(level.c_str()))) {
            debugLog("error(zip): can not create folder '%s'", folder.c_str());
            return std::string();
        }
    }
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        debugLog("error(zip): '%s' is not a folder", folder.c_str());
        return std::string();
    }
    // Everything in here was put here by this program: clear what an earlier archive
    // left, so that its files never pair up with the next archive's. Links are
    // removed, never followed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rec;
        fs::remove_all(it->path(), rec);
        if (rec) debugLog("warning(zip): can not remove '%s'", it->path().c_str());
    }
    return folder;
}
