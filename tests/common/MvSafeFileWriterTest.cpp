#include "common/MvSafeFileWriter.h"

#include "common/MvString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        ::closedir(d);
    }
    return out;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(MvSafeFileWriter, WritesNewAndReplacesOldFiles) {
    TempDir tmp;
    std::string path = tmp.file("settings.xml");
    {
        MvSafeFileWriter out;
        ASSERT_TRUE(out.open(MvString(path.c_str())));
        EXPECT_TRUE(out.isOpen());
        EXPECT_EQ(out.targetPath(), path);
        out << "first " << 1 << '\n';
        EXPECT_FALSE(::access(path.c_str(), F_OK) == 0);  // nothing visible before commit
        EXPECT_TRUE(out.commit());
        EXPECT_FALSE(out.isOpen());
    }
    EXPECT_EQ(readFileBytes(path), "first 1\n");

    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::string big(300000, 'x');  // more than the writer's buffer
    MvSafeFileWriter out;
    ASSERT_TRUE(out.open(path));
    out << big;
    EXPECT_EQ(readFileBytes(path), "first 1\n");  // the old file stays readable meanwhile
    EXPECT_TRUE(out.commit());
    EXPECT_EQ(readFileBytes(path), big);
    EXPECT_EQ(modeOf(path), mode_t(0640));
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"settings.xml"});

    // The writer can be used again after commit.
    ASSERT_TRUE(out.open(path));
    out << "again";
    EXPECT_TRUE(out.commit());
    EXPECT_EQ(readFileBytes(path), "again");
}

TEST(MvSafeFileWriter, UnfinishedFilesAreThrownAway) {
    TempDir tmp;
    std::string path = tmp.file("db.xml");
    writeFileBytes(path, "old");
    LogCapture log;
    {
        MvSafeFileWriter out;
        ASSERT_TRUE(out.open(path));
        out << "half written";
    }
    EXPECT_TRUE(log.contains("discarding unfinished file '" + path + "'"));
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(entries(tmp.path()).size(), 1u);

    MvSafeFileWriter out;
    ASSERT_TRUE(out.open(path));
    out << "dropped";
    out.discard();
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(entries(tmp.path()).size(), 1u);

    // A stream that failed on the way is not committed.
    ASSERT_TRUE(out.open(path));
    out << "new";
    out.setstate(std::ios::failbit);
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(entries(tmp.path()).size(), 1u);
}

TEST(MvSafeFileWriter, OpenFailures) {
    TempDir tmp;
    LogCapture log;
    MvSafeFileWriter out;
    EXPECT_FALSE(out.open(tmp.file("missing/folder.xml")));
    EXPECT_TRUE(out.fail());
    EXPECT_FALSE(out.commit());
    EXPECT_FALSE(out.open(tmp.path()));  // a folder is not replaced
    EXPECT_FALSE(out.open(std::string()));
    EXPECT_FALSE(out.open("/dev/null"));  // nor a device
    EXPECT_EQ(::access("/dev/null", W_OK), 0);

    ASSERT_TRUE(out.open(tmp.file("a")));
    EXPECT_FALSE(out.open(tmp.file("b")));  // one file at a time
    out.discard();
}

