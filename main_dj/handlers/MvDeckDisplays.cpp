/*
 * Turns each deck player's load status and position into the skin's texts, sliders, artwork and
 * waveform, and fills the global track-info panel from the active list's cursor row.
 * updateDeckDisplays runs updateDeckAfterLoad for decks 0 to 3 each tick. That function takes the
 * player's load status and routes it through handleLoadStatus to trackOpened, openFailed or
 * analysisFinished, then refreshes position, BPM and times and gives the remaining ticks to the
 * automix trigger. g_openShownPath and g_openShownValid remember, per deck, which opened track's
 * texts were already shown, so a missed "opened" status is made up exactly once. updateTrackInfo
 * keeps its own remembered list and cursor and rewrites the panel only when they change.
 */
#include "main_dj/handlers/MvDeckDisplays.h"

#include "analysis/MvKeyIndex.h"
#include "audio/CSoundSource.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvString.h"
#include "common/MvUtils.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBackImage.h"
#include "gui_nodes/MvNodeBeatDisplays.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeText.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTagFile.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/handlers/MvAutomix.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/handlers/MvTempoHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "soundio/CLiveInputSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

std::atomic<int> g_autoGainOffset{0};

namespace {

// Sample frames per second, used to turn frame positions into times; the 44-frame end margin below
// is therefore about one millisecond.
constexpr int kFramesPerSecond = 44100;
constexpr int kCueAtEndFrames = 44;
// Added to every stored gain before it reaches the slider: a stored -2 dB with an offset of 0
// becomes 5.5 dB, which is slider value 55.
constexpr float kAutoGainBase = 7.5f;
// Parallel to kTrackInfoTags: node i of this list shows tag i of the track, so both lists must
// keep the same length and order.
constexpr int kTrackInfoTextNodes[] = {
    nid_track_info_artist, nid_track_info_title, nid_track_info_time,  nid_track_info_bpm,
    nid_track_info_key,    nid_track_info_genre, nid_track_info_year,  nid_track_info_album,
    nid_track_info_track,  nid_track_info_comment, nid_track_info_filename};
constexpr int kTrackInfoTags[] = {kTagArtist, kTagTitle, kTagTime,    kTagBpm,     kTagKey,     kTagGenre,
                                  kTagYear,   kTagAlbum, kTagTrackNo, kTagComment, kTagFileName};

// The track-info and list nodes are looked up with deck -1.
MvDrawNode* node(int nodeId, int deck) { return getControlNode(nodeId, deck); }

void setText(int nodeId, int deck, const char* text) { controlSetText(node(nodeId, deck), text); }
void setText(int nodeId, int deck, const MvString& text) { setText(nodeId, deck, text.toStdString().c_str()); }
void setSliderQuietly(int nodeId, int deck, int value) { controlSliderSetValue(node(nodeId, deck), value, false); }

void clearArtwork(int deck) {
    if (auto* wheel = dynamic_cast<MvNodeJogWheel*>(node(nid_deck_wheel, deck))) wheel->clearArtwork();
    if (auto* image = dynamic_cast<MvNodeBackImage*>(node(nid_img_album_art, deck))) image->clearImage();
}

// With none set, the slider's overview is emptied; otherwise the envelope and its point count are
// read under one waveform lock, so they belong together.
void showWaveform(CSoundSource* p, int deck, bool none) {
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(node(nid_deck_pos, deck));
    if (!slider) return;
    if (none) {
        slider->setWaveform(nullptr, 0);
        return;
    }
    p->LockWaveformData();
    slider->setWaveform(p->GetWaveformEnvelope(), p->GetWaveformPointCount());
    p->UnlockWaveformData();
}

// The stored gain of the open track, when the analysis or the database gave one.
bool storedGain(CSoundSource* p, float* db) {
    MvLockShared lock(&p->detailsLock);
    *db = p->currentDetails.pgain;
    // The value and its validity flag are read under the same shared lock; a non-finite stored
    // value counts as no gain.
    return p->currentDetails.pgainValid && std::isfinite(p->currentDetails.pgain);
}

// Auto gain onto the gain slider (its value handler applies it); false when not applied.
bool applyAutoGain(CSoundSource* p, int deck, const char* logFormat) {
    float stored = 0;
    // Nothing is applied without a stored gain or while the UseAutoGain preference is 0; the
    // applied dB below only goes to the log, and the slider value is computed again in tenths by
    // autoGainSliderValue.
    if (!storedGain(p, &stored) || getControlPrefInt("UseAutoGain", 0) == 0) return false;
    const float applied = stored + kAutoGainBase + float(g_autoGainOffset.load());
    setSliderQuietly(nid_deck_gain, deck, autoGainSliderValue(stored, g_autoGainOffset.load()));
    debugLog(logFormat, stored, applied);
    return true;
}

void notifyTexts(int deck, const std::string& artist, const std::string& title) {
    setNotification("artist", deck, 0, 0.0, artist.c_str());
    setNotification("title", deck, 0, 0.0, title.c_str());
}

// The path of the track whose opening the deck's displays showed (render thread only);
// cleared by a new load request or a failed open.
MvString g_openShownPath[4];
// Indexed by deck 0..3, the four decks updateDeckDisplays walks.
bool g_openShownValid[4] = {};

MvString openedPathOf(CSoundSource* p) {
    MvLockShared lock(&p->detailsLock);
    return p->openedPath;
}

// True only when this deck's displays already handled an open of the very path the player now has
// open, so the open of a different file is never taken for the shown one.
bool openShown(CSoundSource* p, int deck) {
    return g_openShownValid[deck] && g_openShownPath[deck] == openedPathOf(p);
}

// Records the opened path first, so openShown holds for the later statuses. It then fills the
// names, the position range, the selected hot cue, auto gain, the remembered song EQ, the database
// entry, the notifications and the artwork.
void trackOpened(CSoundSource* p, int deck, int length) {
    g_openShownPath[deck] = openedPathOf(p);
    g_openShownValid[deck] = true;
    const MvString artist = p->GetArtist(), title = p->GetTitle();
    setText(nid_deck_songname, deck, formatArtistTitle(artist, title));
    setText(nid_deck_artistname, deck, artist);
    setText(nid_deck_titlename, deck, title);
    // The position slider counts in hundreds of frames (FDeckPosition multiplies back by 100): a
    // 4,410,000-frame track gives a maximum of 44100.
    if (auto* pos = dynamic_cast<MvNodeSliderKnob*>(node(nid_deck_pos, deck))) pos->setMax(length / 100);
    selectDeckHotCue(p->GetSelectedHotCue(), deck);
    applyAutoGain(p, deck, "loaded autoGain = %f dB (applied %f dB)");
    // With RememberSongEq on, the track's stored EQ bands move the three EQ sliders quietly,
    // converted by songEqSliderValue.
    if (getControlPrefInt("RememberSongEq", 0) != 0) {
        float low = 0, mid = 0, high = 0;
        p->GetSongEq(&low, &mid, &high, nullptr);
        setSliderQuietly(nid_deck_eq_low, deck, songEqSliderValue(low));
        setSliderQuietly(nid_deck_eq_mid, deck, songEqSliderValue(mid));
        setSliderQuietly(nid_deck_eq_high, deck, songEqSliderValue(high));
    }
    const MvString path = p->GetRequestedPath();
    if (MvMusicDatabase* database = MvMusicDatabase::getInstance())
        database->updateTrackAnalysis(path, -1.0f, -1, true, nullptr, false, 0.0f);
    notifyTexts(deck, artist.toStdString(), title.toStdString());
    if (auto* wheel = dynamic_cast<MvNodeJogWheel*>(node(nid_deck_wheel, deck))) wheel->loadArtwork(path);
    if (auto* image = dynamic_cast<MvNodeBackImage*>(node(nid_img_album_art, deck))) image->loadImage(path);
}

// Takes the player's error text under the exclusive lock and empties it there, so each failure
// message shows once; without one, the language's not-loaded text stands in.
void openFailed(CSoundSource* p, int deck) {
    setText(nid_deck_artistname, deck, "");
    MvString message;
    {
        MvLockExclusive lock(&p->detailsLock);
        message = p->loadErrorText;
        p->loadErrorText = MvString("");
    }
    if (message.isEmpty()) message = uiText("txt_file_not_loaded");
    setText(nid_deck_songname, deck, message);
    setText(nid_deck_titlename, deck, message);
    clearArtwork(deck);
    notifyTexts(deck, "", "");
}

// Runs once the analysis is done: auto gain is tried again now that a gain may exist, BPM, length,
// key and gain go to the database, and the key label and full waveform are refreshed.
void analysisFinished(CSoundSource* p, int deck) {
    if (!applyAutoGain(p, deck, "autoGain = %f dB (applied %f dB)")) debugLog("autoGain NOT applied");
    char key[kKeyTextBufferSize] = {};
    // Without a detected key the stored one stays.
    const bool haveKey = keyTextFromIndex(p->GetKey(), key, false, false);
    MvTrackDetails track;
    {
        MvLockShared lock(&p->detailsLock);
        // The details are copied under the shared lock and the database is written from the copy
        // after the lock is released, so the database's locks are not taken while this one is
        // held.
        track = p->currentDetails;
        // A file opened without a database record has no path in it.
        if (track.tags[kTagFileName].isEmpty()) track.tags[kTagFileName] = p->openedPath;
    }
    if (MvMusicDatabase* database = MvMusicDatabase::getInstance())
        database->updateTrackAnalysis(track.tags[kTagFileName], track.bpm, track.duration_ms, false,
                                      haveKey ? key : nullptr, track.pgainValid, track.pgain);
    updateKeyLabel(deck);
    showWaveform(p, deck, false);
}

void handleLoadStatus(CSoundSource* p, int deck, int status, int length) {
    // Loading, failure and status 4096 forget the shown open, so the deck's next opened status is
    // shown even when the path is the same.
    if (status == CSoundSource::kLoadLoading || status == CSoundSource::kLoadFailed || status == 4096)
        g_openShownValid[deck] = false;
    switch (status) {
    case CSoundSource::kLoadLoading:
        showWaveform(p, deck, true);
        clearArtwork(deck);
        break;
    case CSoundSource::kLoadOpened:
        trackOpened(p, deck, length);
        break;
    case CSoundSource::kLoadFailed:
        openFailed(p, deck);
        break;
    case CSoundSource::kLoadDecoding:
        showWaveform(p, deck, false);
        break;
    case CSoundSource::kLoadReady:
        analysisFinished(p, deck);
        break;
    case 4096: {  // file too big
        const MvString notLoaded = uiText("txt_file_not_loaded");
        setText(nid_deck_songname, deck, notLoaded);
        setText(nid_deck_artistname, deck, "");
        setText(nid_deck_titlename, deck, notLoaded);
        showUserMessage(uiText("txt_file_too_big"), MvString(""));
        break;
    }
    // Download progress replaces the song and title texts with the loading text and a rounded
    // percent.
    case CSoundSource::kLoadDownloading: {
        const std::string text = formatLoadingText(uiText("txt_loading1"), p->GetDownloadFraction());
        setText(nid_deck_songname, deck, text.c_str());
        setText(nid_deck_titlename, deck, text.c_str());
        break;
    }
    default:
        break;
    }
    // What the open could not do (a video's pictures, say) is told once, beside the status.
    if (status == CSoundSource::kLoadOpened || status == CSoundSource::kLoadFailed) {
        const MvString notice = p->TakeLoadNoticeText();
        if (!notice.isEmpty()) showUserMessage(notice, MvString(""));
    }
}

int pitchSliderValue(int deck) {
    int value = 0;
    controlSliderValue(node(nid_deck_pitch, deck), &value);
    return value;
}

// The BPM follows the player's speed under analog control and the pitch slider otherwise; without
// a length the ratio is 0, so a deck without a track shows an empty bar.
void refreshPositionAndBpm(CSoundSource* p, int deck, int position, int length) {
    setSliderQuietly(nid_deck_pos, deck, position / 100);
    char text[64];
    const bool analog = p->analogControl.load() != 0;
    std::snprintf(text, sizeof(text), "%.2f",
                  deckDisplayBpm(p->GetBPM(), analog, p->currentSpeed.load(), analog ? 0 : pitchSliderValue(deck)));
    setText(nid_deck_bpm, deck, text);
    const double ratio = length > 0 ? double(position) / double(length) : 0.0;
    if (auto* progress = dynamic_cast<MvNodeRoundedProgress*>(node(nid_deck_progress, deck)))
        progress->setPosition(ratio > 0 ? float(ratio) : 0.0f);
}

// The remaining time is length minus position, computed in 64 bits; while the remaining-time flag
// is set, the two texts swap nodes.
void refreshTimes(CSoundSource* p, int deck, int position, int length) {
    char elapsed[32], remaining[32];
    formatTime(position, kFramesPerSecond, elapsed, nullptr, 0);
    formatTime(int64_t(length) - position, kFramesPerSecond, remaining, nullptr, 0);
    const bool swap = g_showRemainingTime.load() != 0;
    setText(nid_deck_elapsed, deck, swap ? remaining : elapsed);
    setText(nid_deck_remained, deck, swap ? elapsed : remaining);
    // A deck at its end (or without a track) goes back to its cue point.
    if (int64_t(length) - position < kCueAtEndFrames) p->CuePress();
}

// Formats in the locale's %c form; a time the C library cannot convert, or an empty result, shows
// "-".
std::string localDate(int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm local{};
    char text[256] = {};
    if (!localtime_r(&t, &local) || std::strftime(text, sizeof(text), "%c", &local) == 0) return "-";
    return text;
}

// The remembered track-info key (render thread only).
MvTrackList* g_infoList = nullptr;
// A cursor of -1 with g_infoShown false means nothing has been shown yet; resetTrackInfo returns
// to that state.
int g_infoCursor = -1;
bool g_infoShown = false;

void showTrackInfo(const MvTrackDetails& track) {
    for (size_t i = 0; i < std::size(kTrackInfoTextNodes); ++i)
        setText(kTrackInfoTextNodes[i], -1, track.tags[kTrackInfoTags[i]]);
    // Dates of 0 or less show "-"; the played line appears only when there is both a play count
    // and a last-played date.
    setText(nid_track_info_added, -1, track.dtAdded > 0 ? localDate(track.dtAdded).c_str() : "-");
    std::string played = "-";
    if (track.playCount > 0 && track.dtPlayed > 0) {
        char text[320];
        std::snprintf(text, sizeof(text), "%d time(s), last on %s", int(track.playCount),
                      localDate(track.dtPlayed).c_str());
        played = text;
    }
    setText(nid_track_info_lastplayed, -1, played.c_str());
    setText(nid_track_info_rating, -1, formatRatingStars(track.rating).c_str());
    if (auto* image = dynamic_cast<MvNodeBackImage*>(node(nid_track_info_image, -1)))
        image->loadImage(track.tags[kTagFileName]);
}

void showTrackInfoPlaceholders() {
    setText(nid_track_info_artist, -1, "Artist");
    setText(nid_track_info_title, -1, "Title");
    setText(nid_track_info_time, -1, "00:00");
    // Every node id from the BPM node to the rating node gets "-", so those ids are taken as one
    // consecutive run of track-info nodes.
    for (int id = nid_track_info_bpm; id <= nid_track_info_rating; ++id) setText(id, -1, "-");
    if (auto* image = dynamic_cast<MvNodeBackImage*>(node(nid_track_info_image, -1))) image->clearImage();
}

}  // namespace

