/*
 * Shows a deck's waveform around its play position. Each frame, draw takes the deck set through
 * pendingSource and calls copyFromDeck. copyFromDeck copies the deck's play state and the slice of
 * its two curves that the view reads into buffers the node owns. The node is then marked dirty, or
 * compared every fourth frame against the snapshot rememberDrawn took at the last paint. A repaint
 * runs paintCanvas, which draws view, then secondView over it when a second curve exists, and then
 * the markers. MvNodeWaveform only sizes a canvas and passes mouse input to its callbacks.
 */
#include "gui_nodes/MvNodeSoundDisplay.h"

#include "audio/CSoundSource.h"
#include "common/MvAttributeList.h"
#include "common/MvLog.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
constexpr int kFlashPoints = 13230;      // the last 30 s of a track, in curve units
constexpr float kFlashPhase = 0.33f;     // seconds per flash phase
constexpr float kSecondLayerShade = 1.35f;

// Packs the four components getColour writes, in red, green, blue, alpha order, into an MvColour.
MvColour readColour(MvAttributeList* a, const char* name) {
    float c[4];
    a->getColour(name, c);
    return MvColour{c[0], c[1], c[2], c[3]};
}
}  // namespace

MvNodeSoundDisplay::MvNodeSoundDisplay(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId,
                                       int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {
    initWaveformView(view);
    initWaveformView(secondView);
}

MvNodeSoundDisplay::~MvNodeSoundDisplay() = default;

void MvNodeSoundDisplay::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    dataColor = readColour(a, "datacolor");
    loopColor = readColour(a, "loopcolor");
    cueColor = readColour(a, "cuecolor");
    cursorColor = readColour(a, "cursorcolor");
    dataFlashColor = readColour(a, "dataflashcolor");
    drawMode = a->getInt("drawmode", -1);
    view.dataColor = dataColor;
    view.cueColor = cueColor;
    view.loopColor = loopColor;
    view.cursorColor = cursorColor;
    view.width = int(width);
    view.height = int(height);
    view.vertical = height > width;
    view.hideCursor = a->getBool("dontshowcursor", false);
    const int extent = view.vertical ? view.height : view.width;
    const int cursor = a->getInt("cursorpos", -1);
    // A missing or out-of-range cursor falls back to a third of the long side: on a 300-wide
    // horizontal node, cursorpos -1 or 400 gives 100, while 150 stays 150.
    view.cursorPosition = (cursor < 0 || cursor >= extent) ? extent / 3 : cursor;
    debugLog("TODO: IMPLEMENT ME: %s:#%d", "../../gui_nodes/MvNodeSoundDisplay", 74);
    debugLog("screenHeight=%d", 800);
    // Forces a repaint at the next draw so the new colours and sizes are shown.
    dirty = true;
    // secondView copies every setting of view, so it must come after view is filled in; only its
    // data colour then differs, each channel divided by kSecondLayerShade (red 0.81 becomes 0.6).
    secondView = view;
    secondView.dataColor = MvColour{dataColor.red / kSecondLayerShade, dataColor.green / kSecondLayerShade,
                                    dataColor.blue / kSecondLayerShade, dataColor.alpha};
}

void MvNodeSoundDisplay::copyFromDeck(CSoundSource* d) {
    bool loopActive = false, loopPending = false;
    int loopStart = 0, loopEnd = 0;
    d->GetDisplayLoop(&loopActive, &loopPending, &loopStart, &loopEnd);
    const int level = zoom.load();
    // Deck values are divided by 100 into the units that kFlashPoints and the curve indices use;
    // integer division truncates, so 12345 becomes 123.
    const int position = d->GetPlayPosition() / 100;
    const int length = d->GetLength() / 100;
    const int cue = d->GetHotCue(-1) / 100;
    const double speed = d->GetDisplaySpeed();
    for (MvWaveformView* v : {&view, &secondView}) {
        v->position = position;
        v->length = length;
        v->cue = cue;
        v->speed = speed;
        v->loopActive = loopActive;
        v->loopPending = loopPending;
        v->loopStart = loopStart / 100;
        v->loopEnd = loopEnd / 100;
        v->drawMode = drawMode;
        v->zoom = level;
    }
    int first = 0, end = 0;
    // waveformReadRange gives the curve index range [first, end) that view's columns read; false
    // means nothing is read and nothing is copied.
    const bool reads = waveformReadRange(view, &first, &end);
    const size_t wanted = reads ? size_t(end - first) : 0;
    // The buffers only ever grow, and hold at least one element, so their data() pointers stay
    // usable even when nothing is copied.
    if (curve_.size() < std::max<size_t>(wanted, 1)) curve_.resize(std::max<size_t>(wanted, 1));
    if (secondCurve_.size() < curve_.size()) secondCurve_.resize(curve_.size());

    // The lock covers only the pointer reads and the two memcpy calls, and the hold is timed into
    // lastLockSeconds; drawing later reads only the copies.
    d->LockWaveformData();
    const auto start = std::chrono::steady_clock::now();
    const float* envelope = d->GetWaveformEnvelope();
    const float* curveA = d->GetWaveformCurveA();
    const int points = d->GetWaveformPointCount();
    // Never past the curve: the track length can exceed it.
    const int copyEnd = std::min(end, points);
    // Example: first 1000, end 1500 and 1200 points copies 1200 - 1000 = 200 values; if the curve
    // ends at or before first, nothing is copied.
    const int copied = reads && copyEnd > first ? copyEnd - first : 0;
    // Copies land at index 0 of each buffer; dataOffset records which curve index that slot stands
    // for.
    if (envelope && copied > 0) std::memcpy(curve_.data(), envelope + first, size_t(copied) * sizeof(float));
    if (curveA && copied > 0) std::memcpy(secondCurve_.data(), curveA + first, size_t(copied) * sizeof(float));
    const auto held = std::chrono::steady_clock::now() - start;
    d->UnlockWaveformData();
    lastLockSeconds = std::chrono::duration<double>(held).count();

    // The views point at the node's buffers, never at deck memory, and at null when the deck has
    // no such curve.
    view.data = envelope ? curve_.data() : nullptr;
    view.secondData = curveA ? secondCurve_.data() : nullptr;
    // secondView draws the second curve as its main data and has no layer of its own.
    secondView.data = view.secondData;
    secondView.secondData = nullptr;
    for (MvWaveformView* v : {&view, &secondView}) {
        v->dataOffset = first;
        v->dataEnd = first + copied;
    }
}

