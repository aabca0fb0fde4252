/*
 * Tests MvTagFile, which opens an audio file by path and then reads the twelve tag fields, the
 * audio properties and the cover art, and writes fields that save() puts into the file. Fixtures
 * builds the test audio with sox, ffmpeg and TagLib once per test program in one temporary folder.
 * Each fixture is made on its first path() request, and fixtures derived from others build those
 * first. Results are checked by independent tools: ffprobe reads tags back, and ffmpeg's md5 of
 * the decoded audio shows a save left the audio alone. Tests cover each format, file-name
 * fallbacks, refused non-regular files, CDG partners, write limits, cover sources and save
 * behaviour through links and failures.
 */
#include "library/MvTagFile.h"

#include "support/TestCommands.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace {

const char kArtist[] = "Sigur R\xC3\xB3s";  // "Sigur Rós"
const char kTitle[] = "Hopp\xC3\xADpolla";
const char kAlbum[] = "Takk";
const char kComment[] = "Second comment";

// The fixtures: made once per test program, on first use.
class Fixtures {
public:
    // A function-local static, so it is built on first use and its folder, with every fixture in
    // it, is shared by all tests until the program ends.
    static Fixtures& get() {
        static Fixtures f;
        return f;
    }
    // made_ records names already tried, so a failed build is reported once and never retried;
    // later calls just return the path.
    std::string path(const std::string& name) {
        if (!made_.count(name)) {
            made_.insert(name);
            EXPECT_TRUE(make(name)) << "fixture " << name << " could not be made";
        }
        return dir_.file(name);
    }
    std::string bytes(const std::string& name) { return readFileBytes(path(name)); }

private:
    bool ffmpeg(const std::string& args, const std::string& out) {
        // -y lets ffmpeg overwrite an existing output, and -v error keeps its output to errors
        // only.
        return makeFixture("ffmpeg -v error -y " + args + " " + shellQuote(dir_.file(out)), dir_.file(out));
    }
    // Quoting goes through path(), so naming another fixture builds it first. For example,
    // plain.mp3 makes sine.wav before encoding it.
    std::string q(const std::string& name) { return shellQuote(path(name)); }
    // Every format gets the same artist, title, album, genre Rock, track 7, date 1999 and comment,
    // so ReadsEachFormat can expect one set of values. kAlbum is passed unquoted and holds only
    // letters.
    std::string metadata() {
        return " -metadata artist=" + shellQuote(kArtist) + " -metadata title=" + shellQuote(kTitle) +
               " -metadata album=" + kAlbum + " -metadata genre=Rock -metadata track=7 -metadata date=1999" +
               " -metadata comment=" + shellQuote(kComment);
    }

