/*
 * Manages a skin's control nodes. At construction it builds a fixed table of global and per-deck
 * nodes under a root. It routes mouse and key input to them by hit testing node rectangles against
 * the skin image's mask, and keeps hover, press, capture, focus and drag-and-drop state between
 * events. Custom nodes live in a mutex-guarded list; deleting one detaches it and moves it to a
 * retired list, which is freed only by draw or the destructor while no popup is open. The decoded
 * skin image's first frame is the hit mask, and draw builds textures from the frames under the
 * exclusive lock. Hints are placed at once when that lock is free, otherwise queued for the next
 * draw.
 */
#include <GL/glew.h>

#include "gui/MvSkinManager.h"

#include "common/MvLog.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvImageDecode.h"
#include "gui/MvLineList.h"
#include "opengl_directx/MvTextureGL.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {
// Constructors by node type plus optional hooks; createNode, createAllNodes and the hint functions
// read it, so setNodeClassTable must run before a manager is constructed or its nodes come out
// null.
MvNodeClassTable g_classes;
// The manager customSlotLookup resolves names against: set by each constructor and cleared only by
// the destructor of the manager it still points to.
std::atomic<MvSkinManager*> g_lookupManager{nullptr};

// Returns the nodeId of the custom node with this name, or -1 when no manager is registered, the
// name is null or nothing matches; customId -1 makes findCustomNode compare names.
int customSlotLookup(const char* name) {
    MvSkinManager* m = g_lookupManager.load();
    if (!m || !name) return -1;
    MvDrawNode* node = m->findCustomNode(MvString(name), -1);
    return node ? node->nodeId : -1;
}
}  // namespace

void setNodeClassTable(const MvNodeClassTable& table) { g_classes = table; }
const MvNodeClassTable& getNodeClassTable() { return g_classes; }

// Order matters: canvas graphics start before any node is built, and the manager is published for
// name lookups only once its nodes exist. guiThread_ records the constructing thread.
MvSkinManager::MvSkinManager(MvSkinWindow* window) : mainFrame(window), guiThread_(std::this_thread::get_id()) {
    startCanvasGraphics();
    createAllNodes();
    g_lookupManager.store(this);
    setCustomNodeSlotLookup(&customSlotLookup);
}

// The lookup is unregistered first so no lookup reaches a manager being torn down. The popup count
// is forced to zero so deleteRetiredNodes does not skip the retired nodes. Children are removed
// from the root and from every slot before any node is deleted, and canvas graphics stop last,
// mirroring the constructor.
MvSkinManager::~MvSkinManager() {
    if (g_lookupManager.load() == this) {
        setCustomNodeSlotLookup(nullptr);
        g_lookupManager.store(nullptr);
    }
    deleteCustomNodes();
    openPopups_.store(0);
    deleteRetiredNodes();
    if (root) root->removeAllChildren(true);
    for (MvDrawNode*& n : nodes) {
        if (n) n->removeAllChildren(true);
    }
    for (MvDrawNode*& n : nodes) {
        delete n;
        n = nullptr;
    }
    delete hintNode;
    hintNode = nullptr;
    delete root;
    root = nullptr;
    releaseSkinImageTexture();
    // These pixel arrays come from the decoder via decodeSkinImage and are freed with delete[], as
    // DecodedImage::release does.
    for (uint8_t* f : frames_) delete[] f;
    frames_.clear();
    stopCanvasGraphics();
}

// Out-of-range slots give null; an in-range slot is also null when its node failed to be created.
MvDrawNode* MvSkinManager::getNode(int slot) const {
    if (slot < 0 || slot >= int(nodes.size())) return nullptr;
    return nodes[size_t(slot)];
}

// Gives null for a type outside the table or one without a constructor. The node is built at the
// current nodeScale, and custom and nodeType are set only after the constructor returns.
MvDrawNode* MvSkinManager::createNode(int nodeType, int nodeId, int deck, MvDrawNode* parent, bool custom) {
    if (nodeType < 0 || nodeType >= MvNodeClassTable::kTypeCount) return nullptr;
    MvNodeConstructor make = g_classes.byType[nodeType];
    if (!make) return nullptr;
    MvDrawNode* node = make(this, parent, nodeScale, nodeId, deck, -1);
    if (node) {
        node->custom = custom;
        node->nodeType = nodeType;
    }
    return node;
}

