/*
 * Wires each deck's effect controls to the deck's mixer channel and keeps the several views of one
 * effect in step. Each effect row (switch button, dry-wet knob, two parameter knobs and their
 * texts) drives the channel directly, and its handlers are tagged with the mixer's effect index.
 * The two effect units per deck mirror whichever row g_fxUnitRow names: their knobs only forward
 * control changes to that row's knobs, and every row handler ends by repainting both units. The XY
 * pad drives the dry-wet of the two rows held in g_padFxRowX/Y. bindEffectHandlers must run before
 * startDeckEffects, whose chooser selections rely on the bound handlers and the stored rows.
 */
#include "main_dj/handlers/MvEffectHandlers.h"

#include "main_dj/handlers/MvHandlerBinding.h"

#include "audio/CMvMixerChannel.h"
#include "audio/MvDeckEffectTable.h"
#include "common/MvLog.h"
#include "common/MvString.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeGrid.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvEffectUnits.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/tables/MvNodeIds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

// Row of the effect table that each deck's pad drives on its horizontal axis, and below on its
// vertical axis; resetEffectHandlerState restores these same start values.
std::atomic<int> g_padFxRowX[4] = {2, 2, 2, 2};
std::atomic<int> g_padFxRowY[4] = {0, 0, 0, 0};

