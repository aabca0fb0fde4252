// The node base: double clicks, learn mode, attributes and sprite defaults,
// assignments, visibility, canvases and drawing through a real texture.
#include "common/MvAttributeList.h"
#include "common/MvStopwatch.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvDrawNode.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {
// Shared fake clock for the stopwatch: a test moves time only by writing here. The double-click
// test adds 1,000,000 counts per millisecond of gap.
std::atomic<int64_t> g_now{0};
int64_t fakeClock() { return g_now.load(); }

// Keeps each event type that reaches onEvent, in arrival order. It returns true so every event
// counts as handled, and a test can tell what the base class passed on from what it kept.
struct RecordingNode : MvDrawNode {
    using MvDrawNode::MvDrawNode;
    std::vector<int> types;
    bool onEvent(int type, int, float, float, int, int, int, int, int, int, int, int) override {
        types.push_back(type);
        return true;
    }
};

// Only the message type and the button vary. The other arguments stay fixed, with the pointer at
// (1, 1), so each test compares event routing alone.
bool send(MvDrawNode& n, int type, int button = 0) {
    return n.handleEvent(type, 0, 1.0f, 1.0f, button, -1, 0, -1, -1, -1, 32, -1);
}

// Adds the pairs to a fresh list in the order given. The caller owns the list and passes get() to
// loadAttributes.
std::unique_ptr<MvAttributeList> attributes(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    auto a = std::make_unique<MvAttributeList>();
    for (auto& [n, v] : pairs) a->add(n, v);
    return a;
}
}  // namespace

// Worked cases. A gap of 100 ms stays a plain press, while 101 ms and 500 ms become double clicks.
// 501 ms is a plain press again, and a button-1 pair only 300 ms apart never pairs. So a second
// left press pairs when the lap is over 100 ms and at most 500 ms.
TEST(DrawNode, DoubleClicksByTheLapBetweenLeftDowns) {
    MvStopwatch::setCounterSource(&fakeClock);
    struct Case {
        int gapMs;
        int button;
        int second;
    };
    for (Case k : {Case{100, 0, mt_MOUSE_DOWN}, Case{101, 0, mt_DOUBLE_CLICK}, Case{500, 0, mt_DOUBLE_CLICK},
                   Case{501, 0, mt_MOUSE_DOWN}, Case{300, 1, mt_MOUSE_DOWN}}) {
        // A new manager and node for each case, so no press from an earlier case can pair with
        // this one.
        MvSkinManager manager;
        RecordingNode node(&manager, nullptr, 1.0f, 10, -1, -1);
        node.setDoubleClickEnabled(true);
        g_now = 5'000'000'000;
        send(node, mt_MOUSE_DOWN, k.button);
        g_now += int64_t(k.gapMs) * 1'000'000;
        send(node, mt_MOUSE_DOWN, k.button);
        ASSERT_EQ(node.types.size(), 2u);
        EXPECT_EQ(node.types[0], mt_MOUSE_DOWN) << k.gapMs;
        EXPECT_EQ(node.types[1], k.second) << k.gapMs << " button " << k.button;
    }
    // A third quick click pairs with the second one.
    MvSkinManager manager;
    RecordingNode node(&manager, nullptr, 1.0f, 10, -1, -1);
    node.setDoubleClickEnabled(true);
    // Three presses 200 ms apart. The second pairs with the first, and the third pairs with the
    // second rather than starting over.
    for (int i = 0; i < 3; ++i) {
        send(node, mt_MOUSE_DOWN);
        g_now += 200'000'000;
    }
    EXPECT_EQ(node.types, (std::vector<int>{mt_MOUSE_DOWN, mt_DOUBLE_CLICK, mt_DOUBLE_CLICK}));
    node.setDoubleClickEnabled(false);
    send(node, mt_MOUSE_DOWN);
    EXPECT_EQ(node.types.back(), mt_MOUSE_DOWN);
    // Removes the fake source so later tests do not read the frozen clock.
    MvStopwatch::setCounterSource(nullptr);
}

