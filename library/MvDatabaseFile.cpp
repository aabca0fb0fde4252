// database.xml: the music library and its track lists on disk.
#include <libxml/xmlreader.h>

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

// The streaming reader and what it is on.
struct MvDatabaseReader {
    xmlTextReaderPtr reader = nullptr;
    int depth = 0;
    int type = 0;
    bool isEmpty = false;
    const char* name = "-";

    // Moves to the next node: 1, 0 at the end, -1 on a parse error.
    int next() {
        const int ret = xmlTextReaderRead(reader);
        if (ret != 1) return ret;
        const xmlChar* n = xmlTextReaderConstName(reader);
        name = n ? reinterpret_cast<const char*>(n) : "-";
        depth = xmlTextReaderDepth(reader);
        type = xmlTextReaderNodeType(reader);
        isEmpty = xmlTextReaderIsEmptyElement(reader) == 1;
        return 1;
    }
};

namespace {

constexpr int kElement = XML_READER_TYPE_ELEMENT;
constexpr int kEndElement = XML_READER_TYPE_END_ELEMENT;

// Longest text written: what the reader keeps of it (8191 bytes) and at most 4094
// UTF-16 units, never cutting a character.
constexpr int kMaxTextUnits = 4094;
constexpr size_t kMaxTextBytes = 8191;
constexpr size_t kMaxListNameBytes = 4095;

// ---- numbers, independent of the locale ----

const char* skipSpace(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    return p;
}

// atoi's rule: optional sign, leading digits, 0 when there are none; held to the range.
int64_t readInt64(const char* text) {
    const char* p = skipSpace(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (v > (INT64_MAX - 9) / 10) {
            v = INT64_MAX;
            break;
        }
        v = v * 10 + (*p - '0');
    }
    return negative ? -v : v;
}

int readInt(const char* text) { return int(std::clamp<int64_t>(readInt64(text), INT_MIN, INT_MAX)); }

// atof's rule for decimal numbers: the leading number, 0 when there is none.
float readFloat(const char* text) {
    const char* p = skipSpace(text);
    if (*p == '+') ++p;
    double v = 0;
    const auto res = std::from_chars(p, p + std::strlen(p), v, std::chars_format::general);
    return res.ec == std::errc() ? float(v) : 0.0f;
}

bool readBool(const char* text) {
    static const char* const words[] = {"OK", "YES", "Y", "TRUE", "1"};
    for (const char* w : words)
        if (strcasecmp(text, w) == 0) return true;
    return false;
}

MvString readText(const char* text) {
    std::string_view v(text);
    if (v.size() > kMaxTextBytes) {
        size_t n = kMaxTextBytes;
        while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
        v = v.substr(0, n);
    }
    return MvString(std::string(v).c_str());
}

void appendInt(std::string& out, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    out.append(buf, res.ptr);
}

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
    int units = std::min(text.length(), maxUnits);
    if (units > 0 && units < text.length() && text.text[units - 1] >= 0xD800 && text.text[units - 1] <= 0xDBFF)
        --units;  // never half a surrogate pair
    std::string utf8 = units < text.length() ? text.left(units).toStdString() : text.toStdString();
    if (utf8.size() > maxBytes) {
        size_t n = maxBytes;
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
        utf8.resize(n);
    }
    return escapeXMLText(std::string_view(utf8));
}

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

const char* const kTagNames[kTagFieldCount] = {"numb", "arti", "titl", "bpmt", "time", "genr",
                                               "pkey", "comm", "albm", "trck", "year", "fnam"};

// Attributes of "track", found by name in one pass over the element's attributes.
enum TrackAttr {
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
void keepBrokenFile(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &tm);
    const std::string kept = path + ".broken-" + stamp;
    std::error_code ec;
    std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        debugLog("error: could not keep the unreadable database as '%s': %s", kept.c_str(), ec.message().c_str());
    else
        debugLog("the unreadable database is kept as '%s'", kept.c_str());
}

}  // namespace

MvString MvMusicDatabase::getDatabaseFilePath() {
    return MvString((getDataFolder() + "/Database/database.xml").c_str());
}

// ---- writing ----------------------------------------------------------------------------------

