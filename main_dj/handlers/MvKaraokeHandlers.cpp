#include "main_dj/handlers/MvKaraokeHandlers.h"

#include "audio/CSoundSource.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvString.h"
#include "gui/MvGuiThread.h"
#include "gui/MvOverlayGraphics.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvShellTasks.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvVideoOverlay.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// More than this many frames left on deck 1 asks before its track is replaced (5 s).
constexpr long long kQuietLoadFrames = 220500;

MvTrackListRef sidelistList() {
    auto* sidelist = dynamic_cast<MvNodePlaylist*>(getControlNode(nid_sidelist, -1));
    return sidelist ? sidelist->getShownList() : MvTrackListRef();
}

// ---- the banner ----

// What one banner shows: its singer lines, ready to draw.
struct BannerContent {
    int lines = 0;
    std::string text[kBannerLines];
};

// The two banks and the hand-over bookkeeping, all under g_bannerMutex. An update
// claims a free bank (filling), fills it without the lock (the background picture is
// read from disk), and hands it over only when no newer content went first. Content is
// numbered in the order it was read from the side list.
std::mutex g_bannerMutex;
MvOverlayItem g_nextSingerItems[2][kBannerItems];
int g_nextSingerBank = 0;
bool g_bankFilling[2] = {false, false};
uint64_t g_contentSeq = 0;  // of the newest content read
uint64_t g_handedSeq = 0;   // of the newest content handed over
BannerContent g_pendingContent;
uint64_t g_pendingSeq = 0;  // 0: nothing waits
std::vector<std::string> g_handedLines;
std::atomic<bool> g_bannerPending{false};
std::atomic<bool> g_retryPosted{false};  // the tick handed the waiting content on
std::atomic<bool> g_updateAsked{false};  // a rebuild waits for the shell's worker

void appendCut(std::string* line, const MvString& text, std::size_t limit) {
    *line += cutUtf8(text.toStdString(), limit);
}

// The side list's first three named rows among its first ten. Under g_bannerMutex, so
// that content is numbered in the order the list had it.
BannerContent readBannerContent(MvTrackList* list) {
    BannerContent content;
    for (int row = 0; row < kBannerRowsExamined && content.lines < kBannerLines; ++row) {
        MvTrackListItem item;
        MvTrackDetails track;
        if (!list->getItemTrack(row, &item, &track) || item.singerName.isEmpty()) continue;
        std::string& line = content.text[content.lines];
        line = std::to_string(content.lines + 1) + ". ";
        appendCut(&line, item.singerName, kSingerNameBytes);
        line += ": ";
        appendCut(&line, track.tags[kTagArtist], kArtistTitleBytes);
        line += " - ";
        appendCut(&line, track.tags[kTagTitle], kArtistTitleBytes);
        ++content.lines;
    }
    return content;
}

void releaseBank(MvOverlayItem* bank) {
    for (int i = 0; i < kBannerItems; ++i) {
        MvOverlayItem* item = &bank[i];
        releaseOverlayItemGraphics(&item, 1, 1, 0);
    }
}

// Fills a claimed bank; the item count to hand over.
int fillBank(MvOverlayItem* bank, const BannerContent& content) {
    for (int k = 0; k < content.lines; ++k) {
        MvOverlayItem* item = &bank[k + 2];
        initTextOverlayItem(item, content.text[k].c_str(), 0.5, 0.6 - 0.175 * k, 0.085, 0.085, 48, "Arial", 1.0f,
                            1.0f, 1.0f, 1.0, 0.0, -1);
        loadOverlayItemGraphics(item, 0, 0);
    }
    if (content.lines == 0) return 0;
    const std::string background =
        getControlFolder(MvControlFolder::install).toStdString() + "/" + kBannerBackground;
    initImageOverlayItem(&bank[0], background.c_str(), 0.0, 0.0, 2.0, 2.0, 1.0, 0.0);
    loadOverlayItemGraphics(&bank[0], 0, 0);
    initTextOverlayItem(&bank[1], kBannerHeading, 0.5, 0.8, 0.15, 0.15, 72, "Arial", 0.6f, 0.6f, 1.0f, 1.0, 0.0, -1);
    loadOverlayItemGraphics(&bank[1], 0, 0);
    return content.lines + 2;
}

// A bank an update may fill (the next one first), or -1. Under g_bannerMutex.
int freeBank() {
    for (int k = 0; k < 2; ++k) {
        const int b = (g_nextSingerBank + k) % 2;
        if (!g_bankFilling[b] && isVideoOverlayListFree(g_nextSingerItems[b])) return b;
    }
    return -1;
}

