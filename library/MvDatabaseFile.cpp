// database.xml: the music library and its track lists on disk.
#include <libxml/parser.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "common/MvUtils.h"
#include "common/MvXml.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "platform/MvPaths.h"
#include "platform/MvText.h"

namespace {

// Longest text written: what the reader keeps of it (8191 bytes) and at most 4094
// UTF-16 units, never cutting a character.
constexpr int kMaxTextUnits = 4094;
// The same byte limit cuts text on reading and on writing, so a saved text reads back as it was
// written.
constexpr size_t kMaxTextBytes = 8191;
constexpr size_t kMaxListNameBytes = 4095;

// ---- attribute values ----
// A SAX2 value is the bytes [begin, end), not NUL-terminated.

struct Value {
    const char* begin;
    const char* end;
    size_t size() const { return size_t(end - begin); }
};

// The value as a NUL-terminated text of at most 63 bytes (numbers, words, colours).
struct ShortText {
    // Longer values are cut at 63 bytes, which can cut a long number short before it is held to
    // range.
    explicit ShortText(Value v) {
        const size_t n = std::min(v.size(), sizeof(text) - 1);
        std::memcpy(text, v.begin, n);
        text[n] = 0;
    }
    char text[64];
};

// atoi's and atof's rules (the leading number, 0 without one), held to the range.
int64_t readInt64(Value v) { return int64_t(leadingInteger(ShortText(v).text, INT64_MIN, INT64_MAX)); }
int readInt(Value v) { return int(leadingInteger(ShortText(v).text, INT_MIN, INT_MAX)); }
float readFloat(Value v) { return float(leadingDouble(ShortText(v).text)); }
bool readBool(Value v) { return isTrueWord(ShortText(v).text); }

// The first 8191 bytes of the value, never cutting a character; one allocation.
MvString readText(Value v) { return MvString(v.begin, utf8CutLength(v.begin, v.size(), kMaxTextBytes)); }

// 24 bytes hold any int64 (at most 20 characters). to_chars writes no NUL, so the text is appended
// by its end pointer.
void appendInt(std::string& out, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    out.append(buf, res.ptr);
}

// Fixed notation with four decimals: 128.5 is written as 128.5000. A failed conversion writes
// 0.0000, so the attribute still reads as a number.
void appendReal(std::string& out, float v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), double(v), std::chars_format::fixed, 4);
    if (res.ec != std::errc()) {
        out += "0.0000";
        return;
    }
    out.append(buf, res.ptr);
}

// A text as written: cut to what reads back whole, then escaped.
std::string textForFile(const MvString& text, int maxUnits, size_t maxBytes) {
    // Example: a 5000-unit title is cut to 4094 units, or to 4093 when unit 4094 is a high
    // surrogate. The UTF-8 is then cut on a character boundary at maxBytes. Escaping comes last,
    // so a cut never splits an entity.
    int units = std::min(text.length(), maxUnits);
    if (units > 0 && units < text.length() && text.text[units - 1] >= 0xD800 && text.text[units - 1] <= 0xDBFF)
        --units;  // never half a surrogate pair
    std::string utf8 = units < text.length() ? text.left(units).toStdString() : text.toStdString();
    utf8.resize(utf8CutLength(utf8.data(), utf8.size(), maxBytes));
    return escapeXMLText(std::string_view(utf8));
}

// Each attribute ends with a space, so a track line ends with "... " before "/>".
void appendAttr(std::string& line, const char* name, std::string_view value) {
    line += name;
    line += "=\"";
    line += value;
    line += "\" ";
}
void appendIntAttr(std::string& line, const char* name, int64_t v) {
    line += name;
    line += "=\"";
    appendInt(line, v);
    line += "\" ";
}
void appendRealAttr(std::string& line, const char* name, float v) {
    line += name;
    line += "=\"";
    appendReal(line, v);
    line += "\" ";
}

// The position in this array is the index into tags, and the same name is used for writing and
// reading.
const char* const kTagNames[kTagFieldCount] = {"numb", "arti", "titl", "bpmt", "time", "genr",
                                               "pkey", "comm", "albm", "trck", "year", "fnam"};