// Only the y coordinate is used: a double click with y below 50 toggles full screen, e.g. y 30
// toggles it and y 80 does nothing.
void MvSkinManager::onRootDoubleClick(int, int, int y, int, int, int, MvDrawNode* node) {
    if (node && node->manager && y < 50) node->manager->toggleFullScreen();
}

// Fills the slot table for ids 1 through 636. A global id takes the slot equal to its id; any
// other id takes four slots from nodeSlot(id, d), one per deck d from 0 to 3. A failed creation
// leaves its slot null and is logged, and slots no id maps to stay null. createdCount_ counts only
// the nodes actually made.
void MvSkinManager::createAllNodes() {
    nodeCount = kSlotCount;
    nodes.assign(size_t(kSlotCount), nullptr);
    root = createNode(4, -1, -1, nullptr, false);
    if (root) {
        root->setDoubleClickEnabled(true);
        if (g_classes.setRootDoubleClick) g_classes.setRootDoubleClick(root, &MvSkinManager::onRootDoubleClick);
    }
    // The hint node is built by its own hook, not through createNode, so its custom and nodeType
    // fields are left as its constructor set them.
    if (g_classes.hint) hintNode = g_classes.hint(this, nullptr, nodeScale, -1, -1, -1);
    int created = 0;
    for (int id = 1; id <= 636; ++id) {
        const int type = getNodeIdType(id);
        if (isGlobalNodeId(id)) {
            MvDrawNode* n = createNode(type, id, -1, nullptr, false);
            nodes[size_t(id)] = n;
            if (n)
                ++created;
            else
                debugLog("global control NOT created - id %d '%s'", id, getNodeIdName(id));
        } else {
            for (int d = 0; d < 4; ++d) {
                const int slot = nodeSlot(id, d);
                MvDrawNode* n = createNode(type, id, d, nullptr, false);
                nodes[size_t(slot)] = n;
                if (n)
                    ++created;
                else
                    debugLog("deck control NOT created - id %d '%s' (idx %d)", id, getNodeIdName(id), slot);
            }
        }
    }
    createdCount_ = created;
    debugLog("%d/%d nodes were created", created, kSlotCount);
}

// Null is ignored and duplicates are not checked; the list is shared with findCustomNode and
// deleteCustomNodes under customMutex_.
void MvSkinManager::addCustomNode(MvDrawNode* node) {
    if (!node) return;
    std::lock_guard<std::mutex> guard(customMutex_);
    customNodes_.push_back(node);
}

// A negative customId matches by name, otherwise by nodeId; the first match in insertion order is
// returned.
MvDrawNode* MvSkinManager::findCustomNode(const MvString& name, int customId) {
    std::lock_guard<std::mutex> guard(customMutex_);
    for (MvDrawNode* n : customNodes_) {
        if (customId < 0 ? n->getName().compare(name) == 0 : n->nodeId == customId) return n;
    }
    return nullptr;
}

// The list is swapped out under the mutex, so lookups see it empty at once. Each node is then
// cleared from capture, drop target, focus, learn target and hover list so no later event reaches
// it, and it is detached from its parent and children. Nodes are retired, not deleted, leaving
// deletion to deleteRetiredNodes.
void MvSkinManager::deleteCustomNodes() {
    std::vector<MvDrawNode*> old;
    {
        std::lock_guard<std::mutex> guard(customMutex_);
        old.swap(customNodes_);
    }
    for (MvDrawNode* n : old) {
        if (captured_ == n) captured_ = nullptr;
        if (dropTarget_ == n) dropTarget_ = nullptr;
        if (getFocusedNode() == n) focused_.store(nullptr);
        if (getLearnTarget() == n) setLearnTarget(nullptr);
        hoverList_.erase(std::remove(hoverList_.begin(), hoverList_.end(), n), hoverList_.end());
        n->setParent(nullptr);
        n->removeAllChildren(true);
    }
    {
        std::lock_guard<std::mutex> guard(customMutex_);
        retiredNodes_.insert(retiredNodes_.end(), old.begin(), old.end());
    }
    lastCustomId = -1;
}

// While any popup is open nothing is freed, and the nodes stay retired until a later call finds
// none open. The nodes are deleted outside the mutex.
void MvSkinManager::deleteRetiredNodes() {
    std::vector<MvDrawNode*> retired;
    {
        std::lock_guard<std::mutex> guard(customMutex_);
        // The check is made under the list's mutex, which beginPopup's caller (the GUI
        // thread, which also retires) never holds across the popup.
        if (openPopups_.load(std::memory_order_acquire) > 0) return;
        retired.swap(retiredNodes_);
    }
    for (MvDrawNode* n : retired) delete n;
}