namespace {

// Range of all effect knobs: the channel gets value / 1000 (0..1), the texts value / 10 as a
// percent, and forwarded control changes value * 127 / 1000.
constexpr int kKnobMax = 1000;

// Positions in MvDeckEffect::nodeIds.
enum RowNode : int { rn_button, rn_drywet, rn_param1, rn_param2, rn_drywetText, rn_param1Text, rn_param2Text };

// The nodes of effect unit 0 ("deck_fx1_") and unit 1 ("deck_fx2_").
struct UnitNodes {
    int toggle, drywet, param1, param2, drywetText, param1Text, param2Text;
    int label, drywetLabel, param1Label, param2Label;
    int chooseFx, chooseP1, chooseP2, prev, next;
};
// Indexed by unit (0 or 1), which is also the tag of every unit node's handler.
const UnitNodes kUnits[2] = {
    {nid_deck_fx1_toggle, nid_deck_fx1_drywet, nid_deck_fx1_param1, nid_deck_fx1_param2, nid_deck_fx1_drywet_val,
     nid_deck_fx1_param1_val, nid_deck_fx1_param2_val, nid_deck_fx1_label, nid_deck_fx1_drywet_label,
     nid_deck_fx1_param1_label, nid_deck_fx1_param2_label, nid_deck_fx1_choose_fx, nid_deck_fx1_choose_p1,
     nid_deck_fx1_choose_p2, nid_deck_fx1_prev, nid_deck_fx1_next},
    {nid_deck_fx2_toggle, nid_deck_fx2_drywet, nid_deck_fx2_param1, nid_deck_fx2_param2, nid_deck_fx2_drywet_val,
     nid_deck_fx2_param1_val, nid_deck_fx2_param2_val, nid_deck_fx2_label, nid_deck_fx2_drywet_label,
     nid_deck_fx2_param1_label, nid_deck_fx2_param2_label, nid_deck_fx2_choose_fx, nid_deck_fx2_choose_p1,
     nid_deck_fx2_choose_p2, nid_deck_fx2_prev, nid_deck_fx2_next},
};

const char kNoFxAccess[] = "Please change to the default skin (user interface) if you need FX access";
const char kNoSamplerAccess[] = "Please change to the default skin (user interface) if you need Sampler access";

// Decks are 0..3; every handler checks this before indexing the per-deck arrays.
bool validDeck(int deck) { return deck >= 0 && deck < 4; }
bool validUnit(int unit) { return unit == 0 || unit == 1; }
// Null both for an out-of-range deck and for a deck whose channel slot is empty, so handlers skip
// the audio part but still update the display.
CMvMixerChannel* deckChannel(int deck) { return validDeck(deck) ? g_deckChannels[deck] : nullptr; }

// The row handlers' tag is the mixer's effect index, not the row position, so it is mapped back to
// a row first.
const MvDeckEffect* rowOfIndex(int effectIndex) { return getDeckEffect(deckEffectRowOfIndex(effectIndex)); }

MvNodeDropDown* dropDown(int nodeId, int deck) { return dynamic_cast<MvNodeDropDown*>(getControlNode(nodeId, deck)); }

void setText(int nodeId, int deck, const char* text) { controlSetText(getControlNode(nodeId, deck), text); }

// Empty when the skin has no such node or it is not a text node.
std::string nodeText(int nodeId, int deck) {
    auto* text = dynamic_cast<MvNodeText*>(getControlNode(nodeId, deck));
    return text ? text->getText().toStdString() : std::string();
}

// Integer division truncates: 735 gives "73%", 1000 gives "100%".
void setPercentText(int nodeId, int deck, int value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%d%%", value / 10);
    setText(nodeId, deck, text);
}

// The unit's row, or null when the stored row is outside the table.
const MvDeckEffect* unitRow(int unit, int deck) {
    // Checked before indexing g_fxUnitRow, which is a fixed per-deck, per-unit array.
    if (!validDeck(deck) || !validUnit(unit)) return nullptr;
    return getDeckEffect(g_fxUnitRow[deck][unit].load());
}

// Both units are refreshed because either one, or both, may be showing the row that just changed.
void refreshUnits(int deck) {
    updateDeckFxUnit(0, deck);
    updateDeckFxUnit(1, deck);
}

// The unit knob's value goes to the row's knob as a control change, so the row's own
// handler applies it.
void forwardUnitKnob(int value, int unit, int deck, int rowNode) {
    const MvDeckEffect* row = unitRow(unit, deck);
    if (!row) return;
    // Rounded to nearest then clamped to 0..127: 500 gives 63.5, which rounds to 64; 1000 gives
    // 127.
    const long midi = std::lrint(double(value) * 127.0 / double(kKnobMax));
    sendNodeControlChange(row->nodeIds[rowNode], deck, int(midi < 0 ? 0 : midi > 127 ? 127 : midi));
}

// Moves the chooser's selection by step with notification; wraps around when asked.
void stepChooser(int nodeId, int deck, int step, bool wrap) {
    MvNodeDropDown* chooser = dropDown(nodeId, deck);
    if (!chooser) return;
    const int count = chooser->getItemCount();
    if (count <= 0) return;
    int index = chooser->getSelectedIndex() + step;
    // Wrap example: with 5 items a step from index 0 gives -1, and ((-1 % 5) + 5) % 5 = 4, the
    // last item.
    if (wrap) index = ((index % count) + count) % count;
    chooser->selectItem(index, true);  // outside the items: ignored
}

void switchOffSelectionButtons() {
    // Clears the four deck selection buttons and the global mic, master and samples ones (deck
    // -1), so none stays lit after the message.
    for (int d = 0; d < 4; ++d) controlButtonSetSwitch(getControlNode(nid_fx_sel, d), false, false);
    for (int id : {nid_fx_mic_sel, nid_fx_master_sel, nid_fx_samples_sel})
        controlButtonSetSwitch(getControlNode(id, -1), false, false);
}

void showInfo(const char* message) { showUserMessage(MvString(message), MvString("Info")); }

// ---- pad ----

void onPadAxisNext(int, int axis, int deck, MvDrawNode*) {
    // Tag 0 is the horizontal axis, anything else the vertical one; no wrap-around, so a step past
    // either end is ignored.
    stepChooser(axis == 0 ? nid_deck_padfx_choose_px : nid_deck_padfx_choose_py, deck, 1, false);
}
void onPadAxisPrev(int, int axis, int deck, MvDrawNode*) {
    stepChooser(axis == 0 ? nid_deck_padfx_choose_px : nid_deck_padfx_choose_py, deck, -1, false);
}

// ---- binding ----

// value: every change of the value; second: changes by the user, MIDI or a notified set.
void bindKnob(MvSkinManager* manager, int nodeId, int deck, MvNodeCallback value, MvNodeCallback second, int tag) {
    // Nodes that are not knobs are skipped; a null callback leaves the knob's existing one in
    // place.
    auto* knob = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(nodeId, deck));
    if (!knob) return;
    if (value) knob->onPress = value;
    if (second) knob->onRelease = second;
    knob->tag = tag;
}

void bindChooser(MvSkinManager* manager, int nodeId, int deck, MvNodeCallback chosen, int tag) {
    // The chosen index arrives as the handler's value; FDeckFxChoose and FPadFxChoose read it as a
    // row of the effect table, matching fillRowChooser, which adds items in row order.
    auto* chooser = dynamic_cast<MvNodeDropDown*>(manager->getNode(nodeId, deck));
    if (!chooser) return;
    chooser->onRelease = chosen;
    chooser->tag = tag;
}

