/*
 * Keeps one integer value for a skin element drawn either as a linear slider or as a rotary knob,
 * and turns mouse, MIDI and shortcut events into value changes and callbacks. Every value change
 * runs under valueMutex_ through applyValueLocked or thumbToValueLocked. These map the value onto
 * a thumb offset or a knob angle, using the geometry that loadAttributes copied in. They collect
 * the callbacks into a Pending, which runs only after the lock is released. Drawing reads the
 * offset or angle under the same lock, and reads the overview and markers under dataMutex_.
 * Private canvases are uploaded to textures only when their content or size changed.
 */
#include "gui_nodes/MvNodeSliderKnob.h"

#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvWaveformDrawing.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cmath>

// The callbacks a change makes, run after the value lock is released.
struct MvNodeSliderKnob::Pending {
    // One deferred callback with the arguments it was collected with.
    struct Call {
        MvNodeCallback callback;
        int value;
        int deck;
    };
    // Fixed room; add silently drops any call past the third.
    Call calls[3];
    int count = 0;
    // Null callbacks are skipped here, so callers can add unbound callbacks unconditionally.
    void add(MvNodeCallback callback, int value, int deck) {
        if (callback && count < 3) calls[count++] = {callback, value, deck};
    }
    // Runs the calls in the order they were added, passing the node's tag and the node as the
    // second and fourth arguments.
    void run(MvDrawNode* node) const {
        for (int i = 0; i < count; ++i) calls[i].callback(calls[i].value, node->tag, calls[i].deck, node);
    }
};

namespace {
// Halves to even.
int nearest(double v) { return int(std::nearbyint(v)); }
// Float twin of nearest, used where the arithmetic is done in float.
int nearestFloat(float v) { return int(std::nearbyintf(v)); }

// Reads a colour attribute, defaulting to opaque black or to the fallback colour when one is
// given.
MvColour readColour(MvAttributeList* a, const char* name, const MvColour* fallback = nullptr) {
    float c[4];
    float d[4] = {0, 0, 0, 1};
    if (fallback) d[0] = fallback->red, d[1] = fallback->green, d[2] = fallback->blue, d[3] = fallback->alpha;
    a->getColour(name, c, d);
    return MvColour{c[0], c[1], c[2], c[3]};
}

// Field-by-field equality that setMarkers uses to skip redrawing an unchanged marker list.
bool sameMarker(const MvNodeSliderMarker& a, const MvNodeSliderMarker& b) {
    return a.label.compare(b.label) == 0 && a.colour.red == b.colour.red && a.colour.green == b.colour.green &&
           a.colour.blue == b.colour.blue && a.colour.alpha == b.colour.alpha && a.position == b.position &&
           a.lineWidth == b.lineWidth && a.kind == b.kind;
}
}  // namespace