int MvSkinManager::getRetiredCount() {
    std::lock_guard<std::mutex> guard(customMutex_);
    return int(retiredNodes_.size());
}

// Only button-down and button-up change state: down stores 1 and up stores 0. Buttons 0, 1 and 2
// map to left, right and middle, and any other button is ignored. resetHover reads these flags to
// send the button-ups a node never got.
void MvSkinManager::trackPressed(MvDrawNode* node, int type, int button) {
    if (type != mt_MOUSE_DOWN && type != mt_MOUSE_UP) return;
    const int v = type == mt_MOUSE_DOWN ? 1 : 0;
    if (button == 0) node->pressedLeft.store(v);
    if (button == 1) node->pressedRight.store(v);
    if (button == 2) node->pressedMiddle.store(v);
}

// Coordinates become node-local by subtracting the node's position: a pointer at (120, 40) over a
// node at (100, 30) arrives as (20, 10).
void MvSkinManager::deliver(MvDrawNode* node, int type, int code, float x, float y, int button, int modifiers) {
    node->handleEvent(type, code, x - node->posx, y - node->posy, button, -1, modifiers, -1, -1, -1, 32, -1);
}

void MvSkinManager::onMouse(int type, float x, float y, int button, bool capture, float wheel, int modifiers) {
    if (nodes.empty() || !root) return;
    // Wheel steps are scaled by ten and rounded, e.g. a wheel of 0.36 gives 3.6 and code 4.
    const int code = int(std::lrint(double(wheel) * 10.0));
    // Cleared at the start so that anything setting it during delivery suppresses the focus change
    // and the hint below.
    skinReloaded = false;
    // Types -101, -102 and -103 are handled before the range check. -101 does nothing more; -102
    // makes every hovered node leave without a synthetic left-up; -103 ends any drag, drops the
    // capture and makes every hovered node leave with local coordinates 0, releasing left buttons
    // too.
    if (type == -101) return;
    if (type == -102) {
        resetHover(false, false, x, y, 0, button, -1, 0);
        return;
    }
    if (type == -103) {
        endDrag();
        captured_ = nullptr;
        resetHover(false, true, -1, -1, 0, -1, -1, 0);
        return;
    }
    // Any other negative type or one above mt_HWHEEL is ignored.
    if (type < 0 || type > mt_HWHEEL) return;

    bool consumed = false;
    // The left button-up that ends the capture.
    if (captured_ && !capture && type == mt_MOUSE_UP && button == 0) {
        MvDrawNode* held = captured_;
        held->pressedLeft.store(0);
        held->handleEvent(mt_MOUSE_UP, code, x - held->posx, y - held->posy, 0, -1, modifiers, -1, -1, -1, 32, -1);
        captured_ = nullptr;
        if (dragRunning_) {
            if (MvDrawNode* under = hitTest(root, x, y)) {
                MvDragData data = drag_;
                under->handleDrop(&data, x - under->posx, y - under->posy, false);
            }
            endDrag();
        }
        consumed = true;
    }
    // While a node holds the capture it gets every event.
    if (!consumed && captured_) {
        MvDrawNode* held = captured_;
        trackPressed(held, type, button);
        deliver(held, type, code, x, y, button, modifiers);
        if (!dragRunning_) return;
        MvDrawNode* target = hitTest(root, x, y);
        if (target) {
            if (dropTarget_ && dropTarget_ != target)
                dropTarget_->handleEvent(mt_DRAGDROP_LEAVE, 0, 0, 0, -1, -1, 0, -1, -1, -1, 32, -1);
            if (dropTarget_ != target) {
                dropTarget_ = target;
                target->handleEvent(mt_DRAGDROP_ENTER, code, x - target->posx, y - target->posy, button, -1,
                                    modifiers, -1, -1, -1, 32, -1);
            }
            MvDragData data = drag_;
            const bool accepted = target->handleDrop(&data, x - target->posx, y - target->posy, true);
            setCursorState(accepted ? 2 : 1);
        } else if (dropTarget_) {
            dropTarget_->handleEvent(mt_DRAGDROP_LEAVE, 0, 0, 0, -1, -1, 0, -1, -1, -1, 32, -1);
            dropTarget_ = nullptr;
        }
        return;
    }

    // Also reached after a consumed capture release: the node under the pointer then gets hover
    // updates but no event, and capture does not restart.
    MvDrawNode* target = hitTest(root, x, y);
    bool entered = false;
    if (target) {
        if (!target->hovered.load()) {
            hoverList_.push_back(target);
            target->hovered.store(1);
            deliver(target, mt_MOUSE_ENTER, code, x, y, button, modifiers);
            entered = true;
        }
        // Marks the node as still under the pointer, so the resetHover call below keeps it and
        // makes every other hovered node leave.
        target->pointerInside.store(1);
        if (!consumed) {
            trackPressed(target, type, button);
            deliver(target, type, code, x, y, button, modifiers);
            if (!skinReloaded && type == mt_MOUSE_DOWN && target != getFocusedNode() && target->acceptsFocus())
                setFocusedNode(target);
        }
        // A capture starts only when the caller asks, none is held and this event was not the
        // release that ended one.
        if (capture && !captured_ && !consumed) captured_ = target;
    }
    resetHover(true, false, x, y, code, button, -1, modifiers);
    // Shown only on entry, so moving within a node does not show the hint again.
    if (entered && !skinReloaded) showHint(target, x, y);
}

