#include "library/MvTrackDetails.h"

MvTrackDetails::MvTrackDetails() { reset(true); }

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
    if (clearTexts) {
        for (MvString& t : tags) t = MvString();
        imgurl = MvString();
    }
}