// Attributes of "track", found by name in one pass over the element's attributes.
enum TrackAttr {
    // Consecutive values let readTrack test tags, cues and loops by range. kAttrLoop1In + 2i is
    // loop i's in point and the next value its out point. kAttrUnknown, at 0, marks names that are
    // skipped.
    kAttrUnknown = 0,
    kAttrId,
    kAttrTag0,  // .. kAttrTag0 + 11
    kAttrBpm = kAttrTag0 + kTagFieldCount,
    kAttrSuggestedBpm,
    kAttrDurationMs,
    kAttrDuration,
    kAttrPgain,
    kAttrPitchKey,
    kAttrEql,
    kAttrEqm,
    kAttrEqh,
    kAttrCurrentCue,
    kAttrCue1,  // .. kAttrCue1 + 9
    kAttrCueIn = kAttrCue1 + MvTrackDetails::kCueCount,
    kAttrCueOut,
    kAttrCueInUser,
    kAttrCueOutUser,
    kAttrLoop1In,  // in, out, in, out ... for five loops
    kAttrSize = kAttrLoop1In + 2 * MvTrackDetails::kLoopCount,
    kAttrGnr1,
    kAttrGnr2,
    kAttrGnr3,
    kAttrHid,
    kAttrHighlight,
    kAttrMediaType,
    kAttrImgUrl,
    kAttrIsNew,
    kAttrExplicit,
    kAttrRating,
    kAttrPlayCount,
    kAttrBitRate,
    kAttrBitDepth,
    kAttrSr,
    kAttrCh,
    kAttrDtAdded,
    kAttrDtPlayed,
};

// The map holds string_views, so the names built at run time live in the static array, sized to
// exactly the cue and loop names. The map is built once on first use.
const std::unordered_map<std::string_view, int>& trackAttrNames() {
    static const std::unordered_map<std::string_view, int> names = [] {
        static std::string made[2 * MvTrackDetails::kLoopCount + MvTrackDetails::kCueCount];
        std::unordered_map<std::string_view, int> m = {
            {"id", kAttrId},
            {"bpm", kAttrBpm},
            {"suggested_bpm", kAttrSuggestedBpm},
            {"duration_ms", kAttrDurationMs},
            {"duration", kAttrDuration},
            {"pgain", kAttrPgain},
            {"pitch_key", kAttrPitchKey},
            {"eql", kAttrEql},
            {"eqm", kAttrEqm},
            {"eqh", kAttrEqh},
            {"currentcue", kAttrCurrentCue},
            {"cue_in", kAttrCueIn},
            {"cue_out", kAttrCueOut},
            {"cue_in_user", kAttrCueInUser},
            {"cue_out_user", kAttrCueOutUser},
            {"size", kAttrSize},
            {"gnr1", kAttrGnr1},
            {"gnr2", kAttrGnr2},
            {"gnr3", kAttrGnr3},
            {"hid", kAttrHid},
            {"highlightColor", kAttrHighlight},
            {"mediatype", kAttrMediaType},
            {"imgurl", kAttrImgUrl},
            {"isnew", kAttrIsNew},
            {"explicit", kAttrExplicit},
            {"rating", kAttrRating},
            {"playCount", kAttrPlayCount},
            {"bitRate", kAttrBitRate},
            {"bitDepth", kAttrBitDepth},
            {"sr", kAttrSr},
            {"ch", kAttrCh},
            {"dtAdded", kAttrDtAdded},
            {"dtPlayed", kAttrDtPlayed},
        };
        for (int i = 0; i < kTagFieldCount; ++i) m[kTagNames[i]] = kAttrTag0 + i;
        int k = 0;
        for (int i = 0; i < MvTrackDetails::kCueCount; ++i) {
            made[k] = "cue" + std::to_string(i + 1);
            m[made[k++]] = kAttrCue1 + i;
        }
        for (int i = 0; i < MvTrackDetails::kLoopCount; ++i) {
            made[k] = "loop" + std::to_string(i + 1) + "_in";
            m[made[k++]] = kAttrLoop1In + 2 * i;
            made[k] = "loop" + std::to_string(i + 1) + "_out";
            m[made[k++]] = kAttrLoop1In + 2 * i + 1;
        }
        return m;
    }();
    return names;
}

// Keeps the unreadable file beside the one the next save writes.
std::string keepBrokenFile(const std::string& path) {
    // The name is the path plus ".broken-" and a UTC stamp to the second. A second failure in the
    // same second overwrites the earlier copy. An empty result means no copy was kept.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &tm);
    const std::string kept = path + ".broken-" + stamp;
    std::error_code ec;
    std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        debugLog("error: could not keep the unreadable database as '%s': %s", kept.c_str(), ec.message().c_str());
        // What the copy got as far as (a full disk) is a fraction of the library under a
        // name that says it is the whole file: it goes.
        std::error_code removed;
        std::filesystem::remove(kept, removed);
        return std::string();
    }
    debugLog("the unreadable database is kept as '%s'", kept.c_str());
    return kept;
}

}  // namespace

