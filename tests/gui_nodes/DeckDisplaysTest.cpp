// The deck's small displays: the jog wheel (angles, drags, covers read on the cover
// worker), the level meter (table, timing, regions), the beat and position nodes, all
// drawn into a recording skin texture, and a cover shown under a real OpenGL context.
#include <GL/glew.h>

#include "common/MvAttributeList.h"
#include "common/MvStopwatch.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvCoverLoader.h"
#include "gui_nodes/MvNodeBeatDisplays.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodeVUMeter.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
// A skin texture that only records the regions drawn from it.
struct Region {
    char kind;  // 'r' drawRegion, 's' stretched, 'm' masked
    // Source rectangle, destination position and size, and rotation as passed; 'r' and 'm' draws
    // take no destination size, so their dw and dh repeat sw and sh.
    float sx, sy, sw, sh, dx, dy, dw, dh, rotation;
    // The first mask texture of a masked draw; null for the other two kinds.
    MvTexture* mask1;
};
// Every drawing override does nothing or reports success, so nodes can draw without a GPU; only
// the three region calls leave a trace, appended in call order.
class RecordingTexture : public MvTexture {
public:
    RecordingTexture() : MvTexture(0, 1.0f) {}
    int initDrawToTexture(int, int, int) override { return 1; }
    // Keeps only the size handed in, so later reads of width and height match the data without
    // storing any pixels.
    int initWithOrRefreshData(const uint8_t*, int w, int h, int, bool) override {
        width = w;
        height = h;
        return 1;
    }
    void draw(float, float, float, float, float, float, bool, bool) override {}
    void drawRegion(float sx, float sy, float sw, float sh, float dx, float dy, int, float, float, float rot, float,
                    bool) override {
        regions.push_back({'r', sx, sy, sw, sh, dx, dy, sw, sh, rot, nullptr});
    }
    void drawRegionStretched(float sx, float sy, float sw, float sh, float dx, float dy, float dw, float dh, int, int,
                             bool) override {
        // A negative destination size is taken as "same as the source", so dw and dh always hold a
        // real size; the meter test compares dw with sw on that basis.
        regions.push_back({'s', sx, sy, sw, sh, dx, dy, dw < 0 ? sw : dw, dh < 0 ? sh : dh, 0, nullptr});
    }
    void drawRegionMasked(float sx, float sy, float sw, float sh, float dx, float dy, MvTexture* m1, float, float,
                          MvTexture*, float, float, float, float, float rot) override {
        regions.push_back({'m', sx, sy, sw, sh, dx, dy, sw, sh, rot, m1});
    }
    int drawToTexture(bool) override { return 1; }
    // There is nothing to read back, so content requests fail.
    bool getContent(uint8_t*, int, int) override { return false; }
    int setShader(const char*, const char*) override { return 1; }
    void setMix(float) override {}
    void setTimes(float, float) override {}
    // Draw order is kept, so tests can index r[0], r[1] as the first and second region a node
    // drew.
    std::vector<Region> regions;
};

// Adds one entry per pair in the order given, keeping duplicate names; the caller owns the
// returned list.
std::unique_ptr<MvAttributeList> attrs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    auto a = std::make_unique<MvAttributeList>();
    for (auto& [n, v] : pairs) a->add(n, v);
    return a;
}

// Each test gets a fresh skin manager whose skin image is a RecordingTexture, so node draws can be
// inspected region by region.
struct Displays : ::testing::Test {
    void SetUp() override {
        // Registers the node classes, so the factory can build display nodes from their type
        // numbers.
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        // The fixture keeps only a plain pointer to this texture after handing it to the manager,
        // and uses it to read and clear the records.
        skin = new RecordingTexture;
        manager->setSkinImageTexture(skin);
        // calls is static and shared by every test through the callbacks, so it is emptied here to
        // keep one test's reports out of the next.
        calls.clear();
    }
    template <class T>
    std::unique_ptr<T> make(std::initializer_list<std::pair<const char*, const char*>> pairs) {
        auto node = std::make_unique<T>(manager.get(), nullptr, 1.0f, 9000, 0, -1);
        auto a = attrs(pairs);
        // These defaults go in after the caller's pairs, so they only take effect for positions
        // the caller left out.
        for (const char* name : {"posx", "posy", "upx", "upy"}) a->add(name, "0");  // the first of a name wins
        node->loadAttributes(a.get());
        // A hidden node draws nothing, as the jog wheel test shows, so every made node starts
        // visible.
        node->setVisible(true, false);
        return node;
    }
    std::vector<Region> drawn(MvDrawNode& node) {
        // Cleared first, so the result holds only the regions of this one draw.
        skin->regions.clear();
        node.draw(0.0);
        return skin->regions;
    }
    std::unique_ptr<MvSkinManager> manager;
    RecordingTexture* skin = nullptr;
    static inline std::vector<std::pair<int, int>> calls;  // value, x
    // press callbacks carry no position, so 0 is stored in place of x.
    static void press(int v, int, int, MvDrawNode*) { calls.push_back({v, 0}); }
    // The scratch callback keeps the pointer's x next to the value, so tests can check where a
    // drag was reported.
    static void scratch(int v, int x, int, int, int, int, MvDrawNode*) { calls.push_back({v, x}); }
};

bool send(MvDrawNode& node, int type, float x, float y, int button = 0) {
    // All event fields other than type, position and button are zero or -1; the result tells
    // whether the node took the event.
    return node.onEvent(type, 0, x, y, button, -1, 0, 0, 0, 0, 0, 0);
}

// A point on the circle of radius 40 around (50, 50) at an angle counter-clockwise from the right.
void onCircle(double degrees, float* x, float* y) {
    // Screen y grows downward, so y subtracts the sine to make angles turn counter-clockwise on
    // screen; 90 degrees gives (50, 10), the top of the circle.
    const double r = degrees * M_PI / 180.0;
    *x = float(50 + 40 * std::cos(r));
    *y = float(50 - 40 * std::sin(r));
}

