/*
 * Plays a library row on the preview player and keeps the `ss_preview` switch and `preview` slider
 * in step with it. FPreview picks a list through previewSource, reads that list's cursor row and
 * passes the row's file name to togglePreview. togglePreview closes, replaces or opens the
 * player's file and resets the slider's range. Every path that changes the player ends in
 * followPreviewState, which sets the switch without notification.
 */
#include "main_dj/handlers/MvPreviewHandlers.h"

#include "audio/MvPreviewPlayer.h"
#include "common/MvLog.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/tables/MvNodeIds.h"

namespace {

// Null when the node is missing or is not a playlist; shownList then yields an empty reference.
MvNodePlaylist* listNode(int nodeId) { return dynamic_cast<MvNodePlaylist*>(getControlNode(nodeId, -1)); }

MvTrackListRef shownList(MvNodePlaylist* node) { return node ? node->getShownList() : MvTrackListRef(); }

// `ss_preview` shows whether the preview plays (its handler does not run).
void followPreviewState() {
    MvPreviewPlayer* player = g_previewPlayer;
    controlButtonSetSwitch(getControlNode(nid_ss_preview, -1), player && player->IsPlaying() != 0, false);
}

void stopPreview() {
    if (MvPreviewPlayer* player = g_previewPlayer) player->Close();
    followPreviewState();
}

// The list the preview takes its row from.
MvTrackListRef previewSource(int tag, MvDrawNode* node, const MvTrackListRef& mainList) {
    MvNodePlaylist* side = listNode(nid_sidelist);
    if (tag == kPreviewMenuTag) {
        if (node && node == side) return shownList(side);
        return mainList;
    }
    MvTrackListRef sideList = shownList(side);
    MvSkinManager* manager = getControlSkinManager();
    MvDrawNode* focused = manager ? manager->getFocusedNode() : nullptr;
    // The side list wins only while it has a cursor row and the main playlist node does not hold
    // the focus; with no manager, focused is null and the side list is taken whenever it has a
    // cursor.
    if (sideList && sideList->getCursor() >= 0 && focused != getControlNode(nid_playlist, -1)) return sideList;
    return mainList;
}

}  // namespace

void bindPreviewHandlers(MvSkinManager* manager) {
    if (!manager) return;
    if (auto* button = dynamic_cast<MvNodeButton*>(manager->getNode(nid_ss_preview, -1))) {
        button->onPress = &FPreview;
        button->onRightPress = &FPreview;
    }
    if (auto* slider = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(nid_preview, -1)))
        slider->onRelease = &FPreviewSeek;
    setPreviewStateHandler(&onPreviewPlayerState);
}

void FPreview(int, int tag, int, MvDrawNode* node) {
    debugLog("FPreview");
    if (!getControlSkinManager() || !g_previewPlayer) return;
    const MvTrackListRef mainList = shownList(listNode(nid_playlist));
    if (!mainList) return;
    const MvTrackListRef list = previewSource(tag, node, mainList);
    const int row = list ? list->getCursor() : -1;
    // A missing list gives row -1, and a cursor past the end also fails here; both stop any
    // preview instead of opening nothing.
    if (row < 0 || row >= list->getCount()) {
        stopPreview();
        return;
    }
    MvTrackListItem item;
    MvTrackDetails track;
    if (!list->getItemTrack(row, &item, &track)) return;
    togglePreview(track.tags[kTagFileName], tag == kPreviewMenuTag);
}

void FPreviewSeek(int value, int, int, MvDrawNode*) {
    // The slider counts hundreds of frames: value 25 seeks to frame 2500.
    if (MvPreviewPlayer* player = g_previewPlayer) player->SeekToFrame(value * 100);
}

void togglePreview(const MvString& path, bool sameFileToggles) {
    MvPreviewPlayer* player = g_previewPlayer;
    if (!player) return;
    if (sameFileToggles) {
        const bool same = player->GetFileName() == path;
        player->Close();
        if (same) {
            followPreviewState();
            return;
        }
    }
    if (player->IsPlaying()) {
        stopPreview();
        return;
    }
    player->OpenFileName(path);
    followPreviewState();
    if (auto* slider = dynamic_cast<MvNodeSliderKnob*>(getControlNode(nid_preview, -1))) {
        // The maximum is length / 100, so a 441000-frame file gives 4410, matching the seek's
        // factor of 100.
        slider->setMax(player->GetLength() / 100);
        slider->setValue(0, false);
    }
}

void onPreviewPlayerState(int, int, int) {
    MvPreviewPlayer* player = g_previewPlayer;
    if (!player) return;
    // The event belongs to the file that ended; a file opened since plays on.
    if (!player->IsPlaying()) player->Close();
    followPreviewState();
}
