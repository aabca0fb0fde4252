// The external-effect catalogue: the table, fx_scanned.xml byte for byte, and the
// LV2 scan over a bundle the test writes.
#include "audio/MvExternalEffects.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestSupport.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spill(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Checks only the shape of UTF-8: each lead byte sets a sequence length and every following byte
// of that sequence must have the form 10xxxxxx; a truncated sequence at the end also fails.
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte's high bits. For example, 0xE2 >> 5 is 7, not 6, but
        // 0xE2 >> 4 is 14, so the euro sign E2 82 AC counts as three bytes. A stray continuation
        // byte such as 0x82 matches none of the patterns and gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!n || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// The effect table is process-wide state, so each test clears it before and after running.
// Otherwise entries added by one test would change the counts in the next.
class ExternalEffects : public testing::Test {
protected:
    void SetUp() override { clearExternalEffects(); }
    void TearDown() override { clearExternalEffects(); }
    TempDir dir;
};

}  // namespace

TEST_F(ExternalEffects, TableAddsCountsAndFindsByType) {
    EXPECT_TRUE(addExternalEffect(100, 1, 7, MvString("/a.dll"), MvString("A")));
    EXPECT_TRUE(addExternalEffect(110, 0, 8, MvString("/b.dll"), MvString("B")));
    EXPECT_TRUE(addExternalEffect(110, 0, 9, MvString("/c.dll"), MvString("C")));
    EXPECT_EQ(countExternalEffects(-1), 3);
    EXPECT_EQ(countExternalEffects(110), 2);
    EXPECT_EQ(countExternalEffects(100), 1);
    EXPECT_EQ(countExternalEffects(5), 0);
    ASSERT_NE(getExternalEffect(0, 110), nullptr);
    EXPECT_EQ(getExternalEffect(0, 110)->name.toStdString(), "B");
    EXPECT_EQ(getExternalEffect(1, 110)->componentId, 9);
    EXPECT_EQ(getExternalEffect(2, 110), nullptr);
    // A type of -1 matches every entry, so index 0 here is the first entry added, whose type is
    // 100.
    EXPECT_EQ(getExternalEffect(0, -1)->type, 100);
    EXPECT_EQ(getExternalEffect(3, -1), nullptr);
    EXPECT_EQ(getExternalEffect(-1, -1), nullptr);
    // Fills indices 3 up to kMaxExternalEffects - 1, leaving the table exactly full.
    for (int i = 3; i < kMaxExternalEffects; ++i)
        ASSERT_TRUE(addExternalEffect(1, 0, i, MvString("f"), MvString("n")));
    // With the table full, one more add is refused and the count stays at the cap.
    EXPECT_FALSE(addExternalEffect(1, 0, 0, MvString("f"), MvString("n")));
    EXPECT_EQ(countExternalEffects(-1), kMaxExternalEffects);
}

// The writer puts a UTF-8 byte order mark before the declaration and ends every line with CRLF. It
// writes & and " in names as entities, and writes an empty name as name="". The comparison is
// exact, so any change in spacing or attribute order breaks this test.
TEST_F(ExternalEffects, FileIsWrittenByteForByteAndReadsBack) {
    addExternalEffect(110, 0, 3, MvString("http://x.example/fx#1"), MvString("Echo & \"Delay\""));
    addExternalEffect(42, -1, 0, MvString("/p"), MvString(""));
    const std::string path = dir.file("fx_scanned.xml");
    ASSERT_TRUE(writeExternalEffects(MvString(path.c_str())));
    const std::string expected =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
        "<exteffects version=\"100\">\r\n"
        "<exteffect type=\"110\" subType=\"0\" componentId=\"3\" name=\"Echo &amp; &quot;Delay&quot;\" "
        "filename=\"http://x.example/fx#1\" />\r\n"
        "<exteffect type=\"42\" subType=\"-1\" componentId=\"0\" name=\"\" filename=\"/p\" />\r\n"
        "</exteffects>\r\n";
    EXPECT_EQ(slurp(path), expected);

    // The table is cleared first so the read-back count shows only what came from the file.
    clearExternalEffects();
    ASSERT_TRUE(readExternalEffects(MvString(path.c_str())));
    ASSERT_EQ(countExternalEffects(-1), 2);
    EXPECT_EQ(getExternalEffect(0, -1)->name.toStdString(), "Echo & \"Delay\"");
    EXPECT_EQ(getExternalEffect(0, -1)->filename.toStdString(), "http://x.example/fx#1");
    EXPECT_EQ(getExternalEffect(1, -1)->subType, -1);
    // Reading appends.
    ASSERT_TRUE(readExternalEffects(MvString(path.c_str())));
    EXPECT_EQ(countExternalEffects(-1), 4);
}