// The fake counter counts nanoseconds, as advance converts seconds with 1e9.
std::atomic<int64_t> g_now{0};
int64_t fakeClock() { return g_now.load(); }
struct FakeClock {
    FakeClock() {
        // Starts at a nonzero reading, then routes every stopwatch read to g_now until the
        // destructor passes null back.
        g_now = 1'000'000'000;
        MvStopwatch::setCounterSource(&fakeClock);
    }
    ~FakeClock() { MvStopwatch::setCounterSource(nullptr); }
    void advance(double seconds) { g_now += int64_t(seconds * 1e9); }
};
}  // namespace

// Type numbers 11, 14, 16, 17, 18 and 21 must yield the meter, ring, jog wheel, beat lamps, beat
// difference and sequencer; each made node is deleted at the end of its own expectation.
TEST_F(Displays, FactoryMakesTheDisplayClasses) {
    // The caller owns what the factory makes.
    auto made = [&](int type, int id) {
        return std::unique_ptr<MvDrawNode>(manager->createNode(type, id, -1, nullptr, true));
    };
    EXPECT_NE(dynamic_cast<MvNodeVUMeter*>(made(11, 9100).get()), nullptr);
    EXPECT_NE(dynamic_cast<MvNodeRoundedProgress*>(made(14, 9101).get()), nullptr);
    EXPECT_NE(dynamic_cast<MvNodeJogWheel*>(made(16, 9102).get()), nullptr);
    EXPECT_NE(dynamic_cast<MvNodeBeatPos*>(made(17, 9103).get()), nullptr);
    EXPECT_NE(dynamic_cast<MvNodeBeatDiff*>(made(18, 9104).get()), nullptr);
    EXPECT_NE(dynamic_cast<MvNodeSequencerPos*>(made(21, 9105).get()), nullptr);
}

TEST_F(Displays, JogWheelAngles) {
    struct Case {
        double seconds;
        int rpm;
        const char* positions;
        double angle;
    } cases[] = {{0.9, 33, "-1", 180}, {0.45, 33, "4", 90}, {0.5, 33, "4", 90}, {0.0, 33, "-1", 0},
                 {1.0, 45, "-1", 270}, {2.0, 45, "-1", 180}, {0.5, 45, "8", 135}};
    for (const Case& c : cases) {
        auto wheel = make<MvNodeJogWheel>({{"width", "100"}, {"height", "100"}, {"positions", c.positions}});
        wheel->setRotation(c.seconds, c.rpm);
        EXPECT_NEAR(wheel->getAngle(), c.angle, 1e-6) << c.seconds << " s at " << c.rpm;
    }
}

// A drag on the wheel reports samples per angle; ten degrees is 1/36 turn, 0.05 s at 33⅓ rpm and
// 0.037 s at 45 rpm, which at 44100 samples a second give 2205 and 1633.
TEST_F(Displays, JogWheelDragReportsSamples) {
    for (int rpm : {33, 45}) {
        auto wheel = make<MvNodeJogWheel>({{"width", "100"}, {"height", "100"}});
        wheel->onRightPress = &scratch;
        wheel->onPress = &press;
        // Rotation is reset so the drag starts from a known angle at the chosen speed.
        wheel->setRotation(0, rpm);
        calls.clear();
        float x, y;
        onCircle(90, &x, &y);
        EXPECT_TRUE(send(*wheel, mt_MOUSE_DOWN, x, y));
        onCircle(80, &x, &y);  // 10 degrees clockwise
        EXPECT_TRUE(send(*wheel, mt_MOUSE_MOVE, x, y));
        onCircle(5, &x, &y);
        EXPECT_TRUE(send(*wheel, mt_MOUSE_MOVE, x, y));
        onCircle(355, &x, &y);  // across the 0/360 line, 10 more degrees
        EXPECT_TRUE(send(*wheel, mt_MOUSE_MOVE, x, y));
        onCircle(5, &x, &y);  // and back counter-clockwise
        EXPECT_TRUE(send(*wheel, mt_MOUSE_MOVE, x, y));
        // One record for the press and one for each of the four moves; the 75-degree move is not
        // checked.
        ASSERT_EQ(calls.size(), 5u);
        // The record left by the mouse down carries -1 rather than a sample count.
        EXPECT_EQ(calls[0].first, -1);
        const int ten = rpm == 33 ? 2205 : 1633;
        EXPECT_NEAR(calls[1].first, ten, 1);
        // Going from 5° to 355° is read as 10° clockwise rather than 350° back, so it reports the
        // same positive count as the first move.
        EXPECT_NEAR(calls[3].first, ten, 1);
        // The reverse move gives the same amount negated: clockwise is positive.
        EXPECT_NEAR(calls[4].first, -ten, 1);
        // The reported x is the pointer's x truncated: 50 + 40·cos 80° ≈ 56.9 gives 56.
        EXPECT_EQ(calls[1].second, int(50 + 40 * std::cos(80 * M_PI / 180)));
        send(*wheel, mt_MOUSE_UP, x, y);
        // Once the button is up, moves are no longer taken.
        EXPECT_FALSE(send(*wheel, mt_MOUSE_MOVE, x, y));  // no button held
    }
}

TEST_F(Displays, JogWheelDrawsPlatterAndDefaultPicture) {
    // With showartwork but no cover and no default picture, only the platter is drawn from upx, at
    // posx, turned by the wheel's angle.
    auto plain = make<MvNodeJogWheel>({{"posx", "5"}, {"posy", "6"}, {"width", "100"}, {"height", "100"},
                                       {"upx", "200"}, {"upy", "0"}, {"showartwork", "true"}});
    plain->setRotation(0.9, 33);
    auto r = drawn(*plain);
    ASSERT_EQ(r.size(), 1u);  // no cover, no default picture: the platter only
    EXPECT_EQ(r[0].kind, 'r');
    EXPECT_FLOAT_EQ(r[0].sx, 200);
    EXPECT_FLOAT_EQ(r[0].dx, 5);
    // 0.9 s at 33⅓ rpm is half a turn, the 180° from the angle table.
    EXPECT_FLOAT_EQ(r[0].rotation, 180);

    // With a transparent wheel and a spinning default picture, the two regions are the default
    // picture and then the wheel from transparentwheelx/y; the plain platter at upx is not among
    // them.
    auto withDefault = make<MvNodeJogWheel>(
        {{"posx", "5"}, {"posy", "6"}, {"width", "100"}, {"height", "100"}, {"upx", "200"}, {"upy", "0"},
         {"transparentwheelx", "300"}, {"transparentwheely", "10"}, {"showartwork", "true"}, {"spinartwork", "true"},
         {"defimgx", "400"}, {"defimgy", "20"}});
    withDefault->setRotation(0.45, 33);
    r = drawn(*withDefault);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FLOAT_EQ(r[0].sx, 400);  // default picture, turning with the platter
    // spinartwork makes the default picture turn with the platter: 0.45 s at 33⅓ rpm is a quarter
    // turn.
    EXPECT_FLOAT_EQ(r[0].rotation, 90);
    EXPECT_FLOAT_EQ(r[1].sx, 300);
    EXPECT_FLOAT_EQ(r[1].sy, 10);

    withDefault->setVisible(false, false);
    // Hiding the node stops every region.
    EXPECT_TRUE(drawn(*withDefault).empty());
}

