// Sliders and knobs: values from the mouse, MIDI and shortcuts (tables over the
// cases, without a display), the drawing on real canvases with a recording skin
// texture, the overview copy against a deck that frees its curves, and input from two
// threads at once.
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
struct Region {
    char kind;  // 'r' drawRegion, 's' stretched, 'm' masked
    float sx, sy, sw, sh, dx, dy, dw, dh, rotation;
    MvTexture* mask1;
    MvTexture* mask2;
};
// A skin texture that records the regions drawn from it.
class RecordingTexture : public MvTexture {
public:
    RecordingTexture() : MvTexture(0, 1.0f) {}
    int initDrawToTexture(int, int, int) override { return 1; }
    int initWithOrRefreshData(const uint8_t*, int w, int h, int, bool) override {
        width = w;
        height = h;
        return 1;
    }
    void draw(float, float, float, float, float, float, bool, bool) override {}
    void drawRegion(float sx, float sy, float sw, float sh, float dx, float dy, int, float, float, float rot, float,
                    bool) override {
        regions.push_back({'r', sx, sy, sw, sh, dx, dy, sw, sh, rot, nullptr, nullptr});
    }
    void drawRegionStretched(float sx, float sy, float sw, float sh, float dx, float dy, float dw, float dh, int, int,
                             bool) override {
        regions.push_back({'s', sx, sy, sw, sh, dx, dy, dw, dh, 0, nullptr, nullptr});
    }
    void drawRegionMasked(float sx, float sy, float sw, float sh, float dx, float dy, MvTexture* m1, float, float,
                          MvTexture* m2, float, float, float, float, float rot) override {
        regions.push_back({'m', sx, sy, sw, sh, dx, dy, sw, sh, rot, m1, m2});
    }
    int drawToTexture(bool) override { return 1; }
    bool getContent(uint8_t*, int, int) override { return false; }
    int setShader(const char*, const char*) override { return 1; }
    void setMix(float) override {}
    void setTimes(float, float) override {}
    std::vector<Region> regions;
};

using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

struct Call {
    char kind;
    int value;
    int deck;
};

class SliderKnob : public ::testing::Test {
protected:
    void SetUp() override {
        startCanvasGraphicsWithDpi(96, 96);
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        skin = new RecordingTexture;
        manager->setSkinImageTexture(skin);
        calls.clear();
    }
    void TearDown() override {
        node.reset();
        manager.reset();
        stopCanvasGraphics();
    }
    // A node placed at (10, 20) with the given attributes first (the first of a name wins).
    MvNodeSliderKnob* make(Attrs extra, Attrs base = {{"width", "110"}, {"height", "20"}, {"cursorwidth", "10"},
                                                      {"cursorheight", "20"}}) {
        node = std::make_unique<MvNodeSliderKnob>(manager.get(), nullptr, 1.0f, 7000, 1, 3);
        bind(node.get());
        load(extra, base);
        return node.get();
    }
    void load(Attrs extra, Attrs base = {}) {
        MvAttributeList a;
        for (auto& [n, v] : extra) a.add(n, v);
        for (auto& [n, v] : base) a.add(n, v);
        for (auto [n, v] : {std::pair{"posx", "10"}, {"posy", "20"}}) a.add(n, v);
        node->loadAttributes(&a);
        node->setVisible(true, false);
    }
    static void bind(MvNodeSliderKnob* n) {
        n->onPress = [](int v, int, int d, MvDrawNode*) { calls.push_back({'p', v, d}); };
        n->onRelease = [](int v, int, int d, MvDrawNode*) { calls.push_back({'r', v, d}); };
        n->onRightPress = [](int v, int, int d, MvDrawNode*) { calls.push_back({'u', v, d}); };
        n->onRightRelease = [](int v, int, int d, MvDrawNode*) { calls.push_back({'1', v, d}); };
        n->onMove = [](int v, int, int d, MvDrawNode*) { calls.push_back({'2', v, d}); };
        n->onDoubleClick = [](int v, int, int d, MvDrawNode*) { calls.push_back({'3', v, d}); };
        n->onButtonRightRelease = [](int v, int, int d, MvDrawNode*) { calls.push_back({'4', v, d}); };
        n->onButtonDoubleClick = [](int v, int, int d, MvDrawNode*) { calls.push_back({'5', v, d}); };
    }
    // As the skin manager delivers the mouse: the pressed flags first, then the event.
    bool mouse(int type, float x, float y, int button = 0) {
        if (type == mt_MOUSE_DOWN || type == mt_MOUSE_UP) {
            const int v = type == mt_MOUSE_DOWN ? 1 : 0;
            if (button == 0) node->pressedLeft = v;
            if (button == 1) node->pressedRight = v;
        }
        return node->onEvent(type, 0, x, y, button, -1, 0, -1, -1, -1, 32, -1);
    }
    bool midi(int status, int value, int deck = 2) {
        return node->onEvent(mt_MIDI, status, -1, -1, -1, -1, 0, 0, 7, value, 32, deck);
    }
    bool shortcut(int slot, int deck = 3) {
        return node->onEvent(mt_SHORTCUT, 0, -1, -1, -1, slot, 0, -1, -1, -1, 32, deck);
    }
    // The values of the calls of one kind, then cleared.
    static std::vector<int> take(char kind) {
        std::vector<int> out;
        for (auto& c : calls)
            if (c.kind == kind) out.push_back(c.value);
        return out;
    }
    std::unique_ptr<MvSkinManager> manager;
    RecordingTexture* skin = nullptr;
    std::unique_ptr<MvNodeSliderKnob> node;
    static inline std::vector<Call> calls;
};
}  // namespace