void MvNodeSoundDisplay::draw(double elapsedSeconds) {
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!isVisible() || !skin) return;
    // The deck is read once here and used for the whole frame, so a setSource during this frame
    // takes effect at the next draw.
    source = pendingSource.load();
    if (!source) return;

    copyFromDeck(source);

    // A move, a new length or a new cue marks the node dirty at once, without waiting for the
    // fourth-frame comparison.
    if (view.position != lastPosition || view.length != lastLength || view.cue != lastCue) dirty = true;
    lastPosition = view.position;
    lastLength = view.length;
    lastCue = view.cue;

    // An unchanged display is looked at again every fourth frame (curves fill in while a
    // track loads, loops and zoom change without a move) and redrawn only when what it
    // would draw differs from what it drew.
    if (dirty) {
        stableFrames = 0;
    } else if (++stableFrames > 3) {
        dirty = differsFromDrawn();
        stableFrames = 0;
    }

    const int length = view.length, position = view.position;
    // A flashTimer below zero means the node is not flashing. While it flashes, each kFlashPhase
    // of elapsed time toggles between the flash and normal colour, carrying the remainder over.
    // Leaving the last stretch of the track, by seeking back or having no length, restores the
    // normal colour. The colour change does not set dirty; differsFromDrawn sees it at its next
    // check because Drawn holds dataColor.
    if (flashTimer >= 0) {
        flashTimer += float(elapsedSeconds);
        if (flashTimer >= kFlashPhase) {
            flashOn = !flashOn;
            flashTimer -= kFlashPhase;
            view.dataColor = flashOn ? dataFlashColor : dataColor;
        }
        if (length <= 0 || length - position >= kFlashPoints) {
            view.dataColor = dataColor;
            flashTimer = -1;
        }
    }
    // Entering the last stretch starts flashing with the flash colour shown. Example: length 20000
    // at position 10000 leaves 10000 < 13230 points. Only view flashes, not secondView.
    if (flashTimer < 0 && length > 0 && length - position < kFlashPoints) {
        view.dataColor = dataFlashColor;
        flashTimer = 0;
        flashOn = true;
    }

    drawOwnCanvas(dirty, true);
    // Cleared only after drawOwnCanvas has been given the frame's state.
    dirty = false;
    MvDrawNode::draw(elapsedSeconds);
}

void MvNodeSoundDisplay::paintCanvas(MvBitmapCanvas& c) {
    // The snapshot is taken before painting, from the same view and buffers the paint uses, so the
    // next comparison matches this picture.
    rememberDrawn();
    drawWaveformView(&c, view);
    if (view.secondData) drawWaveformView(&c, secondView);
    drawWaveformMarkers(&c, view);
    // Counts repaints; each call to paintCanvas is one canvas upload.
    ++uploadCount;
}

// The data pointers become presence flags, since they only ever point at the node's own buffers or
// at null; the curve values themselves are compared separately.
MvNodeSoundDisplay::Drawn MvNodeSoundDisplay::drawnValues(const MvWaveformView& v) {
    MvNodeSoundDisplay::Drawn d;
    d.position = v.position;
    d.length = v.length;
    d.cue = v.cue;
    d.loopStart = v.loopStart;
    d.loopEnd = v.loopEnd;
    d.drawMode = v.drawMode;
    d.zoom = v.zoom;
    d.dataOffset = v.dataOffset;
    d.dataEnd = v.dataEnd;
    d.loopActive = v.loopActive;
    d.loopPending = v.loopPending;
    d.hasData = v.data != nullptr;
    d.hasSecond = v.secondData != nullptr;
    d.speed = v.speed;
    d.dataColor = v.dataColor;
    return d;
}

