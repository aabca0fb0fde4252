// MvNodePlaylist: the skin element "list", the track list that shows the rows of one
// track list ("playlist", the main list; "tz_playlist", the karaoke list; "sidelist",
// the automix list that takes dropped tracks). It draws its rows through a table view
// whose delegate it is, in compact mode (two lines per row with the cover picture) or
// columns mode (one line per row under a header of columns).
//
// Threads: drawing, the per-frame hand-over and the picture results run on the render
// thread; pointer and key messages on the GUI thread. The list to show is handed over
// as a counted reference through an atomic exchange (setPendingList on any thread,
// applyPendingList on the render thread); other threads take their own reference
// with getShownList. The column set is guarded by the column lock. Lock order: the
// table view, then a list, then the music database.
#pragma once

#include "gui/MvDrawNode.h"
#include "gui/MvImageCache.h"
#include "gui/MvTableView.h"
#include "library/MvTrackList.h"

#include <atomic>
#include <mutex>
#include <vector>

class MvMenu;
class MvTrackDetails;
struct MvTrackListItem;
class wxListBox;

struct MvListColumn {
    MvString name;
    int actualColumn = 0;  // MvTagField
    bool visible = true;
    bool allowHide = true;
    int width = 100;
    int minWidth = 30;
    int maxWidth = 300;
    int alignment = 7;
};

// The boxes of a compact row of width W and height H (node units).
struct MvCompactRowLayout {
    int a = 0;
    int b = 0;
    int x0 = 0;
    int boxHeight = 0;
    int numberBoxWidth = 0;
    int titleBoxWidth = 0;
    int rightBoxWidth = 0;  // upper right text
};
MvCompactRowLayout computeCompactRowLayout(int W, int H, float measuredTitleWidth);
// "8A - 05:12 - 128.0 BPM" and its shorter forms.
MvString compactKeyText(const MvString& key, const MvString& length, const MvString& tempo);
// The album with its year, and the genre.
MvString compactAlbumText(const MvString& album, const MvString& year, const MvString& genre);
// "loaded on " and the local time; false when the time cannot be converted.
bool formatLoadedOnText(int64_t seconds, MvString* out);

using MvRowClickedCallback = void (*)(int row, int x, int y, MvDrawNode* node);
using MvNodeKeyCallback = bool (*)(int keyCode, int modifiers, MvDrawNode* node);
using MvMenuCommandCallback = void (*)(MvDrawNode* node, int menuIndex, int commandId);

class MvNodePlaylist : public MvDrawNode, public MvTableViewDelegate {
public:
    static constexpr int kZoomMin = -5;
    static constexpr int kZoomMax = 5;
    static constexpr int kColumnCount = 12;