// With onlyStale set, nodes marked pointerInside during this event are kept and their flag is
// cleared for the next event. Every other node loses hovered, gets a right-button up if pressed, a
// left-button up only when releaseLeft is set, then a leave. Negative x or y gives local
// coordinates 0. The loop walks a copy of hoverList_, so a handler that changes the list does not
// disturb it.
void MvSkinManager::resetHover(bool onlyStale, bool releaseLeft, float x, float y, int code, int button, int key,
                               int modifiers) {
    std::vector<MvDrawNode*> keep;
    std::vector<MvDrawNode*> list = hoverList_;
    for (MvDrawNode* n : list) {
        const bool inside = n->pointerInside.load() != 0;
        n->pointerInside.store(0);
        if (onlyStale && inside) {
            keep.push_back(n);
            continue;
        }
        n->hovered.store(0);
        const float lx = x < 0 ? 0.0f : x - n->posx;
        const float ly = y < 0 ? 0.0f : y - n->posy;
        if (n->pressedRight.exchange(0))
            n->handleEvent(mt_MOUSE_UP, code, lx, ly, 1, key, modifiers, -1, -1, -1, 32, -1);
        if (releaseLeft && n->pressedLeft.exchange(0))
            n->handleEvent(mt_MOUSE_UP, code, lx, ly, 0, key, modifiers, -1, -1, -1, 32, -1);
        n->handleEvent(mt_MOUSE_LEAVE, code, lx, ly, button, key, modifiers, -1, -1, -1, 32, -1);
        hideHint();
    }
    hoverList_ = onlyStale ? keep : std::vector<MvDrawNode*>();
}

MvDrawNode* MvSkinManager::hitTest(MvDrawNode* node, float x, float y) {
    bool blocked = false;
    return hitTestInner(node, x, y, blocked);
}

// Children are tried last to first, so the one listed last wins where they overlap, and a node is
// itself tested only after none of its children hit. Invisible or disabled subtrees are skipped
// whole. Once a mask blocks the point, every ancestor returns null and no lower sibling is tried.
MvDrawNode* MvSkinManager::hitTestInner(MvDrawNode* node, float x, float y, bool& blocked) {
    if (!node || !node->isVisible() || !node->isEnabled()) return nullptr;
    const auto& children = node->getChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (MvDrawNode* hit = hitTestInner(*it, x, y, blocked)) return hit;
        if (blocked) return nullptr;
    }
    if (!containsPoint(node, x, y)) return nullptr;
    if (node->maskx >= 0 && node->masky >= 0) {
        // Maps the point into the skin image: node posx 100, maskx 300 and x 110 give mx 310.
        const int mx = int(std::lround(double(x - node->posx + node->maskx)));
        const int my = int(std::lround(double(y - node->posy + node->masky)));
        if (getMaskValue(mx, my) < 128) {
            // Masked out: the point reaches nothing, not the nodes below.
            blocked = true;
            return nullptr;
        }
    }
    return node;
}

// Half-open bounds: a node at posx 10 with width 20 holds 10 <= x < 30.
bool MvSkinManager::containsPoint(MvDrawNode* node, float x, float y) {
    if (!node || !node->isEnabled() || !node->isShown()) return false;
    return node->posx <= x && x < node->posx + node->width && node->posy <= y && y < node->posy + node->height;
}