bool MvNodeSoundDisplay::differsFromDrawn() const {
    // Before the first paint there is nothing to compare, so a repaint is always wanted.
    if (!drawnValid_) return true;
    const Drawn now = drawnValues(view);
    const Drawn& was = drawn_;
    const auto sameColour = [](const MvColour& a, const MvColour& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
    };
    if (now.position != was.position || now.length != was.length || now.cue != was.cue ||
        now.loopStart != was.loopStart || now.loopEnd != was.loopEnd || now.drawMode != was.drawMode ||
        now.zoom != was.zoom || now.dataOffset != was.dataOffset || now.dataEnd != was.dataEnd ||
        now.loopActive != was.loopActive || now.loopPending != was.loopPending || now.hasData != was.hasData ||
        now.hasSecond != was.hasSecond || now.speed != was.speed || !sameColour(now.dataColor, was.dataColor))
        return true;
    // Only the entries the columns read are compared; a stored copy shorter than that counts as
    // changed.
    const size_t n = size_t(std::max(0, now.dataEnd - now.dataOffset));
    // (No compare of empty curves: their data may be null, which memcmp must not get.)
    if (now.hasData && n > 0 &&
        (drawnCurve_.size() < n || std::memcmp(drawnCurve_.data(), curve_.data(), n * sizeof(float))))
        return true;
    return now.hasSecond && n > 0 &&
           (drawnSecondCurve_.size() < n ||
            std::memcmp(drawnSecondCurve_.data(), secondCurve_.data(), n * sizeof(float)));
}

void MvNodeSoundDisplay::rememberDrawn() {
    drawn_ = drawnValues(view);
    drawnValid_ = true;
    const size_t n = size_t(std::max(0, view.dataEnd - view.dataOffset));
    // The copy is clipped to the buffer size, so a range longer than the buffer stores only what
    // exists.
    if (view.data) drawnCurve_.assign(curve_.begin(), curve_.begin() + std::ptrdiff_t(std::min(n, curve_.size())));
    if (view.secondData)
        drawnSecondCurve_.assign(secondCurve_.begin(),
                                 secondCurve_.begin() + std::ptrdiff_t(std::min(n, secondCurve_.size())));
}

bool MvNodeSoundDisplay::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int) {
    // Callbacks get 1 for a node taller than wide, else 0, as their first argument.
    const int tall = height > width ? 1 : 0;
    const int ix = int(x), iy = int(y);
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0) {
            // Every left press calls both onPress and onDoubleClick, the latter with the press
            // position.
            if (onPress) onPress(-1, tag, deck, this);
            if (onDoubleClick) onDoubleClick(tall, ix, iy, 0, tag, deck, this);
        } else if (button == 1) {
            if (onRightPress) onRightPress(-1, tag, deck, this);
        }
        return true;
    case mt_MOUSE_UP:
        if (button == 0) {
            if (onRelease) onRelease(-1, tag, deck, this);
        } else if (button == 1) {
            if (onRightRelease) onRightRelease(-1, tag, deck, this);
        }
        return true;
    case mt_MOUSE_MOVE:
        if (onMove) onMove(tall, ix, iy, button, tag, deck, this);
        return true;
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
    case mt_DRAGDROP_ENTER:
    case mt_DRAGDROP_LEAVE:
        // These types are claimed with no action; unlisted types return false.
        return true;
    default:
        return false;
    }
}

// Accepts every drop and does nothing with it.
bool MvNodeSoundDisplay::onDrop(MvDragData*, float, float, bool) { return true; }

// ---- the waveform node -----------------------------------------------------------------

MvNodeWaveform::MvNodeWaveform(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck,
                               int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}

MvNodeWaveform::~MvNodeWaveform() = default;

void MvNodeWaveform::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (a) dataColor = readColour(a, "datacolor");
}

void MvNodeWaveform::draw(double elapsedSeconds) {
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!isVisible() || !skin) return;
    // Keeps a canvas of the node's size; nothing is painted here.
    ensureCanvas(int(width), int(height));
    MvDrawNode::draw(elapsedSeconds);
}

bool MvNodeWaveform::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int) {
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0 && onPress) onPress(-1, tag, deck, this);
        if (button == 1 && onRightPress) onRightPress(-1, tag, deck, this);
        return true;
    case mt_MOUSE_UP:
        if (button == 0 && onRelease) onRelease(-1, tag, deck, this);
        if (button == 1 && onRightRelease) onRightRelease(-1, tag, deck, this);
        return true;
    case mt_MOUSE_MOVE:
        // Unlike the sound display, this passes -1 instead of an orientation flag.
        if (onMove) onMove(-1, int(x), int(y), button, tag, deck, this);
        return true;
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
        return true;
    default:
        return false;
    }
}