// The root element must be exteffects: a lone exteffect root, a truncated document and a missing
// file all fail. None of them adds an entry.
TEST_F(ExternalEffects, ReadingRejectsWrongRootsAndFillsMissingAttributes) {
    const std::string singular = dir.file("singular.xml");
    spill(singular, "<?xml version=\"1.0\"?><exteffect type=\"1\" />");
    EXPECT_FALSE(readExternalEffects(MvString(singular.c_str())));
    const std::string broken = dir.file("broken.xml");
    spill(broken, "<exteffects><exteffect type=\"1\" ");
    EXPECT_FALSE(readExternalEffects(MvString(broken.c_str())));
    EXPECT_FALSE(readExternalEffects(MvString(dir.file("missing.xml").c_str())));
    EXPECT_EQ(countExternalEffects(-1), 0);

    // The version attribute is not checked against the writer's 100. Comments and other elements
    // are skipped, and a bare exteffect still becomes an entry whose numbers are -1 and whose
    // strings are empty.
    const std::string sparse = dir.file("sparse.xml");
    spill(sparse, "<exteffects version=\"7\"><!-- c --><other type=\"5\"/><exteffect/>"
                  "<exteffect type=\"110\" name=\"N\"/></exteffects>");
    ASSERT_TRUE(readExternalEffects(MvString(sparse.c_str())));
    ASSERT_EQ(countExternalEffects(-1), 2);
    const MvExternalEffectEntry* e = getExternalEffect(0, -1);
    EXPECT_EQ(e->type, -1);
    EXPECT_EQ(e->subType, -1);
    EXPECT_EQ(e->componentId, -1);
    EXPECT_EQ(e->name.toStdString(), "");
    EXPECT_EQ(e->filename.toStdString(), "");
    EXPECT_EQ(getExternalEffect(0, 110)->name.toStdString(), "N");

    clearExternalEffects();
    // There are 301 entries, one more than the table can hold. The read reports failure but keeps
    // the entries it took before the overflow, so entry 299 still has componentId 299.
    std::string many = "<exteffects>";
    for (int i = 0; i < 301; ++i)
        many += "<exteffect type=\"1\" componentId=\"" + std::to_string(i) + "\"/>";
    many += "</exteffects>";
    const std::string big = dir.file("big.xml");
    spill(big, many);
    EXPECT_FALSE(readExternalEffects(MvString(big.c_str())));
    EXPECT_EQ(countExternalEffects(-1), kMaxExternalEffects);
    EXPECT_EQ(getExternalEffect(299, -1)->componentId, 299);
}

// The name is "ab" followed by 1667 euro signs, 5003 bytes in all. A cut at 4095 bytes would land
// one byte into a character. The longest prefix made of whole characters is 2 + 3 × 1364 = 4094
// bytes, which lies inside the bounds checked below.
TEST_F(ExternalEffects, LongNamesAreCutAtACharacterBoundary) {
    std::string name;
    while (name.size() < 5000)
        name += "\xE2\x82\xAC";  // three bytes each: 4095 is a boundary, so use an offset
    name = "ab" + name;            // now 4095 falls inside a character
    addExternalEffect(110, 0, 0, MvString("/x"), MvString(name.c_str()));
    // The entry after the long name must come back unchanged, so a cut name cannot spill into its
    // neighbour.
    addExternalEffect(110, 0, 1, MvString("/y"), MvString("after"));
    const std::string path = dir.file("fx_scanned.xml");
    ASSERT_TRUE(writeExternalEffects(MvString(path.c_str())));
    clearExternalEffects();
    ASSERT_TRUE(readExternalEffects(MvString(path.c_str())));
    ASSERT_EQ(countExternalEffects(-1), 2);
    const std::string back = getExternalEffect(0, -1)->name.toStdString();
    EXPECT_TRUE(validUtf8(back));
    EXPECT_LE(back.size(), 4095u);
    EXPECT_GE(back.size(), 4092u);
    EXPECT_EQ(back, name.substr(0, back.size()));
    EXPECT_EQ(getExternalEffect(1, -1)->name.toStdString(), "after");
}