    bool make(const std::string& name) {
        const std::string out = dir_.file(name);
        if (name == "sine.wav")
            return makeFixture("sox -n -r 44100 -c 2 -b 16 " + shellQuote(out) + " synth 3 sine 440 sine 660 gain -6",
                               out);
        // sox picks the output format from the extension, so the same command yields a 24-bit WAV
        // here and a 24-bit FLAC below.
        if (name == "sine24.wav")
            return makeFixture("sox " + q("sine.wav") + " -b 24 " + shellQuote(out), out);
        if (name == "sine24.flac")
            return makeFixture("sox " + q("sine.wav") + " -b 24 " + shellQuote(out), out);
        if (name == "cover.png") return ffmpeg("-f lavfi -i testsrc=size=32x24:rate=1 -frames:v 1", name);
        if (name == "cover.jpg") return ffmpeg("-f lavfi -i color=c=red:size=40x30:rate=1 -frames:v 1", name);
        if (name == "plain.mp3") return ffmpeg("-i " + q("sine.wav") + " -c:a libmp3lame -b:a 128k", name);
        if (name == "plain.flac") return ffmpeg("-i " + q("sine.wav") + metadata(), name);
        // A copy of sine.wav with a TagLib-written title gives the CDG tests a WAV partner whose
        // title differs from x.mp3's.
        if (name == "tagged.wav") {
            std::filesystem::copy_file(path("sine.wav"), out, std::filesystem::copy_options::overwrite_existing);
            TagLib::FileRef f(out.c_str());
            if (f.isNull() || !f.tag()) return false;
            f.tag()->setTitle("WavTitle");
            return f.save();
        }
        if (name == "x.mp3") {
            // Two pictures (PNG first), TBPM and TKEY, then the comments ffmpeg cannot write.
            if (!ffmpeg("-i " + q("sine.wav") + " -i " + q("cover.png") + " -i " + q("cover.jpg") +
                            " -map 0 -map 1 -map 2 -c:a libmp3lame -b:a 128k -c:v copy -id3v2_version 3" + metadata() +
                            " -metadata TBPM=128 -metadata TKEY=Am",
                        name))
                return false;
            TagLib::MPEG::File f(out.c_str());
            // ID3v2Tag(true) creates the tag if it is missing. All COMM frames are replaced: a
            // described iTunNORM comment first and the plain comment second. Reading the comment
            // field yields kComment only if the described frame is passed over.
            TagLib::ID3v2::Tag* tag = f.ID3v2Tag(true);
            tag->removeFrames("COMM");
            auto* itunes = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
            itunes->setDescription("iTunNORM");
            itunes->setText(" 00000A1B 00000B2C");
            tag->addFrame(itunes);
            auto* plain = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
            plain->setText(kComment);
            tag->addFrame(plain);
            // Only the ID3v2 tag is written, and StripNone keeps any other tag kinds in the file.
            return f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
        }
        if (name == "x.flac")
            return ffmpeg("-i " + q("sine.wav") + " -i " + q("cover.jpg") +
                              " -map 0 -map 1 -c:a flac -c:v copy -disposition:v attached_pic" + metadata(),
                          name);
        if (name == "x.ogg") return ffmpeg("-i " + q("sine.wav") + " -c:a libvorbis" + metadata(), name);
        if (name == "x.m4a") {
            if (!ffmpeg("-i " + q("sine.wav") + " -i " + q("cover.png") +
                            " -map 0 -map 1 -c:a aac -b:a 128k -c:v copy -disposition:v attached_pic" + metadata(),
                        name))
                return false;
            // The tmpo and initialkey items give the m4a the BPM 128 and key Am that
            // ReadsEachFormat expects.
            TagLib::MP4::File f(out.c_str());
            f.tag()->setItem("tmpo", TagLib::MP4::Item(128));
            f.tag()->setItem("----:com.apple.iTunes:initialkey", TagLib::MP4::Item(TagLib::StringList("Am")));
            return f.save();
        }
        if (name == "x.wma") {
            if (!ffmpeg("-i " + q("sine.wav") + " -c:a wmav2 -b:a 128k" + metadata(), name)) return false;
            // After encoding, TagLib's ASF API adds a front-cover JPEG attribute, the comment and
            // the year to the WMA.
            TagLib::ASF::File f(out.c_str());
            TagLib::ASF::Picture picture;
            picture.setMimeType("image/jpeg");
            picture.setType(TagLib::ASF::Picture::FrontCover);
            picture.setPicture(TagLib::ByteVector(bytes("cover.jpg").data(), bytes("cover.jpg").size()));
            f.tag()->setAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
            f.tag()->setComment(kComment);
            f.tag()->setYear(1999);
            return f.save();
        }
        if (name == "ape.mp3" || name == "apenonul.mp3") {
            // No ID3v2 picture; the cover sits in an APE tag.
            std::filesystem::copy_file(path("plain.mp3"), out, std::filesystem::copy_options::overwrite_existing);
            const std::string jpg = bytes("cover.jpg");
            // Without a NUL the value is only a name (the JPEG itself holds NUL bytes).
            const std::string value = name == "ape.mp3" ? std::string("cover.jpg") + '\0' + jpg : "cover.jpg";
            TagLib::MPEG::File f(out.c_str());
            // The third APE::Item argument marks the item as binary.
            f.APETag(true)->setItem("COVER ART (FRONT)",
                                    TagLib::APE::Item("COVER ART (FRONT)",
                                                      TagLib::ByteVector(value.data(), value.size()), true));
            return f.save(TagLib::MPEG::File::APE, TagLib::File::StripNone);
        }
        if (name == "id3.flac") {
            // A FLAC without pictures of its own, behind an ID3v2 tag with one APIC frame.
            TagLib::ID3v2::Tag tag;
            auto* apic = new TagLib::ID3v2::AttachedPictureFrame;
            const std::string png = bytes("cover.png");
            apic->setMimeType("image/png");
            apic->setPicture(TagLib::ByteVector(png.data(), png.size()));
            tag.addFrame(apic);
            const TagLib::ByteVector rendered = tag.render();
            writeFileBytes(out, std::string(rendered.data(), rendered.size()) + bytes("plain.flac"));
            return true;
        }
        // An unknown name builds nothing, so path() reports the fixture as failed.
        return false;
    }

