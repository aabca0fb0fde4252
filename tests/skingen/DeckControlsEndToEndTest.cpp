// The deck waveforms, sliders and knobs end to end: the generated default skin loaded
// by the real loader, four real decks with generated tracks, mouse input through the
// skin manager and the picture read back from the render target.
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "common/MvAttributeList.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "main_dj/tables/MvNodeTables.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"
#include "tools/skingen/SkinLayout.h"
#include "tools/skingen/SkinWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
// The size of the render target, of the skin loaded (its _1280 image) and of every picture read
// back.
constexpr int kWidth = 1280, kHeight = 720;

struct Rgb {
    int r, g, b;
};
// Skips the leading '#' and parses six hex digits: "#FF4D5E" gives 0xFF4D5E, that is {255, 77,
// 94}.
Rgb hexColour(const char* text) {
    const long v = std::strtol(text + 1, nullptr, 16);
    return {int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}

// One context for the whole program: opening and closing one per test is not reliable
// on every driver.
GLTestContext* glContext() {
    // Made once, on the first call. If opening fails, nullptr is kept and every test then fails in
    // SetUp. The context is never deleted.
    static GLTestContext* context = [] {
        auto* c = new GLTestContext;
        if (!c->open(kWidth, kHeight)) {
            delete c;
            return static_cast<GLTestContext*>(nullptr);
        }
        return c;
    }();
    return context;
}

class DeckControlsEndToEnd : public ::testing::Test {
protected:
    // Node classes are registered before the skin is generated and loaded, so the loader can
    // create its nodes. The GL context is restarted first if sharedGLObjectsReleased() reports it,
    // so the render engine is set on a usable device.
    void SetUp() override {
        GLTestContext* gl = glContext();
        // A fatal failure in SetUp ends it, and gtest then skips the test body.
        if (!gl) FAIL() << "no OpenGL 3.3 core context";
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        initImageHandlers();
        registerStandardNodeClasses();
        std::string error;
        ASSERT_TRUE(skingen::generateSkin(dir.path(), &error)) << error;
        manager = std::make_unique<MvSkinManager>(nullptr);
        const std::string base = skingen::kSkinFileBase;
        ASSERT_TRUE(manager->loadSkin(MvString(dir.file(skingen::skinXmlFileName()).c_str()),
                                      MvString(dir.file(base + "_1280.png").c_str()), kWidth, kHeight));
    }
    // Every sound display is detached from its deck before the decks are destroyed, which happens
    // last. The manager's graphics are released and deferred GL objects deleted while the shared
    // context still exists. The manager check keeps node() from being called without a manager.
    void TearDown() override {
        if (manager) {
            for (int d = 0; d < 4; ++d)
                for (const char* name : {"sd_deck", "sd_deck_alt"})
                    if (auto* sd = dynamic_cast<MvNodeSoundDisplay*>(node(name, d))) sd->setSource(nullptr);
            manager->releaseAllGraphics();
            manager.reset();
            deleteDeferredGLObjects();
        }
        decks.clear();
    }
    // Deck-bound nodes take the deck index 0–3; nodes not tied to a deck, such as the crossfader,
    // are looked up with -1.
    MvDrawNode* node(const char* name, int deck) const {
        return manager->getNode(getNodeIdByName(name), deck);
    }
    // RGBA, four bytes per pixel. elapsed is the time handed to the draw, which the flash test
    // depends on. A failed draw is only an EXPECT failure, so the zeroed buffer is still returned.
    std::vector<uint8_t> readBack(double elapsed = 0.0) {
        std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(manager->drawSkinToPixels(kWidth, kHeight, px.data(), elapsed));
        return px;
    }
    // There is no bounds check; callers keep x and y inside a node's box. For example, (2, 1)
    // reads from byte (1280 + 2) × 4 = 5128.
    static Rgb at(const std::vector<uint8_t>& px, int x, int y) {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
    static bool near(Rgb a, Rgb b, int tolerance = 24) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    }
    // Pixels of the node's box whose colour is near the given one.
    static int countNear(const std::vector<uint8_t>& px, const MvDrawNode* n, Rgb colour, int tolerance = 24) {
        int count = 0;
        for (int y = int(n->posy); y < int(n->posy + n->height); ++y)
            for (int x = int(n->posx); x < int(n->posx + n->width); ++x)
                if (near(at(px, x, y), colour, tolerance)) ++count;
        return count;
    }
    // Columns of the node's box where at least `rows` pixels differ between two pictures.
    static int changedColumns(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const MvDrawNode* n,
                              int rows) {
        // A pixel counts as changed when any channel differs by more than 6, a tighter tolerance
        // than countNear's 24.
        int columns = 0;
        for (int x = int(n->posx); x < int(n->posx + n->width); ++x) {
            int changed = 0;
            for (int y = int(n->posy); y < int(n->posy + n->height); ++y)
                if (!near(at(a, x, y), at(b, x, y), 6)) ++changed;
            if (changed >= rows) ++columns;
        }
        return columns;
    }
    // Four decks with generated tracks; deck 3's is 30 s long, the others 60 s; all at 10 s.
    void loadDecks() {
        for (int d = 0; d < 4; ++d) {
            const int seconds = d == 3 ? 30 : 60;
            // Interleaved stereo at 44100 Hz: a 60 s track holds 44100 × 60 × 2 = 5,292,000
            // samples.
            std::vector<int16_t> samples(size_t(44100) * size_t(seconds) * 2);
            for (size_t i = 0; i < samples.size() / 2; ++i) {
                // The loudness swings between 0.3 and 0.9 at a different speed on each deck, so
                // the waveform is uneven. Its peak, 26000 × 0.9 = 23400, stays inside int16_t.
                const double level = 0.6 + 0.3 * std::sin(double(i) / 3000.0 * (d + 1));
                samples[2 * i] = samples[2 * i + 1] = int16_t(26000 * level * std::sin(double(i) * 0.07));
            }
            const std::string path = dir.file("deck" + std::to_string(d) + ".wav");
            ASSERT_TRUE(decktest::writeWav(path, samples));
            CSoundSourceServices services;
            services.makeAnalyser = [](bool) -> MvAudioDetection* { return new decktest::QuickAnalyser(); };
            decks.push_back(
                std::make_unique<CSoundSource>(d, MvString(("Deck " + std::to_string(d + 1)).c_str()), services));
            ASSERT_TRUE(decks.back()->LoadSong(MvString(path.c_str()), false, nullptr));
        }
        // One 60 s budget shared by all four decks, not 60 s for each.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (auto& deck : decks) {
            while (deck->GetDecodedPercent() < 100 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(deck->GetDecodedPercent(), 100);
            // 10 s is 441000 samples.
            deck->SetPosition(10.0 * 44100);
            std::vector<float> block(441 * 2);
            deck->Render(block.data(), 441);  // the render takes the jump over
            // The tolerance is one render block of 441 samples.
            ASSERT_NEAR(deck->GetPlayPosition(), 10 * 44100, 441);
        }
    }
    TempDir dir;
    LogCapture log;
    std::unique_ptr<MvSkinManager> manager;
    std::vector<std::unique_ptr<CSoundSource>> decks;
};

// Records callback calls in one list. A press stores v × 10 + d, a move stores v × 10000 + x, and
// a value stores v. The list is static, so it is shared between tests, and each test clears it
// before the calls it checks.
struct Calls {
    static inline std::vector<std::pair<char, int>> list;
    static void press(int v, int, int d, MvDrawNode*) { list.push_back({'p', v * 10 + d}); }
    static void move(int v, int x, int, int, int, int, MvDrawNode*) { list.push_back({'m', v * 10000 + x}); }
    static void value(int v, int, int, MvDrawNode*) { list.push_back({'v', v}); }
};
}  // namespace