TEST_F(SliderKnob, ConstructionAndSkinLoad) {
    MvNodeSliderKnob n(manager.get(), nullptr, 1.0f, 7000, 0, -1);
    EXPECT_TRUE(n.isLearnable());
    EXPECT_EQ(n.getShortcutCapacity(), 2);
    EXPECT_EQ(n.getMidiCapacity(), 1);
    EXPECT_EQ(n.getMinValue(), 0);
    EXPECT_EQ(n.getMaxValue(), 100);
    EXPECT_EQ(n.getValue(), 0);
    EXPECT_TRUE(n.doubleClickEnabled);

    // A skin load, setMin and setMax call onPress with the current value.
    make({});
    node->setValue(40, false);
    calls.clear();
    load({}, {{"width", "110"}, {"height", "20"}, {"cursorwidth", "10"}});
    EXPECT_EQ(take('p'), (std::vector<int>{40}));
    EXPECT_EQ(node->getThumbOffset(), 40);
    calls.clear();
    node->setMin(10);
    node->setMax(50);
    EXPECT_EQ(take('p'), (std::vector<int>{40, 40}));
    node->setMax(30);
    EXPECT_EQ(node->getValue(), 30);
    EXPECT_TRUE(take('r').empty());

    // "rotation" below 270 sweeps 270.
    make({{"isknob", "yes"}, {"rotation", "200"}});
    EXPECT_EQ(node->sweep, 270.0f);
    make({{"isknob", "yes"}, {"rotation", "300"}});
    EXPECT_EQ(node->sweep, 300.0f);
}

