/*
 * Reads a track's tags, audio properties and cover picture through TagLib, and writes tag changes
 * back. open keeps one TagLib reference, for the file itself or for the audio file beside a ".cdg"
 * file, and fills artist and title, falling back to the file name when the tags have none.
 * writeField changes the open reference and records each change in pendingWrites_. save copies the
 * file to a hidden temporary beside it, applies the recorded changes to the copy, renames the copy
 * over the file and opens it again. The per-format reads pick the file's TagLib type by
 * dynamic_cast.
 */
#include "library/MvTagFile.h"

#include "common/MediaFileNames.h"
#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "platform/MvText.h"

#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apeproperties.h>
#include <taglib/apetag.h>
#include <taglib/aiffproperties.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asfproperties.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/flacproperties.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/trueaudioproperties.h>
#include <taglib/wavpackfile.h>
#include <taglib/wavpackproperties.h>
#include <taglib/wavproperties.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Longest text handed to TagLib, in UTF-8 bytes.
constexpr size_t kMaxTagBytes = 4095;


// The text as UTF-8, cut to at most max bytes without splitting a character.
std::string cutUtf8(std::string text, size_t max) {
    text.resize(utf8CutLength(text.data(), text.size(), max));
    return text;
}

TagLib::String toTagLib(const MvString& text) {
    // Every text written to a tag passes through here, so no tag text exceeds 4095 UTF-8 bytes.
    return TagLib::String(cutUtf8(text.toStdString(), kMaxTagBytes), TagLib::String::UTF8);
}

// toCString(true) yields the UTF-8 form.
MvString fromTagLib(const TagLib::String& text) { return MvString(text.toCString(true)); }

MvString decimal(unsigned value) { return MvString(std::to_string(value).c_str()); }

// The text of the first frame of that id in the ID3v2 tag; empty without one.
MvString firstFrameText(TagLib::ID3v2::Tag* tag, const char* id) {
    if (!tag) return MvString();
    const TagLib::ID3v2::FrameList& frames = tag->frameList(id);
    return frames.isEmpty() ? MvString() : fromTagLib(frames.front()->toString());
}

// The last comment whose description names neither iTunes nor CDDB data; false
// when there is none.
bool id3v2Comment(TagLib::ID3v2::Tag* tag, MvString* out) {
    if (!tag) return false;
    bool found = false;
    for (TagLib::ID3v2::Frame* frame : tag->frameList("COMM")) {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        if (!comment) continue;
        const TagLib::String description = comment->description().upper();
        // The description is upper-cased first so the match ignores case, and find gives -1 when
        // the text is absent. out is left untouched when no frame qualifies.
        if (description.find("ITUN") >= 0 || description.find("CDDB") >= 0) continue;
        *out = fromTagLib(comment->text());
        found = true;
    }
    return found;
}

// The first "APIC" frame's picture; empty when there is none.
TagLib::ByteVector id3v2Picture(TagLib::ID3v2::Tag* tag) {
    if (!tag) return {};
    const TagLib::ID3v2::FrameList& frames = tag->frameList("APIC");
    if (frames.isEmpty()) return {};
    auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
    return picture ? picture->picture() : TagLib::ByteVector();
}

// "COVER ART (FRONT)": a file name, a NUL byte, then the picture.
TagLib::ByteVector apePicture(TagLib::APE::Tag* tag) {
    if (!tag) return {};
    const TagLib::APE::ItemListMap& items = tag->itemListMap();
    const auto it = items.find("COVER ART (FRONT)");
    if (it == items.end()) return {};
    const TagLib::ByteVector value = it->second.binaryData();
    const char* bytes = value.data();
    const unsigned size = value.size();
    // Example: "front.jpg", a NUL, then the image bytes gives everything after that NUL. Data with
    // no NUL gives an empty picture.
    for (unsigned i = 0; i < size; ++i)
        if (bytes[i] == 0) return value.mid(i + 1);
    return {};
}

