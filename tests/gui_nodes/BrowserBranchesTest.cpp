// The browser's branch helpers on their own: favorites.xml written and read back, the
// favourites table, the Explorer's drives from a fixture mount table, subfolders read
// from real folders, the context-menu table, and the streaming client's factory and
// sign-in hook.
#include "audio/MvBrightCrate.h"
#include "common/MvString.h"
#include "gui_nodes/MvBrowserBranches.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every browser helper takes MvString, so test strings pass through this shorthand, which hands
// the std::string's C text to the MvString constructor.
MvString S(const std::string& s) { return MvString(s.c_str()); }

// Builds one favourite line in the exact form the writer is expected to emit: attributes in name,
// path, type order, a space before the self-closing slash, then a newline. Values go in unescaped,
// so callers pass only plain text here.
std::string favLine(const std::string& name, const std::string& path, int type) {
    return "<fav name=\"" + name + "\" path=\"" + path + "\" type=\"" + std::to_string(type) + "\" />\n";
}

// A favourites table as the browser holds it; frees what is left.
struct Table {
    // Owning pointers, all null at start. addFavoriteRecord fills free slots, and the destructor
    // deletes whatever the test left behind. Deleting a null slot does nothing.
    MvBrowserFavorite* slots[MvNodeBrowser::kFavoriteCount] = {};
    ~Table() {
        for (auto*& f : slots) delete f;
    }
    // Passes on addFavoriteRecord's result: the index of the slot taken, or a negative value when
    // no slot is free. The 128-entry test counts only results of at least zero.
    int add(const std::string& name, const std::string& path, int type) {
        return addFavoriteRecord(slots, S(name), S(path), type);
    }
    // Counts the non-null slots. After a save this shows whether the writer freed the records.
    int count() const {
        int n = 0;
        for (auto* f : slots) n += f ? 1 : 0;
        return n;
    }
    // A successful writeFavoritesFile also empties the slots, as the first test checks. After a
    // failed save the slots stay filled, as the locked-folder test checks.
    bool save(const std::string& file) { return writeFavoritesFile(S(file), slots); }
};

// The fixed leading bytes and the XML declaration that precede the root element. The byte-for-byte
// comparisons include them.
const std::string kHeader = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