// In learn mode a learnable node swallows pointer messages: they return true but never reach
// onEvent. Only a press makes the node the learn target, and even the press is not passed on.
// Keys, MIDI and focus still arrive.
TEST(DrawNode, LearnModeSwallowsPointerMessages) {
    MvSkinManager manager;
    RecordingNode node(&manager, nullptr, 1.0f, 10, 0, -1);
    node.setLearnable(true);
    manager.setLearnMode(true);
    for (int type : {mt_MOUSE_UP, mt_MOUSE_ENTER, mt_MOUSE_LEAVE, mt_MOUSE_MOVE, mt_WHEEL, mt_HWHEEL})
        EXPECT_TRUE(send(node, type));
    EXPECT_EQ(manager.getLearnTarget(), nullptr);
    EXPECT_TRUE(send(node, mt_MOUSE_DOWN));
    EXPECT_EQ(manager.getLearnTarget(), &node);
    EXPECT_TRUE(node.types.empty());
    for (int type : {mt_KEY, mt_MIDI, mt_FOCUS_IN, mt_FOCUS_OUT}) send(node, type);
    EXPECT_EQ(node.types, (std::vector<int>{mt_KEY, mt_MIDI, mt_FOCUS_IN, mt_FOCUS_OUT}));
    // A node that is not learnable works as usual in learn mode.
    RecordingNode plain(&manager, nullptr, 1.0f, 11, 0, -1);
    send(plain, mt_MOUSE_DOWN);
    EXPECT_EQ(plain.types, (std::vector<int>{mt_MOUSE_DOWN}));
}

TEST(DrawNode, AttributesAndSpriteDefaults) {
    MvSkinManager manager;
    MvDrawNode node(&manager, nullptr, 1.0f, 10, -1, -1);
    // size overrides width, so with size 40 and width 100 both sides come out 40.
    auto sized = attributes({{"posx", "5"}, {"posy", "6"}, {"size", "40"}, {"width", "100"}, {"hint", "Play"}});
    node.loadAttributes(sized.get());
    EXPECT_EQ(node.width, 40.0f);
    EXPECT_EQ(node.height, 40.0f);
    EXPECT_EQ(node.getHint().toStdString(), "Play");
    EXPECT_TRUE(node.isVisible());

    // A load without size resets width and height to -1. Every sprite state position falls back to
    // posx and posy, here (7, 8).
    auto onlyPosition = attributes({{"posx", "7"}, {"posy", "8"}});
    node.loadAttributes(onlyPosition.get());
    EXPECT_EQ(node.width, -1.0f);
    EXPECT_EQ(node.height, -1.0f);
    EXPECT_EQ(node.getHint().toStdString(), "Play");  // an absent hint keeps the old one
    for (float v : {node.upx, node.overx, node.downx, node.selx, node.overselx, node.downselx}) EXPECT_EQ(v, 7.0f);
    for (float v : {node.upy, node.overy, node.downy, node.sely, node.oversely, node.downsely}) EXPECT_EQ(v, 8.0f);
    EXPECT_EQ(node.maskx, -1.0f);

    // upx fills the over and down states as well, but the selected states keep posx. zorder 2.5
    // gives 2.
    auto upOnly = attributes({{"posx", "7"}, {"posy", "8"}, {"upx", "10"}, {"hidden", "yes"}, {"zorder", "2.5"}});
    node.loadAttributes(upOnly.get());
    EXPECT_EQ(node.overx, 10.0f);
    EXPECT_EQ(node.downx, 10.0f);
    EXPECT_EQ(node.selx, 7.0f);
    EXPECT_EQ(node.zorder, 2);  // halves round to even
    EXPECT_FALSE(node.isVisible());
    node.loadAttributes(nullptr);  // nothing happens
    EXPECT_EQ(node.overx, 10.0f);
}