    TempDir dir_;
    std::set<std::string> made_;
};

std::string utf8(const MvString& s) { return s.toStdString(); }

std::string field(MvTagFile& tf, MvTagField f) {
    // Starting from "stale" makes a read that reports success without writing show up, instead of
    // passing as an empty field.
    MvString out("stale");
    EXPECT_TRUE(tf.readField(f, &out));
    return utf8(out);
}

// On failure getCoverArt must reset the outputs: the start values nullptr and -1 prove size is
// written as 0. On success the buffer passes to the caller, who frees it with delete[].
std::string coverBytes(MvTagFile& tf) {
    uint8_t* data = nullptr;
    int size = -1;
    if (!tf.getCoverArt(&data, &size)) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
        return "";
    }
    std::string bytes(reinterpret_cast<const char*>(data), size);
    delete[] data;
    return bytes;
}

long long fileSize(const std::string& path) {
    struct stat st{};
    // -1 on a failed stat makes a size comparison fail.
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string md5OfAudio(const std::string& path) {
    // -map 0:a hashes only the decoded audio stream, so changed tags or pictures leave the hash as
    // it was.
    return runCommand("ffmpeg -v error -i " + shellQuote(path) + " -map 0:a -f md5 -").output;
}

// Every tag ffprobe shows, keys lower-cased.
std::map<std::string, std::string> probeTags(const std::string& path) {
    std::map<std::string, std::string> tags;
    // With the default writer and nw=1, ffprobe prints each tag as a line such as
    // "TAG:ARTIST=Foo". That line becomes artist mapped to "Foo", so one expected key fits every
    // container.
    const std::string out =
        runCommand("ffprobe -v error -show_entries format_tags -of default=nw=1 " + shellQuote(path)).output;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        // rfind from position 0 is a starts-with test; lines without the TAG: prefix are skipped.
        if (line.rfind("TAG:", 0) != 0) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(4, eq - 4);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        tags[key] = line.substr(eq + 1);
    }
    return tags;
}

// copy_file with default options fails on an existing target, so each name is copied once per
// TempDir.
std::string copyFixture(const TempDir& dir, const std::string& fixture, const std::string& name) {
    const std::string target = dir.file(name);
    std::filesystem::copy_file(Fixtures::get().path(fixture), target);
    return target;
}

}  // namespace

// Codes follow the MvTagField order and must match exactly both ways. Changed case, a trailing
// space, a short, empty, unknown or null code gives -1. Values outside the enum (12, -1) give an
// empty code.
TEST(MvTagFieldCodes, CodesAndValuesMatchBothWays) {
    const char* codes[] = {"numb", "arti", "titl", "bpmt", "time", "genr",
                           "pkey", "comm", "albm", "trck", "year", "fnam"};
    for (int i = 0; i < kTagFieldCount; ++i) {
        EXPECT_STREQ(tagFieldCode(static_cast<MvTagField>(i)), codes[i]);
        EXPECT_EQ(tagFieldFromCode(codes[i]), i);
        // The buffer is prefilled with 'x' so STREQ passes only if copyTagFieldCode writes the
        // four letters and the terminating NUL into all five bytes.
        char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
        copyTagFieldCode(static_cast<MvTagField>(i), buffer);
        EXPECT_STREQ(buffer, codes[i]);
    }
    EXPECT_EQ(tagFieldFromCode("fnam"), 11);
    for (const char* other : {"FNAM", "fnam ", "fna", "", "zzzz"}) EXPECT_EQ(tagFieldFromCode(other), -1) << other;
    EXPECT_EQ(tagFieldFromCode(nullptr), -1);
    EXPECT_STREQ(tagFieldCode(static_cast<MvTagField>(12)), "");
    EXPECT_STREQ(tagFieldCode(static_cast<MvTagField>(-1)), "");
}