TEST(BrowserFavoritesFile, TwoFavouritesMatchTheFormatByteForByte) {
    TempDir dir;
    Table favs;
    // Indices 0 and then 1 show that records take the lowest free slot, in call order.
    EXPECT_EQ(favs.add("Music", "/home/dj/Music", 121), 0);
    EXPECT_EQ(favs.add("Sets", "/home/dj/Sets", 111), 1);
    const std::string file = dir.file("favorites.xml");
    ASSERT_TRUE(favs.save(file));
    // The whole file must be exactly the header, the versioned root, one line per record in slot
    // order, and the closing tag with its newline.
    EXPECT_EQ(readFileBytes(file), kHeader + "<favorites version=\"1\">\n" + favLine("Music", "/home/dj/Music", 121) +
                                       favLine("Sets", "/home/dj/Sets", 111) + "</favorites>\n");
    // Saving empties the table (it runs at shutdown only).
    EXPECT_EQ(favs.count(), 0);

    // The reader returns records in file order as plain values. The table's pointers are already
    // gone at this point.
    std::vector<MvBrowserFavorite> read;
    ASSERT_TRUE(readFavoritesFile(S(file), &read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name.toStdString(), "Music");
    EXPECT_EQ(read[0].path.toStdString(), "/home/dj/Music");
    EXPECT_EQ(read[0].type, 121);
    EXPECT_EQ(read[1].type, 111);
}

TEST(BrowserFavoritesFile, SpecialCharactersAreEscapedAndReadBackUnchanged) {
    TempDir dir;
    // The name mixes quotes, an ampersand, angle brackets, an apostrophe, a tab and non-ASCII
    // bytes. The search below shows which of these are escaped.
    const std::string name = "Say \"Hi\" & <bye> it's \xC3\xA9t\xC3\xA9\t!";
    const std::string path = "/data/R&B <2024> \"live\"";
    // A name far beyond any fixed buffer is written and read whole.
    const std::string longName(20000, 'n');
    Table favs;
    favs.add(name, path, 121);
    favs.add(longName, "/x", 111);
    const std::string file = dir.file("favorites.xml");
    ASSERT_TRUE(favs.save(file));
    const std::string bytes = readFileBytes(file);
    // Quotes, ampersand, brackets and apostrophe become entities, and the tab becomes a hex
    // character reference. The multi-byte text stays as written. The closing quote and space show
    // where the attribute ends.
    EXPECT_NE(bytes.find("name=\"Say &quot;Hi&quot; &amp; &lt;bye&gt; it&#39;s \xC3\xA9t\xC3\xA9&#x09;!\" "),
              std::string::npos);
    EXPECT_NE(bytes.find("path=\"/data/R&amp;B &lt;2024&gt; &quot;live&quot;\" "), std::string::npos);

    std::vector<MvBrowserFavorite> read;
    ASSERT_TRUE(readFavoritesFile(S(file), &read));
    ASSERT_EQ(read.size(), 2u);
    // Reading reverses every escape, so both strings come back exactly as written.
    EXPECT_EQ(read[0].name.toStdString(), name);
    EXPECT_EQ(read[0].path.toStdString(), path);
    EXPECT_EQ(read[1].name.toStdString(), longName);
}

TEST(BrowserFavoritesFile, BadFilesAndTypesAreRefusedWithTheirLogLines) {
    TempDir dir;
    // The vector starts with three elements. The empty() checks therefore prove that every read
    // clears it, including the failed ones.
    std::vector<MvBrowserFavorite> read(3);
    {
        LogCapture log;
        // A missing file logs its own line. That line differs from the one for a file that exists
        // but cannot be loaded.
        EXPECT_FALSE(readFavoritesFile(S(dir.file("missing.xml")), &read));
        EXPECT_TRUE(log.contains("loadFavorites xml file not found"));
        EXPECT_TRUE(read.empty());
    }
    // Each case exists on disk and is refused: a root element under another spelling, text that is
    // not XML, and an empty file.
    const struct {
        const char* what;
        std::string content;
    } bad[] = {
        {"other root", "<favourites version=\"1\">" + favLine("a", "/a", 121) + "</favourites>"},
        {"not XML", "this is no XML <fav"},
        {"empty", ""},
    };
    for (const auto& c : bad) {
        writeFileBytes(dir.file("bad.xml"), c.content);
        LogCapture log;
        EXPECT_FALSE(readFavoritesFile(S(dir.file("bad.xml")), &read)) << c.what;
        EXPECT_TRUE(log.contains("loadFavorites xml file not loaded")) << c.what;
        EXPECT_TRUE(read.empty()) << c.what;
    }

    // Types: folder kinds stay; every other number, and a missing one, reads as -1.
    writeFileBytes(dir.file("types.xml"),
                   "<favorites version=\"1\">\n<!-- c -->\n<other name=\"x\"/>\n" + favLine("a", "/a", 210) +
                       favLine("b", "/b", 200) + favLine("c", "/c", 99) + favLine("d", "/d", 100) +
                       favLine("e", "/e", 199) + "<fav name=\"f\" path=\"/f\"/>\n<fav type=\"111\"/>\n</favorites>\n");
    ASSERT_TRUE(readFavoritesFile(S(dir.file("types.xml")), &read));
    // Trace: the comment and the <other> element produce no records, so only the seven fav
    // elements count. 210, 200 and 99 read as -1, while 100 and 199 stay, so both ends of that
    // range are kept. A fav without a type gives -1, and the last one keeps 111 with an empty name
    // and path.
    const int expected[] = {-1, -1, -1, 100, 199, -1, 111};
    ASSERT_EQ(read.size(), 7u);
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].type, expected[i]) << i;
    EXPECT_EQ(read[6].name.toStdString(), "");
    EXPECT_EQ(read[6].path.toStdString(), "");
}