void MvMusicDatabase::writeTrackLine(std::string& line, const MvTrackDetails& t) {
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
        forEachRegisteredTrackList([&](MvTrackList* list) {
            if (!list->isPersistent()) return;
            MvLockShared hold(&list->lock);
            text.assign("  <list name=\"");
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
                if (item.selected) text += " ins=\"1\"";
                if (item.added > 0) {
                    text += " added=\"";
                    appendInt(text, item.added);
                    text += "\"";
                }
                text += "/>\n";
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

bool MvMusicDatabase::readTrackElement(MvDatabaseReader& r, std::vector<MvTrackDetails>& withoutId) {
    MvTrackDetails t;
    t.reset(true);
    // The values of absent attributes.
    int id = -1;
    t.pitch_key = -1;
    t.size = -1;
    t.mediatype = 0;
    t.bitRate = t.bitDepth = t.sr = t.ch = -1;
    t.dtAdded = int64_t(std::time(nullptr));
    int durationMs = -1, duration = -1;
    bool durationMsFound = false, durationFound = false;

    const auto& names = trackAttrNames();
    while (xmlTextReaderMoveToNextAttribute(r.reader) == 1) {
        const xmlChar* n = xmlTextReaderConstName(r.reader);
        const xmlChar* v = xmlTextReaderConstValue(r.reader);
        if (!n || !v) continue;
        auto known = names.find(reinterpret_cast<const char*>(n));
        const int attr = known == names.end() ? kAttrUnknown : known->second;
        const char* value = reinterpret_cast<const char*>(v);
        if (attr >= kAttrTag0 && attr < kAttrTag0 + kTagFieldCount) {
            t.tags[attr - kAttrTag0] = readText(value);
        } else if (attr >= kAttrCue1 && attr < kAttrCue1 + MvTrackDetails::kCueCount) {
            t.cues[attr - kAttrCue1] = std::max(0, readInt(value));
        } else if (attr >= kAttrLoop1In && attr < kAttrLoop1In + 2 * MvTrackDetails::kLoopCount) {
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
                    const MvColour c = colourFromText(value);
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
    xmlTextReaderMoveToElement(r.reader);
    if (durationMsFound && durationMs > 0)
        t.duration_ms = durationMs;
    else if (durationFound)
        t.duration_ms = duration > 0 ? duration * 1000 : duration;
    else
        t.duration_ms = -1;

    // An id at the top of the range counts as none, so that later ids cannot overflow.
    if (id < 0 || id == INT_MAX) {
        withoutId.push_back(std::move(t));  // numbered once the whole file is read
        return true;
    }
    MvLockExclusive hold(&lock);
    if (id <= lastId) id = ++lastId;
    t.id = id;
    maxIdRead = std::max(maxIdRead, id);
    storeLocked(std::move(t), false);
    return true;
}

bool MvMusicDatabase::readListElement(MvDatabaseReader& r, bool isEmpty, MvTrackListFactory factory, void* context) {
    const MvString name = getReaderAttrString(r.reader, "name");
    const int type = getReaderAttrInt(r.reader, "type");
    const int subtype = getReaderAttrInt(r.reader, "subtype");
    const int cursor = getReaderAttrInt(r.reader, "cursor");
    MvTrackList* list = factory ? factory(name, type, subtype, context) : nullptr;
    if (!list) return true;  // its rows are passed over
    list->lock.lock();
    list->savedOrder.clear();
    list->lock.unlock();
    if (!isEmpty) {
        for (;;) {
            const int ret = r.next();
            if (ret != 1) return ret == 0;
            if (r.type == kEndElement && r.depth == 2 && std::strcmp(r.name, "list") == 0) break;
            if (r.type != kElement || r.depth != 3 || std::strcmp(r.name, "item") != 0) continue;
            MvTrackListItem item;
            item.trackId = -1;
            item.added = -1;
            while (xmlTextReaderMoveToNextAttribute(r.reader) == 1) {
                const char* n = reinterpret_cast<const char*>(xmlTextReaderConstName(r.reader));
                const char* v = reinterpret_cast<const char*>(xmlTextReaderConstValue(r.reader));
                if (!n || !v) continue;
                if (std::strcmp(n, "id") == 0)
                    item.trackId = readInt(v);
                else if (std::strcmp(n, "ins") == 0)
                    item.selected = readBool(v);
                else if (std::strcmp(n, "added") == 0)
                    item.added = readInt64(v);
            }
            xmlTextReaderMoveToElement(r.reader);
            list->insertItem(item, -1, false, true);
        }
    }
    list->setCursor(cursor, true, true);
    list->notifyChanged();
    return true;
}

bool MvMusicDatabase::loadXml(const MvString& path, MvTrackListFactory factory, void* context) {
    const std::string path8 = path.toStdString();
    {
        MvLockExclusive hold(&lock);
        maxIdRead = -1;
    }
    debugLog("start reading db (db is at '%s')", path8.c_str());
    if (!MvFileSystem::fileExists(path)) return false;
    MvDatabaseReader r;
    r.reader = openXMLReader(path8.c_str());
    if (!r.reader) {
        debugLog("error: cannot open xml reader");
        return false;
    }
    bool inRoot = false, inTracks = false, inLists = false, tracksDone = false, listsDone = false;
    int tracks = 0, lists = 0;
    bool failed = false;
    std::vector<MvTrackDetails> withoutId;
    for (;;) {
        const int ret = r.next();
        if (ret != 1) {
            failed = ret < 0;
            break;
        }
        if (!inRoot) {
            if (r.type == kElement && r.depth == 0 && !r.isEmpty && std::strcmp(r.name, "database") == 0) inRoot = true;
            continue;
        }
        if (r.depth == 1) {
            if (r.type == kElement && !r.isEmpty) {
                if (!tracksDone && std::strcmp(r.name, "tracks") == 0) inTracks = true;
                if (!listsDone && std::strcmp(r.name, "lists") == 0) inLists = true;
            } else if (r.type == kEndElement) {
                if (inTracks && std::strcmp(r.name, "tracks") == 0) inTracks = false, tracksDone = true;
                if (inLists && std::strcmp(r.name, "lists") == 0) inLists = false, listsDone = true;
            }
            continue;
        }
        if (r.type != kElement || r.depth != 2) continue;
        if (inTracks && std::strcmp(r.name, "track") == 0) {
            readTrackElement(r, withoutId);
            ++tracks;
        } else if (inLists && std::strcmp(r.name, "list") == 0) {
            ++lists;
            if (!readListElement(r, r.isEmpty, factory, context)) {
                failed = true;
                break;
            }
        }
    }
    closeXMLReader(r.reader);
    if (failed) {
        debugLog("error: failed to parse XML");
        keepBrokenFile(path8);
    }
    {
        // Ids given out later never meet an id of the file; records without one get
        // ids above all of them.
        MvLockExclusive hold(&lock);
        lastId = std::max(lastId, maxIdRead);
        for (MvTrackDetails& t : withoutId) {
            t.id = ++lastId;
            storeLocked(std::move(t), false);
        }
    }
    if (failed) return false;
    debugLog("finish reading db (%d tracks, %d lists)[2]", tracks, lists);
    return true;
}
