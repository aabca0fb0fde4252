/*
 * Maps each MvTagField index to its four-letter code and back, and sets a track record to its
 * "nothing known" values.
 */
#include "library/MvTrackDetails.h"

#include <cstring>

namespace {

// Position i holds the code of field i, so this order must follow the enum: "arti" sits at 1
// because kTagArtist is 1.
const char* const kTagFieldCodes[kTagFieldCount] = {"numb", "arti", "titl", "bpmt", "time", "genr",
                                                    "pkey", "comm", "albm", "trck", "year", "fnam"};

}  // namespace

const char* tagFieldCode(MvTagField field) {
    return field >= 0 && field < kTagFieldCount ? kTagFieldCodes[field] : "";
}

// A linear scan with strcmp, so the match is exact and case-sensitive; "ARTI" gives -1.
int tagFieldFromCode(const char* code) {
    if (!code) return -1;
    for (int i = 0; i < kTagFieldCount; ++i)
        if (std::strcmp(code, kTagFieldCodes[i]) == 0) return i;
    return -1;
}

void copyTagFieldCode(MvTagField field, char* buffer) {
    // Copies four letters plus the NUL (5 bytes), or the NUL alone for a field outside the table.
    if (buffer) std::strcpy(buffer, tagFieldCode(field));
}

MvTrackDetails::MvTrackDetails() { reset(true); }

// highlightColor and searchText are not touched here, which is why they survive a reset.
void MvTrackDetails::reset(bool clearTexts) {
    id = -1;
    hid = -1;
    highlightColorValid = false;
    mediatype = -1;
    gnr1 = gnr2 = gnr3 = -1;
    size = 0;
    playedInThisSession = false;
    isnew = false;
    explicit_ = false;
    duration_ms = -1;
    rating = 0;
    playCount = 0;
    dtAdded = 0;
    dtPlayed = 0;
    bitRate = 0;
    sr = 0;
    ch = 0;
    bitDepth = 0;
    pitch_key = 0;
    bpm = 0;
    suggested_bpm = -1.0f;
    pgain = 0;
    pgainValid = false;
    eql = eqm = eqh = 0;
    currentcue = 0;
    for (int32_t& c : cues) c = 0;
    cue_in = 0;
    cue_out = -1;
    cue_in_user = false;
    cue_out_user = false;
    for (MvTrackLoop& l : loops) l = MvTrackLoop{};
    // Without clearTexts, a record keeps its tags and picture while every number and flag goes
    // back to unset.
    if (clearTexts) {
        for (MvString& t : tags) t = MvString();
        imgurl = MvString();
    }
}
