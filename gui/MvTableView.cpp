/*
 * A scrolling table view that draws each visible row from a cached texture, which a delegate
 * paints, with a vertical and a horizontal MvScrollModel turning offsets into thumb sizes and
 * positions. Each draw, under mutex_, computes both models, finds the visible row range, refreshes
 * the live rows (taken from a pool of reusable row canvases), draws them and the two bars, and
 * then eases the vertical offset toward target_. Pointer and scroll calls only change the models
 * or target_, so their effect shows at the next draw. The delegate's drawCell, update and
 * rowRecycled run inside the lock, while rowClicked and rowSwiped run after it is released.
 */
#include "gui/MvTableView.h"

#include "common/MvLog.h"
#include "gui/MvBitmapCanvas.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cmath>

// ---- scroll model ------------------------------------------------------------------

void MvScrollModel::setTrack(double length, double minThumb) {
    // The thumb is at least 1 unit and the track at least 2, and the track is kept longer than the
    // minimum thumb; for example, track 10 with minThumb 16 becomes 17, which leaves the thumb at
    // least one unit of travel.
    minThumb_ = std::max(minThumb, 1.0);
    track_ = std::max(length, 2.0);
    if (minThumb_ >= track_) track_ = minThumb_ + 1;
}

// The thumb size is the visible share of the track, kept within [minThumb, track], and is the
// whole track when there is no content. Then either the thumb drives the offset (thumbDriven_) or
// the offset drives the thumb. Example: V=100, N=1000, T=98 gives size max(16, 9.8)=16 and range
// 901, so a thumb at 41 of 82 gives offset 41*901/82 = 450.5.
void MvScrollModel::compute(double& thumbSize, double& thumbPosition, double& offset) {
    thumbSize = thumbPosition = offset = -1;
    const double V = visible_, N = total_, T = track_, m = minThumb_;
    const double size = N > 0 ? std::min(T, std::max(m, V * T / N)) : T;
    const double range = N - V + 1;  // one unit past the last full page
    if (thumbDriven_) {
        thumbPosition_ = std::clamp(thumbPosition_, 0.0, T - size);
        offset_ = T - size > 0 ? thumbPosition_ * std::max(range, 0.0) / (T - size) : 0;
    } else {
        // Mode 0 clamps the offset to [0, range]. The other mode lets the offset run from 1-V to
        // N-1, so the content can be pushed until only one unit of it stays in view.
        if (mode_ == 0) {
            offset_ = std::clamp(offset_, 0.0, std::max(range, 0.0));
        } else {
            offset_ = std::min(offset_, N - 1);
            offset_ = std::max(offset_, 1 - V);
        }
        // The reverse mapping: offset 450.5 with T-size=82 and range 901 puts the thumb back at
        // 41. A range of zero or less pins the thumb at 0.
        if (offset_ <= 0) thumbPosition_ = 0;
        else thumbPosition_ = range > 0 ? std::min(T - size, std::max(0.0, (T - size) * offset_ / range)) : 0;
    }
    thumbSize_ = size;
    thumbSize = thumbSize_;
    thumbPosition = thumbPosition_;
    offset = offset_;
}

// ---- rows ------------------------------------------------------------------------------

MvTableViewRow::~MvTableViewRow() {
    // A row owns its canvas, its cell texture and its image texture.
    delete canvas;
    delete texture;
    delete imageTexture;
}

// ---- view ------------------------------------------------------------------------------

namespace {
// The bar is 16 wide, and drawScrollBar paints a 14-wide thumb at 1, leaving 1 on each side.
constexpr float kBarThickness = 16;
constexpr double kMinThumb = 16;
}  // namespace

MvTableView::MvTableView(int width, int height, MvTableViewDelegate* delegate, float scale)
    : delegate_(delegate), width_(width), height_(height), contentWidth_(width), scale_(scale) {
    // The content starts as wide as the view, and both models start at offset and thumb position
    // 0.
    applyModelSizes();
    vmodel_.setThumbPosition(0);
    vmodel_.setOffset(0);
    hmodel_.setOffset(0);
    hmodel_.setThumbPosition(0);
}

MvTableView::~MvTableView() {
    releaseGraphics();
}