TEST_F(SliderKnob, MousePressAndDragTable) {
    // Track of 100 units: 110 wide with a thumb of 10 (or 110 tall with a thumb of 10).
    const struct {
        bool vertical;
        bool reversed;
        float press, drag;
        int afterPress, afterDrag;
    } cases[] = {
        {false, false, 5, 200, 0, 100},   // press at the start, off the thumb; drag to the end
        {false, false, 105, -50, 100, 0},
        {false, false, 55, 65, 50, 60},   // on the thumb (50 .. 59): grabbed where it is
        {true, false, 5, 200, 100, 0},    // vertical: the top is the maximum
        {true, false, 105, 30, 0, 75},
        {false, true, 5, 200, 100, 0},    // reversed: logical values
    };
    for (const auto& c : cases) {
        if (c.vertical)
            make({{"reversed", c.reversed ? "yes" : "no"}},
                 {{"width", "20"}, {"height", "110"}, {"cursorwidth", "20"}, {"cursorheight", "10"}});
        else
            make({{"reversed", c.reversed ? "yes" : "no"}});
        node->setValue(50, false);
        calls.clear();
        mouse(mt_MOUSE_DOWN, c.vertical ? 10 : c.press, c.vertical ? c.press : 10);
        EXPECT_EQ(node->getValue(), c.afterPress) << c.press;
        mouse(mt_MOUSE_MOVE, c.vertical ? 10 : c.drag, c.vertical ? c.drag : 10);
        EXPECT_EQ(node->getValue(), c.afterDrag) << c.drag;
        mouse(mt_MOUSE_UP, 0, 0);
        EXPECT_EQ(take('p'), (std::vector<int>{c.afterPress, c.afterDrag}));
        EXPECT_EQ(take('r'), (std::vector<int>{c.afterPress, c.afterDrag}));
        EXPECT_EQ(take('u'), (std::vector<int>{c.afterDrag}));
    }
    // A move without a button changes nothing.
    make({});
    calls.clear();
    mouse(mt_MOUSE_MOVE, 80, 10);
    EXPECT_EQ(node->getValue(), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SliderKnob, ReversedValuesAndCallbacks) {
    make({{"reversed", "yes"}});
    calls.clear();
    node->setValue(30, true);
    EXPECT_EQ(node->getStoredValue(), 70);
    EXPECT_EQ(node->getThumbOffset(), 70);
    EXPECT_EQ(node->getValue(), 30);
    EXPECT_EQ(take('p'), (std::vector<int>{30}));
    EXPECT_EQ(take('r'), (std::vector<int>{30}));

    // A reversed knob: a drag reports the stored value through both callbacks; setValue
    // the stored one through onPress and the logical one through onRelease.
    make({{"isknob", "yes"}, {"reversed", "yes"}}, {{"width", "40"}, {"height", "40"}});
    calls.clear();
    node->setValue(30, true);
    EXPECT_EQ(take('p'), (std::vector<int>{70}));
    EXPECT_EQ(take('r'), (std::vector<int>{30}));
    calls.clear();
    mouse(mt_MOUSE_DOWN, 20, 20);
    mouse(mt_MOUSE_MOVE, 20, 20 - 27);  // 54 degrees more: 70 % of 270 = 189, then 243
    EXPECT_EQ(node->getStoredValue(), 90);
    EXPECT_EQ(take('p'), (std::vector<int>{90}));
    EXPECT_EQ(take('r'), (std::vector<int>{90}));
    EXPECT_EQ(node->getValue(), 10);
}

TEST_F(SliderKnob, MidiAndShortcutTable) {
    const struct {
        int lo, hi;
        int status, value;
        int start;
        int want;
    } cases[] = {
        {-100, 100, 176, 63, 40, 0},  {-100, 100, 176, 64, 40, 0},   {-100, 100, 176, 0, 40, -100},
        {-100, 100, 176, 127, 40, 100}, {0, 100, 176, 127, 0, 100},  {0, 100, 176, 1, 0, 1},
        {0, 100, 224, 64, 0, 50},      {-100, 100, 224, 64, 40, 0},  {0, 100, 176, 200, 0, 100},
        {-50, 50, 144, 100, -50, 0},   {-50, 50, 144, 100, 0, 50},   {-50, 50, 144, 100, 50, -50},
        {0, 10, 144, 1, 0, 10},        {0, 10, 144, 1, 10, 0},       {0, 10, 144, 1, 5, 0},
        {0, 10, 144, 0, 0, 0},         {0, 10, 128, 100, 0, 0},
    };
    for (const auto& c : cases) {
        make({});
        node->setRange(c.lo, c.hi, c.start, false);
        calls.clear();
        midi(c.status, c.value);
        EXPECT_EQ(node->getValue(), c.want) << c.lo << ".." << c.hi << " status " << c.status << " value " << c.value
                                            << " from " << c.start;
        const bool acts = c.status == 176 || c.status == 224 || (c.status == 144 && c.value > 0);
        if (acts) {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back().kind, 'r');
            EXPECT_EQ(calls.back().value, c.want);
            EXPECT_EQ(calls.back().deck, 2);  // the event's deck, not the node's
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
    // Note-on cycles on a centred range.
    make({});
    node->setRange(-50, 50, -50, false);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        midi(144, 127);
        seen.push_back(node->getValue());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 50, -50, 0}));

    // Shortcuts: a twentieth of the range, rounded halves to even.
    const struct {
        int lo, hi, start, slot, want;
    } keys[] = {{0, 1000, 500, 1, 550}, {0, 1000, 500, 0, 450}, {0, 10, 5, 1, 5}, {0, 10, 5, 0, 5},
                {0, 30, 5, 1, 7},       {0, 1000, 990, 1, 1000}};
    for (const auto& k : keys) {
        make({});
        node->setRange(k.lo, k.hi, k.start, false);
        calls.clear();
        shortcut(k.slot);
        EXPECT_EQ(node->getValue(), k.want) << k.hi << " slot " << k.slot;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().kind, 'r');
        EXPECT_EQ(calls.back().deck, 3);
    }
}

