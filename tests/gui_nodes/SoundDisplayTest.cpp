// The sound display and waveform nodes: a deck without worker threads whose curves,
// position, length, cue, loop and speed the test sets, read back from the node's
// canvas; and a real deck playing and loading generated WAV files while the display
// draws.
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "opengl_directx/MvTexture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
// A skin texture that draws nothing.
class NullTexture : public MvTexture {
public:
    NullTexture() : MvTexture(0, 1.0f) {}
    int initDrawToTexture(int, int, int) override { return 1; }
    int initWithOrRefreshData(const uint8_t*, int, int, int, bool) override { return 1; }
    void draw(float, float, float, float, float, float, bool, bool) override {}
    void drawRegion(float, float, float, float, float, float, int, float, float, float, float, bool) override {}
    void drawRegionStretched(float, float, float, float, float, float, float, float, int, int, bool) override {}
    void drawRegionMasked(float, float, float, float, float, float, MvTexture*, float, float, MvTexture*, float,
                          float, float, float, float) override {}
    int drawToTexture(bool) override { return 1; }
    bool getContent(uint8_t*, int, int) override { return false; }
    int setShader(const char*, const char*) override { return 1; }
    void setMix(float) override {}
    void setTimes(float, float) override {}
};

// A deck without workers or file: the test sets what the display reads.
struct FakeDeck {
    // Worker threads are turned off so the test sets every field the display reads, and each deck
    // gets a quick analyser.
    FakeDeck() {
        CSoundSourceServices s;
        s.startWorkers = false;
        s.makeAnalyser = [](bool) -> MvAudioDetection* { return new decktest::QuickAnalyser(); };
        deck = std::make_unique<CSoundSource>(0, MvString("Deck 1"), s);
    }
    // The waveform is taken out of the deck before the deck member is destroyed, so only this
    // object frees the block it installed.
    ~FakeDeck() { delete deck->waveform.exchange(nullptr); }
    // A track of `seconds` whose curves hold `points` values (the first `level`, the second `second`).
    void load(double seconds, int points, float level, float second = -1) {
        // Each second holds 441 points, one per 100 samples at 44100 Hz. The arrays get points + 1
        // entries; for example, 60 s gives 26460 points and 26461 floats.
        auto* w = new CSoundSource::TWaveform;
        w->pointCount = points;
        w->envelope.reset(new float[size_t(points) + 1]);
        std::fill_n(w->envelope.get(), points + 1, level);
        if (second >= 0) {
            w->curveA.reset(new float[size_t(points) + 1]);
            std::fill_n(w->curveA.get(), points + 1, second);
        }
        // Swapping the pointer atomically and freeing the old block lets load run again on the
        // same deck without leaking the earlier curves.
        delete deck->waveform.exchange(w);
        deck->sourceOpen = true;
        // The length is in samples while the curves are in points. The display has to scale
        // between them, so 60 s gives 2646000 samples against 26460 points.
        deck->length = int(seconds * 44100);
    }
    // The position is counted back from the end in samples. For example, 45 s left on a 120 s
    // track gives 5292000 - 1984500 = 3307500.
    void secondsLeft(double s) { deck->position = double(deck->length.load()) - s * 44100; }
    std::unique_ptr<CSoundSource> deck;
};

// Builds an attribute list in the given order; make relies on that order so the test's own values
// come before the defaults.
std::unique_ptr<MvAttributeList> attrs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    auto a = std::make_unique<MvAttributeList>();
    for (auto& [n, v] : pairs) a->add(n, v);
    return a;
}

// One recorded handler call. The kind is 'p' for press, 'r' for release, 'R' for right press, 'd'
// for the onDoubleClick handler and 'm' for move; x and y stay 0 for handlers that get no
// position.
struct Call {
    char kind;
    int value, x, y;
};

class SoundDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        startCanvasGraphicsWithDpi(96, 96);
        registerStandardNodeClasses();
        // Every node is built on this manager, which gets a texture that draws nothing.
        manager = std::make_unique<MvSkinManager>(nullptr);
        manager->setSkinImageTexture(new NullTexture);
        // The calls vector is static, so it would carry entries from an earlier test without this
        // clear.
        calls.clear();
    }
    void TearDown() override {
        // The node is destroyed before the manager it was built with, and canvas graphics stop
        // only after both are gone.
        node.reset();
        manager.reset();
        stopCanvasGraphics();
    }
    MvNodeSoundDisplay* make(std::initializer_list<std::pair<const char*, const char*>> pairs) {
        // Each call replaces the previous node, so a loop over cases tests one fresh node at a
        // time.
        node = std::make_unique<MvNodeSoundDisplay>(manager.get(), nullptr, 1.0f, 9000, 0, -1);
        auto a = attrs(pairs);
        // The defaults are added after the caller's pairs. Since the first of a name wins, a case
        // such as width 40 overrides the default 400 while the colours fall back to red data,
        // green flash and a blue cursor.
        for (auto [n, v] : {std::pair{"posx", "0"}, {"posy", "0"}, {"width", "400"}, {"height", "40"},
                            {"datacolor", "#FF0000"}, {"dataflashcolor", "#00FF00"}, {"cursorcolor", "#0000FF"}})
            a->add(n, v);  // the first of a name wins
        node->loadAttributes(a.get());
        node->setVisible(true, false);
        return node.get();
    }
    // Blue, green, red, alpha of a canvas pixel.
    std::array<int, 4> pixel(int x, int y) {
        MvBitmapCanvas* c = node->getCanvas();
        uint8_t p[4] = {0, 0, 0, 0};
        if (c) c->readPixels(x, y, 1, 1, p);
        return {p[0], p[1], p[2], p[3]};
    }
    // The colours are compared exactly, which works because the test expects values copied from
    // the node's own colour fields.
    static bool same(const MvColour& a, const MvColour& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
    }
    LogCapture log;
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<MvNodeSoundDisplay> node;
    // The handlers are plain function pointers with no object, so the record they append to must
    // be static.
    static inline std::vector<Call> calls;
    static void press(int v, int, int, MvDrawNode*) { calls.push_back({'p', v, 0, 0}); }
    static void release(int v, int, int, MvDrawNode*) { calls.push_back({'r', v, 0, 0}); }
    static void rightPress(int v, int, int, MvDrawNode*) { calls.push_back({'R', v, 0, 0}); }
    static void at(int v, int x, int y, int, int, int, MvDrawNode*) { calls.push_back({'d', v, x, y}); }
    static void move(int v, int x, int y, int, int, int, MvDrawNode*) { calls.push_back({'m', v, x, y}); }
};
}  // namespace

TEST_F(SoundDisplay, WithoutADeckNothingIsDrawn) {
    make({});
    EXPECT_TRUE(log.contains("TODO: IMPLEMENT ME: ../../gui_nodes/MvNodeSoundDisplay:#74"));
    EXPECT_TRUE(log.contains("screenHeight=800"));
    for (int i = 0; i < 5; ++i) node->draw(1.0 / 60);
    // With no source the node never creates a canvas and never uploads, however many frames are
    // drawn.
    EXPECT_EQ(node->uploadCount, 0);
    EXPECT_EQ(node->getCanvas(), nullptr);

    // A deck given and taken away again.
    FakeDeck fake;
    fake.load(60, 60 * 441, 0.5f);
    node->setSource(fake.deck.get());
    node->draw(1.0 / 60);
    EXPECT_EQ(node->uploadCount, 1);
    node->setSource(nullptr);
    // Once the source is removed, the canvas that was uploaded once is not uploaded again.
    for (int i = 0; i < 8; ++i) node->draw(1.0 / 60);
    EXPECT_EQ(node->uploadCount, 1);
}