// With one slot of each kind, indexes 1 and -1 are outside the range. Setting them does nothing,
// and reading them gives key and modifiers of 0.
TEST(DrawNode, AssignmentsAndTheirText) {
    MvSkinManager manager;
    MvDrawNode node(&manager, nullptr, 1.0f, 10, -1, -1);
    node.shortcutCapacity = 1;
    node.midiCapacity = 1;
    EXPECT_EQ(node.getAssignmentText().toStdString(), "");
    node.setShortcut(1, 'A', 1);   // beyond the capacity
    node.setShortcut(-1, 'B', 1);  // below it
    int key = 9, mods = 9;
    node.getShortcut(1, &key, &mods);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(mods, 0);
    node.getShortcut(-1, &key, &mods);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(node.getAssignmentText().toStdString(), "");
    // The text reads the first slot. The MIDI flag picks the letter, so C7 becomes K36 when it is
    // true. Key codes and modifier bits are checked here only through the text they produce.
    node.setMidiAssignment(0, false, 7, false);
    EXPECT_EQ(node.getAssignmentText().toStdString(), "Shortcuts: MIDI: C7");
    node.setShortcut(0, 7169, 1 | 4 | 8);
    EXPECT_EQ(node.getAssignmentText().toStdString(), "Shortcuts: Cmd+Ctrl+Shift+Left MIDI: C7");
    node.setMidiAssignment(0, true, 36, false);
    node.setShortcut(0, 7272, 2);
    EXPECT_EQ(node.getAssignmentText().toStdString(), "Shortcuts: Alt+F4 MIDI: K36");
    // Note -1 and key -1 clear the slots, and the text goes back to empty.
    node.setMidiAssignment(0, false, -1, false);
    node.setShortcut(0, -1, 0);
    EXPECT_EQ(node.getAssignmentText().toStdString(), "");

    // The drag key is cut to its first seven characters.
    MvDragData drag;
    drag.setKey("trackid-and-far-too-long");
    EXPECT_STREQ(drag.key, "trackid");
}

// isVisible reports the node's own flag, while isShown also depends on its ancestors. The
// grandchild keeps its own flag set but is not shown, because its parent is hidden.
TEST(DrawNode, VisibilityTreeAndOrder) {
    MvSkinManager manager;
    MvDrawNode root(&manager, nullptr, 1.0f, -1, -1, -1);
    MvDrawNode child(&manager, &root, 1.0f, 10, -1, -1);
    MvDrawNode grandchild(&manager, &child, 1.0f, 11, -1, -1);
    MvDrawNode second(&manager, &root, 1.0f, 12, -1, -1);
    root.setVisible(true, true);
    grandchild.setVisible(true, false);
    root.setVisible(false, true);
    EXPECT_FALSE(child.isVisible());
    EXPECT_TRUE(grandchild.isVisible());
    EXPECT_FALSE(grandchild.isShown());
    child.zorder = 5;
    second.zorder = 1;
    // Children are ordered by ascending zorder, so zorder 1 comes before zorder 5.
    root.sortChildren();
    EXPECT_EQ(root.getChildren(), (std::vector<MvDrawNode*>{&second, &child}));
    // Reparenting takes the node out of its old parent's list.
    grandchild.setParent(&root);
    EXPECT_TRUE(child.getChildren().empty());
    EXPECT_EQ(grandchild.parent, &root);
    // Removing with true also clears each child's parent pointer.
    root.removeAllChildren(true);
    EXPECT_EQ(child.parent, nullptr);
}