// Defaults: range 0..100 with value 0, up to two shortcuts and one MIDI binding.
MvNodeSliderKnob::MvNodeSliderKnob(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck,
                                   int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {
    setLearnable(true);
    shortcutCapacity = 2;
    midiCapacity = 1;
    minValue = 0;
    maxValue = 100;
    centredRange = false;
    setValue(0, false);
    setDoubleClickEnabled(true);
    // Runs without skin attributes, so only the geometry copy and the re-application of the value
    // take place.
    loadAttributes(nullptr);
}

// The node owns both canvases and both textures.
MvNodeSliderKnob::~MvNodeSliderKnob() {
    delete maskTexture_;
    delete markerTexture_;
    delete maskCanvas_;
    delete markerCanvas_;
}

// ---- value -----------------------------------------------------------------------------

int MvNodeSliderKnob::logicalOf(int stored) const {
    // Reversal mirrors the value within the range, e.g. 0..100 with stored 30 gives logical 70;
    // applying it twice gives back the original.
    return reversed.load() ? minValue.load() + maxValue.load() - stored : stored;
}

int MvNodeSliderKnob::getValue() const {
    std::lock_guard<std::mutex> lock(valueMutex_);
    return logicalOf(storedValue_);
}

int MvNodeSliderKnob::getStoredValue() const {
    std::lock_guard<std::mutex> lock(valueMutex_);
    return storedValue_;
}

int MvNodeSliderKnob::getThumbOffset() const {
    std::lock_guard<std::mutex> lock(valueMutex_);
    return thumbOffset_;
}

double MvNodeSliderKnob::getAngle() const {
    std::lock_guard<std::mutex> lock(valueMutex_);
    return angle_;
}

// Clamps the logical value into [lo, hi], converts it to the stored form, and moves the knob angle
// or the slider thumb to match.
void MvNodeSliderKnob::applyValueLocked(int value, bool notify, bool force, Pending& calls) {
    const int lo = minValue.load(), hi = maxValue.load();
    const int v = std::max(lo, std::min(value, hi));
    const int stored = reversed.load() ? lo + hi - v : v;
    if (isKnob.load()) {
        storedValue_ = stored;
        // Angle grows linearly with the stored value, e.g. stored 50 in 0..100 with a 270 sweep
        // gives 135 degrees; an empty range keeps the old angle.
        if (hi != lo) angle_ = double(stored - lo) * valueSweep_ / double(hi - lo);
        // A knob returns before the drag check below, so its value is set even while a button is
        // held.
        calls.add(onPress, storedValue_, deck);
        if (notify) calls.add(onRelease, logicalOf(storedValue_), deck);
        return;
    }
    // A refresh during a drag is dropped; a double click and button mode always apply.
    if (!force && !buttonMode.load() && (pressedLeft.load() || pressedRight.load())) return;
    // An empty range pins the value to it and leaves the thumb where it was, with no callbacks.
    if (hi == lo) {
        storedValue_ = lo;
        return;
    }
    const int track = track_;
    if (track >= 1) {
        const double span = double(hi - lo);
        // Horizontal thumbs travel from the left as the value rises; vertical thumbs start at the
        // top at hi. E.g. track 180 in 0..100: stored 25 gives 45 horizontally, 135 vertically.
        const int offset = horizontal.load() ? nearest(double(track) * double(stored - lo) / span)
                                             : nearest(double(track) * double(hi - stored) / span);
        // The clamp keeps the thumb on its track if the rounded offset ever lands outside it.
        thumbOffset_ = std::clamp(offset, 0, track);
    } else {
        thumbOffset_ = 0;  // the thumb fills the slider: nothing to move
    }
    storedValue_ = stored;
    // onPress follows every applied change; onRelease only when the caller asked for notification.
    calls.add(onPress, logicalOf(storedValue_), deck);
    if (notify) calls.add(onRelease, logicalOf(storedValue_), deck);
}

// Locks, applies, unlocks, then calls back, so a handler can set this node's value again without
// deadlock.
void MvNodeSliderKnob::setValue(int value, bool notify) {
    Pending calls;
    {
        std::lock_guard<std::mutex> lock(valueMutex_);
        applyValueLocked(value, notify, false, calls);
    }
    calls.run(this);
}

// The range is centred when min and max nearly cancel out, e.g. -50..50 or -50..51. The current
// logical value is then reapplied to clamp and reposition it.
void MvNodeSliderKnob::setMin(int value) {
    Pending calls;
    {
        std::lock_guard<std::mutex> lock(valueMutex_);
        minValue = value;
        centredRange = std::abs(minValue.load() + maxValue.load()) < 2;
        applyValueLocked(logicalOf(storedValue_), false, false, calls);
    }
    calls.run(this);
}

// Same as setMin, for the upper bound.
void MvNodeSliderKnob::setMax(int value) {
    Pending calls;
    {
        std::lock_guard<std::mutex> lock(valueMutex_);
        maxValue = value;
        centredRange = std::abs(minValue.load() + maxValue.load()) < 2;
        applyValueLocked(logicalOf(storedValue_), false, false, calls);
    }
    calls.run(this);
}

// Both bounds change under a single lock, so no value is applied against a half-changed range.
void MvNodeSliderKnob::setRange(int minimum, int maximum, int value, bool notify) {
    Pending calls;
    {
        std::lock_guard<std::mutex> lock(valueMutex_);
        minValue = minimum;
        maxValue = maximum;
        centredRange = std::abs(minimum + maximum) < 2;
        applyValueLocked(value, notify, false, calls);
    }
    calls.run(this);
}

// Read by mt_DOUBLE_CLICK when the node is not in button mode.
void MvNodeSliderKnob::setDoubleClickValue(bool enabled, int value) {
    doubleClickSetsValue = enabled;
    doubleClickValue = value;
}

// A press or drag at p along the track: the thumb follows and the value with it.
void MvNodeSliderKnob::thumbToValueLocked(float p, bool grabNew, Pending& calls) {
    // track_ is the thumb's travel in pixels, as copied by loadAttributes.
    const int track = track_;
    // A thumb as long as the slider leaves no track to move on: the value stays.
    if (track < 1) {
        thumbOffset_ = 0;
        return;
    }
    const int size = thumbSize_;
    // A new press inside the thumb keeps the grab point so the thumb does not jump. A press
    // outside centres the thumb on the pointer.
    if (grabNew) {
        if (float(thumbOffset_) <= p && p <= float(thumbOffset_ + size - 1)) {
            grabOffset_ = int(p) - thumbOffset_;
            // Guards against a fractional p just before the thumb's edge truncating to a negative
            // grab offset.
            if (grabOffset_ < 0) grabOffset_ = 0;
        } else {
            grabOffset_ = size / 2;
            // The thumb's left or top edge is placed at p less the grab offset, clamped to [0,
            // track].
            thumbOffset_ = int(std::min(float(track), std::max(0.0f, p - float(grabOffset_))));
        }
    } else {
        // While dragging, the thumb follows p by the grab point from the press.
        thumbOffset_ = int(std::min(float(track), std::max(0.0f, p - float(grabOffset_))));
    }
    const int lo = minValue.load(), hi = maxValue.load();
    // Inverse of the mapping in applyValueLocked: track 180 with offset 45 in 0..100 gives step
    // 25, so value 25 horizontally or 75 vertically.
    const int step = nearest(double(hi - lo) * double(thumbOffset_) / double(track));
    storedValue_ = horizontal.load() ? lo + step : hi - step;
    const int logical = logicalOf(storedValue_);
    // A press or drag reports the change through both onPress and onRelease.
    calls.add(onPress, logical, deck);
    calls.add(onRelease, logical, deck);
}

bool MvNodeSliderKnob::onEvent(int type, int code, float x, float y, int button, int key, int, int, int,
                               int midiValue, int, int eventDeck) {
    // Setting the last drawn angle to -1 makes the next knob draw see it as changed, so it
    // repaints the mask and pointer for the new hover or press state.
    if (type == mt_MOUSE_DOWN || type == mt_MOUSE_UP || type == mt_MOUSE_ENTER || type == mt_MOUSE_LEAVE)
        lastDrawnAngle_ = -1;
    const bool knob = isKnob.load();
    const bool buttons = buttonMode.load();
    Pending calls;
    bool handled = true;
    {
        // Every case runs under valueMutex_; the collected callbacks run after the block closes.
        std::unique_lock<std::mutex> lock(valueMutex_);
        switch (type) {
        case mt_MOUSE_DOWN:
            // In button mode a press only fires the bound callbacks with -1 and leaves the value
            // alone.
            if (buttons) {
                if (button == 0) calls.add(onRightRelease, -1, deck);
                if (button == 1) calls.add(onDoubleClick, -1, deck);
                break;
            }
            if (button == 0) {
                // A knob press records where the drag starts; the value changes only in
                // mt_MOUSE_MOVE.
                if (knob) {
                    dragStartX_ = int(x);
                    dragStartY_ = int(y);
                    dragStartAngle_ = angle_;
                } else if (isVisible()) {
                    thumbToValueLocked(horizontal.load() ? x : y, true, calls);
                }
            } else if (button == 1) {
                if (knob) {
                    // A right click on a knob resets it to 0, clamped into the range, unless the
                    // left button is held.
                    if (!pressedLeft.load()) applyValueLocked(0, true, false, calls);
                } else {
                    // A right press on a slider moves the thumb for a temporary preview; the value
                    // before it is restored on right release or on leave.
                    valueBeforeRightPress_ = logicalOf(storedValue_);
                    if (isVisible()) thumbToValueLocked(horizontal.load() ? x : y, true, calls);
                }
            }
            break;
        case mt_MOUSE_UP:
            if (buttons) {
                if (button == 0) calls.add(onMove, -1, deck);
                if (button == 1) calls.add(onButtonRightRelease, -1, deck);
                break;
            }
            // Left release reports the current logical value through onRightPress.
            if (button == 0) calls.add(onRightPress, logicalOf(storedValue_), deck);
            // Restores the value from before the right press, with notification, unless the left
            // button is still down.
            if (button == 1 && !knob && !pressedLeft.load()) applyValueLocked(valueBeforeRightPress_, true, false, calls);
            break;
        case mt_DOUBLE_CLICK:
            if (buttons)
                calls.add(onButtonDoubleClick, -1, deck);
            else if (doubleClickSetsValue.load())
                applyValueLocked(doubleClickValue.load(), true, true, calls);
            break;
        case mt_MOUSE_LEAVE:
            // Leaving during a right drag restores the earlier value without onRelease; force
            // bypasses the drag check.
            if (!knob && pressedRight.load()) applyValueLocked(valueBeforeRightPress_, false, true, calls);
            break;
        case mt_MOUSE_MOVE:
            if (knob) {
                if (!pressedLeft.load()) break;
                // The knob turns two degrees per pixel moved right or up. E.g. start 100, 10 right
                // and 5 up gives 130, clamped to [0, sweep].
                const double turned =
                    dragStartAngle_ + 2.0 * (double(int(x) - dragStartX_) + double(dragStartY_ - int(y)));
                angle_ = std::clamp(turned, 0.0, valueSweep_);
                const int lo = minValue.load(), hi = maxValue.load();
                // The value comes from the clamped angle, the inverse of applyValueLocked's angle
                // mapping.
                storedValue_ = lo + nearest(angle_ * double(hi - lo) / valueSweep_);
                calls.add(onPress, storedValue_, deck);
                calls.add(onRelease, storedValue_, deck);
            } else if (pressedLeft.load() || pressedRight.load()) {
                thumbToValueLocked(horizontal.load() ? x : y, false, calls);
            }
            break;
        case mt_MIDI: {
            const int lo = minValue.load(), hi = maxValue.load();
            int target;
            // Continuous messages map 0..127 linearly onto the range, e.g. 64 in 0..100 gives 50.
            if (code == 176 || code == 224) {
                const int v = std::clamp(midiValue, 0, 127);
                // On a symmetric range, 63 and 64 both snap to the exact centre, since 127 steps
                // have no exact middle.
                if (lo + hi == 0 && (v == 63 || v == 64))
                    target = 0;  // centre detent
                else
                    target = lo + nearestFloat(float(hi - lo) * float(v) / 127.0f);
            } else if (code == 144 && midiValue > 0) {
                const int current = logicalOf(storedValue_);
                if (lo + hi != 0) {
                    target = (hi - current) > (current - lo) ? hi : lo;
                } else if (current < 0) {
                    // Below zero: values nearer lo than 0 go to 0, the rest to lo, e.g. -40 in
                    // -50..50 goes to 0, -20 to lo.
                    target = std::abs(current - lo) < std::abs(current) ? 0 : lo;
                } else {
                    // At or above zero: values nearer 0 than hi go to hi, the rest to lo, e.g. 10
                    // goes to 50 and 40 to -50.
                    target = std::abs(current) < std::abs(hi - current) ? hi : lo;
                }
            } else {
                break;
            }
            // The MIDI change fires onRelease with the event's deck rather than the node's.
            applyValueLocked(target, false, false, calls);
            calls.add(onRelease, logicalOf(storedValue_), eventDeck);
            break;
        }
        case mt_SHORTCUT: {
            // One shortcut press moves a twentieth of the range, e.g. 5 in 0..100. Key 1 raises
            // the value and any other key lowers it, with clamping in applyValueLocked.
            const int step = nearestFloat(float(maxValue.load() - minValue.load()) / float(kShortcutSteps));
            const int current = logicalOf(storedValue_);
            applyValueLocked(key == 1 ? current + step : current - step, false, false, calls);
            calls.add(onRelease, logicalOf(storedValue_), eventDeck);
            break;
        }
        case mt_MOUSE_ENTER:
            break;
        default:
            // Unknown event types report unhandled so the caller can pass them on.
            handled = false;
            break;
        }
    }
    calls.run(this);
    return handled;
}

// ---- skin ------------------------------------------------------------------------------

void MvNodeSliderKnob::loadAttributes(MvAttributeList* a) {
    // The base class reads its own attributes first; fields here are read only when a list is
    // given.
    MvDrawNode::loadAttributes(a);
    if (a) {
        dataColor = readColour(a, "datacolor");
        cursorWidth = a->getInt("cursorwidth", -1);
        cursorHeight = a->getInt("cursorheight", -1);
        cursorUpX = a->getInt("cursorupx", -1);
        cursorUpY = a->getInt("cursorupy", -1);
        // The over sprite defaults to the up sprite when it is missing or negative.
        cursorOverX = a->getInt("cursoroverx", cursorUpX);
        cursorOverY = a->getInt("cursorovery", cursorUpY);
        if (cursorOverX < 0) cursorOverX = cursorUpX;
        if (cursorOverY < 0) cursorOverY = cursorUpY;
        reversed = a->getBool("reversed", false);
        selForceSymmetric = a->getBool("selforcesymmetric", false);
        selForceNotSymmetric = a->getBool("selforcenotsymmetric", false);
        isKnob = a->getBool("isknob", false);
        // The sweep is at least 270 degrees, and a non-finite value falls back to 270.
        sweep = std::max(270.0f, a->getFloat("rotation", 270));
        if (!std::isfinite(sweep)) sweep = 270;
        if (isKnob.load()) {
            radius = a->getFloat("radius", -1);
            cursorSize = a->getInt("cursorsize", -1);
            useLine = a->getBool("useline", false);
            lineWidth = std::max(1.0f, a->getFloat("linewidth", 1));
            cursorColor = readColour(a, "cursorcolor");
            focusedCursorColor = readColour(a, "focusedcursorcolor", &cursorColor);
            progressMaskX = a->getFloat("progressmaskx", -1);
            progressMaskY = a->getFloat("progressmasky", -1);
            innerRadius = a->getFloat("innerradius", -1);
        } else {
            // A slider's orientation follows its shape; a knob keeps its previous value.
            horizontal = width > height;
        }
    }
    // The stored number goes back in as a logical value: it places the thumb or the
    // pointer for the new geometry, which the value operations take here.
    Pending calls;
    {
        // The geometry is copied under the value lock, so value operations on other threads see
        // the old or the new geometry whole.
        std::lock_guard<std::mutex> lock(valueMutex_);
        const bool across = horizontal.load();
        // Thumb length along the axis; the track is the rest, e.g. width 200 with thumb 20 gives
        // track 180.
        thumbSize_ = across ? cursorWidth : cursorHeight;
        track_ = (across ? int(width) : int(height)) - thumbSize_;
        valueSweep_ = double(sweep);
        applyValueLocked(storedValue_, false, false, calls);
    }
    calls.run(this);
    // Forces the knob to redraw against the new look.
    lastDrawnAngle_ = -1;
    // The overview and marker layers are marked for a repaint at the new size.
    std::lock_guard<std::mutex> lock(dataMutex_);
    overviewDirty_ = true;
    markersDirty_ = true;
}

void MvNodeSliderKnob::setWaveform(const float* peaks, int count) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    // A null pointer or non-positive count clears the overview; the slider then skips it.
    if (peaks && count > 0)
        peaks_.assign(peaks, peaks + count);
    else
        peaks_.clear();
    overviewDirty_ = true;
}

