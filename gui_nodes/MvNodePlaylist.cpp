/*
 * Shows a track list either as compact rows or as a column table with a header strip, and turns
 * mouse, key, menu and drop input into cursor moves, selections, sorting, drags and list edits. A
 * new list is handed in with setPendingList from any thread and swapped into shown_ at the start
 * of draw, before the table view calls the delegate methods (numberOfRows, rowHeight, drawCell,
 * update, rowRecycled) for rows and drawing. Column definitions in columns_ are shared under
 * columnLock_ by drawing, header hit tests, the header menu and the XML load and save, while
 * contentWidth_ follows the total width of the visible columns. Row pictures that the image cache
 * cannot give at once come back later through pictureQueue_, which update drains.
 */
#include "gui_nodes/MvNodePlaylist.h"

#include "common/MvAttributeList.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvSafeFileWriter.h"
#include "common/MvXml.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvDialogs.h"
#include "gui/MvMenu.h"
#include "gui/MvSkinManager.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackDetails.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <wx/listbox.h>

namespace {
// Style arguments for the canvas text calls; note that the regular style is -1, not 0.
constexpr int kStyleBold = 0;
constexpr int kStyleRegular = -1;

// Starting width, resize limits, alignment code and whether the header menu may hide the column.
struct ColumnDefault {
    int width, minWidth, maxWidth, alignment;
    bool allowHide;
};
// One entry per actual column, in the same order as the tag names that follow kFirstColumnTextId;
// the first three entries cannot be hidden, and the first one starts at its minimum width of 60.
constexpr ColumnDefault kColumnDefaults[MvNodePlaylist::kColumnCount] = {
    {60, 60, 300, 3, false}, {110, 30, 300, 7, false}, {150, 30, 300, 7, false}, {42, 30, 300, 3, true},
    {42, 30, 300, 3, true},  {73, 30, 300, 7, true},   {60, 30, 300, 7, true},   {100, 30, 300, 7, true},
    {100, 30, 300, 7, true}, {42, 30, 300, 3, true},   {42, 30, 300, 3, true},   {200, 30, 300, 7, true},
};
constexpr int kFirstColumnTextId = 27;  // txt_tag_no; the twelve tag names follow in column order

// Rows are shown 1-based: row 0 prints "1". Sixteen bytes hold any int with its sign.
MvString rowNumberText(int row) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%d", row + 1);
    return MvString(buffer);
}

// Copies one RGBA colour, four floats.
void copyColour(float* to, const float* from) { std::copy(from, from + 4, to); }

void colourFromHex(const char* text, float out[4]) {
    unsigned r = 0, g = 0, b = 0;
    std::sscanf(text + 1, "%02x%02x%02x", &r, &g, &b);
    out[0] = float(r) / 255.0f;
    out[1] = float(g) / 255.0f;
    out[2] = float(b) / 255.0f;
    out[3] = 1;
}
}  // namespace

// ---- pure layout and text helpers --------------------------------------------------------

MvCompactRowLayout computeCompactRowLayout(int W, int H, float measuredTitleWidth) {
    // Margins and boxes scale with the row height against a 42-pixel reference. With H = 42 and W
    // = 600 this gives a = 8, b = 5, x0 = 48, boxHeight = 32 and a number box of 39.
    MvCompactRowLayout l;
    l.a = H * 8 / 42;
    l.b = H * 5 / 42;
    l.x0 = int(std::lround(double(H) * 1.15));
    l.boxHeight = H - 2 * l.b;
    l.numberBoxWidth = int(std::lround(double(H) * 0.93));
    l.titleBoxWidth = W / 2 - l.a;
    // A measured title narrows the title box to its text plus 2, capped at two thirds of the row:
    // a 150-wide title in a 600-wide row gets min(392, 152) = 152 instead of 292.
    if (measuredTitleWidth > 0)
        l.titleBoxWidth = std::min((2 * W) / 3 - l.a, int(measuredTitleWidth + 2));
    // The right-hand box takes what the title box, both margins and the left inset leave: 600 -
    // 152 - 16 - 48 = 384.
    l.rightBoxWidth = W - l.titleBoxWidth - 2 * l.a - l.x0;
    return l;
}

MvString compactKeyText(const MvString& key, const MvString& length, const MvString& tempo) {
    // Joins the non-empty parts with " - "; " BPM" is added only when the tempo follows other
    // text, so key "8A" and tempo "128" give "8A - 128 BPM", while a tempo on its own stays "128".
    MvString text = key;
    if (text.isEmpty()) text = length;
    else if (!length.isEmpty()) text += MvString(" - ") + length;
    if (text.isEmpty()) text = tempo;
    else if (!tempo.isEmpty()) text += MvString(" - ") + tempo + MvString(" BPM");
    return text;
}

MvString compactAlbumText(const MvString& album, const MvString& year, const MvString& genre) {
    // The year is appended in brackets even with no album, and the genre stands alone only when
    // album and year are both empty, otherwise it follows " | ".
    MvString text = album;
    if (!year.isEmpty()) text += MvString(" (") + year + MvString(")");
    if (text.isEmpty()) text = genre;
    else if (!genre.isEmpty()) text += MvString(" | ") + genre;
    return text;
}

bool formatLoadedOnText(int64_t seconds, MvString* out) {
    // Returns false, leaving out untouched, for zero or negative times, for values that time_t
    // cannot hold, and when local-time conversion or formatting fails; %c gives the date and time
    // in the C library's current locale format.
    if (seconds <= 0) return false;
    const time_t t = time_t(seconds);
    if (int64_t(t) != seconds) return false;
    struct tm local;
    if (!localtime_r(&t, &local)) return false;
    char buffer[256];
    if (std::strftime(buffer, sizeof(buffer), "%c", &local) == 0) return false;
    *out = MvString("loaded on ") + MvString(buffer);
    return true;
}

// ---- construction --------------------------------------------------------------------------

MvNodePlaylist::MvNodePlaylist(MvSkinManager* managerArg, MvDrawNode* parentArg, float scaleArg, int nodeIdArg,
                               int deckArg, int tagArg)
    : MvDrawNode(managerArg, parentArg, scaleArg, nodeIdArg, deckArg, tagArg),
      pictureQueue_(std::make_shared<MvImageResultQueue>()) {
    // Double clicks reach onEvent as mt_DOUBLE_CLICK, which activates the cursor row.
    setDoubleClickEnabled(true);
    // The exclusive lock covers filling columns_ even though no other thread can reach the node
    // yet.
    MvLockExclusive guard(&columnLock_);
    int total = 0;
    // Every column starts visible, so the content width is the sum of all default widths.
    for (int i = 0; i < kColumnCount; ++i) {
        MvListColumn c;
        c.name = getLanguageText(kFirstColumnTextId + i);
        c.actualColumn = i;
        c.visible = true;
        c.allowHide = kColumnDefaults[i].allowHide;
        c.width = kColumnDefaults[i].width;
        c.minWidth = kColumnDefaults[i].minWidth;
        c.maxWidth = kColumnDefaults[i].maxWidth;
        c.alignment = kColumnDefaults[i].alignment;
        total += c.width;
        columns_.push_back(c);
    }
    contentWidth_.store(total);
    // Filled here from fontColor as it stands before any attributes; loadAttributes fills the
    // table again after reading the skin colours.
    fillHighlightTable();
}

MvNodePlaylist::~MvNodePlaylist() {
    // The menus and header graphics are owned by this node and created lazily, so any of them may
    // still be null here.
    delete rowMenu_;
    delete sortMenu_;
    delete headerMenu_;
    delete tableView_;  // its rows go through rowRecycled, which needs the queue
    tableView_ = nullptr;
    delete headerTexture_;
    delete headerCanvas_;
    // Drops the reference that setPendingList took for a list never shown.
    if (MvTrackList* p = pending_.exchange(nullptr)) p->release();
    {
        // Releases the shown list under the same mutex that getShownList uses.
        std::lock_guard<std::mutex> g(shownMutex_);
        if (shown_) shown_->release();
        shown_ = nullptr;
    }
    // Results still queued go with the queue (the loader may hold it a moment longer).
    while (MvImageLoadResult* r = pictureQueue_->pop()) delete r;
}