TEST_F(SliderKnob, RefreshDuringADragRightClicksAndDoubleClicks) {
    // A slider drops a refresh while the left button is held; a knob applies it.
    make({});
    node->setValue(20, false);
    mouse(mt_MOUSE_DOWN, 25, 10);  // on the thumb
    node->setValue(80, false);
    EXPECT_EQ(node->getValue(), 20);
    mouse(mt_MOUSE_UP, 25, 10);
    node->setValue(80, false);
    EXPECT_EQ(node->getValue(), 80);
    make({{"isknob", "yes"}}, {{"width", "40"}, {"height", "40"}});
    mouse(mt_MOUSE_DOWN, 20, 20);
    node->setValue(80, false);
    EXPECT_EQ(node->getValue(), 80);
    EXPECT_DOUBLE_EQ(node->getAngle(), 216.0);

    // A right click jumps, then returns with notification.
    make({});
    node->setValue(30, false);
    calls.clear();
    mouse(mt_MOUSE_DOWN, 95, 10, 1);
    EXPECT_EQ(node->getValue(), 90);
    mouse(mt_MOUSE_UP, 95, 10, 1);
    EXPECT_EQ(node->getValue(), 30);
    EXPECT_EQ(take('r'), (std::vector<int>{90, 30}));
    // Leaving with the right button held returns without.
    calls.clear();
    mouse(mt_MOUSE_DOWN, 95, 10, 1);
    mouse(mt_MOUSE_LEAVE, 200, 10);
    EXPECT_EQ(node->getValue(), 30);
    EXPECT_EQ(take('r'), (std::vector<int>{90}));

    // A double click sets 0 clamped into the range, with notification, even while held.
    make({});
    node->setRange(10, 20, 15, false);
    calls.clear();
    mouse(mt_MOUSE_DOWN, 50, 10);
    mouse(mt_DOUBLE_CLICK, 50, 10);
    EXPECT_EQ(node->getValue(), 10);
    EXPECT_EQ(take('r').back(), 10);
    mouse(mt_MOUSE_UP, 50, 10);
    node->setDoubleClickValue(true, 17);
    mouse(mt_DOUBLE_CLICK, 50, 10);
    EXPECT_EQ(node->getValue(), 17);
    node->setDoubleClickValue(false, 12);
    mouse(mt_DOUBLE_CLICK, 50, 10);
    EXPECT_EQ(node->getValue(), 17);

    // A knob's right press resets to 0 clamped, unless the left button is held.
    make({{"isknob", "yes"}}, {{"width", "40"}, {"height", "40"}});
    node->setRange(-50, 50, 30, false);
    mouse(mt_MOUSE_DOWN, 20, 20, 1);
    EXPECT_EQ(node->getValue(), 0);
}

TEST_F(SliderKnob, EmptyRangeKnobDragAndButtonMode) {
    make({});
    node->setValue(60, false);
    node->setRange(5, 5, 9, false);
    EXPECT_EQ(node->getValue(), 5);
    EXPECT_EQ(node->getThumbOffset(), 60);
    mouse(mt_MOUSE_DOWN, 5, 10);  // a press still computes from the thumb: the range holds it
    EXPECT_EQ(node->getValue(), 5);
    mouse(mt_MOUSE_UP, 5, 10);

    // Two degrees per unit right or up, clamped to the sweep.
    make({{"isknob", "yes"}}, {{"width", "40"}, {"height", "40"}});
    node->setValue(50, false);  // 135 degrees
    calls.clear();
    mouse(mt_MOUSE_DOWN, 20, 20);
    mouse(mt_MOUSE_MOVE, 20, 20 - 45);  // 90 degrees further
    EXPECT_DOUBLE_EQ(node->getAngle(), 225.0);
    EXPECT_EQ(node->getValue(), 83);
    mouse(mt_MOUSE_MOVE, 20 + 100, 20);
    EXPECT_DOUBLE_EQ(node->getAngle(), 270.0);
    EXPECT_EQ(node->getValue(), 100);
    mouse(mt_MOUSE_MOVE, 20 - 100, 20);
    EXPECT_DOUBLE_EQ(node->getAngle(), 0.0);
    mouse(mt_MOUSE_UP, 0, 0);
    mouse(mt_MOUSE_MOVE, 20 + 100, 20);  // no button: nothing
    EXPECT_EQ(node->getValue(), 0);

    // Button mode: every event calls its own callback with -1.
    make({});
    node->setButtonMode(true);
    calls.clear();
    mouse(mt_MOUSE_DOWN, 50, 10, 0);
    mouse(mt_MOUSE_UP, 50, 10, 0);
    mouse(mt_MOUSE_DOWN, 50, 10, 1);
    mouse(mt_MOUSE_UP, 50, 10, 1);
    mouse(mt_DOUBLE_CLICK, 50, 10, 0);
    std::string kinds;
    for (auto& c : calls) {
        kinds += c.kind;
        EXPECT_EQ(c.value, -1);
    }
    EXPECT_EQ(kinds, "12345");
    EXPECT_EQ(node->getValue(), 0);
    EXPECT_FALSE(mouse(mt_WHEEL, 0, 0));
}

TEST_F(SliderKnob, ThumbAsLongAsTheSliderLeavesTheValue) {
    for (const char* cw : {"110", "150"}) {
        make({}, {{"width", "110"}, {"height", "20"}, {"cursorwidth", cw}, {"cursorheight", "20"}});
        node->setValue(40, false);
        EXPECT_EQ(node->getValue(), 40);
        EXPECT_EQ(node->getThumbOffset(), 0);
        calls.clear();
        mouse(mt_MOUSE_DOWN, 50, 10);
        mouse(mt_MOUSE_MOVE, 90, 10);
        mouse(mt_MOUSE_DOWN, 5, 10, 1);
        mouse(mt_MOUSE_UP, 5, 10, 1);
        mouse(mt_MOUSE_UP, 90, 10);
        EXPECT_EQ(node->getValue(), 40);
        EXPECT_EQ(node->getThumbOffset(), 0);
    }
}