// Returns a copy, so the caller never holds references into the locked list.
std::vector<MvNodeSliderMarker> MvNodeSliderKnob::getMarkers() {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return markers_;
}

void MvNodeSliderKnob::setMarkers(const MvNodeSliderMarker* markers, int count) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    if (markers && count > 0) {
        // An identical list returns early without marking the layer dirty, so markerRedraws_ only
        // counts real changes.
        bool same = markersPresent_ && int(markers_.size()) == count;
        for (int i = 0; same && i < count; ++i) same = sameMarker(markers_[size_t(i)], markers[i]);
        if (same) return;
        markers_.assign(markers, markers + count);
        markersPresent_ = true;
    } else {
        // Clearing an already empty list also returns early.
        if (!markersPresent_ && markers_.empty()) return;
        markers_.clear();
        markersPresent_ = false;
    }
    markersDirty_ = true;
}

// Only the textures are dropped; the canvases stay, and the next draw recreates the textures
// through uploadPrivate.
void MvNodeSliderKnob::releaseGraphics() {
    delete maskTexture_;
    maskTexture_ = nullptr;
    delete markerTexture_;
    markerTexture_ = nullptr;
    MvDrawNode::releaseGraphics();
}

// ---- drawing ---------------------------------------------------------------------------

bool MvNodeSliderKnob::ensurePrivateCanvas(MvBitmapCanvas*& c) {
    // A canvas is reused only when its scale and its pixel size divided by scale match the node;
    // otherwise it is rebuilt.
    const int w = int(width), h = int(height);
    if (c && c->getScale() == scale && int(float(c->getPixelWidth()) / c->getScale()) == w &&
        int(float(c->getPixelHeight()) / c->getScale()) == h)
        return false;
    delete c;
    c = nullptr;
    // A degenerate node has no canvas, and callers check for null.
    if (w < 1 || h < 1) return false;
    c = new MvBitmapCanvas(w, h, scale);
    // A canvas with no pixels is discarded as unusable.
    if (c->getPixelWidth() < 1) {
        delete c;
        c = nullptr;
        return false;
    }
    // true tells the caller the canvas is blank and must be painted before upload.
    return true;
}