// Entry 0 and entries 8 to 10 use the font colour and entries 1 to 7 a fixed palette. rowColours
// indexes it with the track's hid + 1 clamped to 0..10, so hid -1 gives the font colour, hid 0 red
// and hid 7 or more the font colour again.
void MvNodePlaylist::fillHighlightTable() {
    static const char* const kHighlights[7] = {"#ff0000", "#ff9600", "#fff600", "#8aff00",
                                               "#00fcff", "#7e02ff", "#ff0297"};
    copyColour(highlightColors[0], fontColor);
    for (int i = 0; i < 7; ++i) colourFromHex(kHighlights[i], highlightColors[i + 1]);
    for (int i = 8; i <= 10; ++i) copyColour(highlightColors[i], fontColor);
}

void MvNodePlaylist::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    // The base node reads its attributes even from a null list; only the playlist's own settings
    // need one.
    if (!a) return;
    // The table view is made once, at the node's size when attributes first arrive.
    if (!tableView_)
        tableView_ = new MvTableView(int(std::lround(width)), int(std::lround(height)), this, scale);
    relayout();
    const float black[4] = {0, 0, 0, 1};
    const float grey70[4] = {0x70 / 255.0f, 0x70 / 255.0f, 0x70 / 255.0f, 1};
    const float grey19[4] = {0x19 / 255.0f, 0x19 / 255.0f, 0x19 / 255.0f, 1};
    a->getColour("fontcolor", fontColor, black);
    // The sort colour defaults to the font colour just read, so fontcolor must be read first.
    a->getColour("fontcolorsort", sortColor, fontColor);
    a->getColour("fontcolorloaded", playedColor, grey70);
    a->getColour("cursorcolor", cursorColor, black);
    a->getColour("cursorcoloractive", activeCursorColor, black);
    a->getColour("linecolor1", lineColor1, black);
    a->getColour("linecolor2", lineColor2, grey19);
    fontName = a->getString("fontname", MvString("Arial"));
    baseFontSize_ = a->getFloat("fontsize", 12);
    fontSize_.store(baseFontSize_);
    // The row height is at least 10 and defaults to 42; the header is 45% of it, so 42 gives 19.
    baseRowHeight_ = std::max(10, a->getInt("linesize", 42));
    rowHeight_.store(baseRowHeight_);
    headerHeight_.store(int(std::lround(double(baseRowHeight_) * 0.45)));
    // Highlight entries that copy the font colour must pick up the skin's value.
    fillHighlightTable();
    headerDirty_.store(true);
    headerMenuDirty_.store(true);
    // Reapplies the current zoom so the font, row and header sizes follow the new base values.
    setZoom(zoom_.load(), false);
}

void MvNodePlaylist::setZoom(int level, bool relative) {
    // Level 0 always resets the zoom, even when relative; anything else is clamped to the zoom
    // range.
    int z = relative ? zoom_.load() + level : level;
    if (level == 0) z = 0;
    z = std::clamp(z, kZoomMin, kZoomMax);
    zoom_.store(z);
    // Each zoom step is a tenth of the base size: zoom 2 gives factor 1.2, so font 12 becomes
    // 14.4, row 42 becomes 50 (truncated) and the header lround(22.5) = 23.
    const double factor = double(z + 10) / 10.0;
    fontSize_.store(float(double(baseFontSize_) * factor));
    const int row = int(double(baseRowHeight_) * factor);
    rowHeight_.store(row);
    headerHeight_.store(int(std::lround(double(row) * 0.45)));
    headerDirty_.store(true);
    relayout();
    if (tableView_) tableView_->reloadData(false);
}

void MvNodePlaylist::relayout() {
    // Before the first attributes there is no table view to lay out.
    if (!tableView_) return;
    const int w = int(std::lround(width));
    const int h = int(std::lround(height));
    // In column mode the table sits below the header and is told the column content width; compact
    // mode uses the full height and passes -1.
    if (viewMode_.load() == 1) tableView_->setSize(w, h - headerHeight_.load(), contentWidth_.load(), scale);
    else tableView_->setSize(w, h, -1, scale);
    tableView_->reloadData(false);
}

std::vector<MvListColumn> MvNodePlaylist::getColumns() {
    // Returns a copy so the caller can read the columns without holding columnLock_.
    MvLockShared guard(&columnLock_);
    return columns_;
}

// ---- the list ------------------------------------------------------------------------------

void MvNodePlaylist::setPendingList(MvTrackList* list) {
    // The reference is taken before the list is published, so a draw that takes it at once still
    // owns a counted reference. A list replaced before it was shown is released here.
    if (list) list->addRef();
    if (MvTrackList* old = pending_.exchange(list, std::memory_order_acq_rel)) old->release();
    // The next draw reloads the table with true instead of false for the new list.
    resetScroll_.store(true, std::memory_order_release);
}

void MvNodePlaylist::applyPendingList() {
    // Taking the pending list atomically means a list set after this point waits for the next draw
    // instead of being lost.
    MvTrackList* incoming = pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (!incoming) return;
    MvTrackList* old = nullptr;
    {
        std::lock_guard<std::mutex> g(shownMutex_);
        old = shown_;
        shown_ = incoming;
    }
    if (old) old->release();
}

MvTrackListRef MvNodePlaylist::getShownList() {
    // The reference is made while shownMutex_ is held, so it cannot be built from a pointer that
    // applyPendingList has already swapped out and released.
    std::lock_guard<std::mutex> g(shownMutex_);
    return MvTrackListRef(shown_);
}

void MvNodePlaylist::setListDisplayValue(int value) {
    // Reloads only when the value really changed.
    if (listDisplayValue_.exchange(value) != value && tableView_) tableView_->reloadData(false);
}

// ---- delegate ------------------------------------------------------------------------------

int MvNodePlaylist::numberOfRows(MvTableView*) {
    MvTrackListRef list = getShownList();
    // Without a list the table has no rows.
    return list ? list->getCount() : 0;
}

int MvNodePlaylist::rowHeight(int, MvTableView*) {
    // In column mode rows are as tall as the header (45% of the line size); compact rows use the
    // full row height.
    return viewMode_.load() == 1 ? headerHeight_.load() : rowHeight_.load();
}

void MvNodePlaylist::rowClicked(int row, float x, float yInRow, int, MvTableView*) {
    MvTrackListRef list = getShownList();
    // The cursor moves before onRowClicked runs, so the callback already sees the clicked row as
    // the cursor.
    if (list) list->setCursor(row, false, true);
    if (onRowClicked) onRowClicked(row, int(x), int(yInRow), this);
}

void MvNodePlaylist::rowSwiped(int row, MvTableView*) { debugLog("MvNodePlaylist::rowSwiped - row=%d", row); }

// Hands each finished picture to the table view by row tag and path. The pixel pointer is detached
// from the result before it is passed on, and then the result is deleted.
void MvNodePlaylist::update(MvTableView* view) {
    while (MvImageLoadResult* r = pictureQueue_->pop()) {
        uint8_t* pixels = r->pixels;
        r->pixels = nullptr;
        view->setRowImage(r->tag, r->path, pixels, r->pixelWidth, r->pixelHeight, r->alpha);
        delete r;
    }
}

void MvNodePlaylist::rowRecycled(MvTableViewRow* row, MvTableView*) {
    // Only rows with a picture request still outstanding (state 1, set by drawCellCompact on a
    // cache miss) cancel it, with the same path, row, queue and size as the request.
    if (row->imageState != 1) return;
    const int size = pictureSize();
    MvImageCache::instance()->cancelRequest(row->imagePath, row->row, pictureQueue_, size, size);
}