// The level table maps each of the 300 pixels to decibels; the checked points show jumps between
// pixels 99/100, 149/150 and 249/250.
TEST_F(Displays, MeterTableAndTargets) {
    auto m = make<MvNodeVUMeter>({{"width", "300"}, {"height", "20"}});
    ASSERT_EQ(m->getLength(), 300);
    struct {
        int pixel;
        float level;
    } table[] = {{0, -45}, {99, -10}, {100, -8.5f}, {149, -4}, {150, -3}, {249, 4}, {250, 5.5f}};
    for (auto& t : table) EXPECT_NEAR(m->getTableEntry(t.pixel), t.level, 1e-4) << t.pixel;
    m->setLevel(-22);
    EXPECT_EQ(m->getTargetLength(), 99);
    m->setLevel(-58);
    // A level below the table's lowest entry targets pixel 0.
    EXPECT_EQ(m->getTargetLength(), 0);
    m->setLevel(40);
    // A level above the top clamps to the last pixel, length minus one.
    EXPECT_EQ(m->getTargetLength(), 299);
}

// With a fake clock the bar's motion is exact: it rises the full length in a quarter second and
// falls it in one second.
TEST_F(Displays, MeterRisesFallsAndHoldsItsPeak) {
    FakeClock clock;
    auto m = make<MvNodeVUMeter>({{"width", "300"}, {"height", "20"}});
    m->setLevel(40);
    // The first level call only starts the timing, so the bar has not moved.
    EXPECT_EQ(m->getBarLength(), 0);  // the first call moves nothing
    clock.advance(0.125);
    m->setLevel(40);
    // 0.125 s at 300 pixels per quarter second is 150 pixels.
    EXPECT_NEAR(m->getBarLength(), 150, 1e-3);
    clock.advance(0.125);
    m->setLevel(40);
    // The second eighth second would reach 300, clamped to 299.
    EXPECT_NEAR(m->getBarLength(), 299, 1e-3);  // the end after a quarter second
    for (int i = 0; i < 3; ++i) {
        clock.advance(0.25);
        m->setLevel(-100);
    }
    // Falling at 300 pixels a second, three quarter-seconds take off 225.
    EXPECT_NEAR(m->getBarLength(), 299 - 225, 1e-3);
    clock.advance(0.25);
    m->setLevel(-100);
    EXPECT_EQ(m->getBarLength(), 0);  // down after one second
    EXPECT_NEAR(m->getPeakPosition(), 299, 1e-3);
    // The peak holds two seconds from the fall, then sinks at a fifth of the fall speed.
    auto peaky = make<MvNodeVUMeter>({{"width", "300"}, {"height", "20"}});
    peaky->setLevel(40);
    clock.advance(0.3);
    peaky->setLevel(40);
    // 0.3 s of rise reaches the top, and the peak marker sits there.
    ASSERT_NEAR(peaky->getPeakPosition(), 299, 1e-3);
    float last = 299;
    // Thirty steps of 0.1 s: the first twenty (two seconds) hold the peak; steps 21 and 22 are
    // unchecked, as the drop starts within them.
    for (int k = 1; k <= 30; ++k) {
        clock.advance(0.1);
        peaky->setLevel(-100);
        if (k <= 20) {
            EXPECT_NEAR(peaky->getPeakPosition(), 299, 1e-3) << k;
        } else if (k >= 23) {
            // From then on each 0.1 s takes 6 pixels: a fifth of 300 pixels a second.
            EXPECT_NEAR(last - peaky->getPeakPosition(), 6.0f, 1e-3) << k;  // 0.2 x 300 x 0.1
        }
        last = peaky->getPeakPosition();
    }
}

// With granularity 4 the bar and peak marker move in 4-pixel steps.
TEST_F(Displays, MeterGranularityAndFractions) {
    FakeClock clock;
    auto m = make<MvNodeVUMeter>({{"width", "300"}, {"height", "20"}, {"granularity", "4"}});
    auto r = drawn(*m);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FLOAT_EQ(r[0].sw, 4);  // an empty bar lights one step
    m->setLevel(40);
    // 0.0525 s at 1200 pixels a second is 63 pixels, shown as 60 and one lit step, 64 wide.
    clock.advance(0.0525);  // 63 pixels
    m->setLevel(40);
    r = drawn(*m);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FLOAT_EQ(r[0].sw, 60 + 4);
    EXPECT_FLOAT_EQ(r[1].sw, 4);
    // The second region is a 4-pixel step drawn at 60.
    EXPECT_FLOAT_EQ(r[1].dx, 60);

    // A meter set by fraction draws only the bar.
    auto f = make<MvNodeVUMeter>({{"width", "300"}, {"height", "20"}});
    f->setLevelFraction(0.5f);
    r = drawn(*f);
    ASSERT_EQ(r.size(), 1u);  // never a peak marker
    // The lit width is the fraction's pixel count plus one: 0.5 × 300 = 150 gives 151.
    EXPECT_FLOAT_EQ(r[0].sw, 151);
    for (float over : {1.5f, 1.0f, 1e9f}) {
        f->setLevelFraction(over);
        r = drawn(*f);
        ASSERT_EQ(r.size(), 1u);
        // Fractions of 1 and above, however large, stop at the bar's right edge.
        EXPECT_FLOAT_EQ(r[0].sx + r[0].sw, 300) << over;  // the whole bar and no more
    }
    // NaN and negative fractions count as empty and light one pixel.
    for (float none : {std::nanf(""), -3.0f}) {
        f->setLevelFraction(none);
        r = drawn(*f);
        EXPECT_FLOAT_EQ(r[0].sw, 1);
    }
}

