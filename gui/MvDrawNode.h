// MvDrawNode: the base class of every element a skin places. A node has a rectangle
// in skin units, sprite positions in the skin image, a z order and child nodes, an
// optional canvas of its own with the texture that shows it, and the shortcut and
// MIDI assignments learn mode gives it. Every input reaches a node as one node
// message through handleEvent.
//
// Threads: pointer and key messages arrive on the GUI thread; MIDI, scripts,
// shortcuts, the per-frame refresh and drawing on the render thread. Flags and
// numbers that both write are atomics; texts a setter can change while the render
// thread reads them are guarded by the node's own mutex. Geometry and sprites change
// only in loadAttributes, under the skin manager's exclusive lock.
#pragma once

#include "common/MvString.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class MvAttributeList;
class MvBitmapCanvas;
class MvDrawNode;
class MvSkinManager;
class MvTexture;
struct MvStopwatch;

// Node message types.
enum MvNodeMessageType {
    mt_MOUSE_DOWN = 0,
    mt_MOUSE_UP = 1,
    mt_DOUBLE_CLICK = 2,
    mt_MOUSE_ENTER = 3,
    mt_MOUSE_LEAVE = 4,
    mt_MOUSE_MOVE = 5,
    mt_WHEEL = 6,
    mt_HWHEEL = 7,
    mt_KEY = 10,
    mt_MIDI = 11,
    mt_SHORTCUT = 12,
    mt_FOCUS_IN = 13,
    mt_FOCUS_OUT = 14,
    mt_DRAGDROP_ENTER = 15,
    mt_DRAGDROP_LEAVE = 16,
};

// The payload of a drag, kept by value.
struct MvDragData {
    char key[8] = {0};  // at most 7 characters; "trackid" for track drags
    int data1 = 0;
    int data2 = 0;
    int value = 0;  // the dragged item's id
    MvDrawNode* source = nullptr;

    // Copies at most 7 characters of the key.
    void setKey(const char* text);
};

using MvNodeCallback = void (*)(int value, int tag, int deck, MvDrawNode* node);
using MvNodePositionCallback = void (*)(int value, int x, int y, int button, int tag, int deck, MvDrawNode* node);
using MvNodeDropCallback = bool (*)(MvDrawNode* node, MvDragData* data, float x, float y, bool queryOnly);

class MvDrawNode {
public:
    static constexpr int kMaxShortcuts = 8;

    MvDrawNode(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    virtual ~MvDrawNode();
    MvDrawNode(const MvDrawNode&) = delete;
    MvDrawNode& operator=(const MvDrawNode&) = delete;

    virtual void setScale(float scale, bool recursive);
    virtual void setParent(MvDrawNode* newParent);
    virtual void loadAttributes(MvAttributeList* attributes);
    virtual void setVisible(bool visible, bool recursive);
    virtual void setEnabled(bool enabled, bool recursive);
    virtual void draw(double elapsedSeconds);
    virtual void releaseGraphics();
    // A negative size means the node's own; a size below one pixel makes no canvas.
    virtual void ensureCanvas(int width, int height);
    virtual void uploadCanvas();
    // The canvas drawing nodes share. repaintOwnCanvas makes sure of a canvas of that
    // size (negative: the node's own); when repaint is asked, the graphics were released
    // or the canvas was made anew, it is cleared, painted by paintCanvas and uploaded.
    // False when the node has no canvas to paint on.
    bool repaintOwnCanvas(bool repaint, int width = -1, int height = -1);
    // repaintOwnCanvas at the node's size, then the canvas's texture drawn at the node's
    // place (premultiplied, at full opacity): the node's size, or the canvas's whole
    // units when atCanvasSize.
    bool drawOwnCanvas(bool repaint, bool atCanvasSize = false);
    // The same, repainting when the flag was set; a flag taken while no canvas could be
    // had is set again, so that the first canvas is painted.
    bool drawOwnCanvas(std::atomic<bool>& dirty, bool atCanvasSize = false);
    // Paints the cleared canvas for repaintOwnCanvas.
    virtual void paintCanvas(MvBitmapCanvas& canvas);
    // Whether a node that changes while it moves (a turning platter) counts as moving in
    // this pass: it changed now or in one of the last kMovingHoldPasses passes, so that
    // one moving in steps does not leave and join the kept skin picture at every step.
    // Its draws then go over the kept picture (MvMovingDraws). Render thread, once a pass.
    bool movingAfter(bool changedThisPass);
    static constexpr int kMovingHoldPasses = 30;
    virtual bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                         int midiNumber, int midiValue, int reserved, int deck);
    virtual bool acceptsFocus() { return false; }
    virtual bool acceptsShortcuts() { return true; }
    virtual void setLearnable(bool on) { learnable.store(on, std::memory_order_relaxed); }
    virtual bool isLearnable() { return learnable.load(std::memory_order_relaxed); }
    virtual bool onDrop(MvDragData* data, float x, float y, bool queryOnly);
    virtual bool handleDrop(MvDragData* data, float x, float y, bool queryOnly);