bool MvNodePlaylist::rowColours(MvTrackList* list, int row, MvTrackListItem* item, MvTrackDetails* track,
                                const float** text, const float** sort) {
    // False when there is no list or the row's item or track cannot be read; the caller then draws
    // only the background.
    if (!list || !list->getItemTrack(row, item, track)) return false;
    *text = highlightColors[std::clamp(track->hid + 1, 0, 10)];
    *sort = sortColor;
    // A track played in this session overrides both the highlight and the sort colour.
    if (track->playedInThisSession) *text = *sort = playedColor;
    return true;
}

void MvNodePlaylist::drawCell(MvTableViewRow* entry, MvTableView*) {
    MvBitmapCanvas* c = entry->canvas;
    if (!c) return;
    // The render thread is the only one that changes shown_.
    MvTrackList* list = shown_;
    // Even rows use lineColor2 and odd rows lineColor1; the fill reaches half a pixel past the row
    // on every side.
    const float* line = (entry->row % 2 == 0) ? lineColor2 : lineColor1;
    c->setPenWidth(1);
    c->setFillColor(line[0], line[1], line[2], line[3]);
    c->setPenColor(line[0], line[1], line[2], line[3]);
    c->fillRectBounds(-0.5f, -0.5f, float(entry->width) + 0.5f, float(entry->height) + 0.5f, true);
    // Without a list only the striped background is drawn.
    if (!list) return;
    if (viewMode_.load() == 1) drawCellColumns(entry, c, list);
    else drawCellCompact(entry, c, list);
}

namespace {
// Outlines the cursor row and selected rows; true when it did.
bool outlineRow(MvBitmapCanvas* c, const MvTrackListItem& item, int row, MvTrackList* list, bool focused,
                const float* active, const float* inactive, int w, int h) {
    // Rows that are neither selected nor under the cursor get no outline; focus picks between the
    // two cursor colours.
    if (!item.selected && row != list->getCursor()) return false;
    const float* colour = focused ? active : inactive;
    c->setPenWidth(1);
    c->setPenColor(colour[0], colour[1], colour[2], colour[3]);
    c->drawRect(0, 0, float(w), float(h));
    return true;
}
}  // namespace

void MvNodePlaylist::drawCellColumns(MvTableViewRow* entry, MvBitmapCanvas* c, MvTrackList* list) {
    MvTrackListItem item;
    MvTrackDetails track;
    const float *text = nullptr, *sort = nullptr;
    // An unreadable row keeps just its background.
    if (!rowColours(list, entry->row, &item, &track, &text, &sort)) return;
    const bool outlined =
        outlineRow(c, item, entry->row, list, focused_.load(), activeCursorColor, cursorColor, entry->width,
                   entry->height);
    const int sorted = list->getSortColumn();
    const float size = fontSize_.load();
    // The shared lock is held for the whole column loop, so a resize or reorder from another
    // thread waits until the row is drawn.
    MvLockShared guard(&columnLock_);
    int x = 0;
    for (const MvListColumn& col : columns_) {
        if (!col.visible) continue;
        MvString value;
        // The number column shows the row number; other columns show their tag when the index lies
        // between 1 and kTagFieldCount - 1 and stay empty otherwise.
        if (col.actualColumn == kTagNumber) value = rowNumberText(entry->row);
        else if (col.actualColumn > 0 && col.actualColumn < kTagFieldCount) value = track.tags[col.actualColumn];
        // The column the list is sorted on uses the sort colour.
        const float* colour = col.actualColumn == sorted ? sort : text;
        c->setTextColor(colour[0], colour[1], colour[2], colour[3]);
        // A long value ends at its column's edge instead of running into the next one.
        c->pushClip(float(x + 2), 0, float(col.width - 4), float(entry->height));
        c->drawText(float(x + 4), 0, value, fontName, size, kStyleRegular, col.alignment, col.width - 8,
                    entry->height);
        c->popClip();
        // A separator is drawn at the left edge of every visible column but the first, and none on
        // outlined rows.
        if (x > 0 && !outlined) {
            c->setPenColor(playedColor[0], playedColor[1], playedColor[2], playedColor[3]);
            c->drawLine(float(x), -0.5f, float(x), float(entry->height));
        }
        // Hidden columns take no space, so x is the left edge of the next visible column.
        x += col.width;
    }
}

void MvNodePlaylist::drawCellCompact(MvTableViewRow* entry, MvBitmapCanvas* c, MvTrackList* list) {
    MvTrackListItem item;
    MvTrackDetails track;
    const float *text = nullptr, *sort = nullptr;
    if (!rowColours(list, entry->row, &item, &track, &text, &sort)) return;
    outlineRow(c, item, entry->row, list, focused_.load(), activeCursorColor, cursorColor, entry->width,
               entry->height);
    const int W = entry->width, H = entry->height;
    const int sorted = list->getSortColumn();
    const float size = fontSize_.load();
    auto colourFor = [&](bool isSorted) { return isSorted ? sort : text; };
    auto useText = [&](const float* colour) { c->setTextColor(colour[0], colour[1], colour[2], colour[3]); };

    float titleWidth = 0, titleHeight = 0;
    const MvString& title = track.tags[kTagTitle];
    // The title is drawn and measured at about 7/6 of the font size.
    const float titleSize = size * 1.1666f;
    c->measureText(title, fontName, titleSize, kStyleRegular, &titleWidth, &titleHeight);
    // An empty title counts as width 0, so the layout falls back to half the row minus a.
    if (title.isEmpty()) titleWidth = 0;
    const MvCompactRowLayout l = computeCompactRowLayout(W, H, titleWidth);

    // Every text stays inside its box: a long one is cut at the box's edge.
    auto boxed = [&](float x, float y, const MvString& value, float fontSize, int style, int alignment, int boxWidth,
                     int boxHeight) {
        c->pushClip(x, y, float(boxWidth), float(boxHeight));
        c->drawText(x, y, value, fontName, fontSize, style, alignment, boxWidth, boxHeight);
        c->popClip();
    };
    useText(text);
    boxed(0, 0, rowNumberText(entry->row), size, kStyleRegular, 3, l.numberBoxWidth, H);
    useText(colourFor(sorted == kTagTitle));
    // Title and artist start at the same box origin and differ only in alignment code, font size
    // and style; the artist box is always half the row wide.
    boxed(float(l.x0), float(l.b), title, titleSize, kStyleRegular, 8, l.titleBoxWidth, l.boxHeight);
    const float* artistColour = colourFor(sorted == kTagArtist);
    useText(artistColour);
    boxed(float(l.x0), float(l.b), track.tags[kTagArtist], size, kStyleBold, 6, W / 2 - l.a, l.boxHeight);

    // The right-hand text is chosen in order: for a history list with an added time, "loaded on"
    // and the date; then the singer's name; then album, year and genre. The first two keep the
    // artist colour.
    MvString upper;
    const float* upperColour = artistColour;
    bool done = false;
    // A history time that cannot be formatted falls through to the singer and album choices.
    if (list->getType() == kListHistory && item.added > 0) done = formatLoadedOnText(item.added, &upper);
    if (!done && !item.singerName.isEmpty()) {
        upper = MvString("Singer: ") + item.singerName;
        done = true;
    }
    if (!done) {
        upper = compactAlbumText(track.tags[kTagAlbum], track.tags[kTagYear], track.tags[kTagGenre]);
        upperColour = colourFor(sorted == kTagAlbum || sorted == kTagGenre);
    }
    useText(upperColour);
    boxed(float(W - l.rightBoxWidth - l.a), float(l.b), upper, size, kStyleRegular, 2, l.rightBoxWidth, l.boxHeight);

    // The key, length and tempo box is coloured as sorted when any one of those three tags is the
    // sort column.
    useText(colourFor(sorted == kTagKey || sorted == kTagBpm || sorted == kTagTime));
    boxed(float(W / 2 + l.a + l.x0), float(l.b),
          compactKeyText(track.tags[kTagKey], track.tags[kTagTime], track.tags[kTagBpm]), size, kStyleBold, 4,
          W / 2 - 2 * l.a - l.x0, l.boxHeight);

    // State 0 means no picture asked for yet. On a cache hit the pixels go into the row's texture
    // at once and the state becomes 2; on a miss the state becomes 1 and the path is kept, so
    // rowRecycled can cancel the request and update can place the result.
    if (entry->imageState == 0) {
        const int picture = pictureSize();
        uint8_t* pixels = nullptr;
        int pw = 0, ph = 0;
        bool alpha = false;
        if (MvImageCache::instance()->getImage(track.tags[kTagFileName], track.imgurl, entry->row, pictureQueue_,
                                               &pixels, &pw, &ph, &alpha, picture, picture)) {
            if (!entry->imageTexture) entry->imageTexture = createTexture(1, 1.0f);
            if (entry->imageTexture) {
                entry->imageTexture->initWithOrRefreshData(pixels, pw, ph, alpha ? kPixelFormat32 : kPixelFormat24,
                                                           false);
                entry->imageState = 2;
            }
            // The pixel buffer from the cache is freed here whether or not a texture could be
            // made.
            delete[] pixels;
        } else {
            entry->imageState = 1;
            entry->imagePath = track.tags[kTagFileName];
        }
    }
}