void MvNodeSliderKnob::uploadPrivate(MvBitmapCanvas* c, MvTexture*& t) {
    if (!c) return;
    if (!t) t = createCanvasTexture(scale);
    if (!t) return;
    int stride = 0;
    // Fast path when the row stride is a whole number of 4-byte pixels covering the width, e.g.
    // 800 bytes gives 200 pixels per row. Other layouts go through the generic upload.
    if (const uint8_t* data = c->bitmapData(&stride); data && stride % 4 == 0 && stride / 4 >= c->getPixelWidth())
        t->refreshFromBGRA(data, c->getPixelWidth(), c->getPixelHeight(), stride / 4);
    else
        t->initWithOrRefreshData(c->getPixels(), c->getPixelWidth(), c->getPixelHeight(), kPixelFormat32, false);
}

void MvNodeSliderKnob::draw(double elapsedSeconds) {
    // Hidden nodes skip their own layers and the base class's drawing.
    if (!isVisible()) return;
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (isKnob.load())
        drawKnob(skin);
    else
        drawSlider(skin);
    MvDrawNode::draw(elapsedSeconds);
}

void MvNodeSliderKnob::drawKnob(MvTexture* skin) {
    // Everything the knob draws is a region of the skin image, so nothing is drawn without it.
    if (!skin) return;
    double angle;
    {
        std::lock_guard<std::mutex> lock(valueMutex_);
        angle = angle_;
    }
    // The sweep is centred on 270 degrees. With sweep 270 the pointer runs from 135 at angle 0 to
    // 405 at full.
    const double pointerAngle = (360.0 - double(sweep)) / 2.0 + 90.0 + angle;
    const bool over = hovered.load() || pressedLeft.load();
    const bool released = graphicsReleased.load();
    const bool angleChanged = pointerAngle != lastDrawnAngle_.load();

    // Background sprite: the over region while hovered or pressed, else the up region. It is
    // skipped when the source coordinates equal the node's position.
    const float bx = over ? overx : upx, by = over ? overy : upy;
    if (!(bx == posx && by == posy))
        skin->drawRegionStretched(bx, by, width, height, posx, posy, width, height, kBlendAlpha, 1, false);

    // The lit ring: the sel region through a pie mask that ends at the pointer.
    if (!(selx == posx && sely == posy)) {
        const bool made = ensurePrivateCanvas(maskCanvas_);
        // The mask is repainted only when the pointer moved, the canvas is new, or the graphics
        // were released.
        if (maskCanvas_ && (angleChanged || made || released)) {
            maskCanvas_->clear();
            maskCanvas_->setFillColor(1, 1, 1, 1);
            const bool centred = (centredRange.load() || selForceSymmetric) && !selForceNotSymmetric;
            // A centred ring lights from the top (270) toward the pointer, clockwise above half
            // sweep and counter-clockwise below it.
            if (centred) {
                if (angle >= double(sweep) / 2)
                    maskCanvas_->fillPie(0, 0, width, height, 270.0f, float(pointerAngle - 270.0));
                else
                    maskCanvas_->fillPie(0, 0, width, height, float(pointerAngle), float(270.0 - pointerAngle));
            } else {
                // A plain ring lights from the sweep's start through the current angle.
                maskCanvas_->fillPie(0, 0, width, height, (360.0f - sweep) / 2 + 90, float(angle));
            }
            // Painting the centre black turns the pie into a ring.
            if (innerRadius > 0) {
                maskCanvas_->setFillColor(0, 0, 0, 1);
                maskCanvas_->fillCircle(width / 2, height / 2, innerRadius);
            }
            uploadPrivate(maskCanvas_, maskTexture_);
        }
        if (maskTexture_) {
            // A second mask from the skin is applied only when both of its coordinates are set.
            const bool second = progressMaskX > -1 && progressMaskY > -1;
            skin->drawRegionMasked(selx, sely, width, height, posx, posy, maskTexture_, 0, 0, second ? skin : nullptr,
                                   second ? progressMaskX : -1, second ? progressMaskY : -1, 1, 1, 0);
        }
    }

    const double rad = pointerAngle * M_PI / 180.0;
    // Without a drawn cursor size, the pointer is a skin sprite.
    if (cursorSize < 1) {
        const int sx = over ? cursorOverX : cursorUpX, sy = over ? cursorOverY : cursorUpY;
        if (sx > -1 && sy > -1 && cursorWidth > 0 && cursorHeight > 0) {
            // A sprite at least half the knob's width is centred and rotated, e.g. 225 degrees at
            // angle 0 with sweep 270.
            if (float(cursorWidth) >= width / 2) {
                const float dx = posx + (width - float(cursorWidth)) / 2, dy = posy + (height - float(cursorHeight)) / 2;
                const float rotation = float(pointerAngle + 360.0 - double(sweep));
                if (maskx > -1 && masky > -1)
                    skin->drawRegionMasked(float(sx), float(sy), float(cursorWidth), float(cursorHeight), dx, dy,
                                           skin, maskx, masky, nullptr, -1, -1, 1, 1, rotation);
                else
                    skin->drawRegion(float(sx), float(sy), float(cursorWidth), float(cursorHeight), dx, dy,
                                     kBlendAlpha, 1, 1, rotation, 1, false);
            } else {
                // A smaller sprite is centred on the circle of the given radius at the pointer
                // angle, without rotation.
                const float dx = posx + width / 2 + radius * float(std::cos(rad)) - float(cursorWidth / 2);
                const float dy = posy + height / 2 + radius * float(std::sin(rad)) - float(cursorHeight / 2);
                skin->drawRegion(float(sx), float(sy), float(cursorWidth), float(cursorHeight), dx, dy, kBlendAlpha,
                                 1, 1, 0, 1, false);
            }
        }
    } else {
        // paintCanvas reads these two during drawOwnCanvas, so they are set just before it.
        pointerOver_ = over;
        pointerRadians_ = rad;
        drawOwnCanvas(angleChanged || released, true);
    }
    // Stored so the next frame can tell whether the pointer moved.
    lastDrawnAngle_ = pointerAngle;
}