TEST(BrowserFavoritesFile, TableHolds128AndRemovesTheFirstOfAPath) {
    TempDir dir;
    std::string content = "<favorites version=\"1\">\n";
    // There are 130 records, two more than the table holds.
    for (int i = 0; i < 130; ++i) content += favLine("f" + std::to_string(i), "/p" + std::to_string(i), 121);
    content += "</favorites>\n";
    writeFileBytes(dir.file("many.xml"), content);
    std::vector<MvBrowserFavorite> read;
    ASSERT_TRUE(readFavoritesFile(S(dir.file("many.xml")), &read));
    // The reader has no limit of its own, so all 130 come back.
    ASSERT_EQ(read.size(), 130u);
    Table favs;
    int taken = 0;
    // f0 to f127 fill slots 0 to 127. f128 and f129 find no free slot and are refused.
    for (const auto& f : read) taken += addFavoriteRecord(favs.slots, f.name, f.path, f.type) >= 0 ? 1 : 0;
    EXPECT_EQ(taken, 128);
    EXPECT_EQ(favs.count(), 128);
    ASSERT_TRUE(favs.save(dir.file("out.xml")));
    const std::string out = readFileBytes(dir.file("out.xml"));
    size_t lines = 0;
    // Each match restarts the search one byte further on, so every "<fav " is counted exactly
    // once.
    for (size_t at = out.find("<fav "); at != std::string::npos; at = out.find("<fav ", at + 1)) ++lines;
    EXPECT_EQ(lines, 128u);
    // The 129th record appears nowhere in the output, so a full table drops new records instead of
    // overwriting old ones.
    EXPECT_EQ(out.find("f128"), std::string::npos);

    // Two records with one path: either removal frees the first in slot order.
    favs.add("one", "/same", 121);
    favs.add("mid", "/other", 111);
    favs.add("two", "/same", 111);
    // The result is the index of the freed slot, which is the first match in slot order. Slot 2
    // with the same path stays.
    EXPECT_EQ(removeFavoriteRecord(favs.slots, S("/same")), 0);
    EXPECT_EQ(favs.slots[0], nullptr);
    ASSERT_NE(favs.slots[2], nullptr);
    EXPECT_EQ(favs.slots[2]->name.toStdString(), "two");
    EXPECT_EQ(removeFavoriteRecord(favs.slots, S("/SAME")), -1);  // exact comparison
    // Slot 0 is the lowest free slot again, so the next record lands there.
    EXPECT_EQ(favs.add("new", "/n", 111), 0);  // the freed slot is taken first
}

TEST(BrowserFavoritesFile, AFailedSaveKeepsTheOldFileAndTheTable) {
    TempDir dir;
    const std::string folder = dir.file("locked");
    fs::create_directory(folder);
    const std::string file = folder + "/favorites.xml";
    const std::string before = kHeader + "<favorites version=\"1\">\n" + favLine("old", "/old", 121) + "</favorites>\n";
    writeFileBytes(file, before);
    // Root ignores permission bits, so as root the folder is made immutable with chattr instead.
    // If neither step works, the test is skipped rather than failed.
    const bool root = geteuid() == 0;
    if (root ? runCommand("chattr +i " + shellQuote(folder)).status != 0 : chmod(folder.c_str(), 0555) != 0)
        GTEST_SKIP() << "cannot make the folder read-only";
    Table favs;
    favs.add("new", "/new", 111);
    LogCapture log;
    const bool saved = favs.save(file);
    // The folder is made writable again before any expectation runs, so TempDir can remove it even
    // when a check fails.
    if (root)
        runCommand("chattr -i " + shellQuote(folder));
    else
        chmod(folder.c_str(), 0755);
    EXPECT_FALSE(saved);
    // The old file keeps its bytes, so a refused write leaves it as it was.
    EXPECT_EQ(readFileBytes(file), before);
    // The record is still in the table, so nothing was freed by the failed save.
    EXPECT_EQ(favs.count(), 1);
}

// ---- explorer ----