// Outside the image or with no image it gives 0, which blocks a hit. With alpha each pixel has
// four bytes: alpha below 255 is returned as is, and an opaque pixel gives the mean of its first
// three bytes, e.g. (200, 100, 30, 255) gives 110, below 128. Without alpha each pixel has three
// bytes.
int MvSkinManager::getMaskValue(int px, int py) {
    if (!maskPixels_ || px < 0 || py < 0 || px >= maskWidth_ || py >= maskHeight_) return 0;
    if (maskAlpha_) {
        const uint8_t* p = maskPixels_ + (size_t(py) * size_t(maskWidth_) + size_t(px)) * 4;
        if (p[3] < 255) return p[3];
        return (int(p[0]) + int(p[1]) + int(p[2])) / 3;
    }
    const uint8_t* p = maskPixels_ + (size_t(py) * size_t(maskWidth_) + size_t(px)) * 3;
    return (int(p[0]) + int(p[1]) + int(p[2])) / 3;
}

// Only the pointer is kept, so the pixels must outlive their use. installSkinImage passes
// frames_[0], which lives until the next install or the destructor. Null pixels zero both sizes.
void MvSkinManager::setSkinImage(const uint8_t* pixels, int width, int height, bool alpha) {
    maskPixels_ = pixels;
    maskWidth_ = pixels ? width : 0;
    maskHeight_ = pixels ? height : 0;
    maskAlpha_ = alpha;
}

// The focused node sees the key first; only when it returns false does keyHandler get it.
void MvSkinManager::onKey(int keyCode, int modifiers) {
    if (MvDrawNode* f = getFocusedNode())
        if (f->handleEvent(mt_KEY, 0, 0, 0, -1, keyCode, modifiers, -1, -1, -1, 32, -1)) return;
    if (keyHandler) keyHandler(keyCode, modifiers, 0);
}

// Focus is cleared before FOCUS_OUT, so that handler already sees no focused node. Null, or a node
// that refuses focus, leaves nothing focused while the old node still loses focus.
void MvSkinManager::setFocusedNode(MvDrawNode* node) {
    MvDrawNode* old = getFocusedNode();
    if (node == old) return;
    if (old) {
        focused_.store(nullptr);
        old->handleEvent(mt_FOCUS_OUT, 0, 0, 0, 0, -1, 0, -1, -1, -1, 32, -1);
    }
    if (node && node->acceptsFocus()) {
        focused_.store(node);
        node->handleEvent(mt_FOCUS_IN, 0, 0, 0, 0, -1, 0, -1, -1, -1, 32, -1);
    }
}

// Repeats are skipped. The value is stored whatever it is, but the window is told only for states
// 0 to 5.
void MvSkinManager::setCursorState(int state) {
    if (state == cursorState_) return;
    cursorState_ = state;
    if (mainFrame && state >= 0 && state <= 5) mainFrame->setCursorState(state);
}

// Refused while a drag runs. Drop targets are tracked only while a node holds the capture, in
// onMouse.
bool MvSkinManager::startDrag(const MvDragData& payload) {
    if (dragRunning_) return false;
    drag_ = payload;
    dragRunning_ = true;
    dropTarget_ = nullptr;
    setCursorState(1);
    return true;
}

// Does nothing when no drag runs; otherwise the current drop target gets a leave and the cursor
// returns to state 0.
void MvSkinManager::endDrag() {
    if (!dragRunning_) return;
    dragRunning_ = false;
    if (dropTarget_) {
        dropTarget_->handleEvent(mt_DRAGDROP_LEAVE, 0, 0, 0, -1, -1, 0, -1, -1, -1, 32, -1);
        dropTarget_ = nullptr;
    }
    setCursorState(0);
}

void MvSkinManager::showHint(MvDrawNode* node, float x, float y) {
    if (!hintNode) return;
    // Hints appear only when hintsOn is set or learn mode is on; an empty hint text hides the box.
    if (!hintsOn.load() && !isLearnMode()) return;
    MvString text = node ? node->getHint() : MvString();
    if (!node || text.isEmpty()) {
        hideHint();
        return;
    }
    MvString assignment = node->getAssignmentText();
    if (!assignment.isEmpty()) text = text + MvString("\n\n") + assignment;
    // The text is laid out first, without the lock; the box is restyled, sized and
    // placed under it: the render thread sizes and draws it in its pass.
    PendingHint hint;
    hint.text = text;
    hint.x = x;
    hint.y = y;
    if (g_classes.measureHint) hint.measured = g_classes.measureHint(hintNode, text, &hint.width, &hint.height);
    // The GUI thread never waits for the lock for a hint: a tick that holds it may not
    // come back soon (a device that hangs), and the window's close must still run.
    if (!lock.tryLock()) {
        std::lock_guard<std::mutex> hold(hintMutex_);
        pendingHint_ = std::move(hint);
        pendingHint_.set = true;
        return;
    }
    {
        MvSwapHoldScope swapHold;
        std::lock_guard<std::mutex> hold(hintMutex_);
        // Clears any queued hint, so an older one cannot replace this one on the next draw.
        pendingHint_ = PendingHint();
        placeHint(hint);
    }
    lock.unlock();
}