TEST_F(SoundDisplay, FlashesInTheLastThirtySeconds) {
    make({});
    FakeDeck fake;
    fake.load(120, 120 * 441, 1.0f);
    node->setSource(fake.deck.get());
    const MvColour red = node->dataColor, green = node->dataFlashColor;

    fake.secondsLeft(45);
    node->draw(0.1);
    EXPECT_TRUE(same(node->view.dataColor, red));
    // A negative flash timer means no flash is running; at 45 s left the data colour is used.
    EXPECT_LT(node->flashTimer, 0);
    // Bars right of the cursor (column 133) in the data colour.
    EXPECT_EQ(pixel(200, 20), (std::array<int, 4>{0, 0, 255, 255}));

    // Just under 30 s left starts the flash, and this first draw already shows the flash colour.
    fake.secondsLeft(29.99);
    node->draw(0.1);
    EXPECT_TRUE(same(node->view.dataColor, green));
    EXPECT_EQ(pixel(200, 20), (std::array<int, 4>{0, 255, 0, 255}));
    // Toggles every 0.33 s.
    const double steps[] = {0.2, 0.2, 0.2, 0.2};
    // Time is counted from the draw that started the flash. The elapsed times 0.2, 0.4, 0.6 and
    // 0.8 s fall in 0.33 s windows 0, 1, 1 and 2, and even windows show green.
    const bool flashShown[] = {true, false, false, true};
    for (size_t i = 0; i < std::size(steps); ++i) {
        node->draw(steps[i]);
        EXPECT_EQ(same(node->view.dataColor, green), flashShown[i]) << i;
    }
    // Back above 30 s: the data colour at once.
    fake.secondsLeft(31);
    node->draw(0.01);
    EXPECT_TRUE(same(node->view.dataColor, red));
    EXPECT_LT(node->flashTimer, 0);
    EXPECT_EQ(pixel(200, 20), (std::array<int, 4>{0, 0, 255, 255}));

    // An ejected track ends the flash and shows only empty marks.
    fake.secondsLeft(10);
    node->draw(0.01);
    EXPECT_GE(node->flashTimer, 0);
    // With a zero length and a closed source the display takes the track as gone, even though the
    // position still says 10 s left.
    fake.deck->length = 0;
    fake.deck->sourceOpen = false;
    node->draw(0.01);
    EXPECT_LT(node->flashTimer, 0);
    EXPECT_TRUE(same(node->view.dataColor, red));
    for (int x : {10, 140, 300}) {
        // Away from the middle rows nothing is drawn, while row 19 holds the empty mark in the
        // data colour.
        EXPECT_EQ(pixel(x, 5)[3], 0) << x;
        EXPECT_EQ(pixel(x, 19), (std::array<int, 4>{0, 0, 255, 255})) << x;
    }
}

