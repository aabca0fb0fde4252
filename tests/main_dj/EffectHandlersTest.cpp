// The deck effect handlers bound into the factory's nodes as start-up binds them, on
// real mixer channels with their built-in effects: the effect rows, the two effect units
// of a deck, the x/y pad, the effect-selection buttons and the effects' reset on load.
#include "ControlTestSupport.h"

#include "audio/CMvMixerChannel.h"
#include "audio/MvDeckEffectTable.h"
#include "gui/MvDialogs.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeGrid.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvEffectUnits.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvEffectHandlers.h"
#include "main_dj/tables/MvNodeTables.h"

#include <string>
#include <vector>

using namespace controltest;

namespace {

// Channel effect indexes of four rows, matching the index column of the table in the first test:
// LP Cutoff 17, Flanger 4, Echo 9, Reverb 8.
constexpr int kEcho = 9, kFlanger = 4, kLpCutoff = 17, kReverb = 8;

// Copies the argument list into a vector so callAction gets a contiguous int pointer and a count,
// and returns what callAction returns; e.g. call("deckFxEcho", {0}) passes the single argument 0.
bool call(const char* name, std::initializer_list<int> args) {
    std::vector<int> a(args);
    return callAction(name, a.data(), int(a.size()));
}

}  // namespace

// The rows, their order, indexes, notification names and nodes are what skins, scripts
// and stored mappings rely on.
TEST(DeckEffectTable, RowsAreTheTenEffectsInTheirFixedOrder) {
    // Per row: display name, the two knob labels ("-" where the effect has no such knob), the
    // channel effect index, the notification name and the stem from which the row's seven node
    // names are built.
    const struct {
        const char *name, *p1, *p2;
        int index;
        const char *notification, *stem;
    } rows[kDeckEffectRows] = {
        {"LP Cutoff", "Resonance", "-", 17, "fxCutoffLP", "cutofflp"},
        {"HP Cutoff", "Resonance", "-", 18, "fxCutoffHP", "cutoffhp"},
        {"Flanger", "Speed", "Feed", 4, "fxFlanger", "flanger"},
        {"Echo", "Speed", "Feed", 9, "fxEcho", "echo"},
        {"Beat Waw", "Speed", "-", 0, "fxBeatwaw", "beatwaw"},
        {"Reverb", "Size", "Feed", 8, "fxReverb", "reverb"},
        {"Bit Crusher", "-", "-", 15, "fxBitCrusher", "bitcrusher"},
        {"Autopan", "Speed", "-", 1, "fxPan", "pan"},
        {"Robot Delay", "Rate", "-", 7, "fxDelay", "delay"},
        {"Tremolo", "Speed", "Feed", 6, "fxTremolo", "tremolo"},
    };
    // Suffixes of the seven node ids of a row, in nodeIds order: the switch, its three knobs, then
    // the three value texts; the stem "echo" gives "deck_fx_echo" up to "deck_fx_echo_param2_val".
    const char* const endings[7] = {"", "_drywet", "_param1", "_param2", "_drywet_val", "_param1_val", "_param2_val"};
    for (int r = 0; r < kDeckEffectRows; ++r) {
        SCOPED_TRACE(r);
        const MvDeckEffect* e = getDeckEffect(r);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, rows[r].name);
        EXPECT_STREQ(e->knob1Label, rows[r].p1);
        EXPECT_STREQ(e->knob2Label, rows[r].p2);
        EXPECT_EQ(e->effectIndex, rows[r].index);
        EXPECT_STREQ(e->notification, rows[r].notification);
        // The notification must be registered for deck 0, since findNotification gives a negative
        // index for an unknown name.
        EXPECT_GE(findNotification(e->notification, 0), 0);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(getNodeIdName(e->nodeIds[k]), std::string("deck_fx_") + rows[r].stem + endings[k]);
        // The reverse lookup must agree with the table, e.g. index 9 leads back to row 3.
        EXPECT_EQ(deckEffectRowOfIndex(rows[r].index), r);
    }
    // Rows below 0 or at kDeckEffectRows give null, and 19, an index no row uses, gives -1.
    EXPECT_EQ(getDeckEffect(-1), nullptr);
    EXPECT_EQ(getDeckEffect(kDeckEffectRows), nullptr);
    EXPECT_EQ(deckEffectRowOfIndex(19), -1);
}