bool MvSkinManager::hasPendingHint() {
    std::lock_guard<std::mutex> hold(hintMutex_);
    return pendingHint_.set;
}

// The position is clamped inside the screen with a 4-pixel margin, 8 pixels below the pointer.
// With screenWidth 1000, a hint 200 wide and x 900, px becomes 796; with y 10, py is 18. The lower
// bound is applied last, so a hint larger than the screen sits at 4.
void MvSkinManager::placeHint(const PendingHint& hint) {
    float w = hint.width, h = hint.height;
    // Asked with the text then shown: measured now only if another one was shown since.
    if (!hint.measured && g_classes.measureHint) g_classes.measureHint(hintNode, hint.text, &w, &h);
    if (g_classes.showHint) g_classes.showHint(hintNode, hint.text, w, h);
    float px = std::min(hint.x, float(screenWidth) - hintNode->width - 4);
    float py = std::min(hint.y + 8, float(screenHeight) - hintNode->height - 4);
    if (px <= 4) px = 4;
    if (py <= 4) py = 4;
    hintNode->posx = px;
    hintNode->posy = py;
    hintNode->setVisible(true, false);
}

// Runs from draw under the exclusive lock; it takes the queued hint and clears it before placing
// it.
void MvSkinManager::showPendingHint() {
    if (!hintNode) return;
    std::lock_guard<std::mutex> hold(hintMutex_);
    if (!pendingHint_.set) return;
    PendingHint hint = std::move(pendingHint_);
    pendingHint_ = PendingHint();
    placeHint(hint);
}

// Also drops a queued hint, so one queued before the pointer left does not appear on a later draw.
void MvSkinManager::hideHint() {
    if (!hintNode) return;
    std::lock_guard<std::mutex> hold(hintMutex_);
    pendingHint_ = PendingHint();
    hintNode->setVisible(false, false);
}

void MvSkinManager::setWindowSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        // A minimised window: keep the ratios the pointer positions use.
        debugLog("warning: window size %d x %d ignored, ratios kept", width, height);
        return;
    }
    // Skin-to-window ratios: a skin 1280 wide in a 640-wide window gives ratioX 2.
    ratioX = float(screenWidth) / float(width);
    ratioY = float(screenHeight) / float(height);
    debugLog("new w=%d, h=%d, currentRatioWidth=%f, currentRatioWidth=%f", width, height, double(ratioX),
             double(ratioY));
}

void MvSkinManager::setNodeScale(float scale) {
    // Stored first so that nodes created later and textures made in draw use the new scale.
    nodeScale = scale;
    if (root) root->setScale(scale, false);
    for (MvDrawNode* n : nodes)
        if (n) n->setScale(scale, false);
    if (hintNode) hintNode->setScale(scale, false);
}

void MvSkinManager::toggleFullScreen() {
    if (!mainFrame) return;
    // Read before leaving full screen so that a maximized window is maximized again afterward.
    const bool maximized = mainFrame->isMaximized();
    if (maximized) debugLog("IsMaximized");
    if (mainFrame->isFullScreen()) {
        debugLog("IsFullScreen");
        mainFrame->markLeavingFullScreen();
        mainFrame->showFullScreen(false);
        if (maximized) mainFrame->maximize();
    } else {
        debugLog("NOT IsFullScreen");
        mainFrame->showFullScreen(true);
    }
}

// The manager owns the texture from here on and deletes the one it held before; passing the held
// pointer again does nothing, so it is never deleted by its own replacement. draw prefers the
// first frame texture over this one.
void MvSkinManager::setSkinImageTexture(MvTexture* texture) {
    if (texture == ownTestTexture_) return;
    delete ownTestTexture_;
    ownTestTexture_ = texture;
    skinImageTexture_ = texture;
}

