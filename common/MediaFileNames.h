// File-name helpers: the partner files of karaoke tracks, for the decoders and the
// tag file.
#pragma once

#include "common/MvString.h"

// The existing file (not folder) named pathAndName + "." + ext, where the name and
// the extension are matched ignoring case (a track "Song.mp3" finds "Song.CDG" or
// "song.cdg"). An exact match is preferred; empty when there is none.
MvString findFileWithExtNoCase(const MvString& pathAndName, const char* ext);