// ---- drawing -------------------------------------------------------------------------------

void MvNodePlaylist::draw(double elapsedSeconds) {
    // Cleared on every draw so the node is known to hold graphics again.
    graphicsReleased.store(false, std::memory_order_relaxed);
    // When nothing is drawn the pending list stays pending until a later draw.
    if (!isVisible() || !manager || !manager->getSkinImageTexture()) return;
    // The pending list is swapped in before shown_ is read below.
    applyPendingList();
    if (tableView_ && shown_) {
        // A new list reloads with true; the changed flag is then not taken and stays for a later
        // draw.
        if (resetScroll_.exchange(false)) tableView_->reloadData(true);
        else if (shown_->takeChanged()) tableView_->reloadData(false);
        // A moved cursor or next mark: only the rows it left and reached are drawn again.
        if (shown_->takeChangedRows(&changedRows_))
            for (int row : changedRows_) tableView_->invalidateRow(row);
        // A modified list brings its cursor row into view.
        if (shown_->takeModified()) tableView_->scrollToRow(shown_->getCursor());
    }
    if (tableView_) {
        // View mode changes chosen from the row menu are applied here. Column mode also lays out
        // again when max(content width, node width) differs from the table's content width, as
        // after a column is shown, hidden or resized.
        const int requested = requestedViewMode_.load();
        const int viewWidth = int(std::lround(width));
        if (requested != viewMode_.load() ||
            (requested == 1 && std::max(contentWidth_.load(), viewWidth) != tableView_->getContentWidth())) {
            viewMode_.store(requested);
            headerDirty_.store(true);
            relayout();
        }
        // In column mode the table is drawn below the header height and the header strip is drawn
        // after it, over the node's top edge.
        if (viewMode_.load() == 1) {
            tableView_->draw(posx, posy + float(headerHeight_.load()), elapsedSeconds);
            drawHeader();
        } else {
            tableView_->draw(posx, posy, elapsedSeconds);
        }
    }
    MvDrawNode::draw(elapsedSeconds);
}

void MvNodePlaylist::drawHeader() {
    // At least 1 so a table with every column hidden still gets a canvas.
    const int cw = std::max(1, contentWidth_.load());
    const int hh = headerHeight_.load();
    // The canvas is made again when the scale or its pixel size changes: content 500 by 19 at
    // scale 2 needs 1000 by 38 pixels.
    if (!headerCanvas_ || headerCanvas_->getScale() != scale ||
        headerCanvas_->getPixelWidth() != int(std::lrintf(float(cw) * scale)) ||
        headerCanvas_->getPixelHeight() != int(std::lrintf(float(hh) * scale))) {
        delete headerCanvas_;
        headerCanvas_ = new MvBitmapCanvas(cw, hh, scale);
        headerDirty_.store(true);
    }
    // The texture is made lazily and after a releaseGraphics; either new object forces a repaint.
    if (!headerTexture_) {
        headerTexture_ = createTexture(1, scale);
        headerDirty_.store(true);
    }
    if (!headerTexture_) return;
    // The header is painted only when dirty: each visible column gets a filled, outlined box one
    // pixel narrower than the column and its name clipped inside it.
    if (headerDirty_.exchange(false)) {
        MvBitmapCanvas* c = headerCanvas_;
        c->clear();
        c->setTextColor(fontColor[0], fontColor[1], fontColor[2], fontColor[3]);
        c->setPenColor(playedColor[0], playedColor[1], playedColor[2], playedColor[3]);
        c->setFillColor(lineColor1[0], lineColor1[1], lineColor1[2], lineColor1[3]);
        c->setPenWidth(1);
        const float size = fontSize_.load();
        MvLockShared guard(&columnLock_);
        int x = 0;
        for (const MvListColumn& col : columns_) {
            if (!col.visible) continue;
            c->fillRect(float(x), 1, float(col.width - 1), float(hh - 2), false);
            c->drawRect(float(x), 1, float(col.width - 1), float(hh - 2));
            c->pushClip(float(x + 2), 0, float(col.width - 4), float(hh));
            c->drawText(float(x + 4), 0, col.name, fontName, size, kStyleRegular, col.alignment, col.width - 8, hh);
            c->popClip();
            x += col.width;
        }
        // The painted header is uploaded into the texture only when the canvas has a pixel width.
        if (c->getPixelWidth() > 0)
            headerTexture_->initWithOrRefreshData(c->getPixels(), c->getPixelWidth(), c->getPixelHeight(),
                                                  kPixelFormat32, false);
    }
    // The header scrolls with the table: with content 900, offset 300 and a node 500 wide, the
    // texture region from 300 to 800 is drawn at the node's left edge. Nothing is drawn once the
    // offset reaches the content width.
    const int hoff = tableView_ ? tableView_->getHorizontalOffset() : 0;
    const float w = std::min(width, float(cw - hoff));
    if (w > 0)
        headerTexture_->drawRegion(float(hoff), 0, w, float(hh), posx, posy, kBlendPremultiplied, 1, 1, 0, 1, true);
}

// The header canvas is kept; marking the header dirty makes the next drawHeader repaint it into a
// new texture.
void MvNodePlaylist::releaseGraphics() {
    if (tableView_) tableView_->releaseGraphics();
    delete headerTexture_;
    headerTexture_ = nullptr;
    headerDirty_.store(true);
    MvDrawNode::releaseGraphics();
}

// ---- input ---------------------------------------------------------------------------------

namespace {
// Key and modifier codes as onEvent receives them, and text ids passed to getLanguageText.
constexpr int kKeyUp = 7171;
constexpr int kKeyDown = 7172;
constexpr int kKeyPageUp = 7173;
constexpr int kKeyPageDown = 7174;
constexpr int kKeyHome = 7175;
constexpr int kKeyEnd = 7176;
constexpr int kKeyDelete = 7181;
constexpr int kKeyInsert = 7182;
constexpr int kModCtrl = 16;
constexpr int kModShift = 4;
constexpr int kTextConfirmRemoveItems = 55;
constexpr int kTextConfirmRemove = 56;
constexpr int kTextConfirmDeadFiles = 65;
constexpr int kTextContinueQuestion = 168;
constexpr int kTextDeadFilesRemoved = 144;
constexpr int kTextPrelisten = 103;
constexpr int kTextLoadDeck = 105;
constexpr int kTextAddToList = 106;
constexpr int kTextClearList = 107;
constexpr int kTextLockSorting = 108;
constexpr int kTextLockSize = 109;
constexpr int kTextExportPlaylist = 117;
constexpr int kTextAnalyze = 139;
constexpr int kTextAnalyzeAll = 140;
constexpr int kTextRemoveDeadFiles = 141;
constexpr int kTextEditFileInfo = 145;
// The node with this id gets the singer entry in its row menu instead of the send and history
// entries.
constexpr int kSideListNodeId = 635;
}  // namespace

