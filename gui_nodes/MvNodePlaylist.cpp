#include "gui_nodes/MvNodePlaylist.h"

#include "common/MvAttributeList.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackDetails.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {
constexpr int kStyleBold = 0;
constexpr int kStyleRegular = -1;

struct ColumnDefault {
    int width, minWidth, maxWidth, alignment;
    bool allowHide;
};
constexpr ColumnDefault kColumnDefaults[MvNodePlaylist::kColumnCount] = {
    {60, 60, 300, 3, false}, {110, 30, 300, 7, false}, {150, 30, 300, 7, false}, {42, 30, 300, 3, true},
    {42, 30, 300, 3, true},  {73, 30, 300, 7, true},   {60, 30, 300, 7, true},   {100, 30, 300, 7, true},
    {100, 30, 300, 7, true}, {42, 30, 300, 3, true},   {42, 30, 300, 3, true},   {200, 30, 300, 7, true},
};
constexpr int kFirstColumnTextId = 27;  // txt_tag_no; the twelve tag names follow in column order

MvString rowNumberText(int row) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%d", row + 1);
    return MvString(buffer);
}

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
    MvCompactRowLayout l;
    l.a = H * 8 / 42;
    l.b = H * 5 / 42;
    l.x0 = int(std::lround(double(H) * 1.15));
    l.boxHeight = H - 2 * l.b;
    l.numberBoxWidth = int(std::lround(double(H) * 0.93));
    l.titleBoxWidth = W / 2 - l.a;
    if (measuredTitleWidth > 0)
        l.titleBoxWidth = std::min((2 * W) / 3 - l.a, int(measuredTitleWidth + 2));
    l.rightBoxWidth = W - l.titleBoxWidth - 2 * l.a - l.x0;
    return l;
}

MvString compactKeyText(const MvString& key, const MvString& length, const MvString& tempo) {
    MvString text = key;
    if (text.isEmpty()) text = length;
    else if (!length.isEmpty()) text += MvString(" - ") + length;
    if (text.isEmpty()) text = tempo;
    else if (!tempo.isEmpty()) text += MvString(" - ") + tempo + MvString(" BPM");
    return text;
}

MvString compactAlbumText(const MvString& album, const MvString& year, const MvString& genre) {
    MvString text = album;
    if (!year.isEmpty()) text += MvString(" (") + year + MvString(")");
    if (text.isEmpty()) text = genre;
    else if (!genre.isEmpty()) text += MvString(" | ") + genre;
    return text;
}

bool formatLoadedOnText(int64_t seconds, MvString* out) {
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
    setDoubleClickEnabled(true);
    MvLockExclusive guard(&columnLock_);
    int total = 0;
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
    fillHighlightTable();
}

MvNodePlaylist::~MvNodePlaylist() {
    delete tableView_;  // its rows go through rowRecycled, which needs the queue
    tableView_ = nullptr;
    delete headerTexture_;
    delete headerCanvas_;
    if (MvTrackList* p = pending_.exchange(nullptr)) p->release();
    {
        std::lock_guard<std::mutex> g(shownMutex_);
        if (shown_) shown_->release();
        shown_ = nullptr;
    }
    // Results still queued go with the queue (the loader may hold it a moment longer).
    while (MvImageLoadResult* r = pictureQueue_->pop()) delete r;
}

void MvNodePlaylist::fillHighlightTable() {
    static const char* const kHighlights[7] = {"#ff0000", "#ff9600", "#fff600", "#8aff00",
                                               "#00fcff", "#7e02ff", "#ff0297"};
    copyColour(highlightColors[0], fontColor);
    for (int i = 0; i < 7; ++i) colourFromHex(kHighlights[i], highlightColors[i + 1]);
    for (int i = 8; i <= 10; ++i) copyColour(highlightColors[i], fontColor);
}

void MvNodePlaylist::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    if (!tableView_)
        tableView_ = new MvTableView(int(std::lround(width)), int(std::lround(height)), this, scale);
    relayout();
    const float black[4] = {0, 0, 0, 1};
    const float grey70[4] = {0x70 / 255.0f, 0x70 / 255.0f, 0x70 / 255.0f, 1};
    const float grey19[4] = {0x19 / 255.0f, 0x19 / 255.0f, 0x19 / 255.0f, 1};
    a->getColour("fontcolor", fontColor, black);
    a->getColour("fontcolorsort", sortColor, fontColor);
    a->getColour("fontcolorloaded", playedColor, grey70);
    a->getColour("cursorcolor", cursorColor, black);
    a->getColour("cursorcoloractive", activeCursorColor, black);
    a->getColour("linecolor1", lineColor1, black);
    a->getColour("linecolor2", lineColor2, grey19);
    fontName = a->getString("fontname", MvString("Arial"));
    baseFontSize_ = a->getFloat("fontsize", 12);
    fontSize_.store(baseFontSize_);
    baseRowHeight_ = std::max(10, a->getInt("linesize", 42));
    rowHeight_.store(baseRowHeight_);
    headerHeight_.store(int(std::lround(double(baseRowHeight_) * 0.45)));
    fillHighlightTable();
    headerDirty_.store(true);
    headerMenuDirty_.store(true);
    setZoom(zoom_.load(), false);
}