// ---- drawing ------------------------------------------------------------------------------

namespace {
// Alpha of a canvas pixel.
int alphaAt(MvBitmapCanvas* c, int x, int y) {
    uint8_t p[4] = {0, 0, 0, 0};
    if (c) c->readPixels(x, y, 1, 1, p);
    return p[3];
}
// Alpha of the pixel at distance r from the centre of a side x side canvas, at an
// angle in degrees clockwise from the positive x axis.
int alphaPolar(MvBitmapCanvas* c, int side, double degrees, double r) {
    const double a = degrees * M_PI / 180.0;
    return alphaAt(c, int(side / 2.0 + r * std::cos(a)), int(side / 2.0 + r * std::sin(a)));
}
// The parts of the sel region (at x >= selx, y >= 100) drawn, the whole background left out.
std::vector<Region> strips(const std::vector<Region>& all, float selx, const MvDrawNode& node) {
    std::vector<Region> out;
    for (auto& r : all)
        if (r.kind == 's' && r.sy >= 100 && r.sx >= selx && r.sx < selx + 1000 &&
            !(r.sw == node.width && r.sh == node.height))
            out.push_back(r);
    return out;
}
}  // namespace

TEST_F(SliderKnob, SliderProgressPartsTable) {
    // Up sprite at (0, 50), sel at (300, 100); track 100 (110 wide, thumb 10).
    const struct {
        int lo, hi, value;
        bool reversed;
        const char* symmetric;
        float from, to;  // the strip drawn; from == to: none
    } cases[] = {
        {0, 100, 30, false, "no", 0, 35},     {0, 100, 30, true, "no", 75, 110},
        {-100, 100, 0, false, "no", 0, 0},    {-100, 100, 1, false, "no", 0, 0},
        {-100, 100, 50, false, "no", 55, 80}, {-100, 100, -50, false, "no", 30, 55},
        {0, 100, 80, false, "yes", 55, 85},
    };
    for (const auto& c : cases) {
        make({{"reversed", c.reversed ? "yes" : "no"}, {"selforcesymmetric", c.symmetric}, {"upx", "0"},
              {"upy", "50"}, {"selx", "300"}, {"sely", "100"}});
        node->setRange(c.lo, c.hi, c.value, false);
        skin->regions.clear();
        node->draw(0.01);
        const auto s = strips(skin->regions, 300, *node);
        if (c.from == c.to) {
            EXPECT_TRUE(s.empty()) << c.lo << ".." << c.hi << " at " << c.value;
            continue;
        }
        ASSERT_EQ(s.size(), 1u) << c.lo << ".." << c.hi << " at " << c.value;
        EXPECT_FLOAT_EQ(s[0].sx, 300 + c.from);
        EXPECT_FLOAT_EQ(s[0].dx, 10 + c.from);
        EXPECT_FLOAT_EQ(s[0].sw, c.to - c.from);
        EXPECT_FLOAT_EQ(s[0].sh, 20);
    }
    // A sel sprite equal to the background sprite: no progress part.
    make({{"upx", "300"}, {"upy", "100"}, {"selx", "300"}, {"sely", "100"}});
    node->setValue(60, false);
    skin->regions.clear();
    node->draw(0.01);
    EXPECT_TRUE(strips(skin->regions, 300, *node).empty());
    // A vertical slider lights from the thumb down.
    make({{"upx", "0"}, {"upy", "50"}, {"selx", "300"}, {"sely", "100"}},
         {{"width", "20"}, {"height", "110"}, {"cursorwidth", "20"}, {"cursorheight", "10"}});
    node->setValue(70, false);  // thumb at 30, centre 35
    skin->regions.clear();
    node->draw(0.01);
    const auto v = strips(skin->regions, 300, *node);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_FLOAT_EQ(v[0].dy, 20 + 35);
    EXPECT_FLOAT_EQ(v[0].sh, 75);
}

TEST_F(SliderKnob, ThumbSpriteFollowsHoverAlone) {
    LogCapture log;
    make({{"cursorupx", "400"}, {"cursorupy", "0"}, {"cursoroverx", "420"}, {"cursorovery", "0"}});
    node->setValue(40, false);
    auto thumb = [&] {
        skin->regions.clear();
        node->draw(0.01);
        for (auto& r : skin->regions)
            if (r.sx >= 400 && r.sx < 440) return r;
        return Region{};
    };
    Region r = thumb();
    EXPECT_EQ(r.sx, 400);
    EXPECT_EQ(r.dx, 10 + 40);
    EXPECT_EQ(r.dw, 10);
    node->pressedLeft = 1;  // a drag with the pointer outside
    EXPECT_EQ(thumb().sx, 400);
    node->hovered = 1;
    EXPECT_EQ(thumb().sx, 420);
}