int MvTableView::uniformRowHeight() {
    // Every row uses the height the delegate gives for row 0. It is at least 1, so the divisions
    // by rowH_ elsewhere cannot divide by zero.
    const int h = delegate_ ? delegate_->rowHeight(0, this) : 1;
    return std::max(1, h);
}

// Caller holds the mutex (or is the constructor).
void MvTableView::applyModelSizes() {
    rowCount_ = delegate_ ? std::max(0, delegate_->numberOfRows(this)) : 0;
    rowH_ = uniformRowHeight();
    vmodel_.setVisible(height_);
    vmodel_.setTrack(height_ - 2, kMinThumb);
    // The track is the view length minus 2. The vertical total is computed in double, so rows
    // times height cannot overflow an int.
    vmodel_.setTotal(double(rowCount_) * rowH_);
    hmodel_.setVisible(width_);
    hmodel_.setTrack(width_ - 2, kMinThumb);
    hmodel_.setTotal(contentWidth_);
}

void MvTableView::setSize(int width, int height, int contentWidth, float scale) {
    std::lock_guard<std::mutex> g(mutex_);
    // The content is never narrower than the view. Only a change of content width or scale sets
    // reloadPending_, because those are what make row canvases unfit.
    const int newContent = std::max(contentWidth, width);
    const bool redraw = newContent != contentWidth_ || scale != scale_;
    width_ = width;
    height_ = height;
    contentWidth_ = newContent;
    scale_ = scale;
    applyModelSizes();
    hThumbHeld_ = vThumbHeld_ = false;
    if (redraw) reloadPending_ = true;
}

void MvTableView::reloadData(bool toTop) {
    std::lock_guard<std::mutex> g(mutex_);
    // This re-reads the count and height without touching the track. toTop also zeroes target_, so
    // easing does not carry the view back down.
    rowCount_ = delegate_ ? std::max(0, delegate_->numberOfRows(this)) : 0;
    rowH_ = uniformRowHeight();
    vmodel_.setTotal(double(rowCount_) * rowH_);
    if (toTop) {
        vmodel_.setOffset(0);
        vmodel_.setThumbPosition(0);
        vmodel_.setOffset(0);
        target_ = 0;
    }
    reloadPending_ = true;
}

void MvTableView::setNeedsRedraw() {
    std::lock_guard<std::mutex> g(mutex_);
    reloadPending_ = true;
}

void MvTableView::invalidateRow(int row) {
    std::lock_guard<std::mutex> g(mutex_);
    // Only live rows are flagged; a row that is not live is drawn fresh when takeRow hands it out.
    // The flagged rows are redrawn at the next draw.
    for (MvTableViewRow* r : live_)
        if (r->row == row) {
            r->dirty = true;
            rowsDirty_ = true;
        }
}

bool MvTableView::fitsCurrentSize(const MvTableViewRow* entry) const {
    // A row canvas can be reused only when its width, height and scale all match the view's
    // current ones.
    return entry->width == contentWidth_ && entry->height == rowH_ && entry->canvas &&
           entry->canvas->getScale() == scale_;
}

int MvTableView::poolLimit() const {
    // The rows the view can show at once, one partly cut at each end, and a margin.
    return height_ / std::max(1, rowH_) + 2 + kPoolMargin;
}

// The delegate hears of each recycled row. The row is unassigned with -1, and it is freed instead
// of pooled when it does not fit or the pool is already full.
void MvTableView::recycle(MvTableViewRow* entry) {
    if (delegate_) delegate_->rowRecycled(entry, this);
    ++stats_.recycled;
    entry->row = -1;
    // A row of another size (a column resized, the row height changed) is never taken
    // again: it goes at once, and so does any row beyond what the view can show.
    if (!fitsCurrentSize(entry) || int(pool_.size()) >= poolLimit()) {
        delete entry;
        ++stats_.rowsFreed;
        return;
    }
    pool_.push_back(entry);
}

// Compacts pool_ in place and keeps its order, freeing unfit rows and any beyond poolLimit, for
// instance after a resize shrank the limit.
void MvTableView::prunePool() {
    const int limit = poolLimit();
    size_t kept = 0;
    for (MvTableViewRow* r : pool_) {
        if (fitsCurrentSize(r) && int(kept) < limit) {
            pool_[kept++] = r;
        } else {
            delete r;
            ++stats_.rowsFreed;
        }
    }
    pool_.resize(kept);
}