// Deletes every frame texture and the owned texture and clears the current pointer; the frame
// pixels stay in frames_.
void MvSkinManager::releaseSkinImageTexture() {
    for (MvTexture*& t : frameTextures_) {
        delete t;
        t = nullptr;
    }
    delete ownTestTexture_;
    ownTestTexture_ = nullptr;
    skinImageTexture_ = nullptr;
}

int MvSkinManager::getFrameTextureCount() const {
    int n = 0;
    for (MvTexture* t : frameTextures_) n += t != nullptr;
    return n;
}

// Opening the file first gives a missing file its own log line. The decoder returns an array of
// frame pointers: on failure it is freed with all frames; beyond kMaxFrames the extra frames are
// freed one by one. Only the array itself is freed after its pointers are copied, and out loses
// its old frames only on success.
bool MvSkinManager::decodeSkinImage(const MvString& path, DecodedImage& out) {
    const std::string file = path.toStdString();
    FILE* probe = std::fopen(file.c_str(), "rb");
    if (!probe) {
        debugLog("error: loadMainTexture: file does not exist '%s'", file.c_str());
        return false;
    }
    std::fclose(probe);
    uint8_t** decoded = nullptr;
    int count = 0, w = 0, h = 0;
    bool alpha = false;
    decodeImageFile(file.c_str(), &decoded, &count, &alpha, &w, &h, rendererUsesBGRA());
    if (!decoded || w < 1 || h < 1 || count < 1) {
        freeImageFrames(decoded, count);
        return false;
    }
    if (count > kMaxFrames) {
        debugLog("warning: the skin image '%s' has %d frames; the %d after the first %d are dropped", file.c_str(),
                 count, count - kMaxFrames, kMaxFrames);
        for (int i = kMaxFrames; i < count; ++i) delete[] decoded[i];
    }
    out.release();
    out.frames.assign(decoded, decoded + std::min(count, kMaxFrames));
    delete[] decoded;
    out.width = w;
    out.height = h;
    out.alpha = alpha;
    return true;
}

void MvSkinManager::DecodedImage::release() {
    for (uint8_t* f : frames) delete[] f;
    frames.clear();
}

// Needs at least one frame, which decodeSkinImage guarantees on success. The mask then points at
// the new first frame, the ratios reset to 1, and texturesStale_ makes the next draw rebuild every
// texture.
void MvSkinManager::installSkinImage(DecodedImage& image) {
    // The old frames leave with the decoded image: freed when it goes, which a load
    // lets happen after the lock.
    frames_.swap(image.frames);
    frameCount_ = int(frames_.size());
    hasAlpha_ = image.alpha;
    imageWidth_ = image.width;
    imageHeight_ = image.height;
    setSkinImage(frames_[0], imageWidth_, imageHeight_, hasAlpha_);
    debugLog("image read w=%d, h=%d, hasAlpha=%d", imageWidth_, imageHeight_, hasAlpha_ ? 1 : 0);
    ratioX = ratioY = 1.0f;
    texturesStale_ = true;
}

bool MvSkinManager::loadMainTexture(const MvString& path) {
    DecodedImage image;
    // On failure the old image, its textures and its masks stay as they were.
    if (!decodeSkinImage(path, image)) return false;
    installSkinImage(image);
    return true;
}

// In learn mode only learnable nodes are outlined, though the root and nodes of type 25 are still
// searched for learnable children; outside learn mode every visible node is outlined. With single
// set, only the given node is drawn.
void MvSkinManager::drawOutlines(MvDrawNode* node, bool learn, bool single) {
    if (!node || !node->isVisible()) return;
    if (learn && !node->isLearnable() && node->nodeType != 25 && node != root) return;
    if (node->isLearnable() || !learn) {
        const float l = node->posx, t = node->posy, r = node->posx + node->width, b = node->posy + node->height;
        addLine(l, t, r, t);
        addLine(r, t, r, b);
        addLine(r, b, l, b);
        addLine(l, b, l, t);
    }
    if (single) return;
    for (MvDrawNode* child : node->getChildren()) drawOutlines(child, learn, false);
}