TEST_F(SliderKnob, MarkersLabelsKindsAndRedraws) {
    LogCapture log;
    auto marker = [](float position, int kind, const char* label) {
        MvNodeSliderMarker m;
        m.label = MvString(label);
        m.colour = MvColour{1, 0.5f, 0, 1};
        m.position = position;
        m.lineWidth = 1;
        m.kind = kind;
        return m;
    };
    const struct {
        float position;
        int line;      // nearest(198 x position)
        bool leftOfLine;
    } cases[] = {{0.6f, 119, true}, {0.5f, 99, false}, {0.2f, 40, false}};
    for (const auto& c : cases) {
        make({}, {{"width", "200"}, {"height", "30"}, {"cursorwidth", "10"}, {"cursorheight", "30"}});
        const MvNodeSliderMarker m = marker(c.position, 4, "12");
        node->setMarkers(&m, 1);
        node->draw(0.01);
        MvBitmapCanvas* canvas = node->getMarkerCanvas();
        ASSERT_NE(canvas, nullptr);
        EXPECT_GT(alphaAt(canvas, c.line, 2), 0) << c.position;     // the line, above the box
        EXPECT_GT(alphaAt(canvas, c.line, 28), 0) << c.position;
        const int left = alphaAt(canvas, c.line - 4, 7), right = alphaAt(canvas, c.line + 4, 7);
        EXPECT_EQ(left > 0, c.leftOfLine) << c.position;
        EXPECT_EQ(right > 0, !c.leftOfLine) << c.position;
    }
    // Kinds 32 and 128 are not drawn.
    make({}, {{"width", "200"}, {"height", "30"}, {"cursorwidth", "10"}, {"cursorheight", "30"}});
    const MvNodeSliderMarker hidden[] = {marker(0.3f, 32, "A"), marker(0.7f, 128, "B")};
    node->setMarkers(hidden, 2);
    node->draw(0.01);
    ASSERT_NE(node->getMarkerCanvas(), nullptr);
    std::vector<uint8_t> px(size_t(node->getMarkerCanvas()->getBufferLength()));
    node->getMarkerCanvas()->readPixels(0, 0, 200, 30, px.data());
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint8_t b) { return b == 0; }));

    // The same records every frame: drawn once; a change draws again.
    const MvNodeSliderMarker shown[] = {marker(0.3f, 4, "A"), marker(0.7f, 1, "B")};
    node->setMarkers(shown, 2);
    node->draw(0.01);
    const int redraws = node->getMarkerRedraws();
    for (int i = 0; i < 10; ++i) {
        node->setMarkers(shown, 2);
        node->draw(0.01);
    }
    EXPECT_EQ(node->getMarkerRedraws(), redraws);
    MvNodeSliderMarker moved[] = {shown[0], shown[1]};
    moved[1].position = 0.71f;
    node->setMarkers(moved, 2);
    node->draw(0.01);
    EXPECT_EQ(node->getMarkerRedraws(), redraws + 1);

    // A slider taller than wide draws no markers.
    make({}, {{"width", "20"}, {"height", "110"}, {"cursorwidth", "20"}, {"cursorheight", "10"}});
    node->setMarkers(shown, 2);
    node->draw(0.01);
    EXPECT_EQ(node->getMarkerCanvas(), nullptr);
}

TEST_F(SliderKnob, KnobPointerDrawnAsLineOrDot) {
    LogCapture log;
    // Radius 15 on a 40 x 40 knob at its minimum: the pointer points at 135 degrees.
    for (bool line : {true, false}) {
        make({{"isknob", "yes"}, {"radius", "15"}, {"cursorsize", "3"}, {"useline", line ? "yes" : "no"},
              {"linewidth", "2"}, {"cursorcolor", "#FFFFFF"}},
             {{"width", "40"}, {"height", "40"}});
        node->draw(0.01);
        MvBitmapCanvas* c = node->getCanvas();
        ASSERT_NE(c, nullptr);
        EXPECT_GT(alphaPolar(c, 40, 135, 13.5), 0) << line;
        EXPECT_EQ(alphaPolar(c, 40, 135, 8), 0) << line;
        EXPECT_EQ(alphaPolar(c, 40, 315, 13.5), 0) << line;
        if (line) {
            EXPECT_EQ(alphaPolar(c, 40, 135, 17.5), 0);  // the line ends at the radius
            EXPECT_EQ(alphaPolar(c, 40, 135 + 90, 15), 0);
        } else {
            EXPECT_GT(alphaPolar(c, 40, 135, 17.2), 0);  // a dot of radius 3 around the radius
            EXPECT_EQ(alphaPolar(c, 40, 135, 19.5), 0);
        }
    }
}