// Binds the effect handlers, gives each of four decks a real mixer channel, fills the four effect
// choosers with the row names and records dialogs instead of showing them.
class EffectHandlers : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        // Resetting before binding keeps unit rows and pad choices from an earlier test out of
        // this one; TearDown resets again.
        resetEffectHandlerState();
        bindEffectHandlers(manager.get());
        setUpInitialSliders(manager.get());
        for (int d = 0; d < 4; ++d) {
            // The vector owns the channels and g_deckChannels holds raw pointers to them, so
            // TearDown must null the globals before the vector frees them.
            channels.push_back(std::make_unique<CMvMixerChannel>(nullptr, nullptr, 0));
            g_deckChannels[d] = channels.back().get();
        }
        // The choosers' items, as the node set-up gives them.
        for (int d = 0; d < 4; ++d)
            for (int id : {nid_deck_fx1_choose_fx, nid_deck_fx2_choose_fx, nid_deck_padfx_choose_px,
                           nid_deck_padfx_choose_py})
                for (int r = 0; r < kDeckEffectRows; ++r) chooser(id, d)->addItem(MvString(getDeckEffect(r)->name));
        // Each request is stored as (message, caption) and answered OK, so a handler that explains
        // itself never waits on a user.
        setDialogAnswerer([this](const MvDialogRequest& request) {
            messages.push_back({request.message.toStdString(), request.caption.toStdString()});
            MvDialogAnswer answer;
            answer.ok = true;
            return answer;
        });
    }
    void TearDown() override {
        setDialogAnswerer(nullptr);
        // Nulled before the channels are destroyed so no global points at a freed channel.
        for (auto*& c : g_deckChannels) c = nullptr;
        channels.clear();
        resetEffectHandlerState();
        ControlFixture::TearDown();
    }

    MvNodeDropDown* chooser(int id, int d) { return node<MvNodeDropDown>(id, d); }
    MvNodeSliderKnob* knob(int id, int d) { return node<MvNodeSliderKnob>(id, d); }
    // Knob values use 0..1000, the same scale as the percent texts.
    int value(int id, int d) { return knob(id, d)->getValue(); }
    std::string text(int id, int d) { return node<MvNodeText>(id, d)->getText().toStdString(); }
    // Reads a switch button's lit state; stays false if controlButtonSwitchOn does not set it.
    bool lit(int id, int d) {
        bool on = false;
        controlButtonSwitchOn(manager->getNode(id, d), &on);
        return on;
    }
    // Gives -99 for an unregistered name so a missing notification cannot pass for 0 or 1.
    int notified(const char* name, int d) {
        const int index = findNotification(name, d);
        return index < 0 ? -99 : getNotificationTable()[index].intValue.load();
    }
    // Channel dry/wet is 0..1, so knob 250 corresponds to 0.25 here.
    float dryWet(int d, int index) { return g_deckChannels[d]->GetEffectDryWet(index); }
    // Sends the node a note event with -1 and false as given to sendNodeNote.
    void press(int id, int d) { sendNodeNote(id, d, -1, false); }

    std::vector<std::unique_ptr<CMvMixerChannel>> channels;
    // Dialog texts recorded by the answerer, as (message, caption).
    std::vector<std::pair<std::string, std::string>> messages;
};

