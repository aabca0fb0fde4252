// The skin manager with the real node-id table: pre-creation, mouse, key, focus,
// hover and drag dispatch, masks, hints, full screen and window size; the background
// and hint nodes; custom nodes retired while another thread still uses them.
#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvCoverLoader.h"
#include "gui_nodes/MvNodeBackImage.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeHint.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
struct FakeWindow : MvSkinWindow {
    std::vector<int> cursors;
    bool maximized = false, fullScreen = false;
    int leaving = 0, maximizeCalls = 0;
    void setCursorState(int s) override { cursors.push_back(s); }
    bool isMaximized() override { return maximized; }
    bool isFullScreen() override { return fullScreen; }
    void showFullScreen(bool on) override { fullScreen = on; }
    void maximize() override { ++maximizeCalls; }
    void markLeavingFullScreen() override { ++leaving; }
};

struct Event {
    int type, button;
    float x, y;
    bool operator==(const Event& o) const { return type == o.type && button == o.button && x == o.x && y == o.y; }
};

struct Probe : MvDrawNode {
    Probe(MvSkinManager* m, MvDrawNode* parent, int id, bool focus = false, bool drops = false)
        : MvDrawNode(m, parent, 1.0f, id, -1, -1), focusable(focus), acceptsDrops(drops) {}
    std::vector<Event> events;
    std::vector<int> drops;  // 1 query, 2 drop
    bool focusable;
    bool acceptsDrops;
    bool takesKeys = false;
    bool onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int) override {
        events.push_back({type, button, x, y});
        return type != mt_KEY || takesKeys;
    }
    bool acceptsFocus() override { return focusable; }
    bool onDrop(MvDragData*, float, float, bool query) override {
        drops.push_back(query ? 1 : 2);
        return acceptsDrops;
    }
    std::vector<int> types() const {
        std::vector<int> t;
        for (auto& e : events) t.push_back(e.type);
        return t;
    }
};

std::unique_ptr<MvAttributeList> box(float x, float y, float w, float h) {
    auto a = std::make_unique<MvAttributeList>();
    a->add("posx", std::to_string(x).c_str());
    a->add("posy", std::to_string(y).c_str());
    a->add("width", std::to_string(w).c_str());
    a->add("height", std::to_string(h).c_str());
    return a;
}

// A manager with a visible root of 800 x 600 and two probes side by side.
struct Scene {
    FakeWindow window;
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<Probe> a, b;
    Scene() {
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(&window);
        manager->screenWidth = 800;
        manager->screenHeight = 600;
        manager->root->loadAttributes(box(0, 0, 800, 600).get());
        a = std::make_unique<Probe>(manager.get(), manager->root, 1001, true, true);
        b = std::make_unique<Probe>(manager.get(), manager->root, 1002, false, false);
        a->loadAttributes(box(100, 100, 100, 50).get());
        b->loadAttributes(box(300, 100, 100, 50).get());
    }
    ~Scene() {
        manager->root->removeAllChildren(true);
        manager->deleteCustomNodes();
    }
    void mouse(int type, float x, float y, int button = 0, bool capture = false) {
        manager->onMouse(type, x, y, button, capture, 0, 0);
    }
};
}  // namespace