// Each orientation of the same meter must light 151 pixels from the right end.
TEST_F(Displays, MeterRegionsOfTheFourOrientations) {
    struct Case {
        const char* w;
        const char* h;
        const char* reversed;
        Region lit;  // source x, y, w, h and destination x, y
    } cases[] = {
        {"300", "20", "false", {'s', 10 + 5, 20, 151, 20, 100 + 5, 200, 0, 0, 0, nullptr}},
        {"300", "20", "true", {'s', 10 + 300 - 150 - 5 - 1, 20, 151, 20, 100 + 300 - 150 - 5 - 1, 200, 0, 0, 0, nullptr}},
        {"20", "300", "false", {'s', 10, 20 + 300 - 150 - 5 - 1, 20, 151, 100, 200 + 300 - 150 - 5 - 1, 0, 0, 0, nullptr}},
        {"20", "300", "true", {'s', 10, 20 + 5, 20, 151, 100, 200 + 5, 0, 0, 0, nullptr}},
    };
    for (const Case& c : cases) {
        auto m = make<MvNodeVUMeter>({{"posx", "100"}, {"posy", "200"}, {"upx", "10"}, {"upy", "20"}, {"width", c.w},
                                      {"height", c.h}, {"reversed", c.reversed}, {"offsetbegin", "5"},
                                      {"offsetend", "-3"}});
        // offsetbegin 5 shortens the 300-pixel side to 295; offsetend -3 leaves it there.
        ASSERT_EQ(m->getLength(), 295);
        // 150/295 of a 295-pixel bar is 150 pixels, lit as 151.
        m->setLevelFraction(150.0f / 295.0f);
        auto r = drawn(*m);
        ASSERT_EQ(r.size(), 1u);
        const std::string at = std::string(c.w) + "x" + c.h + " reversed " + c.reversed;
        EXPECT_FLOAT_EQ(r[0].sx, c.lit.sx) << at;
        EXPECT_FLOAT_EQ(r[0].sy, c.lit.sy) << at;
        EXPECT_FLOAT_EQ(r[0].sw, c.lit.sw) << at;
        EXPECT_FLOAT_EQ(r[0].sh, c.lit.sh) << at;
        EXPECT_FLOAT_EQ(r[0].dx, c.lit.dx) << at;
        EXPECT_FLOAT_EQ(r[0].dy, c.lit.dy) << at;
        // Stretched draws keep the source size, so destination and source widths match.
        EXPECT_FLOAT_EQ(r[0].dw, r[0].sw);
    }
}

// Very long, tiny and zero-width meters keep every table entry finite and never draw outside their
// bar.
TEST_F(Displays, LongShortAndEmptyMetersStayInside) {
    FakeClock clock;
    for (const char* w : {"2000", "8", "3", "1", "0"}) {
        auto m = make<MvNodeVUMeter>({{"width", w}, {"height", "1"}});
        const int L = m->getLength();
        for (int i = 0; i < L; ++i) ASSERT_TRUE(std::isfinite(m->getTableEntry(i))) << w << " pixel " << i;
        for (float level : {40.0f, -100.0f, 0.0f, std::nanf("")}) {
            clock.advance(0.5);
            m->setLevel(level);
            // The displayed level must stay finite for every level, NaN included, unless the meter
            // has no length.
            EXPECT_TRUE(std::isfinite(m->getDisplayedLevel()) || L <= 0);
            for (auto& reg : drawn(*m)) {
                EXPECT_GE(reg.sx, 0) << w;
                // With upx 0, a source region within 0..L is within the bar.
                EXPECT_LE(reg.sx + reg.sw, float(L)) << w;
            }
        }
        if (L <= 0) {
            // A zero-length meter draws nothing.
            EXPECT_TRUE(drawn(*m).empty()) << w;
        }
    }
}

// The difference bar lights from its middle toward the side of the sign, clamped to half the
// 200-pixel width.
TEST_F(Displays, BeatDiffAndBeatLamps) {
    auto d = make<MvNodeBeatDiff>({{"posx", "10"}, {"posy", "0"}, {"upx", "10"}, {"upy", "0"}, {"width", "200"},
                                   {"height", "10"}, {"onx", "0"}, {"ony", "50"}});
    struct {
        float diff;
        float srcX, dstX, w;
    } diffs[] = {{-0.5f, 50, 60, 50}, {1.0f, 100, 110, 100}, {3.0f, 100, 110, 100}, {-7.0f, 0, 10, 100}};
    for (auto& c : diffs) {
        d->setDiff(c.diff);
        auto r = drawn(*d);
        ASSERT_EQ(r.size(), 1u) << c.diff;
        EXPECT_FLOAT_EQ(r[0].sx, c.srcX) << c.diff;
        EXPECT_FLOAT_EQ(r[0].dx, c.dstX) << c.diff;
        EXPECT_FLOAT_EQ(r[0].sw, c.w) << c.diff;
        // Every lit part comes from the onx/ony row.
        EXPECT_FLOAT_EQ(r[0].sy, 50);
    }
    // Zero and NaN light nothing.
    for (float none : {0.0f, std::nanf("")}) {
        d->setDiff(none);
        EXPECT_TRUE(drawn(*d).empty());
    }

    auto b = make<MvNodeBeatPos>({{"posx", "0"}, {"posy", "30"}, {"upx", "0"}, {"upy", "0"}, {"width", "100"},
                                  {"height", "10"}, {"onx", "0"}, {"ony", "40"}, {"elementwidth", "20"},
                                  {"firstelementoffset", "5"}});
    // Lamp 3 sits at firstelementoffset + 3 × elementwidth = 5 + 60 = 65 in both source and
    // screen.
    b->setBeat(3);
    auto r = drawn(*b);
    ASSERT_EQ(r.size(), 2u);  // background (sprite elsewhere) and the lamp
    EXPECT_FLOAT_EQ(r[1].sx, 65);
    EXPECT_FLOAT_EQ(r[1].dx, 65);
    EXPECT_FLOAT_EQ(r[1].sw, 20);
    // Beats -1 and 4 light no lamp; only the background is drawn.
    for (int none : {-1, 4}) {
        b->setBeat(none);
        EXPECT_EQ(drawn(*b).size(), 1u);
    }
    auto tall = make<MvNodeBeatPos>({{"width", "10"}, {"height", "100"}});
    // Without elementwidth, a 10 × 100 node gets 25, a quarter of its 100-pixel height.
    EXPECT_FLOAT_EQ(tall->elementWidth, 25);
}