// Checks what binding alone sets, before startDeckEffects: row switches and knobs tagged with the
// effect index, unit nodes with unit 0 or 1, pad choosers with 0 for x and 1 for y.
TEST_F(EffectHandlers, StartUpBindsSwitchesTagsAndRanges) {
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        for (int r = 0; r < kDeckEffectRows; ++r) {
            const MvDeckEffect* e = getDeckEffect(r);
            EXPECT_TRUE(node(e->nodeIds[0], d)->getIsSwitch());
            EXPECT_EQ(node(e->nodeIds[0], d)->tag, e->effectIndex);
            for (int k = 1; k <= 3; ++k) EXPECT_EQ(knob(e->nodeIds[k], d)->tag, e->effectIndex);
        }
        for (int id : {nid_deck_fx1_prev, nid_deck_fx1_next, nid_deck_fx1_toggle}) EXPECT_EQ(node(id, d)->tag, 0);
        for (int id : {nid_deck_fx2_prev, nid_deck_fx2_next, nid_deck_fx2_toggle}) EXPECT_EQ(node(id, d)->tag, 1);
        // Unit knobs share the rows' 0..1000 range.
        for (int id : {nid_deck_fx1_drywet, nid_deck_fx2_param2}) {
            EXPECT_EQ(knob(id, d)->getMinValue(), 0);
            EXPECT_EQ(knob(id, d)->getMaxValue(), 1000);
        }
        EXPECT_EQ(knob(nid_deck_fx2_drywet, d)->tag, 1);
        EXPECT_EQ(chooser(nid_deck_fx1_choose_fx, d)->tag, 0);
        EXPECT_EQ(chooser(nid_deck_fx2_choose_fx, d)->tag, 1);
        EXPECT_EQ(chooser(nid_deck_padfx_choose_px, d)->tag, 0);
        EXPECT_EQ(chooser(nid_deck_padfx_choose_py, d)->tag, 1);
        EXPECT_NE(node<MvNodeXYPad>(nid_deck_padfx, d)->onPress, nullptr);
    }
}

// Every effect is first turned on in the channel and on its switch, so the checks prove
// startDeckEffects turns them off rather than finding them off.
TEST_F(EffectHandlers, SecondPassShowsFlangerAndEchoAndSwitchesEveryEffectOff) {
    for (int d = 0; d < 4; ++d) {
        for (int r = 0; r < kDeckEffectRows; ++r) {
            g_deckChannels[d]->SetEffectOn(getDeckEffect(r)->effectIndex, 1, 1);
            controlButtonSetSwitch(manager->getNode(getDeckEffect(r)->nodeIds[0], d), true, false);
        }
    }
    // After this pass unit 1 of each deck is on row 2 (Flanger) and unit 2 on row 3 (Echo).
    startDeckEffects(manager.get());
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(g_fxUnitRow[d][0].load(), 2);
        EXPECT_EQ(g_fxUnitRow[d][1].load(), 3);
        EXPECT_EQ(text(nid_deck_fx1_label, d), "Flanger");
        EXPECT_EQ(text(nid_deck_fx2_label, d), "Echo");
        EXPECT_EQ(chooser(nid_deck_fx1_choose_fx, d)->getCaption().toStdString(), "Flanger");
        for (int id : {nid_deck_fx1_drywet_label, nid_deck_fx2_drywet_label}) EXPECT_EQ(text(id, d), "dry-wet");
        for (int id : {nid_deck_fx1_param1_label, nid_deck_fx2_param1_label}) EXPECT_EQ(text(id, d), "Speed");
        for (int id : {nid_deck_fx1_param2_label, nid_deck_fx2_param2_label}) EXPECT_EQ(text(id, d), "Feed");
        // The unit's parameter chooser holds a single item, the current effect's knob label.
        EXPECT_EQ(chooser(nid_deck_fx1_choose_p1, d)->getItemCount(), 1);
        EXPECT_EQ(chooser(nid_deck_fx1_choose_p1, d)->getCaption().toStdString(), "Speed");
        EXPECT_EQ(chooser(nid_deck_fx2_choose_p2, d)->getCaption().toStdString(), "Feed");
        for (int r = 0; r < kDeckEffectRows; ++r) {
            const MvDeckEffect* e = getDeckEffect(r);
            EXPECT_FALSE(lit(e->nodeIds[0], d)) << r;
            // Each row's dry/wet knob, text, channel value and notification are zeroed together.
            EXPECT_EQ(value(e->nodeIds[1], d), 0) << r;
            EXPECT_EQ(text(e->nodeIds[4], d), "0%") << r;
            EXPECT_EQ(dryWet(d, e->effectIndex), 0.0f) << r;
            EXPECT_EQ(notified(e->notification, d), 0) << r;
        }
        EXPECT_FALSE(lit(nid_deck_fx1_toggle, d));
        EXPECT_EQ(text(nid_deck_fx2_drywet_val, d), "0%");
    }
}