// A non-finite rating counts as 0; otherwise it is rounded to the nearest whole and held to 0..5,
// so 3.6 gives four filled stars and -0.4 gives none.
std::string formatRatingStars(float rating) {
    long n = std::isfinite(rating) ? std::lround(std::clamp(rating, -1.0f, 6.0f)) : 0;
    n = std::clamp(n, 0L, 5L);
    std::string stars;
    for (long i = 0; i < 5; ++i) stars += i < n ? "\xE2\x98\x85" : "\xE2\x98\x86";
    return stars;
}

// A fraction of 0.456 gives " 46%"; a non-finite fraction gives " 0%".
std::string formatLoadingText(const MvString& loading, float fraction) {
    const double f = std::isfinite(fraction) ? std::clamp(double(fraction), 0.0, 1.0) : 0.0;
    char percent[16];
    std::snprintf(percent, sizeof(percent), " %d%%", int(std::lround(f * 100.0)));
    return loading.toStdString() + percent;
}

// Example: stored -2.0 dB with offset 1 gives 6.5 dB, so 65. The product is clamped to ±1e6 before
// rounding, so a huge stored value cannot overflow int.
int autoGainSliderValue(float storedDb, int offsetDb) {
    const double applied = double(storedDb) + kAutoGainBase + offsetDb;
    return int(std::lround(std::clamp(applied * 10.0, -1e6, 1e6)));
}