// One item per row of the table when the chooser has none yet (a node set-up that gave
// it its items leaves it as it is); true when it has items.
bool fillRowChooser(MvNodeDropDown* chooser) {
    if (!chooser) return false;
    if (chooser->getItemCount() > 0) return true;
    for (int row = 0; row < kDeckEffectRows; ++row)
        if (const MvDeckEffect* effect = getDeckEffect(row)) chooser->addItem(MvString(effect->name));
    return chooser->getItemCount() > 0;
}

}  // namespace

int deckEffectRowOfIndex(int effectIndex) {
    // Linear search returning the first row with this effect index, or -1 when none has it.
    for (int row = 0; row < kDeckEffectRows; ++row) {
        const MvDeckEffect* effect = getDeckEffect(row);
        if (effect && effect->effectIndex == effectIndex) return row;
    }
    return -1;
}

// ---- rows ----

void FDeckFxButton(int value, int tag, int deck, MvDrawNode*) {
    // value > 0 switches the effect on, anything else off. The dry-wet then jumps to full or to
    // zero with it, so switching a row on always starts it fully wet.
    if (!validDeck(deck)) return;
    if (CMvMixerChannel* channel = deckChannel(deck)) {
        const int on = value > 0 ? 1 : 0;
        channel->SetEffectOn(tag, on, 1);
        if (const MvDeckEffect* row = rowOfIndex(tag)) {
            setNotification(row->notification, deck, on, double(on), nullptr);
            const int level = on ? kKnobMax : 0;
            // The knob's value handler applies the level; without the knob it is called here.
            if (!controlSliderSetValue(getControlNode(row->nodeIds[rn_drywet], deck), level, false))
                FDeckFxDryWet(level, tag, deck, nullptr);
            setText(row->nodeIds[rn_drywetText], deck, on ? "100%" : "0%");
        }
    }
    refreshUnits(deck);
}

void FDeckFxDryWet(int value, int tag, int deck, MvDrawNode*) {
    // The dry-wet knob also decides the row's on state: any value above 0 lights the button and
    // sets the notification, 0 switches both off. Example: 735 gives dry-wet 0.735 and the text
    // "73%".
    if (!validDeck(deck)) return;
    if (CMvMixerChannel* channel = deckChannel(deck)) {
        channel->SetEffectDryWet(tag, float(value) / float(kKnobMax));
        if (const MvDeckEffect* row = rowOfIndex(tag)) {
            const int on = value > 0 ? 1 : 0;
            setNotification(row->notification, deck, on, double(on), nullptr);
            controlButtonSetSwitch(getControlNode(row->nodeIds[rn_button], deck), on != 0, false);
            setPercentText(row->nodeIds[rn_drywetText], deck, value);
        }
    }
    refreshUnits(deck);
}

void FDeckFxParam1(int value, int tag, int deck, MvDrawNode*) {
    // Unlike the dry-wet, the parameters never change the button or the notification.
    if (!validDeck(deck)) return;
    if (CMvMixerChannel* channel = deckChannel(deck)) {
        channel->SetEffectParam1(tag, float(value) / float(kKnobMax));
        if (const MvDeckEffect* row = rowOfIndex(tag)) setPercentText(row->nodeIds[rn_param1Text], deck, value);
    }
    refreshUnits(deck);
}

void FDeckFxParam2(int value, int tag, int deck, MvDrawNode*) {
    if (!validDeck(deck)) return;
    if (CMvMixerChannel* channel = deckChannel(deck)) {
        channel->SetEffectParam2(tag, float(value) / float(kKnobMax));
        if (const MvDeckEffect* row = rowOfIndex(tag)) setPercentText(row->nodeIds[rn_param2Text], deck, value);
    }
    refreshUnits(deck);
}

// ---- units ----