TEST(BrowserExplorer, DrivesFromAFixtureMountTable) {
    TempDir root;
    fs::create_directories(root.file("proc/self"));
    fs::create_directories(root.file("media/dj/STICK"));
    fs::create_directories(root.file("media/dj/DVD"));
    // The drive reader takes this file as <root>/proc/self/mounts once setExplorerDriveTableRoot
    // points at the fixture folder.
    writeFileBytes(root.file("proc/self/mounts"),
                   "/dev/sda2 / ext4 rw 0 0\n"
                   "proc /proc proc rw 0 0\n"
                   "/dev/sdb1 /media/dj/STICK vfat rw 0 0\n"
                   "/dev/sr0 /media/dj/DVD iso9660 ro 0 0\n"
                   "/dev/sdc1 /mnt/gone ext4 rw 0 0\n");
    setExplorerDriveTableRoot(root.path());
    const std::vector<MvBrowserEntry> drives = readExplorerDrives();
    // The redirection is undone right after the read, before any assertion can end the test early.
    setExplorerDriveTableRoot("");
    // Five mount lines give four drives, because the proc line is not listed.
    ASSERT_EQ(drives.size(), 4u);
    // Names are the last path component, or "/" for the root. Every path ends with '/'. Kind 100
    // goes to the writable mounts whose folder exists, and 101 to the read-only DVD and the mount
    // point missing from the fixture.
    const struct {
        const char* name;
        const char* path;
        int kind;
    } expected[] = {{"/", "/", 100}, {"STICK", "/media/dj/STICK/", 100}, {"DVD", "/media/dj/DVD/", 101},
                    {"gone", "/mnt/gone/", 101}};
    for (size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].name.toStdString(), expected[i].name) << i;
        EXPECT_EQ(drives[i].path.toStdString(), expected[i].path) << i;
        EXPECT_EQ(drives[i].kind, expected[i].kind) << i;
        // Drives start unread and without a list slot. Their children are loaded later.
        EXPECT_EQ(drives[i].childrenLoaded, 0);
        EXPECT_EQ(drives[i].listSlot, -1);
    }
}

TEST(BrowserExplorer, SubfoldersAreReadWithTheirKinds) {
    TempDir dir;
    fs::create_directories(dir.file("top/a/inner"));
    fs::create_directories(dir.file("top/b"));
    writeFileBytes(dir.file("top/song.mp3"), "x");
    writeFileBytes(dir.file("top/b/file.mp3"), "x");
    fs::create_directories(dir.file("empty"));
    fs::create_directories(dir.file("filesonly"));
    writeFileBytes(dir.file("filesonly/x.mp3"), "x");

    std::vector<MvBrowserEntry> children;
    // The trailing '/' of a drive root is not doubled.
    ASSERT_TRUE(listSubfolders(S(dir.file("top") + "/"), &children));
    ASSERT_EQ(children.size(), 2u);
    // The test does not fix the listing order, so entries are sorted by name before comparing.
    std::sort(children.begin(), children.end(),
              [](const MvBrowserEntry& x, const MvBrowserEntry& y) { return x.name.compare(y.name) < 0; });
    EXPECT_EQ(children[0].name.toStdString(), "a");
    EXPECT_EQ(children[0].path.toStdString(), dir.file("top/a"));
    // "a" holds a subfolder and gets 120. "b" holds only a file and gets 110, so the kind tells
    // whether a folder has subfolders.
    EXPECT_EQ(children[0].kind, 120);
    EXPECT_EQ(children[1].path.toStdString(), dir.file("top/b"));
    EXPECT_EQ(children[1].kind, 110);

    // Nothing at all, a missing folder: not listable. Files only: listable, no children.
    EXPECT_FALSE(listSubfolders(S(dir.file("empty")), &children));
    EXPECT_FALSE(listSubfolders(S(dir.file("missing")), &children));
    EXPECT_TRUE(listSubfolders(S(dir.file("filesonly")), &children));
    EXPECT_TRUE(children.empty());

    // Root can read a folder with mode 0, so this check runs only for other users. The mode is
    // restored so TempDir can clean up.
    if (geteuid() != 0) {
        chmod(dir.file("top").c_str(), 0);
        EXPECT_FALSE(listSubfolders(S(dir.file("top")), &children));
        chmod(dir.file("top").c_str(), 0755);
    }
    // The join adds a '/' only when the base does not already end with one.
    EXPECT_EQ(joinBrowserPath(S("/home/dj/"), S("Desktop")).toStdString(), "/home/dj/Desktop");
    EXPECT_EQ(joinBrowserPath(S("/home/dj"), S("x")).toStdString(), "/home/dj/x");
}

// ---- menus ----