void MvTableView::recycleAll() {
    for (MvTableViewRow* r : live_) recycle(r);
    live_.clear();
}

void MvTableView::drawCellAndUpload(MvTableViewRow* entry) {
    // This does nothing without a canvas. The texture is made the first time it is needed, and
    // pixels are uploaded only when the canvas has a pixel width.
    if (!entry->canvas) return;
    if (delegate_) delegate_->drawCell(entry, this);
    ++stats_.cellsDrawn;
    if (!entry->texture) entry->texture = createTexture(1, scale_);
    if (entry->texture && entry->canvas->getPixelWidth() > 0)
        entry->texture->initWithOrRefreshData(entry->canvas->getPixels(), entry->canvas->getPixelWidth(),
                                              entry->canvas->getPixelHeight(), kPixelFormat32, false);
}

MvTableViewRow* MvTableView::takeRow(int row) {
    const int h = rowH_;
    MvTableViewRow* entry = nullptr;
    // The first pooled row of the current size is reused. Its imageState is reset so that the
    // previous row's image is not drawn over it.
    for (auto it = pool_.begin(); it != pool_.end(); ++it) {
        if (fitsCurrentSize(*it)) {
            entry = *it;
            pool_.erase(it);
            entry->imageState = 0;
            break;
        }
    }
    if (!entry) {
        entry = new MvTableViewRow;
        entry->width = contentWidth_;
        entry->height = h;
        entry->canvas = new MvBitmapCanvas(contentWidth_, h, scale_);
        ++stats_.canvasesMade;
    }
    // Every row taken is repainted by the delegate, whether it came from the pool or is new.
    entry->row = row;
    entry->dirty = false;
    drawCellAndUpload(entry);
    return entry;
}

// live_ holds unique row numbers in ascending order, and the update keeps them contiguous. A
// pending reload first drops every live row, then flagged rows are repainted.
void MvTableView::updateLiveRows(int first, int last) {
    if (reloadPending_) {
        recycleAll();
        prunePool();
        reloadPending_ = false;
    }
    if (rowsDirty_) {
        for (MvTableViewRow* r : live_)
            if (r->dirty) {
                r->dirty = false;
                drawCellAndUpload(r);
            }
        rowsDirty_ = false;
    }
    // E is the number of rows wanted and D the number of live rows already inside [first, last];
    // an empty range releases every row.
    const int E = (first < 0 || last < first) ? 0 : last - first + 1;
    if (E == 0) {
        recycleAll();
        return;
    }
    int D = 0;
    for (MvTableViewRow* r : live_)
        if (r->row >= first && r->row <= last) ++D;
    if (D == E) return;
    // When more than half are still wanted, those rows are kept and only the missing ends are
    // taken. Example: live 10..24 and new range 12..26 gives D=13 > 15/2, so rows 12..24 stay and
    // rows 25 and 26 are taken. Otherwise every row is replaced.
    if (D > E / 2) {
        std::vector<MvTableViewRow*> kept;
        for (MvTableViewRow* r : live_) {
            if (r->row >= first && r->row <= last) kept.push_back(r);
            else recycle(r);
        }
        live_ = std::move(kept);
        // kept cannot be empty here, because D > E/2 >= 0 means D is at least 1.
        for (int r = live_.back()->row + 1; r <= last; ++r) live_.push_back(takeRow(r));
        std::vector<MvTableViewRow*> front;
        for (int r = live_.front()->row - 1; r >= first; --r) front.push_back(takeRow(r));
        std::reverse(front.begin(), front.end());
        live_.insert(live_.begin(), front.begin(), front.end());
    } else {
        recycleAll();
        for (int r = first; r <= last; ++r) live_.push_back(takeRow(r));
    }
}