TEST_F(SliderKnob, KnobProgressPieAngles) {
    LogCapture log;
    // A 270-degree knob of 60 x 60: the ring runs from 135 degrees over the top to 45.
    const struct {
        int value;
        const char* symmetric;
        std::vector<double> lit, dark;
    } cases[] = {
        {0, "no", {}, {140, 180, 270, 0, 40, 90}},
        {50, "no", {140, 180, 265}, {275, 0, 40, 90}},
        {100, "no", {140, 180, 270, 0, 40}, {90, 60, 120}},
        {50, "yes", {}, {140, 180, 240, 300, 0, 40}},
        {100, "yes", {280, 0, 40}, {140, 180, 260, 90}},
        {0, "yes", {140, 180, 260}, {280, 0, 40, 90}},
    };
    for (const auto& c : cases) {
        make({{"isknob", "yes"}, {"selx", "300"}, {"sely", "0"}, {"selforcesymmetric", c.symmetric}},
             {{"width", "60"}, {"height", "60"}});
        node->setValue(c.value, false);
        node->draw(0.01);
        MvBitmapCanvas* mask = node->getMaskCanvas();
        ASSERT_NE(mask, nullptr);
        for (double a : c.lit) EXPECT_GT(alphaPolar(mask, 60, a, 22), 0) << c.value << " at " << a;
        for (double a : c.dark) EXPECT_EQ(alphaPolar(mask, 60, a, 22), 0) << c.value << " at " << a;
    }
    // An inner radius cuts the middle out (opaque black).
    make({{"isknob", "yes"}, {"selx", "300"}, {"sely", "0"}, {"innerradius", "10"}}, {{"width", "60"}, {"height", "60"}});
    node->setValue(100, false);
    node->draw(0.01);
    uint8_t p[4];
    node->getMaskCanvas()->readPixels(30, 25, 1, 1, p);
    EXPECT_EQ(p[0] + p[1] + p[2], 0);
    EXPECT_EQ(p[3], 255);
}

// The ring and the mask textures need a graphics context.
TEST_F(SliderKnob, KnobRingOnlyWithASelSpriteElsewhere) {
    GLTestContext gl;
    if (!gl.open(64, 64)) FAIL() << "no OpenGL 3.3 core context";
    make({{"isknob", "yes"}}, {{"width", "40"}, {"height", "40"}});  // sel defaults to the position
    node->setValue(50, false);
    skin->regions.clear();
    node->draw(0.01);
    for (auto& r : skin->regions) EXPECT_NE(r.kind, 'm');
    make({{"isknob", "yes"}, {"selx", "300"}, {"sely", "0"}, {"progressmaskx", "200"}, {"progressmasky", "0"}},
         {{"width", "40"}, {"height", "40"}});
    node->setValue(50, false);
    skin->regions.clear();
    node->draw(0.01);
    int rings = 0;
    for (auto& r : skin->regions)
        if (r.kind == 'm') {
            ++rings;
            EXPECT_EQ(r.mask1, node->getMaskTexture());
            EXPECT_EQ(r.mask2, skin);
            EXPECT_EQ(r.sx, 300);
        }
    EXPECT_EQ(rings, 1);
    node->releaseGraphics();
    EXPECT_EQ(node->getMaskTexture(), nullptr);
    node->draw(0.01);
    EXPECT_NE(node->getMaskTexture(), nullptr);
    node.reset();
}

// ---- the overview copy and two threads --------------------------------------------------------