TEST(MvTagFile, GenreIndexAndArtistTitle) {
    // Genre names match only in their exact case: "Rock" gives 17 and "Blues" gives 0, while
    // "rock" and "ROCK" give -1.
    EXPECT_EQ(genreIndexFromName(MvString("Rock")), 17);
    EXPECT_EQ(genreIndexFromName(MvString("Blues")), 0);
    for (const char* name : {"rock", "", "Nonsense", "ROCK"}) EXPECT_EQ(genreIndexFromName(MvString(name)), -1) << name;

    // " - " joins artist and title only when both are present; either one alone is returned as it
    // is.
    EXPECT_EQ(utf8(formatArtistTitle(MvString("A"), MvString("T"))), "A - T");
    EXPECT_EQ(utf8(formatArtistTitle(MvString("A"), MvString())), "A");
    EXPECT_EQ(utf8(formatArtistTitle(MvString(), MvString("T"))), "T");
    EXPECT_EQ(utf8(formatArtistTitle(MvString(), MvString())), "");
}

// The twelve fields, the audio properties and the cover of each kind of file.
TEST(MvTagFile, ReadsEachFormat) {
    // cover names the fixture whose bytes must come back exactly. bpm and key are expected only
    // for mp3 and m4a, where the fixture wrote them.
    struct Case {
        const char* file;
        const char* bpm;
        const char* key;
        const char* cover;  // the fixture whose bytes the cover is, "" none
    };
    const Case cases[] = {
        {"x.mp3", "128", "Am", "cover.png"}, {"x.flac", "", "", "cover.jpg"}, {"x.ogg", "", "", ""},
        {"x.m4a", "128", "Am", "cover.png"}, {"x.wma", "", "", "cover.jpg"},
    };
    Fixtures& fx = Fixtures::get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = fx.path(c.file);
        MvTagFile tf;
        ASSERT_TRUE(tf.open(MvString(path.c_str())));
        EXPECT_TRUE(tf.isOpen);
        EXPECT_EQ(utf8(tf.baseName), "x");
        // The number and time fields read empty for every format. The file name field returns the
        // full path, and baseName drops the folder and extension.
        EXPECT_EQ(field(tf, kTagNumber), "");
        EXPECT_EQ(field(tf, kTagArtist), kArtist);
        EXPECT_EQ(field(tf, kTagTitle), kTitle);
        EXPECT_EQ(field(tf, kTagBpm), c.bpm);
        EXPECT_EQ(field(tf, kTagTime), "");
        EXPECT_EQ(field(tf, kTagGenre), "Rock");
        EXPECT_EQ(field(tf, kTagKey), c.key);
        EXPECT_EQ(field(tf, kTagComment), kComment);
        EXPECT_EQ(field(tf, kTagAlbum), kAlbum);
        EXPECT_EQ(field(tf, kTagTrackNo), "7");
        EXPECT_EQ(field(tf, kTagYear), "1999");
        EXPECT_EQ(field(tf, kTagFileName), path);

        int rate = 0, channels = 0, bits = 0, kbps = 0, ms = 0, size = 0;
        // The fixtures are 3 s of 44.1 kHz stereo, so ms must be 3000. size must equal the file's
        // size on disk.
        ASSERT_TRUE(tf.getAudioProperties(&rate, &channels, &bits, &kbps, &ms, &size));
        EXPECT_EQ(rate, 44100);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(bits, 16);
        EXPECT_GT(kbps, 0);
        EXPECT_EQ(ms, 3000);
        EXPECT_EQ(size, fileSize(path));

        const std::string cover = coverBytes(tf);
        EXPECT_EQ(cover, *c.cover ? fx.bytes(c.cover) : std::string()) << "cover of " << cover.size() << " bytes";
    }
}

