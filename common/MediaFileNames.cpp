/*
 * Finds a file by its path and name plus an extension, ignoring case. An exact match is tried
 * first with one stat. Otherwise it lists the folder and takes the first regular file whose whole
 * name equals the wanted name, case folded.
 */
#include "common/MediaFileNames.h"

#include "common/MvFileSystem.h"

#include <sys/stat.h>

namespace {


}  // namespace

MvString findFileWithExtNoCase(const MvString& pathAndName, const char* ext) {
    if (pathAndName.isEmpty() || !ext || !ext[0]) return MvString();
    // Tried first so that the common case needs no folder listing.
    const MvString exact = pathAndName + MvString(".") + MvString(ext);
    if (MvFileSystem::isRegularFile(exact)) return exact;

    // The folder part of the path: "" for a bare name, "/" for a file at the root.
    const int slash = [&] {
        // Scans backwards for the last '/', so "music/Song" gives 5 and "Song" gives -1.
        for (int i = pathAndName.length() - 1; i >= 0; --i)
            if (pathAndName.text[i] == u'/') return i;
        return -1;
    }();
    // For "music/Song" with "cdg" the folder is "music" and the wanted name is "Song.cdg". With
    // slash -1 the substring starts at 0 and keeps the whole name.
    const MvString folder = slash < 0 ? MvString(".") : slash == 0 ? MvString("/") : pathAndName.left(slash);
    const MvString wanted = exact.substring(slash + 1, -1);

    MvString found;
    MvFindHandle handle = nullptr;
    MvString name;
    bool isFolder = false;
    for (bool more = MvFileSystem::findFirstFile(folder, MvString("*"), &handle, &name, &isFolder); more;
         more = MvFileSystem::findNextFile(handle, &name, &isFolder)) {
        if (isFolder || name.compareNoCase(wanted) != 0) continue;
        // Rebuilt from the listed name, so the path carries the case found on disk. A bare name
        // stays relative, as the listing of "." returns it.
        MvString candidate = slash < 0 ? name : (slash == 0 ? MvString("/") + name : folder + MvString("/") + name);
        if (MvFileSystem::isRegularFile(candidate)) {
            found = candidate;
            break;
        }
    }
    // Called even when nothing was found: findClose ignores a null handle.
    MvFileSystem::findClose(handle);
    return found;
}
