// Text labels (marquee on set elapsed times, alignment, wrapping, the test card, long
// titles) and the search box (typing, caret, boundaries, focus, limits, surrogate
// pairs), drawn on real cairo canvases; threads writing and drawing texts at once.
#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeEditText.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"
#include "support/ThisTestProgram.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
// A texture that draws nothing and reports success for setup and drawing calls, 256 by 256 in
// size. It lets the skin manager hold a skin image while nodes draw only onto their cairo
// canvases. getContent returns false, so no pixels can be read back from it.
class NullTexture : public MvTexture {
public:
    NullTexture() : MvTexture(0, 1.0f) { width = height = 256; }
    int initDrawToTexture(int, int, int) override { return 1; }
    int initWithOrRefreshData(const uint8_t*, int, int, int, bool) override { return 1; }
    void draw(float, float, float, float, float, float, bool, bool) override {}
    void drawRegion(float, float, float, float, float, float, int, float, float, float, float, bool) override {}
    void drawRegionStretched(float, float, float, float, float, float, float, float, int, int, bool) override {}
    void drawRegionMasked(float, float, float, float, float, float, MvTexture*, float, float, MvTexture*, float, float,
                          float, float, float) override {}
    int drawToTexture(bool) override { return 1; }
    bool getContent(uint8_t*, int, int) override { return false; }
    int setShader(const char*, const char*) override { return 1; }
    void setMix(float) override {}
    void setTimes(float, float) override {}
};

// Adds the pairs in the order given. make() relies on that order: the caller's pairs go in before
// the defaults it appends.
std::unique_ptr<MvAttributeList> attrs(std::initializer_list<std::pair<const char*, std::string>> pairs) {
    auto a = std::make_unique<MvAttributeList>();
    for (auto& [n, v] : pairs) a->add(n, v.c_str());
    return a;
}

// Each test gets a fresh skin manager with the empty skin texture and empty callback logs. presses
// and keys are static because the node callbacks are plain function pointers with no context, so
// they can only write to class-wide vectors.
struct Texts : ::testing::Test {
    void SetUp() override {
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        // Gives the manager a skin image before any node is built from it.
        manager->setSkinImageTexture(new NullTexture);
        // The static logs outlive each test, so they must be emptied here or one test's callbacks
        // would leak into the next.
        presses.clear();
        keys.clear();
    }
    template <class T>
    std::unique_ptr<T> make(std::initializer_list<std::pair<const char*, std::string>> pairs) {
        // Every node is built with the same constructor arguments and this test's manager. Only
        // the attributes differ between tests.
        auto node = std::make_unique<T>(manager.get(), nullptr, 1.0f, 9000, 0, -1);
        auto a = attrs(pairs);
        for (const char* name : {"posx", "posy"}) a->add(name, "0");  // the first of a name wins
        a->add("fontname", "DejaVu Sans");
        a->add("fontcolor", "#FFFFFF");
        // Fixing the font name means textWidth measures with the same face as the nodes. White
        // text on a transparent canvas makes ink detectable by alpha alone.
        node->loadAttributes(a.get());
        node->setVisible(true, false);
        return node;
    }
    // Rounds the measured width up to whole units, e.g. 71.3 becomes 72. The first test expects
    // the marquee's textWidth to equal this value exactly.
    static float textWidth(const char* text, float size = 12) {
        float w = 0, h = 0;
        measureTextSize(MvString(text), MvString("DejaVu Sans"), size, -1, &w, &h, 1.0f);
        return std::ceil(w);
    }
    std::unique_ptr<MvSkinManager> manager;
    static inline std::vector<int> presses;
    static inline std::vector<std::array<int, 2>> keys;
    // Both callbacks record only what the tests compare: the press value, or the key code with its
    // modifiers.
    static void pressed(int v, int, int, MvDrawNode*) { presses.push_back(v); }
    static void keyed(int key, int modifiers, MvDrawNode*) { keys.push_back({key, modifiers}); }
};