TEST_F(EffectHandlers, TheEchoButtonAndKnobsDriveTheChannelTextsNotificationAndUnit) {
    startDeckEffects(manager.get());
    // "deckFxEcho" clicks the button of deck A's echo row.
    ASSERT_TRUE(call("deckFxEcho", {0}));
    // One press turns the row fully on: channel 1.0, knob 1000, text "100%", notification 1.
    EXPECT_TRUE(lit(nid_deck_fx_echo, 0));
    EXPECT_FLOAT_EQ(dryWet(0, kEcho), 1.0f);
    EXPECT_EQ(value(nid_deck_fx_echo_drywet, 0), 1000);
    EXPECT_EQ(text(nid_deck_fx_echo_drywet_val, 0), "100%");
    EXPECT_EQ(notified("fxEcho", 0), 1);
    EXPECT_TRUE(lit(nid_deck_fx2_toggle, 0)) << "unit 2 shows the echo";
    EXPECT_FALSE(lit(nid_deck_fx1_toggle, 0));
    EXPECT_EQ(value(nid_deck_fx2_drywet, 0), 1000);
    EXPECT_EQ(text(nid_deck_fx2_drywet_val, 0), "100%");
    // Only deck A's channel changes.
    EXPECT_EQ(dryWet(1, kEcho), 0.0f) << "other decks keep theirs";

    // The dry/wet knob through its action: 0 switches it off.
    ASSERT_TRUE(call("deckFxEchoDW", {0, 0}));
    EXPECT_FALSE(lit(nid_deck_fx_echo, 0));
    EXPECT_EQ(dryWet(0, kEcho), 0.0f);
    EXPECT_EQ(notified("fxEcho", 0), 0);
    EXPECT_EQ(text(nid_deck_fx_echo_drywet_val, 0), "0%");
    EXPECT_FALSE(lit(nid_deck_fx2_toggle, 0));

    // Any level above 0 is on; the texts are whole percent.
    const struct {
        int value;
        const char* text;
        bool on;
    } levels[] = {{250, "25%", true}, {1, "0%", true}, {999, "99%", true}, {0, "0%", false}, {1000, "100%", true}};
    for (const auto& c : levels) {
        SCOPED_TRACE(c.value);
        knob(nid_deck_fx_echo_drywet, 0)->setValue(c.value, true);
        // The channel gets knob value / 1000, e.g. 250 gives 0.25, within 0.002.
        EXPECT_NEAR(dryWet(0, kEcho), c.value / 1000.0f, 2e-3);
        EXPECT_EQ(text(nid_deck_fx_echo_drywet_val, 0), c.text);
        EXPECT_EQ(lit(nid_deck_fx_echo, 0), c.on);
        EXPECT_EQ(notified("fxEcho", 0), c.on ? 1 : 0);
        // Unit 2 mirrors the row's knob value and text at every level.
        EXPECT_EQ(value(nid_deck_fx2_drywet, 0), c.value);
        EXPECT_EQ(text(nid_deck_fx2_drywet_val, 0), c.text);
    }
    // Param1 at 730 gives channel 0.73 and "73%" on both the row and unit 2.
    knob(nid_deck_fx_echo_param1, 0)->setValue(730, true);
    EXPECT_NEAR(g_deckChannels[0]->GetEffectParam1(kEcho), 0.73f, 2e-3);
    EXPECT_EQ(text(nid_deck_fx_echo_param1_val, 0), "73%");
    EXPECT_EQ(value(nid_deck_fx2_param1, 0), 730);
    EXPECT_EQ(text(nid_deck_fx2_param1_val, 0), "73%");
    knob(nid_deck_fx_echo_param2, 0)->setValue(120, true);
    EXPECT_NEAR(g_deckChannels[0]->GetEffectParam2(kEcho), 0.12f, 2e-3);
    EXPECT_EQ(text(nid_deck_fx2_param2_val, 0), "12%");

    // Without the deck's channel only the unit refresh runs.
    g_deckChannels[0] = nullptr;
    // The notification stays at 1 from the level 1000 set above, so this press changed no effect
    // state.
    FDeckFxButton(0, kEcho, 0, nullptr);
    EXPECT_EQ(notified("fxEcho", 0), 1);
    g_deckChannels[0] = channels[0].get();
    // Decks outside 0..3 and unknown effect indexes change nothing.
    for (int deck : {-1, 4}) {
        FDeckFxButton(1, kEcho, deck, nullptr);
        FDeckFxDryWet(500, kEcho, deck, nullptr);
    }
    FDeckFxDryWet(500, 40, 0, nullptr);
    // Decks -1 and 4 and the index 40 leave deck A's echo at 1.0.
    EXPECT_FLOAT_EQ(dryWet(0, kEcho), 1.0f);
}

