// The button node: its event table, switch rules, looks and label drawn under a real
// OpenGL context, the road of a click and of a MIDI note to a bound handler, and
// toggles from two threads at once.
#include "common/MvAttributeList.h"
#include "common/MvStopwatch.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
struct Call {
    char which;  // 'P' press, 'R' release, 'p' right press, 'r' right release, 'M' move
    int value;
    bool operator==(const Call& o) const { return which == o.which && value == o.value; }
};
std::vector<Call> g_calls;
// Each recorder ignores the two middle integers and the node pointer, and logs only its letter and
// the value the button passed.
void press(int v, int, int, MvDrawNode*) { g_calls.push_back({'P', v}); }
void release(int v, int, int, MvDrawNode*) { g_calls.push_back({'R', v}); }
void rightPress(int v, int, int, MvDrawNode*) { g_calls.push_back({'p', v}); }
void rightRelease(int v, int, int, MvDrawNode*) { g_calls.push_back({'r', v}); }
void moved(int v, int, int, MvDrawNode*) { g_calls.push_back({'M', v}); }

// Points all five callbacks at the recorders, so any handler the button calls leaves a mark in
// g_calls.
void bind(MvNodeButton& b) {
    b.onPress = &press;
    b.onRelease = &release;
    b.onRightPress = &rightPress;
    b.onRightRelease = &rightRelease;
    b.onMove = &moved;
}

// Fills every other handleEvent argument with fixed numbers, so calls differ only in type, mouse
// button, code and value. The result is whether the node reports the event as handled, which is
// separate from whether any handler ran.
bool send(MvNodeButton& b, int type, int button = 0, int code = 0, int value = -1) {
    return b.handleEvent(type, code, 1, 1, button, -1, 0, 0, 10, value, 32, -1);
}

// Adds the pairs in the given order and hands ownership to the caller; loadAttributes only borrows
// the raw pointer.
std::unique_ptr<MvAttributeList> attrs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    auto a = std::make_unique<MvAttributeList>();
    for (auto& [n, v] : pairs) a->add(n, v);
    return a;
}

// Node classes are registered before each test makes its own manager, and g_calls is emptied so no
// test sees calls left from an earlier one.
struct Fixture : ::testing::Test {
    void SetUp() override {
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        g_calls.clear();
    }
    std::unique_ptr<MvSkinManager> manager;
};
using Button = Fixture;
}  // namespace

// For every id in the range whose type is 1, the manager must already hold a button node that can
// be learned and has exactly one shortcut slot and one MIDI slot.
TEST_F(Button, EveryButtonIdIsAButtonFromTheStart) {
    int buttons = 0, expected = 0;
    for (int id = 1; id <= 636; ++id)
        if (getNodeIdType(id) == 1) {
            ++buttons;
            // Global ids are asked for with deck -1; all others are asked for with deck 0.
            const int deck = isGlobalNodeId(id) ? -1 : 0;
            auto* b = dynamic_cast<MvNodeButton*>(manager->getNode(id, deck));
            ASSERT_NE(b, nullptr) << getNodeIdName(id);
            EXPECT_TRUE(b->isLearnable());
            EXPECT_EQ(b->getShortcutCapacity(), 1);
            EXPECT_EQ(b->getMidiCapacity(), 1);
        }
    for (int id = 1; id <= 636; ++id) expected += getNodeIdType(id) == 1;
    EXPECT_EQ(buttons, expected);
    // Guards against the table shrinking: more than 250 ids must be buttons.
    EXPECT_GT(buttons, 250);
}

