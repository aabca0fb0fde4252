// Playlist files: the ".m3u" list of paths and the ".fdl" XML list are read into the
// paths they name; MvTrackList::importList and exportList (library/MvTrackList.h)
// queue those paths for the database worker and write ".m3u" files.
//
// ".m3u" lines are read as UTF-8 (a byte-order mark at the start is skipped), with
// LF or CR LF ends; the last line counts without a line end. Lines shorter than two
// bytes and lines starting with '#' are skipped, and so is a line longer than
// kMaxM3uLineBytes (logged). Backslashes become '/'. A line starting with '/' is an
// absolute path; a line with a drive letter ("C:\Music\a.mp3") becomes the path after
// the letter ("/Music/a.mp3"); any other line, one starting with a backslash too, is
// relative to the playlist's folder.
#pragma once

#include <string_view>
#include <vector>

#include "common/MvString.h"

// The longest ".m3u" line that is read (the longest path the system accepts).
constexpr size_t kMaxM3uLineBytes = 4096;
// ".m3u" files larger than this are read up to here only (logged).
constexpr size_t kMaxM3uFileBytes = size_t(64) << 20;

// Appends the paths of the ".m3u" text to paths, in file order. folder is the
// playlist's folder (UTF-8, with or without a final '/').
void parseM3uText(std::string_view text, std::string_view folder, std::vector<MvString>* paths);
// Reads the ".m3u" file at path and appends its paths. False when it cannot be read.
bool readM3uFile(const MvString& path, std::vector<MvString>* paths);
// Reads the ".fdl" file at path (root "list") and appends the "fnam" attribute of each
// "song" element that has a non-empty one. False, logged, when it is no such XML file.
bool readFdlFile(const MvString& path, std::vector<MvString>* paths);
