/*
 * Drives extractKaraokeZip, zipHasCdgEntry and prepareKaraokeFolder against archives built on the
 * fly with minizip. Each test checks the files that land in the destination folder, the returned
 * status, the name written to the CDG name buffer and the log lines. makeZip writes ordinary
 * archives, including Unix link entries. overlapBomb rewrites a one-entry archive so that many
 * central directory records share one compressed body. Every test works in its own TempDir, and
 * LogCapture collects log output around the calls whose messages are checked.
 */
#include "common/MvKaraokeZip.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One archive entry for makeZip: its stored name exactly as written, including slashes, dots or
// backslashes, and its contents.
struct Entry {
    std::string name;
    std::string data;
    bool link = false;  // a Unix symbolic link whose target is data
};

// Writes a zip archive with minizip; entries stored uncompressed when store is set.
void makeZip(const std::string& path, const std::vector<Entry>& entries, bool store = false) {
    // APPEND_STATUS_CREATE starts a new archive at path. The ASSERT macros below return only from
    // makeZip, so a failure is reported but the calling test carries on.
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const Entry& e : entries) {
        zip_fileinfo fi{};
        // The year is given in full here, while the std::tm in TopLevelPairIsExtractedAndNamed
        // counts from 1900. Every entry gets this same stamp, which that test reads back as a
        // modification time.
        fi.tmz_date.tm_year = 2001;
        fi.tmz_date.tm_mon = 1;  // February
        fi.tmz_date.tm_mday = 3;
        fi.tmz_date.tm_hour = 4;
        fi.tmz_date.tm_min = 5;
        fi.tmz_date.tm_sec = 6;
        uLong madeBy = 0;
        if (e.link) {
            // Zip keeps Unix mode bits in the upper 16 bits of the external attributes, and a
            // version-made-by high byte of 3 marks the host as Unix, so readers see the entry as a
            // symbolic link.
            fi.external_fa = uLong(S_IFLNK | 0777) << 16;
            madeBy = (3 << 8) | 20;
        }
        // Method 0 stores the bytes as they are, which lets DamagedEntryIsNotHandedOn find and
        // change them in the file; otherwise raw deflate with a negative window size, as zip
        // requires. madeBy is passed so that link entries keep their Unix host.
        int err = zipOpenNewFileInZip4_64(z, e.name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr,
                                          store ? 0 : Z_DEFLATED, store ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                          DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0);
        ASSERT_EQ(err, ZIP_OK) << e.name;
        // An empty entry, such as a folder name ending in a slash, gets no write call.
        if (!e.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(z, e.data.data(), unsigned(e.data.size())), ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
    }
    ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

// Returns the names directly inside folder, without recursing. Links are listed under their own
// names, and a missing folder makes directory_iterator throw.
std::set<std::string> listFolder(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}


}  // namespace

