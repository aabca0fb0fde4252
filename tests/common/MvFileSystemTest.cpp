/*
 * Tests MvFileSystem against real folders and files made under a TempDir: wildcard matching,
 * existence checks, creating and deleting, opening files, listing a folder, and flat or recursive
 * folder copies. The local helpers wrap std::string paths as MvString and check results with lstat
 * directly, so the checks do not depend on the code being tested. A listing always runs
 * findFirstFile, then findNextFile until it returns false, then findClose; findFirstFile can hand
 * out a handle even when it returns false. LogCapture checks which failures are logged.
 */
#include "common/MvFileSystem.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Builds the MvString from the raw bytes up to the first NUL, so paths that are not valid UTF-8
// reach MvFileSystem unchanged.
MvString S(const std::string& s) { return MvString(s.c_str()); }

// ASSERT in a void helper only returns from the helper, so the calling test goes on after a failed
// mkdir; the message names the path.
void makeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0777), 0) << path; }

// lstat does not follow links, so a link to a folder is not a folder here.
bool isDir(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling link still counts as existing, so a check that a link was not copied also catches a
// leftover link.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Every entry of a listing as (name, isFolder).
std::set<std::pair<std::string, bool>> listAll(const std::string& folder, const char16_t* pattern) {
    // A set makes the comparison independent of listing order.
    std::set<std::pair<std::string, bool>> out;
    MvFindHandle h = nullptr;
    MvString name;
    bool isFolder = false;
    for (bool more = MvFileSystem::findFirstFile(S(folder), MvString(pattern), &h, &name, &isFolder); more;
         more = MvFileSystem::findNextFile(h, &name, &isFolder))
        out.insert({name.toStdString(), isFolder});
    // Called whatever findFirstFile returned, since a false result can still come with a live
    // handle.
    MvFileSystem::findClose(h);
    return out;
}

}  // namespace