// Example: -6 dB becomes -2 and then -20; 3.25 dB becomes 32.5 and then 32. A non-finite input
// gives 0.
int songEqSliderValue(float db) {
    if (!std::isfinite(db)) return 0;
    const double v = (db < 0 ? double(db) / 3.0 : double(db)) * 10.0;
    return int(std::trunc(std::clamp(v, -1e6, 1e6)));
}

// A pitch slider value of 500 on a 128 BPM block gives 128 × 0.95 = 121.6. Under analog control, a
// speed of -1.02 gives 130.56, and a speed below 0.05 (or not finite) leaves 128.
double deckDisplayBpm(double blockBpm, bool analog, double speed, int pitchSliderValue) {
    if (analog) {
        const double s = std::fabs(speed);
        return blockBpm * (s < 0.05 || !std::isfinite(s) ? 1.0 : s);
    }
    return blockBpm * (1.0 - double(pitchSliderValue) / 10000.0);
}

// The tick length stored here is what the automix buttons read to size their crossfade step.
void updateDeckDisplays(float elapsedSeconds) {
    g_autoMixTickSeconds.store(elapsedSeconds);
    for (int deck = 0; deck < 4; ++deck) updateDeckAfterLoad(deck);
}

void updateDeckAfterLoad(int deck) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    const int length = p->GetLength();
    // Without a length, the position is taken as 0 and is not read from the player.
    const int position = length > 0 ? p->GetPosition() : 0;

    // TakeLoadStatus hands each status over once; 0 or less means nothing new.
    const int status = p->TakeLoadStatus();
    if (status > 0) {
        // The raw status goes out as the "justLoaded" notification before any display work.
        setNotification("justLoaded", deck, status, double(status), nullptr);
        // A fast open posts "opened" and the later statuses between two ticks; only the
        // last is seen. The opened track's texts and its play still go first, once.
        if (status == CSoundSource::kLoadDecoding || status == CSoundSource::kLoadAnalysing ||
            status == CSoundSource::kLoadReady) {
            if (p->sourceOpen.load() && !openShown(p, deck)) handleLoadStatus(p, deck, CSoundSource::kLoadOpened, length);
        }
        handleLoadStatus(p, deck, status, length);
    }
    // The deck changed its loop on its own (a loop that ended after its pass, a pending
    // length taken over, a loop set by a script or a saved loop): the lengths' lights
    // follow it.
    if (p->displayRefresh.exchange(false)) updateLoopButtons(deck);

    // Even decks refresh position and BPM when the cycle modulo 5 is 0, odd decks when it is 1;
    // times and the automix trigger alternate by the cycle's parity. At cycle 3, deck 0 runs its
    // trigger and deck 1 its times; decks 2 and 3 follow decks 0 and 1.
    const int cycle = controlValues().tickCycle.load(std::memory_order_relaxed);
    const int parity = deck % 2;
    if (cycle % 5 == parity) refreshPositionAndBpm(p, deck, position, length);
    if (cycle % 2 == parity)
        refreshTimes(p, deck, position, length);
    else
        runAutoMixTrigger(deck);

    // The pitch text is rewritten only for a deck under analog control whose live input is active;
    // it uses percent form unless the skin sets dontUsePercentOnPitch.
    CLiveInputSource* input = g_deckInputs[deck];
    if (p->analogControl.load() != 0 && input && input->IsActive()) {
        char text[32];
        MvSkinManager* manager = getControlSkinManager();
        formatPitchText(p->GetPitch(), !(manager && manager->dontUsePercentOnPitch), text, sizeof(text));
        setText(nid_deck_pitch_tempo, deck, text);
    }
}