TEST_F(Button, EventTable) {
    MvNodeButton push(manager.get(), nullptr, 1.0f, 5000, 0, 7);
    bind(push);
    push.loadAttributes(attrs({{"posx", "0"}, {"posy", "0"}}).get());
    EXPECT_TRUE(send(push, mt_MOUSE_DOWN, 0));
    EXPECT_TRUE(send(push, mt_MOUSE_UP, 0));
    EXPECT_TRUE(send(push, mt_MOUSE_DOWN, 1));
    EXPECT_TRUE(send(push, mt_MOUSE_UP, 1));
    EXPECT_TRUE(send(push, mt_MOUSE_DOWN, 2));  // middle: handled, nothing called
    // A push button never toggles, so left and right press and release all pass 0.
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 0}, {'R', 0}, {'p', 0}, {'r', 0}}));

    MvNodeButton sw(manager.get(), nullptr, 1.0f, 5001, 0, 7);
    bind(sw);
    sw.loadAttributes(attrs({{"posx", "0"}, {"posy", "0"}, {"isswitch", "yes"}}).get());
    g_calls.clear();
    send(sw, mt_MOUSE_DOWN, 0);  // off -> on, then press with the new state
    send(sw, mt_MOUSE_UP, 0);
    send(sw, mt_MOUSE_DOWN, 1);  // right click toggles too
    send(sw, mt_MOUSE_UP, 1);
    // The right click toggles the switch back off, so the right handlers see 0.
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 1}, {'R', 1}, {'p', 0}, {'r', 0}}));

    // One message sent to the switch, which is reset to off first, with the exact calls it must
    // cause.
    struct Row {
        int type, code, value;
        std::vector<Call> calls;  // on the switch, starting off
    };
    // Code 144 with 127 toggles on and presses with 1; 144 with 0 and 128 with 0 only release with
    // 0; 144 with -1 and 224 call nothing. Code 176 presses and releases with 0 at any value
    // without toggling. A shortcut toggles on and presses and releases with 1.
    const std::vector<Row> rows = {
        {mt_MIDI, 144, 127, {{'P', 1}}},
        {mt_MIDI, 144, 0, {{'R', 0}}},
        {mt_MIDI, 144, -1, {}},
        {mt_MIDI, 128, 0, {{'R', 0}}},
        {mt_MIDI, 176, 0, {{'P', 0}, {'R', 0}}},
        {mt_MIDI, 176, 64, {{'P', 0}, {'R', 0}}},
        {mt_MIDI, 176, 127, {{'P', 0}, {'R', 0}}},
        {mt_MIDI, 224, 100, {}},
        {mt_SHORTCUT, 0, -1, {{'P', 1}, {'R', 1}}},
    };
    for (const Row& r : rows) {
        // Every row starts from off. Clearing after the reset keeps any calls the reset itself
        // makes out of the comparison.
        sw.setSwitch(false, false);
        g_calls.clear();
        // Mouse button -1 here; every row must be reported handled, even the rows that call
        // nothing.
        EXPECT_TRUE(send(sw, r.type, -1, r.code, r.value)) << r.type << "/" << r.code;
        EXPECT_EQ(g_calls, r.calls) << r.type << "/" << r.code << "/" << r.value;
    }
    for (int type : {int(mt_WHEEL), int(mt_HWHEEL), int(mt_KEY), int(mt_FOCUS_IN), int(mt_FOCUS_OUT),
                     int(mt_DRAGDROP_ENTER), int(mt_DRAGDROP_LEAVE)})
        EXPECT_FALSE(send(sw, type)) << type;
    // Enter, leave and move are handled, although none of the bound handlers reacts to them here.
    for (int type : {int(mt_MOUSE_ENTER), int(mt_MOUSE_LEAVE), int(mt_MOUSE_MOVE)}) EXPECT_TRUE(send(sw, type));

    // A second left down 300 ms later with double clicks on: onMove, and its up still onRelease.
    static std::atomic<int64_t> now{1'000'000'000};
    // The stopwatch reads this counter instead of the clock, so the gap between the two presses is
    // exact. The nullptr below restores the normal source for later tests.
    MvStopwatch::setCounterSource([] { return now.load(); });
    push.setDoubleClickEnabled(true);
    g_calls.clear();
    send(push, mt_MOUSE_DOWN, 0);
    now += 300'000'000;
    send(push, mt_MOUSE_DOWN, 0);
    send(push, mt_MOUSE_UP, 0);
    // No up is sent between the two downs: the first down presses, the second turns into onMove,
    // and the single up releases.
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 0}, {'M', 0}, {'R', 0}}));
    MvStopwatch::setCounterSource(nullptr);

    // A disabled button handles nothing and calls nothing.
    sw.setEnabled(false, false);
    g_calls.clear();
    // Event types 0 to 16, each carrying code 144 and value 127, are all refused.
    for (int type = 0; type <= 16; ++type) EXPECT_FALSE(send(sw, type, 0, 144, 127)) << type;
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Button, SwitchRules) {
    MvNodeButton b(manager.get(), nullptr, 1.0f, 5000, 0, -1);
    bind(b);
    b.loadAttributes(attrs({{"posx", "0"}, {"posy", "0"}}).get());  // visible push button
    // A visible push button ignores setSwitch, so both the stored flag and isSwitchOn stay off.
    b.setSwitch(true, false);
    EXPECT_FALSE(b.switchOn.load());
    EXPECT_FALSE(b.isSwitchOn());
    b.setVisible(false, false);
    b.setSwitch(true, false);
    // A hidden push button keeps the state set on it, but once shown again isSwitchOn reads off.
    EXPECT_TRUE(b.isSwitchOn());  // kept while hidden
    b.setVisible(true, false);
    EXPECT_FALSE(b.isSwitchOn());
    b.setIsSwitch(true);
    // After setIsSwitch the stored state is off.
    EXPECT_FALSE(b.switchOn.load());
    g_calls.clear();
    // With the second argument true, the change is reported: press and release both receive 1.
    b.setSwitch(true, true);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'P', 1}, {'R', 1}}));
    EXPECT_TRUE(b.isSwitchOn());
    // Every skin load decides again whether it is a switch.
    b.loadAttributes(attrs({{"posx", "0"}, {"posy", "0"}}).get());
    EXPECT_FALSE(b.getIsSwitch());
    b.loadAttributes(attrs({{"posx", "0"}, {"posy", "0"}, {"isswitch", "true"}}).get());
    EXPECT_TRUE(b.getIsSwitch());
    // A caption turns the label on, even with the same text.
    b.setCaption(MvString("Play"));
    // showLabel is forced off, so the next setCaption with unchanged text must turn it back on.
    b.showLabel = false;
    b.setCaption(MvString("Play"));
    EXPECT_TRUE(b.showLabel.load());
    EXPECT_EQ(b.getCaption().toStdString(), "Play");
}