// Returns the bit depth for the TagLib property types that report one, and 0 for any other type,
// which getAudioProperties turns into 16.
int formatBitsPerSample(const TagLib::AudioProperties* props) {
    using namespace TagLib;
    if (auto* p = dynamic_cast<const FLAC::Properties*>(props)) return p->bitsPerSample();
    if (auto* p = dynamic_cast<const RIFF::WAV::Properties*>(props)) return p->bitsPerSample();
    if (auto* p = dynamic_cast<const RIFF::AIFF::Properties*>(props)) return p->bitsPerSample();
    if (auto* p = dynamic_cast<const MP4::Properties*>(props)) return p->bitsPerSample();
    if (auto* p = dynamic_cast<const ASF::Properties*>(props)) return p->bitsPerSample();
    if (auto* p = dynamic_cast<const APE::Properties*>(props)) return p->bitsPerSample();
    if (auto* p = dynamic_cast<const WavPack::Properties*>(props)) return p->bitsPerSample();
    if (auto* p = dynamic_cast<const TrueAudio::Properties*>(props)) return p->bitsPerSample();
    return 0;
}

// Applies one field to a generic tag; false for a field that cannot be written.
bool applyField(TagLib::Tag* tag, MvTagField field, const MvString& text) {
    switch (field) {
    case kTagArtist: tag->setArtist(toTagLib(text)); return true;
    case kTagTitle: tag->setTitle(toTagLib(text)); return true;
    case kTagGenre: tag->setGenre(toTagLib(text)); return true;
    case kTagComment: tag->setComment(toTagLib(text)); return true;
    case kTagAlbum: tag->setAlbum(toTagLib(text)); return true;
    case kTagTrackNo:
    case kTagYear: {
        const int value = text.toInt();
        // A value of -1 from toInt leaves the field as it is and still counts as written.
        if (value == -1) return true;
        if (field == kTagTrackNo)
            tag->setTrack(static_cast<unsigned>(value));
        else
            tag->setYear(static_cast<unsigned>(value));
        return true;
    }
    // The file name is not a tag, so it is accepted without a change, and writeField does not
    // record it.
    case kTagFileName: return true;
    // Fields not listed here, such as kTagBpm and kTagKey, make writeField fail.
    default: return false;
    }
}

// Copies until read reports end of file. A call interrupted by a signal is retried, and a short
// write continues from where it stopped; any other error gives false.
bool copyFileBytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

class TagLibLogListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String& message) override {
        // to8Bit(true) gives UTF-8. Trailing line ends are cut so the logged text does not end in
        // a line break.
        std::string text = message.to8Bit(true);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        debugLog("tag: %s", text.c_str());
    }
};

}  // namespace

void installTagLibDebugListener() {
    static std::once_flag once;
    // Runs once per process however many threads call it. The listener is static, so the pointer
    // TagLib keeps stays valid.
    std::call_once(once, [] {
        static TagLibLogListener listener;
        TagLib::setDebugListener(&listener);
    });
}

void readTagText(const TagLib::FileRef* ref, MvTagField field, MvString* out) {
    if (!out) return;
    *out = MvString();
    if (!ref || !ref->file()) return;
    TagLib::File* file = ref->file();
    TagLib::Tag* tag = file->tag();
    if (!tag) return;
    // Only MPEG and MP4 files get the BPM, key and filtered-comment reads below; both pointers are
    // null for other types.
    auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
    auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file);
    switch (field) {
    case kTagArtist: *out = fromTagLib(tag->artist()); break;
    case kTagTitle: *out = fromTagLib(tag->title()); break;
    case kTagAlbum: *out = fromTagLib(tag->album()); break;
    case kTagGenre: *out = fromTagLib(tag->genre()); break;
    case kTagTrackNo:
        // 0 is the unset value, so it reads as empty.
        if (tag->track() >= 1) *out = decimal(tag->track());
        break;
    case kTagYear:
        if (tag->year() >= 1) *out = decimal(tag->year());
        break;
    case kTagBpm:
        if (mpeg) {
            *out = firstFrameText(mpeg->ID3v2Tag(false), "TBPM");
        } else if (mp4 && mp4->tag()) {
            const TagLib::MP4::Item item = mp4->tag()->item("tmpo");
            if (item.isValid() && item.toInt() >= 1) *out = decimal(static_cast<unsigned>(item.toInt()));
        }
        break;
    case kTagKey:
        if (mpeg) {
            *out = firstFrameText(mpeg->ID3v2Tag(false), "TKEY");
        } else if (mp4 && mp4->tag()) {
            TagLib::MP4::Tag* mp4Tag = mp4->tag();
            // The plain "initialkey" item is preferred; otherwise the iTunes free-form item of
            // that name is tried.
            const char* key = mp4Tag->contains("initialkey") ? "initialkey" : "----:com.apple.iTunes:initialkey";
            if (mp4Tag->contains(key)) {
                const TagLib::StringList values = mp4Tag->item(key).toStringList();
                if (!values.isEmpty()) *out = fromTagLib(values.front());
            }
        }
        break;
    case kTagComment:
        // MPEG files take the filtered ID3v2 comment. The generic comment is used when none
        // qualifies, and for every other type.
        if (!mpeg || !id3v2Comment(mpeg->ID3v2Tag(false), out)) *out = fromTagLib(tag->comment());
        break;
    default: break;
    }
}