void MvTableView::draw(float x, float y, double elapsedSeconds) {
    std::lock_guard<std::mutex> g(mutex_);
    // sinceMove_ counts the seconds since the last drag step; -1 means no fling is being timed.
    if (sinceMove_ >= 0) sinceMove_ += elapsedSeconds;
    double hs, hp, ho, vs, vp, vo;
    hmodel_.compute(hs, hp, ho);
    vmodel_.compute(vs, vp, vo);
    hoff_ = int(std::lround(ho));
    // This is the offset of this frame before easing moves it, and the bounce check below uses it.
    const double frameOffset = vo;

    // Locate the rows in view (every row has the height rowH_).
    const int h = rowH_;
    int first = -1, last = -1, top = 0;
    if (rowCount_ > 0) {
        // yFirst and yLast are the content pixels at the view's top and bottom. Example: vo=45,
        // h=20, height 100 gives first=2, top=-5 (5 pixels of row 2 cut off) and last=144/20=7.
        const int yFirst = int(vo);
        const int yLast = int(height_ + vo - 1);
        const long long content = (long long)rowCount_ * h;
        // A negative offset (overscroll above) starts at row 0, pushed down by -yFirst pixels.
        if (yFirst < 0) {
            first = 0;
            top = -yFirst;
        } else {
            first = yFirst >= content ? rowCount_ - 1 : yFirst / h;
            top = first * h - yFirst;
        }
        last = yLast < 0 ? 0 : (yLast >= content ? rowCount_ - 1 : yLast / h);
        last = std::max(last, first);
    }
    // rowAtYLocked hit-tests against these until the next draw.
    firstRow_ = first < 0 ? 0 : first;
    firstTop_ = top;

    updateLiveRows(first, last);
    if (delegate_) delegate_->update(this);
    if (first >= 0) drawRows(x, y, first, last, top, hoff_);

    // Ease towards the target.
    if (vThumbHeld_) {
        target_ = vmodel_.getOffset();
    } else if (std::fabs(vmodel_.getOffset() - target_) >= 1) {
        double o = vmodel_.getOffset();
        o += (target_ - o) * 0.125;
        if (std::fabs(target_ - o) < 1) o = target_;
        vmodel_.setOffset(o);
    }
    // Bounce back after an overscroll or a flick.
    if (!pressed_) {
        // Once the pointer is up, a frame that began outside [0, total-visible] clamps target_, so
        // the easing pulls the content back.
        const double maxOffset = std::max(vmodel_.getTotal() - vmodel_.getVisible(), 0.0);
        if (frameOffset < 0 || frameOffset > maxOffset) target_ = std::clamp(target_, 0.0, maxOffset);
    }

    // The vertical bar goes along the right edge and the horizontal bar along the bottom.
    drawScrollBar(true, x + float(width_) - kBarThickness, y, elapsedSeconds);
    drawScrollBar(false, x, y + float(height_) - kBarThickness, elapsedSeconds);
}

void MvTableView::drawRows(float x, float y, int first, int last, int top, int hoff) {
    const int h = rowH_;
    size_t li = 0;
    int drawn = 0;
    for (int r = first; r <= last; ++r, drawn += h) {
        while (li < live_.size() && live_[li]->row < r) ++li;
        MvTableViewRow* entry = (li < live_.size() && live_[li]->row == r) ? live_[li] : nullptr;
        if (!entry) {
            debugLog("intervals: ERROR - can not find row %d in cache, leaving empty space", r);
            continue;
        }
        if (!entry->texture) continue;
        float srcY = 0, visibleH = float(h), dstY = y + float(drawn + top);
        // If the first row is cut at the top, drawing starts -top pixels into its texture. The
        // last row is cut to the height that is left, and hoff picks the horizontal slice of the
        // row that is width_ wide.
        if (r == first && top < 0) {
            srcY = float(-top);
            visibleH = std::min(float(h + top), float(height_));
            dstY = y;
        } else if (r == last) {
            visibleH = std::min(float(height_ - drawn - top), float(h));
        }
        if (visibleH <= 0) continue;
        entry->texture->drawRegion(float(hoff), srcY, float(width_), visibleH, x, dstY, kBlendPremultiplied, 1, 1,
                                   0, 1, true);
        // A loaded image (state 2) is stretched over the row. When the row is cut at the top, the
        // bottom part of the image is used, in proportion. Example: image height 40, row 20, 5
        // visible gives 10 image pixels starting at 30.
        if (entry->imageState == 2 && entry->imageTexture) {
            const float pw = float(entry->imageTexture->getWidth()) / entry->imageTexture->scale;
            const float ph = float(entry->imageTexture->getHeight()) / entry->imageTexture->scale;
            const float rows = std::round(ph * visibleH / float(h));
            const float sy = srcY > 0 ? ph - rows : 0;
            entry->imageTexture->drawRegionStretched(0, sy, pw, rows, x, dstY,
                                                     float(h), visibleH, kBlendAlpha, 1, false);
        }
    }
}