TEST_F(EffectHandlers, UnitsChooseStepAndForwardTheirKnobsToTheRow) {
    startDeckEffects(manager.get());
    // next on the last row wraps to the first; prev on the first to the last.
    chooser(nid_deck_fx2_choose_fx, 1)->selectItem(9, true);
    EXPECT_EQ(g_fxUnitRow[1][1].load(), 9);
    EXPECT_EQ(text(nid_deck_fx2_label, 1), "Tremolo");
    press(nid_deck_fx2_next, 1);
    EXPECT_EQ(g_fxUnitRow[1][1].load(), 0);
    EXPECT_EQ(text(nid_deck_fx2_label, 1), "LP Cutoff");
    EXPECT_EQ(text(nid_deck_fx2_param1_label, 1), "Resonance");
    EXPECT_EQ(text(nid_deck_fx2_param2_label, 1), "-");
    chooser(nid_deck_fx1_choose_fx, 1)->selectItem(0, true);
    // prev from row 0 wraps to row 9; further steps move one row.
    press(nid_deck_fx1_prev, 1);
    EXPECT_EQ(g_fxUnitRow[1][0].load(), 9);
    press(nid_deck_fx1_prev, 1);
    EXPECT_EQ(g_fxUnitRow[1][0].load(), 8);
    press(nid_deck_fx1_next, 1);
    EXPECT_EQ(g_fxUnitRow[1][0].load(), 9);
    EXPECT_EQ(g_fxUnitRow[0][0].load(), 2) << "the other decks keep their rows";

    // The unit's dry/wet knob at 500 goes to the row as control change 64 (504).
    chooser(nid_deck_fx1_choose_fx, 2)->selectItem(5, true);  // reverb
    // Afterwards the unit reads back the row's value instead of keeping its own.
    knob(nid_deck_fx1_drywet, 2)->setValue(500, true);
    EXPECT_EQ(value(nid_deck_fx_reverb_drywet, 2), 504);
    EXPECT_EQ(value(nid_deck_fx1_drywet, 2), 504) << "the unit shows what the row holds";
    EXPECT_NEAR(dryWet(2, kReverb), 0.504f, 2e-3);
    EXPECT_TRUE(lit(nid_deck_fx_reverb, 2));
    EXPECT_TRUE(lit(nid_deck_fx1_toggle, 2));
    EXPECT_EQ(text(nid_deck_fx1_drywet_val, 2), "50%");
    const struct {
        int unitValue, rowValue;
    } forwarded[] = {{0, 0}, {1000, 1000}, {3, 0}, {4, 8}, {300, 299}, {996, 992}, {997, 1000}};
    for (const auto& c : forwarded) {
        knob(nid_deck_fx1_param1, 2)->setValue(c.unitValue, true);
        EXPECT_EQ(value(nid_deck_fx_reverb_param1, 2), c.rowValue) << c.unitValue;
    }
    knob(nid_deck_fx1_param2, 2)->setValue(1000, true);
    EXPECT_EQ(value(nid_deck_fx_reverb_param2, 2), 1000);

    // A unit value set without notification (the refresh) forwards nothing.
    knob(nid_deck_fx1_drywet, 2)->setValue(0, false);
    EXPECT_EQ(value(nid_deck_fx_reverb_drywet, 2), 504);

    // The toggle: on puts the unit's dry/wet to 1000 (the row lights), off to 0.
    press(nid_deck_fx2_toggle, 2);
    EXPECT_EQ(value(nid_deck_fx2_drywet, 2), 1000);
    EXPECT_EQ(value(nid_deck_fx_echo_drywet, 2), 1000);
    EXPECT_TRUE(lit(nid_deck_fx_echo, 2));
    EXPECT_EQ(notified("fxEcho", 2), 1);
    EXPECT_FLOAT_EQ(dryWet(2, kEcho), 1.0f);
    press(nid_deck_fx2_toggle, 2);
    EXPECT_FALSE(lit(nid_deck_fx_echo, 2));
    EXPECT_EQ(dryWet(2, kEcho), 0.0f);
    // With 3 and 1, unit 1 of deck D, still on its start row (Flanger), is switched on.
    ASSERT_TRUE(call("deckFx1SetOn", {3, 1}));
    EXPECT_TRUE(lit(nid_deck_fx_flanger, 3));
    EXPECT_FLOAT_EQ(dryWet(3, kFlanger), 1.0f);

    // Rows, units and decks outside the tables are ignored.
    FDeckFxChoose(10, 0, 0, nullptr);
    FDeckFxChoose(-1, 0, 0, nullptr);
    FDeckFxChoose(3, 2, 0, nullptr);
    FDeckFxChoose(3, 0, 4, nullptr);
    EXPECT_EQ(g_fxUnitRow[0][0].load(), 2);
    FDeckFxUnitDryWet(1000, 0, 7, nullptr);
    FDeckFxToggle(1, 5, 0, nullptr);
    updateDeckFxUnit(2, 0);
    updateDeckFxUnit(0, -1);
    g_fxUnitRow[0][0].store(42);  // a stored row outside the table shows nothing and forwards nothing
    updateDeckFxUnit(0, 0);
    FDeckFxUnitDryWet(1000, 0, 0, nullptr);
    // Restores the start row.
    g_fxUnitRow[0][0].store(2);
}