// Matching ignores case, including accented letters; '?' stands for exactly one character, '*' for
// any run including none, and "*.*" also matches a name with no dot.
TEST(MvFileSystem, WildcardMatching) {
    struct Case {
        const char16_t* name;
        const char16_t* pattern;
        bool match;
    } cases[] = {
        {u"Track.MP3", u"*.mp3", true},   {u"track.mp3", u"*.MP3", true},  {u"track.mp3x", u"*.mp3", false},
        {u"a", u"*", true},               {u"", u"*", true},               {u"noext", u"*.*", true},
        {u"abc", u"a?c", true},           {u"ac", u"a?c", false},          {u"abcabc", u"*bc*c", true},
        {u"abc", u"abc", true},           {u"ABC", u"abc", true},          {u"abd", u"abc", false},
        {u"\u00c9t\u00e9.wav", u"\u00e9T\u00c9.*", true},                  {u"x.ogg", u"*.mp3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MvFileSystem::matchesPattern(MvString(c.name), MvString(c.pattern)), c.match)
            << MvString(c.name).toStdString() << " ~ " << MvString(c.pattern).toStdString();
}

TEST(MvFileSystem, ExistenceTests) {
    TempDir tmp;
    makeDir(tmp.file("Music"));
    writeFileBytes(tmp.file("Music/A Song.MP3"), "x");
    writeFileBytes(tmp.file("Music/notes.txt"), "x");
    makeDir(tmp.file("Empty"));

    EXPECT_TRUE(MvFileSystem::directoryExists(S(tmp.file("Music"))));
    // A trailing separator is accepted.
    EXPECT_TRUE(MvFileSystem::directoryExists(S(tmp.file("Music/"))));
    EXPECT_FALSE(MvFileSystem::directoryExists(S(tmp.file("Music/notes.txt"))));
    EXPECT_FALSE(MvFileSystem::directoryExists(S(tmp.file("Missing"))));
    EXPECT_FALSE(MvFileSystem::directoryExists(MvString(u"")));
    // The root folder exists.
    EXPECT_TRUE(MvFileSystem::directoryExists(MvString(u"/")));

    EXPECT_TRUE(MvFileSystem::fileExists(S(tmp.file("Music/notes.txt"))));
    // fileExists is true for a folder as well, not only for a regular file.
    EXPECT_TRUE(MvFileSystem::fileExists(S(tmp.file("Music"))));
    EXPECT_TRUE(MvFileSystem::fileExists(S(tmp.file("Music/*.mp3"))));  // matched ignoring case
    EXPECT_TRUE(MvFileSystem::fileExists(S(tmp.file("Music/a song.mp?"))));
    EXPECT_FALSE(MvFileSystem::fileExists(S(tmp.file("Music/*.wav"))));
    // With a wildcard, an empty folder and a missing folder both give false.
    EXPECT_FALSE(MvFileSystem::fileExists(S(tmp.file("Empty/*"))));
    EXPECT_FALSE(MvFileSystem::fileExists(S(tmp.file("Missing/*"))));
    EXPECT_FALSE(MvFileSystem::fileExists(S(tmp.file("Music/none.txt"))));
    // The const char* overload takes the path as raw bytes.
    EXPECT_TRUE(MvFileSystem::fileExists(tmp.file("Music/notes.txt").c_str()));
    // A null pointer gives false rather than a crash.
    EXPECT_FALSE(MvFileSystem::fileExists(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(MvFileSystem::fileExists(""));

    // A link that leads to itself exists as nothing and does not hang.
    ASSERT_EQ(::symlink("loop", tmp.file("loop").c_str()), 0);
    EXPECT_FALSE(MvFileSystem::fileExists(S(tmp.file("loop"))));
    EXPECT_FALSE(MvFileSystem::directoryExists(S(tmp.file("loop"))));
    // A path that passes through the looping link also gives false.
    EXPECT_FALSE(MvFileSystem::fileExists(S(tmp.file("loop/x"))));
}

// createDirectory returns true when the folder is already there; deleteFile fails without a log
// line for a missing file but logs when asked to delete a folder.
TEST(MvFileSystem, CreateAndDeleteReportFailures) {
    TempDir tmp;
    LogCapture log;
    EXPECT_TRUE(MvFileSystem::createDirectory(S(tmp.file("New"))));
    EXPECT_TRUE(isDir(tmp.file("New")));
    EXPECT_TRUE(MvFileSystem::createDirectory(S(tmp.file("New"))));  // already there
    // Parents are not created, so a missing parent fails and is logged.
    EXPECT_FALSE(MvFileSystem::createDirectory(S(tmp.file("No/Parent"))));
    EXPECT_TRUE(log.contains("error: can not create folder"));
    writeFileBytes(tmp.file("file"), "x");
    // An existing regular file of that name is not taken as the folder.
    EXPECT_FALSE(MvFileSystem::createDirectory(S(tmp.file("file"))));

    EXPECT_TRUE(MvFileSystem::deleteFile(S(tmp.file("file"))));
    EXPECT_FALSE(exists(tmp.file("file")));
    log.clear();
    EXPECT_FALSE(MvFileSystem::deleteFile(S(tmp.file("file"))));  // missing
    EXPECT_TRUE(log.lines().empty());
    // deleteFile removes only files: the folder stays in place.
    EXPECT_FALSE(MvFileSystem::deleteFile(S(tmp.file("New"))));  // a folder
    EXPECT_TRUE(isDir(tmp.file("New")));
    EXPECT_TRUE(log.contains("error: can not delete"));
}

TEST(MvFileSystem, OpenFile) {
    TempDir tmp;
    // The name holds non-ASCII bytes in UTF-8, so opening goes through the same path conversion as
    // listing.
    std::string path = tmp.file("caf\xc3\xa9.bin");
    FILE* f = MvFileSystem::openFile(S(path), MvString(u"wb"));
    ASSERT_NE(f, nullptr);
    fputs("data", f);
    fclose(f);
    EXPECT_EQ(readFileBytes(path), "data");
    // Opening a missing file for reading gives null.
    f = MvFileSystem::openFile(S(tmp.file("missing")), MvString(u"rb"));
    EXPECT_EQ(f, nullptr);
}

// A Latin-1 name from an old collection: listed, it still opens and reads.
TEST(MvFileSystem, NamesThatAreNotUtf8OpenAsListed) {
    TempDir tmp;
    // The second name is split into two literals because a hex escape takes every hex digit after
    // it, and the letters that follow would otherwise join the escape.
    const std::string names[] = {"caf\xe9.mp3", "\xc4rger \xfc" "ber \xd6l.wav", "mixed \xc3\xa9\xe9.ogg"};
    for (const std::string& n : names) writeFileBytes(tmp.file(n), "bytes of " + n);
    std::vector<std::string> listed;
    MvFindHandle h = nullptr;
    MvString name;
    // Starts true so that the EXPECT_FALSE below proves findNextFile set it.
    bool isFolder = true;
    for (bool more = MvFileSystem::findFirstFile(S(tmp.path()), MvString(u"*.*"), &h, &name, &isFolder); more;
         more = MvFileSystem::findNextFile(h, &name, &isFolder)) {
        EXPECT_FALSE(isFolder);
        // The full path is built from the listed name, which shows that a listed name leads back
        // to the same file.
        MvString full = S(tmp.path());
        full.addSeparatorAtEnd();
        full += name;
        EXPECT_TRUE(MvFileSystem::fileExists(full));
        FILE* f = MvFileSystem::openFile(full, MvString(u"rb"));
        ASSERT_NE(f, nullptr) << name.toDisplayString();
        char buffer[128] = {};
        size_t n = fread(buffer, 1, sizeof buffer - 1, f);
        fclose(f);
        // Each file holds its own raw name, so this proves toStdString gives back the exact bytes
        // on disk.
        EXPECT_EQ(std::string(buffer, n), "bytes of " + name.toStdString());
        listed.push_back(name.toDisplayString());
    }
    MvFileSystem::findClose(h);
    // Sorted because the listing order is not fixed.
    std::sort(listed.begin(), listed.end());
    // Shown readably: the Latin-1 bytes as their characters.
    EXPECT_EQ(listed, (std::vector<std::string>{"caf\xc3\xa9.mp3", "mixed \xc3\xa9\xc3\xa9.ogg",
                                                "\xc3\x84rger \xc3\xbc" "ber \xc3\x96l.wav"}));
    // A pattern matches such a name, and deleting it works.
    EXPECT_TRUE(MvFileSystem::fileExists(S(tmp.path() + "/caf*.mp3")));
    // Uses the raw byte name, not a display form.
    EXPECT_TRUE(MvFileSystem::deleteFile(S(tmp.file(names[0]))));
    EXPECT_FALSE(MvFileSystem::fileExists(S(tmp.file(names[0]))));
}

TEST(MvFileSystem, Listing) {
    TempDir tmp;
    makeDir(tmp.file("Empty"));
    makeDir(tmp.file("Full"));
    makeDir(tmp.file("Full/Sub"));
    writeFileBytes(tmp.file("Full/a.mp3"), "x");
    writeFileBytes(tmp.file("Full/.hidden"), "x");
    // The link to a folder is expected to be listed as a folder.
    ASSERT_EQ(::symlink("Sub", tmp.file("Full/LinkToSub").c_str()), 0);

    // An empty folder: false, but a listing handle that must be closed.
    MvFindHandle h = nullptr;
    // Preset so the test can show that a listing with no entries leaves the name untouched.
    MvString name(u"unchanged");
    // The isFolder output may be null.
    EXPECT_FALSE(MvFileSystem::findFirstFile(S(tmp.file("Empty")), MvString(u"*"), &h, &name, nullptr));
    EXPECT_NE(h, nullptr);
    EXPECT_FALSE(MvFileSystem::findNextFile(h, &name, nullptr));
    MvFileSystem::findClose(h);
    EXPECT_EQ(name.toStdString(), "unchanged");

    // A pattern that matches nothing: no handle.
    h = reinterpret_cast<MvFindHandle>(1);
    EXPECT_FALSE(MvFileSystem::findFirstFile(S(tmp.file("Full")), MvString(u"*.wav"), &h, nullptr, nullptr));
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(MvFileSystem::findFirstFile(S(tmp.file("Missing")), MvString(u"*"), &h, nullptr, nullptr));
    EXPECT_EQ(h, nullptr);
    // A null handle pointer gives false, and null handles are accepted by findNextFile and
    // findClose.
    EXPECT_FALSE(MvFileSystem::findFirstFile(S(tmp.file("Full")), MvString(u"*"), nullptr, nullptr, nullptr));
    EXPECT_FALSE(MvFileSystem::findNextFile(nullptr, nullptr, nullptr));
    MvFileSystem::findClose(nullptr);

    // The hidden dot-file is listed and the link counts as a folder; no "." or ".." entries are
    // expected.
    std::set<std::pair<std::string, bool>> expected = {
        {"Sub", true}, {"a.mp3", false}, {".hidden", false}, {"LinkToSub", true}};
    EXPECT_EQ(listAll(tmp.file("Full"), u"*"), expected);
    // A trailing separator and "*.*" give the same listing as "*".
    EXPECT_EQ(listAll(tmp.file("Full/"), u"*.*"), expected);
    EXPECT_EQ(listAll(tmp.file("Full"), u"*.MP3"), (std::set<std::pair<std::string, bool>>{{"a.mp3", false}}));
}

// A folder holding only a .DS_Store file and a subfolder has no files; adding a real file makes
// hasFiles true, and files alone do not count as subfolders.
TEST(MvFileSystem, HasFilesAndSubfolders) {
    TempDir tmp;
    makeDir(tmp.file("Mac"));
    writeFileBytes(tmp.file("Mac/.DS_Store"), "x");
    makeDir(tmp.file("Mac/Sub"));
    EXPECT_FALSE(MvFileSystem::hasFiles(S(tmp.file("Mac"))));
    EXPECT_TRUE(MvFileSystem::hasSubfolders(S(tmp.file("Mac"))));

    makeDir(tmp.file("Flat"));
    writeFileBytes(tmp.file("Flat/.DS_Store"), "x");
    writeFileBytes(tmp.file("Flat/b.wav"), "x");
    EXPECT_TRUE(MvFileSystem::hasFiles(S(tmp.file("Flat"))));
    EXPECT_FALSE(MvFileSystem::hasSubfolders(S(tmp.file("Flat"))));

    makeDir(tmp.file("Empty"));
    EXPECT_FALSE(MvFileSystem::hasFiles(S(tmp.file("Empty"))));
    EXPECT_FALSE(MvFileSystem::hasSubfolders(S(tmp.file("Empty"))));
    // A missing folder has no files.
    EXPECT_FALSE(MvFileSystem::hasFiles(S(tmp.file("Missing"))));
}

TEST(MvFileSystem, EndsWithNoCase) {
    struct Case {
        const char* text;
        const char* suffix;
        bool result;
    } cases[] = {{"Track.GIF", "gif", true}, {"gif", "Track.gif", false}, {"anything", "", true},
                 {"", "", true},             {"a.WAV", ".wav", true},     {"a.wav", "mp3", false}};
    for (const auto& c : cases) EXPECT_EQ(MvFileSystem::endsWithNoCase(c.text, c.suffix), c.result) << c.text;
    // Either pointer being null gives false.
    EXPECT_FALSE(MvFileSystem::endsWithNoCase(nullptr, "a"));
    EXPECT_FALSE(MvFileSystem::endsWithNoCase("a", nullptr));
}

class CopyDirectoryTest : public ::testing::Test {
protected:
    // Builds a three-level tree with one file at each level, so recursive and flat copies give
    // different results.
    void SetUp() override {
        src = tmp.file("Samples");
        makeDir(src);
        writeFileBytes(src + "/top.wav", "top");
        makeDir(src + "/Drums");
        writeFileBytes(src + "/Drums/kick.wav", "kick");
        makeDir(src + "/Drums/Deep");
        writeFileBytes(src + "/Drums/Deep/sub.wav", "sub");
    }
    TempDir tmp;
    std::string src;
};

TEST_F(CopyDirectoryTest, RecursiveCopiesTheTree) {
    std::string dst = tmp.file("Copy");
    EXPECT_TRUE(MvFileSystem::copyDirectory(S(src), S(dst), true));
    EXPECT_EQ(readFileBytes(dst + "/top.wav"), "top");
    EXPECT_EQ(readFileBytes(dst + "/Drums/kick.wav"), "kick");
    EXPECT_EQ(readFileBytes(dst + "/Drums/Deep/sub.wav"), "sub");
}

// The destination already exists with a longer top.wav and a file of its own.
TEST_F(CopyDirectoryTest, FlatCopyTakesOnlyTopLevelFilesAndOverwrites) {
    std::string dst = tmp.file("Copy");
    makeDir(dst);
    writeFileBytes(dst + "/top.wav", "old and longer content");
    writeFileBytes(dst + "/mine.wav", "mine");
    EXPECT_TRUE(MvFileSystem::copyDirectory(S(src + "/"), S(dst + "/"), false));
    // The old, longer content is replaced in full, not overwritten only in part.
    EXPECT_EQ(readFileBytes(dst + "/top.wav"), "top");
    EXPECT_EQ(readFileBytes(dst + "/mine.wav"), "mine");
    // A flat copy skips subfolders.
    EXPECT_FALSE(exists(dst + "/Drums"));
}

// A missing or empty source fails before the destination is created, and an empty destination
// fails too.
TEST_F(CopyDirectoryTest, MissingSourceCreatesNothing) {
    std::string dst = tmp.file("Copy");
    EXPECT_FALSE(MvFileSystem::copyDirectory(S(tmp.file("Missing")), S(dst), true));
    EXPECT_FALSE(exists(dst));
    EXPECT_FALSE(MvFileSystem::copyDirectory(MvString(u""), S(dst), true));
    EXPECT_FALSE(MvFileSystem::copyDirectory(S(src), MvString(u""), true));
}

TEST_F(CopyDirectoryTest, LinksAndSpecialFiles) {
    // A link back to the top would recurse forever if it were followed.
    ASSERT_EQ(::symlink("..", (src + "/Drums/Up").c_str()), 0);
    // The absolute link to the source itself is a second way to loop.
    ASSERT_EQ(::symlink(src.c_str(), (src + "/Self").c_str()), 0);
    ASSERT_EQ(::symlink("top.wav", (src + "/alias.wav").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (src + "/dangling.wav").c_str()), 0);
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0666), 0);  // reading it would block

    std::string dst = tmp.file("Copy");
    EXPECT_TRUE(MvFileSystem::copyDirectory(S(src), S(dst), true));
    EXPECT_EQ(readFileBytes(dst + "/Drums/Deep/sub.wav"), "sub");
    // A link to a file is copied as the file's content; links to folders, dangling links and the
    // pipe are left out.
    EXPECT_EQ(readFileBytes(dst + "/alias.wav"), "top");  // a link to a file copies the file
    EXPECT_FALSE(exists(dst + "/Drums/Up"));
    EXPECT_FALSE(exists(dst + "/Self"));
    EXPECT_FALSE(exists(dst + "/dangling.wav"));
    EXPECT_FALSE(exists(dst + "/pipe"));
}

// A destination inside the source, or equal to it, is refused, logged and never created.
TEST_F(CopyDirectoryTest, RefusesToCopyIntoItself) {
    LogCapture log;
    EXPECT_FALSE(MvFileSystem::copyDirectory(S(src), S(src + "/Drums/Inner"), true));
    EXPECT_FALSE(exists(src + "/Drums/Inner"));
    EXPECT_FALSE(MvFileSystem::copyDirectory(S(src), S(src), true));
    EXPECT_TRUE(log.contains("into itself"));
    // A name that only starts like the source is another folder.
    EXPECT_TRUE(MvFileSystem::copyDirectory(S(src), S(src + "2"), false));
    // The copy into the sibling folder worked.
    EXPECT_EQ(readFileBytes(src + "2/top.wav"), "top");
}