TEST_F(DeckControlsEndToEnd, SoundDisplaysShowBarsFlashAndReportTheMouse) {
    loadDecks();
    // The picture before the sound displays have a source, which serves as the baseline for the
    // bars.
    const auto empty = readBack();
    for (int d = 0; d < 4; ++d)
        for (const char* name : {"sd_deck", "sd_deck_alt"}) {
            auto* sd = dynamic_cast<MvNodeSoundDisplay*>(node(name, d));
            ASSERT_NE(sd, nullptr) << name << " " << d;
            sd->setSource(decks[size_t(d)].get());
        }
    for (auto& deck : decks) deck->PlayPause(1);
    const auto first = readBack(0.33);
    // A third of a second of play on every deck (the audio thread's blocks).
    std::vector<float> block(441 * 2);
    // 33 blocks of 441 samples make 14553 samples, a third of a second at 44100 Hz.
    for (int k = 0; k < 33; ++k)
        for (auto& deck : decks) deck->Render(block.data(), 441);
    const auto second = readBack(0.33);
    for (auto& deck : decks) deck->PlayPause(0);
    saveTestScreenshot("deck_waveforms", first.data(), kWidth, kHeight);
    for (int d = 0; d < 4; ++d)
        for (const char* name : {"sd_deck", "sd_deck_alt"}) {
            const MvDrawNode* n = node(name, d);
            ASSERT_TRUE(n->isVisible()) << name << " " << d;
            // Bars, taller than the empty marks, across most of the display.
            EXPECT_GT(changedColumns(empty, first, n, 4), int(n->width) / 2) << name << " " << d;
        }
    // Deck 4 has 20 s left: its flash colour shows in one of the two pictures, and no
    // other deck flashes.
    const Rgb flash = hexColour("#FF4D5E");
    const MvDrawNode* nearEnd = node("sd_deck", 3);
    EXPECT_GT(countNear(first, nearEnd, flash) + countNear(second, nearEnd, flash), 100);
    // Exactly one of the two pictures shows the flash, which shows that it blinks.
    EXPECT_NE(countNear(first, nearEnd, flash) > 100, countNear(second, nearEnd, flash) > 100);
    for (int d = 0; d < 3; ++d) EXPECT_LT(countNear(first, node("sd_deck", d), flash), 20) << d;

    // The mouse over a sound display and over "deck_waveform" (this skin leaves the
    // latter out; it is placed over "sd_deck_alt" here as a skin would place it).
    auto* sd = dynamic_cast<MvNodeSoundDisplay*>(node("sd_deck", 1));
    // Double clicks and moves both go to the move recorder.
    sd->onDoubleClick = &Calls::move;
    sd->onMove = &Calls::move;
    auto* wf = dynamic_cast<MvNodeWaveform*>(node("deck_waveform", 1));
    ASSERT_NE(wf, nullptr);
    // Gives the waveform sd_deck_alt's box and a z-order of 1, hangs it under the root, and
    // re-sorts the root's children so the new node takes its place among them.
    if (!wf->isVisible()) {
        const MvDrawNode* alt = node("sd_deck_alt", 1);
        MvAttributeList a;
        for (auto [k, v] : {std::pair{"posx", std::to_string(int(alt->posx))}, {"posy", std::to_string(int(alt->posy))},
                            {"width", std::to_string(int(alt->width))}, {"height", std::to_string(int(alt->height))},
                            {"zorder", std::string("1")}})
            a.add(k, v.c_str());
        wf->loadAttributes(&a);
        wf->setParent(manager->root);
        manager->root->sortChildren();
    }
    wf->onPress = &Calls::press;
    wf->onMove = &Calls::move;
    // Hovers 100 px into the node, then clears the list so the hover's calls are not counted. It
    // then presses, moves 7 px right and releases; the release is recorded by no callback.
    auto drag = [&](const MvDrawNode* n) {
        const float x = n->posx + 100, y = n->posy + n->height / 2;
        manager->onMouse(mt_MOUSE_MOVE, x, y, -1, false, 0, 0);
        Calls::list.clear();
        manager->onMouse(mt_MOUSE_DOWN, x, y, 0, true, 0, 0);
        manager->onMouse(mt_MOUSE_MOVE, x + 7, y, 0, true, 0, 0);
        manager->onMouse(mt_MOUSE_UP, x + 7, y, 0, false, 0, 0);
    };
    Calls::list.clear();
    drag(sd);
    // The press position and the move, value 0 (a wide display).
    EXPECT_EQ(Calls::list, (std::vector<std::pair<char, int>>{{'m', 100}, {'m', 107}}));
    Calls::list.clear();
    drag(wf);
    // Value -1 on deck 1: the press gives -1 × 10 + 1 = -9, and the move to x 107 gives -1 × 10000
    // + 107 = -9893.
    EXPECT_EQ(Calls::list, (std::vector<std::pair<char, int>>{{'p', -10 + 1}, {'m', -10000 + 107}}));
    // Unhooked from the root before TearDown releases the skin.
    wf->setParent(nullptr);
}