TEST_F(EffectHandlers, PadDrivesTheTwoChosenEffects) {
    startDeckEffects(manager.get());
    MvNodeXYPad* pad = node<MvNodeXYPad>(nid_deck_padfx, 1);
    // Value 1 presses, -1 moves and 0 releases, as the checks below show; x and y on 0..1000
    // become the x and y rows' dry/wet divided by 1000.
    auto padEvent = [&](int value, int x, int y) { pad->onPress(value, x, y, 0, 0, 1, pad); };
    // Start rows: x the flanger (2), y the LP cut-off (0).
    padEvent(1, 250, 750);
    EXPECT_NEAR(dryWet(1, kFlanger), 0.25f, 2e-3);
    EXPECT_NEAR(dryWet(1, kLpCutoff), 0.75f, 2e-3);
    // A move updates both effects: x 400 gives 0.4 and y 100 gives 0.1.
    padEvent(-1, 400, 100);
    EXPECT_NEAR(dryWet(1, kFlanger), 0.4f, 2e-3);
    EXPECT_NEAR(dryWet(1, kLpCutoff), 0.1f, 2e-3);
    // The rows show what the pad drives: lit, their knobs at the pad's position.
    EXPECT_TRUE(lit(nid_deck_fx_flanger, 1));
    EXPECT_EQ(value(nid_deck_fx_flanger_drywet, 1), 400);
    // Release zeroes both channels and puts the row knobs back to 0.
    padEvent(0, 400, 100);
    EXPECT_EQ(dryWet(1, kFlanger), 0.0f);
    EXPECT_EQ(dryWet(1, kLpCutoff), 0.0f);
    EXPECT_FALSE(lit(nid_deck_fx_flanger, 1)) << "the released pad leaves its effects off";
    EXPECT_EQ(value(nid_deck_fx_flanger_drywet, 1), 0);

    // Choosing another x effect while held switches both off first.
    padEvent(1, 600, 600);
    chooser(nid_deck_padfx_choose_px, 1)->selectItem(3, true);  // echo
    EXPECT_EQ(g_padFxRowX[1].load(), 3);
    EXPECT_EQ(dryWet(1, kFlanger), 0.0f);
    EXPECT_EQ(dryWet(1, kLpCutoff), 0.0f);
    padEvent(-1, 500, 200);
    EXPECT_NEAR(dryWet(1, kEcho), 0.5f, 2e-3);
    // Choosing the row it has changes nothing.
    chooser(nid_deck_padfx_choose_px, 1)->selectItem(3, true);
    EXPECT_NEAR(dryWet(1, kEcho), 0.5f, 2e-3);
    padEvent(0, 0, 0);

    // The same row on both axes: one effect, its dry/wet follows the vertical axis.
    chooser(nid_deck_padfx_choose_py, 1)->selectItem(3, true);
    // With one row on both axes, y 300 sets 0.3 and x 900 is not used.
    padEvent(1, 900, 300);
    EXPECT_NEAR(dryWet(1, kEcho), 0.3f, 2e-3);
    padEvent(-1, 100, 650);
    EXPECT_NEAR(dryWet(1, kEcho), 0.65f, 2e-3);
    padEvent(0, 100, 650);
    EXPECT_EQ(dryWet(1, kEcho), 0.0f);

    // The x buttons step without wrapping.
    chooser(nid_deck_padfx_choose_px, 1)->selectItem(8, true);
    press(nid_deck_audio_fx_x_next, 1);
    EXPECT_EQ(g_padFxRowX[1].load(), 9);
    press(nid_deck_audio_fx_x_next, 1);
    EXPECT_EQ(g_padFxRowX[1].load(), 9) << "stops at the last item";
    EXPECT_EQ(chooser(nid_deck_padfx_choose_px, 1)->getSelectedIndex(), 9);
    chooser(nid_deck_padfx_choose_py, 1)->selectItem(0, true);
    press(nid_deck_audio_fx_y_prev, 1);
    // Unlike the deck units, the pad steps stop at the ends.
    EXPECT_EQ(g_padFxRowY[1].load(), 0) << "stops at the first item";
    press(nid_deck_audio_fx_y_next, 1);
    EXPECT_EQ(g_padFxRowY[1].load(), 1);
    press(nid_deck_audio_fx_x_prev, 1);
    EXPECT_EQ(g_padFxRowX[1].load(), 8);

    // Indexes and decks outside the tables are ignored.
    FPadFxChoose(10, 0, 1, nullptr);
    FPadFxChoose(1, 2, 1, nullptr);
    FPadFxChoose(1, 0, 4, nullptr);
    EXPECT_EQ(g_padFxRowX[1].load(), 8);
    FPadFx(1, 500, 500, 0, 0, 4, nullptr);
    setPadFx(-1, 1.0f, 1.0f, 1, 1);
}