// A node deleted mid-tree leaves its parent's list and orphans its own child. Later walks from
// either side must not touch the freed node.
TEST(DrawNode, DeletedChildLeavesItsParentsChildren) {
    MvSkinManager manager;
    MvDrawNode root(&manager, nullptr, 1.0f, -1, -1, -1);
    auto* first = new MvDrawNode(&manager, &root, 1.0f, 10, -1, -1);
    auto* middle = new MvDrawNode(&manager, &root, 1.0f, 11, -1, -1);
    auto* grandchild = new MvDrawNode(&manager, middle, 1.0f, 12, -1, -1);
    delete middle;  // before its parent and its own child
    EXPECT_EQ(root.getChildren(), (std::vector<MvDrawNode*>{first}));
    EXPECT_EQ(grandchild->parent, nullptr);
    EXPECT_TRUE(grandchild->isShown() || !grandchild->isVisible());  // walks no freed parent
    delete grandchild;
    delete first;
    EXPECT_TRUE(root.getChildren().empty());
    root.setVisible(true, true);  // the parent's walk over its children meets no freed node
}

// Without a size, ensureCanvas(-1, -1) makes no canvas, and uploadCanvas makes no texture.
TEST(DrawNode, NoCanvasWithoutASize) {
    startCanvasGraphicsWithDpi(96, 96);
    MvSkinManager manager;
    MvDrawNode node(&manager, nullptr, 2.0f, 10, -1, -1);
    auto noSize = attributes({{"posx", "1"}, {"posy", "1"}});
    node.loadAttributes(noSize.get());
    node.ensureCanvas(-1, -1);
    EXPECT_EQ(node.getCanvas(), nullptr);
    node.uploadCanvas();
    EXPECT_EQ(node.getTexture(), nullptr);
    // Pixel width is the size times the scale: 30 × 2.0 = 60.
    node.ensureCanvas(30, 10);
    ASSERT_NE(node.getCanvas(), nullptr);
    EXPECT_EQ(node.getCanvas()->getPixelWidth(), 60);
    MvBitmapCanvas* kept = node.getCanvas();
    // The same size and scale keep the same canvas. After setScale(1.0), the same size gives 30
    // pixels.
    node.ensureCanvas(30, 10);
    EXPECT_EQ(node.getCanvas(), kept);
    node.setScale(1.0f, false);
    node.ensureCanvas(30, 10);
    EXPECT_EQ(node.getCanvas()->getPixelWidth(), 30);
    stopCanvasGraphics();
}

namespace {
// The context is opened once, on first use, and shared by every test in this file. It is never
// deleted. A failed open is remembered as nullptr, so no test retries it.
GLTestContext* glContext() {
    static GLTestContext* context = [] {
        auto* c = new GLTestContext;
        if (!c->open()) {
            delete c;
            return static_cast<GLTestContext*>(nullptr);
        }
        return c;
    }();
    return context;
}

// On each pass it redraws "XO" into the canvas and uploads it before the base draw runs. The
// canvas therefore takes its size from the loaded width and height.
struct LabelNode : MvDrawNode {
    using MvDrawNode::MvDrawNode;
    void draw(double elapsed) override {
        ensureCanvas(-1, -1);
        if (MvBitmapCanvas* c = getCanvas()) {
            c->clear();
            c->setTextColor(1, 1, 1, 1);
            c->drawText(0, 0, MvString("XO"), MvString("DejaVu Sans"), 16, 0, 8, int(width), int(height));
            uploadCanvas();
        }
        MvDrawNode::draw(elapsed);
    }
};
}  // namespace

