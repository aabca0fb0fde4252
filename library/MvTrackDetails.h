// MvTrackDetails: one track of the music library, copied by value between the
// database, the decks, the track lists and the streaming-service client. Records are
// moved (never copied) wherever one is handed on for good.
#pragma once

#include <cstdint>

#include "common/MvString.h"

// Index of the twelve tag texts of a track. The four-letter codes ("numb", "arti",
// ...) are the attribute names of database.xml and the column keys of track lists.
enum MvTagField : int {
    kTagNumber = 0,     // "numb": number column, never filled by the library
    kTagArtist = 1,     // "arti"
    kTagTitle = 2,      // "titl"
    kTagBpm = 3,        // "bpmt": tempo text, "%.1f"
    kTagTime = 4,       // "time": length text, "%02d:%02d" (minutes may exceed 99)
    kTagGenre = 5,      // "genr"
    kTagKey = 6,        // "pkey": key in the wheel+sharp notation ("08m/Am")
    kTagComment = 7,    // "comm"
    kTagAlbum = 8,      // "albm"
    kTagTrackNo = 9,    // "trck"
    kTagYear = 10,      // "year"
    kTagFileName = 11,  // "fnam": full path of the file, the database's path key
};
constexpr int kTagFieldCount = 12;

// The field's four-letter code; "" for a value outside 0..11.
const char* tagFieldCode(MvTagField field);
// The field whose code equals the text exactly (case-sensitive); -1 for none or null.
int tagFieldFromCode(const char* code);
// Copies the code with its terminating NUL into a buffer of at least 5 bytes ("" for a
// value outside 0..11); nothing for a null buffer.
void copyTagFieldCode(MvTagField field, char* buffer);

// One saved loop of a track, in frames at 44100 Hz; -1 when empty.
struct MvTrackLoop {
    int32_t start = -1;
    int32_t end = -1;
};

class MvTrackDetails {
public:
    static constexpr int kCueCount = 10;
    static constexpr int kLoopCount = 5;

    // Every text empty, the highlight colour 0, every other field as after reset.
    // Copies are deep; moves take the texts over without copying them.
    MvTrackDetails();

    // Sets every field to its "nothing known" value. The highlight colour and the
    // search text keep their contents; with clearTexts the twelve tags and imgurl
    // become empty, without it they are kept.
    void reset(bool clearTexts);

    int32_t id = -1;                // unique in the database; -1 not in the database
    MvString tags[kTagFieldCount];  // indexed by MvTagField
    MvString searchText;            // lower-cased search cache; empty until the first search
    int32_t hid = -1;               // highlight index from the track lists; -1 none
    float highlightColor[4] = {0, 0, 0, 0};  // red, green, blue, alpha in 0..1
    bool highlightColorValid = false;
    int32_t mediatype = -1;         // 0 audio, 1 video, 2 karaoke; -1 not set
    int32_t gnr1 = -1, gnr2 = -1, gnr3 = -1;  // ID3v1 genre indexes; -1 none
    int32_t size = 0;               // file size in bytes
    bool playedInThisSession = false;
    bool isnew = false;
    bool explicit_ = false;         // the track is marked explicit ("explicit")
    int32_t duration_ms = -1;       // length in ms; -1 not set
    float rating = 0;
    int32_t playCount = 0;
    int64_t dtAdded = 0;            // seconds since 1970-01-01 00:00 UTC
    int64_t dtPlayed = 0;           // same unit; 0 never played
    int32_t bitRate = 0;            // bits per second
    int32_t sr = 0;                 // sample rate in Hz
    int32_t ch = 0;                 // channels
    int32_t bitDepth = 0;           // bits per sample
    int32_t pitch_key = 0;          // MvKeyIndex: 0 none, 1..24
    float bpm = 0;                  // 0 not set
    float suggested_bpm = -1.0f;    // a deck's forced tempo: -1 none, -2/-3 range codes, or a tempo
    float pgain = 0;                // loudness gain in dB as the analysis reports it
    bool pgainValid = false;        // pgain holds an analysis result
    float eql = 0, eqm = 0, eqh = 0;  // the deck's equaliser values for the track
    int32_t currentcue = 0;         // index of the deck's current cue point
    int32_t cues[kCueCount] = {};   // cue1 .. cue10, frames; 0 unset
    int32_t cue_in = 0;             // frames; values below 1 unset
    int32_t cue_out = -1;           // frames; -1 unset
    bool cue_in_user = false;       // cue_in was set by the user
    bool cue_out_user = false;      // cue_out was set by the user
    MvTrackLoop loops[kLoopCount];  // loop1_in/loop1_out .. loop5_in/loop5_out
    MvString imgurl;                // picture location (the cover address of streamed tracks)
};