TEST(MvTagFile, BitsPerSampleIsTheFormatsOwn) {
    // Each format reports its own bit depth: the 24-bit FLAC and WAV give 24, and the 16-bit WAV
    // and the mp3 give 16. Null outputs are skipped.
    const std::pair<const char*, int> cases[] = {
        {"sine24.flac", 24}, {"sine24.wav", 24}, {"sine.wav", 16}, {"plain.mp3", 16}};
    for (const auto& [file, expected] : cases) {
        MvTagFile tf;
        ASSERT_TRUE(tf.open(MvString(Fixtures::get().path(file).c_str()))) << file;
        int bits = 0;
        EXPECT_TRUE(tf.getAudioProperties(nullptr, nullptr, &bits, nullptr, nullptr, nullptr)) << file;
        EXPECT_EQ(bits, expected) << file;
    }
}

TEST(MvTagFile, ArtistAndTitleFromTheFileName) {
    TempDir dir;
    // With no artist or title tags, the base name is split at its first " - ". For example, "One -
    // Two - Three" gives "One" and "Two - Three". A name without the separator becomes the title,
    // with an empty artist.
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"Artist - Song Name.mp3", {"Artist", "Song Name"}},
        {"One - Two - Three.mp3", {"One", "Two - Three"}},
        {"No Dash Here.mp3", {"", "No Dash Here"}},
    };
    for (const auto& [name, expected] : cases) {
        const std::string path = copyFixture(dir, "plain.mp3", name);
        MvTagFile tf;
        ASSERT_TRUE(tf.open(MvString(path.c_str()))) << name;
        EXPECT_EQ(field(tf, kTagArtist), expected.first) << name;
        EXPECT_EQ(field(tf, kTagTitle), expected.second) << name;
        EXPECT_EQ(field(tf, kTagAlbum), "") << name;
    }
}