void MvNodePlaylist::setZoom(int level, bool relative) {
    int z = relative ? zoom_.load() + level : level;
    if (level == 0) z = 0;
    z = std::clamp(z, kZoomMin, kZoomMax);
    zoom_.store(z);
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
    if (!tableView_) return;
    const int w = int(std::lround(width));
    const int h = int(std::lround(height));
    if (viewMode_.load() == 1) tableView_->setSize(w, h - headerHeight_.load(), contentWidth_.load(), scale);
    else tableView_->setSize(w, h, -1, scale);
    tableView_->reloadData(false);
}

std::vector<MvListColumn> MvNodePlaylist::getColumns() {
    MvLockShared guard(&columnLock_);
    return columns_;
}

// ---- the list ------------------------------------------------------------------------------

void MvNodePlaylist::setPendingList(MvTrackList* list) {
    if (list) list->addRef();
    if (MvTrackList* old = pending_.exchange(list, std::memory_order_acq_rel)) old->release();
    resetScroll_.store(true, std::memory_order_release);
}

void MvNodePlaylist::applyPendingList() {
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
    std::lock_guard<std::mutex> g(shownMutex_);
    return MvTrackListRef(shown_);
}

void MvNodePlaylist::setListDisplayValue(int value) {
    if (listDisplayValue_.exchange(value) != value && tableView_) tableView_->reloadData(false);
}

// ---- delegate ------------------------------------------------------------------------------

int MvNodePlaylist::numberOfRows(MvTableView*) {
    MvTrackListRef list = getShownList();
    return list ? list->getCount() : 0;
}

int MvNodePlaylist::rowHeight(int, MvTableView*) {
    return viewMode_.load() == 1 ? headerHeight_.load() : rowHeight_.load();
}

void MvNodePlaylist::rowClicked(int row, float x, float yInRow, int, MvTableView*) {
    MvTrackListRef list = getShownList();
    if (list) list->setCursor(row, false, true);
    if (onRowClicked) onRowClicked(row, int(x), int(yInRow), this);
}

void MvNodePlaylist::rowSwiped(int row, MvTableView*) { debugLog("MvNodePlaylist::rowSwiped - row=%d", row); }

void MvNodePlaylist::update(MvTableView* view) {
    while (MvImageLoadResult* r = pictureQueue_->pop()) {
        uint8_t* pixels = r->pixels;
        r->pixels = nullptr;
        view->setRowImage(r->tag, r->path, pixels, r->pixelWidth, r->pixelHeight, r->alpha);
        delete r;
    }
}

void MvNodePlaylist::rowRecycled(MvTableViewRow* row, MvTableView*) {
    if (row->imageState != 1) return;
    const int size = pictureSize();
    MvImageCache::instance()->cancelRequest(row->imagePath, row->row, pictureQueue_, size, size);
}

bool MvNodePlaylist::rowColours(MvTrackList* list, int row, MvTrackListItem* item, MvTrackDetails* track,
                                const float** text, const float** sort) {
    if (!list || !list->getItemTrack(row, item, track)) return false;
    *text = highlightColors[std::clamp(track->hid + 1, 0, 10)];
    *sort = sortColor;
    if (track->playedInThisSession) *text = *sort = playedColor;
    return true;
}

void MvNodePlaylist::drawCell(MvTableViewRow* entry, MvTableView*) {
    MvBitmapCanvas* c = entry->canvas;
    if (!c) return;
    // The render thread is the only one that changes shown_.
    MvTrackList* list = shown_;
    const float* line = (entry->row % 2 == 0) ? lineColor2 : lineColor1;
    c->setPenWidth(1);
    c->setFillColor(line[0], line[1], line[2], line[3]);
    c->setPenColor(line[0], line[1], line[2], line[3]);
    c->fillRectBounds(-0.5f, -0.5f, float(entry->width) + 0.5f, float(entry->height) + 0.5f, true);
    if (!list) return;
    if (viewMode_.load() == 1) drawCellColumns(entry, c, list);
    else drawCellCompact(entry, c, list);
}