void MvNodePlaylist::sortByColumn(int actualColumn) {
    MvTrackListRef list = getShownList();
    if (!list) return;
    // The number column restores the list's saved order instead of sorting.
    if (actualColumn == kTagNumber) {
        list->restoreOrder();
        return;
    }
    // When the list is already sorted on this column with direction 1, sort is called with false,
    // otherwise with true, so repeated clicks on one column alternate.
    const bool sortedAscending = list->getSortColumn() == actualColumn && list->getSortDirection() == 1;
    list->sort(actualColumn, !sortedAscending);
}

// previous is the cursor at mouse-down and the list cursor is read after the click has moved it.
void MvNodePlaylist::selectAfterClick(int previous, int modifiers) {
    MvTrackListRef list = getShownList();
    if (!list) return;
    const int now = list->getCursor();
    const bool nothingSelected = list->getSelectedCount() == 0;
    // Ctrl calls selectItem with -1 on the clicked row and, when nothing was selected, first on
    // the row the cursor left.
    if (modifiers & kModCtrl) {
        if (nothingSelected && previous >= 0) list->selectItem(previous, -1);
        if (now >= 0) list->selectItem(now, -1);
    } else if (modifiers & kModShift) {
        // Shift with nothing selected covers the rows between the old and new cursor; otherwise
        // the current selection grows to reach the click: selection 3..5 and a click on 8 gives
        // 3..8, a click on 1 gives 1..5.
        if (now < 0) return;
        const int from = previous < 0 ? now : previous;
        if (nothingSelected) list->selectRange(std::min(from, now), std::max(from, now), 1);
        else
            list->selectRange(std::min(now, list->getFirstSelected()), std::max(now, list->getLastSelected()), 1);
    } else if (!nothingSelected) {
        // A plain click with rows selected makes the same selectAll(true) call that handleKey uses
        // to clear the selection.
        list->selectAll(true);
    }
}

bool MvNodePlaylist::onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int, int,
                             int, int, int) {
    // Only column mode has a header; yr is y measured from the top of the table below it.
    const bool columns = viewMode_.load() == 1;
    const int hh = columns ? headerHeight_.load() : 0;
    const float yr = y - float(hh);
    const bool inHeader = columns && x >= 0 && x <= width && y >= 0 && y <= float(hh);
    switch (type) {
    case mt_MOUSE_DOWN: {
        // Kept so the release and moves know the press began on the header.
        headerPressed_ = inHeader;
        if (button == 0) {
            leftDown_ = true;
            pressX_ = x;
            pressY_ = y;
            MvTrackListRef list = getShownList();
            // The cursor before the click, for selectAfterClick on release.
            cursorAtPress_ = list ? list->getCursor() : -1;
            if (!inHeader) {
                if (tableView_) tableView_->pointerDown(x, yr, 0);
            } else {
                int column = -1, edge = -1, actual = 0, edgeWidth = 0;
                hitTestHeader(x, &column, &edge, &actual, &edgeWidth);
                // A press away from any edge sorts by the column under it, or restores the saved
                // order past the last column; a press within 4 pixels of a right edge starts
                // resizing that visible column, unless sorting or resizing is locked.
                if (edge < 0) {
                    if (!sortBlocked_.load()) sortByColumn(column < 0 ? kTagNumber : actual);
                } else if (!resizeBlocked_.load()) {
                    resizingColumn_ = edge;
                    resizeStartWidth_ = edgeWidth;
                }
            }
        } else if (button == 1 && !inHeader && tableView_) {
            // The right button is passed to the table view as an immediate press and release; its
            // menu opens on mouse-up.
            tableView_->pointerDown(x, yr, 1);
            tableView_->pointerUp(x, yr, 1);
        }
        return true;
    }
    case mt_MOUSE_UP: {
        if (button == 0) {
            if (!headerPressed_ && tableView_) {
                MvTrackListRef list = getShownList();
                const bool thumb = tableView_->isThumbHeld();
                int target = -1;
                // A drop counts only after a drag began, inside the node and not on the scroll
                // thumb; it moves the cursor item.
                if (dragStarted_ && list && x >= 0 && x <= width && y >= 0 && y <= height && !thumb) {
                    int row = -1;
                    float inRow = 0;
                    tableView_->rowAtY(yr, &row, &inRow);
                    // The drop position picks the target: in the lower half of a row (more than 21
                    // pixels into a 42-pixel row) the item goes after it, otherwise before it.
                    const int count = list->getCount();
                    debugLog("dropped on row %d (offset %d)", row < 0 ? 0 : row, int(inRow));
                    if (row < 0) target = yr >= 0 ? count : 0;  // below the last row: the end
                    else target = inRow > float(rowHeight(0, tableView_)) / 2 ? row + 1 : row;
                    list->moveItem(list->getCursor(), target);
                }
                // The table view gets the release before the cursor is set to the moved item's new
                // position.
                tableView_->pointerUp(x, yr, 0);
                if (target >= 0 && list) list->setCursor(target, false, true);
                // Only a click without a drag or thumb changes the selection.
                if (!thumb && !dragStarted_) selectAfterClick(cursorAtPress_, modifiers);
            }
            leftDown_ = false;
            dragStarted_ = false;
            resizingColumn_ = -1;
        } else if (button == 1) {
            // Menus open at the press point in skin coordinates.
            menuX = posx + x;
            menuY = posy + y;
            if (inHeader) showHeaderMenu();
            else showRowMenu();
        }
        headerPressed_ = false;
        return true;
    }
    case mt_DOUBLE_CLICK: {
        MvTrackListRef list = getShownList();
        // The cursor row is passed, or -1 without a list.
        if (onRowActivated) onRowActivated(list ? list->getCursor() : -1, tag, deck, this);
        return true;
    }
    case mt_MOUSE_ENTER:
        if (tableView_) tableView_->pointerEnter();
        return true;
    case mt_MOUSE_LEAVE:
        if (tableView_) tableView_->pointerLeave();
        if (manager) manager->setCursorState(0);
        return true;
    case mt_MOUSE_MOVE: {
        if (columns && manager) {
            // A resize sets the width to the width at press plus the horizontal distance moved:
            // 100 moved 25 pixels right becomes 125, then clamped by resizeColumn.
            if (resizingColumn_ >= 0) {
                resizeColumn(resizingColumn_, int(float(resizeStartWidth_) + (x - pressX_)));
                manager->setCursorState(resizeBlocked_.load() ? 0 : 4);
            } else if (inHeader) {
                int column = -1, edge = -1, actual = 0, edgeWidth = 0;
                hitTestHeader(x, &column, &edge, &actual, &edgeWidth);
                // Cursor state 4 shows over a column edge that may be resized, 0 elsewhere.
                manager->setCursorState(edge >= 0 && !resizeBlocked_.load() ? 4 : 0);
            } else {
                manager->setCursorState(0);
            }
        }
        // The rest applies only to a left press that began in the table.
        if (!leftDown_ || !tableView_ || headerPressed_) return true;
        if (tableView_->isThumbHeld()) {
            tableView_->pointerDrag(x, yr);
        } else if (dragStarted_) {
            const double fraction = tableView_->getScrollFraction();
            // While a row is dragged near the top or bottom, within 64 pixels, the list scrolls by
            // the distance past that band (y = 20 scrolls by -44), but only when the scroll
            // fraction is strictly between 0 and 1.
            if (y > -16 && y < height + 16 && fraction > 0 && fraction < 1) {
                if (y < 64) tableView_->scrollVertical(y - 64);
                else if (y > height - 64) tableView_->scrollVertical(y - (height - 64));
            }
        } else if (x < 0.75f * width) {
            // A drag of a row starts after more than 2 pixels of movement in the left three
            // quarters of the node; moves in the right quarter, or smaller moves, go to the table
            // view.
            if (std::fabs(x - pressX_) > 2 || std::fabs(y - pressY_) > 2) {
                MvTrackListRef list = getShownList();
                int row = -1;
                float inRow = 0;
                tableView_->rowAtY(yr, &row, &inRow);
                MvTrackListItem item;
                if (list && row >= 0 && list->getItem(row, &item)) {
                    list->setCursor(row, false, true);
                    MvDragData data;
                    data.setKey("trackid");
                    // The drag carries the track id as its value and the item's added time cut to
                    // an int.
                    data.data1 = int(item.added);
                    data.value = item.trackId;
                    data.source = this;
                    // If the manager refuses the drag, later moves try to start it again.
                    dragStarted_ = manager && manager->startDrag(data);
                }
            } else {
                tableView_->pointerDrag(x, yr);
            }
        } else {
            tableView_->pointerDrag(x, yr);
        }
        return true;
    }
    case mt_WHEEL:
        // code carries the wheel amount.
        if (tableView_) tableView_->scrollVertical(float(code));
        return true;
    case mt_HWHEEL:
        if (tableView_) tableView_->scrollHorizontal(float(code));
        return true;
    case mt_KEY:
        return handleKey(key, modifiers);
    case mt_FOCUS_IN:
    case mt_FOCUS_OUT:
        // Rows are reloaded because the outline colour of the cursor row depends on focus.
        focused_.store(type == mt_FOCUS_IN);
        // The rows draw again with the other cursor colour.
        if (tableView_) tableView_->reloadData(false);
        if (onFocusChanged) onFocusChanged(type == mt_FOCUS_IN ? 1 : 0, tag, deck, this);
        return true;
    default:
        return false;
    }
}

