// The skin list over skin folders written by the tests: which files are listed, keys
// and their order, variant and image choice for a screen, and the lookups.
#include "gui/MvSkinList.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/arrstr.h>
#include <wx/ctrlsub.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// Builds a skin file's text. It holds the skin element with the target version (default "3"), the
// name and the screen size, then the given variants text and one main window element.
std::string header(const std::string& name, int w, int h, const std::string& variants, const char* version = "3") {
    return std::string("<?xml version=\"1.0\"?>\n<skin targetversion=\"") + version + "\" skinname=\"" + name +
           "\" screenwidth=\"" + std::to_string(w) + "\" screenheight=\"" + std::to_string(h) + "\">\n" + variants +
           "<window action=\"main\"/>\n</skin>\n";
}

// Builds one variant named "v"; a null aspect leaves the attribute out. Each width w gives an
// image "img<w>.png" with height w*9/16, so 1920 gives 1080 and 1280 gives 720.
std::string variant(const char* aspect, const std::vector<int>& widths) {
    std::string s = "<aspectratio_supported name=\"v\"";
    if (aspect) s += std::string(" aspectratio=\"") + aspect + "\"";
    s += ">";
    for (int w : widths)
        s += "<image name=\"img" + std::to_string(w) + ".png\" resolutionx=\"" + std::to_string(w) +
             "\" resolutiony=\"" + std::to_string(w * 9 / 16) + "\"/>";
    return s + "</aspectratio_supported>";
}

std::string variants(const std::string& inner) { return "<aspectratios_supported>" + inner + "</aspectratios_supported>"; }

// A single 1.6 variant with one 1280 x 720 image, enough for a skin to be listed.
const std::string kOneVariant = variants(variant("1.6", {1280}));

// A wxItemContainer that only keeps strings, for fillSkinNames.
class Items : public wxItemContainer {
public:
    // Keeps the items in order; the base class's Append and Clear reach it through the Do methods
    // below.
    std::vector<std::string> items;
    unsigned int GetCount() const override { return unsigned(items.size()); }
    wxString GetString(unsigned int n) const override { return wxString::FromUTF8(items[n].c_str()); }
    void SetString(unsigned int n, const wxString& s) override { items[n] = s.utf8_string(); }
    // Selection is not kept: setting it does nothing and reading it always gives -1.
    void SetSelection(int) override {}
    int GetSelection() const override { return -1; }

protected:
    int DoInsertItems(const wxArrayStringsAdapter& add, unsigned int pos, void**, wxClientDataType) override {
        for (unsigned i = 0; i < add.GetCount(); ++i)
            items.insert(items.begin() + pos + i, add[i].utf8_string());
        // Returns the index of the last item inserted; for example, two items inserted at position
        // 1 give 2.
        return int(pos + add.GetCount() - 1);
    }
    void DoSetItemClientData(unsigned int, void*) override {}
    void* DoGetItemClientData(unsigned int) const override { return nullptr; }
    void DoClear() override { items.clear(); }
    void DoDeleteOneItem(unsigned int n) override { items.erase(items.begin() + n); }
};
}  // namespace

TEST(SkinList, WhichFilesAreListed) {
    TempDir dir;
    // Every file except good.xml and name255.xml breaks one rule: target version 2, no variants, a
    // variant without images, an upper-case extension, cut-off XML, a .txt name, or a 256-byte
    // name. folder.xml is a directory.
    writeFileBytes(dir.file("v2.xml"), header("Old", 1280, 720, kOneVariant, "2"));
    writeFileBytes(dir.file("novariants.xml"), header("Bare", 1280, 720, ""));
    writeFileBytes(dir.file("noimages.xml"), header("Empty", 1280, 720, variants(variant("1.6", {}))));
    writeFileBytes(dir.file("caps.XML"), header("Caps", 1280, 720, kOneVariant));
    writeFileBytes(dir.file("broken.xml"), "<skin targetversion=\"3\"");
    writeFileBytes(dir.file("good.xml"), header("Good", 1280, 720, kOneVariant));
    writeFileBytes(dir.file("notes.txt"), header("Text", 1280, 720, kOneVariant));
    writeFileBytes(dir.file("longname.xml"), header(std::string(256, 'n'), 1280, 720, kOneVariant));
    writeFileBytes(dir.file("name255.xml"), header(std::string(255, 'm'), 1280, 720, kOneVariant));
    mkdir(dir.file("folder.xml").c_str(), 0700);
    MvSkinList list;
    LogCapture log;
    list.scanSkins(MvString(dir.path().c_str()), nullptr);
    // Only two skins survive, in key order: "Good" sorts before the run of 'm'.
    EXPECT_EQ(list.getKeys(), (std::vector<std::string>{"Good", std::string(255, 'm')}));
    // 255 bytes is the longest name kept; a 256-byte name is logged and skipped.
    EXPECT_TRUE(log.contains("skin name of 256 bytes"));
    // A tag that makes the key too long leaves the skin out.
    MvSkinList tagged;
    // With a tag, the key is the name, a space and the tag. For Good that is 4+1+300 = 305 bytes,
    // which is kept. For the 'm' skin it is 255+1+300 = 556 bytes, which is logged and left out.
    tagged.scanSkins(MvString(dir.path().c_str()), std::string(300, 't').c_str());
    EXPECT_EQ(tagged.getKeys(), (std::vector<std::string>{"Good " + std::string(300, 't')}));
    EXPECT_TRUE(log.contains("skin key of 556 bytes"));
}

