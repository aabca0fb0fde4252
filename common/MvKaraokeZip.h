// Karaoke archives: zip files holding a CD+G graphics file and its audio.
//
// Only entries whose names end in "mp3", "wav" or "cdg" (any case) are extracted,
// flat: folders inside the archive are not recreated, and an entry name can never
// reach outside the destination folder (no "..", no absolute names, no links).
// Bytes 0x80 and above in entry names become '_'.
#pragma once

#include <string>

// Bytes of the CDG name buffer of extractKaraokeZip.
constexpr int kKaraokeNameSize = 256;

// True when the archive opens and one of its entries' names ends in "cdg" (any case).
bool zipHasCdgEntry(const char* archivePath);

// Extracts the karaoke entries of the archive into destFolder (which must exist).
// overwrite = 1 replaces files of the same names, 0 keeps them. cdgName (may be
// null; kKaraokeNameSize bytes) receives the extracted name of the last CDG entry.
// Returns 1 when the archive could be opened (whatever happened to single entries),
// 0 otherwise. Problems with entries are logged and end the extraction; what was
// extracted before stays. An archive is refused (0, logged, nothing extracted) when
// its entries would write more than 512 MiB together (entries sharing one body claim
// far more than the file holds) or more than the destination's free space allows
// with 64 MiB to spare; one that writes more than it claimed is stopped at the same
// limit and what it wrote is removed.
int extractKaraokeZip(const char* archivePath, const char* destFolder, int overwrite, char* cdgName);

// Creates the program's private extraction folder of one deck or player (see
// getKaraokeFolder) and removes what an earlier archive left in it. Returns its
// path, or the empty text when it cannot be made.
std::string prepareKaraokeFolder(int use);
