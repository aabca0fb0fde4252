/*
 * Works out the user's home folder, the freedesktop user folders and the program's data paths.
 * getHomeFolder takes an absolute $HOME, else the password database's entry, else "/".
 * getUserFolder reads user-dirs.dirs in the config folder through parseUserDirsLine and otherwise
 * joins home and a fallback name. The documents, music and videos folders wrap it, and the data
 * and karaoke folders build on the documents folder. Nothing is cached: each call reads the
 * environment and the file again.
 */
#include "platform/MvPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A lone "/" is kept so that root stays a path: "///" becomes "/" and "/home/a//" becomes
// "/home/a".
void removeTrailingSlashes(std::string& s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
}

// The value of one line KEY="value" of user-dirs.dirs; the value is "$HOME/..." or
// an absolute path, with backslash escapes. False for other lines.
bool parseUserDirsLine(const std::string& line, const std::string& key, const std::string& home,
                       std::string* out) {
    // Leading blanks are skipped, and a blank line or one starting with '#' is never a match.
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line[p] == '#') return false;
    if (line.compare(p, key.size(), key) != 0) return false;
    p += key.size();
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    // Requiring '=' after the optional blanks rejects longer keys that only begin with key, such
    // as "XDG_MUSIC_DIRS".
    if (p >= line.size() || line[p] != '=') return false;
    ++p;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p >= line.size() || line[p] != '"') return false;
    ++p;
    std::string raw;
    bool closed = false;
    for (; p < line.size(); ++p) {
        char c = line[p];
        // A backslash takes the next character as it is, so an escaped quote does not close the
        // value.
        if (c == '\\' && p + 1 < line.size()) {
            raw.push_back(line[++p]);
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            raw.push_back(c);
        }
    }
    // A value with no closing quote fails the whole line.
    if (!closed) return false;
    std::string value;
    // "$HOME" counts only alone or before '/': with home "/home/a", "$HOME/Docs" gives
    // "/home/a/Docs", while "$HOMEX" is rejected because it is not absolute.
    if (raw.compare(0, 5, "$HOME") == 0 && (raw.size() == 5 || raw[5] == '/')) {
        value = home + raw.substr(5);
    } else if (!raw.empty() && raw[0] == '/') {
        value = raw;
    } else {
        return false;  // relative paths are not allowed by the format
    }
    removeTrailingSlashes(value);
    *out = value;
    return true;
}

}  // namespace

std::string getHomeFolder() {
    std::string home;
    // An empty or relative HOME is ignored in favour of the password database.
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else {
        // When sysconf gives no limit (-1), a 16384-byte buffer is used instead.
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size > 0 ? size_t(size) : 16384);
        passwd pw{};
        passwd* result = nullptr;
        // getpwuid_r can return 0 with a null result when there is no entry, so both are checked.
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
            home = result->pw_dir;
    }
    if (home.empty()) home = "/";
    removeTrailingSlashes(home);
    return home;
}

std::string getUserFolder(const char* key, const char* fallbackName) {
    const std::string home = getHomeFolder();
    std::string config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        config = x;
    else
        config = home + "/.config";
    removeTrailingSlashes(config);

    std::string found;
    // A null or empty key skips the file and goes straight to the fallback.
    if (key && key[0]) {
        std::ifstream in(config + "/user-dirs.dirs");
        std::string line, value;
        while (std::getline(in, line))
            if (parseUserDirsLine(line, key, home, &value)) found = value;  // the last one wins
    }
    if (!found.empty()) return found;
    // With home "/", dropping it gives "/Documents" rather than "//Documents".
    std::string fallback = home == "/" ? std::string() : home;
    return fallback + "/" + (fallbackName ? fallbackName : "");
}

std::string getDocumentsFolder() { return getUserFolder("XDG_DOCUMENTS_DIR", "Documents"); }

std::string getMusicFolder() { return getUserFolder("XDG_MUSIC_DIR", "Music"); }

std::string getVideosFolder() { return getUserFolder("XDG_VIDEOS_DIR", "Videos"); }

std::string existingFolderOrHome(const std::string& folder) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is accepted.
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
    return getHomeFolder();
}

std::string getDataFolder() {
    std::string docs = getDocumentsFolder();
    // The documents folder can come out as "/" (for example "$HOME" with home "/"), and clearing
    // it keeps the data path from starting with two slashes.
    if (docs == "/") docs.clear();
    return docs + "/Qova-RUX3";
}

// Use 2 gives the data folder + "/Temp/Karaoke-2".
std::string getKaraokeFolder(int use) { return getDataFolder() + "/Temp/Karaoke-" + std::to_string(use); }