TEST_F(EffectHandlers, SelectionButtonsWithoutEffectAccessSwitchOffAndExplain) {
    // These nodes belong to no deck and are addressed with deck -1.
    const int globals[] = {nid_fx_mic_sel, nid_fx_master_sel, nid_fx_samples_sel};
    // Lights every selection button first so the check sees which ones a press switches off.
    auto allOn = [&] {
        for (int d = 0; d < 4; ++d) {
            node(nid_fx_sel, d)->setIsSwitch(true);
            controlButtonSetSwitch(manager->getNode(nid_fx_sel, d), true, false);
        }
        for (int id : globals) {
            node(id, -1)->setIsSwitch(true);
            controlButtonSetSwitch(manager->getNode(id, -1), true, false);
        }
    };
    auto noneOn = [&] {
        for (int d = 0; d < 4; ++d) EXPECT_FALSE(lit(nid_fx_sel, d)) << d;
        for (int id : globals) EXPECT_FALSE(lit(id, -1)) << getNodeIdName(id);
    };
    const std::string fx = "Please change to the default skin (user interface) if you need FX access";
    const std::string sampler = "Please change to the default skin (user interface) if you need Sampler access";
    const struct {
        int id, deck;
        const std::string* message;
        bool switchesOff;
    } cases[] = {{nid_fx_sel, 2, &fx, true},          {nid_fx_master_sel, -1, &fx, true},
                 {nid_fx_mic_sel, -1, &fx, true},     {nid_fx_samples_sel, -1, &sampler, true},
                 {nid_fx_add, 0, &fx, false},         {nid_fx_master_add, -1, &fx, false},
                 {nid_fx_mic_add, -1, &fx, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(getNodeIdName(c.id));
        allOn();
        messages.clear();
        // Empties what was sent so far so each case starts clean.
        recorder.take();
        press(c.id, c.deck);
        // Exactly one dialog per press, captioned "Info".
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, *c.message);
        EXPECT_EQ(messages[0].second, "Info");
        if (c.switchesOff) noneOn();
        else EXPECT_TRUE(lit(nid_fx_sel, 3));
    }
}

