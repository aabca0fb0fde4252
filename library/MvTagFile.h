// MvTagFile: the tags, audio properties and cover picture of one media file, read and
// written over TagLib.
//
// Each user owns its own MvTagFile (the database worker, the tag editor, the image
// cache's loader, the jog wheel, the background image node), and one thread uses it at
// a time: TagLib objects are never shared between threads.
//
//     MvTagFile tf;
//     if (tf.open(path)) {
//         MvString artist;
//         tf.readField(kTagArtist, &artist);
//         tf.writeField(kTagYear, MvString("1999"));
//         tf.save();   // the file is rewritten as a whole copy, then renamed over it
//     }
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/MvString.h"
#include "library/MvTrackDetails.h"

namespace TagLib {
class FileRef;
}

class MvTagFile {
public:
    MvTagFile();
    ~MvTagFile();
    MvTagFile(const MvTagFile&) = delete;
    MvTagFile& operator=(const MvTagFile&) = delete;

    // Opens a media file. False (and not open) only when the path names no regular file
    // and does not end with "$"; a FIFO, a device or a folder counts as missing. A
    // ".cdg" file reads the tags of its audio partner (the same name with ".mp3", else
    // ".wav", in any letter case, an exact match first). When TagLib cannot read the
    // file, the file is open all the same: artist and title come from the file name
    // ("Artist - Title"), every other read is empty and there are no audio properties.
    bool open(const MvString& path);
    // Deletes the TagLib file and clears isOpen; unsaved writes are dropped.
    void close();

    // One tag text; always true. "arti" and "titl" give the texts read at open, "fnam"
    // the path given to open, "numb" and "time" nothing.
    bool readField(MvTagField field, MvString* out);
    // Changes one field in memory (the file changes only through save). The text goes
    // to TagLib as UTF-8, cut to at most 4095 bytes at a character boundary. Track and
    // year are read as decimal integers (0 when no number); -1 leaves them as they are.
    // False when no file is open, TagLib has no tag for it, or the field is not
    // writable ("numb", "bpmt", "time", "pkey").
    bool writeField(MvTagField field, const MvString& text);
    // Writes the changed tags: a copy of the file in its folder gets them, and only when
    // TagLib saved the copy is it renamed over the file (keeping its permission bits).
    // On any failure the copy is removed and the file stays byte for byte as it was.
    // Logs "tag: after saving OK" or "tag: after saving NOT ok".
    bool save();

    // Sample rate (Hz), channels, bits per sample (the format's own, 16 when it has
    // none), bit rate (kbit/s), length (TagLib's whole seconds × 1000) and the file's
    // size in bytes (saturated at 2147483647). Every output may be null. False when no
    // file is open or TagLib found no audio in it (the outputs but the bit depth are -1).
    bool getAudioProperties(int* sampleRate, int* channels, int* bitsPerSample, int* bitRate, int* lengthMs,
                            int* fileSize);

    // The first cover picture of the file, exactly as stored (JPEG, PNG, ...). *data
    // receives a new[] array the caller delete[]s, *size (when given) its length.
    // False, *data null and *size 0, when there is no picture or no open file.
    bool getCoverArt(uint8_t** data, int* size);

    bool isOpen = false;
    MvString path;      // the path given to open
    MvString baseName;  // the file name without folder and extension
    MvString artist;    // read at open, or taken from the file name
    MvString title;     // read at open, or taken from the file name
    std::unique_ptr<TagLib::FileRef> fileRef;  // null when TagLib could not be asked

private:
    void openTagLib();

    std::string tagPath_;    // the file TagLib reads (the audio partner of a ".cdg")
    long long fileBytes_ = -1;  // its size at open
    std::vector<std::pair<MvTagField, MvString>> pendingWrites_;  // replayed on the copy at save
};

// One field straight from the file: empty when the reference, its file or its tag is
// missing. "arti", "titl", "albm", "genr", "trck", "year" from the generic tag; "bpmt"
// and "pkey" from ID3v2 "TBPM"/"TKEY" (MPEG) or "tmpo"/"initialkey" (MP4); "comm" from
// the last ID3v2 comment not described as iTunes or CDDB data, else the generic tag.
void readTagText(const TagLib::FileRef* ref, MvTagField field, MvString* out);

// The index of the name in the ID3v1 genre list (exact spelling), -1 when it is not
// there or empty.
int genreIndexFromName(const MvString& name);

// "Artist - Title"; the artist or the title alone when the other is empty.
MvString formatArtistTitle(const MvString& artist, const MvString& title);

// Sends TagLib's own complaints about malformed files to debugLog ("tag: TagLib: ...").
// Called by the first open; harmless to call again.
void installTagLibDebugListener();