void MvTableView::drawScrollBar(bool vertical, float x, float y, double elapsedSeconds) {
    MvScrollModel& model = vertical ? vmodel_ : hmodel_;
    Bar& bar = vertical ? vbar_ : hbar_;
    const int length = vertical ? height_ : width_;
    const double size = model.getThumbSize();
    const double pos = model.getThumbPosition();
    // A thumb that nearly fills the track hides the bar. Setting drawnSize to -1 forces a repaint
    // when the bar appears again.
    if (size >= length - 2) {
        bar.drawnSize = -1;
        return;
    }
    bool fresh = false;
    // The canvas is rebuilt when the length or the scale changes, and the thumb is repainted only
    // when its position or size moved.
    if (!bar.canvas || bar.canvasLength != length || bar.canvasScale != scale_) {
        delete bar.canvas;
        bar.canvas = vertical ? new MvBitmapCanvas(int(kBarThickness), length, scale_)
                              : new MvBitmapCanvas(length, int(kBarThickness), scale_);
        bar.canvasLength = length;
        bar.canvasScale = scale_;
        fresh = true;
    }
    if (!bar.texture) {
        bar.texture = createTexture(1, scale_);
        fresh = true;
    }
    if (!bar.texture) return;
    if (fresh || pos != bar.drawnPos || size != bar.drawnSize) {
        MvBitmapCanvas* c = bar.canvas;
        c->clear();
        c->setPenWidth(1);
        c->setPenColor(0.45f, 0.45f, 0.45f, 0.8f);
        c->setFillColor(0.25f, 0.25f, 0.25f, 0.8f);
        if (vertical) c->fillRoundedRect(1, float(pos) + 1, 14, float(size), 4, true);
        else c->fillRoundedRect(float(pos) + 1, 1, float(size), 14, 4, true);
        if (c->getPixelWidth() > 0)
            bar.texture->initWithOrRefreshData(c->getPixels(), c->getPixelWidth(), c->getPixelHeight(),
                                               kPixelFormat32, false);
        bar.drawnPos = pos;
        bar.drawnSize = size;
    }
    if (fadeRate_ != 0) {
        // The opacity moves by fadeRate_ per second: +6 after pointerEnter, -8 after pointerLeave.
        // It stops fading at 0 or 1.
        opacity_ += fadeRate_ * float(elapsedSeconds);
        if (opacity_ <= 0) {
            opacity_ = 0;
            fadeRate_ = 0;
        } else if (opacity_ >= 1) {
            opacity_ = 1;
            fadeRate_ = 0;
        }
    }
    const float w = vertical ? kBarThickness : float(length);
    const float hh = vertical ? float(length) : kBarThickness;
    bar.texture->drawRegion(0, 0, w, hh, x, y, kBlendPremultiplied, 1, 1, 0, opacity_ < 0.99f ? opacity_ : 1.0f,
                            true);
}

bool MvTableView::pointerDown(float x, float y, int) {
    std::lock_guard<std::mutex> g(mutex_);
    pressX_ = lastX_ = prevX_ = x;
    pressY_ = lastY_ = prevY_ = y;
    const double hp = hmodel_.getThumbPosition(), hs = hmodel_.getThumbSize();
    const double vp = vmodel_.getThumbPosition(), vs = vmodel_.getThumbSize();
    // The thumbs are hit-tested in view coordinates, with 2 pixels of slack before a thumb and 3
    // after. The vertical thumb is checked only when the horizontal one was not hit, and true
    // means the vertical thumb was grabbed.
    hThumbHeld_ = hs < width_ - 2 && x >= hp + 2 && x <= hp + hs + 3 && y >= height_ - kBarThickness && y <= height_;
    vThumbHeld_ = !hThumbHeld_ && vs < height_ - 2 && x >= width_ - kBarThickness && x <= width_ && y >= vp + 2 &&
                  y <= vp + vs + 3;
    pressed_ = true;
    moved_ = false;
    hThumbAtPress_ = hp;
    vThumbAtPress_ = vp;
    // A held thumb sets -1 so that draw does not time a fling.
    sinceMove_ = prevInterval_ = vThumbHeld_ ? -1 : 0;
    return vThumbHeld_;
}