void resetTrackInfo() {
    g_infoList = nullptr;
    g_infoCursor = -1;
    g_infoShown = false;
}

void updateTrackInfo() {
    // The active list node is one of the two list nodes of the skin manager; a pointer
    // that names neither (a manager that went) is not touched.
    MvDrawNode* active = getActiveListNode();
    if (active && active != node(nid_playlist, -1) && active != node(nid_sidelist, -1)) active = nullptr;
    MvTrackListRef list;
    if (auto* listNode = dynamic_cast<MvNodePlaylist*>(active)) list = listNode->getShownList();
    MvTrackList* shown = list.get();
    const int cursor = shown ? shown->getCursor() : -1;
    // When the list object and cursor are the same as last time, there is nothing to do. The state
    // is stored before the lookup, so a row that cannot be read shows the placeholders once and is
    // not retried until the list or cursor changes.
    if (g_infoShown && shown == g_infoList && cursor == g_infoCursor) return;
    g_infoShown = true;
    g_infoList = shown;
    g_infoCursor = cursor;

    MvTrackDetails track;
    MvTrackListItem item;
    if (MvMusicDatabase::getInstance() && shown && cursor >= 0 && shown->getItemTrack(cursor, &item, &track))
        showTrackInfo(track);
    else
        showTrackInfoPlaceholders();
}

// Writes the inverse of the current display flag to the RemainingTime preference; the flag itself
// is not changed here.
void FToggleRemainingTime(int, int, int, MvDrawNode*) {
    if (MvPreferences* store = getControlPreferences()) store->setInt("RemainingTime", g_showRemainingTime.load() == 0 ? 1 : 0);
}

// Press and right press both toggle; decks without those text nodes are skipped.
void bindDeckDisplayHandlers(MvSkinManager* manager) {
    if (!manager) return;
    for (int deck = 0; deck < 4; ++deck)
        for (int id : {nid_deck_elapsed, nid_deck_remained})
            if (auto* text = dynamic_cast<MvNodeText*>(manager->getNode(id, deck))) {
                text->onPress = &FToggleRemainingTime;
                text->onRightPress = &FToggleRemainingTime;
            }
}
