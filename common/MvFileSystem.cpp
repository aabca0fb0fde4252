/*
 * Wraps POSIX file calls for MvString paths. It covers pattern listings, existence and type
 * checks, folder creation and deletion, and copying a folder tree. A listing is an MvFindData
 * holding an open DIR, its folder and a wildcard pattern. findFirstFile creates it, findNextFile
 * advances it through nextMatch, and findClose must always be called to free it, even when nothing
 * matched. Copies go through MvSafeFileWriter, so a target file is either committed whole or
 * discarded.
 */
#include "common/MvFileSystem.h"

#include "common/MvLog.h"
#include "common/MvSafeFileWriter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// folder is kept so that entries whose type readdir cannot tell can be passed to stat with their
// full path.
struct MvFindData {
    DIR* dir = nullptr;
    std::string folder;  // with a trailing '/'
    MvString pattern;
};

namespace {

// Deeper trees than this are not copied (a guard against loops through mounts).
constexpr int kMaxCopyDepth = 128;

// Only '*' and '?' count as wildcards, the two characters matchesPattern treats specially.
bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Matches "." and "..", which no listing returns.
bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Splits "dir/pattern" into "dir/" and "pattern"; a text without '/' lists the
// current folder.
void splitPattern(const std::string& full, std::string& folder, std::string& pattern) {
    size_t slash = full.rfind('/');
    if (slash == std::string::npos) {
        folder = "./";
        pattern = full;
    } else {
        folder = full.substr(0, slash + 1);
        pattern = full.substr(slash + 1);
    }
}

// The next entry of the listing that matches its pattern.
bool nextMatch(MvFindData* data, MvString* name, bool* isFolder) {
    // Skips entries that do not match the pattern. The folder flag is only worked out when the
    // caller asked for it.
    if (!data || !data->dir) return false;
    while (dirent* e = ::readdir(data->dir)) {
        if (isDotEntry(e->d_name)) continue;
        MvString entry(e->d_name);
        if (!MvFileSystem::matchesPattern(entry, data->pattern)) continue;
        if (isFolder) {
            // readdir's d_type avoids a stat for most entries. Links and file systems that report
            // DT_UNKNOWN are resolved with stat, so a link to a folder counts as a folder.
            if (e->d_type == DT_DIR) {
                *isFolder = true;
            } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat st {};
                *isFolder = ::stat((data->folder + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            } else {
                *isFolder = false;
            }
        }
        if (name) *name = std::move(entry);
        return true;
    }
    return false;
}

// A path without a wildcard in its last part is checked with a single stat. A pattern is true when
// at least one entry of its folder matches.
bool existsNarrow(const std::string& pathOrPattern) {
    if (pathOrPattern.empty()) return false;
    std::string folder, pattern;
    splitPattern(pathOrPattern, folder, pattern);
    if (!hasWildcard(pattern)) {
        struct stat st {};
        return ::stat(pathOrPattern.c_str(), &st) == 0;
    }
    MvFindHandle handle = nullptr;
    bool found = MvFileSystem::findFirstFile(MvString(folder.c_str()), MvString(pattern.c_str()), &handle, nullptr,
                                             nullptr);
    MvFileSystem::findClose(handle);
    return found;
}

std::string withSlash(std::string s) {
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
}

// Trailing slashes are removed first, since realpath is called on the bare name. A path that does
// not exist yet is built from its resolved parent, so a new target can still be compared with its
// source.
std::string resolvedPath(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (char* real = ::realpath(p.c_str(), nullptr)) {
        std::string r(real);
        std::free(real);
        return r;
    }
    // Not there yet: resolve the parent and append the name.
    size_t slash = p.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (char* real = ::realpath(parent.c_str(), nullptr)) {
        std::string r(real);
        std::free(real);
        return withSlash(r) + name;
    }
    return p;
}

// Any read or write error discards the partial target, so a failed copy never leaves a truncated
// file where the target should be.
bool copyFile(const std::string& source, const std::string& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        debugLog("error: can not read '%s': %s", source.c_str(), std::strerror(errno));
        return false;
    }
    MvSafeFileWriter out;
    bool ok = out.open(target);
    std::vector<char> chunk(65536);
    while (ok) {
        ssize_t n = ::read(in, chunk.data(), chunk.size());
        // A read interrupted by a signal is retried, not treated as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            debugLog("error: can not read '%s': %s", source.c_str(), std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        out.write(chunk.data(), n);
        if (!out) ok = false;
    }
    ::close(in);
    if (!ok) {
        out.discard();
        return false;
    }
    return out.commit();
}

// source and target must end in '/', because names are appended directly. Both callers pass paths
// through withSlash. The result reports only whether the target folder could be made and the
// source listed.
bool copyTree(const std::string& source, const std::string& target, bool recursive, int depth) {
    if (depth > kMaxCopyDepth) {
        debugLog("error: folder tree too deep at '%s'", source.c_str());
        return false;
    }
    struct stat st {};
    // An existing target folder is reused, which merges the copy into it. An existing file of the
    // same name stops the copy.
    if (::stat(target.c_str(), &st) != 0) {
        if (::mkdir(target.c_str(), 0777) != 0) {
            debugLog("error: can not create folder '%s': %s", target.c_str(), std::strerror(errno));
            return false;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        debugLog("error: '%s' is not a folder", target.c_str());
        return false;
    }

    DIR* dir = ::opendir(source.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    // All names are collected and the listing is closed before any recursion. Only one directory
    // stream is open at a time, whatever the depth.
    while (dirent* e = ::readdir(dir))
        if (!isDotEntry(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(dir);

    for (const std::string& name : names) {
        std::string from = source + name;
        std::string to = target + name;
        // lstat, not stat, so a link to a folder is seen as a link and is never descended into.
        if (::lstat(from.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (recursive) copyTree(withSlash(from), withSlash(to), recursive, depth + 1);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // Never follow a link into a folder: it may lead back up the tree.
            if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        } else if (!S_ISREG(st.st_mode)) {
            continue;  // pipes, sockets and devices are no files to copy
        }
        copyFile(from, to);
    }
    return true;
}

}  // namespace

// The match ignores case per UTF-16 unit. '*' matches any run of units and '?' matches exactly
// one. On a mismatch after a star, the match backtracks one unit further. Example: "*.mp3" against
// "a.MP3" matches.
bool MvFileSystem::matchesPattern(const MvString& name, const MvString& pattern) {
    const char16_t* n = name.text ? name.text : u"";
    const char16_t* p = pattern.text ? pattern.text : u"";
    // "*.*" is accepted for every name, including names without a dot, which the general match
    // would reject.
    if (p[0] == u'*' && p[1] == u'.' && p[2] == u'*' && p[3] == 0) return true;  // "*.*" matches every name
    const char16_t* starP = nullptr;
    const char16_t* starN = nullptr;
    while (*n) {
        if (*p == u'*') {
            starP = ++p;
            starN = n;
        } else if (*p == u'?' || (*p && foldCaseUnit(*p) == foldCaseUnit(*n))) {
            ++p;
            ++n;
        } else if (starP) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (*p == u'*') ++p;
    return *p == 0;
}

bool MvFileSystem::fileExists(const MvString& pathOrPattern) { return existsNarrow(pathOrPattern.toStdString()); }

bool MvFileSystem::fileExists(const char* pathOrPattern) {
    return pathOrPattern ? existsNarrow(pathOrPattern) : false;
}

bool MvFileSystem::isRegularFile(const MvString& path, struct stat* info) {
    return isRegularFile(path.toStdString().c_str(), info);
}

bool MvFileSystem::isRegularFile(const char* path, struct stat* info) {
    struct stat st {};
    if (!path || !path[0] || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (info) *info = st;
    return true;
}

// A trailing '/' is removed before stat, but a lone "/" is kept, so the root still counts as a
// folder.
bool MvFileSystem::directoryExists(const MvString& path) {
    std::string p = path.toStdString();
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MvFileSystem::createDirectory(const MvString& path) {
    std::string p = path.toStdString();
    if (p.empty()) return false;
    // An existing folder at the path is success. An existing file there fails and is logged.
    if (::mkdir(p.c_str(), 0777) == 0) return true;
    int err = errno;
    if (err == EEXIST && directoryExists(path)) return true;
    debugLog("error: can not create folder '%s': %s", p.c_str(), std::strerror(err));
    return false;
}

bool MvFileSystem::deleteFile(const MvString& path) {
    std::string p = path.toStdString();
    if (p.empty()) return false;
    if (::unlink(p.c_str()) == 0) return true;
    int err = errno;
    // A missing file returns false without logging.
    if (err != ENOENT) debugLog("error: can not delete '%s': %s", p.c_str(), std::strerror(err));
    return false;
}

FILE* MvFileSystem::openFile(const MvString& path, const MvString& mode) {
    std::string p = path.toStdString();
    std::string m = mode.toStdString();
    if (p.empty() || m.empty()) return nullptr;
    return std::fopen(p.c_str(), m.c_str());
}

bool MvFileSystem::findFirstFile(const MvString& folder, const MvString& pattern, MvFindHandle* handle, MvString* name,
                                 bool* isFolder) {
    if (!handle) return false;
    *handle = nullptr;
    std::string dirPath, pat;
    splitPattern(withSlash(folder.toStdString()) + pattern.toStdString(), dirPath, pat);
    if (pat.empty()) return false;
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) return false;
    auto* data = new MvFindData;
    data->dir = dir;
    data->folder = dirPath;
    data->pattern = MvString(pat.c_str());
    if (nextMatch(data, name, isFolder)) {
        *handle = data;
        return true;
    }
    // The listing of a folder whose "." entry matched stays open, as an empty one.
    if (matchesPattern(MvString(u"."), data->pattern))
        *handle = data;
    else
        findClose(data);
    return false;
}

bool MvFileSystem::findNextFile(MvFindHandle handle, MvString* name, bool* isFolder) {
    return nextMatch(handle, name, isFolder);
}

void MvFileSystem::findClose(MvFindHandle handle) {
    if (!handle) return;
    if (handle->dir) ::closedir(handle->dir);
    delete handle;
}

bool MvFileSystem::hasFiles(const MvString& folder) {
    MvFindHandle handle = nullptr;
    MvString name;
    bool isFolder = false;
    bool found = false;
    // A folder holding only ".DS_Store" counts as having no files.
    const MvString dsStore(u".DS_Store");
    for (bool more = findFirstFile(folder, MvString(u"*"), &handle, &name, &isFolder); more;
         more = findNextFile(handle, &name, &isFolder)) {
        if (!isFolder && name.compare(dsStore) != 0) {
            found = true;
            break;
        }
    }
    findClose(handle);
    return found;
}

bool MvFileSystem::hasSubfolders(const MvString& folder) {
    MvFindHandle handle = nullptr;
    bool isFolder = false;
    bool found = false;
    for (bool more = findFirstFile(folder, MvString(u"*"), &handle, nullptr, &isFolder); more;
         more = findNextFile(handle, nullptr, &isFolder)) {
        if (isFolder) {
            found = true;
            break;
        }
    }
    findClose(handle);
    return found;
}

// Case is folded for ASCII letters only, byte by byte.
bool MvFileSystem::endsWithNoCase(const char* text, const char* suffix) {
    if (!text || !suffix) return false;
    size_t n = std::strlen(text), m = std::strlen(suffix);
    if (m > n) return false;
    const char* t = text + (n - m);
    for (size_t i = 0; i < m; ++i) {
        char a = t[i], b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool MvFileSystem::copyDirectory(const MvString& source, const MvString& target, bool recursive) {
    if (source.isEmpty() || target.isEmpty() || !directoryExists(source)) return false;
    std::string src = withSlash(source.toStdString());
    std::string dst = withSlash(target.toStdString());

    // Copying a folder into itself would never end.
    std::string realSrc = withSlash(resolvedPath(src));
    std::string realDst = withSlash(resolvedPath(dst));
    if (realDst.compare(0, realSrc.size(), realSrc) == 0) {
        debugLog("error: can not copy '%s' into itself ('%s')", src.c_str(), dst.c_str());
        return false;
    }
    return copyTree(src, dst, recursive, 0);
}
