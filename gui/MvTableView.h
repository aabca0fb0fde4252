// MvTableView: the scrolling list the library browser and the track list nodes draw
// their rows with. It owns no data: its delegate says how many rows there are, how
// tall they are, and draws a row into a canvas when asked. Each visible row keeps
// its canvas and texture, so a frame only blits textures; a row is drawn again when
// it comes into view, is invalidated or the data is reloaded. Vertical scrolling by
// wheel, content drag (with flicks, rubber-band overscroll and bounce-back) or the
// thumb; horizontal scrolling when the content is wider than the view. The scroll
// bars fade in while the pointer is over the view. A row can carry a picture that
// arrives later and is drawn over its left end.
//
// Sizes and positions are in node units; canvases and textures have the scale
// applied.
//
// Threads: each view has its own mutex. draw holds it for the frame (the delegate's
// update, drawCell and rowRecycled run inside it); pointer, wheel, reloadData,
// scrollToRow and invalidateRow take it briefly, from the GUI or the render thread.
// rowClicked and rowSwiped are called after it is released (they may open dialogs
// and menus). Lock order: the view, then a track list, then the music database.
//
// Every delegate gives all rows one height (rowHeight of row 0), so rows are located
// by division.
//
// Rows that leave the view go to a pool for reuse; the pool keeps only rows of the
// current size, and no more than the view can show plus kPoolMargin.
#pragma once

#include "common/MvString.h"

#include <cstdint>
#include <mutex>
#include <vector>

class MvBitmapCanvas;
class MvTexture;
class MvTableView;

// The arithmetic of one scroll bar.
class MvScrollModel {
public:
    explicit MvScrollModel(int mode = 0) : mode_(mode) {}
    void setVisible(double v) { visible_ = v < 1 ? 1 : v; }
    void setTotal(double n) { total_ = n < 0 ? 0 : n; }
    void setTrack(double length, double minThumb);
    void setOffset(double o) {
        offset_ = o;
        thumbDriven_ = 0;
    }
    void setThumbPosition(double p) {
        thumbPosition_ = p;
        thumbDriven_ = 1;
    }
    double getOffset() const { return offset_; }
    double getThumbPosition() const { return thumbPosition_; }
    double getThumbSize() const { return thumbSize_; }
    double getVisible() const { return visible_; }
    double getTotal() const { return total_; }
    double getTrack() const { return track_; }
    bool isThumbDriven() const { return thumbDriven_ != 0; }
    // Brings size, position and offset into agreement (see the .cpp); writes -1 to
    // the three outputs first, then the results.
    void compute(double& thumbSize, double& thumbPosition, double& offset);

private:
    int mode_;
    int thumbDriven_ = 1;
    double visible_ = 100;
    double minThumb_ = 10;
    double track_ = 100;
    double thumbSize_ = 10;
    double thumbPosition_ = 0;
    double total_ = 100;
    double offset_ = 0;
};

// One cached row.
struct MvTableViewRow {
    MvTableViewRow() = default;
    ~MvTableViewRow();
    MvTableViewRow(const MvTableViewRow&) = delete;
    MvTableViewRow& operator=(const MvTableViewRow&) = delete;

    int row = -1;
    int width = 0;
    int height = 0;
    MvBitmapCanvas* canvas = nullptr;
    MvTexture* texture = nullptr;
    bool dirty = false;
    int imageState = 0;  // 0 none, 1 requested, 2 ready
    MvTexture* imageTexture = nullptr;
    MvString imagePath;
};

class MvTableViewDelegate {
public:
    virtual ~MvTableViewDelegate() = default;
    virtual int numberOfRows(MvTableView* view) = 0;
    virtual int numberOfColumns(MvTableView* view) = 0;
    virtual int rowHeight(int row, MvTableView* view) = 0;
    virtual void drawCell(MvTableViewRow* row, MvTableView* view) = 0;
    virtual void rowClicked(int row, float x, float yInRow, int button, MvTableView* view) = 0;
    virtual void rowSwiped(int row, MvTableView* view) = 0;
    virtual void update(MvTableView*) {}
    virtual void rowRecycled(MvTableViewRow*, MvTableView*) {}
};