    MvNodePlaylist(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodePlaylist() override;

    // ---- node ----
    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    void releaseGraphics() override;
    bool acceptsFocus() override { return true; }
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;
    bool onDrop(MvDragData* data, float x, float y, bool queryOnly) override;

    // ---- table view delegate ----
    int numberOfRows(MvTableView* view) override;
    int numberOfColumns(MvTableView*) override { return 1; }
    int rowHeight(int row, MvTableView* view) override;
    void drawCell(MvTableViewRow* row, MvTableView* view) override;
    void rowClicked(int row, float x, float yInRow, int button, MvTableView* view) override;
    void rowSwiped(int row, MvTableView* view) override;
    void update(MvTableView* view) override;
    void rowRecycled(MvTableViewRow* row, MvTableView* view) override;

    // ---- the list ----
    // Any thread: the list to show from the next frame (a reference is taken).
    void setPendingList(MvTrackList* list);
    // Render thread: a pending list becomes the shown one.
    void applyPendingList();
    // Any thread: a reference to the shown list (empty without one).
    MvTrackListRef getShownList();
    void setListDisplayValue(int value);

    // ---- look ----
    void setZoom(int level, bool relative);
    int getZoom() const { return zoom_.load(); }
    void setViewMode(int mode) { requestedViewMode_.store(mode == 1 ? 1 : 0); }
    int getViewMode() const { return viewMode_.load(); }
    void relayout();
    int getRowHeight() const { return rowHeight_.load(); }
    int getHeaderHeight() const { return headerHeight_.load(); }
    float getFontSize() const { return fontSize_.load(); }
    int getContentWidth() const { return contentWidth_.load(); }
    bool isFocused() const { return focused_.load(); }
    MvTableView* getTableView() const { return tableView_; }
    MvBitmapCanvas* getHeaderCanvas() const { return headerCanvas_; }
    std::vector<MvListColumn> getColumns();
    const MvImageResultQueueRef& getPictureQueue() const { return pictureQueue_; }
    // The cover size asked of the image cache (node scale x 64).
    int pictureSize() const { return int(scale * 64); }

    // ---- input, menus, columns (GUI thread unless said) ----
    void setAcceptsTrackDrops(bool on) { acceptsDrops_.store(on); }
    void showSortMenu(float x, float y);
    void moveCursor(int delta);
    int removeDeadFilesWithConfirm();
    bool loadColumns(const MvString& path);
    bool saveColumns(const MvString& path);
    void fillColumnNames(wxListBox* listBox);
    bool moveColumn(int index, bool up);
    void moveColumnInDialog(int index, bool up, wxListBox* listBox);
    void setColumnVisible(int index, bool visible);
    void resizeColumn(int visibleIndex, int width);
    void hitTestHeader(float x, int* column, int* edge, int* actualColumn, int* edgeWidth);
    bool isSortBlocked() const { return sortBlocked_.load(); }
    bool isResizeBlocked() const { return resizeBlocked_.load(); }
    void setSortBlocked(bool on) { sortBlocked_.store(on); }
    void setResizeBlocked(bool on) { resizeBlocked_.store(on); }
    MvMenu* getRowMenu() const { return rowMenu_; }
    MvMenu* getSortMenu() const { return sortMenu_; }
    MvMenu* getHeaderMenu() const { return headerMenu_; }
    float menuX = 0;
    float menuY = 0;

    // ---- callbacks (null: not called) ----
    MvRowClickedCallback onRowClicked = nullptr;
    MvNodeCallback onRowActivated = nullptr;
    MvNodeCallback onFocusChanged = nullptr;
    MvNodeCallback onColumnsDialog = nullptr;
    MvNodeKeyCallback onKey = nullptr;
    MvMenuCommandCallback onMenuCommand = nullptr;

    // ---- colours (read by drawCell) ----
    float fontColor[4] = {0, 0, 0, 1};
    float sortColor[4] = {0, 0, 0, 1};
    float playedColor[4] = {0x70 / 255.0f, 0x70 / 255.0f, 0x70 / 255.0f, 1};
    float cursorColor[4] = {0, 0, 0, 1};
    float activeCursorColor[4] = {0, 0, 0, 1};
    float lineColor1[4] = {0, 0, 0, 1};
    float lineColor2[4] = {0x19 / 255.0f, 0x19 / 255.0f, 0x19 / 255.0f, 1};
    float highlightColors[11][4] = {};
    MvString fontName{"Arial"};

protected:
    bool handleKey(int key, int modifiers);
    void sortByColumn(int actualColumn);
    void selectAfterClick(int previousCursor, int modifiers);
    void ensureRowMenu();
    void showRowMenu();
    void showHeaderMenu();
    static void rowMenuChosen(void* self, int index, int commandId);
    static void sortMenuChosen(void* self, int index, int commandId);
    static void headerMenuChosen(void* self, int index, int commandId);
    void drawCellColumns(MvTableViewRow* row, MvBitmapCanvas* c, MvTrackList* list);
    void drawCellCompact(MvTableViewRow* row, MvBitmapCanvas* c, MvTrackList* list);
    void drawHeader();
    void fillHighlightTable();
    // Picks the row's colours; false when the row has no item or track.
    bool rowColours(MvTrackList* list, int row, MvTrackListItem* item, MvTrackDetails* track, const float** text,
                    const float** sort);

    std::atomic<int> zoom_{0};
    std::atomic<int> rowHeight_{42};
    int baseRowHeight_ = 42;
    std::atomic<float> fontSize_{12};
    float baseFontSize_ = 12;
    std::atomic<int> headerHeight_{19};
    std::atomic<bool> resetScroll_{false};
    std::atomic<bool> focused_{false};
    std::atomic<int> viewMode_{0};
    std::atomic<int> requestedViewMode_{0};
    std::atomic<int> listDisplayValue_{0};
    MvTableView* tableView_ = nullptr;

    std::atomic<MvTrackList*> pending_{nullptr};  // holds one reference
    std::mutex shownMutex_;                        // the shown pointer for other threads
    MvTrackList* shown_ = nullptr;                 // holds one reference; written on the render thread

    MvImageResultQueueRef pictureQueue_;

    MvLock columnLock_;
    std::vector<MvListColumn> columns_;
    std::atomic<bool> sortBlocked_{false};
    std::atomic<bool> resizeBlocked_{false};
    std::atomic<int> contentWidth_{100};

    // Pointer state (GUI thread).
    std::atomic<bool> acceptsDrops_{false};
    bool leftDown_ = false;
    bool dragStarted_ = false;
    bool headerPressed_ = false;
    float pressX_ = 0, pressY_ = 0;
    int resizingColumn_ = -1;
    int resizeStartWidth_ = 0;
    int cursorAtPress_ = -1;
    MvMenu* rowMenu_ = nullptr;
    MvMenu* sortMenu_ = nullptr;
    MvMenu* headerMenu_ = nullptr;

    MvBitmapCanvas* headerCanvas_ = nullptr;
    MvTexture* headerTexture_ = nullptr;
    std::atomic<bool> headerDirty_{true};
    std::atomic<bool> headerMenuDirty_{true};
    std::vector<int> changedRows_;  // render thread: rows to draw again this frame
};