// A CDG and an MP3 at the top level are both written under their own names. The CDG name is
// returned, and each file's modification time is the entry's date.
TEST(KaraokeZip, TopLevelPairIsExtractedAndNamed) {
    TempDir dir;
    fs::create_directory(dir.file("out"));
    makeZip(dir.file("song.zip"), {{"Song.CDG", "graphics"}, {"Song.MP3", "audio"}});
    EXPECT_TRUE(zipHasCdgEntry(dir.file("song.zip").c_str()));
    char cdg[kKaraokeNameSize] = "";
    EXPECT_EQ(extractKaraokeZip(dir.file("song.zip").c_str(), dir.file("out").c_str(), 1, cdg), 1);
    EXPECT_STREQ(cdg, "Song.CDG");
    EXPECT_EQ(listFolder(dir.file("out")), (std::set<std::string>{"Song.CDG", "Song.MP3"}));
    EXPECT_EQ(readFileBytes(dir.file("out/Song.CDG")), "graphics");
    EXPECT_EQ(readFileBytes(dir.file("out/Song.MP3")), "audio");

    // The entry's date becomes the file's modification time.
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so these fields give the date and time
    // that makeZip stamps on every entry.
    tm.tm_year = 101;
    tm.tm_mon = 1;
    tm.tm_mday = 3;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    // -1 lets mktime decide daylight saving, so the expected mtime is the entry date read as local
    // time.
    tm.tm_isdst = -1;
    struct stat st{};
    ASSERT_EQ(stat(dir.file("out/Song.MP3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, std::mktime(&tm));
}

// Entries under karaoke/ land flat in out, and the folder entry and the .txt and .jpg files are
// skipped. Extensions match in any case. The test expects trackmp3 to be kept although it has no
// dot, so the match is on the end of the name.
TEST(KaraokeZip, FoldersFlattenedOtherFilesSkippedAndNamesCleaned) {
    TempDir dir;
    const std::string out = dir.file("out/");  // a trailing slash is not doubled
    fs::create_directory(out);
    makeZip(dir.file("k.zip"), {{"karaoke/", ""},
                                {"readme.txt", "text"},
                                {"karaoke/Song.cdg", "g1"},
                                {"karaoke/Song.mp3", "a1"},
                                {"cover.jpg", "img"},
                                {"trackmp3", "no dot"},
                                {"S\x81\x82ng.cdg", "g2"},
                                {"wave.WaV", "w"}});
    char cdg[kKaraokeNameSize] = "";
    EXPECT_EQ(extractKaraokeZip(dir.file("k.zip").c_str(), out.c_str(), 1, cdg), 1);
    EXPECT_STREQ(cdg, "S__ng.cdg");  // the last CDG entry names the track
    // Each of the two non-ASCII bytes in the third CDG name becomes an underscore, giving
    // S__ng.cdg.
    EXPECT_EQ(listFolder(out), (std::set<std::string>{"Song.cdg", "Song.mp3", "trackmp3", "S__ng.cdg", "wave.WaV"}));
    EXPECT_EQ(readFileBytes(out + "S__ng.cdg"), "g2");
    // A null name buffer is fine.
    EXPECT_EQ(extractKaraokeZip(dir.file("k.zip").c_str(), out.c_str(), 1, nullptr), 1);
}

// Passing 1 as the third argument replaces files from an earlier run. Passing 0 keeps what is
// already there, and the call still returns 1.
TEST(KaraokeZip, SecondRunOverwritesUnlessToldNotTo) {
    TempDir dir;
    fs::create_directory(dir.file("out"));
    makeZip(dir.file("one.zip"), {{"Song.cdg", "old graphics"}, {"Song.mp3", "old audio"}});
    makeZip(dir.file("two.zip"), {{"Song.cdg", "new"}, {"Song.mp3", "new audio"}});
    char cdg[kKaraokeNameSize];
    ASSERT_EQ(extractKaraokeZip(dir.file("one.zip").c_str(), dir.file("out").c_str(), 1, cdg), 1);
    ASSERT_EQ(extractKaraokeZip(dir.file("two.zip").c_str(), dir.file("out").c_str(), 1, cdg), 1);
    EXPECT_EQ(readFileBytes(dir.file("out/Song.cdg")), "new");
    EXPECT_EQ(readFileBytes(dir.file("out/Song.mp3")), "new audio");
    ASSERT_EQ(extractKaraokeZip(dir.file("one.zip").c_str(), dir.file("out").c_str(), 0, cdg), 1);
    EXPECT_EQ(readFileBytes(dir.file("out/Song.cdg")), "new");
    EXPECT_EQ(listFolder(dir.file("out")).size(), 2u);  // no temporary files left behind
}

// zipHasCdgEntry returns false for every kind of non-archive: a text file, a missing path, an
// archive with only audio, an empty archive, a folder, a null path and a named pipe. Only a CDG
// entry, matched in any case, gives true.
TEST(KaraokeZip, NotAnArchive) {
    TempDir dir;
    writeFileBytes(dir.file("fake.zip"), "this is not a zip archive at all");
    makeZip(dir.file("audio-only.zip"), {{"a.mp3", "x"}, {"b.wav", "y"}});
    makeZip(dir.file("mixed-case.zip"), {{"x.CdG", "g"}});
    makeZip(dir.file("empty.zip"), {});
    EXPECT_FALSE(zipHasCdgEntry(dir.file("fake.zip").c_str()));
    EXPECT_FALSE(zipHasCdgEntry(dir.file("missing.zip").c_str()));
    EXPECT_FALSE(zipHasCdgEntry(dir.file("audio-only.zip").c_str()));
    EXPECT_FALSE(zipHasCdgEntry(dir.file("empty.zip").c_str()));
    EXPECT_FALSE(zipHasCdgEntry(dir.path().c_str()));  // a folder
    EXPECT_FALSE(zipHasCdgEntry(nullptr));
    EXPECT_TRUE(zipHasCdgEntry(dir.file("mixed-case.zip").c_str()));

    // A pipe named like an archive must not block the caller: opening one without a
    // writer would wait for ever, so returning at all is the check.
    ASSERT_EQ(mkfifo(dir.file("pipe.zip").c_str(), 0600), 0);
    EXPECT_FALSE(zipHasCdgEntry(dir.file("pipe.zip").c_str()));

    LogCapture log;
    fs::create_directory(dir.file("out"));
    char cdg[kKaraokeNameSize] = "unchanged";
    // A file that minizip cannot open returns 0, logs its path and leaves the name buffer as it
    // was.
    EXPECT_EQ(extractKaraokeZip(dir.file("fake.zip").c_str(), dir.file("out").c_str(), 1, cdg), 0);
    EXPECT_TRUE(log.contains("error(zip): can not open file '" + dir.file("fake.zip") + "'"));
    EXPECT_STREQ(cdg, "unchanged");
    // minizip does not open an archive without entries; either way nothing appears.
    extractKaraokeZip(dir.file("empty.zip").c_str(), dir.file("out").c_str(), 1, cdg);
    // Neither failed extraction leaves anything in out.
    EXPECT_TRUE(listFolder(dir.file("out")).empty());
}

// Hostile entry names are cut down to their last component, with backslashes also treated as
// separators, so every file lands directly in out. A link entry is refused with a log line, and a
// link already sitting at a target name is replaced rather than written through.
TEST(KaraokeZip, EntryNamesNeverLeaveTheFolder) {
    TempDir dir;
    const std::string out = dir.file("deep/out");
    fs::create_directories(out);
    writeFileBytes(dir.file("victim.mp3"), "user's own file");
    fs::create_symlink(dir.file("victim.mp3"), out + "/Song.mp3");  // a link already in the way
    makeZip(dir.file("evil.zip"), {{"../evil.mp3", "1"},
                                   {"/etc/evil.cdg", "2"},
                                   {"..\\..\\win.wav", "3"},
                                   {"a/../../up.mp3", "4"},
                                   {"Song.mp3", "5"},
                                   {"link.mp3", dir.file("victim.mp3"), true},
                                   {"..", "6"},
                                   {"sub/..cdg", "7"}});
    LogCapture log;
    char cdg[kKaraokeNameSize] = "";
    EXPECT_EQ(extractKaraokeZip(dir.file("evil.zip").c_str(), out.c_str(), 1, cdg), 1);
    // evil.mp3, evil.cdg, win.wav and up.mp3 come from the path names, Song.mp3 from the plain
    // entry and ..cdg from sub/..cdg. The bare .. entry and the link entry produce nothing.
    EXPECT_EQ(listFolder(out),
              (std::set<std::string>{"evil.mp3", "evil.cdg", "win.wav", "up.mp3", "Song.mp3", "..cdg"}));
    // Nothing escaped upward: deep holds only out, and the TempDir root holds only what the test
    // itself made.
    EXPECT_EQ(listFolder(dir.file("deep")), (std::set<std::string>{"out"}));
    EXPECT_EQ(listFolder(dir.path()), (std::set<std::string>{"deep", "victim.mp3", "evil.zip"}));
    EXPECT_EQ(readFileBytes(dir.file("victim.mp3")), "user's own file");
    // The link to victim.mp3 that was placed beforehand has been replaced by a regular file, so
    // the victim keeps its text.
    EXPECT_FALSE(fs::is_symlink(out + "/Song.mp3"));
    EXPECT_EQ(readFileBytes(out + "/Song.mp3"), "5");
    EXPECT_FALSE(fs::exists(out + "/link.mp3"));
    EXPECT_TRUE(log.contains("link entry"));
    // ..cdg is a usable name once its folder is dropped, and as the last CDG entry it names the
    // track.
    EXPECT_STREQ(cdg, "..cdg");
}

// A stored entry whose CRC no longer matches is dropped and ends the extraction, yet the call
// still reports 1.
TEST(KaraokeZip, DamagedEntryIsNotHandedOn) {
    TempDir dir;
    fs::create_directory(dir.file("out"));
    // Because the archive is written with store set, these 4000 bytes appear verbatim in it, so
    // find can locate them. The byte changed at offset 100 sits well inside that body.
    const std::string payload(4000, 'Q');
    makeZip(dir.file("bad.zip"), {{"Song.cdg", "fine"}, {"Song.mp3", payload}, {"Later.wav", "w"}}, true);
    // Corrupt the stored bytes of the second entry: its CRC no longer matches.
    std::string bytes = readFileBytes(dir.file("bad.zip"));
    size_t at = bytes.find(payload);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] = 'X';
    writeFileBytes(dir.file("bad.zip"), bytes);

    LogCapture log;
    char cdg[kKaraokeNameSize] = "";
    EXPECT_EQ(extractKaraokeZip(dir.file("bad.zip").c_str(), dir.file("out").c_str(), 1, cdg), 1);
    EXPECT_STREQ(cdg, "Song.cdg");
    // The first entry stays, the damaged one is not delivered and the loop ends.
    EXPECT_EQ(listFolder(dir.file("out")), (std::set<std::string>{"Song.cdg"}));
    // The CRC mismatch surfaces when the entry is closed, and the log line names that call.
    EXPECT_TRUE(log.contains("unzCloseCurrentFile"));
}

// A folder path containing multi-byte UTF-8 characters works for both checking and extracting.
TEST(KaraokeZip, NonAsciiFoldersAndMissingDestination) {
    TempDir dir;
    const std::string folder = dir.file("K\xC3\xA4r\xC3\xA4oke \xE6\xAD\x8C");
    fs::create_directories(folder + "/out");
    makeZip(folder + "/s.zip", {{"a.cdg", "g"}, {"a.wav", "w"}});
    EXPECT_TRUE(zipHasCdgEntry((folder + "/s.zip").c_str()));
    char cdg[kKaraokeNameSize];
    EXPECT_EQ(extractKaraokeZip((folder + "/s.zip").c_str(), (folder + "/out").c_str(), 1, cdg), 1);
    EXPECT_EQ(listFolder(folder + "/out").size(), 2u);

    LogCapture log;
    // A destination that does not exist: entries are skipped with a log line.
    EXPECT_EQ(extractKaraokeZip((folder + "/s.zip").c_str(), (folder + "/none").c_str(), 1, cdg), 1);
    EXPECT_TRUE(log.contains("error opening a.cdg"));
    // The missing destination is not created.
    EXPECT_FALSE(fs::exists(folder + "/none"));
    // No destination at all is refused instead of writing into the working folder.
    EXPECT_EQ(extractKaraokeZip((folder + "/s.zip").c_str(), "", 1, cdg), 0);
    EXPECT_EQ(extractKaraokeZip((folder + "/s.zip").c_str(), nullptr, 1, cdg), 0);
}

// With HOME pointing at a temporary folder and XDG_CONFIG_HOME unset, prepareKaraokeFolder(n)
// builds Temp/Karaoke-n under the data folder in HOME's Documents, apart from Samples. Each call
// empties that folder.
TEST(KaraokeZip, PrivateFolderUnderTheDataFolder) {
    TempDir home;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    const std::string samples = home.file("Documents/Qova-RUX3/Samples");
    fs::create_directories(samples);
    // A sample with the same name as an archive entry must survive extraction into the private
    // folder.
    writeFileBytes(samples + "/Song.mp3", "the user's sample");
    writeFileBytes(home.file("outside.txt"), "keep");

    const std::string folder = prepareKaraokeFolder(1);
    ASSERT_EQ(folder, home.file("Documents/Qova-RUX3/Temp/Karaoke-1"));
    ASSERT_TRUE(fs::is_directory(folder));

    makeZip(home.file("k.zip"), {{"Song.cdg", "g"}, {"Song.mp3", "karaoke audio"}});
    char cdg[kKaraokeNameSize];
    ASSERT_EQ(extractKaraokeZip(home.file("k.zip").c_str(), folder.c_str(), 1, cdg), 1);
    EXPECT_EQ(readFileBytes(folder + "/Song.mp3"), "karaoke audio");
    EXPECT_EQ(readFileBytes(samples + "/Song.mp3"), "the user's sample");

    // Leftovers of an earlier archive go; links are removed, not followed.
    fs::create_symlink(home.file("outside.txt"), folder + "/stale-link");
    fs::create_directory(folder + "/stale-folder");
    EXPECT_EQ(prepareKaraokeFolder(1), folder);
    // Calling again for slot 1 returns the same path but removes the link and the subfolder, while
    // outside.txt and the sample stay untouched.
    EXPECT_TRUE(listFolder(folder).empty());
    EXPECT_EQ(readFileBytes(home.file("outside.txt")), "keep");
    EXPECT_EQ(readFileBytes(samples + "/Song.mp3"), "the user's sample");
    // A different number gives a different folder.
    EXPECT_NE(prepareKaraokeFolder(2), folder);
}

namespace {

// Reads a little-endian 32-bit value, as zip stores its numbers. Each char is cast through uint8_t
// first so that bytes above 0x7F are not sign-extended.
uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// Writes the low 16 bits of v little-endian at position at; higher bits are dropped.
void put16(std::string& b, size_t at, uint32_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

// Writes all four bytes of v little-endian at position at.
void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// An archive of `copies` entries that all point at one compressed body of `bodyBytes`
// zero bytes: a few KB on disk that would write copies * bodyBytes.
std::string overlapBomb(const std::string& folder, int copies, size_t bodyBytes) {
    // Starts from a real one-entry archive of zero bytes, which deflate shrinks to a small body.
    const std::string one = folder + "/one.zip";
    makeZip(one, {{"song000.mp3", std::string(bodyBytes, '\0')}});
    std::string zip = readFileBytes(one);
    // The end-of-central-directory record is the last match of its signature, since makeZip adds
    // no archive comment. Offset 16 within that record holds the start of the central directory.
    const size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    const size_t cd = le32(zip, eocd + 16);
    // With only one entry, everything from the start of the directory up to the end record is that
    // entry's record.
    const std::string entry = zip.substr(cd, eocd - cd);  // the one central directory entry
    std::string directory;
    for (int i = 0; i < copies; ++i) {
        std::string e = entry;
        char name[24];
        std::snprintf(name, sizeof name, "song%03d.mp3", i);
        // The name follows the 46-byte fixed part of a central directory record. song%03d.mp3
        // gives the same 11 bytes for any i below 1000, so no length field changes. The local
        // header offset is kept, so every record points at the one body.
        e.replace(46, 11, name);  // same length as the stored name
        directory += e;
    }
    std::string end = zip.substr(eocd);
    // The end record's entry counts at offsets 8 and 10 (this disk and total) and the directory
    // size at 12 are updated. The directory start at 16 stays valid because the bytes in front of
    // it are unchanged.
    put16(end, 8, uint32_t(copies));
    put16(end, 10, uint32_t(copies));
    put32(end, 12, uint32_t(directory.size()));
    return zip.substr(0, cd) + directory + end;
}

}  // namespace

// 100 records of 8 MiB each would write 800 MiB, more than the 536870912-byte (512 MiB) cap, so
// the archive is refused with 0 and nothing is written. Three records of 1000 bytes fit under the
// cap, and each gets its own file.
TEST(KaraokeZip, EntriesSharingOneBodyAreRefusedAndLeaveNothing) {
    TempDir dir;
    const std::string out = dir.file("out");
    fs::create_directory(out);
    const std::string bomb = overlapBomb(dir.path(), 100, size_t(8) << 20);
    // The archive itself stays under 64 KiB, far below the size it would expand to.
    ASSERT_LT(bomb.size(), 64u << 10);
    writeFileBytes(dir.file("bomb.zip"), bomb);
    // The archive holds only .mp3 entries, so no CDG entry is found.
    ASSERT_TRUE(zipHasCdgEntry(dir.file("bomb.zip").c_str()) == false);

    LogCapture log;
    char cdg[kKaraokeNameSize] = "";
    EXPECT_EQ(extractKaraokeZip(dir.file("bomb.zip").c_str(), out.c_str(), 1, cdg), 0);
    EXPECT_TRUE(log.contains("would extract more than 536870912 bytes; refused"));
    // The refusal leaves nothing partial behind.
    EXPECT_TRUE(fs::is_empty(out));

    // A few sharing entries within the limit extract as usual.
    writeFileBytes(dir.file("few.zip"), overlapBomb(dir.path(), 3, 1000));
    EXPECT_EQ(extractKaraokeZip(dir.file("few.zip").c_str(), out.c_str(), 1, cdg), 1);
    // Each record's own name is used, not the song000.mp3 in the shared local header.
    EXPECT_EQ(listFolder(out + "/"), (std::set<std::string>{"song000.mp3", "song001.mp3", "song002.mp3"}));
    EXPECT_EQ(readFileBytes(out + "/song002.mp3"), std::string(1000, '\0'));
}