void MvTableView::pointerDrag(float x, float y) {
    std::lock_guard<std::mutex> g(mutex_);
    // A thumb drag moves the thumb by the pointer's travel since the press. The model maps that to
    // an offset at the next compute.
    if (hThumbHeld_) {
        hmodel_.setThumbPosition(hThumbAtPress_ + (x - pressX_));
        return;
    }
    if (vThumbHeld_) {
        vmodel_.setThumbPosition(vThumbAtPress_ + (y - pressY_));
        return;
    }
    // Dragging the content moves it by the finger's step, at half speed beyond either end (rubber
    // band). prevInterval_ and the prev coordinates keep the last step for the fling.
    double dy = lastY_ - y;
    const double o = vmodel_.getOffset();
    if (o < 0 || o > vmodel_.getTotal() - vmodel_.getVisible()) dy /= 2;
    vmodel_.setOffset(o + dy);
    target_ = o + dy;
    prevX_ = lastX_;
    prevY_ = lastY_;
    prevInterval_ = sinceMove_;
    lastX_ = x;
    lastY_ = y;
    sinceMove_ = 0;
    moved_ = true;
}

void MvTableView::pointerUp(float x, float y, int button) {
    int clickRow = -1, swipeRow = -1;
    float clickY = 0;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (hThumbHeld_) {
            hThumbHeld_ = false;
            pressed_ = false;
            return;
        }
        if (vThumbHeld_) {
            vThumbHeld_ = false;
            pressed_ = false;
            sinceMove_ = -1;
            return;
        }
        // A release within 50 ms of the last step flings. The step is divided by its interval,
        // clamped to 0.5..20 ms, and then by 8. Example: 10 px in 10 ms moves target_ 125 px on.
        if (moved_ && sinceMove_ >= 0 && sinceMove_ < 0.05) {
            const double interval = std::clamp(prevInterval_, 0.0005, 0.02);
            target_ = vmodel_.getOffset() + (prevY_ - lastY_) / (interval * 8);
        }
        pressed_ = false;
        sinceMove_ = -1;
        if (x < 0 || x >= width_ || y < 0 || y >= height_) return;
        int row = -1;
        float yInRow = 0;
        rowAtYLocked(y, &row, &yInRow);
        // Under 3 pixels of total travel counts as a click. Over 64 across with under 8 down
        // counts as a swipe.
        if (row >= 0 && std::fabs(pressX_ - lastX_) + std::fabs(pressY_ - lastY_) < 3) {
            clickRow = row;
            clickY = yInRow;
        }
        if (row >= 0 && std::fabs(pressX_ - lastX_) > 64 && std::fabs(pressY_ - lastY_) < 8) swipeRow = row;
    }
    // Outside the lock: these may open menus and dialogs.
    if (clickRow >= 0 && delegate_) delegate_->rowClicked(clickRow, x, clickY, button, this);
    if (swipeRow >= 0 && delegate_) delegate_->rowSwiped(swipeRow, this);
}

void MvTableView::scrollVertical(float delta) {
    std::lock_guard<std::mutex> g(mutex_);
    // Only the target moves here; the easing in draw scrolls to it.
    target_ = vmodel_.getOffset() + delta;
}

void MvTableView::scrollHorizontal(float delta) {
    std::lock_guard<std::mutex> g(mutex_);
    // This applies at once, and compute clamps the new offset. Nothing happens while the
    // horizontal bar is hidden.
    if (hmodel_.getThumbSize() < width_ - 2) {
        double s, p, o;
        hmodel_.setOffset(hmodel_.getOffset() + delta);
        hmodel_.compute(s, p, o);
    }
}

void MvTableView::pointerEnter() {
    std::lock_guard<std::mutex> g(mutex_);
    fadeRate_ = 6;
}

void MvTableView::pointerLeave() {
    std::lock_guard<std::mutex> g(mutex_);
    fadeRate_ = -8;
}