TEST(BrowserMenus, KindsChooseTheirMenus) {
    // Each kind maps to a menu index from 0 to 5, or to -1 for no menu. Neighbours such as 1, 199,
    // 220 and 302 pin the exact set of kinds.
    const struct {
        int kind;
        int menu;
    } cases[] = {{0, 0},   {10, 0},  {11, 0},  {205, 0}, {206, 0},  {212, 0}, {215, 0},  {216, 0},
                 {100, 1}, {101, 1}, {110, 1}, {120, 1}, {111, 2},  {121, 2}, {200, 3},  {202, 3},
                 {210, 4}, {300, 5}, {301, 5}, {303, 5}, {304, 5},  {220, -1}, {222, -1}, {-1, -1},
                 {1, -1},  {199, -1}, {302, -1}};
    for (const auto& c : cases) EXPECT_EQ(browserMenuForKind(c.kind), c.menu) << c.kind;

    // The expected command ids for each menu index, where 0 stands for a separator.
    const std::vector<int> ids[] = {{100}, {200, 0, 300, 400, 0, 100}, {210, 0, 300, 400, 0, 100}, {100},
                                    {110, 120, 130, 0, 100}, {500, 0, 510}};
    for (int m = 0; m < kBrowserMenuCount; ++m) {
        std::vector<int> got;
        for (const auto& item : browserMenuItems(m)) {
            got.push_back(item.commandId);
            // Separators are the only items without a text id.
            EXPECT_EQ(item.textId == nullptr, item.commandId == 0);
        }
        EXPECT_EQ(got, ids[m]) << m;
    }
    // Index 6 yields an empty item list.
    EXPECT_TRUE(browserMenuItems(6).empty());
    // The favourite type for a folder kind is 111 for 110 and 121 for 100, 101 and 120.
    EXPECT_EQ(favoriteTypeForKind(110), 111);
    for (int kind : {100, 101, 120}) EXPECT_EQ(favoriteTypeForKind(kind), 121);
}

// ---- the streaming client's factory and sign-in hook ----

struct CountingClient : MvBrightCrate {
    // Empty bodies. Every other member keeps the interface's own behaviour, which the test calls
    // below.
    void loadTrack(int, const char*, LoadedCallback, ProgressCallback) override {}
    void cancelLoad(int) override {}
    void reportPlayEvent(int, int, int, int) override {}
};

TEST(BrightCrateHooks, NoFactoryNoClientAndTheHookGetsItsArguments) {
    // With no factory set, creation returns null.
    EXPECT_EQ(createBrightCrate(nullptr), nullptr);
    CountingClient plain;
    // The interface's defaults: nobody signed in; the rest does nothing.
    EXPECT_FALSE(plain.isLoggedIn());
    plain.logout(true);
    plain.search("x");
    plain.updatePlaylists();

    MvNodeBrowser* seen = nullptr;
    // The factory records the browser pointer it is given and returns a new client that the test
    // owns.
    setBrightCrateFactory([&](MvNodeBrowser* b) -> MvBrightCrate* {
        seen = b;
        return new CountingClient;
    });
    // Any non-null address can stand for the browser, because the factory only stores it and never
    // dereferences it.
    auto* fakeBrowser = reinterpret_cast<MvNodeBrowser*>(&seen);
    MvBrightCrate* client = createBrightCrate(fakeBrowser);
    EXPECT_NE(client, nullptr);
    EXPECT_EQ(seen, fakeBrowser);
    // Clearing the factory makes creation return null again, even with a browser.
    setBrightCrateFactory(nullptr);
    EXPECT_EQ(createBrightCrate(fakeBrowser), nullptr);

    EXPECT_FALSE(runBrightCrateLogin(client, nullptr, S("t")));  // no hook
    std::string title;
    MvBrightCrate* got = nullptr;
    setBrightCrateLoginHook([&](MvBrightCrate* c, wxWindow*, const MvString& t) {
        got = c;
        title = t.toStdString();
    });
    // With a hook set, a null client is still refused.
    EXPECT_FALSE(runBrightCrateLogin(nullptr, nullptr, S("t")));  // no client
    // The call reports success and hands its client and title through to the hook unchanged.
    EXPECT_TRUE(runBrightCrateLogin(client, nullptr, S("Sign in")));
    EXPECT_EQ(got, client);
    EXPECT_EQ(title, "Sign in");
    // The process-wide hook is cleared so later tests start without one. The client came from the
    // factory's new, so the test deletes it.
    setBrightCrateLoginHook(nullptr);
    delete client;
}

}  // namespace