TEST_F(EffectHandlers, LoadWithResetSwitchesEveryEffectOffOnceThroughTheHandlers) {
    TempDir dir;
    const std::string wav = writeToneWav(dir, 2);
    // A preferences store in the temp dir, installed for the test, with ResetDeckAfterLoad set to
    // 1, the setting under test.
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    PreferencesInstall install(&store);
    store.setInt("ResetDeckAfterLoad", 1);
    resetDeckHandlerState();
    // The deck handlers take part in the load, so they are reset and bound too.
    bindDeckHandlers(manager.get());
    bindEffectHandlers(manager.get());
    makeDecks(1);
    startDeckEffects(manager.get());
    // Pressing each row's button turns every effect on; the notifications confirm 1 for each.
    for (int r = 0; r < kDeckEffectRows; ++r) press(getDeckEffect(r)->nodeIds[0], 0);
    refreshNotifications();
    for (int r = 0; r < kDeckEffectRows; ++r) ASSERT_EQ(notified(getDeckEffect(r)->notification, 0), 1);
    // Empties the recorder so `sent` holds only what the load sends.
    recorder.take();

    MvTrackDetails t;
    t.tags[kTagFileName] = MvString(wav.c_str());
    loadTrackIntoDeck(t.tags[kTagFileName], &t, 0);
    refreshNotifications();
    const std::vector<Sent> sent = recorder.take();
    for (int r = 0; r < kDeckEffectRows; ++r) {
        const MvDeckEffect* e = getDeckEffect(r);
        SCOPED_TRACE(e->name);
        // Exactly one 0 per notification proves the reset went through the handlers once per
        // effect.
        EXPECT_EQ(Recorder::values(sent, e->notification, 0), std::vector<int>{0});
        EXPECT_FALSE(lit(e->nodeIds[0], 0));
        EXPECT_EQ(dryWet(0, e->effectIndex), 0.0f);
        EXPECT_EQ(text(e->nodeIds[4], 0), "0%");
    }
    EXPECT_FALSE(lit(nid_deck_fx1_toggle, 0));
    EXPECT_FALSE(lit(nid_deck_fx2_toggle, 0));
    deck(0).DecoderThread();
}