    // The one entry for messages: learn mode, double clicks, then onEvent.
    bool handleEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                     int midiNumber, int midiValue, int reserved, int deck);

    void addChild(MvDrawNode* child);
    void sortChildren();
    void removeAllChildren(bool detach);
    const std::vector<MvDrawNode*>& getChildren() const { return children; }
    bool isShown() const;
    bool isVisible() const { return visible.load(std::memory_order_relaxed); }
    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }

    void setDoubleClickEnabled(bool on);
    void setDropCallback(MvNodeDropCallback callback) { dropCallback = callback; }

    void setShortcut(int slot, int keyCode, int modifiers);
    void getShortcut(int slot, int* keyCode, int* modifiers) const;
    int getShortcutCapacity() const { return shortcutCapacity; }
    int getMidiCapacity() const { return midiCapacity; }
    void setMidiAssignment(int channel, bool isNote, int number, bool toggle);
    void getMidiAssignment(int* channel, bool* isNote, int* number, bool* toggle) const;
    void triggerShortcut(int slot);
    void startDrag(MvDragData payload);
    // Releases the graphics of this node and of its whole subtree, then the skin
    // image's texture (the window closes; nothing draws afterwards).
    void releaseGraphicsWithChildren();

    // Copies of the texts (safe from any thread).
    MvString getHint() const;
    void setHint(const MvString& text);
    MvString getAssignmentText() const;
    MvString getName() const;
    void setName(const MvString& text);

    MvBitmapCanvas* getCanvas() const { return canvas; }
    MvTexture* getTexture() const { return texture; }

protected:
    void updateAssignmentHint();
    void releaseSubtreeGraphics();

    mutable std::mutex textMutex;  // name, hint, assignmentText

public:
    MvString name;
    MvString hint;
    MvString assignmentText;
    std::atomic<int> pointerInside{0};
    bool custom = false;
    int nodeType = -1;
    MvSkinManager* manager;
    MvDrawNode* parent;
    int tag;
    int nodeId;
    int deck;
    std::atomic<int> visible{0};
    std::atomic<int> enabled{1};
    int hidden = 0;
    int disabled = 0;
    std::atomic<int> pressedLeft{0};
    std::atomic<int> pressedRight{0};
    std::atomic<int> pressedMiddle{0};
    std::atomic<int> hovered{0};
    std::atomic<bool> graphicsReleased{false};
    MvTexture* texture = nullptr;
    MvBitmapCanvas* canvas = nullptr;
    uint32_t canvasesMade = 0;  // canvases ensureCanvas made so far
    int canvasWidth = -1;
    int canvasHeight = -1;
    int movingPasses = 0;  // passes the node still counts as moving (render thread)
    int zorder = 0;
    float posx = 0, posy = 0;
    float width = 128, height = 128;
    float scale;
    float upx = 0, upy = 0, overx = 0, overy = 0, downx = 0, downy = 0;
    float selx = 0, sely = 0, overselx = 0, oversely = 0, downselx = 0, downsely = 0;
    float maskx = -1, masky = -1;
    std::vector<MvDrawNode*> children;
    MvStopwatch* doubleClickStopwatch = nullptr;
    bool doubleClickEnabled = false;
    MvNodeDropCallback dropCallback = nullptr;
    std::atomic<bool> learnable{false};
    int shortcutCapacity = 0;
    int midiCapacity = 0;
    std::atomic<int> midiChannel{0};
    std::atomic<int> midiNumber{-1};
    std::atomic<bool> midiIsNote{false};
    std::atomic<bool> midiToggle{false};
    std::atomic<int> shortcutKeys[kMaxShortcuts];
    std::atomic<int> shortcutModifiers[kMaxShortcuts];
};
