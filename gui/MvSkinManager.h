// MvSkinManager: owns every node of the user interface and turns the main window's
// mouse and keyboard input into node messages.
//
// Every node the system addresses is made before any skin is read: one per global
// node id and one per deck for every deck node id, at slot (deck + 1) x 637 + id. A
// skin only places, sizes and shows them and adds custom nodes of its own.
//
// Threads: onMouse, onKey, focus, capture, drags, the hover list and showHint run on
// the GUI thread, like the skin load; the render thread draws and delivers MIDI,
// script and shortcut messages. Custom nodes that a skin load drops are retired, not
// deleted: the render thread deletes them at its next pass (deleteRetiredNodes), so a
// node it found a moment before stays valid through the message it is delivering.
#pragma once

#include "common/MvAttributeList.h"
#include "common/MvThread.h"
#include "gui/MvDrawNode.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <libxml/tree.h>

class MvAttributeList;
class MvMenu;
class MvTexture;
class wxMenu;

// What the manager asks of the main window. A null window disables these calls.
class MvSkinWindow {
public:
    virtual ~MvSkinWindow() = default;
    // 0 default, 1 no entry, 2 cross, 3 text, 4 west-east sizing, 5 north-south sizing.
    virtual void setCursorState(int state) = 0;
    virtual bool isMaximized() = 0;
    virtual bool isFullScreen() = 0;
    virtual void showFullScreen(bool on) = 0;  // all decorations hidden while on
    virtual void maximize() = 0;
    virtual void markLeavingFullScreen() = 0;
    // Popup menus (MvMenu). A toolkit command id for item index of the menu (-1 when
    // none is left); the window's menu handler passes a chosen id back to the menu's
    // onItemSelected. A menu that goes gives back all its ids (from any thread); a
    // released id then reaches no menu. popupMenu shows a toolkit menu at a point of
    // the client area (pixels) and returns when it has closed (GUI thread).
    virtual int allocMenuCommandId(MvMenu* menu, int index) {
        (void)menu;
        (void)index;
        return -1;
    }
    virtual void releaseMenuCommandIds(MvMenu* menu) { (void)menu; }
    virtual void popupMenu(wxMenu* menu, int x, int y) {
        (void)menu;
        (void)x;
        (void)y;
    }
};

using MvNodeConstructor = MvDrawNode* (*)(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId,
                                          int deck, int tag);

// The node classes by node type, and the few calls the manager makes on the root
// and the hint node; supplied by the node-class library before a manager is made.
struct MvNodeClassTable {
    static constexpr int kTypeCount = 27;
    MvNodeConstructor byType[kTypeCount] = {};
    MvNodeConstructor hint = nullptr;
    void (*setRootDoubleClick)(MvDrawNode* root, MvNodePositionCallback callback) = nullptr;
    // The hint in two steps: measureHint sizes the box for a text without the lock
    // (false: the text is the one shown, nothing to size); showHint, under the lock,
    // shows the text at that size.
    bool (*measureHint)(MvDrawNode* hint, const MvString& text, float* width, float* height) = nullptr;
    void (*showHint)(MvDrawNode* hint, const MvString& text, float width, float height) = nullptr;
    void (*setHintFontSize)(MvDrawNode* hint, float size) = nullptr;
    // Installs the script callbacks of a custom node that has skin script functions
    // (buttons: press and release, grids: cell click); see callNodeScriptFunction.
    void (*bindScriptCallbacks)(MvDrawNode* node, int nodeType) = nullptr;
    // Render thread: hands a video node the texture it shows (nothing for other nodes).
    void (*setVideoTexture)(MvDrawNode* node, MvTexture* texture, int flip) = nullptr;
};
void setNodeClassTable(const MvNodeClassTable& table);
const MvNodeClassTable& getNodeClassTable();

// The calls a skin load makes into the application: the skin script engine and the
// video button. Each may be null; a null call does nothing (and creating the script
// counts as done).
struct MvSkinHooks {
    bool (*createSkinScript)(const char* text) = nullptr;
    void (*skinScriptInit)() = nullptr;
    bool (*callSkinScriptFunction)(const char* name, int a, int b, int c) = nullptr;
    void (*updateEnableVideoButton)() = nullptr;
};
void setSkinHooks(const MvSkinHooks& hooks);
const MvSkinHooks& getSkinHooks();

// Calls the skin script function named after the custom node followed by the suffix
// ("_onmousedown", "_onmouseup", "_oncellclick") with three integers; false without a
// script hook or for a node without a name.
bool callNodeScriptFunction(MvDrawNode* node, const char* suffix, int a, int b, int c);

