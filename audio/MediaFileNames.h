// File-name helpers of the decoders: partner files of karaoke tracks.
#pragma once

#include "common/MvString.h"

// The existing file (not folder) named pathAndName + "." + ext, where the name and
// the extension are matched ignoring case (a track "Song.mp3" finds "Song.CDG" or
// "song.cdg"). An exact match is preferred; empty when there is none.
MvString findFileWithExtNoCase(const MvString& pathAndName, const char* ext);