namespace {
// The GL context, the skin image and the screen all use this side.
constexpr int kSide = 64;
// The six looks in distinct colours at x = 8, 16, ... 48 of row 0; black elsewhere.
const std::array<std::array<int, 3>, 7> kLooks = {{{0, 0, 0},
                                                   {255, 0, 0},     // up
                                                   {0, 255, 0},     // over
                                                   {0, 0, 255},     // down
                                                   {255, 255, 0},   // sel
                                                   {0, 255, 255},   // oversel
                                                   {255, 0, 255}}};  // downsel

// The context is opened once per process and never deleted. If the first open fails, the static
// holds nullptr, so every later call returns nullptr without trying again.
GLTestContext* glContext() {
    static GLTestContext* context = [] {
        auto* c = new GLTestContext;
        if (!c->open(kSide, kSide)) {
            delete c;
            return static_cast<GLTestContext*>(nullptr);
        }
        return c;
    }();
    return context;
}

struct Drawn : Fixture {
    void SetUp() override {
        gl = glContext();
        // A fatal failure in SetUp skips the test body. It also returns before the manager exists,
        // which is why TearDown checks manager.
        if (!gl) FAIL() << "no OpenGL 3.3 core context";
        // The one context outlives each test, so it is restarted whenever sharedGLObjectsReleased
        // reports true.
        if (sharedGLObjectsReleased()) gl->restart();
        // The GL engine is chosen before Fixture::SetUp builds the manager.
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        Fixture::SetUp();
        initImageHandlers();
        // The skin image is black except for six 8×8 blocks in rows 0 to 7; look n fills x 8n to
        // 8n+7, so "down" (n = 3) spans x 24 to 31.
        wxImage image(kSide, kSide);
        image.Clear(0);
        for (int look = 1; look <= 6; ++look)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    image.SetRGB(look * 8 + x, y, kLooks[size_t(look)][0], kLooks[size_t(look)][1],
                                 kLooks[size_t(look)][2]);
        image.SaveFile(wxString::FromUTF8(dir.file("skin.png").c_str()), wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(manager->loadMainTexture(MvString(dir.file("skin.png").c_str())));
        // Screen and root both cover the whole 64×64 pixel buffer.
        manager->screenWidth = manager->screenHeight = kSide;
        manager->root->loadAttributes(attrs({{"posx", "0"}, {"posy", "0"}, {"width", "64"}, {"height", "64"}}).get());
    }
    // Children are removed first, then graphics are released and the manager dropped, and deferred
    // GL objects are deleted last while the context is still current.
    void TearDown() override {
        if (!manager) return;
        manager->root->removeAllChildren(true);
        manager->releaseAllGraphics();
        manager.reset();
        deleteDeferredGLObjects();
    }
    // The colour drawn at the middle of the button (placed at 0, 40).
    std::array<int, 3> look(int x = 4, int y = 44) {
        // Each call draws a full frame. With the defaults, index (44·64 + 4)·4 = 11280 gives the
        // RGB bytes at the button's centre.
        std::vector<uint8_t> px(kSide * kSide * 4);
        EXPECT_TRUE(manager->drawSkinToPixels(kSide, kSide, px.data()));
        const size_t i = (size_t(y) * kSide + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
    MvNodeButton* place(std::initializer_list<std::pair<const char*, const char*>> extra) {
        // The extra attributes first: the first of a name wins.
        auto a = std::make_unique<MvAttributeList>();
        for (auto& [n, v] : extra) a->add(n, v);
        for (auto& [n, v] : std::initializer_list<std::pair<const char*, const char*>>{{"posx", "0"}, {"posy", "40"}, {"width", "8"}, {"height", "8"}, {"upx", "8"},
                        {"upy", "0"}, {"overx", "16"}, {"overy", "0"}, {"downx", "24"}, {"downy", "0"},
                        {"selx", "32"}, {"sely", "0"}, {"overselx", "40"}, {"oversely", "0"},
                        {"downselx", "48"}, {"downsely", "0"}})
            a->add(n, v);
        // The earlier button is detached from root before the unique_ptr assignment destroys it.
        if (button) button->setParent(nullptr);
        // Made as a child of root, so drawSkinToPixels draws it.
        button = std::make_unique<MvNodeButton>(manager.get(), manager->root, 1.0f, 5000, 0, -1);
        button->loadAttributes(a.get());
        return button.get();
    }
    GLTestContext* gl = nullptr;
    TempDir dir;
    std::unique_ptr<MvNodeButton> button;
};
}  // namespace

TEST_F(Drawn, LooksFollowTheChoiceTable) {
    MvNodeButton* b = place({});
    // No state gives up; hovered gives over; pressed left gives down. setOver alone also gives
    // over.
    EXPECT_EQ(look(), kLooks[1]);
    b->hovered = 1;
    EXPECT_EQ(look(), kLooks[2]);
    b->pressedLeft = 1;
    EXPECT_EQ(look(), kLooks[3]);
    b->pressedLeft = 0;
    b->hovered = 0;
    b->setOver(true);
    EXPECT_EQ(look(), kLooks[2]);
    b->setOver(false);
    b->setIsSwitch(true);
    b->setSwitch(true, false);
    // A switched-on switch draws sel, and hovered over it draws oversel. A right press counts as
    // pressed and gives downsel.
    EXPECT_EQ(look(), kLooks[4]);
    b->hovered = 1;
    EXPECT_EQ(look(), kLooks[5]);
    b->pressedRight = 1;
    EXPECT_EQ(look(), kLooks[6]);
    b->pressedRight = 0;
    b->hovered = 0;

    // "mouseoverdisabled": hovering shows nothing new, setOver still does.
    b = place({{"mouseoverdisabled", "yes"}});
    b->hovered = 1;
    EXPECT_EQ(look(), kLooks[1]);
    b->setOver(true);
    EXPECT_EQ(look(), kLooks[2]);

    // A look at the node's own position is not drawn: the background shows there.
    b = place({{"upx", "0"}, {"upy", "40"}});
    EXPECT_EQ(look(), kLooks[0]);
}

TEST_F(Drawn, LabelColoursAndRedraws) {
    MvNodeButton* b = place({{"showlabel", "yes"}, {"caption", "II"}, {"backcolor", "#102030"},
                             {"fontcolor", "#FFFFFF"}, {"fontcolorpressed", "#FF0000"},
                             {"fontcolorswitched", "#00FF00"}, {"fontsize", "6"}});
    // (0, 40) is the button's top-left pixel, where the label's fill colour shows.
    EXPECT_EQ(look(0, 40), (std::array<int, 3>{0x10, 0x20, 0x30}));  // the label's background
    const int redraws = b->getLabelRedraws();
    // Exactly one label render after the first frame.
    EXPECT_EQ(redraws, 1);
    b->hovered = 1;
    // look() draws a frame, so each state change is rendered before the count is read.
    look();
    b->hovered = 0;
    look();
    EXPECT_EQ(b->getLabelRedraws(), redraws);  // hovering never redraws the label
    // The press and the release each render the label once more, and so does setSwitch.
    send(*b, mt_MOUSE_DOWN);
    look();
    EXPECT_EQ(b->getLabelRedraws(), redraws + 1);
    send(*b, mt_MOUSE_UP);
    look();
    EXPECT_EQ(b->getLabelRedraws(), redraws + 2);
    b->setSwitch(false, false);
    look();
    EXPECT_EQ(b->getLabelRedraws(), redraws + 3);
    b->setCaption(MvString("II"));  // same text: no redraw
    look();
    EXPECT_EQ(b->getLabelRedraws(), redraws + 3);
    b->releaseGraphics();  // as releaseAllGraphics does for every placed node
    look();
    EXPECT_EQ(b->getLabelRedraws(), redraws + 4);

    // Transparent: no background fill, the sprite shows through.
    b = place({{"showlabel", "yes"}, {"transparent", "yes"}, {"caption", "."}, {"fontsize", "4"}});
    EXPECT_EQ(look(0, 40), kLooks[1]);
}

TEST_F(Button, ClickAndMidiReachTheBoundHandlerOnTheirThreads) {
    const int id = getNodeIdByName("deck_play_pause");
    auto* b = dynamic_cast<MvNodeButton*>(manager->getNode(id, 0));
    ASSERT_NE(b, nullptr);
    // Static, so the handler lambda needs no capture. It records the value and the thread that ran
    // the handler.
    static std::vector<std::pair<int, std::thread::id>> seen;
    seen.clear();
    b->onPress = [](int v, int, int, MvDrawNode*) { seen.push_back({v, std::this_thread::get_id()}); };
    manager->screenWidth = 200;
    manager->screenHeight = 100;
    manager->root->loadAttributes(attrs({{"posx", "0"}, {"posy", "0"}, {"width", "200"}, {"height", "100"}}).get());
    manager->root->addChild(b);
    // Inside root, the button spans x 10 to 49 and y 10 to 29; the click at (20, 15) lands on it.
    b->loadAttributes(attrs({{"posx", "10"}, {"posy", "10"}, {"width", "40"}, {"height", "20"}, {"isswitch", "yes"}}).get());
    // A click through the manager toggles the switch on and presses with 1 on this thread.
    manager->onMouse(mt_MOUSE_DOWN, 20, 15, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, 20, 15, 0, false, 0, 0);
    // Code 144 with value 127 toggles the switch back off, so the handler receives 0 on the new
    // thread.
    std::thread render([&] { b->handleEvent(mt_MIDI, 144, 0, 0, 0, -1, 0, 0, 36, 127, 32, 0); });
    // Read before join, because a joined thread's get_id returns the empty id.
    const auto renderId = render.get_id();
    render.join();
    ASSERT_EQ(seen.size(), 2u);
    // The handler runs on whichever thread delivered the event.
    EXPECT_EQ(seen[0], std::make_pair(1, std::this_thread::get_id()));
    EXPECT_EQ(seen[1], std::make_pair(0, renderId));
    manager->root->removeAllChildren(true);
}

TEST_F(Button, NoToggleIsLostBetweenThreads) {
    MvNodeButton b(manager.get(), nullptr, 1.0f, 5000, 0, -1);
    b.setIsSwitch(true);
    std::atomic<bool> go{false};
    // Each caller waits for go, so all three threads start at once. Each one then sends 5000
    // events, and each of those toggles the switch.
    auto clicks = [&](int type, int code) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 5000; ++i) b.handleEvent(type, code, 0, 0, 0, -1, 0, 0, 36, 127, 32, -1);
    };
    std::thread gui(clicks, int(mt_MOUSE_DOWN), 0);
    std::thread render(clicks, int(mt_MIDI), 144);
    std::thread captions([&] {
        while (!go) std::this_thread::yield();
        // Alternating text means every call is a real caption change while toggles go on.
        for (int i = 0; i < 2000; ++i) b.setCaption(MvString(i & 1 ? "A" : "B"));
    });
    go = true;
    gui.join();
    render.join();
    captions.join();
    // 5000 left downs plus 5000 toggling MIDI messages make an even count, so the switch must end
    // off. Any lost toggle leaves it on.
    EXPECT_FALSE(b.switchOn.load());  // 10000 toggles from off
}

// End to end through a skin file: "deck_play_pause" of deck 0 and a custom button
// whose skin gives it only "onmousedown".
TEST_F(Drawn, SkinFileButtonsReachTheirHandlersAndScripts) {
    // Static, so the captureless hook and handler lambdas can write to them.
    static std::vector<std::string> scriptCalls;
    static std::vector<int> pressed;
    scriptCalls.clear();
    pressed.clear();
    MvSkinHooks hooks;
    // The hook records the function name with its three arguments and reports success.
    hooks.callSkinScriptFunction = [](const char* name, int a, int b, int c) {
        scriptCalls.push_back(std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + "," +
                              std::to_string(c) + ")");
        return true;
    };
    setSkinHooks(hooks);
    auto* play = dynamic_cast<MvNodeButton*>(manager->getNode(getNodeIdByName("deck_play_pause"), 0));
    ASSERT_NE(play, nullptr);
    // The handler is set before loadSkin. The checks below expect the skin's deck 0 play button to
    // be this same node.
    play->onPress = [](int v, int, int, MvDrawNode*) { pressed.push_back(v); };
    const std::string xml = dir.file("skin.xml");
    // The play button is an 8×8 switch at (0, 40) with up at (8, 0) and sel at (32, 0). "_pad"
    // sits at (20, 40) with only an onmousedown script.
    writeFileBytes(xml,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin targetversion=\"3\" screenwidth=\"64\" "
                   "screenheight=\"64\">\n<window action=\"main\">\n"
                   "<button action=\"deck_play_pause\" deck=\"0\" posx=\"0\" posy=\"40\" width=\"8\" height=\"8\" "
                   "upx=\"8\" upy=\"0\" selx=\"32\" sely=\"0\" isswitch=\"yes\"/>\n"
                   "<button action=\"_pad\" posx=\"20\" posy=\"40\" width=\"8\" height=\"8\" "
                   "onmousedown=\"debug('down');\"/>\n</window>\n</skin>\n");
    ASSERT_TRUE(manager->loadSkin(MvString(xml.c_str()), MvString(dir.file("skin.png").c_str()), 64, 64));
    EXPECT_EQ(look(), kLooks[1]);  // up
    manager->onMouse(mt_MOUSE_DOWN, 4, 44, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, 4, 44, 0, false, 0, 0);
    ASSERT_EQ(pressed, (std::vector<int>{1}));
    EXPECT_EQ(look(), kLooks[4]);  // the next pass shows it switched on (sel)
    // The MIDI message on another thread switches the button back off, reporting 0 and showing up
    // again.
    std::thread render([&] { play->handleEvent(mt_MIDI, 144, 0, 0, 0, -1, 0, 0, 36, 127, 32, 0); });
    render.join();
    EXPECT_EQ(pressed, (std::vector<int>{1, 0}));
    EXPECT_EQ(look(), kLooks[1]);

    manager->onMouse(mt_MOUSE_DOWN, 24, 44, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, 24, 44, 0, false, 0, 0);
    // Both the down and the up reach script functions named after the node, each with all
    // arguments -1, although the skin names only onmousedown.
    EXPECT_EQ(scriptCalls, (std::vector<std::string>{"_pad_onmousedown(-1,-1,-1)", "_pad_onmouseup(-1,-1,-1)"}));
    // Default hooks are restored, so later tests never call this recorder.
    setSkinHooks(MvSkinHooks());
}
