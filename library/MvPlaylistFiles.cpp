/*
 * Turns playlist files into lists of paths and writes the track list back out. importList checks
 * that the named file is a regular file, picks a reader by the file's extension, and queues each
 * path it collects for the database to add to this list. exportList builds the ".m3u" text under
 * the list's and the database's locks, then writes it after releasing them. The ".m3u" reader caps
 * both the file size and the line length, and the exporter leaves out any path the reader would
 * refuse, so each line it writes can be read back.
 */
#include "library/MvPlaylistFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "common/MvSafeFileWriter.h"
#include "common/MvXml.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

namespace {

// Examples with folder "/home/u/lists/": "C:\Music\a.mp3" gives "/Music/a.mp3". "\Music\a.mp3" is
// not absolute, because the '/' test runs before backslashes become '/', so it gives
// "/home/u/lists/Music/a.mp3". "b.mp3" gives "/home/u/lists/b.mp3". The size test keeps path[1] in
// range below.
void addM3uLine(std::string_view line, std::string_view folder, std::vector<MvString>* paths) {
    if (line.size() < 2 || line[0] == '#') return;
    std::string path(line);
    const bool absolute = path[0] == '/';
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path[1] == ':') {
        // A drive letter: the path after it.
        path.erase(0, 2);
        if (path.empty() || path[0] != '/') path.insert(0, 1, '/');
    } else if (!absolute) {
        // Relative to the playlist's folder, also with a leading backslash.
        path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
        std::string joined(folder);
        if (joined.empty() || joined.back() != '/') joined += '/';
        path.insert(0, joined);
    }
    paths->push_back(MvString(path.c_str()));
}

bool hasExtensionNoCase(const MvString& path, const char* ext) { return path.endsWithNoCase(MvString(ext)); }

}  // namespace

// Splits the text at each '\n' and hands each line, with one trailing '\r' removed, to addM3uLine.
// lineNumber counts from 1 and only feeds the log.
void parseM3uText(std::string_view text, std::string_view folder, std::vector<MvString>* paths) {
    if (!paths) return;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // With no further '\n', the rest of the text is the last line, and the loop ends after it.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxM3uLineBytes) {
            debugLog("importList: line %d is longer than %zu bytes, skipped", lineNumber, kMaxM3uLineBytes);
            continue;
        }
        addM3uLine(line, folder, paths);
    }
}

bool readM3uFile(const MvString& path, std::vector<MvString>* paths) {
    const std::string name = path.toStdString();
    // Opened without waiting and checked again on the open file: a pipe or device put
    // there after the first check is refused too, never read.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        debugLog("error: importList: not a regular file");
        return false;
    }
    // On success fdopen takes over fd, so the fclose below closes it; when fdopen fails, fd is
    // closed here.
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t n;
    bool cut = false;
    // A chunk that would pass kMaxM3uFileBytes is dropped whole, so text never exceeds the cap.
    // For example, with 10 bytes of room left and a full 65536-byte chunk read, the loop stops and
    // that chunk goes unused.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (text.size() + n > kMaxM3uFileBytes) {
            cut = true;
            break;
        }
        text.append(buffer, n);
    }
    // The error flag is read before fclose, which frees f.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        debugLog("importList: could not read '%s'", name.c_str());
        return false;
    }
    if (cut) {
        // Only whole lines of the part that is read.
        const size_t lastEnd = text.rfind('\n');
        // A cut file with no '\n' in the part read yields no lines.
        text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
        debugLog("importList: '%s' is larger than %zu bytes, the rest is not read", name.c_str(), kMaxM3uFileBytes);
    }
    const size_t slash = name.rfind('/');
    // The folder is passed with its final '/', so "/a/b.m3u" gives "/a/". A bare name gives ".",
    // which addM3uLine turns into "./".
    parseM3uText(text, slash == std::string::npos ? std::string_view(".") : std::string_view(name).substr(0, slash + 1),
                 paths);
    return true;
}

bool readFdlFile(const MvString& path, std::vector<MvString>* paths) {
    xmlDocPtr doc = nullptr;
    xmlNodePtr node = nullptr;
    // node starts where openXMLFile leaves it, and the loop walks its siblings. When paths is
    // null, the file is only checked.
    if (!openXMLFile(path.toStdString().c_str(), "list", &doc, &node, true, false)) {
        debugLog("error: importList: XML not ok");
        return false;
    }
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, BAD_CAST "song") != 0) continue;
        MvString file = getXMLAttrString(node, "fnam");
        if (!file.isEmpty() && paths) paths->push_back(file);
    }
    closeXMLFile(doc);
    return true;
}

// ---- the track list's operations ----------------------------------------------------------------

bool MvTrackList::importList(const MvString& path, bool clearFirst) {
    struct stat st{};
    if (::stat(path.toStdString().c_str(), &st) != 0) {  // the name as it is, never a pattern
        debugLog("error: importList: file not found");
        return false;
    }
    // A pipe, device or folder named like a playlist would block the reader for ever.
    if (!MvFileSystem::isRegularFile(path)) {
        debugLog("error: importList: not a regular file");
        return false;
    }
    // The list is cleared before reading, so a read that fails below still leaves it empty.
    if (clearFirst) clear();
    std::vector<MvString> paths;
    // The extension, in any letter case, picks the reader; any other extension is refused after
    // the clear.
    if (hasExtensionNoCase(path, ".m3u")) {
        if (!readM3uFile(path, &paths)) return false;
    } else if (hasExtensionNoCase(path, ".fdl")) {
        if (!readFdlFile(path, &paths)) return false;
    } else {
        return false;
    }
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    // Paths are only queued here; the database adds the tracks to this list later.
    for (const MvString& p : paths) db->queueAddFile(p, this);
    lock.lock();
    sortColumn = 0;
    lock.unlock();
    return true;
}

bool MvTrackList::exportList(const MvString& path) {
    // The lines are made under the list's and the database's locks, the file is
    // written with none held: a slow disk keeps nobody from the list or the library.
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    int skipped = 0;
    std::string text;
    // The list's lock is taken before the database's and released after it.
    lock.lockShared();
    db->enterShared();
    for (const MvTrackListItem& row : items) {
        const MvTrackDetails* track = db->findTrack(row.trackId, true);
        // A row whose track the database cannot find is dropped and not counted.
        if (!track) continue;
        const std::string file = track->tags[kTagFileName].toStdString();
        // Only paths shorter than kMaxM3uLineBytes are written, so the reader, which takes lines
        // up to that length, takes each one back.
        if (file.empty() || file.size() >= kMaxM3uLineBytes) {
            ++skipped;  // a line the reader would not take back
            continue;
        }
        text += file;
        // Lines end in CR LF; the reader strips the '\r'.
        text += "\r\n";
    }
    db->leaveShared();
    lock.unlockShared();
    if (skipped) debugLog("exportList: %d row(s) with an empty or too long path left out", skipped);
    MvSafeFileWriter out;
    if (!out.open(path)) {
        debugLog("error: exportList: could not open file");
        return false;
    }
    out.write(text.data(), std::streamsize(text.size()));
    if (!out.commit()) {
        debugLog("error: exportList: could not write '%s'", path.toStdString().c_str());
        return false;
    }
    return true;
}