// The ring draws into its own canvas; the three samples are its top-right, bottom-right and
// top-left quarters.
TEST_F(Displays, ProgressRingFillsClockwiseFromTheTop) {
    struct Case {
        float position;
        const char* positions;
        const char* offset;
        bool topRight, bottomRight, topLeft;
    } cases[] = {{0.25f, "-1", "0", true, false, false},  {0.49f, "4", "0", true, false, false},
                 {0.25f, "-1", "90", false, true, false}, {1.5f, "-1", "0", true, true, true},
                 {0.0f, "-1", "0", false, false, false},  {0.75f, "-1", "0", true, true, false}};
    for (const Case& c : cases) {
        auto p = make<MvNodeRoundedProgress>(
            {{"width", "40"}, {"height", "40"}, {"positions", c.positions}, {"offsetangle", c.offset}});
        p->setPosition(c.position);
        p->draw(0.0);
        ASSERT_NE(p->getCanvas(), nullptr);
        const uint8_t* px = p->getCanvas()->getPixels();
        // RGBA pixels, 40 per row, with alpha in the fourth byte; more than half opacity counts as
        // lit.
        auto lit = [&](int x, int y) { return px[(y * 40 + x) * 4 + 3] > 128; };
        const std::string at = std::to_string(c.position) + " positions " + c.positions + " offset " + c.offset;
        EXPECT_EQ(lit(30, 10), c.topRight) << at;
        EXPECT_EQ(lit(30, 30), c.bottomRight) << at;
        EXPECT_EQ(lit(10, 10), c.topLeft) << at;
    }
}

// Values are thousandths of a turn clockwise from the top.
TEST_F(Displays, ProgressRingClickValues) {
    auto p = make<MvNodeRoundedProgress>({{"width", "40"}, {"height", "40"}});
    p->onPress = &press;
    p->onRelease = &press;
    // The exact top reads as a full turn, 1000, while a pixel to its right is just past 0.
    EXPECT_EQ(p->valueAt(20, 0), 1000);
    const int slightlyRight = p->valueAt(21, 0);
    EXPECT_GT(slightlyRight, 0);
    EXPECT_LT(slightlyRight, 20);
    EXPECT_EQ(p->valueAt(40, 20), 250);
    EXPECT_EQ(p->valueAt(20, 40), 500);
    EXPECT_EQ(p->valueAt(0, 20), 750);
    EXPECT_TRUE(send(*p, mt_MOUSE_DOWN, 40, 20));
    // The release is at the left (750), yet reports the pressed 250.
    EXPECT_TRUE(send(*p, mt_MOUSE_UP, 0, 20));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, 250);
    EXPECT_EQ(calls[1].first, 250);  // the release reports the press
}

// Presses toggle sequencer cells; x 45 falls in cell 4, drawn at 40, so cells are 10 pixels wide
// in this 160-pixel row.
TEST_F(Displays, SequencerCellsToggleAndAreBounded) {
    auto s = make<MvNodeSequencerPos>({{"width", "160"}, {"height", "10"}, {"cellselectedx", "7"}});
    s->onPress = &press;
    EXPECT_TRUE(send(*s, mt_MOUSE_DOWN, 45, 5));
    EXPECT_TRUE(s->isCellSet(4));
    auto r = drawn(*s);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FLOAT_EQ(r[0].dx, 40);
    // The lit cell comes from cellselectedx.
    EXPECT_FLOAT_EQ(r[0].sx, 7);
    EXPECT_TRUE(send(*s, mt_MOUSE_DOWN, 45, 5));
    EXPECT_FALSE(s->isCellSet(4));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, 4);
    EXPECT_EQ(calls[1].first, 4);
    // A press outside the row is still taken but reports no cell.
    EXPECT_TRUE(send(*s, mt_MOUSE_DOWN, 170, 5));  // outside the row: no cell
    EXPECT_EQ(calls.size(), 2u);

    // The capture counts only this thread's lines, so the one line is the node's own about the
    // cell count.
    LogCapture log;
    auto big = make<MvNodeSequencerPos>({{"width", "10"}, {"height", "400"}, {"totalcells", "40"}});
    // 40 cells are clamped to 32.
    EXPECT_EQ(big->getTotalCells(), 32);
    // (The skin manager's browser reads the library on a thread of its own, which logs.)
    EXPECT_EQ(log.ownLines().size(), 1u);
    // In a 400-pixel column of 32 cells (12.5 pixels each), y 399 is the last cell, 31.
    EXPECT_TRUE(send(*big, mt_MOUSE_DOWN, 5, 399));
    EXPECT_TRUE(big->isCellSet(31));
    auto none = make<MvNodeSequencerPos>({{"width", "100"}, {"height", "10"}, {"totalcells", "0"}});
    // Zero cells become one.
    EXPECT_EQ(none->getTotalCells(), 1);
}

// ---- covers (real files, the cover worker, textures under OpenGL) ----