bool MvNodePlaylist::handleKey(int key, int modifiers) {
    const bool ctrl = (modifiers & kModCtrl) != 0;
    const bool shift = (modifiers & kModShift) != 0;
    // The arrow and page keys, Home, End, Delete and Insert belong to the table, as do keys 65 and
    // 1 with Ctrl; any other key goes to onKey.
    const bool tableKey = key == kKeyUp || key == kKeyDown || key == kKeyPageUp || key == kKeyPageDown ||
                          key == kKeyHome || key == kKeyEnd || key == kKeyDelete || key == kKeyInsert ||
                          ((key == 65 || key == 1) && ctrl);
    if (!tableKey) return onKey ? onKey(key, modifiers, this) : false;
    MvTrackListRef list = getShownList();
    // With no list the table key is still reported as handled.
    if (!list) return true;
    const int count = list->getCount();
    // The count before the key acts: a shift step with nothing selected selects the starting row
    // first.
    const int selected = list->getSelectedCount();
    auto clearSelection = [&] {
        if (list->getSelectedCount() > 0) list->selectAll(true);
    };
    auto selectCursor = [&] { list->selectItem(list->getCursor(), 1); };
    // At the last row only the cursor row is selected and the cursor stays.
    auto shiftDown = [&] {
        if (selected == 0) selectCursor();
        if (list->getCursor() < count - 1) {
            moveCursor(1);
            selectCursor();
        }
    };
    // Calls selectAll(true), the clearing call, only when every row is already selected, and
    // selectAll(false) otherwise.
    auto toggleAll = [&] { list->selectAll(count > 0 && list->getSelectedCount() == count); };
    switch (key) {
    case kKeyUp:
        if (shift) {
            if (selected == 0) selectCursor();
            if (list->getCursor() > 0) {
                moveCursor(-1);
                selectCursor();
            }
        } else if (ctrl) {
            clearSelection();
            // Ctrl with Up moves the cursor's item, not just the cursor.
            list->moveCursorItemUp();
        } else {
            clearSelection();
            moveCursor(-1);
        }
        break;
    case kKeyDown:
        if (shift) {
            shiftDown();
        } else if (ctrl) {
            clearSelection();
            list->moveCursorItemDown();
        } else {
            clearSelection();
            moveCursor(1);
        }
        break;
    case kKeyPageUp:
        // Page keys move the cursor ten rows; with Ctrl, Page Up moves the item to the top and
        // Page Down calls moveCursorItemDown.
        clearSelection();
        if (ctrl) list->moveCursorItemToTop();
        else moveCursor(-10);
        break;
    case kKeyPageDown:
        clearSelection();
        if (ctrl) list->moveCursorItemDown();
        else moveCursor(10);
        break;
    case kKeyHome:
        clearSelection();
        if (ctrl) list->moveCursorItemToTop();
        else list->setCursor(0, true, true);
        break;
    case kKeyEnd:
        clearSelection();
        if (ctrl) list->moveCursorItemToBottom();
        else list->setCursor(count - 1, true, true);
        break;
    case kKeyDelete:
        if (selected > 0) {
            // Keys reach the list from MIDI and scripts on the render thread too: the
            // items go when the question is answered.
            askOkCancel(getLanguageText(kTextConfirmRemoveItems), getLanguageText(kTextConfirmRemove),
                        [list, ctrl](bool yes) {
                            if (yes && !ctrl) list->removeItems(list->getCursor(), true);
                        });
            break;
        }
        // With nothing selected Delete removes items at the cursor straight away; Ctrl with Delete
        // removes nothing in either path.
        if (!ctrl) list->removeItems(list->getCursor(), true);
        break;
    case kKeyInsert:
        if (ctrl) toggleAll();
        else shiftDown();
        break;
    default:  // A with Ctrl
        toggleAll();
        break;
    }
    return true;
}

void MvNodePlaylist::moveCursor(int delta) {
    MvTrackListRef list = getShownList();
    if (!list) return;
    // An empty list leaves the cursor alone.
    const int count = list->getCount();
    if (count <= 0) return;
    const int cursor = list->getCursor();
    // Exactly 100 and -100 jump to the last and first row; any other step of 100 or more places
    // the cursor on row 0 only when there is none yet; smaller steps are clamped, so cursor 5 with
    // -10 gives 0 and cursor -1 with 1 gives 0.
    int row;
    if (delta == 100) row = count - 1;
    else if (delta == -100) row = 0;
    else if (delta >= 100 || delta <= -100) {
        if (cursor >= 0) return;
        row = 0;
    } else {
        row = std::clamp(cursor + delta, 0, count - 1);
    }
    list->setCursor(row, false, true);
    if (tableView_) tableView_->scrollToRow(row);
}

int MvNodePlaylist::removeDeadFilesWithConfirm() {
    // The count sits in a shared int so the answer callback, which can run after this call
    // returns, still has somewhere to write it.
    auto removed = std::make_shared<int>(0);
    askOkCancel(getLanguageText(kTextConfirmDeadFiles), getLanguageText(kTextContinueQuestion), [removed](bool yes) {
        if (!yes) return;
        *removed = MvMusicDatabase::getInstance()->removeDeadFiles();
        showMessage(fillPlaceholder(getLanguageText(kTextDeadFilesRemoved), MvString("{count}"), *removed),
                    MvString(""));
    });
    return *removed;
}

// ---- menus ---------------------------------------------------------------------------------