// The file lives in the Database folder under the data folder.
MvString MvMusicDatabase::getDatabaseFilePath() {
    return MvString((getDataFolder() + "/Database/database.xml").c_str());
}

// ---- writing ----------------------------------------------------------------------------------

void MvMusicDatabase::writeTrackLine(std::string& line, const MvTrackDetails& t) {
    // The line is reused across tracks, and assign clears the previous one. Values at their
    // "absent" meaning are left out, and readTrack gives them back: cues at 0 or below, loops
    // starting below 0, pgain unless valid, suggested_bpm at -1, and hid, mediatype and the gnr
    // fields below 0.
    line.assign("<track ");
    appendIntAttr(line, "id", t.id);
    for (int i = 0; i < kTagFieldCount; ++i)
        if (!t.tags[i].isEmpty()) appendAttr(line, kTagNames[i], textForFile(t.tags[i], kMaxTextUnits, kMaxTextBytes));
    appendRealAttr(line, "bpm", t.bpm);
    if (t.suggested_bpm != -1.0f) appendRealAttr(line, "suggested_bpm", t.suggested_bpm);
    appendIntAttr(line, "duration_ms", t.duration_ms);
    if (t.pgainValid) appendRealAttr(line, "pgain", t.pgain);
    appendIntAttr(line, "pitch_key", t.pitch_key);
    appendRealAttr(line, "eql", t.eql);
    appendRealAttr(line, "eqm", t.eqm);
    appendRealAttr(line, "eqh", t.eqh);
    // currentcue is written one higher (0 becomes "1"); readTrack maps 1..20 back to 0..19 and
    // anything else to 0.
    appendIntAttr(line, "currentcue", int64_t(t.currentcue) + 1);
    char name[24];
    for (int i = 0; i < MvTrackDetails::kCueCount; ++i) {
        if (t.cues[i] <= 0) continue;
        std::snprintf(name, sizeof(name), "cue%d", i + 1);
        appendIntAttr(line, name, t.cues[i]);
    }
    appendIntAttr(line, "cue_in", t.cue_in);
    appendIntAttr(line, "cue_out", t.cue_out);
    if (t.cue_in_user) appendAttr(line, "cue_in_user", "true");
    if (t.cue_out_user) appendAttr(line, "cue_out_user", "true");
    for (int i = 0; i < MvTrackDetails::kLoopCount; ++i) {
        if (t.loops[i].start < 0) continue;  // a loop from the track's first frame is a loop
        std::snprintf(name, sizeof(name), "loop%d_in", i + 1);
        appendIntAttr(line, name, t.loops[i].start);
        std::snprintf(name, sizeof(name), "loop%d_out", i + 1);
        appendIntAttr(line, name, t.loops[i].end);
    }
    appendIntAttr(line, "size", t.size);
    if (t.gnr1 >= 0) appendIntAttr(line, "gnr1", t.gnr1);
    if (t.gnr2 >= 0) appendIntAttr(line, "gnr2", t.gnr2);
    if (t.gnr3 >= 0) appendIntAttr(line, "gnr3", t.gnr3);
    if (t.hid > -1) appendIntAttr(line, "hid", t.hid);
    if (t.highlightColorValid) {
        char colour[16];
        // The colour is written with alpha 1; readTrack stores whatever alpha the text gives back.
        colourToText(t.highlightColor[0], t.highlightColor[1], t.highlightColor[2], 1.0f, colour, false);
        appendAttr(line, "highlightColor", colour);
    }
    if (t.mediatype > -1) appendIntAttr(line, "mediatype", t.mediatype);
    if (!t.imgurl.isEmpty()) appendAttr(line, "imgurl", textForFile(t.imgurl, kMaxTextUnits, kMaxTextBytes));
    appendAttr(line, "isnew", t.isnew ? "true" : "false");
    appendAttr(line, "explicit", t.explicit_ ? "true" : "false");
    if (t.rating > 0) appendRealAttr(line, "rating", t.rating);
    appendIntAttr(line, "playCount", t.playCount);
    if (t.bitRate > 0) appendIntAttr(line, "bitRate", t.bitRate);
    if (t.bitDepth > 0) appendIntAttr(line, "bitDepth", t.bitDepth);
    if (t.sr > 0) appendIntAttr(line, "sr", t.sr);
    if (t.ch > 0) appendIntAttr(line, "ch", t.ch);
    appendIntAttr(line, "dtAdded", t.dtAdded);
    appendIntAttr(line, "dtPlayed", t.dtPlayed);
    line += "/>\n";
}