namespace {
std::atomic<bool> g_hookEntered{false};
std::atomic<bool> g_hookRelease{false};
std::atomic<bool> g_hookLeft{false};
// Runs as the cover decode hook: marks entry, waits for the test's release, then marks leaving.
void holdDecode() {
    // Clearing the left flag before signalling entry keeps a test that sees entry from reading a
    // leaving flag from an earlier decode.
    g_hookLeft = false;
    g_hookEntered = true;
    // Held until the test lets it go (the deadline only keeps a failed test from hanging):
    // the draws it checks meanwhile may take long on a busy machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!g_hookRelease && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_hookLeft = true;
}

// Adds an OpenGL context and real audio files to the display fixture.
struct Covers : Displays {
    void SetUp() override {
        // A fatal failure here ends SetUp and the test body is skipped, so no node is built
        // without a context.
        if (!gl.open(64, 64)) FAIL() << "no OpenGL 3.3 core context";
        Displays::SetUp();
        cover = dir.file("cover.png");
        mp3 = dir.file("with cover.mp3");
        other = dir.file("other.mp3");
        bare = dir.file("bare.mp3");
        // Fixtures: a 32 × 24 test picture, an mp3 carrying it as an ID3v2.3 picture, a copy under
        // another name, and an mp3 with no picture.
        ASSERT_TRUE(makeFixture(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=1 -frames:v 1 " + shellQuote(cover), cover));
        ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i sine=d=1 -i " + shellQuote(cover) +
                                    " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 " + shellQuote(mp3),
                                mp3));
        std::filesystem::copy_file(mp3, other);
        ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i sine=d=1 -c:a libmp3lame " + shellQuote(bare), bare));
    }
    void TearDown() override {
        // The hook is cleared so a held decode cannot reach later tests.
        setCoverDecodeHook(nullptr);
        if (manager) {
            // The skin texture and manager go while the GL context member is still open; deferred
            // GL objects are deleted last.
            manager->releaseSkinImageTexture();
            manager.reset();
        }
        deleteDeferredGLObjects();
    }
    GLTestContext gl;
    TempDir dir;
    std::string cover, mp3, other, bare;
};
}  // namespace

TEST_F(Covers, JogWheelShowsTheNewestCoverAndDropsItOnRelease) {
    auto wheel = make<MvNodeJogWheel>({{"posx", "0"}, {"posy", "0"}, {"width", "10"}, {"height", "10"},
                                       {"showartwork", "true"}, {"defimgx", "50"}, {"defimgy", "50"}});
    wheel->loadArtwork(MvString(mp3.c_str()));
    // Both loads come before any draw, so only the newer path must end up shown.
    wheel->loadArtwork(MvString(other.c_str()));  // before a draw: only this one shows
    ASSERT_TRUE(waitForCoverLoader(10000));
    // The loaded state is checked after a draw.
    auto r = drawn(*wheel);
    ASSERT_TRUE(wheel->isArtworkLoaded());
    EXPECT_EQ(wheel->getArtworkPath().toStdString(), other);
    ASSERT_NE(wheel->getArtworkTexture(), nullptr);
    EXPECT_EQ(wheel->getArtworkWidth(), 64);  // a tiny node decodes at 64 x 64
    EXPECT_EQ(wheel->getArtworkHeight(), 64);
    ASSERT_EQ(r.size(), 1u);  // the platter from the skin; the cover came from its own texture

    // Releasing graphics drops the cover, so the next draw falls back to the default picture.
    wheel->releaseGraphics();
    EXPECT_FALSE(wheel->isArtworkLoaded());
    r = drawn(*wheel);
    EXPECT_EQ(wheel->getArtworkTexture(), nullptr);
    ASSERT_EQ(r.size(), 2u);  // the default picture again
    EXPECT_FLOAT_EQ(r[0].sx, 50);

    // A file without a picture in its tags leaves the default picture in place.
    wheel->loadArtwork(MvString(bare.c_str()));  // no cover in the tags
    ASSERT_TRUE(waitForCoverLoader(10000));
    r = drawn(*wheel);
    EXPECT_FALSE(wheel->isArtworkLoaded());
    EXPECT_EQ(r.size(), 2u);
}

// A decode held on the cover worker must not block draws, and clearing the artwork meanwhile must
// discard its result.
TEST_F(Covers, ASlowDecodeDoesNotHoldTheDrawsAndClearingDropsIt) {
    auto wheel = make<MvNodeJogWheel>({{"width", "100"}, {"height", "100"}, {"showartwork", "true"}});
    g_hookEntered = false;
    g_hookRelease = false;
    setCoverDecodeHook(&holdDecode);
    wheel->loadArtwork(MvString(mp3.c_str()));
    while (!g_hookEntered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 20; ++i) drawn(*wheel);
    // The hook had not left when the twenty draws returned, so none of them waited on the decode.
    EXPECT_FALSE(g_hookLeft.load());  // every draw finished while the decode was held
    EXPECT_FALSE(wheel->isArtworkLoaded());
    // Cleared while the decode is still held, then released, so the late result arrives after the
    // clear.
    wheel->clearArtwork();
    g_hookRelease = true;
    ASSERT_TRUE(waitForCoverLoader(10000));
    drawn(*wheel);
    EXPECT_FALSE(wheel->isArtworkLoaded());
    EXPECT_EQ(wheel->getArtworkTexture(), nullptr);
    EXPECT_TRUE(wheel->getArtworkPath().isEmpty());
}

// ---- end to end: the pre-created deck nodes drawn by the skin manager ----

#include "gui/MvImageDecode.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvGLCanvas.h"

#include <wx/image.h>

#include <algorithm>