void MvNodeSliderKnob::paintCanvas(MvBitmapCanvas& canvas) {
    // A slider's own canvas holds the peak overview; drawSlider calls this with dataMutex_ held.
    if (!isKnob.load()) {
        drawPeakOverview(&canvas, int(width), int(height), peaks_.data(), int(peaks_.size()), dataColor.red,
                         dataColor.green, dataColor.blue, dataColor.alpha);
        return;
    }
    const MvColour& c = pointerOver_ ? focusedCursorColor : cursorColor;
    const float cx = width / 2, cy = height / 2;
    const float cs = float(std::cos(pointerRadians_)), sn = float(std::sin(pointerRadians_));
    // The line runs from the radius inward by cursorSize pixels; otherwise a dot of radius
    // cursorSize sits on the circle.
    if (useLine) {
        canvas.setPenWidth(lineWidth);
        canvas.setPenColor(c);
        canvas.drawLine(cx + radius * cs, cy + radius * sn, cx + (radius - float(cursorSize)) * cs,
                        cy + (radius - float(cursorSize)) * sn);
    } else {
        canvas.setFillColor(c.red, c.green, c.blue, c.alpha);
        canvas.fillCircle(cx + radius * cs, cy + radius * sn, float(cursorSize));
    }
}

void MvNodeSliderKnob::drawSlider(MvTexture* skin) {
    int offset;
    {
        // The offset is copied once, so one frame uses a single thumb position.
        std::lock_guard<std::mutex> lock(valueMutex_);
        offset = thumbOffset_;
    }
    const bool across = horizontal.load();
    const float tx = across ? float(offset) : 0.0f, ty = across ? 0.0f : float(offset);
    const bool over = hovered.load() || pressedLeft.load();
    const bool released = graphicsReleased.load();
    const float bx = over ? overx : upx, by = over ? overy : upy;

    if (skin && !(bx == posx && by == posy))
        skin->drawRegionStretched(bx, by, width, height, posx, posy, width, height, kBlendAlpha, 1, false);

    // The overview and the markers are drawn from the copies, under their lock.
    {
        // The overview is repainted only when the peaks changed or graphics were released.
        std::lock_guard<std::mutex> lock(dataMutex_);
        if (!peaks_.empty()) {
            drawOwnCanvas(overviewDirty_ || released, true);
            overviewDirty_ = false;
        }
    }

    // The lit part: a strip of the sel region up to the thumb's centre.
    if (skin && !(selx == bx && sely == by)) {
        const float length = across ? width : height;
        // The lit strip ends at the thumb's centre, e.g. offset 45 with thumb width 20 gives 55.
        const float c = across ? tx + float(cursorWidth / 2) : ty + float(cursorHeight / 2);
        const float m = length / 2;
        float from = 0, to = 0;
        const bool centred = (centredRange.load() || selForceSymmetric) && !selForceNotSymmetric;
        const bool rev = reversed.load();
        if (centred) {
            // A centred strip runs between the middle and the thumb, and vanishes within 1 pixel
            // of the middle.
            if (std::fabs(c - m) > 1) from = std::min(c, m), to = std::max(c, m);
        } else if (across) {
            // Horizontal: from the left up to the thumb, or from the thumb to the end when
            // reversed. Vertical is the mirror: thumb to bottom, or top to thumb.
            from = rev ? c : 0, to = rev ? length : c;
        } else {
            from = rev ? 0 : c, to = rev ? c : length;
        }
        if (to > from) {
            if (across)
                skin->drawRegionStretched(selx + from, sely, to - from, height, posx + from, posy, to - from, height,
                                          kBlendAlpha, 1, false);
            else
                skin->drawRegionStretched(selx, sely + from, width, to - from, posx, posy + from, width, to - from,
                                          kBlendAlpha, 1, false);
        }
    }

    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        // Markers are drawn only on horizontal sliders.
        if (markersPresent_ && width > height) {
            const bool made = ensurePrivateCanvas(markerCanvas_);
            if (markerCanvas_ && (markersDirty_ || released || made)) {
                ++markerRedraws_;
                markerCanvas_->clear();
                const MvString font("Arial");
                for (const MvNodeSliderMarker& r : markers_) {
                    if (r.kind == 32 || r.kind == 128) continue;
                    // Positions 0..1 map onto the width less 2 pixels, e.g. 0.5 on a 202-wide
                    // slider gives x 100.
                    const int x = nearest(double(width - 2) * double(r.position));
                    markerCanvas_->setPenWidth(float(r.lineWidth));
                    markerCanvas_->setPenColor(r.colour);
                    markerCanvas_->drawLine(float(x), 1, float(x), height - 2);
                    if (r.label.isEmpty()) continue;
                    float lw = 0, lh = 0;
                    measureTextSize(r.label, font, 8, -1, &lw, &lh, scale);
                    // Labels past the middle sit to the left of their line so they stay inside the
                    // slider.
                    const float boxX = r.position > 0.5f ? float(int(float(x) - (lw + 3))) : float(x);
                    markerCanvas_->setFillColor(0, 0, 0, 0.66f);
                    markerCanvas_->fillRect(boxX, 3, lw + 4, lh + 2, false);
                    markerCanvas_->setPenWidth(1);
                    markerCanvas_->setPenColor(r.colour);
                    markerCanvas_->drawRect(boxX, 3, lw + 4, lh + 2);
                    markerCanvas_->setTextColor(r.colour.red, r.colour.green, r.colour.blue, r.colour.alpha);
                    markerCanvas_->drawText(boxX + 2, 5, r.label, font, 8, -1, -1, 0, 0);
                }
                uploadPrivate(markerCanvas_, markerTexture_);
            }
            // Cleared even when no canvas could be made, so a failed size is not retried each
            // frame until something else changes.
            markersDirty_ = false;
            if (markerTexture_)
                markerTexture_->drawRegion(0, 0, width, height, posx, posy, kBlendPremultiplied, 1, 1, 0, 1, false);
        }
    }

    // The thumb: its over sprite follows the hover alone.
    const bool hover = hovered.load() != 0;
    // The thumb is drawn last, above the lit strip and the markers, and only when both its sprite
    // coordinates and size are set.
    const int sx = hover ? cursorOverX : cursorUpX, sy = hover ? cursorOverY : cursorUpY;
    if (skin && sx > -1 && sy > -1 && cursorWidth > 0 && cursorHeight > 0)
        skin->drawRegionStretched(float(sx), float(sy), float(cursorWidth), float(cursorHeight), posx + tx,
                                  posy + ty, float(cursorWidth), float(cursorHeight), kBlendAlpha, 1, false);
}