// Alpha of a canvas pixel.
int alphaAt(MvBitmapCanvas* c, int x, int y) {
    // Reads one pixel of four bytes, of which the fourth is taken as alpha.
    uint8_t p[4];
    c->readPixels(x, y, 1, 1, p);
    return p[3];
}
// Whether any pixel of a column range holds text (white on a transparent canvas).
bool inkIn(MvBitmapCanvas* c, int x0, int x1) {
    // Rows are counted in units: pixel height divided by the canvas scale. For example, 40 pixels
    // at scale 2 gives 20 rows, and at scale 1 every pixel row is checked.
    const int h = int(float(c->getPixelHeight()) / c->getScale());
    for (int x = x0; x < x1; ++x)
        for (int y = 0; y < h; ++y)
            if (alphaAt(c, x, y) > 100) return true;
    return false;
}
}  // namespace

// ---- text node -----------------------------------------------------------------

TEST_F(Texts, LineAsWideAsTheNodeStandsOneUnitWiderScrollsTwice) {
    // A node exactly as wide as the rounded text must not scroll. One unit narrower must scroll.
    const std::string title = "Marquee title";
    const float w = textWidth(title.c_str());
    auto fits = make<MvNodeText>({{"width", std::to_string(int(w))}, {"height", "20"}, {"transparent", "true"}});
    fits->setText(MvString(title.c_str()));
    fits->draw(0.0);
    EXPECT_FALSE(fits->getMarquee().scrolling);
    EXPECT_EQ(fits->getMarquee().textWidth, w);

    auto narrow = make<MvNodeText>({{"width", std::to_string(int(w) - 1)}, {"height", "20"}});
    narrow->setText(MvString(title.c_str()));
    narrow->draw(0.0);
    ASSERT_TRUE(narrow->getMarquee().scrolling);
    // 10 ms frames: one unit takes 20 ms at 50 units per second.
    float maxOffset = 0;
    // turns counts changes to a negative direction, returns counts changes back to a positive one.
    int turns = 0, returns = 0;
    // restStart holds the time a pause began, or -1 while none is running. longestRest keeps the
    // longest pause measured.
    double restStart = -1, longestRest = 0, t = 0;
    float lastDirection = 1;
    // 1000 frames simulate 10 seconds, enough for both passes and their pauses to finish.
    for (int frame = 0; frame < 1000; ++frame) {
        narrow->draw(0.01);
        t += 0.01;
        const auto m = narrow->getMarquee();
        maxOffset = std::max(maxOffset, m.offset);
        // lastDirection starts at 1, so a marquee that starts moving forward counts nothing until
        // its first turn.
        if (m.direction != lastDirection) {
            (m.direction < 0 ? turns : returns)++;
            lastDirection = m.direction;
        }
        // A pauseTimer of zero or more marks the marquee as resting.
        if (m.pauseTimer >= 0 && restStart < 0) restStart = t;
        if (m.pauseTimer < 0 && restStart >= 0) {
            longestRest = std::max(longestRest, t - restStart);
            restStart = -1;
        }
    }
    const auto end = narrow->getMarquee();
    // The overflow is a single unit, so the offset must peak at exactly 1.
    EXPECT_FLOAT_EQ(maxOffset, 1.0f);
    EXPECT_EQ(turns, 2);
    EXPECT_EQ(returns, 2);
    // After two full passes the marquee stops back at offset 0.
    EXPECT_EQ(end.passes, 2);
    EXPECT_EQ(end.offset, 0.0f);
    // The tolerance of 20 ms allows two frames of error in measuring the pause.
    EXPECT_NEAR(longestRest, 1.1, 0.02);

    // A click on the finished marquee grants one more pass, a click while it runs nothing.
    narrow->onPress = &pressed;
    // The click is handled and sets passes back to 1, leaving one pass to run.
    EXPECT_TRUE(narrow->onEvent(mt_MOUSE_DOWN, 0, 1, 1, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(narrow->getMarquee().passes, 1);
    // One frame starts the granted pass, so the next click lands on a running marquee.
    narrow->draw(0.01);
    narrow->onEvent(mt_MOUSE_DOWN, 0, 1, 1, 0, -1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(narrow->getMarquee().passes, 1);
    // Both clicks reach onPress with -1, whether or not the marquee was running.
    EXPECT_EQ(presses, (std::vector<int>{-1, -1}));
    // Five more seconds let the granted pass finish, bringing passes back to 2.
    for (int frame = 0; frame < 500; ++frame) narrow->draw(0.01);
    EXPECT_EQ(narrow->getMarquee().passes, 2);
}

TEST_F(Texts, SameTextKeepsTheMarqueeANewOneRestartsIt) {
    auto node = make<MvNodeText>({{"width", "30"}, {"height", "20"}});
    // At 30 units wide this title must scroll.
    node->setText(MvString("A rather long title that scrolls"));
    node->draw(0.0);
    // 0.2 seconds of frames move the offset past 5 units.
    for (int i = 0; i < 20; ++i) node->draw(0.01);
    const float offset = node->getMarquee().offset;
    EXPECT_GT(offset, 5.0f);
    const int redraws = node->getRedraws();
    // Setting identical text keeps both the offset and the redraw count. A different text resets
    // the offset to 0 and costs exactly one redraw.
    node->setText(MvString("A rather long title that scrolls"));
    node->draw(0.0);
    EXPECT_EQ(node->getMarquee().offset, offset);
    EXPECT_EQ(node->getRedraws(), redraws);
    node->setText(MvString("Another long title that scrolls"));
    node->draw(0.0);
    EXPECT_EQ(node->getMarquee().offset, 0.0f);
    EXPECT_EQ(node->getRedraws(), redraws + 1);
}

TEST_F(Texts, AlignmentPlacesTheLineAndMultiLineWraps) {
    const float w = textWidth("Mid");
    // With the default alignment the text sits at the node's own position.
    auto topLeft = make<MvNodeText>({{"posx", "10"}, {"posy", "20"}, {"width", "100"}, {"height", "40"}});
    topLeft->setText(MvString("Mid"));
    topLeft->draw(0.0);
    EXPECT_EQ(topLeft->getMarquee().textX, 10.0f);
    EXPECT_EQ(topLeft->getMarquee().textY, 20.0f);

    auto centred = make<MvNodeText>(
        {{"posx", "10"}, {"posy", "20"}, {"width", "100"}, {"height", "40"}, {"fontalign", "center"}});
    centred->setText(MvString("Mid"));
    centred->draw(0.0);
    const auto m = centred->getMarquee();
    // Centring splits the spare room. For example, a 20-unit word in 100 units gives 10 + 40 = 50.
    // Vertical centring uses the measured text height the same way.
    EXPECT_FLOAT_EQ(m.textX, 10 + (100 - w) / 2);
    EXPECT_FLOAT_EQ(m.textY, 20 + (40 - m.textHeight) / 2);

    // A multiline node wraps instead of scrolling, so its strip spans the full width from 0 even
    // with centred alignment.
    auto wrapped = make<MvNodeText>({{"width", "60"}, {"height", "60"}, {"multiline", "true"},
                                     {"fontalign", "center"}, {"transparent", "true"}});
    wrapped->setText(MvString("one two three four five six"));
    wrapped->draw(0.0);
    // 2.5 seconds of frames, long enough that any scrolling would have started.
    for (int i = 0; i < 50; ++i) wrapped->draw(0.05);
    const auto mw = wrapped->getMarquee();
    EXPECT_FALSE(mw.scrolling);
    EXPECT_EQ(mw.textX, 0.0f);
    EXPECT_EQ(mw.textWidth, 60.0f);
    MvBitmapCanvas* c = wrapped->getCanvas();
    ASSERT_NE(c, nullptr);
    // Wrapped onto several lines from the left: ink in the first rows and lower down.
    int inkedRows = 0;
    // Counts rows with any ink in the box. More than 25 of 60 rows cannot come from one line of
    // 12-unit text.
    for (int y = 0; y < 60; ++y) {
        bool any = false;
        for (int x = 0; x < 60 && !any; ++x) any = alphaAt(c, x, y) > 100;
        inkedRows += any;
    }
    EXPECT_GT(inkedRows, 25);
    EXPECT_TRUE(inkIn(c, 0, 4));
}

// With testalign the canvas becomes a test card sized from a fixed string in Arial 24: four of its
// widths wide and five of its heights tall, whatever text was set.
TEST_F(Texts, TestCardShowsWhateverTheText) {
    auto node = make<MvNodeText>({{"width", "50"}, {"height", "20"}, {"testalign", "true"}});
    node->setText(MvString("ignored"));
    node->draw(0.0);
    MvBitmapCanvas* c = node->getCanvas();
    ASSERT_NE(c, nullptr);
    float tw = 0, th = 0;
    measureTextSize(MvString("Text pt. test (normal)"), MvString("Arial"), 24, 2, &tw, &th, 1.0f);
    EXPECT_EQ(c->getPixelWidth(), int(tw * 4));
    EXPECT_EQ(c->getPixelHeight(), int(th * 5));
    uint8_t p[4];
    c->readPixels(1, int(th * 1.5f), 1, 1, p);  // between the top and the middle lines: red over black
    // Index 2 is read as red and index 1 as green, so the pixel must be opaque, strongly red and
    // nearly without green.
    EXPECT_EQ(p[3], 255);
    EXPECT_GT(p[2], 100);
    EXPECT_LT(p[1], 20);
}

TEST_F(Texts, StandingTextSitsOnWholeUnitsAndALongTitleShowsItsStart) {
    // The odd width and height let a centred position fall on a half unit, e.g. (101 - 8) / 2 =
    // 46.5. The test expects textX to keep such a fraction.
    auto node = make<MvNodeText>({{"posx", "10"}, {"width", "101"}, {"height", "31"}, {"fontalign", "center"}});
    node->setText(MvString("x"));
    node->draw(0.0);
    const auto m = node->getMarquee();
    EXPECT_NE(m.textX, std::floor(m.textX));  // half units before drawing, whole ones when drawn

    std::string title;
    while (title.size() < 5000) title += "Very long title ";
    auto longTitle = make<MvNodeText>({{"width", "200"}, {"height", "20"}, {"transparent", "true"}});
    longTitle->setText(MvString(title.c_str()));
    longTitle->draw(0.0);
    MvBitmapCanvas* c = longTitle->getCanvas();
    ASSERT_NE(c, nullptr);
    // The canvas never exceeds kMaxCanvasPixels. The marquee takes that cap as the text width and
    // still scrolls over it.
    EXPECT_LE(c->getPixelWidth(), MvNodeText::kMaxCanvasPixels);
    EXPECT_EQ(longTitle->getMarquee().textWidth, float(MvNodeText::kMaxCanvasPixels));
    EXPECT_TRUE(longTitle->getMarquee().scrolling);
    EXPECT_TRUE(inkIn(c, 0, 10));  // "V" at the start
}

TEST_F(Texts, ClicksAndReleasesReachTheirCallbacks) {
    auto node = make<MvNodeText>({{"width", "100"}, {"height", "20"}});
    // All four callbacks share one recorder, so presses counts every call that reaches any of
    // them.
    node->onPress = node->onRelease = node->onRightPress = node->onRightRelease = &pressed;
    node->setEnabled(false, false);  // not tested by the node
    // Of the four mouse events, all are handled but only two reach a callback. The key event is
    // refused.
    EXPECT_TRUE(node->onEvent(mt_MOUSE_DOWN, 0, 1, 1, 1, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(node->onEvent(mt_MOUSE_UP, 0, 1, 1, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(node->onEvent(mt_MOUSE_DOWN, 0, 1, 1, 2, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(node->onEvent(mt_MOUSE_MOVE, 0, 1, 1, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(node->onEvent(mt_KEY, 0, 1, 1, 0, 65, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(presses.size(), 2u);
}

// ---- edit node -----------------------------------------------------------------

namespace {
// Sends a key event with the code and modifiers and expects the node to handle it. Keys that
// change nothing, such as F5 or Insert, must still be handled.
void key(MvDrawNode& node, int code, int modifiers = 0) {
    EXPECT_TRUE(node.onEvent(mt_KEY, 0, 0, 0, -1, code, modifiers, 0, 0, 0, 0, 0));
}
// Sends one key event per byte, so it only suits single-byte characters.
void type(MvDrawNode& node, const char* text) {
    for (const char* p = text; *p; ++p) key(node, *p);
}
}  // namespace

TEST_F(Texts, TypingReportsEveryEditAndMovesTheCaret) {
    auto edit = make<MvNodeEditText>({{"width", "200"}, {"height", "20"}});
    edit->setText(MvString(""));
    edit->onPress = &pressed;
    // Gaining focus reports 16 once.
    edit->onEvent(mt_FOCUS_IN, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 2);
    EXPECT_EQ(presses, (std::vector<int>{16}));
    presses.clear();
    type(*edit, "ab");
    // Each typed character reports 1 and then 2, so two characters give four values.
    EXPECT_EQ(presses, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(edit->getCaret(), 2);
    EXPECT_EQ(edit->getText().toStdString(), "ab");

    presses.clear();
    // Neither Delete at the end nor Backspace at the start changes the text or reports anything.
    // Home then leaves the caret at 0.
    key(*edit, 7181);  // Delete at the end
    key(*edit, 7175);  // Home
    key(*edit, 7180);  // Backspace at the start
    EXPECT_TRUE(presses.empty());
    EXPECT_EQ(edit->getText().toStdString(), "ab");
    // Delete at the start removes the "a" after the caret.
    key(*edit, 7181);
    EXPECT_EQ(edit->getText().toStdString(), "b");
    // Typing inserts at the caret and moves it past the new character.
    key(*edit, 'x');
    EXPECT_EQ(edit->getText().toStdString(), "xb");
    EXPECT_EQ(edit->getCaret(), 1);
    // These keys are handled but leave the text as it was.
    key(*edit, 1);     // Ctrl-A
    key(*edit, 7273);  // F5
    key(*edit, 7182);  // Insert
    EXPECT_EQ(edit->getText().toStdString(), "xb");

    // The forwarded keys reach onRelease with their modifiers unchanged and do not edit the text.
    edit->onRelease = &keyed;
    const int forwarded[] = {7171, 7172, 7177, 7178, 7179};
    for (int code : forwarded) key(*edit, code, 5);
    ASSERT_EQ(keys.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(keys[i], (std::array<int, 2>{forwarded[i], 5}));
    EXPECT_EQ(edit->getText().toStdString(), "xb");
}

TEST_F(Texts, ClickPutsTheCaretOnTheNearestBoundary) {
    auto edit = make<MvNodeEditText>({{"width", "200"}, {"height", "20"}});
    edit->setText(MvString("WiW"));
    // getCaretX gives the horizontal position of a character boundary. "WiW" spaces boundaries 1
    // and 2 apart by the narrow "i".
    const float b1 = edit->getCaretX(1), b2 = edit->getCaretX(2);
    ASSERT_GT(b2, b1);
    // Clicks at y 5 and returns the caret the click left.
    auto click = [&](float x) {
        edit->onEvent(mt_MOUSE_DOWN, 0, x, 5, 0, -1, 0, 0, 0, 0, 0, 0);
        return edit->getCaret();
    };
    // A click left of the text lands on boundary 0, one far to the right on the end, 3.
    EXPECT_EQ(click(-5), 0);
    // A tie goes to the right boundary. For example, with boundaries at 10 and 20, a click at 15
    // gives 2 and one at 14.75 gives 1.
    EXPECT_EQ(click((b1 + b2) / 2), 2);  // exactly halfway: the right one
    EXPECT_EQ(click((b1 + b2) / 2 - 0.25f), 1);
    EXPECT_EQ(click(1000), 3);
    // A click also switches the caret on.
    EXPECT_TRUE(edit->isCaretOn());
}

TEST_F(Texts, SetTextReportsOnlyChangesAndFocusShowsOrHidesTheCaret) {
    auto edit = make<MvNodeEditText>({{"width", "200"}, {"height", "20"}, {"transparent", "true"}});
    edit->onPress = &pressed;
    // The first text ever set is not reported.
    edit->setText(MvString("text"));  // the node's own first text
    EXPECT_TRUE(presses.empty());
    // Later changes report 2 and put the caret at the end, 5 for "house".
    edit->setText(MvString("house"));
    EXPECT_EQ(presses, (std::vector<int>{2}));
    EXPECT_EQ(edit->getCaret(), 5);

    // A click at x 0 moves the caret to the start.
    edit->onEvent(mt_MOUSE_DOWN, 0, 0, 5, 0, -1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(edit->getCaret(), 0);
    // Losing focus hides the caret, and drawing then leaves no ink in the first column.
    edit->onEvent(mt_FOCUS_OUT, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 3);
    EXPECT_FALSE(edit->isCaretOn());
    edit->draw(0.0);
    MvBitmapCanvas* c = edit->getCanvas();
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(inkIn(c, 0, 1));  // no caret at the start
    // Ten seconds of frames without focus never blink the caret on.
    for (int i = 0; i < 10; ++i) edit->draw(1.0);  // no blinking without the focus
    EXPECT_FALSE(edit->isCaretOn());

    // Regaining focus moves the caret back to the end, not to where the click had left it, and
    // shows it.
    edit->onEvent(mt_FOCUS_IN, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 3);
    EXPECT_EQ(edit->getCaret(), 5);
    EXPECT_TRUE(edit->isCaretOn());
    edit->draw(0.0);
    // Reads the row in the middle of the 20-unit box at the rounded caret position.
    const int x = int(std::nearbyint(edit->getCaretX(5)));
    uint8_t p[4];
    c->readPixels(x, 10, 1, 1, p);
    EXPECT_GT(p[3], 100);  // the caret line
    // Just over one blink period turns the caret off.
    edit->draw(edit->getBlinkPeriod() + 0.01);
    EXPECT_FALSE(edit->isCaretOn());  // blinked off
    // Only these three values are reported across setText, the click and both focus changes. 16
    // matches what focus in reported in the typing test.
    EXPECT_EQ(presses, (std::vector<int>{2, 32, 16}));
}

TEST_F(Texts, LongTextKeepsItsEndAndTheCaretVisible) {
    auto edit = make<MvNodeEditText>({{"posx", "30"}, {"width", "60"}, {"height", "20"}, {"transparent", "true"},
                                      {"fontalign", "center"}});
    // Focus is given before and after the text is set. The caret ends at the end of the text.
    edit->onEvent(mt_FOCUS_IN, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0);
    edit->setText(MvString("a search text much wider than the box"));
    edit->onEvent(mt_FOCUS_IN, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0);
    edit->draw(0.0);
    float sx, sy, tw;
    // The strip starts at posx even with centred alignment, because the text is wider than the
    // 60-unit box.
    edit->getStrip(&sx, &sy, &tw);
    EXPECT_EQ(sx, 30.0f);
    EXPECT_GT(tw, 60.0f);
    MvBitmapCanvas* c = edit->getCanvas();
    ASSERT_NE(c, nullptr);
    // The caret at the end sits inside the box, near its right edge.
    const float caret = std::nearbyint(edit->getCaretX(edit->getCaret())) + (60 - tw);
    EXPECT_GT(caret, 40.0f);
    EXPECT_LT(caret, 60.0f);
    uint8_t p[4];
    c->readPixels(int(caret), 2, 1, 1, p);
    EXPECT_GT(p[3], 100);
}

TEST_F(Texts, TextIsHeldTo255UnitsOnCharacterBoundaries) {
    auto edit = make<MvNodeEditText>({{"width", "200"}, {"height", "20"}});
    edit->setText(MvString(""));
    edit->onPress = &pressed;
    // 300 keys are sent. Only the first 255 fit.
    for (int i = 0; i < 300; ++i) key(*edit, 'a' + i % 26);
    EXPECT_EQ(edit->getText().length(), 255);
    // Two reports per accepted character give 510, so rejected keys report nothing.
    EXPECT_EQ(presses.size(), 2u * 255u);
    EXPECT_EQ(edit->getCaret(), 255);
    // Backspace frees one unit, leaving 254. The emoji needs a surrogate pair of two units, which
    // would make 256, so it is refused whole.
    key(*edit, 7180);
    key(*edit, 0x1F600);  // two units do not fit into one
    EXPECT_EQ(edit->getText().length(), 254);

    // Text set from outside is cut to 255 units as well.
    edit->setText(MvString(std::string(1000, 'z').c_str()));
    EXPECT_EQ(edit->getText().length(), 255);
    // A pair across the limit is left out whole.
    std::u16string pairs;
    // 200 pairs are 400 units. 127 pairs fill 254 units, and the 128th would straddle the limit,
    // so it is dropped and the length stays 254.
    for (int i = 0; i < 200; ++i) pairs += u"\xD83D\xDE00";
    edit->setText(MvString(pairs.c_str()));
    EXPECT_EQ(edit->getText().length(), 254);
}

TEST_F(Texts, SurrogatePairIsOneCharacterForTheCaret) {
    auto edit = make<MvNodeEditText>({{"width", "200"}, {"height", "20"}});
    edit->setText(MvString("ab"));
    // Home, then one step right, leaves the caret between "a" and "b".
    key(*edit, 7175);
    key(*edit, 7170);  // after "a"
    // The pair goes in after "a": four units, with the caret after both halves at 3.
    key(*edit, 0x1F600);
    EXPECT_EQ(edit->getText().length(), 4);
    EXPECT_EQ(edit->getCaret(), 3);
    // One step left jumps over the whole pair, back to 1. One step right jumps over it again to 3.
    key(*edit, 7169);
    EXPECT_EQ(edit->getCaret(), 1);
    key(*edit, 7170);
    EXPECT_EQ(edit->getCaret(), 3);
    // Both halves of the pair share one position, so a click can never land between them.
    EXPECT_EQ(edit->getCaretX(2), edit->getCaretX(1));  // no boundary inside the pair
    // A click just right of boundary 1 lands on 1, the nearest real boundary.
    edit->onEvent(mt_MOUSE_DOWN, 0, edit->getCaretX(1) + 0.1f, 5, 0, -1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(edit->getCaret(), 1);
    // Delete removes both units of the pair. Inserting a pair and pressing Backspace removes it
    // whole too, and the caret returns to 1.
    key(*edit, 7181);
    EXPECT_EQ(edit->getText().toStdString(), "ab");
    key(*edit, 0x1F600);
    key(*edit, 7180);
    EXPECT_EQ(edit->getText().toStdString(), "ab");
    EXPECT_EQ(edit->getCaret(), 1);
}

TEST_F(Texts, FirstClickOnAnUnfocusedBoxLeavesTheCaretAtTheEnd) {
    // Uses the manager's own search node instead of make(), so the manager's mouse routing and
    // focus apply to it.
    auto* search = manager->getNode(getNodeSlotByName("et_search", -1));
    auto* edit = dynamic_cast<MvNodeEditText*>(search);
    ASSERT_NE(edit, nullptr);
    // The root spans 400 by 100 from the origin. The box sits inside it at (10, 10), so a click at
    // (10.5, 15) hits its left edge.
    manager->root->loadAttributes(attrs({{"posx", "0"}, {"posy", "0"}, {"width", "400"}, {"height", "100"}}).get());
    manager->root->setVisible(true, false);
    edit->loadAttributes(attrs({{"posx", "10"}, {"posy", "10"}, {"width", "200"}, {"height", "20"}}).get());
    edit->setParent(manager->root);
    edit->setVisible(true, false);
    edit->setText(MvString("techno"));
    // The first click focuses the box and leaves the caret at the end, 6 for "techno", despite the
    // click position.
    manager->onMouse(mt_MOUSE_DOWN, 10.5f, 15, 0, false, 0, 0);
    manager->onMouse(mt_MOUSE_UP, 10.5f, 15, 0, false, 0, 0);
    EXPECT_EQ(manager->getFocusedNode(), edit);
    EXPECT_EQ(edit->getCaret(), 6);
    // A click on the box once it has focus puts the caret at the nearest boundary, the start.
    manager->onMouse(mt_MOUSE_DOWN, 10.5f, 15, 0, false, 0, 0);
    manager->onMouse(mt_MOUSE_UP, 10.5f, 15, 0, false, 0, 0);
    EXPECT_EQ(edit->getCaret(), 0);
    // Takes the shared node out of the root again, so it does not stay parented after the test.
    edit->setParent(nullptr);
}

TEST_F(Texts, WritersOnTwoThreadsAndTheDrawTogether) {
    auto text = make<MvNodeText>({{"width", "80"}, {"height", "20"}});
    auto edit = make<MvNodeEditText>({{"width", "80"}, {"height", "20"}});
    // The main thread sets this flag and the render thread reads it, so that thread stops looping.
    std::atomic<bool> stop{false};
    // Sets texts and draws both nodes continually while the main thread writes, types and clicks
    // on the same nodes.
    std::thread render([&] {
        for (int i = 0; !stop.load(); ++i) {
            text->setText(MvString(("Title " + std::to_string(i % 7)).c_str()));
            edit->setText(MvString(i % 50 == 0 ? "reset" : "reset"));
            text->draw(0.016);
            edit->draw(0.016);
        }
    });
    for (int i = 0; i < 300; ++i) {
        text->setText(MvString(("Click " + std::to_string(i)).c_str()));
        key(*edit, 'a' + i % 26);
        // Every 40th step empties the search box, starting with the first.
        if (i % 40 == 0) edit->setText(MvString(""));
        text->onEvent(mt_MOUSE_DOWN, 0, 1, 1, 0, -1, 0, 0, 0, 0, 0, 0);
    }
    stop.store(true);
    // The thread is joined before the length is read, so no writer runs during the check.
    render.join();
    EXPECT_LE(edit->getText().length(), 255);
}

TEST_F(Texts, FactoryMakesTextAndEditNodes) {
    // Nodes from the factory come out as the matching classes for a text slot and an input slot.
    EXPECT_NE(dynamic_cast<MvNodeText*>(manager->getNode(getNodeSlotByName("deck_bpm", 0))), nullptr);
    EXPECT_NE(dynamic_cast<MvNodeEditText*>(manager->getNode(getNodeSlotByName("special_dialog_input", -1))),
              nullptr);
}

TEST_F(Texts, PointerOverTheSearchBoxShowsTheTextCursor) {
    auto edit = make<MvNodeEditText>({{"width", "200"}, {"height", "20"}});
    // Entering the box sets cursor state 3 and leaving sets 0. The box takes focus but refuses
    // shortcuts, and a shortcut event is not handled.
    EXPECT_TRUE(edit->onEvent(mt_MOUSE_ENTER, 0, 1, 1, -1, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(manager->getCursorState(), 3);
    EXPECT_TRUE(edit->onEvent(mt_MOUSE_LEAVE, 0, 1, 1, -1, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(manager->getCursorState(), 0);
    EXPECT_FALSE(edit->acceptsShortcuts());
    EXPECT_TRUE(edit->acceptsFocus());
    EXPECT_FALSE(edit->onEvent(mt_SHORTCUT, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0));
}

// Runs alone in a child of this program, so that the desktop settings are read after
// the toolkit started (the period is read once).
TEST(CaretBlink, PeriodIsHalfTheDesktopsCycle) {
    // Without the variable this is the parent run, which needs a display. It starts this program
    // again with only this test and the variable set, and passes if the child exits with 0.
    if (!std::getenv("QOVA_BLINK_CHILD")) {
        if (!std::getenv("DISPLAY")) FAIL() << "no display";
        EXPECT_EQ(runThisTestProgram("CaretBlink.PeriodIsHalfTheDesktopsCycle", {{"QOVA_BLINK_CHILD", "1"}}), 0);
        return;
    }
    // The child run needs the toolkit started and a display before the period can be read.
    ASSERT_TRUE(startToolkitForTests() && toolkitHasDisplay());
    // GTK's own default: blinking on, a cycle of 1200 ms.
    EXPECT_FLOAT_EQ(systemCaretBlinkPeriod(), 0.6f);
}
