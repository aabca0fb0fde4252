// MvSliderMarker: one marker of a deck's overview (track) display: cue points, hot
// cues and loops, placed as a fraction of the track. A deck fills 32 of them.
#pragma once

#include "common/MvString.h"

struct MvSliderMarker {
    enum Type : int {
        kCueIn = 1,
        kCueOut = 2,
        kHotCue = 4,
        kSelectedHotCue = 8,
        kSavedLoopStart = 16,
        kSavedLoopEnd = 32,
        kLoopStart = 64,
        kLoopEnd = 128,
    };

    MvString label;
    float position = 0;  // fraction of the track, 0..1
    float second = 0;    // second position; decks set 0
    int type = 0;        // one of Type
};
