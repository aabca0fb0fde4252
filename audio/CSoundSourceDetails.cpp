// The deck player: the track's details in the music database and the play reports
// of streamed tracks.
#include "audio/CSoundSource.h"

#include <cmath>
#include <string>

#include "audio/MvBrightCrate.h"
#include "common/MvLog.h"
#include "library/MvMusicDatabase.h"

bool CSoundSource::loadDetailsFromDatabase() {
    if (!detailsValid) {
        debugLog("error: loadDetailsFromDatabase: not valid");
        return false;
    }
    std::string title;
    int currentcue;
    {
        MvLockShared lock(&detailsLock);
        const MvTrackDetails& d = currentDetails;
        forcedTempo = d.suggested_bpm;
        for (int i = 0; i < kSavedLoopCount; ++i) {
            savedLoops[i][0] = d.loops[i].start;
            savedLoops[i][1] = d.loops[i].end;
        }
        for (int i = 0; i < MvTrackDetails::kCueCount; ++i) hotCues[i] = d.cues[i];
        if (d.cue_in > 0) hotCues[kCueInIndex] = d.cue_in;
        if (d.cue_out > 0) hotCues[kCueOutIndex] = d.cue_out;
        selectedHotCue = (d.currentcue >= 0 && d.currentcue <= 9) ? d.currentcue : 0;
        title = d.tags[kTagTitle].toStdString();
        currentcue = d.currentcue;
    }
    debugLog("loadDetailsFromDatabase: '%s' cueSel=%d; cue0=%d, cue1=%d, cue2=%d (currentSong_Details.current_cue=%d)",
             title.c_str(), selectedHotCue.load(), hotCues[0].load(), hotCues[1].load(), hotCues[2].load(),
             currentcue);
    return false;
}

void CSoundSource::saveDetailsToDatabase() {
    if (!sourceOpen) return;
    if (!detailsValid) {
        debugLog("error: saveDetailsToDatabase: not valid");
        return;
    }
    MvTrackDetails copy;
    {
        MvLockExclusive lock(&detailsLock);
        MvTrackDetails& d = currentDetails;
        d.suggested_bpm = forcedTempo.load();
        for (int i = 0; i < kSavedLoopCount; ++i) {
            d.loops[i].start = savedLoops[i][0].load();
            d.loops[i].end = savedLoops[i][1].load();
        }
        for (int i = 0; i < MvTrackDetails::kCueCount; ++i) d.cues[i] = hotCues[i].load();
        d.cue_in = hotCues[kCueInIndex].load();
        d.cue_out = hotCues[kCueOutIndex].load();
        const int selected = selectedHotCue.load();
        d.currentcue = (selected >= 0 && selected <= 9) ? selected : 0;
        copy = d;
    }
    const std::string title = copy.tags[kTagTitle].toStdString();
    debugLog("saveDetailsToDatabase: '%s' cueSel=%d; cue0=%d, cue1=%d, cue2=%d (currentSong_Details.current_cue=%d)",
             title.c_str(), selectedHotCue.load(), copy.cues[0], copy.cues[1], copy.cues[2], copy.currentcue);
    if (MvMusicDatabase* db = MvMusicDatabase::getInstance()) db->updateTrackFromDeck(&copy);
}

void CSoundSource::QueuePlayEvent(int type, int start, int end) {
    if (!g_brightCrate.load() || !stream.load()) return;
    if (!playEvents.push(TQueueItemPlayEvent{type, start, end})) droppedPlayEvents.fetch_add(1);
}

void CSoundSource::ReportPlayEvents() {
    TQueueItemPlayEvent e;
    while (playEvents.pop(&e)) {
        MvBrightCrate* client = g_brightCrate.load();
        if (!client) continue;
        if (e.type < kEventPlay || e.type > kEventEject) {
            debugLog("error: unknown play event type");
            continue;
        }
        const int startMs = int(std::rint(float(e.start) / 44.1f));
        const int endMs = e.type == kEventSeek ? int(std::rint(float(e.end) / 44.1f)) : -1;
        client->reportPlayEvent(deckIndex, e.type, startMs, endMs);
    }
    if (const int dropped = droppedPlayEvents.exchange(0))
        debugLog("warning: %d play events of deck %d dropped, the queue was full", dropped, deckIndex);
}