namespace {
// Outlines the cursor row and selected rows; true when it did.
bool outlineRow(MvBitmapCanvas* c, const MvTrackListItem& item, int row, MvTrackList* list, bool focused,
                const float* active, const float* inactive, int w, int h) {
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
    if (!rowColours(list, entry->row, &item, &track, &text, &sort)) return;
    const bool outlined =
        outlineRow(c, item, entry->row, list, focused_.load(), activeCursorColor, cursorColor, entry->width,
                   entry->height);
    const int sorted = list->getSortColumn();
    const float size = fontSize_.load();
    MvLockShared guard(&columnLock_);
    int x = 0;
    for (const MvListColumn& col : columns_) {
        if (!col.visible) continue;
        MvString value;
        if (col.actualColumn == kTagNumber) value = rowNumberText(entry->row);
        else if (col.actualColumn > 0 && col.actualColumn < kTagFieldCount) value = track.tags[col.actualColumn];
        const float* colour = col.actualColumn == sorted ? sort : text;
        c->setTextColor(colour[0], colour[1], colour[2], colour[3]);
        c->drawText(float(x + 4), 0, value, fontName, size, kStyleRegular, col.alignment, col.width - 8,
                    entry->height);
        if (x > 0 && !outlined) {
            c->setPenColor(playedColor[0], playedColor[1], playedColor[2], playedColor[3]);
            c->drawLine(float(x), -0.5f, float(x), float(entry->height));
        }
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
    const float titleSize = size * 1.1666f;
    c->measureText(title, fontName, titleSize, kStyleRegular, &titleWidth, &titleHeight);
    if (title.isEmpty()) titleWidth = 0;
    const MvCompactRowLayout l = computeCompactRowLayout(W, H, titleWidth);

    useText(text);
    c->drawText(0, 0, rowNumberText(entry->row), fontName, size, kStyleRegular, 3,
                l.numberBoxWidth, H);
    useText(colourFor(sorted == kTagTitle));
    c->drawText(float(l.x0), float(l.b), title, fontName, titleSize, kStyleRegular, 8, l.titleBoxWidth, l.boxHeight);
    const float* artistColour = colourFor(sorted == kTagArtist);
    useText(artistColour);
    c->drawText(float(l.x0), float(l.b), track.tags[kTagArtist], fontName, size, kStyleBold, 6, W / 2 - l.a,
                l.boxHeight);

    MvString upper;
    const float* upperColour = artistColour;
    bool done = false;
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
    c->drawText(float(W - l.rightBoxWidth - l.a), float(l.b), upper, fontName, size, kStyleRegular, 2,
                l.rightBoxWidth, l.boxHeight);

    useText(colourFor(sorted == kTagKey || sorted == kTagBpm || sorted == kTagTime));
    c->drawText(float(W / 2 + l.a + l.x0), float(l.b),
                compactKeyText(track.tags[kTagKey], track.tags[kTagTime], track.tags[kTagBpm]), fontName, size,
                kStyleBold, 4, W / 2 - 2 * l.a - l.x0, l.boxHeight);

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
            delete[] pixels;
        } else {
            entry->imageState = 1;
            entry->imagePath = track.tags[kTagFileName];
        }
    }
}

// ---- drawing -------------------------------------------------------------------------------

void MvNodePlaylist::draw(double elapsedSeconds) {
    graphicsReleased.store(false, std::memory_order_relaxed);
    if (!isVisible() || !manager || !manager->getSkinImageTexture()) return;
    applyPendingList();
    if (tableView_ && shown_) {
        if (resetScroll_.exchange(false)) tableView_->reloadData(true);
        else if (shown_->takeChanged()) tableView_->reloadData(false);
        if (shown_->takeModified()) tableView_->scrollToRow(shown_->getCursor());
    }
    if (tableView_) {
        const int requested = requestedViewMode_.load();
        const int viewWidth = int(std::lround(width));
        if (requested != viewMode_.load() ||
            (requested == 1 && std::max(contentWidth_.load(), viewWidth) != tableView_->getContentWidth())) {
            viewMode_.store(requested);
            headerDirty_.store(true);
            relayout();
        }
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
    const int cw = std::max(1, contentWidth_.load());
    const int hh = headerHeight_.load();
    if (!headerCanvas_ || headerCanvas_->getScale() != scale ||
        headerCanvas_->getPixelWidth() != int(std::lrintf(float(cw) * scale)) ||
        headerCanvas_->getPixelHeight() != int(std::lrintf(float(hh) * scale))) {
        delete headerCanvas_;
        headerCanvas_ = new MvBitmapCanvas(cw, hh, scale);
        headerDirty_.store(true);
    }
    if (!headerTexture_) {
        headerTexture_ = createTexture(1, scale);
        headerDirty_.store(true);
    }
    if (!headerTexture_) return;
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
            c->drawText(float(x + 4), 0, col.name, fontName, size, kStyleRegular, col.alignment, col.width - 8, hh);
            x += col.width;
        }
        if (c->getPixelWidth() > 0)
            headerTexture_->initWithOrRefreshData(c->getPixels(), c->getPixelWidth(), c->getPixelHeight(),
                                                  kPixelFormat32, false);
    }
    const int hoff = tableView_ ? tableView_->getHorizontalOffset() : 0;
    const float w = std::min(width, float(cw - hoff));
    if (w > 0)
        headerTexture_->drawRegion(float(hoff), 0, w, float(hh), posx, posy, kBlendPremultiplied, 1, 1, 0, 1, true);
}

void MvNodePlaylist::releaseGraphics() {
    if (tableView_) tableView_->releaseGraphics();
    delete headerTexture_;
    headerTexture_ = nullptr;
    headerDirty_.store(true);
    MvDrawNode::releaseGraphics();
}