// The whole file is built through one MvSafeFileWriter. The save counts as done only when commit
// succeeds, and a failing header or commit returns false.
bool MvMusicDatabase::saveXml(const MvString& path, bool withLists) {
    const std::string path8 = path.toStdString();
    MvSafeFileWriter out;
    if (!writeXMLHeader(out, path)) {
        debugLog("error saving db to '%s'", path8.c_str());
        return false;
    }
    out << "<database version=\"1\">\n<tracks>\n";
    {
        std::string line;
        line.reserve(2048);
        // One shared hold covers every track, so the tracks are written as one consistent set.
        MvLockShared hold(&lock);
        for (const auto& [id, t] : trackMap) {
            writeTrackLine(line, t);
            out.write(line.data(), std::streamsize(line.size()));
        }
    }
    out << "</tracks>\n";
    if (withLists) {
        // Every list's full rows go into the file. Only filtered lists are cleared:
        // clearing deselects the rows, and the selection is saved too.
        forEachRegisteredTrackList([](MvTrackList* list) {
            if (list->isFiltered()) list->clearFilter(true);
        });
        out << "<lists>\n";
        std::string text;
        // Lists that are not persistent are left out. Each list is written under a shared hold of
        // its own lock.
        forEachRegisteredTrackList([&](MvTrackList* list) {
            if (!list->isPersistent()) return;
            MvLockShared hold(&list->lock);
            text.assign("  <list name=\"");
            // List names have no unit limit, only the 4095-byte cut.
            text += textForFile(list->name, INT_MAX, kMaxListNameBytes);
            text += "\" type=\"";
            appendInt(text, list->type);
            text += "\" subtype=\"";
            appendInt(text, list->subtype);
            text += "\" cursor=\"";
            appendInt(text, list->cursor.load());
            text += "\">\n";
            for (const MvTrackListItem& item : list->items) {
                text += "    <item id=\"";
                appendInt(text, item.trackId);
                text += "\"";
                // ins appears only for selected rows and added only when positive, so absent
                // values read back as not selected and -1.
                if (item.selected) text += " ins=\"1\"";
                if (item.added > 0) {
                    text += " added=\"";
                    appendInt(text, item.added);
                    text += "\"";
                }
                text += "/>\n";
                // Rows are written out every 60000 bytes, so a long list never builds one huge
                // string.
                if (text.size() > 60000) {
                    out.write(text.data(), std::streamsize(text.size()));
                    text.clear();
                }
            }
            text += "  </list>\n";
            out.write(text.data(), std::streamsize(text.size()));
        });
        out << "</lists>\n";
    }
    out << "</database>\n";
    if (!out.commit()) {
        debugLog("error saving db to '%s'", path8.c_str());
        return false;
    }
    debugLog("db written OK");
    return true;
}

// ---- reading ----------------------------------------------------------------------------------

// The SAX2 reader of database.xml: each "track" record is built in place from the
// element's attributes and stored with others under one hold of the database's lock;
// each list's rows are appended a few thousand at a time under one hold of its lock.
struct MvDatabaseReader {
    // How many records, or rows, share one hold of a lock.
    static constexpr size_t kTrackBatch = 256;
    // Records and rows collect in these batches and are stored a batch at a time under one hold of
    // the lock.
    static constexpr size_t kRowBatch = 4096;

    MvMusicDatabase& db;
    MvTrackListFactory factory;
    void* context;

    // Depth numbering: 0 is the root, 1 is tracks or lists, 2 is track or list, 3 is item.
    int depth = 0;  // depth of the next element that starts
    // Only the first non-empty tracks element and the first lists element are read; repeats are
    // ignored.
    bool inRoot = false, inTracks = false, inLists = false, tracksDone = false, listsDone = false;
    int tracks = 0, lists = 0;
    std::vector<MvTrackDetails> batch;      // read, waiting to be stored
    std::vector<MvTrackDetails> withoutId;  // numbered once the whole file is read
    MvTrackList* list = nullptr;            // the list being filled
    int listCursor = -1;
    std::vector<MvTrackListItem> rows;      // its rows waiting to be appended
    bool trackOpen = false;                 // batch.back() waits for the end of its element
    bool itemOpen = false;                  // rows.back() waits for the end of its element