TEST_F(SliderKnob, OverviewIsACopyOfTheDecksCurve) {
    LogCapture log;
    TempDir dir;
    std::vector<std::string> paths;
    for (int t = 0; t < 2; ++t) {
        std::vector<int16_t> samples(size_t(44100) * (3 + t) * 2);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(9000 * std::sin(double(i) * 0.01));
        paths.push_back(dir.file("t" + std::to_string(t) + ".wav"));
        ASSERT_TRUE(decktest::writeWav(paths.back(), samples));
    }
    make({{"datacolor", "#FFFFFF"}}, {{"width", "200"}, {"height", "30"}, {"cursorwidth", "10"}, {"cursorheight", "30"}});
    CSoundSource deck(0, MvString("Deck 1"));
    ASSERT_TRUE(deck.LoadSong(MvString(paths[0].c_str()), false, nullptr));
    const float* first = nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        deck.LockWaveformData();
        if (deck.GetWaveformPointCount() > 0 && deck.envelopeReady.load()) {
            first = deck.GetWaveformEnvelope();
            node->setWaveform(first, deck.GetWaveformPointCount());
        }
        deck.UnlockWaveformData();
        if (first) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(first, nullptr);
    node->draw(0.01);
    // The deck frees that curve for the next track; a graphics release redraws the overview.
    ASSERT_TRUE(deck.LoadSong(MvString(paths[1].c_str()), false, nullptr));
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool replaced = false;
    while (!replaced && std::chrono::steady_clock::now() < later) {
        deck.LockWaveformData();
        replaced = deck.GetWaveformEnvelope() != first && deck.GetWaveformPointCount() > 0;
        deck.UnlockWaveformData();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(replaced);
    node->releaseGraphics();
    node->draw(0.01);
    MvBitmapCanvas* c = node->getCanvas();
    ASSERT_NE(c, nullptr);
    EXPECT_GT(alphaAt(c, 100, 15), 0);
    EXPECT_EQ(alphaAt(c, 0, 15), 0);
}

TEST_F(SliderKnob, MidiOnTheRenderThreadAndADragOnTheGuiThread) {
    LogCapture log;
    make({}, {{"width", "110"}, {"height", "20"}, {"cursorwidth", "10"}, {"cursorheight", "20"}});
    node->setRange(-100, 100, 0, false);
    const MvNodeSliderMarker m{MvString("1"), MvColour{1, 1, 1, 1}, 0.5f, 1, 4};
    std::atomic<bool> stop{false};
    std::atomic<int> outside{0};
    // Both threads call back: neither may touch the fixture's shared call record.
    const MvNodeCallback inRange = [](int v, int, int, MvDrawNode*) {
        if (v < -100 || v > 100) std::abort();
    };
    node->onPress = inRange;
    node->onRelease = inRange;
    node->onRightPress = inRange;
    std::thread render([&] {
        int i = 0;
        while (!stop.load()) {
            node->onEvent(mt_MIDI, 176, -1, -1, -1, -1, 0, 0, 7, i % 128, 32, 0);
            node->setValue((i * 7) % 201 - 100, false);
            node->setMarkers(&m, 1);
            node->draw(1.0 / 60);
            if (node->getValue() < -100 || node->getValue() > 100) ++outside;
            ++i;
        }
    });
    std::thread gui([&] {
        for (int round = 0; round < 200; ++round) {
            node->pressedLeft = 1;
            node->onEvent(mt_MOUSE_DOWN, 0, 50, 10, 0, -1, 0, -1, -1, -1, 32, -1);
            for (int x = 0; x <= 110; x += 10) node->onEvent(mt_MOUSE_MOVE, 0, float(x), 10, 0, -1, 0, -1, -1, -1, 32, -1);
            node->pressedLeft = 0;
            node->onEvent(mt_MOUSE_UP, 0, 110, 10, 0, -1, 0, -1, -1, -1, 32, -1);
        }
    });
    gui.join();
    stop = true;
    render.join();
    EXPECT_EQ(outside.load(), 0);
    // The last input applied wins.
    node->onEvent(mt_MIDI, 176, -1, -1, -1, -1, 0, 0, 7, 127, 32, 0);
    EXPECT_EQ(node->getValue(), 100);
    EXPECT_EQ(node->getThumbOffset(), 100);
}

TEST_F(SliderKnob, ValuesSetWhileTheSkinLoadsSeeOneGeometry) {
    // The shell's worker sets values (a sampler's content at start-up) while the GUI
    // thread loads the skin again, with another size, thumb and sweep each time.
    const MvNodeCallback inRange = [](int v, int, int, MvDrawNode*) {
        if (v < 0 || v > 100) std::abort();
    };
    for (bool knob : {false, true}) {
        SCOPED_TRACE(knob ? "knob" : "slider");
        make({{"isknob", knob ? "yes" : "no"}});
        node->onPress = inRange;
        node->onRelease = inRange;
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            for (int i = 0; !stop.load(); ++i) {
                node->setValue(i % 101, false);
                node->onEvent(mt_MIDI, 176, -1, -1, -1, -1, 0, 0, 7, i % 128, 32, 0);
            }
        });
        for (int round = 0; round < 300; ++round) {
            const bool wide = round % 2 == 0;
            load({{"isknob", knob ? "yes" : "no"}, {"rotation", wide ? "360" : "270"}},
                 {{"width", wide ? "210" : "110"}, {"height", "20"}, {"cursorwidth", wide ? "10" : "30"},
                  {"cursorheight", "20"}});
        }
        stop = true;
        worker.join();
        // The last load's geometry (110 wide, a thumb of 30, a sweep of 270) places the
        // last value.
        node->setValue(40, false);
        if (knob) {
            EXPECT_DOUBLE_EQ(node->getAngle(), 108.0);
        } else {
            EXPECT_EQ(node->getThumbOffset(), 32);
        }
    }
}
