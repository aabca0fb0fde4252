/*
 * Checks findFileWithExtNoCase, which takes a path without an extension plus an extension and
 * returns the full path of a regular file with that name in any letter case, or an empty string.
 * Each case builds its files in a fresh temporary folder.
 */
#include "common/MediaFileNames.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

TEST(MediaFileNames, FindsThePartnerInAnyLetterCaseExactFirst) {
    struct Case {
        std::vector<std::string> files;  // made in the folder; a trailing '/' makes a folder
        const char* ext;
        std::string found;  // name found, "" none
    };
    const Case cases[] = {
        {{"song.mp3"}, "mp3", "song.mp3"},
        {{"SONG.MP3"}, "mp3", "SONG.MP3"},
        {{"Song.Mp3"}, "mp3", "Song.Mp3"},
        {{"SONG.MP3", "song.mp3"}, "mp3", "song.mp3"},  // the exact name wins
        {{"song.wav"}, "mp3", ""},
        {{"song.mp3/"}, "mp3", ""},                     // a folder is no partner
        {{"songs.mp3", "son.mp3"}, "mp3", ""},
        {{}, "cdg", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const std::string& f : c.files) {
            // A trailing '/' makes a folder of that name instead of a one-byte file.
            if (f.back() == '/')
                ASSERT_EQ(::mkdir(dir.file(f.substr(0, f.size() - 1)).c_str(), 0755), 0);
            else
                writeFileBytes(dir.file(f), "x");
        }
        const MvString found = findFileWithExtNoCase(MvString(dir.file("song").c_str()), c.ext);
        EXPECT_EQ(found.toStdString(), c.found.empty() ? "" : dir.file(c.found))
            << (c.files.empty() ? "(none)" : c.files[0]);
    }

    TempDir dir;
    // A named pipe with a matching name is not a regular file, so nothing is found.
    ASSERT_EQ(::mkfifo(dir.file("pipe.mp3").c_str(), 0644), 0);
    EXPECT_TRUE(findFileWithExtNoCase(MvString(dir.file("pipe").c_str()), "mp3").isEmpty());
    // An empty base path or an empty extension finds nothing.
    EXPECT_TRUE(findFileWithExtNoCase(MvString(), "mp3").isEmpty());
    EXPECT_TRUE(findFileWithExtNoCase(MvString(dir.file("song").c_str()), "").isEmpty());
}