namespace {
std::vector<int> g_seeks;
void seek(int v, int, int, MvDrawNode*) { g_seeks.push_back(v); }

// Draws real nodes into pixels through the manager, from a skin image built here.
struct EndToEnd : ::testing::Test {
    static constexpr int kSide = 128;
    void SetUp() override {
        if (!gl.open(kSide, kSide)) FAIL() << "no OpenGL 3.3 core context";
        registerStandardNodeClasses();
        initImageHandlers();
        manager = std::make_unique<MvSkinManager>(nullptr);
        wxImage image(kSide, kSide);
        image.Clear(0);
        auto fill = [&](int x0, int y0, int w, int h, int r, int g, int b) {
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x) image.SetRGB(x, y, r, g, b);
        };
        // Source blocks: platter (0,64) 32 × 32, red then blue halves; lamps (64,0); meter
        // (64,16); ring (64,32).
        fill(0, 64, 16, 32, 255, 0, 0);   // platter: red left half
        fill(16, 64, 16, 32, 0, 0, 255);  // blue right half
        fill(64, 0, 32, 8, 0, 255, 0);    // lit lamps
        fill(64, 16, 32, 4, 255, 255, 0); // lit meter
        fill(64, 32, 24, 24, 255, 0, 255);  // ring, selected
        image.InitAlpha();
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) image.SetAlpha(x, y, x >= 64 && y >= 64 ? 0 : 255);  // see-through
        image.SaveFile(wxString::FromUTF8(dir.file("skin.png").c_str()), wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(manager->loadMainTexture(MvString(dir.file("skin.png").c_str())));
        manager->screenWidth = manager->screenHeight = kSide;
        manager->root->loadAttributes(
            attrs({{"posx", "0"}, {"posy", "0"}, {"width", "128"}, {"height", "128"}, {"upx", "-1"}, {"upy", "-1"}})
                .get());
    }
    void TearDown() override {
        // Nothing to undo if SetUp failed before the manager was made.
        if (!manager) return;
        manager->root->removeAllChildren(true);
        manager->releaseAllGraphics();
        manager.reset();
        deleteDeferredGLObjects();
    }
    MvDrawNode* place(const char* name, std::initializer_list<std::pair<const char*, const char*>> pairs) {
        // Deck nodes already exist in the manager; place looks one up by name, sets it up under
        // the root and makes it visible, or returns null with a failed expectation.
        MvDrawNode* n = manager->getNode(getNodeSlotByName(name, 0));
        EXPECT_NE(n, nullptr) << name;
        if (!n) return nullptr;
        n->loadAttributes(attrs(pairs).get());
        n->setParent(manager->root);
        n->setVisible(true, false);
        return n;
    }
    std::vector<uint8_t> frame() {
        // RGBA, kSide pixels per row, top row first, matching the flipped reads in the turning
        // test.
        std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
        EXPECT_TRUE(manager->drawSkinToPixels(kSide, kSide, px.data()));
        return px;
    }
    // Reads the colour of one pixel, ignoring alpha.
    static std::array<int, 3> at(const std::vector<uint8_t>& px, int x, int y) {
        const size_t i = (size_t(y) * kSide + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
    GLTestContext gl;
    TempDir dir;
    std::unique_ptr<MvSkinManager> manager;
};
}  // namespace

TEST_F(EndToEnd, DeckDisplaysDrawnByTheSkinManager) {
    using RGB = std::array<int, 3>;
    auto* wheel = dynamic_cast<MvNodeJogWheel*>(
        place("deck_wheel", {{"posx", "0"}, {"posy", "0"}, {"width", "32"}, {"height", "32"}, {"upx", "0"}, {"upy", "64"}}));
    auto* lamps = dynamic_cast<MvNodeBeatPos*>(
        place("deck_beatpos", {{"posx", "0"}, {"posy", "40"}, {"width", "32"}, {"height", "8"}, {"upx", "0"},
                               {"upy", "40"}, {"onx", "64"}, {"ony", "0"}, {"elementwidth", "8"}}));
    auto* ring = dynamic_cast<MvNodeRoundedProgress*>(
        place("deck_progress", {{"posx", "40"}, {"posy", "0"}, {"width", "24"}, {"height", "24"}, {"upx", "40"},
                                {"upy", "0"}, {"selx", "64"}, {"sely", "32"}}));
    ASSERT_TRUE(wheel && lamps && ring);
    // The meter lives on the stack with the root as parent, and is detached before it goes out of
    // scope, so the root's child list cleared in TearDown no longer holds it.
    MvNodeVUMeter meter(manager.get(), manager->root, 1.0f, 9000, 0, -1);
    meter.loadAttributes(
        attrs({{"posx", "0"}, {"posy", "56"}, {"width", "32"}, {"height", "4"}, {"upx", "64"}, {"upy", "16"}}).get());
    meter.setVisible(true, false);

    wheel->setRotation(0, 33);
    lamps->setBeat(2);
    // Half of the 32-pixel meter lights up from the left.
    meter.setLevelFraction(0.5f);
    // A quarter lights the ring's top-right quarter, sampled at (58,4); (44,20) is bottom left and
    // dark.
    ring->setPosition(0.25f);
    auto px = frame();
    EXPECT_EQ(at(px, 4, 16), (RGB{255, 0, 0}));
    EXPECT_EQ(at(px, 28, 16), (RGB{0, 0, 255}));
    EXPECT_EQ(at(px, 20, 44), (RGB{0, 255, 0}));  // lamp 2 (x 16..23)
    EXPECT_EQ(at(px, 4, 44), (RGB{0, 0, 0}));
    EXPECT_EQ(at(px, 28, 44), (RGB{0, 0, 0}));
    EXPECT_EQ(at(px, 8, 57), (RGB{255, 255, 0}));  // the lit half of the meter
    EXPECT_EQ(at(px, 26, 57), (RGB{0, 0, 0}));
    EXPECT_EQ(at(px, 58, 4), (RGB{255, 0, 255}));  // the ring's first quarter
    EXPECT_EQ(at(px, 44, 20), (RGB{0, 0, 0}));

    // 0.9 s at 33⅓ rpm is half a turn, so the colours swap sides.
    wheel->setRotation(0.9, 33);  // half a turn
    px = frame();
    EXPECT_EQ(at(px, 4, 16), (RGB{0, 0, 255}));
    EXPECT_EQ(at(px, 28, 16), (RGB{255, 0, 0}));

    ring->onPress = &seek;
    g_seeks.clear();
    // The ring spans x 40..63 and y 0..23, so (63,12) is level with its centre at the right edge:
    // a quarter turn, give or take a few thousandths.
    manager->onMouse(mt_MOUSE_DOWN, 63, 12, 0, true, 0, 0);  // the ring's right edge
    manager->onMouse(mt_MOUSE_UP, 63, 12, 0, false, 0, 0);
    ASSERT_EQ(g_seeks.size(), 1u);
    EXPECT_NEAR(g_seeks[0], 250, 5);
    meter.setParent(nullptr);
}

TEST_F(EndToEnd, CoverOfATaggedFileAppearsOnTheWheel) {
    using RGB = std::array<int, 3>;
    // A solid green 32 × 32 cover in an ID3v2.3 tagged mp3.
    const std::string cover = dir.file("green.png"), mp3 = dir.file("green cover.mp3");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i color=c=0x00FF00:size=32x32 -frames:v 1 " +
                                shellQuote(cover),
                            cover));
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i sine=d=1 -i " + shellQuote(cover) +
                                " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 " + shellQuote(mp3),
                            mp3));
    // The platter region is transparent in its middle so the cover shows through.
    auto* wheel = dynamic_cast<MvNodeJogWheel*>(
        place("deck_wheel", {{"posx", "64"}, {"posy", "64"}, {"width", "64"}, {"height", "64"}, {"upx", "64"},
                             {"upy", "64"}, {"showartwork", "true"}}));
    ASSERT_NE(wheel, nullptr);
    auto px = frame();
    // Before the cover loads, the transparent platter leaves the middle black.
    EXPECT_EQ(at(px, 96, 96), (RGB{0, 0, 0}));
    wheel->loadArtwork(MvString(mp3.c_str()));
    ASSERT_TRUE(waitForCoverLoader(10000));
    px = frame();
    EXPECT_TRUE(wheel->isArtworkLoaded());
    const RGB c = at(px, 96, 96);
    // Loose bounds on the green allow for scaling and compression of the cover.
    EXPECT_LT(c[0], 40);
    EXPECT_GT(c[1], 200);
    EXPECT_LT(c[2], 40);
}