void MvNodePlaylist::ensureRowMenu() {
    // The row menu is built once; items with text "" and id 0 are separators, and decks 1 to 4 get
    // commands 200 to 203.
    if (rowMenu_) return;
    rowMenu_ = new MvMenu(manager, this, scale, nodeId, deck, tag);
    MvMenu& m = *rowMenu_;
    m.addItem(getLanguageText(kTextPrelisten), 100, false);
    // Item index 3 is "Filter history by date" only in the non-side-list layout, which showRowMenu
    // depends on.
    if (nodeId == kSideListNodeId) {
        m.addItem(MvString("Add/edit singer name"), 130, false);
    } else {
        m.addItem(MvString("Send to Sidelist/Automix"), 120, false);
        m.addItem(MvString("Send all to Sidelist/Automix"), 121, false);
        m.addItem(MvString("Filter history by date"), 125, false);
    }
    m.addItem(MvString(""), 0, false);
    for (int d = 0; d < 4; ++d) {
        char suffix[8];
        std::snprintf(suffix, sizeof(suffix), " %d", d + 1);
        m.addItem(getLanguageText(kTextLoadDeck) + MvString(suffix), 200 + d, false);
    }
    m.addItem(MvString(""), 0, false);
    m.addItem(getLanguageText(kTextAnalyze), 300, false);
    m.addItem(getLanguageText(kTextAnalyzeAll), 301, false);
    m.addItem(MvString(""), 0, false);
    m.addItem(getLanguageText(kTextEditFileInfo), 400, false);
    m.addItem(MvString(""), 0, false);
    m.addItem(getLanguageText(kTextRemoveDeadFiles), 510, false);
    m.addItem(getLanguageText(kTextAddToList), 520, false);
    m.addItem(getLanguageText(kTextExportPlaylist), 525, false);
    m.addItem(getLanguageText(kTextClearList), 530, false);
    m.addItem(MvString("Sort"), 540, false);
    m.addItem(MvString(""), 0, false);
    m.addItem(MvString("Toggle view mode"), 600, false);
    m.setCallback(&MvNodePlaylist::rowMenuChosen, this);
}

void MvNodePlaylist::showRowMenu() {
    ensureRowMenu();
    // The history filter entry is enabled only while a history list is shown.
    if (nodeId != kSideListNodeId) {
        MvTrackListRef list = getShownList();
        rowMenu_->setItemEnabled(3, list && list->getType() == kListHistory);
    }
    rowMenu_->popup(menuX, menuY);
}

void MvNodePlaylist::rowMenuChosen(void* self, int index, int commandId) {
    auto* node = static_cast<MvNodePlaylist*>(self);
    // Sorting and the view mode are handled here; every other command goes to onMenuCommand.
    if (commandId == 540) {
        node->showSortMenu(node->menuX, node->menuY);
    } else if (commandId == 600) {
        // Only requests the other mode; draw applies it and lays the table out again.
        node->requestedViewMode_.store(node->viewMode_.load() == 0 ? 1 : 0);
    } else if (node->onMenuCommand) {
        node->onMenuCommand(node, index, commandId);
    }
}

void MvNodePlaylist::showSortMenu(float x, float y) {
    if (!sortMenu_) {
        sortMenu_ = new MvMenu(manager, this, scale, nodeId, deck, tag);
        // One entry per tag from kTagArtist to kTagFileName, with command 500 plus the tag, which
        // sortMenuChosen turns back into the column.
        for (int column = kTagArtist; column <= kTagFileName; ++column)
            sortMenu_->addItem(getLanguageText(kFirstColumnTextId + column), 500 + column, false);
        sortMenu_->addItem(MvString(""), 0, false);
        sortMenu_->addItem(MvString("Reset sort order"), 490, false);
        sortMenu_->setCallback(&MvNodePlaylist::sortMenuChosen, this);
    }
    MvTrackListRef list = getShownList();
    // Reset sort order is enabled only when the list has a saved order.
    sortMenu_->setItemEnabled(sortMenu_->findItem(490), list && list->hasSavedOrder());
    sortMenu_->popup(x, y);
}

void MvNodePlaylist::sortMenuChosen(void* self, int, int commandId) {
    auto* node = static_cast<MvNodePlaylist*>(self);
    if (commandId == 490) {
        if (MvTrackListRef list = node->getShownList()) list->restoreOrder();
    } else if (commandId >= 500) {
        node->sortByColumn(commandId - 500);
    }
}

void MvNodePlaylist::showHeaderMenu() {
    if (!headerMenu_) {
        headerMenu_ = new MvMenu(manager, this, scale, nodeId, deck, tag);
        headerMenu_->setCallback(&MvNodePlaylist::headerMenuChosen, this);
    }
    MvMenu& m = *headerMenu_;
    // The header menu is rebuilt on every opening so the check marks and columns match the current
    // state.
    m.clear();
    m.addItem(MvString("Change columns order"), 100, false);
    m.addItem(getLanguageText(kTextLockSorting), 110, true);
    m.setItemChecked(1, sortBlocked_.load());
    m.addItem(getLanguageText(kTextLockSize), 120, true);
    m.setItemChecked(2, resizeBlocked_.load());
    m.addItem(MvString(""), 0, false);
    {
        MvLockShared guard(&columnLock_);
        // Column entries use 200 plus the position in columns_, not the actual column, which is
        // what setColumnVisible expects; columns that may not be hidden are greyed out.
        for (size_t i = 0; i < columns_.size(); ++i) {
            m.addItem(columns_[i].name, 200 + int(i), true);
            m.setItemChecked(m.getCount() - 1, columns_[i].visible);
            m.setItemEnabled(m.getCount() - 1, columns_[i].allowHide);
        }
    }
    headerMenuDirty_.store(false);
    m.popup(menuX, menuY);
}

void MvNodePlaylist::headerMenuChosen(void* self, int index, int commandId) {
    auto* node = static_cast<MvNodePlaylist*>(self);
    // The checked state is read from the menu by index and stored in the lock flags or the
    // column's visibility.
    const bool checked = node->headerMenu_->isItemChecked(index);
    if (commandId == 100) {
        if (node->onColumnsDialog) node->onColumnsDialog(-1, -1, -1, node);
    } else if (commandId == 110) {
        node->sortBlocked_.store(checked);
    } else if (commandId == 120) {
        node->resizeBlocked_.store(checked);
    } else if (commandId >= 200) {
        node->setColumnVisible(commandId - 200, checked);
    }
}

// ---- columns -------------------------------------------------------------------------------

void MvNodePlaylist::setColumnVisible(int index, bool visible) {
    MvLockExclusive guard(&columnLock_);
    // An index out of range or an unchanged state does nothing.
    if (index < 0 || index >= int(columns_.size())) return;
    MvListColumn& c = columns_[size_t(index)];
    if (c.visible == visible) return;
    c.visible = visible;
    // Hiding a 100-wide column takes 100 off the content width; draw sees the new width and lays
    // the table out again.
    contentWidth_.fetch_add(visible ? c.width : -c.width);
    headerDirty_.store(true);
    headerMenuDirty_.store(true);
}

void MvNodePlaylist::resizeColumn(int visibleIndex, int newWidth) {
    MvLockExclusive guard(&columnLock_);
    int n = 0;
    for (MvListColumn& c : columns_) {
        if (!c.visible) continue;
        // visibleIndex counts visible columns only, as hitTestHeader does.
        if (n++ != visibleIndex) continue;
        // The width stays within the column's limits: a 400 request with a maximum of 300 gives
        // 300, and the content width changes by the same difference.
        const int w = std::clamp(newWidth, c.minWidth, c.maxWidth);
        contentWidth_.fetch_add(w - c.width);
        c.width = w;
        headerDirty_.store(true);
        return;
    }
}

bool MvNodePlaylist::moveColumn(int index, bool up) {
    {
        MvLockExclusive guard(&columnLock_);
        const int count = int(columns_.size());
        // Swaps with the neighbour in columns_ order, hidden columns included; false at either end
        // or for an index out of range.
        if (index < 0 || index >= count || (up && index == 0) || (!up && index == count - 1)) return false;
        std::swap(columns_[size_t(index)], columns_[size_t(up ? index - 1 : index + 1)]);
    }
    headerDirty_.store(true);
    headerMenuDirty_.store(true);
    if (tableView_) tableView_->reloadData(false);
    return true;
}

void MvNodePlaylist::fillColumnNames(wxListBox* listBox) {
    if (!listBox) return;
    listBox->Clear();
    MvLockShared guard(&columnLock_);
    // The list box shows every column in columns_ order, so its indices match moveColumn's.
    for (const MvListColumn& c : columns_) listBox->Append(c.name.toWxString());
}