void MvTableView::scrollToRow(int row) {
    std::lock_guard<std::mutex> g(mutex_);
    if (row < 0 || row >= rowCount_) return;
    const int h = rowH_;
    const int o = int(vmodel_.getOffset());
    // This is floor division, so negative offsets also work. Example: h=20, o=-5 gives first=-1
    // and cut=15.
    const int first = o >= 0 ? o / h : -((-o + h - 1) / h);
    const int cut = o - first * h;
    double newOffset;
    // A row above the view, or cut at its top, is aligned to the top. A row whose bottom falls
    // below the view is aligned to the bottom. Otherwise the row is already in view and nothing
    // changes.
    if (row < first || (row == first && cut > 0)) newOffset = double(row) * h;
    else if ((row - first + 1) * h - cut > height_) newOffset = double(row + 1) * h - height_ + 1;
    else return;
    vmodel_.setOffset(newOffset);
    target_ = newOffset;
    // The rows still in view keep their pictures: the next frame draws only the rows
    // that came into view.
}

void MvTableView::rowAtYLocked(float y, int* row, float* yInRow) {
    *row = -1;
    *yInRow = 0;
    // This uses firstRow_ and firstTop_ from the last draw. Example: firstTop_=-5, rowH_=20, y=17
    // gives rel=22, the row after firstRow_, and yInRow=2.
    if (y < 0 || y > height_ - 1 || rowCount_ <= 0) return;
    const float rel = y - float(firstTop_);
    if (rel < 0) return;
    const int idx = firstRow_ + int(rel / float(rowH_));
    if (idx >= rowCount_) return;
    *row = idx;
    *yInRow = rel - float((idx - firstRow_) * rowH_);
}

void MvTableView::rowAtY(float y, int* row, float* yInRow) {
    std::lock_guard<std::mutex> g(mutex_);
    rowAtYLocked(y, row, yInRow);
}

double MvTableView::getScrollFraction() {
    std::lock_guard<std::mutex> g(mutex_);
    const double range = vmodel_.getTotal() - vmodel_.getVisible();
    // The result is 0 when all the content fits in the view.
    return range > 0 ? vmodel_.getOffset() / range : 0;
}

int MvTableView::getHorizontalOffset() {
    std::lock_guard<std::mutex> g(mutex_);
    return hoff_;
}

bool MvTableView::isThumbHeld() {
    std::lock_guard<std::mutex> g(mutex_);
    return hThumbHeld_ || vThumbHeld_;
}

double MvTableView::getOffset() {
    std::lock_guard<std::mutex> g(mutex_);
    return vmodel_.getOffset();
}

double MvTableView::getTargetOffset() {
    std::lock_guard<std::mutex> g(mutex_);
    return target_;
}

float MvTableView::getOpacity() {
    std::lock_guard<std::mutex> g(mutex_);
    return opacity_;
}

int MvTableView::getFirstVisibleRow() {
    std::lock_guard<std::mutex> g(mutex_);
    return firstRow_;
}

MvTableView::Stats MvTableView::getStats() {
    std::lock_guard<std::mutex> g(mutex_);
    return stats_;
}

void MvTableView::setRowImage(int row, const MvString& path, uint8_t* pixels, int width, int height,
                              bool hasAlpha) {
    // Called from the delegate's update inside draw, which holds the mutex.
    for (MvTableViewRow* r : live_) {
        // The image goes only to the first live row with this row number and path. pixels are
        // freed on every path, so the caller gives up ownership.
        if (r->row != row || r->imagePath.compare(path) != 0) continue;
        if (!r->imageTexture) r->imageTexture = createTexture(1, 1.0f);
        if (r->imageTexture && pixels && width > 0 && height > 0) {
            r->imageTexture->initWithOrRefreshData(pixels, width, height, hasAlpha ? kPixelFormat32 : kPixelFormat24,
                                                   false);
            r->imageState = 2;
        }
        break;
    }
    delete[] pixels;
}

void MvTableView::releaseGraphics() {
    std::lock_guard<std::mutex> g(mutex_);
    // Live rows pass through recycle, so the delegate sees each one before everything is freed.
    // Resetting drawnPos and drawnSize makes the next draw repaint the bars.
    recycleAll();
    for (MvTableViewRow* r : pool_) delete r;
    pool_.clear();
    for (Bar* bar : {&vbar_, &hbar_}) {
        delete bar->texture;
        bar->texture = nullptr;
        delete bar->canvas;
        bar->canvas = nullptr;
        bar->drawnPos = bar->drawnSize = -1;
    }
}
