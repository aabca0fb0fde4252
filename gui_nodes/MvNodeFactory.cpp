/*
 * Builds the table that maps skin node type numbers to functions constructing each node class,
 * adds the hooks the skin manager uses for the tooltip, the root image's double click, script
 * callbacks and video textures, then installs that table and a cover-art reader. Every hook
 * downcasts its node with dynamic_cast and does nothing, or answers false, when the node is not of
 * the class it serves. The table is read, filled and written back whole, so a slot not assigned
 * here keeps the value it already had.
 */
#include "gui_nodes/MvNodeFactory.h"

#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBackImage.h"
#include "gui_nodes/MvNodeBeatDisplays.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeCFCurve.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeEditText.h"
#include "gui_nodes/MvNodeGrid.h"
#include "gui_nodes/MvNodeHint.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "gui_nodes/MvNodeText.h"
#include "gui_nodes/MvNodeVUMeter.h"
#include "gui_nodes/MvNodeVideo.h"
#include "library/MvTagFile.h"

#include <vector>

namespace {
// One instance per class yields a plain function with the table's signature; the node comes back
// from new, and the caller owns it.
template <class T>
MvDrawNode* make(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag) {
    return new T(manager, parent, scale, nodeId, deck, tag);
}

void setRootDoubleClick(MvDrawNode* root, MvNodePositionCallback callback) {
    if (auto* image = dynamic_cast<MvNodeBackImage*>(root)) image->onDoubleClick = callback;
}

// False both when the node is not a MvNodeHint and when that hint already shows this text, so
// there is nothing to size.
bool measureHint(MvDrawNode* hint, const MvString& text, float* width, float* height) {
    auto* h = dynamic_cast<MvNodeHint*>(hint);
    return h && h->measureHint(text, width, height);
}

void showHint(MvDrawNode* hint, const MvString& text, float width, float height) {
    if (auto* h = dynamic_cast<MvNodeHint*>(hint)) h->showSizedHint(text, width, height);
}

// The cover picture of a media file, from its tags.
bool readCoverFromTags(const MvString& path, std::vector<uint8_t>& bytes) {
    MvTagFile file;
    if (!file.open(path)) return false;
    uint8_t* data = nullptr;
    int size = 0;
    // Found only when the call succeeds and hands back a non-null buffer of at least one byte.
    const bool found = file.getCoverArt(&data, &size) && data && size > 0;
    if (found) bytes.assign(data, data + size);
    // Freed with delete[] in every case after the copy; when nothing came back, data is still null
    // and the delete does nothing.
    delete[] data;
    file.close();
    return found;
}

// A custom button of the skin calls its script functions "<action>_onmousedown" and
// "<action>_onmouseup" (grids get theirs with their own class).
void scriptPress(int, int, int, MvDrawNode* node) { callNodeScriptFunction(node, "_onmousedown", -1, -1, -1); }
void scriptRelease(int, int, int, MvDrawNode* node) { callNodeScriptFunction(node, "_onmouseup", -1, -1, -1); }

// A custom grid's cell clicks call "<action>_oncellclick" with the column and the row.
void scriptCellClick(int row, int, int column, MvDrawNode* node) {
    // Grid reports pass the row as the value and the column as the deck argument, so the two are
    // swapped into column, row order here.
    callNodeScriptFunction(node, "_oncellclick", column, row, -1);
}

void bindScriptCallbacks(MvDrawNode* node, int nodeType) {
    // Type 24 is the grid slot and type 1 the button slot in the table below; nodes of any other
    // type get no script callbacks.
    if (nodeType == 24) {
        if (auto* grid = dynamic_cast<MvNodeGrid*>(node)) grid->onPress = &scriptCellClick;
        return;
    }
    if (nodeType != 1) return;
    if (auto* button = dynamic_cast<MvNodeButton*>(node)) {
        button->onPress = &scriptPress;
        button->onRelease = &scriptRelease;
    }
}

void setVideoTexture(MvDrawNode* node, MvTexture* texture, int flip) {
    if (auto* video = dynamic_cast<MvNodeVideo*>(node)) video->setTexture(texture, flip);
}

void setHintFontSize(MvDrawNode* hint, float size) {
    if (auto* h = dynamic_cast<MvNodeHint*>(hint)) h->setFontSize(size);
}
}  // namespace

void registerStandardNodeClasses() {
    // A copy of the current table: entries not assigned below stay as they were when it is passed
    // back to setNodeClassTable.
    MvNodeClassTable table = getNodeClassTable();
    table.byType[1] = &make<MvNodeButton>;      // "button"
    table.byType[4] = &make<MvNodeBackImage>;   // "image"
    table.byType[5] = &make<MvNodeBackSolid>;   // "backsolid"
    table.byType[11] = &make<MvNodeVUMeter>;    // "vumeter"
    table.byType[14] = &make<MvNodeRoundedProgress>;  // "rounded_progress"
    table.byType[16] = &make<MvNodeJogWheel>;   // "wheel"
    table.byType[17] = &make<MvNodeBeatPos>;    // "beatpos"
    table.byType[18] = &make<MvNodeBeatDiff>;   // "beatdiff"
    table.byType[21] = &make<MvNodeSequencerPos>;  // "seqpos"
    // Track lists: "playlist", "sidelist", "tz_playlist".
    table.byType[9] = &make<MvNodePlaylist>;    // "list"
    // A group is a bare MvDrawNode that only holds and draws its children.
    table.byType[25] = &make<MvDrawNode>;       // "group"
    table.byType[8] = &make<MvNodeBrowser>;     // "browser"
    // Deck waveforms.
    table.byType[12] = &make<MvNodeSoundDisplay>;  // "sounddisplay"
    table.byType[23] = &make<MvNodeWaveform>;      // "waveform"
    // Sliders and knobs.
    table.byType[2] = &make<MvNodeSliderKnob>;     // "slider"
    // Curve editor, grids and pads, video.
    table.byType[13] = &make<MvNodeXYPad>;      // "xypad"
    table.byType[19] = &make<MvNodeVideo>;      // "video"
    table.byType[22] = &make<MvNodeCFCurve>;    // "cfcurve"
    table.byType[24] = &make<MvNodeGrid>;       // "grid"
    // Texts, the search box and drop-down lists.
    table.byType[3] = &make<MvNodeText>;       // "textarea"
    table.byType[10] = &make<MvNodeEditText>;  // "editarea"
    table.byType[7] = &make<MvNodeDropDown>;   // "dropdownlist"
    table.hint = &make<MvNodeHint>;
    table.setRootDoubleClick = &setRootDoubleClick;
    table.measureHint = &measureHint;
    table.showHint = &showHint;
    table.setHintFontSize = &setHintFontSize;
    table.bindScriptCallbacks = &bindScriptCallbacks;
    table.setVideoTexture = &setVideoTexture;
    setNodeClassTable(table);
    // Cover pictures are read from the media file's tags; the reader answers false when the file
    // does not open or has no picture.
    setCoverArtReader(&readCoverFromTags);
}