// The drag grabs the thumb at its centre (posx + offset + cursorWidth / 2) and moves it 120 px in
// two steps. The thumb must move exactly 120 px, and the last value reported must equal the
// slider's value. Columns at the old and new thumb centres must each change in more than 3 rows.
TEST_F(DeckControlsEndToEnd, CrossfaderDragMovesTheThumb) {
    auto* cf = dynamic_cast<MvNodeSliderKnob*>(node("crossfader", -1));
    ASSERT_NE(cf, nullptr);
    ASSERT_TRUE(cf->isVisible());
    cf->onPress = &Calls::value;
    cf->setValue(0, false);
    const auto before = readBack();
    const int offsetBefore = cf->getThumbOffset();
    Calls::list.clear();
    const float y = cf->posy + cf->height / 2;
    const float x = cf->posx + float(offsetBefore) + float(cf->cursorWidth) / 2;
    manager->onMouse(mt_MOUSE_MOVE, x, y, -1, false, 0, 0);
    manager->onMouse(mt_MOUSE_DOWN, x, y, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_MOVE, x + 60, y, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_MOVE, x + 120, y, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, x + 120, y, 0, false, 0, 0);
    const auto after = readBack();
    saveTestScreenshot("crossfader_dragged", after.data(), kWidth, kHeight);
    EXPECT_EQ(cf->getThumbOffset(), offsetBefore + 120);
    ASSERT_GE(Calls::list.size(), 3u);
    EXPECT_EQ(Calls::list.back().second, cf->getValue());
    EXPECT_GT(cf->getValue(), 0);
    // The thumb left its place and stands at the new one.
    const int oldCentre = int(cf->posx) + offsetBefore + cf->cursorWidth / 2;
    const int newCentre = oldCentre + 120;
    int changedOld = 0, changedNew = 0;
    for (int yy = int(cf->posy); yy < int(cf->posy + cf->height); ++yy) {
        if (!near(at(before, oldCentre, yy), at(after, oldCentre, yy), 6)) ++changedOld;
        if (!near(at(before, newCentre, yy), at(after, newCentre, yy), 6)) ++changedNew;
    }
    EXPECT_GT(changedOld, 3);
    EXPECT_GT(changedNew, 3);
}