TEST(SkinManager, PreCreationFollowsTheNodeTable) {
    registerStandardNodeClasses();
    const auto& classes = getNodeClassTable();
    int expected = 0, missingLines = 0;
    for (int id = 1; id <= 636; ++id) {
        const int type = getNodeIdType(id);
        const bool made = type >= 0 && type < 27 && classes.byType[type] != nullptr;
        const int copies = isGlobalNodeId(id) ? 1 : 4;
        (made ? expected : missingLines) += copies;
    }
    LogCapture log;
    MvSkinManager manager(nullptr);
    EXPECT_EQ(manager.getCreatedCount(), expected);
    EXPECT_TRUE(log.contains(std::to_string(expected) + "/3185 nodes were created"));
    int notCreated = 0;
    for (const auto& line : log.lines()) notCreated += line.find("control NOT created") != std::string::npos;
    EXPECT_EQ(notCreated, missingLines);
    for (const char* always : {"playlive", "flow", "dropzone"}) {
        const int type = getNodeTypeByName(always);
        for (int id = 1; id <= 636; ++id)
            if (getNodeIdType(id) == type) {
                EXPECT_TRUE(log.contains(std::string(isGlobalNodeId(id) ? "global" : "deck") +
                                         " control NOT created - id " + std::to_string(id)))
                    << always;
            }
    }
    // Every image id sits in its slots, the wrong-deck slots stay empty.
    int checked = 0;
    for (int id = 1; id <= 636; ++id) {
        if (getNodeIdType(id) != 4) continue;
        if (isGlobalNodeId(id)) {
            ASSERT_NE(manager.getNode(id, -1), nullptr);
            EXPECT_EQ(manager.getNode(id, -1)->nodeId, id);
            for (int d = 0; d < 4; ++d) EXPECT_EQ(manager.getNode(id, d), nullptr);
        } else {
            EXPECT_EQ(manager.getNode(id, -1), nullptr);
            for (int d = 0; d < 4; ++d) {
                ASSERT_NE(manager.getNode(id, d), nullptr);
                EXPECT_EQ(manager.getNode(id, d)->deck, d);
                EXPECT_EQ(manager.getNode(MvSkinManager::nodeSlot(id, d)), manager.getNode(id, d));
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(manager.getNode(-1), nullptr);
    EXPECT_EQ(manager.getNode(3185), nullptr);
    EXPECT_EQ(manager.getNode(0), nullptr);
}

TEST(SkinManager, CaptureKeepsTheButtonItsEventsAndRightButtonsReleaseOnLeave) {
    Scene s;
    s.mouse(mt_MOUSE_DOWN, 120, 110, 0, true);
    s.mouse(mt_MOUSE_MOVE, 320, 110, 0, true);
    s.mouse(mt_MOUSE_UP, 320, 110, 0, false);
    // (a takes the focus on its button-down.)
    EXPECT_EQ(s.a->types(),
              (std::vector<int>{mt_MOUSE_ENTER, mt_MOUSE_DOWN, mt_FOCUS_IN, mt_MOUSE_MOVE, mt_MOUSE_UP,
                                mt_MOUSE_LEAVE}));
    EXPECT_EQ(s.a->events[4], (Event{mt_MOUSE_UP, 0, 220, 10}));  // local to the held node
    // The node under the pointer at the release gets neither the up nor a drop.
    EXPECT_EQ(s.b->types(), (std::vector<int>{mt_MOUSE_ENTER}));
    EXPECT_TRUE(s.b->drops.empty());
    EXPECT_EQ(s.manager->getCapturedNode(), nullptr);

    Scene r;
    r.mouse(mt_MOUSE_DOWN, 150, 120, 1, false);
    EXPECT_EQ(r.a->pressedRight.load(), 1);
    r.mouse(mt_MOUSE_MOVE, 500, 400);
    EXPECT_EQ(r.a->types(),
              (std::vector<int>{mt_MOUSE_ENTER, mt_MOUSE_DOWN, mt_FOCUS_IN, mt_MOUSE_UP, mt_MOUSE_LEAVE}));
    EXPECT_EQ(r.a->events[3].button, 1);
    EXPECT_EQ(r.a->pressedRight.load(), 0);
}

TEST(SkinManager, LostCaptureReleasesPressedNodesAndEmptiesTheHoverList) {
    Scene s;
    s.mouse(mt_MOUSE_DOWN, 120, 110, 0, true);
    s.manager->onMouse(-103, 0, 0, -1, false, 0, 0);
    EXPECT_EQ(s.a->types(),
              (std::vector<int>{mt_MOUSE_ENTER, mt_MOUSE_DOWN, mt_FOCUS_IN, mt_MOUSE_UP, mt_MOUSE_LEAVE}));
    EXPECT_EQ(s.a->events[3], (Event{mt_MOUSE_UP, 0, 0, 0}));
    EXPECT_EQ(s.a->events[4], (Event{mt_MOUSE_LEAVE, -1, 0, 0}));
    EXPECT_TRUE(s.manager->getHoverList().empty());
    EXPECT_EQ(s.manager->getCapturedNode(), nullptr);
    // The pointer leaving the window: leave only.
    s.mouse(mt_MOUSE_MOVE, 320, 110);
    s.manager->onMouse(-102, 320, 110, -1, false, 0, 0);
    EXPECT_EQ(s.b->types(), (std::vector<int>{mt_MOUSE_ENTER, mt_MOUSE_MOVE, mt_MOUSE_LEAVE}));
}

TEST(SkinManager, MasksDecideHitsByAlphaOrBrightness) {
    Scene s;
    // A 4 x 1 skin image with alpha: grey 100 opaque, grey 100 at alpha 200, white, black.
    const uint8_t pixels[16] = {100, 100, 100, 255, 100, 100, 100, 200, 255, 255, 255, 255, 0, 0, 0, 255};
    s.manager->setSkinImage(pixels, 4, 1, true);
    EXPECT_EQ(s.manager->getMaskValue(0, 0), 100);
    EXPECT_EQ(s.manager->getMaskValue(1, 0), 200);
    EXPECT_EQ(s.manager->getMaskValue(2, 0), 255);
    EXPECT_EQ(s.manager->getMaskValue(-1, 0), 0);
    EXPECT_EQ(s.manager->getMaskValue(0, -5), 0);
    EXPECT_EQ(s.manager->getMaskValue(4, 0), 0);
    // b lies over a, masked: a mask value below 128 lets the click reach neither.
    s.b->loadAttributes(box(100, 100, 4, 1).get());
    s.b->maskx = 0;
    s.b->masky = 0;
    EXPECT_EQ(s.manager->hitTest(s.manager->root, 100, 100), nullptr);   // 100: no hit
    EXPECT_EQ(s.manager->hitTest(s.manager->root, 101, 100), s.b.get());  // alpha 200
    EXPECT_EQ(s.manager->hitTest(s.manager->root, 102, 100), s.b.get());  // white
    EXPECT_EQ(s.manager->hitTest(s.manager->root, 103, 100), nullptr);   // black
    EXPECT_EQ(s.manager->hitTest(s.manager->root, 150, 120), s.a.get());  // outside b's box
    s.manager->setSkinImage(nullptr, 0, 0, false);
}

TEST(SkinManager, HintsArePlacedInsideTheSkinAndFadeAfterThreeSeconds) {
    Scene s;
    auto* hint = dynamic_cast<MvNodeHint*>(s.manager->getHintNode());
    ASSERT_NE(hint, nullptr);
    s.a->setHint(MvString("Play"));
    s.mouse(mt_MOUSE_MOVE, 198, 149);  // enters a
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->getHintText().toStdString(), "Play");
    EXPECT_EQ(hint->posx, 198.0f);
    EXPECT_EQ(hint->posy, 157.0f);

    // Near the right edge: 4 units inside; near the top-left: at least 4.
    s.a->loadAttributes(box(700, 0, 100, 50).get());
    s.mouse(mt_MOUSE_MOVE, 500, 500);
    s.mouse(mt_MOUSE_MOVE, 798, 2);
    EXPECT_EQ(hint->posx + hint->width, 796.0f);
    EXPECT_EQ(hint->posy, 10.0f);
    s.a->loadAttributes(box(0, 0, 100, 50).get());
    s.mouse(mt_MOUSE_MOVE, 500, 500);
    s.mouse(mt_MOUSE_MOVE, 1, 1);
    EXPECT_EQ(hint->posx, 4.0f);
    EXPECT_EQ(hint->posy, 9.0f);

    // Assignments follow an empty line.
    s.a->shortcutCapacity = 1;
    s.a->setShortcut(0, 'P', 1);
    s.mouse(mt_MOUSE_MOVE, 500, 500);
    EXPECT_FALSE(hint->isVisible());  // leaving hides it
    s.mouse(mt_MOUSE_MOVE, 10, 10);
    EXPECT_EQ(hint->getHintText().toStdString(), "Play\n\nShortcuts: Ctrl+P ");

    // Three seconds of draw passes hide it even while the pointer rests there.
    s.manager->setSkinImageTexture(nullptr);
    GLTestContext gl;
    if (!gl.open()) FAIL() << "no OpenGL 3.3 core context";
    s.manager->setSkinImageTexture(createTexture(0, 1.0f));
    for (int i = 0; i < 10; ++i) hint->draw(0.25);
    EXPECT_TRUE(hint->isVisible());
    const int redraws = hint->getRedraws();
    EXPECT_EQ(redraws, 1);
    // The same text again keeps the canvas.
    s.b->setHint(hint->getHintText());
    s.mouse(mt_MOUSE_MOVE, 350, 120);
    hint->draw(0.1);
    EXPECT_EQ(hint->getRedraws(), redraws);
    for (int i = 0; i < 12; ++i) hint->draw(0.25);
    EXPECT_FALSE(hint->isVisible());
    s.manager->releaseSkinImageTexture();
    hint->releaseGraphics();
    s.manager->getRoot()->releaseGraphics();
}

// The pointer enters a node with a hint while another thread holds the lock (a tick
// stuck in a device call): the GUI thread does not wait for it; the next draw pass shows
// the hint. A hint left before that pass, or replaced by a newer one, is not shown.
TEST(SkinManager, AHintAskedWhileTheLockIsHeldIsShownByTheNextDrawPass) {
    Scene s;
    auto* hint = dynamic_cast<MvNodeHint*>(s.manager->getHintNode());
    ASSERT_NE(hint, nullptr);
    s.a->setHint(MvString("Play"));
    s.b->setHint(MvString("Stop"));
    std::atomic<bool> release{false}, held{false};
    std::thread holder([&] {
        MvLockExclusive guard(&s.manager->lock);
        held = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!release.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The mouse events come from a thread of their own so that a wait shows as a
    // failure, not as a test that never ends: the holder lets go after a minute.
    std::atomic<bool> moved{false};
    std::thread gui([&] {
        s.mouse(mt_MOUSE_MOVE, 150, 120);  // enters a
        s.mouse(mt_MOUSE_MOVE, 500, 500);  // leaves it: nothing to show
        s.mouse(mt_MOUSE_MOVE, 150, 120);  // enters a again
        s.mouse(mt_MOUSE_MOVE, 350, 120);  // and b: b's hint replaces a's
        moved = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!moved.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool movedWhileHeld = moved.load();
    const bool visibleWhileHeld = hint->isVisible();
    release = true;
    holder.join();
    gui.join();
    EXPECT_TRUE(movedWhileHeld) << "the GUI thread waited for the lock to show a hint";
    EXPECT_FALSE(visibleWhileHeld);
    EXPECT_TRUE(s.manager->hasPendingHint());
    s.manager->draw(0.0);
    EXPECT_FALSE(s.manager->hasPendingHint());
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->getHintText().toStdString(), "Stop");
    EXPECT_EQ(hint->posx, 350.0f);
    EXPECT_EQ(hint->posy, 128.0f);

    // Left before the pass: dropped.
    s.mouse(mt_MOUSE_MOVE, 500, 500);
    {
        MvLockExclusive guard(&s.manager->lock);
        std::thread enter([&] { s.mouse(mt_MOUSE_MOVE, 150, 120); });
        enter.join();
        EXPECT_TRUE(s.manager->hasPendingHint());
        std::thread leave([&] { s.mouse(mt_MOUSE_MOVE, 500, 500); });
        leave.join();
    }
    s.manager->draw(0.0);
    EXPECT_FALSE(hint->isVisible());
    EXPECT_FALSE(s.manager->hasPendingHint());
}

TEST(SkinManager, FocusKeysFullScreenAndWindowSize) {
    Scene s;
    std::vector<int> keys;
    static std::vector<int>* sink;
    sink = &keys;
    s.manager->keyHandler = [](int key, int, int) { sink->push_back(key); };
    s.manager->onKey('a', 0);  // no focus: every key
    s.mouse(mt_MOUSE_DOWN, 120, 110);
    EXPECT_EQ(s.manager->getFocusedNode(), s.a.get());
    s.a->takesKeys = true;
    s.manager->onKey('b', 0);
    EXPECT_EQ(keys, (std::vector<int>{'a'}));
    s.a->takesKeys = false;
    s.manager->onKey('c', 0);
    EXPECT_EQ(keys, (std::vector<int>{'a', 'c'}));
    s.manager->setFocusedNode(s.b.get());  // refuses the focus
    EXPECT_EQ(s.manager->getFocusedNode(), nullptr);
    EXPECT_EQ(s.a->types().back(), mt_FOCUS_OUT);
    EXPECT_TRUE(s.b->events.empty() || s.b->types().back() != mt_FOCUS_IN);

    // Double clicks on the root's top strip toggle full screen.
    auto* root = dynamic_cast<MvNodeBackImage*>(s.manager->getRoot());
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->onDoubleClick, nullptr);
    root->onDoubleClick(-1, 400, 49, 0, -1, -1, root);
    EXPECT_TRUE(s.window.fullScreen);
    root->onDoubleClick(-1, 400, 50, 0, -1, -1, root);
    EXPECT_TRUE(s.window.fullScreen);
    s.window.maximized = true;
    root->onDoubleClick(-1, 400, 10, 0, -1, -1, root);
    EXPECT_FALSE(s.window.fullScreen);
    EXPECT_EQ(s.window.leaving, 1);
    EXPECT_EQ(s.window.maximizeCalls, 1);

    s.manager->setWindowSize(1600, 1200);
    EXPECT_EQ(s.manager->ratioX, 0.5f);
    s.manager->setWindowSize(0, 0);  // minimised
    EXPECT_EQ(s.manager->ratioX, 0.5f);
    EXPECT_EQ(s.manager->ratioY, 0.5f);
}

TEST(SkinManager, DragEntersLeavesAndDrops) {
    Scene s;
    MvDragData drag;
    drag.setKey("trackid");
    drag.value = 7;
    s.mouse(mt_MOUSE_DOWN, 320, 110, 0, true);  // b holds the capture
    ASSERT_TRUE(s.manager->startDrag(drag));
    EXPECT_FALSE(s.manager->startDrag(drag));
    EXPECT_EQ(s.window.cursors.back(), 1);
    s.mouse(mt_MOUSE_MOVE, 150, 120, 0, true);  // over a, which accepts
    EXPECT_EQ(s.a->types().back(), mt_DRAGDROP_ENTER);
    EXPECT_EQ(s.window.cursors.back(), 2);
    s.mouse(mt_MOUSE_MOVE, 600, 400, 0, true);  // over the root only
    EXPECT_EQ(s.a->types().back(), mt_DRAGDROP_LEAVE);
    EXPECT_EQ(s.window.cursors.back(), 1);
    s.mouse(mt_MOUSE_MOVE, 150, 120, 0, true);
    s.mouse(mt_MOUSE_UP, 150, 120, 0, false);
    EXPECT_EQ(s.a->drops.back(), 2);
    EXPECT_FALSE(s.manager->isDragging());
    EXPECT_EQ(s.window.cursors.back(), 0);
}

TEST(BackgroundNodes, CoversRegionsAndSolidCorners) {
    GLTestContext gl;
    if (!gl.open(128, 128)) FAIL() << "no OpenGL 3.3 core context";
    registerStandardNodeClasses();
    MvSkinManager manager(nullptr);
    manager.setSkinImageTexture(createTexture(0, 1.0f));
    std::vector<uint8_t> skin(64 * 64 * 4, 255);
    manager.getSkinImageTexture()->initWithOrRefreshData(skin.data(), 64, 64, kPixelFormat32, false);

    // Image node: absent sprite = its own position; below -1 = nothing.
    MvNodeBackImage image(&manager, nullptr, 2.0f, 9001, -1, -1);
    image.loadAttributes(box(5, 5, 10, 10).get());
    EXPECT_EQ(image.upx, 5.0f);
    // A cover decodes at least 64 x 64 times the scale and is stretched to the box.
    initImageHandlers();
    wxImage cover(300, 100);
    wxMemoryOutputStream out;
    cover.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::vector<uint8_t> bytes(size_t(out.GetSize()));
    out.CopyTo(bytes.data(), bytes.size());
    image.loadImageBytes(bytes.data(), int(bytes.size()));
    image.loadImageBytes(bytes.data(), int(bytes.size()));  // a second before the draw: the first is freed
    EXPECT_TRUE(image.hasOwnImage());
    image.setVisible(true, false);
    image.draw(0.0);
    ASSERT_NE(image.getOwnTexture(), nullptr);
    EXPECT_EQ(image.getOwnWidth(), 128);
    EXPECT_EQ(image.getOwnHeight(), 128);
    image.releaseGraphics();
    EXPECT_FALSE(image.hasOwnImage());  // the skin region shows again
    image.draw(0.0);
    EXPECT_EQ(image.getOwnTexture(), nullptr);
    // No reader installed, or a file without a cover: the skin region.
    image.loadImage(MvString("/no/such/file.mp3"));
    ASSERT_TRUE(waitForCoverLoader(10000));
    image.draw(0.0);
    EXPECT_FALSE(image.hasOwnImage());

    // Solid node: radius 1 square corners, 1.5 rounded.
    for (const char* radius : {"1", "1.5"}) {
        MvNodeBackSolid solid(&manager, nullptr, 1.0f, 9002, -1, -1);
        auto a = box(0, 0, 20, 20);
        a->add("color", "#FF0000");
        a->add("roundrectradius", radius);
        solid.loadAttributes(a.get());
        solid.setVisible(true, false);
        solid.draw(0.0);
        ASSERT_NE(solid.getTexture(), nullptr);
        std::vector<uint8_t> px = readTexturePixels(solid.getTexture());
        ASSERT_EQ(px.size(), 20u * 20u * 4u);
        const int cornerAlpha = px[3];
        const int middleAlpha = px[(10 * 20 + 10) * 4 + 3];
        EXPECT_EQ(middleAlpha, 255);
        if (std::string(radius) == "1")
            EXPECT_EQ(cornerAlpha, 255);
        else
            EXPECT_LT(cornerAlpha, 255);
    }
    manager.releaseSkinImageTexture();
    deleteDeferredGLObjects();
}

TEST(SkinManager, RetiredCustomNodesOutliveAMessageBeingDelivered) {
    registerStandardNodeClasses();
    MvSkinManager manager(nullptr);
    std::atomic<int> delivered{0};
    std::atomic<int> notItself{0};  // retired nodes whose memory another node took over
    // The two sides take turns: the render side finds the current node, the skin side
    // retires it and makes its successor while a message is being delivered to it.
    std::mutex turnMutex;
    std::condition_variable turn;
    int found = -1;    // the node the render side found and is delivering to
    int retired = -1;  // the last node the skin side retired; its successor is made
    bool stop = false;
    auto addCustom = [&](int id) {
        MvDrawNode* n = manager.createNode(25, id, -1, manager.root, true);
        n->setName(MvString("_pad"));
        manager.addCustomNode(n);
    };
    addCustom(5000);
    std::thread render([&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(turnMutex);
                if (stop) break;
            }
            if (MvDrawNode* n = manager.findCustomNode(MvString("_pad"), -1)) {
                const int id = n->nodeId;
                {
                    std::lock_guard<std::mutex> lock(turnMutex);
                    found = id;
                }
                turn.notify_all();
                // One message races the retirement, the other surely reaches the node
                // after it was retired (a node freed then is usually its successor now).
                n->handleEvent(mt_MIDI, 176, 0, 0, 0, -1, 0, 0, 7, 64, 32, -1);
                {
                    std::unique_lock<std::mutex> lock(turnMutex);
                    turn.wait(lock, [&] { return retired >= id || stop; });
                }
                if (n->nodeId != id) ++notItself;
                n->handleEvent(mt_MIDI, 176, 0, 0, 0, -1, 0, 0, 7, 65, 32, -1);
                ++delivered;
            }
            manager.deleteRetiredNodes();  // the start of a draw pass
        }
    });
    // 2000 skin changes, each as soon as the render side holds the current node. The
    // deadline only stops a run whose render side never finds the node.
    constexpr int kChanges = 2000;
    int last = 5000, changes = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (changes < kChanges) {
        {
            std::unique_lock<std::mutex> lock(turnMutex);
            if (!turn.wait_until(lock, deadline, [&] { return found == last; })) break;
        }
        manager.deleteCustomNodes();
        const int gone = last;
        addCustom(last = 5001 + changes++);
        {
            std::lock_guard<std::mutex> lock(turnMutex);
            retired = gone;
        }
        turn.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(turnMutex);
        stop = true;
    }
    turn.notify_all();
    render.join();
    ASSERT_EQ(changes, kChanges) << "the render side stopped finding the custom node after " << changes
                                 << " skin changes (" << delivered.load() << " messages delivered)";
    EXPECT_GE(delivered.load(), kChanges);
    EXPECT_EQ(notItself.load(), 0) << "retired nodes were freed while a message was being delivered to them";
    EXPECT_NE(manager.findCustomNode(MvString(""), last), nullptr);
    EXPECT_EQ(getNodeSlotByName("_pad", -1), last);
    manager.deleteRetiredNodes();
    EXPECT_EQ(manager.getRetiredCount(), 0);
}

#include "support/TestCommands.h"

TEST(BackgroundNodes, CoverOfAMediaFileComesFromItsTags) {
    registerStandardNodeClasses();
    TempDir dir;
    const std::string cover = dir.file("cover.png"), mp3 = dir.file("with cover.mp3"), bare = dir.file("bare.mp3");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=1 -frames:v 1 " + shellQuote(cover),
                            cover));
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i sine=d=1 -i " + shellQuote(cover) +
                                " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 " + shellQuote(mp3),
                            mp3));
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i sine=d=1 -c:a libmp3lame " + shellQuote(bare), bare));
    MvSkinManager manager(nullptr);
    MvNodeBackImage image(&manager, nullptr, 1.0f, 9001, -1, -1);
    image.loadAttributes(box(0, 0, 20, 20).get());
    // Read on the cover worker; the draw pass takes the result.
    image.loadImage(MvString(mp3.c_str()));
    ASSERT_TRUE(waitForCoverLoader(10000));
    image.draw(0.0);
    EXPECT_TRUE(image.hasOwnImage());
    image.loadImage(MvString(bare.c_str()));  // no cover: the skin region again
    ASSERT_TRUE(waitForCoverLoader(10000));
    image.draw(0.0);
    EXPECT_FALSE(image.hasOwnImage());
}