    // Attribute names are the parser's interned strings: one pointer per name. A small
    // cache from pointer to attribute spares the name's hashing for all but the first.
    struct CachedName {
        const xmlChar* name = nullptr;
        int attr = 0;
    };
    // 128 slots indexed by pointer bits above the lowest three. A different name that lands on the
    // same slot replaces it. Unknown names are cached too, as kAttrUnknown.
    CachedName nameCache[128];

    MvDatabaseReader(MvMusicDatabase& database, MvTrackListFactory f, void* c) : db(database), factory(f), context(c) {
        batch.reserve(kTrackBatch);
    }

    int trackAttr(const xmlChar* name) {
        CachedName& slot = nameCache[(reinterpret_cast<uintptr_t>(name) >> 3) & 127];
        const char* text = reinterpret_cast<const char*>(name);
        if (slot.name == name && std::strcmp(text, reinterpret_cast<const char*>(slot.name)) == 0) return slot.attr;
        const auto& names = trackAttrNames();
        const auto known = names.find(std::string_view(text));
        const int attr = known == names.end() ? kAttrUnknown : known->second;
        slot.name = name;
        slot.attr = attr;
        return attr;
    }

    void readTrack(int count, const xmlChar** attributes);
    void endTrack();
    void dropUnfinished();
    void storeBatch();
    void startList(int count, const xmlChar** attributes);
    void flushRows();
    void endList(bool whole);

    static void startElement(void* ctx, const xmlChar* localName, const xmlChar*, const xmlChar*, int,
                             const xmlChar**, int count, int, const xmlChar** attributes);
    static void endElement(void* ctx, const xmlChar* localName, const xmlChar*, const xmlChar*);
};

namespace {

// SAX2 gives five pointers per attribute: local name, prefix, URI, value start and value end.
Value attrValue(const xmlChar** attributes, int i) {
    return Value{reinterpret_cast<const char*>(attributes[5 * i + 3]), reinterpret_cast<const char*>(attributes[5 * i + 4])};
}

bool named(const xmlChar* name, const char* text) { return std::strcmp(reinterpret_cast<const char*>(name), text) == 0; }

}  // namespace