TEST(SkinList, HeaderFieldsAndAspectDefaults) {
    TempDir dir;
    const std::string path = dir.file("s.xml");
    // The first block holds three variants, and the log reports all three as found. The 1.78
    // variant has no images and is dropped; with the 1.25 variant of the second block, three
    // remain.
    writeFileBytes(path, "<?xml version=\"1.0\"?><skin targetversion=\"3\"><aspectratios_supported>" +
                             variant(nullptr, {1280}) + variant("0.5", {1024}) + variant("1.78", {}) +
                             "</aspectratios_supported><aspectratios_supported>" + variant("1.25", {800}) +
                             "</aspectratios_supported></skin>");
    MvSkinInfo info;
    char key[MvSkinList::kKeyBufferSize];
    LogCapture log;
    // The last argument set to true requires variants, as the bare header below shows.
    ASSERT_TRUE(MvSkinList::readSkinHeader(path.c_str(), "[x]", &info, key, true));
    EXPECT_STREQ(key, " [x]");  // no "skinname": the empty name and the tag
    // -1 stands for a screen size missing from the header.
    EXPECT_EQ(info.screenWidth, -1);
    EXPECT_EQ(info.screenHeight, -1);
    ASSERT_EQ(info.variants.size(), 3u);
    EXPECT_FLOAT_EQ(info.variants[0].aspectRatio, 1.6f);
    // 0.5 is not kept as an aspect; it reads as 1.6, the same as the variant with no aspect.
    EXPECT_FLOAT_EQ(info.variants[1].aspectRatio, 1.6f);
    EXPECT_FLOAT_EQ(info.variants[2].aspectRatio, 1.25f);
    EXPECT_EQ(info.variants[1].images[0].resolutionX, 1024);
    EXPECT_TRUE(log.contains("  found 3 aspectratios"));
    EXPECT_TRUE(log.contains("    found 0 images"));
    // Without the variants the header alone is enough.
    writeFileBytes(path, header("Bare", 800, 600, ""));
    // With true, a skin without variants is rejected. With false, the header alone is accepted and
    // still fills the key and the size.
    EXPECT_FALSE(MvSkinList::readSkinHeader(path.c_str(), nullptr, &info, key, true));
    ASSERT_TRUE(MvSkinList::readSkinHeader(path.c_str(), nullptr, &info, key, false));
    EXPECT_STREQ(key, "Bare");
    EXPECT_EQ(info.screenWidth, 800);
}

TEST(SkinList, VariantAndImageChoice) {
    TempDir dir;
    writeFileBytes(dir.file("wide.xml"),
                   header("Wide", 1920, 1080,
                          variants(variant("1.6", {1280}) + variant("1.78", {1280, 2560, 1920, 1920}))));
    writeFileBytes(dir.file("only178.xml"), header("Only", 1280, 720, variants(variant("1.78", {1920, 1280}))));
    writeFileBytes(dir.file("square.xml"), header("Square", 1280, 720, variants(variant("2.9", {640}))));
    MvSkinList list;
    list.scanSkins(MvString(dir.path().c_str()), nullptr);
    struct Case {
        const char* key;
        int w, h;
        bool ok;
        int imageWidth;
        std::string image;
    };
    // For 1920x1080 the screen ratio of about 1.78 picks the 1.78 variant, and its 1920 image
    // matches the width. Only has a single variant, so 1024x768 still takes it. Square's 2.9 lies
    // 1.57 from 1024/768 and is rejected. A zero height fails outright.
    const Case cases[] = {
        {"Wide", 1920, 1080, true, 1920, "img1920.png"},   // 1.78 over 1.6, 1920 of 1280/1920/2560
        {"Wide", 2560, 1440, true, 2560, "img2560.png"},
        {"Wide", 1280, 800, true, 1280, "img1280.png"},    // 1.6
        {"Only", 1024, 768, true, 1280, "img1280.png"},    // nothing fits: the narrowest
        {"Only", 1920, 1200, true, 1920, "img1920.png"},
        {"Square", 1024, 768, false, 0, ""},               // 1.57 away
        {"Nothing", 1920, 1080, false, 0, ""},
        {"Wide", 1920, 0, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.w));
        MvString xml, image;
        int iw = 0, ih = 0;
        EXPECT_EQ(list.findBestVariant(c.key, c.w, c.h, &xml, &image, &iw, &ih), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(iw, c.imageWidth);
        // Heights follow the 9/16 rule of variant(); for example, 1920 gives 1080.
        EXPECT_EQ(ih, c.imageWidth * 9 / 16);
        // The image path is given in full, inside the skin's own folder.
        EXPECT_EQ(image.toStdString(), dir.file(c.image));
        EXPECT_EQ(xml.toStdString(), list.find(c.key)->xmlPath);
    }
}