// What a skin load left out and why, for tools that check skins. The log lines of a
// load do not change with it.
struct MvSkinLoadReport {
    enum Reason {
        kUnknownElement,   // element name is no node type (a custom node's)
        kUnknownAction,    // no action, or an action outside the vocabulary without '_'
        kSlotNotFound,     // slot outside the node array, or empty (deck does not fit)
        kFilteredOs,       // "os" without this system's bit
        kFilteredAspect,   // "aspectratio" of another window shape
        kNameTooLong,      // element name or action longer than its buffer
        kScriptTooLong,    // a script piece that did not fit into the script text
        kNodeNotCreated,   // the node type has no class
        kPlacedInsideItself,  // a group placed inside its own subtree
    };
    struct Entry {
        Reason reason;
        std::string element;  // the element's name (cut for over-long names)
        std::string action;   // its "action" ("" when none)
    };
    std::vector<Entry> skipped;
    void add(Reason reason, const char* element, const char* action);
    int count(Reason reason) const;
};
const char* skinLoadReasonText(MvSkinLoadReport::Reason reason);

class MvSkinManager {
public:
    static constexpr int kNodeIdsPerBlock = 637;
    static constexpr int kSlotCount = 5 * kNodeIdsPerBlock;  // 3185

    using KeyHandler = void (*)(int keyCode, int modifiers, int reserved);

    explicit MvSkinManager(MvSkinWindow* window = nullptr);
    virtual ~MvSkinManager();
    MvSkinManager(const MvSkinManager&) = delete;
    MvSkinManager& operator=(const MvSkinManager&) = delete;

    static int nodeSlot(int nodeId, int deck) { return (deck + 1) * kNodeIdsPerBlock + nodeId; }
    // The node of a slot, null outside the array.
    MvDrawNode* getNode(int slot) const;
    MvDrawNode* getNode(int nodeId, int deck) const { return getNode(nodeSlot(nodeId, deck)); }
    MvDrawNode* getRoot() const { return root; }
    MvDrawNode* getHintNode() const { return hintNode; }
    int getCreatedCount() const { return createdCount_; }

    MvDrawNode* createNode(int nodeType, int nodeId, int deck, MvDrawNode* parent, bool custom);
    // Custom nodes of the current skin (GUI thread adds them during a skin load).
    void addCustomNode(MvDrawNode* node);
    MvDrawNode* findCustomNode(const MvString& name, int customId);
    // Detaches every custom node and retires it; lastCustomId := -1.
    void deleteCustomNodes();
    // Render thread, start of a draw pass: deletes the retired custom nodes, unless a
    // popup menu is open (its node may have been retired while it shows; it goes at
    // the first pass after the menu closed).
    void deleteRetiredNodes();
    // GUI thread, around a popup menu's nested loop: retired nodes outlive it.
    void beginPopup() { openPopups_.fetch_add(1, std::memory_order_acq_rel); }
    void endPopup() { openPopups_.fetch_sub(1, std::memory_order_acq_rel); }
    int getRetiredCount();

    void onMouse(int type, float x, float y, int button, bool capture, float wheel, int modifiers);
    void onKey(int keyCode, int modifiers);
    void setFocusedNode(MvDrawNode* node);
    MvDrawNode* getFocusedNode() const { return focused_.load(std::memory_order_acquire); }
    MvDrawNode* getCapturedNode() const { return captured_; }

    bool isLearnMode() const { return learnMode_.load(std::memory_order_relaxed); }
    void setLearnMode(bool on) { learnMode_.store(on, std::memory_order_relaxed); }
    MvDrawNode* getLearnTarget() const { return learnTarget_.load(std::memory_order_acquire); }
    void setLearnTarget(MvDrawNode* node) { learnTarget_.store(node, std::memory_order_release); }

    void setCursorState(int state);
    int getCursorState() const { return cursorState_; }
    bool startDrag(const MvDragData& payload);
    void endDrag();
    bool isDragging() const { return dragRunning_; }
    MvDragData getDragData() const { return drag_; }
    MvDrawNode* getDropTarget() const { return dropTarget_; }

    // GUI thread. Never waits for the lock: while a draw pass or the tick holds it
    // (a tick stuck in a call that does not return, say), the hint is handed to the next
    // draw pass, which shows it under its own hold; a newer hint or a hide replaces it.
    void showHint(MvDrawNode* node, float x, float y);
    // The hint handed to the next draw pass, if any (tests).
    bool hasPendingHint();
    void resetHover(bool onlyStale, bool releaseLeft, float x, float y, int code, int button, int key, int modifiers);
    const std::vector<MvDrawNode*>& getHoverList() const { return hoverList_; }
    MvDrawNode* hitTest(MvDrawNode* node, float x, float y);
    bool containsPoint(MvDrawNode* node, float x, float y);
    int getMaskValue(int px, int py);

    void setWindowSize(int width, int height);
    void setNodeScale(float scale);
    void toggleFullScreen();