class MvTableView {
public:
    MvTableView(int width, int height, MvTableViewDelegate* delegate, float scale);
    virtual ~MvTableView();
    MvTableView(const MvTableView&) = delete;
    MvTableView& operator=(const MvTableView&) = delete;

    void setSize(int width, int height, int contentWidth, float scale);
    virtual void draw(float x, float y, double elapsedSeconds);
    virtual bool pointerDown(float x, float y, int button);
    virtual void pointerDrag(float x, float y);
    virtual void scrollVertical(float delta);
    virtual void scrollHorizontal(float delta);
    virtual void pointerUp(float x, float y, int button);
    virtual void pointerEnter();
    virtual void pointerLeave();
    virtual void reloadData(bool toTop);
    virtual void setNeedsRedraw();
    virtual void invalidateRow(int row);
    void scrollToRow(int row);
    void rowAtY(float y, int* row, float* yInRow);
    double getScrollFraction();
    int getHorizontalOffset();
    // Takes the pixel buffer (delete[]) in every case. Only from the delegate's update
    // (inside draw) or while no other thread uses the view.
    void setRowImage(int row, const MvString& path, uint8_t* pixels, int width, int height, bool hasAlpha);
    void releaseGraphics();

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    int getContentWidth() const { return contentWidth_; }
    float getScale() const { return scale_; }
    bool isThumbHeld();
    // For tests and the owner's hit tests.
    double getOffset();
    double getTargetOffset();
    float getOpacity();
    int getFirstVisibleRow();
    // The live rows of the last frame (valid while the caller draws or holds no other
    // expectation: tests read them between frames on one thread).
    const std::vector<MvTableViewRow*>& liveRows() const { return live_; }
    struct Stats {
        int canvasesMade = 0;
        int cellsDrawn = 0;
        int recycled = 0;
        int rowsFreed = 0;  // rows deleted when recycled (another size, or beyond the pool's bound)
    };
    // Unused rows kept beyond those the view can show.
    static constexpr int kPoolMargin = 4;
    int getPoolSize() {
        std::lock_guard<std::mutex> g(mutex_);
        return int(pool_.size());
    }
    Stats getStats();

private:
    void applyModelSizes();
    void updateLiveRows(int first, int last);
    MvTableViewRow* takeRow(int row);
    bool fitsCurrentSize(const MvTableViewRow* entry) const;
    int poolLimit() const;
    void prunePool();
    void recycle(MvTableViewRow* entry);
    void recycleAll();
    void drawCellAndUpload(MvTableViewRow* entry);
    void drawRows(float x, float y, int first, int last, int top, int hoff);
    void drawScrollBar(bool vertical, float x, float y, double elapsedSeconds);
    int uniformRowHeight();
    void rowAtYLocked(float y, int* row, float* yInRow);

    std::mutex mutex_;
    MvTableViewDelegate* delegate_;
    int width_;
    int height_;
    int contentWidth_;
    float scale_;
    int rowCount_ = 0;
    int rowH_ = 1;
    std::vector<MvTableViewRow*> live_;
    std::vector<MvTableViewRow*> pool_;
    bool rowsDirty_ = false;
    bool reloadPending_ = false;
    MvScrollModel vmodel_{1};
    MvScrollModel hmodel_{0};
    double target_ = 0;
    bool pressed_ = false;
    bool moved_ = false;
    float pressX_ = 0, pressY_ = 0, lastX_ = 0, lastY_ = 0, prevX_ = 0, prevY_ = 0;
    double sinceMove_ = -1;
    double prevInterval_ = 0;
    bool hThumbHeld_ = false;
    bool vThumbHeld_ = false;
    double hThumbAtPress_ = 0;
    double vThumbAtPress_ = 0;
    int hoff_ = 0;
    int firstRow_ = 0;
    int firstTop_ = 0;
    struct Bar {
        MvBitmapCanvas* canvas = nullptr;
        MvTexture* texture = nullptr;
        double drawnPos = -1;
        double drawnSize = -1;
        int canvasLength = 0;
        float canvasScale = 0;
    };
    Bar vbar_, hbar_;
    float opacity_ = 0;
    float fadeRate_ = 0;
    Stats stats_;
};