void MvSkinManager::draw(double elapsedSeconds) {
    // Everything runs under the exclusive lock. Retired nodes are freed and a queued hint placed
    // before drawing; once closeGraphics has run, draw returns at once.
    MvLockExclusive guard(&lock);
    if (graphicsClosed_.load()) return;
    deleteRetiredNodes();
    showPendingHint();
    if (g_renderEngine == kRenderEngineGL33 && !sharedGLObjectsReleased()) {
        deleteDeferredGLObjects();
        if (!canvasLimitRead_) {
            // No canvas larger than the largest texture the driver takes.
            GLint largest = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
            if (largest > 0) setCanvasSizeLimit(int(largest));
            canvasLimitRead_ = true;
        }
    }
    // A new image drops all frame textures, and the pending flag makes them be rebuilt below.
    if (texturesStale_) {
        // Every slot that holds a texture: two loads between passes must not leak.
        for (MvTexture*& t : frameTextures_) {
            delete t;
            t = nullptr;
        }
        texturesStale_ = false;
        texturesPending_ = true;
    }
    // Textures are built only while the first slot is empty, one per frame, from that frame's
    // pixels in 32-bit format with alpha and 24-bit without.
    if (!frameTextures_[0] && texturesPending_) {
        for (int i = 0; i < frameCount_; ++i) {
            if (frameTextures_[i]) continue;
            frameTextures_[i] = createTexture(0, nodeScale);
            debugLog("creating main texture (actual image size=%dx%d) alpha=%d, animation=%d", imageWidth_,
                     imageHeight_, hasAlpha_ ? 1 : 0, frameCount_ > 1 ? 1 : 0);
            if (frameTextures_[i] && frames_[size_t(i)])
                frameTextures_[i]->initWithOrRefreshData(frames_[size_t(i)], imageWidth_, imageHeight_,
                                                         hasAlpha_ ? kPixelFormat32 : kPixelFormat24, false);
        }
    }
    // A frame texture is preferred over one given through setSkinImageTexture; with neither
    // nothing is drawn.
    if (frameTextures_[0]) skinImageTexture_ = frameTextures_[0];
    else if (ownTestTexture_) skinImageTexture_ = ownTestTexture_;
    else skinImageTexture_ = nullptr;
    if (!skinImageTexture_ || !root) return;
    root->draw(elapsedSeconds);
    const bool learn = isLearnMode();
    if (highlightAllControls || learn) {
        setLineScale(nodeScale);
        setLineStyle(1, 0.33f, 0.33f, 1.0f, 1.0f);
        beginLines();
        drawOutlines(root, learn, false);
        drawLines();
        // The learn target is outlined again on its own in a second colour so it stands out from
        // the rest.
        if (MvDrawNode* target = getLearnTarget()) {
            setLineStyle(1, 1.0f, 0.33f, 0.33f, 1.0f);
            beginLines();
            drawOutlines(target, learn, true);
            drawLines();
        }
    }
    // The hint is drawn last so it lies over every control.
    if (hintNode) hintNode->draw(elapsedSeconds);
}

// Every node, custom and retired ones included, releases its graphics, and all textures are
// deleted; the frame pixels are kept.
void MvSkinManager::releaseAllGraphics() {
    if (root) root->releaseGraphics();
    if (hintNode) hintNode->releaseGraphics();
    for (MvDrawNode* n : nodes)
        if (n) n->releaseGraphics();
    {
        std::lock_guard<std::mutex> guard(customMutex_);
        for (MvDrawNode* n : customNodes_) n->releaseGraphics();
        for (MvDrawNode* n : retiredNodes_) n->releaseGraphics();
    }
    for (MvTexture*& t : frameTextures_) {
        delete t;
        t = nullptr;
    }
    delete ownTestTexture_;
    ownTestTexture_ = nullptr;
    skinImageTexture_ = nullptr;
}

void MvSkinManager::closeGraphics() {
    MvLockExclusive guard(&lock);
    releaseAllGraphics();
    // Set under the lock, so a draw pass cannot begin between the release and the flag.
    graphicsClosed_.store(true);
}

// Works only with the GL33 engine. It renders one draw pass into a temporary offscreen texture of
// the given size, using the skin's size for the view when known and the target size otherwise. The
// content is then read into buffer, and the texture is deleted whether or not this worked.
bool MvSkinManager::drawSkinToPixels(int width, int height, uint8_t* buffer, double elapsedSeconds) {
    if (g_renderEngine != kRenderEngineGL33 || width < 1 || height < 1 || !buffer) return false;
    MvTexture* target = createTexture(0, 1.0f);
    if (!target) return false;
    bool ok = target->initDrawToTexture(width, height, kPixelFormat32) == 1 && target->drawToTexture(true) == 1;
    if (ok) {
        setRenderViewSize(screenWidth > 0 ? screenWidth.load() : width, screenHeight > 0 ? screenHeight.load() : height);
        draw(elapsedSeconds);
        target->drawToTexture(false);
        ok = target->getContent(buffer, width, height);
    }
    delete target;
    return ok;
}
