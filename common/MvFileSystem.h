// MvFileSystem: the file and folder operations the program uses instead of calling
// the operating system directly.
//
// Paths are '/'-separated; wide paths are MvString, narrow ones UTF-8. Patterns may
// hold the wildcards '*' (any run of characters) and '?' (one character) in their last
// component; names match them ignoring case, and "*.*" matches every name.
#pragma once

#include <cstdio>

struct stat;

#include "common/MvString.h"

// A folder listing in progress; null means there is no listing.
struct MvFindData;
using MvFindHandle = MvFindData*;

class MvFileSystem {
public:
    // True when at least one file or folder matches the path or pattern. A plain path
    // (no wildcard) is tested with stat, so a link counts when its destination exists.
    static bool fileExists(const MvString& pathOrPattern);
    static bool fileExists(const char* pathOrPattern);
    // True when the path (no pattern; a link by its destination) names a regular file:
    // not a folder, pipe, socket or device, whose reading could block for ever. With
    // info, its stat data is stored there on success.
    static bool isRegularFile(const MvString& path, struct stat* info = nullptr);
    static bool isRegularFile(const char* path, struct stat* info = nullptr);
    // True when the path (one trailing '/' ignored) names an existing folder.
    static bool directoryExists(const MvString& path);
    // Creates the folder (its parent must exist). True when it was made or a folder of
    // that name exists already; false (and a diagnostics line) otherwise.
    static bool createDirectory(const MvString& path);
    // Deletes the file. True when it was deleted; false when it could not be, which
    // includes a missing file and a folder (a diagnostics line unless it was missing).
    static bool deleteFile(const MvString& path);
    // fopen with a C mode text such as "rb" or "wb"; null on failure.
    static FILE* openFile(const MvString& path, const MvString& mode);

    // Starts a listing of folder + "/" + pattern. *handle must be given (false
    // otherwise). When nothing matches, *handle is null and the result false. When the
    // pattern would match the folder's "." entry (such as "*"), the handle is set even
    // when the folder is empty and must be closed with findClose even after false.
    // name and isFolder may be null. "." and ".." are never reported; hidden entries
    // are. A link reports the kind of its destination.
    static bool findFirstFile(const MvString& folder, const MvString& pattern, MvFindHandle* handle, MvString* name,
                              bool* isFolder);
    // The next entry of the listing; false at its end or when the handle is null.
    static bool findNextFile(MvFindHandle handle, MvString* name, bool* isFolder);
    // Ends a listing; nothing for null.
    static void findClose(MvFindHandle handle);

    // True when the folder holds an entry that is no folder and is not ".DS_Store".
    static bool hasFiles(const MvString& folder);
    // True when the folder holds at least one folder.
    static bool hasSubfolders(const MvString& folder);

    // True when the text ends with the suffix, ASCII letters compared without case;
    // true for an empty suffix; false when either is null or the suffix is longer.
    static bool endsWithNoCase(const char* text, const char* suffix);

    // Copies the files of the source folder into the target folder (created, one level,
    // when missing), overwriting files of the same name, and with recursive set the
    // sub-folders as well. Links to folders, special files (pipes, devices, sockets)
    // and dangling links are skipped; a link to a file copies the file. True when the
    // source could be listed (single failed files are logged and skipped); false when
    // the source is no folder or the target lies inside the source.
    static bool copyDirectory(const MvString& source, const MvString& target, bool recursive);

    // True when the name matches the wildcard pattern, ignoring case.
    static bool matchesPattern(const MvString& name, const MvString& pattern);
};