    // The skin image's first decoded frame as the mask test reads it (pixels owned by
    // the caller until replaced; loadMainTexture sets it to its own first frame), and
    // the texture of that frame, which the nodes' sprites are drawn from.
    void setSkinImage(const uint8_t* pixels, int width, int height, bool alpha);
    MvTexture* getSkinImageTexture() const { return skinImageTexture_; }
    // That first frame itself (null without one): 4 bytes per pixel with alpha, else 3,
    // in the renderer's byte order. Read under the skin manager's lock (draws, loads).
    const uint8_t* getSkinImagePixels(int* width, int* height, bool* alpha) const {
        if (width) *width = maskWidth_;
        if (height) *height = maskHeight_;
        if (alpha) *alpha = maskAlpha_;
        return maskPixels_;
    }
    // For tests and tools: a texture to draw sprites from (owned) without a skin image.
    void setSkinImageTexture(MvTexture* texture);
    // Destroys the skin image textures (render thread).
    void releaseSkinImageTexture();

    // GUI thread, under the lock: decodes the skin image into new frames and swaps
    // them in only when that succeeded; false otherwise (the old image stays). A skin
    // load decodes before it takes the lock and swaps under it.
    bool loadMainTexture(const MvString& path);
    int getFrameCount() const { return frameCount_; }
    int getImageWidth() const { return imageWidth_; }
    int getImageHeight() const { return imageHeight_; }
    bool imageHasAlpha() const { return hasAlpha_; }
    int getFrameTextureCount() const;

    // Render thread: one draw pass under the exclusive lock.
    void draw(double elapsedSeconds);
    void drawOutlines(MvDrawNode* node, bool learnMode, bool single);
    // Render thread: drops every graphics object of the skin (nodes, custom and
    // retired nodes, hint, skin image textures); the next pass makes them again.
    void releaseAllGraphics();
    void recreateAllGraphics() {}
    // Render thread, when the window closes: releases everything and draws no skin
    // from then on.
    void closeGraphics();
    bool isGraphicsClosed() const { return graphicsClosed_.load(); }
    // Render thread: the same draw pass into a render target of that size (the view
    // is the skin's size), read back top row first, red first; false without a GL
    // engine or when the target cannot be made.
    bool drawSkinToPixels(int width, int height, uint8_t* buffer, double elapsedSeconds = 0.0);

    static constexpr int kMaxFrames = 300;

    // ---- skin files --------------------------------------------------------------
    static constexpr size_t kMaxScriptBytes = 65535;  // script text without its terminator
    static constexpr size_t kMaxActionBytes = 63;
    static constexpr size_t kMaxElementNameBytes = 127;

    // GUI thread only (the thread that made the manager, or the one set with
    // setGuiThread). Parses and checks the skin file, then decodes the image (the
    // "-x2.png" one when highResolutionAllowed and it exists), both without the lock,
    // and only when both succeeded replaces layout and image under the exclusive lock
    // (draw passes and the tick wait only for that swap). The skin script is made and
    // its init run after the lock is released. False, with everything as it was, on
    // any failure.
    bool loadSkin(const MvString& xmlPath, const MvString& imagePath, int windowWidth, int windowHeight);
    void setGuiThread(std::thread::id id) { guiThread_ = id; }
    // The script text the last successful load assembled, and what it skipped.
    const std::string& getSkinScriptText() const { return scriptText_; }
    const MvSkinLoadReport& getLoadReport() const { return report_; }
    const std::vector<MvDrawNode*>& getCustomNodes() const { return customNodes_; }  // GUI thread
    bool usesHighResolutionImage() const { return highResolutionUsed_; }
    // The longest time a skin load held the lock for its swap, in microseconds (a
    // figure for tests and benchmarks to report).
    long long getLongestSwapHoldMicros() const { return longestSwapHoldUs_.load(std::memory_order_relaxed); }
    // The time the last skin load held the lock for its swap, in microseconds.
    long long getLastSwapHoldMicros() const { return lastSwapHoldUs_.load(std::memory_order_relaxed); }


    KeyHandler keyHandler = nullptr;
    bool highlightAllControls = false;
    bool dontUsePercentOnPitch = false;
    // The geometry is written by a skin load (GUI thread) and read by the render
    // thread's pass set-up.
    std::atomic<int> screenWidth{0};
    std::atomic<int> screenHeight{0};
    float ratioX = 1.0f;
    float ratioY = 1.0f;
    MvDrawNode* root = nullptr;
    MvDrawNode* hintNode = nullptr;
    std::vector<MvDrawNode*> nodes;
    int nodeCount = kSlotCount;
    int lastCustomId = -1;
    MvSkinWindow* mainFrame;
    std::atomic<float> nodeScale{1.0f};
    bool highResolutionAllowed = false;
    bool scaled = false;
    double scaleFactor = 1.0;
    float windowAspect = 0.0f;
    std::atomic<bool> hintsOn{true};
    bool skinReloaded = false;
    MvLock lock;

private:
    // A hint the GUI thread could not show because the lock was held: the next draw
    // pass shows it. measured: width and height were measured for text (otherwise the
    // text was the one shown when it was asked, and it is measured again if that
    // changed meanwhile).
    struct PendingHint {
        bool set = false;
        bool measured = false;
        MvString text;
        float width = 0, height = 0, x = 0, y = 0;
    };
    // Under the lock: sizes, places and shows the hint node with the text.
    void placeHint(const PendingHint& hint);
    // Render thread, in a draw pass (under the lock): shows the pending hint.
    void showPendingHint();
    // Drops a pending hint and hides the hint node.
    void hideHint();
    std::mutex hintMutex_;  // pendingHint_; taken after the lock, never before it
    PendingHint pendingHint_;

