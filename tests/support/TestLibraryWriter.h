// Writes a realistic database.xml straight from generated records, without the
// database's own writer, so that its reader is tested on files it did not write: the
// tracks, a database list of every track, a history and 20 playlists.
#pragma once

#include <cstdio>
#include <random>
#include <string>

#include "common/MvXml.h"
#include "support/TrackGenerator.h"

namespace trackgen {

// Returns false when the file can't be opened or fclose fails. Track ids run from 1 to tracks, and
// every list item refers to one of them.
inline bool writeTestLibrary(const std::string& path, int tracks, uint32_t seed = 12345) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // The UTF-8 byte order mark precedes the XML declaration.
    std::fputs("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n", f);
    std::fputs("<database version=\"1\">\n<tracks>\n", f);
    // Attribute names in tag-field order. The loop below stops before the last entry, "fnam",
    // because the file name is written first.
    static const char* const tagNames[kTagFieldCount] = {"numb", "arti", "titl", "bpmt", "time", "genr",
                                                         "pkey", "comm", "albm", "trck", "year", "fnam"};
    Generator g(seed);
    for (int i = 0; i < tracks; ++i) {
        MvTrackDetails t = g.make(i);
        // Attributes in an order of their own; ids from 1.
        std::fprintf(f, "<track fnam=\"%s\" id=\"%d\" ", escapeXMLText(t.tags[kTagFileName]).c_str(), i + 1);
        for (int k = 0; k < kTagFieldCount - 1; ++k)
            if (!t.tags[k].isEmpty()) std::fprintf(f, "%s=\"%s\" ", tagNames[k], escapeXMLText(t.tags[k]).c_str());
        std::fprintf(f, "bpm=\"%.4f\" duration_ms=\"%d\" pitch_key=\"%d\" ", double(t.bpm), t.duration_ms, t.pitch_key);
        if (t.pgainValid) std::fprintf(f, "pgain=\"%.4f\" ", double(t.pgain));
        // currentcue and the cue numbers are written one-based.
        std::fprintf(f, "eql=\"0.0000\" eqm=\"0.0000\" eqh=\"0.0000\" currentcue=\"%d\" ", t.currentcue + 1);
        for (int c = 0; c < MvTrackDetails::kCueCount; ++c)
            if (t.cues[c] > 0) std::fprintf(f, "cue%d=\"%d\" ", c + 1, t.cues[c]);
        std::fprintf(f, "cue_in=\"%d\" cue_out=\"%d\" ", t.cue_in, t.cue_out);
        if (t.loops[0].start >= 0)
            std::fprintf(f, "loop1_in=\"%d\" loop1_out=\"%d\" ", t.loops[0].start, t.loops[0].end);
        std::fprintf(f, "size=\"%d\" gnr1=\"%d\" mediatype=\"%d\" isnew=\"%s\" explicit=\"false\" ", t.size, t.gnr1,
                     t.mediatype, t.isnew ? "true" : "false");
        if (t.rating > 0) std::fprintf(f, "rating=\"%.4f\" ", double(t.rating));
        std::fprintf(f, "playCount=\"%d\" bitRate=\"%d\" bitDepth=\"%d\" sr=\"%d\" ch=\"%d\" dtAdded=\"%lld\" "
                        "dtPlayed=\"%lld\" />\n",
                     t.playCount, t.bitRate, t.bitDepth, t.sr, t.ch, static_cast<long long>(t.dtAdded),
                     static_cast<long long>(t.dtPlayed));
    }
    std::fputs("</tracks>\n<lists>\n", f);
    std::fputs("  <list name=\"Database\" type=\"200\" subtype=\"-1\" cursor=\"0\">\n", f);
    for (int i = 0; i < tracks; ++i) std::fprintf(f, "    <item id=\"%d\"/>\n", i + 1);
    std::fputs("  </list>\n  <list name=\"History\" type=\"202\" subtype=\"-1\" cursor=\"-1\">\n", f);
    std::mt19937 rng(seed);
    // Times start at 2147400000, one hour apart, so row 24 is at 2147486400, past 2147483647.
    // max(tracks, 1) keeps the modulo from dividing by zero.
    const int historyRows = std::min(tracks, 5000);
    for (int i = 0; i < historyRows; ++i)
        std::fprintf(f, "    <item id=\"%d\" added=\"%lld\"/>\n", 1 + int(rng() % uint32_t(std::max(tracks, 1))),
                     2147400000LL + 3600LL * i);  // most after 2038
    std::fputs("  </list>\n", f);
    for (int p = 0; p < 20; ++p) {
        // The ampersand is escaped by hand, and « » go out as the UTF-8 bytes of the source text.
        std::fprintf(f, "  <list name=\"Playlist %d &amp; «more»\" type=\"210\" subtype=\"-1\" cursor=\"-1\">\n", p + 1);
        for (int i = 0; i < 100 && tracks > 0; ++i)
            std::fprintf(f, "    <item id=\"%d\"%s/>\n", 1 + int(rng() % uint32_t(tracks)), i == 3 ? " ins=\"1\"" : "");
        std::fputs("  </list>\n", f);
    }
    std::fputs("</lists>\n</database>\n", f);
    return std::fclose(f) == 0;
}

}  // namespace trackgen