TEST(DrawNode, TextReachesARealTextureAtBothScales) {
    GLTestContext* gl = glContext();
    if (!gl) FAIL() << "no OpenGL 3.3 core context";
    // The render engine and the canvas graphics are set up before any node draws.
    setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
    startCanvasGraphicsWithDpi(96, 96);
    {
        MvSkinManager manager;
        for (float scale : {1.0f, 2.0f}) {
            LabelNode node(&manager, nullptr, scale, 10, -1, -1);
            auto a = attributes({{"posx", "0"}, {"posy", "0"}, {"width", "40"}, {"height", "20"}});
            node.loadAttributes(a.get());
            node.draw(0.0);
            ASSERT_NE(node.getTexture(), nullptr);
            // The texture is the size times the scale: 40×20 at scale 1 and 80×40 at scale 2.
            EXPECT_EQ(node.getTexture()->getWidth(), int(40 * scale));
            EXPECT_EQ(node.getTexture()->getHeight(), int(20 * scale));
            std::vector<uint8_t> px = readTexturePixels(node.getTexture());
            ASSERT_FALSE(px.empty());
            int lit = 0, litRight = 0;
            const int w = int(40 * scale);
            // Pixels are 4 bytes each, and a pixel is lit when its alpha is over 128. Its column
            // is (i / 4) % w, and columns past w / 2 count as the right half.
            for (size_t i = 0; i < px.size(); i += 4)
                if (px[i + 3] > 128) {
                    ++lit;
                    if (int(i / 4) % w > w / 2) ++litRight;
                }
            // Bold text of two letters at the top-left: its pixels, mostly on the left.
            EXPECT_GT(lit, int(40 * scale * scale));
            EXPECT_LT(litRight, lit / 4);

            // Releasing reaches nodes inside groups too.
            LabelNode group(&manager, nullptr, scale, 20, -1, -1);
            LabelNode inner(&manager, &group, scale, 21, -1, -1);
            group.loadAttributes(a.get());
            inner.loadAttributes(a.get());
            group.draw(0.0);
            ASSERT_NE(inner.getTexture(), nullptr);
            // Releasing clears the textures of the group and its inner node, and it flags the
            // inner node as released.
            group.releaseGraphicsWithChildren();
            EXPECT_EQ(group.getTexture(), nullptr);
            EXPECT_EQ(inner.getTexture(), nullptr);
            EXPECT_TRUE(inner.graphicsReleased.load());
            group.draw(0.0);  // the next pass uploads again
            EXPECT_NE(inner.getTexture(), nullptr);
        }
    }
    // Canvas graphics stop only after every node using them is gone. Deferred GL objects are then
    // deleted while the shared context still exists.
    stopCanvasGraphics();
    deleteDeferredGLObjects();
}

// A second thread stores pressedLeft and hovered and reads assignment text and hints. Meanwhile
// this thread rewrites assignments and hints and draws into the canvases for 300 rounds. The test
// passes when neither thread crashes and a shortcut is left set.
TEST(DrawNode, MouseAndDrawingThreadsShareNodes) {
    startCanvasGraphicsWithDpi(96, 96);
    MvSkinManager manager;
    std::vector<std::unique_ptr<RecordingNode>> nodes;
    for (int i = 0; i < 4; ++i) {
        nodes.push_back(std::make_unique<RecordingNode>(&manager, nullptr, 1.0f, 10 + i, -1, -1));
        nodes.back()->shortcutCapacity = 1;
        auto a = attributes({{"posx", "0"}, {"posy", "0"}, {"width", "30"}, {"height", "10"}});
        nodes.back()->loadAttributes(a.get());
        nodes.back()->ensureCanvas(-1, -1);
    }
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        int n = 0;
        while (!stop) {
            for (auto& node : nodes) {
                node->pressedLeft.store(1);
                (void)node->getAssignmentText();
                (void)node->getHint();
                node->hovered.store(n & 1);
            }
            ++n;
        }
    });
    for (int round = 0; round < 300; ++round)
        for (auto& node : nodes) {
            node->setMidiAssignment(1, round & 1, round % 128, false);
            node->setShortcut(0, 'A' + round % 26, 1);
            node->setHint(MvString(round & 1 ? "odd" : "even"));
            node->getCanvas()->clear();
            node->getCanvas()->drawText(0, 0, MvString("x"), MvString("DejaVu Sans"), 10, 3, 0, 30, 10);
            (void)node->getCanvas()->getPixels();
        }
    // stop ends the second thread's loop, and join waits for it before any node is checked or
    // destroyed.
    stop = true;
    gui.join();
    EXPECT_FALSE(nodes[0]->getAssignmentText().isEmpty());
    nodes.clear();
    stopCanvasGraphics();
}