TEST(MvTagFile, MissingFilesAndFilesThatAreNoRegularFile) {
    TempDir dir;
    LogCapture log;
    MvTagFile tf;
    EXPECT_FALSE(tf.open(MvString(dir.file("missing.mp3").c_str())));
    EXPECT_FALSE(tf.isOpen);

    // A missing path ending in "$" opens, with the name's fields.
    ASSERT_TRUE(tf.open(MvString(dir.file("Band - Stream$").c_str())));
    EXPECT_EQ(field(tf, kTagArtist), "Band");
    EXPECT_EQ(field(tf, kTagAlbum), "");
    EXPECT_FALSE(tf.getAudioProperties(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

    // A FIFO, a device behind a link and a folder are refused at once: TagLib would
    // wait for a writer forever or read without end.
    ASSERT_EQ(::mkfifo(dir.file("pipe.mp3").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.mp3").c_str()), 0);
    std::filesystem::create_directory(dir.file("folder.mp3"));
    for (const char* name : {"pipe.mp3", "zero.mp3", "folder.mp3"}) {
        // A 10 s bound shows that open returned instead of blocking on the pipe or reading the
        // device.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(tf.open(MvString(dir.file(name).c_str()))) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;  // not blocked
        EXPECT_FALSE(tf.isOpen) << name;
    }
}

TEST(MvTagFile, UnreadableFilesOpenWithTheNamesFields) {
    TempDir dir;
    std::string noise(20000, '\0');
    // The fixed seed makes every run write the same 20000 bytes.
    uint32_t seed = 12345;
    for (char& c : noise) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    // Empty and noisy files with audio extensions still open. Their artist and title come from the
    // name, every other field is empty, and they have no properties or cover. TagLib's complaint
    // must reach the log.
    for (const char* ext : {"mp3", "flac", "m4a"}) {
        for (const bool empty : {true, false}) {
            const std::string name = std::string(empty ? "Empty - Zero." : "Noise - Random.") + ext;
            SCOPED_TRACE(name);
            writeFileBytes(dir.file(name), empty ? std::string() : noise);
            LogCapture log;
            MvTagFile tf;
            ASSERT_TRUE(tf.open(MvString(dir.file(name).c_str())));
            EXPECT_EQ(field(tf, kTagArtist), empty ? "Empty" : "Noise");
            EXPECT_EQ(field(tf, kTagTitle), empty ? "Zero" : "Random");
            for (MvTagField f : {kTagBpm, kTagGenre, kTagKey, kTagComment, kTagAlbum, kTagTrackNo, kTagYear})
                EXPECT_EQ(field(tf, f), "") << tagFieldCode(f);
            EXPECT_FALSE(tf.getAudioProperties(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
            EXPECT_EQ(coverBytes(tf), "");
            EXPECT_TRUE(log.contains("tag: TagLib")) << "TagLib's complaint is not in the log";
        }
    }
}

// Opening a .cdg reads its tags from an audio file beside it with the same base name, with the
// extension matched in any case. mp3 is tried before wav, and an exact-case name beats a case
// variant: X.MP3 holding tagged.wav loses to x.mp3. With no partner the title is the name, "x".
// The file name field and baseName stay the .cdg's own.
TEST(MvTagFile, CdgReadsItsAudioPartner) {
    Fixtures& fx = Fixtures::get();
    struct Case {
        std::vector<std::pair<const char*, const char*>> files;  // name, fixture
        const char* title;
    };
    const Case cases[] = {
        {{{"x.mp3", "x.mp3"}}, kTitle},
        {{{"X.MP3", "x.mp3"}}, kTitle},
        {{{"x.Mp3", "x.mp3"}}, kTitle},
        {{{"x.wav", "tagged.wav"}}, "WavTitle"},
        {{{"x.mp3", "x.mp3"}, {"x.wav", "tagged.wav"}}, kTitle},   // mp3 before wav
        {{{"X.MP3", "tagged.wav"}, {"x.mp3", "x.mp3"}}, kTitle},   // the exact name first
        {{}, "x"},                                                  // no partner: the name
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFileBytes(dir.file("x.cdg"), std::string(96, '\0'));
        for (const auto& [name, fixture] : c.files) std::filesystem::copy_file(fx.path(fixture), dir.file(name));
        MvTagFile tf;
        ASSERT_TRUE(tf.open(MvString(dir.file("x.cdg").c_str())));
        EXPECT_EQ(field(tf, kTagTitle), c.title) << (c.files.empty() ? "none" : c.files[0].first);
        EXPECT_EQ(field(tf, kTagFileName), dir.file("x.cdg"));
        EXPECT_EQ(utf8(tf.baseName), "x");
    }
}

TEST(MvTagFile, WriteFieldRules) {
    TempDir dir;
    const std::string path = copyFixture(dir, "x.mp3", "w.mp3");
    MvTagFile tf;
    ASSERT_TRUE(tf.open(MvString(path.c_str())));

    // Year "-1" is accepted but changes nothing (1999 stays). "abc" stores 0, which reads back as
    // no year.
    EXPECT_TRUE(tf.writeField(kTagYear, MvString("-1")));
    EXPECT_EQ(field(tf, kTagYear), "1999");
    EXPECT_TRUE(tf.writeField(kTagYear, MvString("abc")));
    EXPECT_EQ(field(tf, kTagYear), "");  // 0 reads as no year
    EXPECT_TRUE(tf.writeField(kTagTrackNo, MvString("12")));
    EXPECT_EQ(field(tf, kTagTrackNo), "12");
    // A file-name write reports success but leaves the field as the opened path. Number, bpm,
    // time, key and out-of-range fields are refused.
    EXPECT_TRUE(tf.writeField(kTagFileName, MvString("/elsewhere.mp3")));
    EXPECT_EQ(field(tf, kTagFileName), path);
    for (MvTagField f : {kTagNumber, kTagBpm, kTagTime, kTagKey, static_cast<MvTagField>(12)})
        EXPECT_FALSE(tf.writeField(f, MvString("1"))) << static_cast<int>(f);

    // Writing leaves the artist and title read at open as they were.
    EXPECT_TRUE(tf.writeField(kTagArtist, MvString("New Artist")));
    EXPECT_EQ(field(tf, kTagArtist), kArtist);
    // Nothing reached the file.
    EXPECT_EQ(readFileBytes(path), Fixtures::get().bytes("x.mp3"));

    // Texts are cut at 4095 bytes, never inside a character.
    const std::pair<std::string, size_t> texts[] = {
        {std::string(4095, 'a'), 4095},
        {std::string(4094, 'a') + "\xC3\xA9", 4094},             // é would end at byte 4096
        {std::string(4093, 'a') + "\xE2\x82\xAC", 4093},         // €
        {std::string(4092, 'a') + "\xF0\x9F\x98\x80" + "b", 4092},  // an emoji across the limit
        {std::string(4091, 'a') + "\xF0\x9F\x98\x80", 4095},     // ends exactly at the limit
    };
    // Each write replaces the album, so every case is judged alone.
    for (const auto& [text, bytes] : texts) {
        ASSERT_TRUE(tf.writeField(kTagAlbum, MvString(text.c_str())));
        const std::string back = field(tf, kTagAlbum);
        EXPECT_EQ(back.size(), bytes);
        EXPECT_EQ(back, text.substr(0, bytes));
    }

    // Without a tag, or closed, nothing is written.
    writeFileBytes(dir.file("noise.flac"), std::string(4096, '\x5a'));
    // The 4096 repeated bytes open through the name fallback but carry no tag, so both writeField
    // and save fail.
    MvTagFile noTag;
    ASSERT_TRUE(noTag.open(MvString(dir.file("noise.flac").c_str())));
    EXPECT_FALSE(noTag.writeField(kTagArtist, MvString("x")));
    EXPECT_FALSE(noTag.save());
    tf.close();
    EXPECT_FALSE(tf.writeField(kTagArtist, MvString("x")));
    EXPECT_FALSE(tf.save());
}

TEST(MvTagFile, CoverArtSources) {
    Fixtures& fx = Fixtures::get();
    const std::pair<const char*, const char*> cases[] = {
        {"ape.mp3", "cover.jpg"},   // after the item's first NUL
        {"apenonul.mp3", ""},       // no NUL: no picture
        {"id3.flac", "cover.png"},  // the FLAC's ID3v2 APIC
        {"plain.mp3", ""},
        {"sine.wav", ""},
    };
    for (const auto& [file, cover] : cases) {
        MvTagFile tf;
        ASSERT_TRUE(tf.open(MvString(fx.path(file).c_str()))) << file;
        EXPECT_EQ(coverBytes(tf), *cover ? fx.bytes(cover) : std::string()) << file;
    }

    MvTagFile tf;
    ASSERT_TRUE(tf.open(MvString(fx.path("x.mp3").c_str())));
    // size is preset to 5 and data to a non-null address, so the asserts show each failure clears
    // the outputs. A null data pointer returns false with size 0, and a closed file returns false
    // with data reset to nullptr.
    int size = 5;
    EXPECT_FALSE(tf.getCoverArt(nullptr, &size));
    EXPECT_EQ(size, 0);
    tf.close();
    uint8_t* data = reinterpret_cast<uint8_t*>(&size);
    EXPECT_FALSE(tf.getCoverArt(&data, &size));
    EXPECT_EQ(data, nullptr);
}

// Saving rewrites the tags as an independent reader sees them and leaves the audio,
// the permission bits and the folder otherwise as they were.
TEST(MvTagFile, SaveWritesTagsAndKeepsTheAudio) {
    const char kNewArtist[] = "Mot\xC3\xB6rhead";
    for (const char* fixture : {"x.mp3", "x.flac"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        // fixture + 2 skips "x.", giving song.mp3 or song.flac.
        const std::string path = copyFixture(dir, fixture, std::string("song.") + (fixture + 2));
        // A mode of 0640 is set first so the saved file can be checked to keep it.
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        const std::string md5 = md5OfAudio(path);
        ASSERT_FALSE(md5.empty());

        LogCapture log;
        MvTagFile tf;
        ASSERT_TRUE(tf.open(MvString(path.c_str())));
        ASSERT_TRUE(tf.writeField(kTagArtist, MvString(kNewArtist)));
        ASSERT_TRUE(tf.writeField(kTagTitle, MvString("Ace of Spades")));
        ASSERT_TRUE(tf.writeField(kTagYear, MvString("1980")));
        ASSERT_TRUE(tf.save());
        EXPECT_TRUE(log.contains("tag: after saving OK"));

        const auto tags = probeTags(path);
        EXPECT_EQ(tags.count("artist") ? tags.at("artist") : "", kNewArtist);
        EXPECT_EQ(tags.count("title") ? tags.at("title") : "", "Ace of Spades");
        EXPECT_EQ(tags.count("date") ? tags.at("date") : "", "1980");
        EXPECT_EQ(tags.count("album") ? tags.at("album") : "", kAlbum);
        EXPECT_EQ(md5OfAudio(path), md5);

        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a copy was left behind";

        // The open file reads the saved file; its cover is still there.
        EXPECT_EQ(field(tf, kTagYear), "1980");
        EXPECT_FALSE(coverBytes(tf).empty());
        MvTagFile again;
        ASSERT_TRUE(again.open(MvString(path.c_str())));
        EXPECT_EQ(field(again, kTagArtist), kNewArtist);
        EXPECT_EQ(field(again, kTagComment), kComment);
    }
}

// The link holds a relative target, resolved within dir. After saving, the link is still a link
// and the real file holds the new album.
TEST(MvTagFile, SaveThroughALinkReplacesItsDestination) {
    TempDir dir;
    const std::string real = copyFixture(dir, "x.flac", "real.flac");
    ASSERT_EQ(::symlink("real.flac", dir.file("link.flac").c_str()), 0);
    MvTagFile tf;
    ASSERT_TRUE(tf.open(MvString(dir.file("link.flac").c_str())));
    ASSERT_TRUE(tf.writeField(kTagAlbum, MvString("Linked")));
    ASSERT_TRUE(tf.save());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.flac")));
    MvTagFile back;
    ASSERT_TRUE(back.open(MvString(real.c_str())));
    EXPECT_EQ(field(back, kTagAlbum), "Linked");
}

TEST(MvTagFile, FailedSaveLeavesTheFileAsItWas) {
    // The file vanished after open: nothing is made in its place.
    {
        TempDir dir;
        const std::string path = copyFixture(dir, "x.mp3", "gone.mp3");
        LogCapture log;
        MvTagFile tf;
        ASSERT_TRUE(tf.open(MvString(path.c_str())));
        ASSERT_TRUE(tf.writeField(kTagTitle, MvString("x")));
        ASSERT_EQ(::unlink(path.c_str()), 0);
        EXPECT_FALSE(tf.save());
        EXPECT_TRUE(log.contains("tag: after saving NOT ok"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
    }

    // A read-only folder. Root writes anywhere, so the save runs as an ordinary user then.
    TempDir dir;
    const std::string folder = dir.file("ro");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/song.mp3";
    std::filesystem::copy_file(Fixtures::get().path("x.mp3"), path);
    const std::string before = readFileBytes(path);
    // The parent is 0755 so another user can reach the folder, and the file is 0666 so it is
    // writable. The folder is 0555, so no entry can be made in it. The save must fail and leave
    // the bytes and the single entry as they were.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    // Each failing step returns its own code (1 to 4), so the child's exit status says which one
    // broke; 0 means every check passed.
    auto attempt = [&]() -> int {
        LogCapture log;
        MvTagFile tf;
        if (!tf.open(MvString(path.c_str()))) return 1;
        if (!tf.writeField(kTagArtist, MvString("Nobody"))) return 2;
        if (tf.save()) return 3;
        if (!log.contains("tag: after saving NOT ok")) return 4;
        return 0;
    };
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group is set before the user, since once the user is dropped the group can no
            // longer be changed. Exit code 10 marks a failed drop. _exit ends the child without
            // running the exit-time cleanup inherited from the parent.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
            ::_exit(attempt());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        EXPECT_EQ(attempt(), 0);
    }
    EXPECT_EQ(readFileBytes(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    ::chmod(folder.c_str(), 0755);
}

TEST(MvTagFile, SizeOfAHugeFileSaturates) {
    TempDir dir;
    const std::string path = copyFixture(dir, "sine.wav", "huge.wav");
    // A sparse tail takes no disk space.
    std::filesystem::resize_file(path, 3ull << 30);
    MvTagFile tf;
    ASSERT_TRUE(tf.open(MvString(path.c_str())));
    int size = 0, rate = 0;
    ASSERT_TRUE(tf.getAudioProperties(&rate, nullptr, nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(rate, 44100);
    // The size saturates at the int maximum instead of wrapping, and the rate is still read from
    // the header.
    EXPECT_EQ(size, 2147483647);
}