// The record is built in place at the batch's end and is only valid once endTrack sees its element
// close.
void MvDatabaseReader::readTrack(int count, const xmlChar** attributes) {
    MvTrackDetails& t = batch.emplace_back();
    // The values of absent attributes.
    int id = -1;
    t.pitch_key = -1;
    t.size = -1;
    t.mediatype = 0;
    t.bitRate = t.bitDepth = t.sr = t.ch = -1;
    // A record without dtAdded counts as added now.
    t.dtAdded = int64_t(std::time(nullptr));
    int durationMs = -1, duration = -1;
    bool durationMsFound = false, durationFound = false;

    for (int i = 0; i < count; ++i) {
        const int attr = trackAttr(attributes[5 * i]);
        if (attr == kAttrUnknown) continue;
        const Value value = attrValue(attributes, i);
        if (attr >= kAttrTag0 && attr < kAttrTag0 + kTagFieldCount) {
            t.tags[attr - kAttrTag0] = readText(value);
        } else if (attr >= kAttrCue1 && attr < kAttrCue1 + MvTrackDetails::kCueCount) {
            // Negative cue values are read as 0, which the writer then leaves out.
            t.cues[attr - kAttrCue1] = std::max(0, readInt(value));
        } else if (attr >= kAttrLoop1In && attr < kAttrLoop1In + 2 * MvTrackDetails::kLoopCount) {
            // Example: kAttrLoop1In + 3 is loop index 1, its end.
            MvTrackLoop& loop = t.loops[(attr - kAttrLoop1In) / 2];
            ((attr - kAttrLoop1In) % 2 ? loop.end : loop.start) = readInt(value);
        } else {
            switch (attr) {
                case kAttrId: id = readInt(value); break;
                case kAttrBpm: t.bpm = readFloat(value); break;
                case kAttrSuggestedBpm: t.suggested_bpm = readFloat(value); break;
                case kAttrDurationMs: durationMs = readInt(value), durationMsFound = true; break;
                case kAttrDuration: duration = readInt(value), durationFound = true; break;
                case kAttrPgain: t.pgain = readFloat(value), t.pgainValid = true; break;
                case kAttrPitchKey: t.pitch_key = readInt(value); break;
                case kAttrEql: t.eql = readFloat(value); break;
                case kAttrEqm: t.eqm = readFloat(value); break;
                case kAttrEqh: t.eqh = readFloat(value); break;
                case kAttrCurrentCue: {
                    const int c = readInt(value);
                    t.currentcue = c >= 1 && c <= 20 ? c - 1 : 0;
                    break;
                }
                case kAttrCueIn: t.cue_in = std::max(0, readInt(value)); break;
                case kAttrCueOut: t.cue_out = readInt(value); break;
                case kAttrCueInUser: t.cue_in_user = readBool(value); break;
                case kAttrCueOutUser: t.cue_out_user = readBool(value); break;
                case kAttrSize: t.size = readInt(value); break;
                case kAttrGnr1: t.gnr1 = readInt(value); break;
                case kAttrGnr2: t.gnr2 = readInt(value); break;
                case kAttrGnr3: t.gnr3 = readInt(value); break;
                case kAttrHid: t.hid = readInt(value); break;
                case kAttrHighlight: {
                    const MvColour c = colourFromText(ShortText(value).text);
                    t.highlightColor[0] = c.red;
                    t.highlightColor[1] = c.green;
                    t.highlightColor[2] = c.blue;
                    t.highlightColor[3] = c.alpha;
                    t.highlightColorValid = true;
                    break;
                }
                case kAttrMediaType: t.mediatype = std::max(0, readInt(value)); break;
                case kAttrImgUrl: t.imgurl = readText(value); break;
                case kAttrIsNew: t.isnew = readBool(value); break;
                case kAttrExplicit: t.explicit_ = readBool(value); break;
                case kAttrRating: t.rating = readFloat(value); break;
                case kAttrPlayCount: t.playCount = std::max(0, readInt(value)); break;
                case kAttrBitRate: t.bitRate = readInt(value); break;
                case kAttrBitDepth: t.bitDepth = readInt(value); break;
                case kAttrSr: t.sr = readInt(value); break;
                case kAttrCh: t.ch = readInt(value); break;
                case kAttrDtAdded: t.dtAdded = readInt64(value); break;
                case kAttrDtPlayed: t.dtPlayed = readInt64(value); break;
                default: break;
            }
        }
    }
    // duration_ms wins when it is positive. Otherwise duration counts in seconds, so "215" gives
    // 215000, while zero or negative values stay as they are. With neither attribute the result is
    // -1.
    if (durationMsFound && durationMs > 0)
        t.duration_ms = durationMs;
    else if (durationFound)
        t.duration_ms = duration > 0 ? duration * 1000 : duration;
    else
        t.duration_ms = -1;

    // An id at the top of the range counts as none, so that later ids cannot overflow.
    t.id = id < 0 || id == INT_MAX ? -1 : id;
    trackOpen = true;
}

// Records without an id wait in withoutId until the whole file is read, so their ids come above
// every id in the file. Full batches of 256 are stored here.
void MvDatabaseReader::endTrack() {
    trackOpen = false;
    if (batch.back().id < 0) {
        withoutId.push_back(std::move(batch.back()));  // numbered once the whole file is read
        batch.pop_back();
    } else if (batch.size() >= kTrackBatch) {
        storeBatch();
    }
}

void MvDatabaseReader::dropUnfinished() {
    // The parser reports an element whose start tag was cut before its end was found:
    // only elements that ended are kept.
    if (trackOpen) batch.pop_back();
    if (itemOpen) rows.pop_back();
    trackOpen = itemOpen = false;
}

void MvDatabaseReader::storeBatch() {
    if (batch.empty()) return;
    {
        // The id rule and the store see the same counter: both under this one hold.
        MvLockExclusive hold(&db.lock);
        for (MvTrackDetails& t : batch) {
            // An id at or below the counter takes the counter's next value, and higher ids are
            // kept as read. Example: with lastId 10, id 7 becomes 11 and id 50 stays 50, raising
            // maxIdRead to 50. This loop moves lastId only when it renumbers.
            if (t.id <= db.lastId) t.id = ++db.lastId;
            db.maxIdRead = std::max(db.maxIdRead, t.id);
            db.storeLocked(std::move(t), false);
        }
    }
    batch.clear();
}