// A drag of 45 px upward must turn the knob by exactly 90 degrees, and the picture must change in
// more than 10 of the knob's pixels.
TEST_F(DeckControlsEndToEnd, KnobDraggedUpTurnsTwoDegreesPerUnit) {
    auto* knob = dynamic_cast<MvNodeSliderKnob*>(node("master_volume", -1));
    ASSERT_NE(knob, nullptr);
    ASSERT_TRUE(knob->isKnob.load());
    knob->setValue(50, false);
    const auto before = readBack();
    const double angle = knob->getAngle();
    const float x = knob->posx + knob->width / 2, y = knob->posy + knob->height / 2;
    manager->onMouse(mt_MOUSE_MOVE, x, y, -1, false, 0, 0);
    manager->onMouse(mt_MOUSE_DOWN, x, y, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_MOVE, x, y - 45, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, x, y - 45, 0, false, 0, 0);
    EXPECT_DOUBLE_EQ(knob->getAngle(), angle + 90.0);
    const auto after = readBack();
    int changed = 0;
    for (int yy = int(knob->posy); yy < int(knob->posy + knob->height); ++yy)
        for (int xx = int(knob->posx); xx < int(knob->posx + knob->width); ++xx)
            if (!near(at(before, xx, yy), at(after, xx, yy), 6)) ++changed;
    EXPECT_GT(changed, 10);
}

TEST_F(DeckControlsEndToEnd, DeckPositionShowsTheOverviewAndMarkers) {
    loadDecks();
    auto* pos = dynamic_cast<MvNodeSliderKnob*>(node("deck_pos", 0));
    ASSERT_NE(pos, nullptr);
    const auto before = readBack();
    CSoundSource& deck = *decks[0];
    // 20 s and 45 s are 882000 and 1984500 samples.
    deck.SetHotCue(int(20.0 * 44100), 2);
    deck.SetHotCue(int(45.0 * 44100), 5);
    // The envelope is read under the deck's waveform lock.
    deck.LockWaveformData();
    pos->setWaveform(deck.GetWaveformEnvelope(), deck.GetWaveformPointCount());
    deck.UnlockWaveformData();
    MvSliderMarker* list = nullptr;
    int count = 0;
    deck.GetMarkers(&list, &count);
    ASSERT_GT(count, 0);
    std::vector<MvNodeSliderMarker> records;
    for (int i = 0; i < count; ++i)
        records.push_back({list[i].label, MvColour{1.0f, 0.69f, 0.18f, 1}, list[i].position, 2, list[i].type});
    pos->setMarkers(records.data(), int(records.size()));
    const auto after = readBack();
    saveTestScreenshot("deck_pos_overview", after.data(), kWidth, kHeight);
    // The overview changes most columns; the hot cue markers stand in their colour.
    EXPECT_GT(changedColumns(before, after, pos, 2), int(pos->width) / 2);
    const Rgb marker{255, 176, 46};
    for (float at20 : {20.0f / 60.0f, 45.0f / 60.0f}) {
        // Maps the time to the column in a 60 s track across width - 2 pixels. The search then
        // covers three columns around it, skips the top and bottom rows, and uses a tolerance of
        // 40.
        const int x = int(pos->posx) + int(std::nearbyint((pos->width - 2) * at20));
        int hits = 0;
        for (int yy = int(pos->posy) + 1; yy < int(pos->posy + pos->height) - 1; ++yy)
            for (int dx = -1; dx <= 1; ++dx)
                if (near(at(after, x + dx, yy), marker, 40)) ++hits;
        EXPECT_GT(hits, 2) << at20;
    }
}