    // A decoded skin image: its frames (owned until installed) and their format.
    struct DecodedImage {
        std::vector<uint8_t*> frames;
        int width = 0;
        int height = 0;
        bool alpha = false;
        DecodedImage() = default;
        DecodedImage(const DecodedImage&) = delete;
        DecodedImage& operator=(const DecodedImage&) = delete;
        ~DecodedImage() { release(); }
        void release();
    };
    // Any thread, no lock: decodes the image file (at most kMaxFrames frames).
    static bool decodeSkinImage(const MvString& path, DecodedImage& out);
    // Under the lock: the decoded frames replace the skin image; image keeps the old ones.
    void installSkinImage(DecodedImage& image);
    void createAllNodes();
    void clearLayout();
    // A skin file's placements, read and checked without the lock; parent: the index of
    // the enclosing placement, -1 for the window.
    struct SkinPlan {
        enum Kind { kCover, kStandard, kCustom };
        struct Entry {
            Kind kind = kCover;
            int type = 0;
            int parent = -1;
            MvDrawNode* node = nullptr;  // the standard node; the custom one once made
            char action[kMaxActionBytes + 1] = {};
            const char* element = "";  // the element's name, in the parsed document
            MvAttributeList attributes;
        };
        std::deque<Entry> entries;
        bool scaled = false;
        double scaleFactor = 1.0;
        float windowAspect = 1.0f;
    };
    void planElements(xmlNodePtr element, int parent, SkinPlan& plan);
    // Under the lock: the placements applied in document order.
    void placeElements(SkinPlan& plan, std::string& script);
    void addSkinScriptFunctions(MvAttributeList* attributes, std::string& script);
    void addNodeScriptFunctions(MvDrawNode* node, int nodeType, const char* action, MvAttributeList* attributes,
                                std::string& script);
    void appendScript(std::string& script, const std::string& piece, const char* what);

    MvDrawNode* hitTestInner(MvDrawNode* node, float x, float y, bool& blocked);
    static void onRootDoubleClick(int value, int x, int y, int button, int tag, int deck, MvDrawNode* node);
    void deliver(MvDrawNode* node, int type, int code, float x, float y, int button, int modifiers);
    void trackPressed(MvDrawNode* node, int type, int button);

    std::vector<MvDrawNode*> hoverList_;
    std::mutex customMutex_;  // custom and retired lists: GUI thread writes, render thread finds and deletes
    std::vector<MvDrawNode*> customNodes_;
    std::vector<MvDrawNode*> retiredNodes_;
    std::atomic<int> openPopups_{0};
    MvDrawNode* captured_ = nullptr;
    std::atomic<bool> learnMode_{false};
    std::atomic<MvDrawNode*> learnTarget_{nullptr};
    std::atomic<MvDrawNode*> focused_{nullptr};
    bool dragRunning_ = false;
    MvDrawNode* dropTarget_ = nullptr;
    MvDragData drag_;
    int cursorState_ = 0;
    int createdCount_ = 0;
    const uint8_t* maskPixels_ = nullptr;
    int maskWidth_ = 0;
    int maskHeight_ = 0;
    bool maskAlpha_ = false;
    MvTexture* skinImageTexture_ = nullptr;  // render thread: frameTextures_[0] or a test texture
    MvTexture* ownTestTexture_ = nullptr;
    std::vector<uint8_t*> frames_;  // GUI thread writes under the lock
    int frameCount_ = 0;
    bool hasAlpha_ = false;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    MvTexture* frameTextures_[kMaxFrames] = {};
    bool texturesStale_ = false;
    bool texturesPending_ = false;
    std::atomic<bool> graphicsClosed_{false};
    std::thread::id guiThread_;
    std::string scriptText_;
    MvSkinLoadReport report_;
    bool highResolutionUsed_ = false;
    bool loading_ = false;
    std::atomic<long long> longestSwapHoldUs_{0};
    std::atomic<long long> lastSwapHoldUs_{0};
    bool canvasLimitRead_ = false;  // render thread
};