// Names are cut to 8191 bytes on a character boundary. The cursor is kept until endList.
void MvDatabaseReader::startList(int count, const xmlChar** attributes) {
    MvString name;
    int type = -1, subtype = -1;
    listCursor = -1;
    for (int i = 0; i < count; ++i) {
        const xmlChar* n = attributes[5 * i];
        const Value v = attrValue(attributes, i);
        if (named(n, "name"))
            name = MvString(v.begin, utf8CutLength(v.begin, v.size(), kMaxTextBytes));
        else if (named(n, "type"))
            type = readInt(v);
        else if (named(n, "subtype"))
            subtype = readInt(v);
        else if (named(n, "cursor"))
            listCursor = readInt(v);
    }
    // With no factory, or a null list from it, the items under this list are skipped, because item
    // rows need r.list.
    list = factory ? factory(name, type, subtype, context) : nullptr;
    if (!list) return;  // its rows are passed over
    list->lock.lock();
    list->savedOrder.clear();
    list->lock.unlock();
}

void MvDatabaseReader::flushRows() {
    if (!list || rows.empty()) return;
    list->lock.lock();
    // Rows go in under one hold of the list's lock. changed is set after unlocking.
    for (const MvTrackListItem& row : rows) list->insertItem(row, -1, false, false);
    list->savedOrder.clear();
    list->lock.unlock();
    list->changed = true;
    rows.clear();
}

void MvDatabaseReader::endList(bool whole) {
    if (!list) return;
    flushRows();
    // A list cut off by a parse error keeps its rows but not its saved cursor.
    if (whole) list->setCursor(listCursor, true, true);
    list->notifyChanged();
    list = nullptr;
}

void MvDatabaseReader::startElement(void* ctx, const xmlChar* localName, const xmlChar*, const xmlChar*, int,
                                    const xmlChar**, int count, int, const xmlChar** attributes) {
    // d is this element's depth; the counter already counts the next one.
    auto& r = *static_cast<MvDatabaseReader*>(saxUserData(ctx));
    const int d = r.depth++;
    if (d == 0) {
        // Only a non-empty "database" root switches the reader on; with any other root nothing is
        // read.
        if (named(localName, "database") && !saxElementIsEmpty(ctx)) r.inRoot = true;
        return;
    }
    if (!r.inRoot) return;
    if (d == 1) {
        // Empty tracks or lists elements leave their flags off, so they can't hold records.
        if (saxElementIsEmpty(ctx)) return;
        if (!r.tracksDone && named(localName, "tracks")) r.inTracks = true;
        if (!r.listsDone && named(localName, "lists")) r.inLists = true;
    } else if (d == 2) {
        if (r.inTracks && named(localName, "track")) {
            r.readTrack(count, attributes);
            ++r.tracks;
        } else if (r.inLists && named(localName, "list")) {
            ++r.lists;
            r.list = nullptr;
            r.startList(count, attributes);
        }
    } else if (d == 3 && r.list && named(localName, "item")) {
        MvTrackListItem& item = r.rows.emplace_back();
        // Absent attributes read as -1; a row without an id still becomes a row.
        item.trackId = -1;
        item.added = -1;
        for (int i = 0; i < count; ++i) {
            const xmlChar* n = attributes[5 * i];
            const Value v = attrValue(attributes, i);
            if (named(n, "id"))
                item.trackId = readInt(v);
            else if (named(n, "ins"))
                item.selected = readBool(v);
            else if (named(n, "added"))
                item.added = readInt64(v);
        }
        r.itemOpen = true;
    }
}

void MvDatabaseReader::endElement(void* ctx, const xmlChar* localName, const xmlChar*, const xmlChar*) {
    auto& r = *static_cast<MvDatabaseReader*>(saxUserData(ctx));
    // After the decrement, d is the closing element's depth in startElement's numbering.
    const int d = --r.depth;
    if (!r.inRoot) return;
    if (d == 1) {
        if (r.inTracks && named(localName, "tracks")) {
            r.inTracks = false;
            r.tracksDone = true;
        }
        if (r.inLists && named(localName, "lists")) {
            r.inLists = false;
            r.listsDone = true;
        }
    } else if (d == 2 && r.trackOpen) {
        r.endTrack();
    } else if (d == 2 && r.list && named(localName, "list")) {
        r.endList(true);
    } else if (d == 3 && r.itemOpen) {
        r.itemOpen = false;
        // Rows are flushed 4096 at a time while the list is still being read.
        if (r.rows.size() >= kRowBatch) r.flushRows();
    }
}