void updateDeckFxUnit(int unit, int deck) {
    // Copies the row's current knob values and texts onto the unit, which holds no values of its
    // own. The unit knobs carry only the second callback and are set here without notification, so
    // the copy is not forwarded back to the row.
    const MvDeckEffect* row = unitRow(unit, deck);
    if (!row) return;
    const UnitNodes& u = kUnits[unit];
    int values[3] = {0, 0, 0};
    // Relies on rn_drywet, rn_param1 and rn_param2 being consecutive in RowNode.
    for (int k = 0; k < 3; ++k) controlSliderValue(getControlNode(row->nodeIds[rn_drywet + k], deck), &values[k]);
    const std::string texts[3] = {nodeText(row->nodeIds[rn_drywetText], deck),
                                  nodeText(row->nodeIds[rn_param1Text], deck),
                                  nodeText(row->nodeIds[rn_param2Text], deck)};

    controlButtonSetSwitch(getControlNode(u.toggle, deck), values[0] > 0, false);
    const int knobs[3] = {u.drywet, u.param1, u.param2};
    const int valueTexts[3] = {u.drywetText, u.param1Text, u.param2Text};
    for (int k = 0; k < 3; ++k) {
        controlSliderSetValue(getControlNode(knobs[k], deck), values[k], false);
        setText(valueTexts[k], deck, texts[k].c_str());
    }
    setText(u.drywetLabel, deck, "dry-wet");
    setText(u.param1Label, deck, row->knob1Label);
    setText(u.param2Label, deck, row->knob2Label);
    setText(u.label, deck, row->name);
    // Each parameter chooser is rebuilt with the single label of the row's knob, so it only names
    // the parameter.
    const std::pair<int, const char*> choosers[2] = {{u.chooseP1, row->knob1Label}, {u.chooseP2, row->knob2Label}};
    for (const auto& [nodeId, label] : choosers) {
        if (MvNodeDropDown* chooser = dropDown(nodeId, deck)) {
            chooser->clearItems();
            chooser->addItem(MvString(label));
            chooser->selectItem(0, true);
        }
    }
}

void FDeckFxChoose(int value, int tag, int deck, MvDrawNode*) {
    // tag is the unit, value the chosen row; an unknown row is logged and the stored row stays as
    // it was.
    if (!validDeck(deck) || !validUnit(tag)) return;
    if (!getDeckEffect(value)) {
        debugLog("effect unit %d of deck %d: no effect row %d", tag, deck, value);
        return;
    }
    g_fxUnitRow[deck][tag].store(value);
    updateDeckFxUnit(tag, deck);
}

void FDeckFxNext(int, int tag, int deck, MvDrawNode*) {
    // Unlike the pad's axis steps, the unit's effect chooser wraps: next on the last row selects
    // the first.
    if (validUnit(tag)) stepChooser(kUnits[tag].chooseFx, deck, 1, true);
}

void FDeckFxPrev(int, int tag, int deck, MvDrawNode*) {
    if (validUnit(tag)) stepChooser(kUnits[tag].chooseFx, deck, -1, true);
}

void FDeckFxToggle(int value, int tag, int deck, MvDrawNode*) {
    if (!validDeck(deck) || !validUnit(tag)) return;
    // Set with notification, so the unit knob's second callback forwards 127 or 0 to the row's
    // dry-wet knob, whose handler switches the effect and then repaints this toggle.
    controlSliderSetValue(getControlNode(kUnits[tag].drywet, deck), value > 0 ? kKnobMax : 0, true);
}

// The unit knobs hold no state: each change becomes a control change on the same-named knob of the
// row the unit shows.
void FDeckFxUnitDryWet(int value, int tag, int deck, MvDrawNode*) { forwardUnitKnob(value, tag, deck, rn_drywet); }
void FDeckFxUnitParam1(int value, int tag, int deck, MvDrawNode*) { forwardUnitKnob(value, tag, deck, rn_param1); }
void FDeckFxUnitParam2(int value, int tag, int deck, MvDrawNode*) { forwardUnitKnob(value, tag, deck, rn_param2); }

// ---- pad ----

void setPadFx(int deck, float x, float y, int switching, int on) {
    // x and y go to the channel as given; only the shown knob level is clamped to 0..1.
    CMvMixerChannel* channel = deckChannel(deck);
    if (!channel) return;
    const MvDeckEffect* rowX = getDeckEffect(g_padFxRowX[deck].load());
    const MvDeckEffect* rowY = getDeckEffect(g_padFxRowY[deck].load());
    if (!rowX || !rowY) return;
    // switching turns both rows' effects on or off together; without it only the dry-wet moves.
    if (switching) {
        channel->SetEffectOn(rowX->effectIndex, on, 1);
        channel->SetEffectOn(rowY->effectIndex, on, 1);
    }
    channel->SetEffectDryWet(rowX->effectIndex, x);
    channel->SetEffectDryWet(rowY->effectIndex, y);
    // The rows show what the pad did: their knobs, buttons, texts and notifications, and
    // the effect units that show them. The knob's value handler does it; the vertical
    // axis last, as it drives a row both axes share.
    const std::pair<const MvDeckEffect*, float> shown[2] = {{rowX, x}, {rowY, y}};
    for (const auto& [row, amount] : shown) {
        // A switch-off shows 0 whatever the position; otherwise x = 0.25 shows as knob level 250.
        const int level = switching && !on ? 0 : int(std::lrint(std::clamp(amount, 0.0f, 1.0f) * float(kKnobMax)));
        if (!controlSliderSetValue(getControlNode(row->nodeIds[rn_drywet], deck), level, false))
            FDeckFxDryWet(level, row->effectIndex, deck, nullptr);
    }
}