// Called with the lock held (it is released while the bank is filled): hands content
// over through a free bank, or keeps it waiting when none is free.
void publishBanner(std::unique_lock<std::mutex>& lock, const BannerContent& content, uint64_t seq) {
    const int bank = freeBank();
    if (bank < 0) {
        if (seq > g_pendingSeq) {
            g_pendingContent = content;
            g_pendingSeq = seq;
        }
        g_bannerPending.store(true);
        return;
    }
    g_bankFilling[bank] = true;
    lock.unlock();
    const int count = fillBank(g_nextSingerItems[bank], content);
    lock.lock();
    g_bankFilling[bank] = false;
    if (seq <= g_handedSeq || controlShutdownDone()) {
        // Newer content went first (or the program is done): this one is not shown.
        releaseBank(g_nextSingerItems[bank]);
    } else {
        SetVideoOverlayItems(g_nextSingerItems[bank], count, 1);
        g_handedSeq = seq;
        g_nextSingerBank = 1 - bank;
        g_handedLines.assign(content.text, content.text + content.lines);
    }
    if (g_pendingSeq != 0 && g_pendingSeq <= g_handedSeq) {
        g_pendingSeq = 0;
        g_pendingContent = BannerContent();
        g_bannerPending.store(false);
    }
}

// Once the program is shutting down, the waiting content is dropped (g_bannerMutex held).
bool dropPendingBannerAtShutdown() {
    if (!controlShutdownDone()) return false;
    g_pendingSeq = 0;
    g_pendingContent = BannerContent();
    g_bannerPending.store(false);
    return true;
}

// The content that waited for a free bank, handed over now (the shell's worker).
void publishPendingBanner() {
    std::unique_lock<std::mutex> lock(g_bannerMutex);
    if (g_pendingSeq == 0) return;
    if (dropPendingBannerAtShutdown()) return;
    const BannerContent content = g_pendingContent;
    publishBanner(lock, content, g_pendingSeq);
}

void copyText(char* out, std::size_t size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

// Every field of a banner record but the text, the font and the colour.
void initCommon(MvOverlayItem* item, int type, double left, double top, double width, double height,
                double opacity, double rotation) {
    releaseOverlayItemGraphics(&item, 1, 1, 0);
    item->id = 0;
    item->type = type;
    item->showAt = -1;
    item->duration = -1.0f;
    item->layer = 0;
    item->left = left;
    item->top = top;
    item->width = width;
    item->height = height;
    item->opacity = opacity;
    item->rotation = rotation;
    for (int i = 0; i < 6; ++i) {
        item->animate[i] = 0;
        item->animateFrom[i] = item->animateTo[i] = 0.0f;
    }
    item->keepAspect = 1;
    item->heightIsReference = 1;
    item->currentFrame = 0;
    item->frameCount = 0;
    item->bufferCount = 0;
    item->pixelWidth = item->pixelHeight = 0;
    item->is32Bit = 0;
}

// ---- next singer ----

bool deckOneHasMoreThanFiveSecondsLeft() {
    CSoundSource* deck = g_decks[0];
    if (!deck) return false;
    const long long length = deck->GetLength();
    return length > 0 && deck->IsPlaying() && (long long)deck->GetPosition() < length - kQuietLoadFrames;
}

// Loads the row read into deck 1 to play at once, then takes that row out of the side
// list (wherever it moved meanwhile; another singer's row of the same song stays). A
// load the deck refuses keeps the row.
void loadSinger(MvTrackList* list, const MvTrackListItem& item, MvTrackDetails* track) {
    g_playAfterLoad[0] = 1;
    if (!loadTrackIntoDeck(track->tags[kTagFileName], track, 0)) {
        g_playAfterLoad[0] = 0;
        debugLog("load_next_singer: deck 1 did not take the track; the singer stays in the side list");
        return;
    }
    list->removeRow(0, item, true);
}

}  // namespace

std::string cutUtf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // A continuation byte at the cut: the character it belongs to does not fit whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "...";
}

void initTextOverlayItem(MvOverlayItem* item, const char* text, double left, double top, double width, double height,
                         int fontSize, const char* fontName, float red, float green, float blue, double opacity,
                         double rotation, int fontStyle) {
    if (!item || !text) return;
    initCommon(item, kOverlayText, left, top, width, height, opacity, rotation);
    copyText(item->text, sizeof item->text, text);
    copyText(item->fontName, sizeof item->fontName, fontName && *fontName ? fontName : "Arial");
    item->fontSize = fontSize;
    item->fontStyle = fontStyle;
    item->red = red;
    item->green = green;
    item->blue = blue;
}

void initImageOverlayItem(MvOverlayItem* item, const char* path, double left, double top, double width, double height,
                          double opacity, double rotation) {
    if (!item || !path) return;
    if (std::strlen(path) >= sizeof item->text) {
        debugLog("error: overlay picture path too long: %.200s...", path);
        return;
    }
    initCommon(item, kOverlayPicture, left, top, width, height, opacity, rotation);
    copyText(item->text, sizeof item->text, path);
    item->fontName[0] = 0;
}