// A turning wheel, as the render loop draws the skin (kept picture copied onto the
// window's framebuffer, which keeps what the last pass put there): once it turns, the
// kept picture is not drawn anew around it (the wheel and the lamps that lie over its
// corners are drawn over it each pass), every picture is what a whole draw shows, and
// after it stops it goes back into the kept picture.
TEST_F(EndToEnd, TurningWheelIsDrawnOverTheKeptPicture) {
    auto* wheel = dynamic_cast<MvNodeJogWheel*>(
        place("deck_wheel", {{"posx", "8"}, {"posy", "8"}, {"width", "32"}, {"height", "32"}, {"upx", "0"}, {"upy", "64"}}));
    auto* lamps = dynamic_cast<MvNodeBeatPos*>(
        place("deck_beatpos", {{"posx", "0"}, {"posy", "36"}, {"width", "32"}, {"height", "8"}, {"upx", "0"},
                               {"upy", "40"}, {"onx", "64"}, {"ony", "0"}, {"elementwidth", "8"}}));
    auto* ring = dynamic_cast<MvNodeRoundedProgress*>(
        place("deck_progress", {{"posx", "64"}, {"posy", "0"}, {"width", "24"}, {"height", "24"}, {"upx", "40"},
                                {"upy", "0"}, {"selx", "64"}, {"sely", "32"}}));
    ASSERT_TRUE(wheel && lamps && ring);
    lamps->setBeat(1);
    ring->setPosition(0.25f);
    // The lamps lie over the wheel's corners only when they come after it.
    wheel->zorder = 0;
    lamps->zorder = 1;
    manager->root->sortChildren();
    bool first = true;
    // keptPass draws the skin once into the window's framebuffer as the render loop does, returns
    // the pixels, and stores in work the counter differences of that pass alone.
    auto keptPass = [&](MvDrawCounters* work) {
        beginRenderPass();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kSide, kSide);
        // Only the first pass clears and asks for a full present; later passes keep what the
        // framebuffer already holds.
        if (first) {
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        setRetainedPresentRequired(first);
        setRetainedDestinationKept(!first);
        const MvDrawCounters before = drawCounters();
        beginDraw2D(1, kSide, kSide, 1.0f, &gl.device);
        manager->draw(0.0);
        endDraw2D(&gl.device, &gl.context);
        flushSpriteBatch();
        const MvDrawCounters after = drawCounters();
        // The retained flags return to their defaults after each pass.
        setRetainedPresentRequired(true);
        setRetainedDestinationKept(false);
        first = false;
        work->drawCalls = after.drawCalls - before.drawCalls;
        work->pixelsRedrawn = after.pixelsRedrawn - before.pixelsRedrawn;
        work->pixelsOverlaid = after.pixelsOverlaid - before.pixelsOverlaid;
        std::vector<uint8_t> px(size_t(kSide) * kSide * 4), flipped(px.size());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        const size_t row = size_t(kSide) * 4;
        for (int y = 0; y < kSide; ++y)
            std::copy_n(px.data() + size_t(kSide - 1 - y) * row, row, flipped.data() + size_t(y) * row);
        return flipped;
    };
    auto worstDifference = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int worst = 0;
        // The largest difference of any single channel between two pictures.
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        return worst;
    };
    MvDrawCounters work;
    wheel->setRotation(0, 33);
    keptPass(&work);
    // Turning: a few degrees a pass.
    for (int pass = 1; pass <= 12; ++pass) {
        SCOPED_TRACE(pass);
        // 0.05 s at 33⅓ rpm is 1/36 turn, 10° each pass.
        wheel->setRotation(pass * 0.05, 33);
        const auto out = keptPass(&work);
        // Each pass, kept picture plus overlay, must match a whole fresh draw to within one step
        // per channel.
        EXPECT_LE(worstDifference(out, frame()), 1);
        // From the second turning pass on, nothing of the kept picture is redrawn; at least the
        // wheel's 32 × 32 pixels are overlaid, but less than a quarter of the window.
        if (pass >= 2) {
            EXPECT_EQ(work.pixelsRedrawn, 0) << "the kept picture stands while the wheel turns";
            EXPECT_GE(work.pixelsOverlaid, 32 * 32);
            EXPECT_LT(work.pixelsOverlaid, kSide * kSide / 4);
        }
    }
    // Stopped: after a while it is part of the kept picture again, and nothing is drawn.
    int64_t rejoined = 0;
    // The hold lasts kMovingHoldPasses passes; four more give the wheel time to rejoin the kept
    // picture.
    for (int pass = 0; pass < MvDrawNode::kMovingHoldPasses + 4; ++pass) {
        const auto out = keptPass(&work);
        rejoined += work.pixelsRedrawn;
        if (pass == 0) {
            EXPECT_LE(worstDifference(out, frame()), 1);
        }
    }
    // Rejoining redraws some pixels into the kept picture at least once.
    EXPECT_GT(rejoined, 0);
    const auto out = keptPass(&work);
    EXPECT_EQ(work.pixelsRedrawn, 0);
    EXPECT_EQ(work.pixelsOverlaid, 0);
    // Once rejoined, a pass draws nothing at all, yet the window still shows the whole picture.
    EXPECT_EQ(work.drawCalls, 0);
    EXPECT_LE(worstDifference(out, frame()), 1);
}