void FPadFxChoose(int value, int tag, int deck, MvDrawNode*) {
    // tag 0 sets the horizontal axis, 1 the vertical; value must be an existing row.
    if (!validDeck(deck) || (tag != 0 && tag != 1) || !getDeckEffect(value)) return;
    std::atomic<int>& axisRow = tag == 0 ? g_padFxRowX[deck] : g_padFxRowY[deck];
    // Choosing the current row again changes nothing, so the running effect is not cut.
    if (axisRow.load() == value) return;
    // Switches off and zeroes both current rows before the axis moves, so the row being left does
    // not keep sounding.
    setPadFx(deck, 0.0f, 0.0f, 1, 0);
    axisRow.store(value);
}

void FPadFx(int value, int x, int y, int, int, int deck, MvDrawNode*) {
    if (!validDeck(deck)) return;
    // The pad reports 0..1000 per axis, so x = 400 becomes dry-wet 0.4.
    const float fx = float(x) / float(kKnobMax), fy = float(y) / float(kKnobMax);
    // 1 switches both rows on at the pad position, -1 only moves their dry-wet, 0 switches them
    // off at zero; any other value is ignored.
    if (value == 1)
        setPadFx(deck, fx, fy, 1, 1);
    else if (value == -1)
        setPadFx(deck, fx, fy, 0, 0);
    else if (value == 0)
        setPadFx(deck, 0.0f, 0.0f, 1, 0);
}

// ---- effect selection without effect access ----

void FFxAdd(int, int, int, MvDrawNode*) { showInfo(kNoFxAccess); }

void FFxSel(int, int, int, MvDrawNode*) {
    // The selection button just pressed is switched off again along with the others before the
    // message appears.
    switchOffSelectionButtons();
    showInfo(kNoFxAccess);
}

void FFxSamplesSel(int, int, int, MvDrawNode*) {
    switchOffSelectionButtons();
    showInfo(kNoSamplerAccess);
}

// ---- start-up ----

