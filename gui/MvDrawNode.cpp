/*
 * Base behaviour of every skin node: it keeps the parent and children links consistent, reads its
 * rectangle and sprite positions from skin attributes, and owns an optional canvas and texture. A
 * drawing subclass calls repaintOwnCanvas or drawOwnCanvas, which go through ensureCanvas, its
 * paintCanvas override and uploadCanvas, then draw the texture. All input goes through
 * handleEvent, which applies learn mode and double-click detection before the virtual onEvent.
 * Shortcut and MIDI setters rebuild the assignment text, and every text field is read and written
 * under textMutex.
 */
#include "gui/MvDrawNode.h"

#include "common/MvAttributeList.h"
#include "common/MvStopwatch.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "main_dj/tables/MvShortcutText.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The key is zero-filled first and at most 7 bytes are copied, so the last byte always stays a
// terminator; a null text leaves an empty key.
void MvDragData::setKey(const char* text) {
    std::memset(key, 0, sizeof key);
    if (!text) return;
    size_t n = strnlen(text, sizeof key - 1);
    std::memcpy(key, text, n);
}

// The parent member starts null and addChild sets it, so the link and the parent's children list
// are set together.
MvDrawNode::MvDrawNode(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : manager(manager), parent(nullptr), tag(tag), nodeId(nodeId), deck(deck), scale(scale) {
    // A key of -1 marks an empty slot; updateAssignmentHint lists only keys above zero.
    for (int i = 0; i < kMaxShortcuts; ++i) {
        shortcutKeys[i].store(-1, std::memory_order_relaxed);
        shortcutModifiers[i].store(0, std::memory_order_relaxed);
    }
    if (parent) parent->addChild(this);
}

MvDrawNode::~MvDrawNode() {
    // Out of the parent's children: a node deleted before its parent leaves no pointer
    // there for the parent's draw or destructor to follow.
    setParent(nullptr);
    // The children are detached but not deleted here; their parent pointers become null so nothing
    // reaches this node through them afterwards.
    removeAllChildren(true);
    graphicsReleased.store(true, std::memory_order_relaxed);
    delete texture;
    texture = nullptr;
    delete canvas;
    canvas = nullptr;
    delete doubleClickStopwatch;
    doubleClickStopwatch = nullptr;
}

// The recursive call passes false, so only direct children take the new scale, not grandchildren.
void MvDrawNode::setScale(float newScale, bool recursive) {
    scale = newScale;
    if (texture) texture->scale = newScale;
    if (recursive)
        for (MvDrawNode* child : children) child->setScale(newScale, false);
}

// Every occurrence of this node is removed from the old parent's list first, so re-parenting
// leaves no stale pointer; a null newParent leaves the node detached, and setting the same parent
// moves it to the end of the list.
void MvDrawNode::setParent(MvDrawNode* newParent) {
    if (parent) {
        auto& list = parent->children;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    parent = nullptr;
    if (newParent) newParent->addChild(this);
}

void MvDrawNode::loadAttributes(MvAttributeList* a) {
    // A null list leaves the node unchanged; missing keys read as -1.
    if (!a) return;
    zorder = a->getInt("zorder", 0);
    hidden = a->getBool("hidden", false) ? 1 : 0;
    disabled = a->getBool("disabled", false) ? 1 : 0;
    width = float(a->getInt("width", -1));
    height = float(a->getInt("height", -1));
    posx = float(a->getInt("posx", -1));
    posy = float(a->getInt("posy", -1));
    const int size = a->getInt("size", -1);
    // A positive size overrides both sides, e.g. size 40 gives a 40 by 40 node.
    if (size > 0) width = height = float(size);

    auto read = [&](const char* n) { return float(a->getInt(n, -1)); };
    upx = read("upx");
    upy = read("upy");
    overx = read("overx");
    overy = read("overy");
    downx = read("downx");
    downy = read("downy");
    selx = read("selx");
    sely = read("sely");
    overselx = read("overselx");
    oversely = read("oversely");
    downselx = read("downselx");
    downsely = read("downsely");
    maskx = read("maskx");
    masky = read("masky");

    // Missing sprites: up from the position, over from up, down from over; the
    // selected looks from the position, not from up.
    auto fallback = [](float& v, float from) {
        // Only an exact -1 counts as missing, so an explicit 0 is kept. The calls run in chain
        // order: with posx 10 and no upx, overx or downx, all three become 10; with upx 20 given,
        // overx and downx become 20. maskx and masky get no fallback and stay -1.
        if (v == -1.0f) v = from;
    };
    fallback(upx, posx);
    fallback(upy, posy);
    fallback(overx, upx);
    fallback(overy, upy);
    fallback(downx, overx);
    fallback(downy, overy);
    fallback(selx, posx);
    fallback(sely, posy);
    fallback(overselx, selx);
    fallback(oversely, sely);
    fallback(downselx, overselx);
    fallback(downsely, oversely);

    MvString newHint = a->getString("hint", MvString(""));
    // An empty or missing hint keeps the current one.
    if (!newHint.isEmpty()) setHint(newHint);

    // Pointer and hover states are reset so a reloaded node does not keep a stale press.
    pressedLeft.store(0, std::memory_order_relaxed);
    pressedRight.store(0, std::memory_order_relaxed);
    pressedMiddle.store(0, std::memory_order_relaxed);
    hovered.store(0, std::memory_order_relaxed);
    setEnabled(!disabled, false);
    setVisible(!hidden, false);
}

void MvDrawNode::setVisible(bool on, bool recursive) {
    visible.store(on ? 1 : 0, std::memory_order_relaxed);
    if (recursive)
        for (MvDrawNode* child : children) child->setVisible(on, false);
}

void MvDrawNode::setEnabled(bool on, bool recursive) {
    enabled.store(on ? 1 : 0, std::memory_order_relaxed);
    if (recursive)
        for (MvDrawNode* child : children) child->setEnabled(on, false);
}

// The released mark is cleared even for an invisible node, and an invisible node draws none of its
// children.
void MvDrawNode::draw(double elapsedSeconds) {
    graphicsReleased.store(false, std::memory_order_relaxed);
    if (!visible.load(std::memory_order_relaxed)) return;
    for (MvDrawNode* child : children) child->draw(elapsedSeconds);
}

// Only the texture goes; the canvas stays, and the mark makes the next repaintOwnCanvas repaint
// and upload into a new texture.
void MvDrawNode::releaseGraphics() {
    delete texture;
    texture = nullptr;
    graphicsReleased.store(true, std::memory_order_relaxed);
}

void MvDrawNode::ensureCanvas(int w, int h) {
    canvasWidth = w < 0 ? int(width) : w;
    canvasHeight = h < 0 ? int(height) : h;
    // The pixel size is the unit size times the scale, rounded: width 100 at scale 1.5 gives 150
    // pixels, and at scale 0.004 it gives 0, so no canvas is made.
    const int pixelWidth = int(std::lrintf(float(canvasWidth) * scale));
    const int pixelHeight = int(std::lrintf(float(canvasHeight) * scale));
    if (canvasWidth < 1 || canvasHeight < 1 || pixelWidth < 1 || pixelHeight < 1) {
        // Nothing to draw on: no canvas, and uploadCanvas does nothing.
        delete canvas;
        canvas = nullptr;
        return;
    }
    // The canvas is reused when its unit size (pixels divided by its scale, truncated, e.g. 150 /
    // 1.5 = 100) and its scale both match; otherwise it is replaced.
    if (canvas && int(float(canvas->getPixelWidth()) / canvas->getScale()) == canvasWidth &&
        int(float(canvas->getPixelHeight()) / canvas->getScale()) == canvasHeight && canvas->getScale() == scale)
        return;
    delete canvas;
    canvas = new MvBitmapCanvas(canvasWidth, canvasHeight, scale);
    // repaintOwnCanvas compares this count before and after ensureCanvas to see that a new, blank
    // canvas needs painting.
    ++canvasesMade;
    if (canvas->getPixelWidth() < 1) {
        delete canvas;
        canvas = nullptr;
    }
}

// The texture is made on the first upload; when none can be made, nothing is uploaded.
void MvDrawNode::uploadCanvas() {
    if (!canvas) return;
    if (!texture) {
        texture = createCanvasTexture(scale);
        if (!texture) return;
    }
    const int w = int(scale * float(canvasWidth));
    const int h = int(scale * float(canvasHeight));
    // The upload size is truncated rather than rounded and is skipped when it exceeds the canvas's
    // pixels.
    if (w < 1 || h < 1 || w > canvas->getPixelWidth() || h > canvas->getPixelHeight()) return;
    // Straight from the bitmap: the texture takes its byte order and row stride.
    int stride = 0;
    // The bitmap is used directly only when its stride holds at least w four-byte pixels and a
    // whole number of them: stride 608 for w 150 gives rows of 152 pixels. Otherwise the canvas's
    // pixel copy is uploaded as 32-bit data.
    if (const uint8_t* data = canvas->bitmapData(&stride); data && stride >= w * 4 && stride % 4 == 0)
        texture->refreshFromBGRA(data, w, h, stride / 4);
    else
        texture->initWithOrRefreshData(canvas->getPixels(), w, h, kPixelFormat32, false);
}

bool MvDrawNode::repaintOwnCanvas(bool repaint, int w, int h) {
    const uint32_t made = canvasesMade;
    ensureCanvas(w < 0 ? int(width) : w, h < 0 ? int(height) : h);
    if (!canvas) return false;
    // After a release or a new canvas the content must be painted even when no repaint was asked,
    // because the texture or the canvas is empty.
    if (repaint || made != canvasesMade || graphicsReleased.load(std::memory_order_relaxed)) {
        canvas->clear();
        paintCanvas(*canvas);
        uploadCanvas();
    }
    return true;
}

bool MvDrawNode::drawOwnCanvas(bool repaint, bool atCanvasSize) {
    const bool painted = repaintOwnCanvas(repaint);
    // The texture is drawn whenever one exists, taking the region from its top-left corner and
    // placing it at posx, posy.
    if (texture) {
        const float w = atCanvasSize ? float(canvasWidth) : width;
        const float h = atCanvasSize ? float(canvasHeight) : height;
        texture->drawRegion(0, 0, w, h, posx, posy, kBlendPremultiplied, 1, 1, 0, 1, false);
    }
    return painted;
}

bool MvDrawNode::drawOwnCanvas(std::atomic<bool>& dirty, bool atCanvasSize) {
    // The flag is taken and cleared in one step, so a set from another thread during painting
    // survives for the next pass.
    const bool repaint = dirty.exchange(false);
    const bool painted = drawOwnCanvas(repaint, atCanvasSize);
    if (repaint && !painted) dirty.store(true);
    return painted;
}

void MvDrawNode::paintCanvas(MvBitmapCanvas&) {}

// A change sets the count to 30; the following 29 unchanged passes still return true, and the 30th
// returns false.
bool MvDrawNode::movingAfter(bool changedThisPass) {
    if (changedThisPass) {
        movingPasses = kMovingHoldPasses;
        return true;
    }
    if (movingPasses > 0) --movingPasses;
    return movingPasses > 0;
}

bool MvDrawNode::onEvent(int, int, float, float, int, int, int, int, int, int, int, int) { return false; }

bool MvDrawNode::onDrop(MvDragData*, float, float, bool) { return false; }

bool MvDrawNode::handleDrop(MvDragData* data, float x, float y, bool queryOnly) {
    // A set drop callback takes precedence over onDrop, which refuses by default.
    if (dropCallback) return dropCallback(this, data, x, y, queryOnly);
    return onDrop(data, x, y, queryOnly);
}

bool MvDrawNode::handleEvent(int type, int code, float x, float y, int button, int key, int modifiers,
                             int midiChannel, int midiNumber, int midiValue, int reserved, int deckArg) {
    // In learn mode a learnable node swallows every pointer and wheel type (0 to 7); only a mouse
    // down makes it the learn target. Keys, MIDI and shortcuts pass on.
    if (manager && manager->isLearnMode() && isLearnable() && type >= 0 && type <= mt_HWHEEL) {
        if (type == mt_MOUSE_DOWN) manager->setLearnTarget(this);
        return true;
    }
    // Only left-button downs are timed, and only while double clicks are enabled (the stopwatch
    // exists). The down becomes a double click when an earlier press was timed and the lap after
    // this tick is over 100 and at most 500 ms: 300 ms gives a double click, 50 ms stays a mouse
    // down.
    if (doubleClickStopwatch && type == mt_MOUSE_DOWN && button == 0) {
        const bool hadSample = doubleClickStopwatch->count > 0;
        doubleClickStopwatch->tick();
        if (hadSample) {
            const double lap = doubleClickStopwatch->lapMs();
            if (lap > 100.0 && lap <= 500.0) type = mt_DOUBLE_CLICK;
        }
    }
    return onEvent(type, code, x, y, button, key, modifiers, midiChannel, midiNumber, midiValue, reserved, deckArg);
}

void MvDrawNode::addChild(MvDrawNode* child) {
    // The child is not removed from a former parent's list here; setParent detaches first.
    if (!child) return;
    child->parent = this;
    children.push_back(child);
}

void MvDrawNode::sortChildren() {
    // Stable, so children of equal z order keep their insertion order.
    std::stable_sort(children.begin(), children.end(),
                     [](const MvDrawNode* a, const MvDrawNode* b) { return a->zorder < b->zorder; });
}

void MvDrawNode::removeAllChildren(bool detach) {
    // Without detach the children keep pointing at this node.
    if (detach)
        for (MvDrawNode* child : children) child->parent = nullptr;
    children.clear();
}

bool MvDrawNode::isShown() const {
    // A node counts as shown only when it and every ancestor are visible.
    for (const MvDrawNode* n = this; n; n = n->parent)
        if (!n->visible.load(std::memory_order_relaxed)) return false;
    return true;
}

void MvDrawNode::setDoubleClickEnabled(bool on) {
    // Turning double clicks off deletes the stopwatch, so re-enabling starts timing afresh.
    if (on && !doubleClickStopwatch) doubleClickStopwatch = new MvStopwatch();
    if (!on) {
        delete doubleClickStopwatch;
        doubleClickStopwatch = nullptr;
    }
    doubleClickEnabled = on;
}

void MvDrawNode::setShortcut(int slot, int keyCode, int modifiers) {
    // A slot must fit both the node's capacity and the array; others are ignored without a change.
    if (slot < 0 || slot >= shortcutCapacity || slot >= kMaxShortcuts) return;
    shortcutKeys[slot].store(keyCode, std::memory_order_relaxed);
    shortcutModifiers[slot].store(modifiers, std::memory_order_relaxed);
    updateAssignmentHint();
}

void MvDrawNode::getShortcut(int slot, int* keyCode, int* modifiers) const {
    const bool inside = slot >= 0 && slot < shortcutCapacity && slot < kMaxShortcuts;
    // An out-of-range slot reads as key 0 and modifiers 0, not as the empty -1.
    if (keyCode) *keyCode = inside ? shortcutKeys[slot].load(std::memory_order_relaxed) : 0;
    if (modifiers) *modifiers = inside ? shortcutModifiers[slot].load(std::memory_order_relaxed) : 0;
}

void MvDrawNode::setMidiAssignment(int channel, bool isNote, int number, bool toggle) {
    midiChannel.store(channel, std::memory_order_relaxed);
    midiIsNote.store(isNote, std::memory_order_relaxed);
    midiNumber.store(number, std::memory_order_relaxed);
    midiToggle.store(toggle, std::memory_order_relaxed);
    updateAssignmentHint();
}

void MvDrawNode::getMidiAssignment(int* channel, bool* isNote, int* number, bool* toggle) const {
    if (channel) *channel = midiChannel.load(std::memory_order_relaxed);
    if (isNote) *isNote = midiIsNote.load(std::memory_order_relaxed);
    if (number) *number = midiNumber.load(std::memory_order_relaxed);
    if (toggle) *toggle = midiToggle.load(std::memory_order_relaxed);
}

// A MIDI number of -1 or below means no MIDI part. For note 60 and one key the text is "Shortcuts:
// <key> MIDI: K60"; with neither it is empty. The text is built outside the lock and only stored
// under it.
void MvDrawNode::updateAssignmentHint() {
    std::string midiPart;
    const int number = midiNumber.load(std::memory_order_relaxed);
    if (number >= 0)
        midiPart = (midiIsNote.load(std::memory_order_relaxed) ? "MIDI: K" : "MIDI: C") + std::to_string(number);
    std::string keysPart;
    for (int i = 0; i < shortcutCapacity && i < kMaxShortcuts; ++i) {
        const int key = shortcutKeys[i].load(std::memory_order_relaxed);
        if (key > 0) keysPart += getShortcutTextUtf8(key, shortcutModifiers[i].load(std::memory_order_relaxed)) + " ";
    }
    MvString text;
    if (!midiPart.empty() || !keysPart.empty()) text = MvString(("Shortcuts: " + keysPart + midiPart).c_str());
    std::lock_guard<std::mutex> lock(textMutex);
    assignmentText = text;
}

void MvDrawNode::triggerShortcut(int slot) {
    // onEvent is called directly, bypassing handleEvent's learn mode and double-click handling;
    // the slot travels as the key argument.
    onEvent(mt_SHORTCUT, 0, -1.0f, -1.0f, -1, slot, 0, -1, -1, -1, 32, -1);
}

void MvDrawNode::startDrag(MvDragData payload) {
    // Without a manager no drag starts.
    if (manager) manager->startDrag(payload);
}

void MvDrawNode::releaseSubtreeGraphics() {
    releaseGraphics();
    // Depth-first: each node releases before its children.
    for (MvDrawNode* child : children) child->releaseSubtreeGraphics();
}

void MvDrawNode::releaseGraphicsWithChildren() {
    // The whole subtree: textures of nodes inside groups must not outlive the
    // graphics context either.
    releaseSubtreeGraphics();
    // The skin image's texture is released only after every node's texture.
    if (manager) manager->releaseSkinImageTexture();
}

MvString MvDrawNode::getHint() const {
    // Each text accessor copies under textMutex, so a reader never sees a half-assigned string.
    std::lock_guard<std::mutex> lock(textMutex);
    return hint;
}

void MvDrawNode::setHint(const MvString& text) {
    std::lock_guard<std::mutex> lock(textMutex);
    hint = text;
}

MvString MvDrawNode::getAssignmentText() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return assignmentText;
}

MvString MvDrawNode::getName() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return name;
}

void MvDrawNode::setName(const MvString& text) {
    std::lock_guard<std::mutex> lock(textMutex);
    name = text;
}