bool MvMusicDatabase::loadXml(const MvString& path, MvTrackListFactory factory, void* context,
                              MvDatabaseLoadResult* result) {
    const std::string path8 = path.toStdString();
    MvDatabaseLoadResult outcome;
    // The outcome is stored under the lock on every return path. damageNoticePending follows
    // damaged, so takeDamageNotice reports it once.
    auto finish = [&](bool ok) {
        {
            MvLockExclusive hold(&lock);
            loadResult = outcome;
            damageNoticePending = outcome.damaged;
        }
        if (result) *result = outcome;
        return ok;
    };
    {
        MvLockExclusive hold(&lock);
        // maxIdRead starts over, so only this file's ids raise lastId at the end.
        maxIdRead = -1;
    }
    debugLog("start reading db (db is at '%s')", path8.c_str());
    // A missing file returns false with found false and nothing damaged.
    if (!MvFileSystem::fileExists(path)) return finish(false);
    outcome.found = true;
    struct stat st{};
    if (::stat(path8.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // About 600 bytes a track: the maps are made at their size once.
        const size_t expected = size_t(std::min<off_t>(st.st_size / 600, 4'000'000));
        MvLockExclusive hold(&lock);
        trackMap.reserve(trackMap.size() + expected);
        pathIndex.reserve(pathIndex.size() + expected);
    }

    MvDatabaseReader r(*this, factory, context);
    xmlSAXHandler handler{};
    // XML_SAX2_MAGIC makes libxml2 call the namespace-aware callbacks used here.
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = &MvDatabaseReader::startElement;
    handler.endElementNs = &MvDatabaseReader::endElement;
    const MvSaxResult parsed = parseXMLFileSAX(path8.c_str(), &handler, &r);
    // A file that can't be opened is not marked damaged, and no copy is kept.
    if (parsed == kSaxCannotOpen) {
        debugLog("error: cannot open xml reader");
        return finish(false);
    }
    // Whatever was read before an error stays: the records waiting in the batch and
    // the rows of a list cut off in the middle.
    r.dropUnfinished();
    // dropUnfinished goes first, so a record cut off mid-element is never stored.
    r.storeBatch();
    r.endList(false);
    // Any result other than kSaxDone, including refused entities, counts as damage and keeps a
    // copy of the file. brokenCopyPath stays empty when the copy failed.
    const bool failed = parsed != kSaxDone;
    if (failed) {
        debugLog("error: failed to parse XML");
        outcome.damaged = true;
        outcome.entitiesRefused = parsed == kSaxRefused;
        outcome.brokenCopyPath = MvString(keepBrokenFile(path8).c_str());
    }
    {
        // Ids given out later never meet an id of the file; records without one get
        // ids above all of them.
        MvLockExclusive hold(&lock);
        // lastId is raised to the highest id read before records without an id are numbered.
        // Example: lastId 10 and maxIdRead 50 give the first such record id 51.
        lastId = std::max(lastId, maxIdRead);
        for (MvTrackDetails& t : r.withoutId) {
            t.id = ++lastId;
            storeLocked(std::move(t), false);
        }
    }
    outcome.tracks = r.tracks;
    outcome.lists = r.lists;
    // The search index is made in the background, ready for the first keystroke.
    if (r.tracks > 0) runOnStoreThread([this] { prepareSearchIndex(); }, false);
    // After a failure, everything already stored stays in the database, but the call still returns
    // false.
    if (failed) return finish(false);
    debugLog("finish reading db (%d tracks, %d lists)[2]", r.tracks, r.lists);
    return finish(true);
}

MvDatabaseLoadResult MvMusicDatabase::getLoadResult() {
    MvLockShared hold(&lock);
    return loadResult;
}

// Returns true once per damaged load; later calls return false until another load sets the notice
// again.
bool MvMusicDatabase::takeDamageNotice(MvString* brokenCopyPath) {
    MvLockExclusive hold(&lock);
    if (!damageNoticePending) return false;
    damageNoticePending = false;
    if (brokenCopyPath) *brokenCopyPath = loadResult.brokenCopyPath;
    return true;
}