void bindEffectHandlers(MvSkinManager* manager) {
    // Binds the nodes of all four decks, then the global ones under deck -1; nodes the skin lacks
    // are skipped by the bind helpers.
    if (!manager) return;
    for (int d = 0; d < 4; ++d) {
        for (int r = 0; r < kDeckEffectRows; ++r) {
            const MvDeckEffect* row = getDeckEffect(r);
            if (!row) continue;
            // Tagging with the effect index lets one row handler serve every row; rowOfIndex finds
            // the row again.
            const int tag = row->effectIndex;
            if (auto* button = dynamic_cast<MvNodeButton*>(manager->getNode(row->nodeIds[rn_button], d)))
                button->setIsSwitch(true);
            bindButton(manager, row->nodeIds[rn_button], d, &FDeckFxButton, nullptr, &FDeckFxButton, nullptr, tag);
            bindKnob(manager, row->nodeIds[rn_drywet], d, &FDeckFxDryWet, nullptr, tag);
            bindKnob(manager, row->nodeIds[rn_param1], d, &FDeckFxParam1, nullptr, tag);
            bindKnob(manager, row->nodeIds[rn_param2], d, &FDeckFxParam2, nullptr, tag);
        }
        for (int unit = 0; unit < 2; ++unit) {
            const UnitNodes& u = kUnits[unit];
            bindChooser(manager, u.chooseFx, d, &FDeckFxChoose, unit);
            bindButton(manager, u.next, d, &FDeckFxNext, nullptr, nullptr, nullptr, unit);
            bindButton(manager, u.prev, d, &FDeckFxPrev, nullptr, nullptr, nullptr, unit);
            if (auto* toggle = dynamic_cast<MvNodeButton*>(manager->getNode(u.toggle, d))) toggle->setIsSwitch(true);
            bindButton(manager, u.toggle, d, &FDeckFxToggle, nullptr, nullptr, nullptr, unit);
            // Only the second callback is bound, so user, MIDI and notified changes are forwarded,
            // while updateDeckFxUnit's unnotified mirroring is not.
            bindKnob(manager, u.drywet, d, nullptr, &FDeckFxUnitDryWet, unit);
            bindKnob(manager, u.param1, d, nullptr, &FDeckFxUnitParam1, unit);
            bindKnob(manager, u.param2, d, nullptr, &FDeckFxUnitParam2, unit);
            for (int id : {u.drywet, u.param1, u.param2}) {
                if (auto* knob = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(id, d))) {
                    // Unit knobs get the same 0..1000 range as the values they mirror and forward.
                    knob->setMin(0);
                    knob->setMax(kKnobMax);
                }
            }
        }
        bindChooser(manager, nid_deck_padfx_choose_px, d, &FPadFxChoose, 0);
        bindChooser(manager, nid_deck_padfx_choose_py, d, &FPadFxChoose, 1);
        bindButton(manager, nid_deck_audio_fx_x_next, d, &onPadAxisNext, nullptr, nullptr, nullptr, 0);
        bindButton(manager, nid_deck_audio_fx_x_prev, d, &onPadAxisPrev, nullptr, nullptr, nullptr, 0);
        bindButton(manager, nid_deck_audio_fx_y_next, d, &onPadAxisNext, nullptr, nullptr, nullptr, 1);
        bindButton(manager, nid_deck_audio_fx_y_prev, d, &onPadAxisPrev, nullptr, nullptr, nullptr, 1);
        if (auto* pad = dynamic_cast<MvNodeXYPad*>(manager->getNode(nid_deck_padfx, d))) {
            // One handler for press, release and right press; FPadFx tells them apart by the value
            // it receives.
            pad->onPress = &FPadFx;
            pad->onRelease = &FPadFx;
            pad->onRightPress = &FPadFx;
        }
        bindButton(manager, nid_fx_add, d, nullptr, &FFxAdd, nullptr);
        bindButton(manager, nid_fx_sel, d, nullptr, &FFxSel, nullptr);
    }
    bindButton(manager, nid_fx_master_add, -1, nullptr, &FFxAdd, nullptr);
    bindButton(manager, nid_fx_mic_add, -1, nullptr, &FFxAdd, nullptr);
    bindButton(manager, nid_fx_master_sel, -1, nullptr, &FFxSel, nullptr);
    bindButton(manager, nid_fx_mic_sel, -1, nullptr, &FFxSel, nullptr);
    bindButton(manager, nid_fx_samples_sel, -1, nullptr, &FFxSamplesSel, nullptr);
}

void startDeckEffects(MvSkinManager* manager) {
    // Needs the handlers bound and g_fxUnitRow and g_padFxRowX/Y holding their rows, since it
    // selects items by those stored rows.
    if (!manager) return;
    for (int d = 0; d < 4; ++d) {
        // The pad's choosers show the axes' rows; no handler runs.
        for (int axis = 0; axis < 2; ++axis) {
            auto* chooser = dynamic_cast<MvNodeDropDown*>(
                manager->getNode(axis == 0 ? nid_deck_padfx_choose_px : nid_deck_padfx_choose_py, d));
            // Only a chooser with items and no selection yet is set, so a selection the skin
            // already gave is kept.
            if (fillRowChooser(chooser) && chooser->getSelectedIndex() < 0)
                chooser->selectItem((axis == 0 ? g_padFxRowX[d] : g_padFxRowY[d]).load(), false);
        }
        for (int unit = 0; unit < 2; ++unit) {
            auto* chooser = dynamic_cast<MvNodeDropDown*>(manager->getNode(kUnits[unit].chooseFx, d));
            // Selected with notification, so FDeckFxChoose stores the row and repaints the unit.
            if (fillRowChooser(chooser)) chooser->selectItem(g_fxUnitRow[d][unit].load(), true);
        }
        for (int r = 0; r < kDeckEffectRows; ++r)
            if (const MvDeckEffect* row = getDeckEffect(r))
                controlButtonSetSwitch(manager->getNode(row->nodeIds[rn_button], d), false, true);
    }
}

// Unit 0 starts on row 2 and unit 1 on row 3; the pad starts with row 2 horizontal and row 0
// vertical, as in the initial values above.
void resetEffectHandlerState() {
    for (int d = 0; d < 4; ++d) {
        g_fxUnitRow[d][0].store(2);
        g_fxUnitRow[d][1].store(3);
        g_padFxRowX[d].store(2);
        g_padFxRowY[d].store(0);
    }
}
