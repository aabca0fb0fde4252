// The deck player: the track's details in the music database and the play reports
// of streamed tracks.
#include "audio/CSoundSource.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "audio/MvBrightCrate.h"
#include "common/MvLog.h"
#include "library/MvMusicDatabase.h"

bool CSoundSource::IsValidForcedTempo(float t) {
    if (t == -1.0f || t == -2.0f || t == -3.0f) return true;
    return std::isfinite(t) && t > 0.0f && t < 1000.0f;
}

bool CSoundSource::loadDetailsFromDatabase() {
    if (!detailsValid) {
        debugLog("error: loadDetailsFromDatabase: not valid");
        return false;
    }
    // The values come from a file: a cue or loop outside the track and a number
    // that is not finite are dropped rather than played or handed on.
    const int len = length.load();
    auto cueFrame = [len](int v) { return (v > 0 && v < len) ? v : 0; };
    auto finiteOr0 = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    std::string title;
    int currentcue;
    {
        MvLockExclusive lock(&detailsLock);
        MvTrackDetails& d = currentDetails;
        forcedTempo = IsValidForcedTempo(d.suggested_bpm) ? d.suggested_bpm : -1.0f;
        for (int i = 0; i < kSavedLoopCount; ++i) {
            const int start = d.loops[i].start, end = d.loops[i].end;
            const bool valid = start >= 0 && end > start && end < len;
            savedLoops[i][0] = valid ? start : -1;
            savedLoops[i][1] = valid ? end : -1;
        }
        for (int i = 0; i < MvTrackDetails::kCueCount; ++i) hotCues[i] = cueFrame(d.cues[i]);
        if (d.cue_in > 0 && d.cue_in < len) hotCues[kCueInIndex] = d.cue_in;
        if (d.cue_out > 0 && d.cue_out <= len) hotCues[kCueOutIndex] = d.cue_out;
        selectedHotCue = (d.currentcue >= 0 && d.currentcue <= 9) ? d.currentcue : 0;
        d.eql = finiteOr0(d.eql);
        d.eqm = finiteOr0(d.eqm);
        d.eqh = finiteOr0(d.eqh);
        d.bpm = finiteOr0(d.bpm);
        if (!std::isfinite(d.pgain)) {
            d.pgain = 0.0f;
            d.pgainValid = false;
        }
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

void CSoundSource::SetForceLockBPM(float t) {
    debugLog("CSoundSource::SetForceLockBPM -- value=%f", double(t));
    if (!IsValidForcedTempo(t)) {
        debugLog("error: SetForceLockBPM: tempo %f refused", double(t));
        return;
    }
    forcedTempo = t;

    // The analysis writes the envelope too; this holds it off (an analysis that
    // began before now discards its results, see tempoRequests).
    std::lock_guard<std::mutex> writer(envelopeWriteMutex);
    tempoRequests.fetch_add(1);
    // Blocks decoded from here on get no tempo either.
    tempoKnown = false;
    const bool wasReady = envelopeReady.load();
    if (wasReady) BeginEnvelopeWrite();
    TWaveform* stripped = nullptr;
    {
        // The beat marks go at once: a value in (50, 60) loses 55, in (60, 70) 65,
        // in (70, 80) 75, each tested on the value as it was.
        MvLockExclusive lock(&waveformLock);
        stripped = waveform.load();
        if (stripped) {
            float* env = stripped->envelope.get();
            for (int i = 0; i <= stripped->pointCount; ++i) {
                const float v = env[i];
                if (v > 50 && v < 60)
                    env[i] = v - 55;
                else if (v > 60 && v < 70)
                    env[i] = v - 65;
                else if (v > 70 && v < 80)
                    env[i] = v - 75;
            }
        }
    }
    // A beat the phase search inferred from the old marks goes with them (the audio
    // thread writes it only while the envelope is ready).
    inferredBeatPoint = -1;
    {
        MvReaderSection section(memoryGate);
        const int count = std::min(blockCount.load(), kMaxBlocks);
        for (int j = 0; j < count; ++j) {
            if (TBlock* b = blocks[j].load()) {
                b->tempoValid = 0;
                b->tempo = 0.0f;
            }
        }
    }
    // The decoder worker starts the new analysis at its next pass (every block is
    // decoded already) and tells the analyser first.
    analyserPreparePending = true;
    analysisStarted = false;
    // Not when the track was closed meanwhile: a new one is being written.
    if (wasReady && waveform.load() == stripped) EndEnvelopeWrite();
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