TEST(SkinList, KeysTagsAndLookups) {
    TempDir plain, extra;
    writeFileBytes(plain.file("night.xml"), header("Night", 1366, 768, kOneVariant));
    writeFileBytes(plain.file("small.xml"), header("Small", 1280, 720, kOneVariant));
    writeFileBytes(plain.file("big.xml"), header("Big", 1920, 1080, kOneVariant));
    writeFileBytes(extra.file("night2.xml"), header("Night", 1280, 720, kOneVariant));
    // A skin with a -1 x -1 screen size is still listed.
    writeFileBytes(extra.file("sized.xml"), header("Sized", -1, -1, kOneVariant));
    MvSkinList list;
    list.scanSkins(MvString(plain.path().c_str()), nullptr);
    // Skins from the second folder get the tag after a space. Night from both folders therefore
    // gives two keys, sorted "Night" before "Night [extra]", and "Sized" before "Small".
    list.scanSkins(MvString(extra.path().c_str()), "[extra]");
    EXPECT_EQ(list.getKeys(),
              (std::vector<std::string>{"Big", "Night", "Night [extra]", "Sized [extra]", "Small"}));
    EXPECT_EQ(list.getCount(), 5);

    Items items;
    items.Append(wxString("old"));
    // With false the keys are added after the existing "old": 1+5 = 6. With true the list is
    // cleared first, leaving just the keys in order.
    list.fillSkinNames(&items, false);
    EXPECT_EQ(items.items.size(), 6u);
    list.fillSkinNames(&items, true);
    EXPECT_EQ(items.items, list.getKeys());

    char key[MvSkinList::kKeyBufferSize];
    // An exact size match: 1366x768 picks Night.
    EXPECT_TRUE(list.findSkinForResolution(nullptr, 1366, 768, key));
    EXPECT_STREQ(key, "Night");
    // At 1300x800, Night's 1366 width does not fit and Big is larger still. Night [extra] and
    // Small both fit with 1280*720 = 921600, so the first of them in key order wins.
    EXPECT_TRUE(list.findSkinForResolution(nullptr, 1300, 800, key));
    EXPECT_STREQ(key, "Night [extra]");  // the first of the equal areas in key order
    // The given name is matched ignoring case: "sMaLL" finds Small even though no skin fits
    // 640x480.
    EXPECT_TRUE(list.findSkinForResolution("sMaLL", 640, 480, key));
    EXPECT_STREQ(key, "Small");
    // An unknown name with no fitting skin fails and leaves the key empty.
    EXPECT_FALSE(list.findSkinForResolution("none", 640, 480, key));
    EXPECT_STREQ(key, "");

    // Matching is against the skin's XML path, as a case-sensitive substring.
    EXPECT_TRUE(list.findSkinByFileName("night", key));
    EXPECT_STREQ(key, "Night");
    EXPECT_TRUE(list.findSkinByFileName("night2", key));
    EXPECT_STREQ(key, "Night [extra]");
    EXPECT_TRUE(list.findSkinByFileName("ight2.x", key));  // substring of the path
    EXPECT_STREQ(key, "Night [extra]");
    EXPECT_FALSE(list.findSkinByFileName("Night", key));  // case-sensitive
    // An empty pattern matches nothing rather than every path.
    EXPECT_FALSE(list.findSkinByFileName("", key));

    // One byte more than each maximum, for the terminating null.
    char path[MvSkinList::kMaxPathBytes + 1];
    char name[MvSkinList::kMaxNameBytes + 1];
    int w = 0, h = 0;
    EXPECT_TRUE(list.getSkinInfo("Big", path, name, &w, &h));
    EXPECT_EQ(std::string(path), plain.file("big.xml"));
    EXPECT_STREQ(name, "Big");
    EXPECT_EQ(w, 1920);
    // Keys are case-sensitive here, unlike the name given to findSkinForResolution. A miss empties
    // both strings and zeroes the size.
    EXPECT_FALSE(list.getSkinInfo("big", path, name, &w, &h));
    EXPECT_STREQ(path, "");
    EXPECT_STREQ(name, "");
    EXPECT_EQ(w, 0);

    // A skin scanned later under the same key replaces the earlier one.
    list.scanSkins(MvString(extra.path().c_str()), nullptr);
    EXPECT_EQ(list.find("Night")->xmlPath, extra.file("night2.xml"));
}