void MvNodePlaylist::moveColumnInDialog(int index, bool up, wxListBox* listBox) {
    if (!moveColumn(index, up) || !listBox) return;
    fillColumnNames(listBox);
    // The selection follows the moved entry.
    listBox->SetSelection(up ? index - 1 : index + 1);
}

void MvNodePlaylist::hitTestHeader(float x, int* column, int* edge, int* actualColumn, int* edgeWidth) {
    *column = *edge = -1;
    *actualColumn = 0;
    *edgeWidth = 0;
    const int hoff = tableView_ ? tableView_->getHorizontalOffset() : 0;
    MvLockShared guard(&columnLock_);
    // Right edges are in view coordinates, so the horizontal scroll is subtracted first.
    int right = -hoff;
    int visibleIndex = 0;
    for (const MvListColumn& c : columns_) {
        if (!c.visible) continue;
        right += c.width;
        // The column is the first visible one whose right edge lies past x: with widths 60 and 110
        // and no scroll, x = 168 is in column 1.
        if (*column < 0 && float(right) > x) {
            *column = visibleIndex;
            *actualColumn = c.actualColumn;
        }
        // Within 4 pixels of a right edge is a resize grip: x = 168 is 2 from the edge at 170, so
        // edge 1 with width 110.
        if (std::fabs(float(right) - x) < 4) {
            *edge = visibleIndex;
            *edgeWidth = c.width;
        }
        ++visibleIndex;
    }
}

bool MvNodePlaylist::loadColumns(const MvString& path) {
    char utf8[4096];
    // A path that does not convert into 4096 bytes of UTF-8 fails.
    if (path.toUTF8(utf8, sizeof(utf8)) <= 0) return false;
    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr;
    // Fails unless the file opens with a root element named columns.
    if (!openXMLFile(utf8, "columns", &doc, &root, false, false)) return false;
    {
        MvLockExclusive guard(&columnLock_);
        // The lock flags are taken from the file even when it holds no usable column.
        sortBlocked_.store(getXMLAttrBool(root, "sortBlocked"));
        resizeBlocked_.store(getXMLAttrBool(root, "resizeBlocked"));
        std::vector<MvListColumn> loaded;
        for (xmlNodePtr e = root->children; e; e = e->next) {
            if (e->type != XML_ELEMENT_NODE || xmlStrcmp(e->name, BAD_CAST "column") != 0) continue;
            MvListColumn c;
            bool found = false;
            const MvString code = getXMLAttrString(e, "actualColumn", &found);
            // A column without a code, or with one that is not a tag, is skipped.
            const int actual = found ? tagFieldFromCode(code.toStdString().c_str()) : -1;
            if (actual < 0) continue;
            c.actualColumn = actual;
            c.visible = getXMLAttrBool(e, "visible");
            c.allowHide = getXMLAttrBool(e, "allowhide");
            c.width = getXMLAttrInt(e, "width", &found);
            // A width under 30 or missing becomes 100, a minimum under 10 becomes 30, and a
            // maximum below the minimum, above 1000 or missing becomes 300.
            if (!found || c.width < 30) c.width = 100;
            c.minWidth = getXMLAttrInt(e, "minwidth", &found);
            if (!found || c.minWidth < 10) c.minWidth = 30;
            c.maxWidth = getXMLAttrInt(e, "maxwidth", &found);
            if (!found || c.maxWidth < c.minWidth || c.maxWidth > 1000) c.maxWidth = 300;
            // An edited file must not make a column wider than its maximum.
            c.width = std::clamp(c.width, c.minWidth, c.maxWidth);
            c.alignment = getXMLAttrInt(e, "align", &found);
            // Alignment 7 is the default most columns start with.
            if (!found) c.alignment = 7;
            c.name = getXMLAttrString(e, "name");
            // A column without a name takes its tag's language text.
            if (c.name.isEmpty()) c.name = getLanguageText(kFirstColumnTextId + actual);
            loaded.push_back(c);
        }
        // With no usable column the current columns stay; the content width is replaced only when
        // some column is visible.
        if (!loaded.empty()) {
            columns_ = std::move(loaded);
            int total = 0;
            for (const MvListColumn& c : columns_)
                if (c.visible) total += c.width;
            if (total > 0) contentWidth_.store(total);
        }
    }
    closeXMLFile(doc);
    headerDirty_.store(true);
    headerMenuDirty_.store(true);
    // True even when the file held no column.
    return true;
}

bool MvNodePlaylist::saveColumns(const MvString& path) {
    MvSafeFileWriter out;
    // The writer only replaces the file on commit, and a failed header write returns before any
    // column is written.
    if (!writeXMLHeader(out, path)) {
        debugLog("error saving columns to '%s'", path.toStdString().c_str());
        return false;
    }
    {
        MvLockShared guard(&columnLock_);
        out << "<columns version=\"1\" sortBlocked=\"" << (sortBlocked_.load() ? 1 : 0) << "\" resizeBlocked=\""
            << (resizeBlocked_.load() ? 1 : 0) << "\">\n";
        // Hidden columns are saved too, with the actual column written as its tag code, which
        // loadColumns reads back through tagFieldFromCode.
        for (const MvListColumn& c : columns_) {
            char code[8];
            copyTagFieldCode(MvTagField(c.actualColumn), code);
            out << "<column name=\"" << escapeXMLText(c.name) << "\" visible=\"" << (c.visible ? 1 : 0)
                << "\" allowhide=\"" << (c.allowHide ? 1 : 0) << "\" "
                << "width=\"" << c.width << "\" minwidth=\"" << c.minWidth << "\" maxwidth=\"" << c.maxWidth << "\" "
                << "align=\"" << c.alignment << "\" actualColumn=\"" << code << "\" "
                << "/>\n";
        }
        out << "</columns>\n";
    }
    // A failed commit is logged and reported as false.
    if (!out.commit()) {
        debugLog("error saving columns to '%s'", path.toStdString().c_str());
        return false;
    }
    return true;
}

// ---- drops ---------------------------------------------------------------------------------

bool MvNodePlaylist::onDrop(MvDragData* data, float, float, bool queryOnly) {
    // Only "trackid" drags from other nodes are taken, and only while drops are accepted.
    if (!data || !acceptsDrops_.load() || data->source == this || std::strcmp(data->key, "trackid") != 0)
        return false;
    // A query only reports that the drop would be taken.
    if (queryOnly) return true;
    MvTrackListRef list = getShownList();
    // A drag from another playlist with a selection copies that playlist's selected items instead
    // of the one dragged track.
    if (auto* source = dynamic_cast<MvNodePlaylist*>(data->source)) {
        MvTrackListRef sourceList = source->getShownList();
        if (sourceList && sourceList->getSelectedCount() > 0) {
            sourceList->copyItemsTo(list.get(), true);
            return true;
        }
    }
    MvTrackDetails track;
    // A single track must exist in the database, or the drop fails.
    if (!MvMusicDatabase::getInstance()->getTrack(data->value, &track)) return false;
    MvTrackListItem item;
    item.trackId = data->value;
    item.selected = false;
    // New rows go in at position -1; without a shown list the drop is only logged.
    auto insert = [list](const MvTrackListItem& row) {
        if (!list) {
            debugLog("WARNING: theList is NOT set");
            return;
        }
        list->insertItem(row, -1, true, true);
    };
    // A track of media type 2 waits for a singer's name before its row is inserted, yet the drop
    // already reports success.
    if (track.mediatype == 2) {
        // The row goes with the answer (a cancel gives an empty name); a question dropped
        // because the same one is open sends nothing.
        askText(MvString("Singer's name"), MvString("Please enter the singer's name"), MvString(""),
                [insert, item](const MvString& singer) mutable {
                    item.singerName = singer;
                    insert(item);
                });
        return true;
    }
    insert(item);
    return true;
}