int genreIndexFromName(const MvString& name) {
    if (name.isEmpty()) return -1;
    const int index = TagLib::ID3v1::genreIndex(toTagLib(name));
    // Only 0 to 254 is taken as a genre index; anything else gives -1.
    return index >= 0 && index < 255 ? index : -1;
}

MvString formatArtistTitle(const MvString& artist, const MvString& title) {
    // Example: "A" and "B" give "A - B"; an empty title gives "A", and an empty artist gives "B".
    if (title.isEmpty()) return artist;
    if (artist.isEmpty()) return title;
    return artist + MvString(" - ") + title;
}

MvTagFile::MvTagFile() = default;
MvTagFile::~MvTagFile() = default;

void MvTagFile::close() {
    fileRef.reset();
    isOpen = false;
    pendingWrites_.clear();
    fileBytes_ = -1;
}

void MvTagFile::openTagLib() {
    // Opens with audio properties read at Average accuracy. A reference TagLib cannot use is
    // dropped, so fileRef is either usable or null.
    fileRef = std::make_unique<TagLib::FileRef>(tagPath_.c_str(), true, TagLib::AudioProperties::Average);
    if (fileRef->isNull()) {
        debugLog("tag: TagLib cannot read '%s'", tagPath_.c_str());
        fileRef.reset();
        return;
    }
    const TagLib::AudioProperties* props = fileRef->audioProperties();
    // Missing audio is only logged; the reference is kept for its tags.
    if (!props || props->sampleRate() <= 0) debugLog("tag: TagLib finds no audio in '%s'", tagPath_.c_str());
}

bool MvTagFile::open(const MvString& newPath) {
    installTagLibDebugListener();
    // close drops any earlier reference and unsaved writes before the fields are reset.
    close();
    path = newPath;
    baseName = MvString();
    artist = MvString();
    title = MvString();
    tagPath_.clear();

    // Only regular files reach TagLib: its reads block forever on a FIFO and never end
    // on a device.
    struct stat st{};
    const std::string pathText = newPath.toStdString();
    bool regular = MvFileSystem::isRegularFile(pathText.c_str(), &st);
    // A path ending in "$" is accepted even when it is not a regular file. It gets no TagLib
    // reference, and its names come from the file name below.
    if (!regular && !newPath.endsWith(MvString("$"))) return false;
    baseName = newPath.getName();

    tagPath_ = pathText;
    // A ".cdg" file, in any letter case, is read through the ".mp3" of the same stem, else the
    // ".wav", else a ".mp3" path that may not exist. regular and st then describe that file, so
    // fileBytes_ holds its size.
    if (newPath.getExt().compareNoCase(MvString("cdg")) == 0) {
        const MvString stem = newPath.getPathAndName();
        MvString source = findFileWithExtNoCase(stem, "mp3");
        if (source.isEmpty()) source = findFileWithExtNoCase(stem, "wav");
        if (source.isEmpty()) source = stem + MvString(".mp3");
        tagPath_ = source.toStdString();
        regular = MvFileSystem::isRegularFile(tagPath_.c_str(), &st);
    }
    if (regular) {
        fileBytes_ = st.st_size;
        openTagLib();
    }

    readTagText(fileRef.get(), kTagArtist, &artist);
    readTagText(fileRef.get(), kTagTitle, &title);
    // Example: baseName "A - B" has " - " at index 1, so artist is "A" and title starts at 4,
    // giving "B". With no " - ", the whole name is the title.
    if (artist.isEmpty() && title.isEmpty()) {
        const int dash = baseName.find(MvString(" - "));
        if (dash >= 0) {
            artist = baseName.left(dash);
            title = baseName.substring(dash + 3, -1);
        } else {
            title = baseName;
        }
    }
    // isOpen is set even when no TagLib reference was made; the names then come from the file
    // name.
    isOpen = true;
    return true;
}