TEST_F(SoundDisplay, CursorColumnAndTallNodeCallbacks) {
    const struct {
        const char* cursorpos;
        const char* width;
        const char* height;
        int column;
    } cases[] = {{"500", "400", "40", 133}, {"-1", "400", "40", 133}, {"50", "400", "40", 50},
                 {"399", "400", "40", 399}, {"400", "400", "40", 133}, {"500", "40", "300", 100}};
    for (const auto& c : cases) {
        make({{"cursorpos", c.cursorpos}, {"width", c.width}, {"height", c.height}});
        EXPECT_EQ(node->view.cursorPosition, c.column) << c.cursorpos << " " << c.width;
        // Both views share the cursor column.
        EXPECT_EQ(node->secondView.cursorPosition, c.column);
    }

    node->onPress = &press;
    node->onRelease = &release;
    node->onRightPress = &rightPress;
    node->onDoubleClick = &at;
    node->onMove = &move;
    EXPECT_TRUE(node->onEvent(mt_MOUSE_DOWN, 0, 12.7f, 30.2f, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(node->onEvent(mt_MOUSE_MOVE, 0, 13.9f, 41.5f, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(node->onEvent(mt_MOUSE_UP, 0, 13.9f, 41.5f, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(node->onEvent(mt_MOUSE_DOWN, 0, 1, 1, 1, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(node->onEvent(mt_DOUBLE_CLICK, 0, 1, 1, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(node->onEvent(mt_WHEEL, 0, 1, 1, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(node->handleDrop(nullptr, 0, 0, true));
    // The down reaches onPress with -1 and also onDoubleClick with the position cut down to 12,30,
    // then come move, up and right press. The DOUBLE_CLICK event and the accepted drop add no
    // call, and the wheel is refused.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, 'p');
    EXPECT_EQ(calls[0].value, -1);
    EXPECT_EQ(calls[1].kind, 'd');
    // The node is taller than it is wide, which makes the handlers' value 1.
    EXPECT_EQ(calls[1].value, 1);  // tall
    EXPECT_EQ(calls[1].x, 12);
    EXPECT_EQ(calls[1].y, 30);
    EXPECT_EQ(calls[2].kind, 'm');
    EXPECT_EQ(calls[2].value, 1);
    EXPECT_EQ(calls[2].y, 41);
    EXPECT_EQ(calls[3].kind, 'r');
    EXPECT_EQ(calls[4].kind, 'R');

    // A wide node reports 0.
    calls.clear();
    make({});
    node->onDoubleClick = &at;
    node->onMove = &move;
    node->onEvent(mt_MOUSE_DOWN, 0, 5, 5, 0, -1, 0, 0, 0, 0, 0, 0);
    node->onEvent(mt_MOUSE_MOVE, 0, 6, 6, 0, -1, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(calls.size(), 2u);
    // A node wider than it is tall passes 0 to both positional handlers.
    EXPECT_EQ(calls[0].value, 0);
    EXPECT_EQ(calls[1].value, 0);
}

TEST_F(SoundDisplay, TallNodeScrollsDownwards) {
    make({{"width", "40"}, {"height", "300"}});
    FakeDeck fake;
    fake.load(60, 60 * 441, 1.0f);
    // 50 s left on a 60 s track puts the cursor 10 s in, with track to either side of it.
    fake.secondsLeft(50);
    node->setSource(fake.deck.get());
    node->draw(0.01);
    // The cursor sits 100 down; bars run across, below and above it.
    EXPECT_EQ(pixel(20, 200), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(20, 50), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_GT(pixel(20, 100)[0], 0);  // the cursor line in blue
}

TEST_F(SoundDisplay, UnchangedDisplayIsLookedAtEveryFourthFrameAndNotUploadedAgain) {
    make({});
    FakeDeck fake;
    fake.load(60, 60 * 441, 0.5f);
    fake.secondsLeft(40);
    node->setSource(fake.deck.get());
    std::vector<int> uploads;
    for (int i = 0; i < 9; ++i) {
        node->draw(1.0 / 60);
        uploads.push_back(node->uploadCount);
    }
    // A still deck uploads once. The later frames compare the display and find nothing new.
    EXPECT_EQ(uploads, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // A moving deck redraws every frame.
    for (int i = 0; i < 4; ++i) {
        fake.deck->position = fake.deck->position.load() + 441;
        node->draw(1.0 / 60);
    }
    // Each of the four frames moves the position by 441 samples, so each frame uploads: 1 + 4 = 5.
    EXPECT_EQ(node->uploadCount, 5);
    // A cue change counts as a change.
    fake.deck->hotCues[0] = 44100;
    node->draw(1.0 / 60);
    EXPECT_EQ(node->uploadCount, 6);
    const auto before = pixel(250, 12);

    // Curve values filled in without a move (a track still loading) show within four
    // frames, and only once.
    {
        // The curves are rewritten under the waveform lock, the same lock the display copies
        // under, and the position does not change.
        fake.deck->LockWaveformData();
        auto* w = fake.deck->waveform.load();
        std::fill_n(w->envelope.get(), w->pointCount + 1, 0.1f);
        fake.deck->UnlockWaveformData();
    }
    uploads.clear();
    for (int i = 0; i < 9; ++i) {
        node->draw(1.0 / 60);
        uploads.push_back(node->uploadCount);
    }
    // The change shows up on the fourth frame, when the unchanged display is looked at again, and
    // it is uploaded once only.
    EXPECT_EQ(uploads, (std::vector<int>{6, 6, 6, 7, 7, 7, 7, 7, 7}));
    EXPECT_NE(pixel(250, 12), before);

    // A zoom change without a move, too.
    node->setZoom(6);
    for (int i = 0; i < 4; ++i) node->draw(1.0 / 60);
    // The zoom change is uploaded once within four frames, and the eight frames that follow add
    // nothing.
    EXPECT_EQ(node->uploadCount, 8);
    for (int i = 0; i < 8; ++i) node->draw(1.0 / 60);
    EXPECT_EQ(node->uploadCount, 8);
}

TEST_F(SoundDisplay, SecondLayerInADarkerColourAndZoom) {
    make({{"datacolor", "#FF8040"}});
    FakeDeck fake;
    // The first curve is flat at zero while the second is full, so any drawn bar belongs to the
    // second layer.
    fake.load(60, 60 * 441, 0.0f, 1.0f);
    fake.secondsLeft(40);
    node->setSource(fake.deck.get());
    node->draw(0.01);
    const MvColour& c = node->secondView.dataColor;
    // The second layer divides each colour channel by 1.35 and keeps alpha. For example, #FF8040
    // gives a red of 1 / 1.35 and a green of (128 / 255) / 1.35.
    EXPECT_FLOAT_EQ(c.red, 1.0f / 1.35f);
    EXPECT_FLOAT_EQ(c.green, (128.0f / 255.0f) / 1.35f);
    EXPECT_FLOAT_EQ(c.blue, (64.0f / 255.0f) / 1.35f);
    EXPECT_FLOAT_EQ(c.alpha, 1.0f);
    // Row 5 is only reached by the second curve's full bars.
    const auto p = pixel(250, 5);
    // Channel 2 is red and channel 1 is green, matching the darker colour rounded to bytes.
    EXPECT_EQ(p[2], int(std::lround(255 / 1.35)));
    EXPECT_EQ(p[1], int(std::lround(128 / 1.35)));
    EXPECT_EQ(p[3], 255);

    // The zoom of both views follows setZoom.
    for (int zoom : {1, 32, 8}) {
        node->setZoom(zoom);
        EXPECT_EQ(node->getZoom(), zoom);
        fake.deck->position = fake.deck->position.load() + 100;  // a change
        node->draw(0.01);
        EXPECT_EQ(node->view.zoom, zoom);
        EXPECT_EQ(node->secondView.zoom, zoom);
        // The position is turned into a point index at 100 samples per point. The first drawn
        // point is that index divided by the zoom, less the 133 columns before the cursor, rounded
        // down.
        const int p = fake.deck->GetPlayPosition() / 100;
        EXPECT_EQ(node->view.startIndex, int(std::floor(double(p) / zoom - 133))) << zoom;
        EXPECT_EQ(pixel(250, 5)[3], 255) << zoom;
    }
}

TEST_F(SoundDisplay, ReadsLoopSpeedAndCueOfTheDeck) {
    make({});
    FakeDeck fake;
    fake.load(60, 60 * 441, 0.3f);
    fake.deck->position = 20.0 * 44100;
    fake.deck->hotCues[0] = 10 * 44100;
    fake.deck->loopActive = 1;
    fake.deck->loopStart = 19 * 44100;
    fake.deck->loopEnd = 21 * 44100;
    node->setSource(fake.deck.get());
    const struct {
        double current;
        int bend;
        double saved;
        double speed;
    } cases[] = {{1.0, 0, 1.0, 1.0}, {-1.5, 0, 1.0, 1.5}, {0.0, 0, 1.0, 0.0}, {1.3, 1, 1.1, 1.1}};
    for (const auto& c : cases) {
        fake.deck->currentSpeed = c.current;
        fake.deck->bendUp = c.bend;
        fake.deck->bendSavedSpeed = c.saved;
        // A move of 100 samples forces a redraw, so each case is read back fresh.
        fake.deck->position = fake.deck->position.load() + 100;  // redrawn
        node->draw(0.01);
        EXPECT_DOUBLE_EQ(node->view.speed, c.speed);
        EXPECT_DOUBLE_EQ(node->view.drawnSpeed, c.speed < 0.01 ? 1.0 : c.speed);
    }
    // The cue, loop start and loop end are turned from samples into points. For example, 10 s =
    // 441000 samples gives point 4410.
    EXPECT_EQ(node->view.cue, 4410);
    EXPECT_TRUE(node->view.loopActive);
    EXPECT_FALSE(node->view.loopPending);
    EXPECT_EQ(node->view.loopStart, 19 * 441);
    EXPECT_EQ(node->view.loopEnd, 21 * 441);
    // The copy holds only what the columns read.
    EXPECT_LE(node->view.dataEnd - node->view.dataOffset, int(400 * 1.1 * 3) + 1);
}

TEST_F(SoundDisplay, ALengthBeyondTheCurveShowsEmptyMarksPastIt) {
    make({});
    FakeDeck fake;
    fake.load(60, 10 * 441, 1.0f);  // a header that claimed 60 s; 10 s arrived
    fake.deck->position = 9.0 * 44100;
    node->setSource(fake.deck.get());
    node->draw(0.01);
    // One second (147 columns at zoom 3) of bars after the cursor, then empty marks.
    EXPECT_EQ(pixel(200, 5)[3], 255);
    EXPECT_EQ(pixel(300, 5)[3], 0);
    EXPECT_EQ(pixel(300, 19)[3], 255);
    // The copy stops at the last point the curve holds, not at the length the deck reports.
    EXPECT_LE(node->view.dataEnd, 10 * 441);
}

TEST_F(SoundDisplay, WaveformNodeReportsTheMouse) {
    MvNodeWaveform w(manager.get(), nullptr, 1.0f, 9001, 2, 5);
    auto a = attrs({{"posx", "0"}, {"posy", "0"}, {"width", "100"}, {"height", "20"}, {"datacolor", "#102030"}});
    w.loadAttributes(a.get());
    w.setVisible(true, false);
    // The colour byte 0x10 = 16 gives 16 / 255.
    EXPECT_FLOAT_EQ(w.dataColor.red, 16.0f / 255.0f);
    w.onPress = &press;
    w.onRelease = &release;
    w.onRightPress = &rightPress;
    w.onMove = &move;
    EXPECT_TRUE(w.onEvent(mt_MOUSE_DOWN, 0, 3, 4, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(w.onEvent(mt_MOUSE_MOVE, 0, 7.9f, 4.2f, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(w.onEvent(mt_MOUSE_UP, 0, 3, 4, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(w.onEvent(mt_MOUSE_DOWN, 0, 3, 4, 1, -1, 0, 0, 0, 0, 0, 0));
    // The enter event is consumed without a call, while the key event is refused.
    EXPECT_TRUE(w.onEvent(mt_MOUSE_ENTER, 0, 3, 4, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(w.onEvent(mt_KEY, 0, 3, 4, 0, -1, 0, 0, 0, 0, 0, 0));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, 'p');
    EXPECT_EQ(calls[1].kind, 'm');
    // The waveform node passes -1 to move and cuts x from 7.9 down to 7.
    EXPECT_EQ(calls[1].value, -1);
    EXPECT_EQ(calls[1].x, 7);
    EXPECT_EQ(calls[2].kind, 'r');
    EXPECT_EQ(calls[3].kind, 'R');
    w.draw(0.01);
    ASSERT_NE(w.getCanvas(), nullptr);
    // Drawing this node gives it a canvas but no texture.
    EXPECT_EQ(w.getTexture(), nullptr);

    // Both classes come from the factory.
    std::unique_ptr<MvDrawNode> sd(manager->createNode(12, 9002, 0, nullptr, true));
    std::unique_ptr<MvDrawNode> wf(manager->createNode(23, 9003, 0, nullptr, true));
    EXPECT_NE(dynamic_cast<MvNodeSoundDisplay*>(sd.get()), nullptr);
    EXPECT_NE(dynamic_cast<MvNodeWaveform*>(wf.get()), nullptr);
}

// A real deck plays a generated track on an audio thread and loads other tracks
// while the render thread draws its display 2,000 times: the display holds the
// waveform lock only for its copy.
TEST_F(SoundDisplay, RealDeckPlayingAndLoadingWhileDrawn) {
    TempDir dir;
    std::vector<std::string> paths;
    for (int t = 0; t < 3; ++t) {
        // The tracks are 8, 12 and 16 s of interleaved stereo, so each holds twice as many samples
        // as frames.
        std::vector<int16_t> samples(size_t(44100) * (8 + 4 * t) * 2);
        for (size_t i = 0; i < samples.size() / 2; ++i) {
            // Each track has a slow envelope between 0 and 1 at its own rate, so the three sets of
            // curves differ.
            const double env = 0.5 + 0.5 * std::sin(double(i) / 2000.0 * (t + 1));
            const int16_t v = int16_t(12000 * env * std::sin(double(i) * 0.05));
            samples[2 * i] = samples[2 * i + 1] = v;
        }
        paths.push_back(dir.file("track" + std::to_string(t) + ".wav"));
        ASSERT_TRUE(decktest::writeWav(paths.back(), samples));
    }
    make({});
    CSoundSource deck(0, MvString("Deck 1"));
    ASSERT_TRUE(deck.LoadSong(MvString(paths[0].c_str()), true, nullptr));
    node->setSource(&deck);
    // The first track's curves exist before the loads begin.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ready = false;
    // The display is polled under the waveform lock for up to 30 s, until the first analysis has
    // produced points.
    while (!ready && std::chrono::steady_clock::now() < until) {
        deck.LockWaveformData();
        ready = deck.GetWaveformPointCount() > 0;
        deck.UnlockWaveformData();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(ready);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> buffer(441 * 2);
        while (!stop.load()) {
            // Each pass renders 441 frames, which is 10 ms at 44100 Hz, and passes come about
            // every 5 ms.
            deck.Render(buffer.data(), 441);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread loader([&] {
        int next = 1;
        while (!stop.load()) {
            // The loader cycles through tracks 1, 2, 0 and so on, and moves on only after a load
            // returns true, so a refused load is tried again.
            if (deck.LoadSong(MvString(paths[size_t(next)].c_str()), true, nullptr)) next = (next + 1) % 3;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    std::vector<double> held;
    int drawnWithData = 0;
    for (int i = 0; i < 2000; ++i) {
        node->draw(1.0 / 60);
        // The time the lock was held is recorded on every draw, and it is recorded even when the
        // draw found no data.
        held.push_back(node->lastLockSeconds);
        if (node->view.data) ++drawnWithData;
        if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    audio.join();
    loader.join();
    node->setSource(nullptr);
    node->draw(0.01);
    std::sort(held.begin(), held.end());
    // After sorting 2000 samples, index 1980 is the 99th percentile. The limit is 0.0002 s, which
    // is 200 µs.
    const double p99 = held[held.size() * 99 / 100];
    RecordProperty("lock_p99_us", std::to_string(int(p99 * 1e6)));
    RecordProperty("lock_max_us", std::to_string(int(held.back() * 1e6)));
    EXPECT_LT(p99, 0.0002);
    // At least one draw must have had data despite the loads swapping tracks underneath it.
    EXPECT_GT(drawnWithData, 0);
}