TEST_F(ExternalEffects, FailedWritesReportFalseAndKeepTheOldFile) {
    addExternalEffect(110, 0, 0, MvString("/x"), MvString(std::string(4000, 'n').c_str()));
    // The folder does not exist, so the write must fail.
    EXPECT_FALSE(writeExternalEffects(MvString(dir.file("no/such/folder/fx_scanned.xml").c_str())));

    // With 40 names of about 4000 bytes each, the file far exceeds the 50000-byte limit set below.
    for (int i = 1; i < 40; ++i)
        addExternalEffect(110, 0, i, MvString("/x"), MvString(std::string(4000, 'n').c_str()));
    const std::string path = dir.file("fx_scanned.xml");
    spill(path, "old list");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < 200000)
        GTEST_SKIP() << "file size already limited";
    // SIGXFSZ is ignored so that going over the size limit makes the write call fail instead of
    // ending the test process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = 50000;  // the list needs about 160 kB
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool written = writeExternalEffects(MvString(path.c_str()));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    // A failed write must leave the earlier file exactly as it was.
    EXPECT_EQ(slurp(path), "old list");
}

TEST_F(ExternalEffects, ScanListsEffectsOfABundleButNotInstruments) {
    const std::string bundle = dir.file("qova-test.lv2");
    std::filesystem::create_directories(bundle);
    spill(bundle + "/manifest.ttl",
          "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
          "<http://qova.example/lv2/echo> a lv2:Plugin ; lv2:binary <echo.so> ; rdfs:seeAlso <plugins.ttl> .\n"
          "<http://qova.example/lv2/synth> a lv2:Plugin ; lv2:binary <synth.so> ; rdfs:seeAlso <plugins.ttl> .\n");
    spill(bundle + "/plugins.ttl",
          "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
          "<http://qova.example/lv2/echo> a lv2:Plugin , lv2:DelayPlugin ;\n"
          "  doap:name \"Test Echo & \\\"Friends\\\"\" ;\n"
          "  lv2:port [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol \"in_l\" ; lv2:name \"In L\" ] ,\n"
          "           [ a lv2:AudioPort , lv2:InputPort ; lv2:index 1 ; lv2:symbol \"in_r\" ; lv2:name \"In R\" ] ,\n"
          "           [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 2 ; lv2:symbol \"out_l\" ; lv2:name \"Out L\" ] ,\n"
          "           [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 3 ; lv2:symbol \"out_r\" ; lv2:name \"Out R\" ] .\n"
          "<http://qova.example/lv2/synth> a lv2:Plugin , lv2:InstrumentPlugin ;\n"
          "  doap:name \"Test Synth\" ;\n"
          "  lv2:port [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 0 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n");
    // This entry is not in the table after the scan, so the scan replaces the table rather than
    // adding to it.
    addExternalEffect(1, 1, 1, MvString("old"), MvString("old"));
    // Only the echo plugin is counted. The synth is an InstrumentPlugin with no audio input, and
    // it is left out.
    EXPECT_EQ(scanExternalEffects({bundle}), 1);
    ASSERT_EQ(countExternalEffects(-1), 1);
    const MvExternalEffectEntry* e = getExternalEffect(0, kExternalEffectType);
    ASSERT_NE(e, nullptr);
    // The name arrives with the Turtle escapes \" turned into plain quotes. The filename holds the
    // plugin URI, not the path of a binary.
    EXPECT_EQ(e->name.toStdString(), "Test Echo & \"Friends\"");
    EXPECT_EQ(e->filename.toStdString(), "http://qova.example/lv2/echo");
    EXPECT_EQ(e->subType, 0);

    const std::string path = dir.file("fx_scanned.xml");
    ASSERT_TRUE(writeExternalEffects(MvString(path.c_str())));
    clearExternalEffects();
    ASSERT_TRUE(readExternalEffects(MvString(path.c_str())));
    // After the round trip through the file, the one entry has type 110, which is the type
    // getExternalEffect was asked for above as kExternalEffectType.
    ASSERT_EQ(countExternalEffects(110), 1);
    EXPECT_EQ(getExternalEffect(0, 110)->name.toStdString(), "Test Echo & \"Friends\"");
    EXPECT_EQ(getExternalEffect(0, 110)->filename.toStdString(), "http://qova.example/lv2/echo");
}