TEST(MvSafeFileWriter, WritesThroughSymbolicLinks) {
    TempDir tmp;
    ASSERT_EQ(::mkdir(tmp.file("real").c_str(), 0777), 0);
    writeFileBytes(tmp.file("real/prefs.xml"), "old");
    ASSERT_EQ(::symlink("real/prefs.xml", tmp.file("prefs.xml").c_str()), 0);
    MvSafeFileWriter out;
    ASSERT_TRUE(out.open(tmp.file("prefs.xml")));
    out << "new";
    ASSERT_TRUE(out.commit());
    struct stat st {};
    ASSERT_EQ(::lstat(tmp.file("prefs.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFileBytes(tmp.file("real/prefs.xml")), "new");
}

// A tiny tmpfs: a file system that really runs full.
class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        mountPoint = tmp.file("mnt");
        ASSERT_EQ(::mkdir(mountPoint.c_str(), 0777), 0);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=128k") != 0)
            GTEST_SKIP() << "no tmpfs mount here (needs root)";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
    }
    TempDir tmp;
    std::string mountPoint;
    bool mounted = false;
};

TEST_F(FullDiskTest, FailedWriteKeepsTheOldFile) {
    std::string path = mountPoint + "/database.xml";
    std::string old(20000, 'o');
    {
        MvSafeFileWriter out;
        ASSERT_TRUE(out.open(path));
        out << old;
        ASSERT_TRUE(out.commit());
    }
    LogCapture log;
    // Far more than fits: the write fails while streaming.
    MvSafeFileWriter out;
    ASSERT_TRUE(out.open(path));
    std::string chunk(4096, 'n');
    for (int i = 0; i < 100; ++i) out << chunk;
    EXPECT_FALSE(out.commit());
    EXPECT_TRUE(log.contains("error writing '" + path + "'"));
    EXPECT_EQ(readFileBytes(path), old);
    EXPECT_EQ(entries(mountPoint), std::vector<std::string>{"database.xml"});

    // Fill the disk up to a small rest, then write a little more than that rest: the
    // failure only shows when the last buffer is flushed at commit.
    {
        MvSafeFileWriter filler;
        ASSERT_TRUE(filler.open(mountPoint + "/filler"));
        filler << std::string(128 * 1024 - 20000 - 3 * 4096, 'f');
        ASSERT_TRUE(filler.commit());
    }
    ASSERT_TRUE(out.open(path));
    out << std::string(30000, 'n');
    EXPECT_TRUE(out.good());  // still in the writer's buffer
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(readFileBytes(path), old);
    EXPECT_EQ(entries(mountPoint).size(), 2u);
}

// The same through the file size limit, which needs no root: writes beyond it fail
// with EFBIG as they would with ENOSPC on a full disk.
TEST(MvSafeFileWriter, FileSizeLimitActsLikeFullDisk) {
    TempDir tmp;
    std::string path = tmp.file("preferences.xml");
    writeFileBytes(path, "old content");

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < 100000) GTEST_SKIP() << "file size already limited";
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = 50000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    MvSafeFileWriter out;
    bool opened = out.open(path);
    out << std::string(200000, 'n');
    bool committed = out.commit();

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(opened);
    EXPECT_FALSE(committed);
    EXPECT_EQ(readFileBytes(path), "old content");
    EXPECT_EQ(entries(tmp.path()).size(), 1u);
}

// A save killed between writing its temporary file and renaming it leaves that file
// behind; the next process that saves there removes it, and the old file is whole.
TEST(MvSafeFileWriter, TemporaryFilesOfKilledSavesAreRemoved) {
    TempDir tmp;
    const std::string path = tmp.file("preferences.xml");
    const std::string old = "<preferences version=\"100\">old and whole</preferences>\n";
    writeFileBytes(path, old);
    for (int kill = 0; kill < 5; ++kill) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            MvSafeFileWriter out;
            if (out.open(path)) {
                out << std::string(20000, 'n');
                out.flush();
                ::raise(SIGKILL);  // in the middle of the save
            }
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    int orphans = 0;
    for (const std::string& e : entries(tmp.path())) orphans += e.rfind(".preferences.xml.tmp", 0) == 0;
    ASSERT_EQ(orphans, 1);  // each save that started again removed the one before
    EXPECT_EQ(readFileBytes(path), old);

    // Files that only look alike, and one of a process that still runs, stay.
    const std::string mine = tmp.file(".preferences.xml.tmp" + std::to_string(::getpid()) + "-999");
    writeFileBytes(mine, "a save of this process");
    writeFileBytes(tmp.file("notes.tmp123-4"), "user file");
    writeFileBytes(tmp.file(".other.tmp12x-4"), "user file");

    LogCapture log;
    MvSafeFileWriter out;
    ASSERT_TRUE(out.open(tmp.file("library.xml")));  // the first save in the folder cleans it
    out << "new";
    ASSERT_TRUE(out.commit());
    std::vector<std::string> left = entries(tmp.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".other.tmp12x-4", ".preferences.xml.tmp" + std::to_string(::getpid()) +
                                                  "-999", "library.xml", "notes.tmp123-4", "preferences.xml"}));
    EXPECT_TRUE(log.contains("removed the temporary file"));
    EXPECT_EQ(readFileBytes(path), old);
    EXPECT_EQ(MvSafeFileWriter::removeStaleTemporaryFiles(tmp.path()), 0);
}