// The shell's worker: the side list read as it is now, the banner prepared and handed
// over. A change from here on asks again.
static void rebuildNextSingerBanner() {
    g_updateAsked.store(false);
    if (controlShutdownDone()) return;
    MvTrackListRef list = sidelistList();
    if (!list) return;
    std::unique_lock<std::mutex> lock(g_bannerMutex);
    const BannerContent content = readBannerContent(list.get());
    publishBanner(lock, content, ++g_contentSeq);
}

void updateNextSingerBanner() {
    if (controlShutdownDone()) return;
    // Whoever changed the side list (the automix on the render thread's tick, inside
    // the skin's lock; a drop or a menu command on the GUI thread; the database's
    // worker) only asks: the picture is read and the texts laid out by the shell's
    // worker. Asks that come before it began are one rebuild.
    if (g_updateAsked.exchange(true)) return;
    postShellTask(&rebuildNextSingerBanner);
}

void retryPendingNextSingerBanner() {
    if (!g_bannerPending.load() || g_retryPosted.load()) return;
    {
        std::lock_guard<std::mutex> lock(g_bannerMutex);
        if (g_pendingSeq == 0) return;
        if (dropPendingBannerAtShutdown()) return;
        // Nothing to do before the video pass released a bank.
        if (freeBank() < 0) return;
    }
    // The picture and the texts are prepared by the shell's worker, not by the tick.
    if (g_retryPosted.exchange(true)) return;
    postShellTask([] {
        g_retryPosted.store(false);
        publishPendingBanner();
    });
}

bool nextSingerBannerPending() { return g_bannerPending.load(); }

std::vector<std::string> nextSingerBannerLines() {
    std::lock_guard<std::mutex> lock(g_bannerMutex);
    return g_handedLines;
}

void resetNextSingerBanner() {
    std::lock_guard<std::mutex> lock(g_bannerMutex);
    for (auto& bank : g_nextSingerItems) releaseBank(bank);
    g_nextSingerBank = 0;
    g_bankFilling[0] = g_bankFilling[1] = false;
    g_contentSeq = g_handedSeq = g_pendingSeq = 0;
    g_pendingContent = BannerContent();
    g_handedLines.clear();
    g_bannerPending.store(false);
}

void OnSidelistChanged(MvTrackList*) {
    debugLog("OnSidelistChanged (refreshKaraokeSingersList)");
    updateNextSingerBanner();
}

void OnAddEditSingerNameSidelist(int row, int, int, MvDrawNode*) {
    debugLog("OnAddEditSingerNameSidelist row=%d", row);
    MvTrackListRef list = sidelistList();
    if (!list) return;
    MvTrackListItem item;
    if (row < 0 || !list->getItem(row, &item)) return;
    askUserText(MvString("Singer's name"), MvString("Please enter the singer's name"), item.singerName,
                [list, row, item](const MvString& answer) {
                    if (answer.isEmpty()) return;
                    // The answer belongs to the row asked about, wherever it moved
                    // meanwhile: not to another singer's row of the same song.
                    if (!list->setSingerNameOfRow(row, item, answer)) {
                        debugLog("OnAddEditSingerNameSidelist: the row is gone");
                        return;
                    }
                    updateNextSingerBanner();
                });
}

void FLoadNextSinger(int, int, int, MvDrawNode*) {
    if (!isGuiThread()) {
        // The question (and the load) belong to the GUI thread; the caller goes on.
        runOnGuiThread([] { FLoadNextSinger(0, 0, -1, nullptr); });
        return;
    }
    MvTrackListRef list = sidelistList();
    if (!list || list->getCount() <= 0) {
        showUserMessage(MvString(kEmptySidelistMessage), MvString(""));
        return;
    }
    MvTrackListItem item;
    MvTrackDetails track;
    if (!list->getItemTrack(0, &item, &track)) return;
    if (!deckOneHasMoreThanFiveSecondsLeft()) {
        loadSinger(list.get(), item, &track);
        return;
    }
    // On the GUI thread the answer comes before the call returns.
    askUserOkCancel(uiText("txt_confirm_load_deck"), MvString(""),
                    [list, item, track](bool ok) mutable {
                        if (ok) loadSinger(list.get(), item, &track);
                    });
}

void bindKaraokeHandlers(MvSkinManager* manager) {
    if (!manager) return;
    if (auto* button = dynamic_cast<MvNodeButton*>(manager->getNode(nid_load_next_singer, -1)))
        button->onRelease = &FLoadNextSinger;
}