bool MvTagFile::readField(MvTagField field, MvString* out) {
    if (!out) return true;
    switch (field) {
    case kTagArtist:
    case kTagTitle:
        // While open, artist and title come from the values open filled, including the file-name
        // fallback, and writeField does not update them.
        if (isOpen)
            *out = field == kTagArtist ? artist : title;
        else
            readTagText(fileRef.get(), field, out);
        break;
    case kTagBpm:
    case kTagGenre:
    case kTagKey:
    case kTagComment:
    case kTagAlbum:
    case kTagTrackNo:
    case kTagYear: readTagText(fileRef.get(), field, out); break;
    case kTagFileName: *out = path; break;
    default: *out = MvString(); break;
    }
    return true;
}

bool MvTagFile::writeField(MvTagField field, const MvString& text) {
    if (!fileRef || !fileRef->tag()) return false;
    // The change goes into the open reference at once, so reads see it before save.
    if (!applyField(fileRef->tag(), field, text)) return false;
    if (field != kTagFileName) pendingWrites_.emplace_back(field, text);
    return true;
}

bool MvTagFile::save() {
    if (!fileRef) return false;

    // A link keeps being a link: its destination gets the new file.
    std::string target = tagPath_;
    // realpath resolves links. When it fails, the path as given is used, and the regular-file
    // check decides.
    if (char* resolved = ::realpath(tagPath_.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    struct stat st{};
    bool ok = MvFileSystem::isRegularFile(target.c_str(), &st);

    // The copy sits beside the file, hidden, and keeps its extension so that TagLib
    // takes it for the same kind of file.
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    // Example: "/m/song.mp3" gives "/m/.song.mp3.tagsave-XXXXXX.mp3". mkostemps replaces the six
    // X's and leaves the last ext.size() bytes (4 here) untouched. A bare name puts the temporary
    // in the current folder.
    std::string temp = (slash == std::string::npos ? std::string() : folder) + "." + name + ".tagsave-XXXXXX" + ext;

    int out = -1;
    if (ok) {
        out = ::mkostemps(temp.data(), static_cast<int>(ext.size()), O_CLOEXEC);
        ok = out >= 0;
        // An empty temp means no file was made, so nothing is unlinked below.
        if (!ok) temp.clear();
    } else {
        temp.clear();
    }
    if (ok) {
        const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        // The copy takes the original's permission bits.
        ok = in >= 0 && copyFileBytes(in, out) && ::fchmod(out, st.st_mode & 07777) == 0;
        if (in >= 0) ::close(in);
        // close runs even after a failed copy, and a failed close also fails the save.
        ok = ::close(out) == 0 && ok;
    }
    if (ok) {
        try {
            // The copy is opened without audio properties, and every recorded change is applied to
            // it again in order, because the changes in fileRef belong to the old file.
            TagLib::FileRef copy(temp.c_str(), false);
            ok = !copy.isNull() && copy.tag();
            for (size_t i = 0; ok && i < pendingWrites_.size(); ++i)
                ok = applyField(copy.tag(), pendingWrites_[i].first, pendingWrites_[i].second);
            ok = ok && copy.save();
        } catch (...) {
            ok = false;
        }
    }
    if (ok) {
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        // The copy is flushed to disk before the rename, so the file that replaces the target
        // holds its data.
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
    }
    // rename replaces the target in one step. On any earlier failure the target is untouched, and
    // the temporary, if one was made, is removed.
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok && !temp.empty()) ::unlink(temp.c_str());

    if (!ok) {
        debugLog("tag: after saving NOT ok");
        return false;
    }
    debugLog("tag: after saving OK");
    // The old reference reads the replaced file; read the new one from now on.
    pendingWrites_.clear();
    // The size is read again from tagPath_, through any link.
    fileBytes_ = ::stat(tagPath_.c_str(), &st) == 0 ? st.st_size : -1;
    // If TagLib cannot read the saved file, fileRef ends null and save still returns true.
    openTagLib();
    return true;
}

bool MvTagFile::getAudioProperties(int* sampleRate, int* channels, int* bitsPerSample, int* bitRate, int* lengthMs,
                                   int* fileSize) {
    if (!fileRef) return false;
    // These outputs start at -1, so a file without audio leaves them at -1; bitsPerSample is
    // written only on success.
    for (int* out : {sampleRate, channels, bitRate, lengthMs, fileSize})
        if (out) *out = -1;
    const TagLib::AudioProperties* props = fileRef->audioProperties();
    // A sample rate of 0 or less counts as no audio.
    if (!props || props->sampleRate() <= 0) return false;
    if (sampleRate) *sampleRate = props->sampleRate();
    if (channels) *channels = props->channels();
    if (bitsPerSample) {
        const int bits = formatBitsPerSample(props);
        *bitsPerSample = bits > 0 ? bits : 16;
    }
    if (bitRate) *bitRate = props->bitrate();
    // Lengths of 2147483 seconds or more give INT_MAX instead of overflowing the product.
    if (lengthMs) *lengthMs = props->lengthInSeconds() >= INT_MAX / 1000 ? INT_MAX : props->lengthInSeconds() * 1000;
    // An unknown size stays -1, and a size past INT_MAX reads as INT_MAX.
    if (fileSize) *fileSize = fileBytes_ > INT_MAX ? INT_MAX : static_cast<int>(fileBytes_);
    return true;
}

// On success *data holds a copy made with new[], which the caller owns and frees with delete[];
// size may be null.
bool MvTagFile::getCoverArt(uint8_t** data, int* size) {
    if (size) *size = 0;
    if (!data) return false;
    *data = nullptr;
    if (!fileRef || !fileRef->file()) return false;

    TagLib::File* file = fileRef->file();
    TagLib::ByteVector picture;
    // Sources by type: MPEG tries ID3v2 then APE; FLAC tries its own pictures then ID3v2; MP4
    // takes the first "covr"; ASF takes the first "WM/Picture" if valid; APE, MPC and WavPack use
    // their APE tag. Other types have none.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        picture = id3v2Picture(mpeg->ID3v2Tag(false));
        if (picture.isEmpty()) picture = apePicture(mpeg->APETag(false));
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        TagLib::MP4::Tag* tag = mp4->tag();
        if (tag && tag->contains("covr")) {
            const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
            if (!covers.isEmpty()) picture = covers.front().data();
        }
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        const TagLib::List<TagLib::FLAC::Picture*> pictures = flac->pictureList();
        if (!pictures.isEmpty()) picture = pictures.front()->data();
        if (picture.isEmpty()) picture = id3v2Picture(flac->ID3v2Tag(false));
    } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) {
        TagLib::ASF::Tag* tag = asf->tag();
        if (tag && tag->attributeListMap().contains("WM/Picture")) {
            const TagLib::ASF::AttributeList& list = tag->attributeListMap()["WM/Picture"];
            if (!list.isEmpty()) {
                const TagLib::ASF::Picture p = list.front().toPicture();
                if (p.isValid()) picture = p.picture();
            }
        }
    } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) {
        picture = apePicture(ape->APETag(false));
    } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(file)) {
        picture = apePicture(mpc->APETag(false));
    } else if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(file)) {
        picture = apePicture(wv->APETag(false));
    }
    // Pictures larger than INT_MAX bytes are refused, since size is an int.
    if (picture.isEmpty() || picture.size() > static_cast<unsigned>(INT_MAX)) return false;

    // A failed allocation returns false rather than throwing.
    uint8_t* bytes = new (std::nothrow) uint8_t[picture.size()];
    if (!bytes) return false;
    std::memcpy(bytes, picture.data(), picture.size());
    *data = bytes;
    if (size) *size = static_cast<int>(picture.size());
    return true;
}
