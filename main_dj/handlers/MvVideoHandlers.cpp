/*
 * Connects the skin's video drop-downs to the video mix and keeps the enable_video button's
 * visibility in step with the preview window. Chosen items are logged and passed on unchanged as
 * the effect or transition index.
 */
#include "main_dj/handlers/MvVideoHandlers.h"

#include "common/MvLog.h"
#include "gui/MvDrawNode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/tables/MvNodeIds.h"
#include "opengl_directx/MvVideoMix.h"
#include "opengl_directx/MvVideoPreviewFrame.h"

namespace {

// Only a node that is a drop-down gets the callback; a missing node is skipped silently. Deck -1
// selects a global node.
void bindDropDown(MvSkinManager* manager, int nodeId, int deck, void (*onChosen)(int, int, int, MvDrawNode*)) {
    if (auto* dropDown = dynamic_cast<MvNodeDropDown*>(manager->getNode(nodeId, deck))) dropDown->onRelease = onChosen;
}

}  // namespace

void bindVideoHandlers(MvSkinManager* manager) {
    if (!manager) return;
    // One effect drop-down per deck, 0..3; the transition drop-down on the next line is global,
    // hence deck -1.
    for (int deck = 0; deck < 4; ++deck) bindDropDown(manager, nid_dropdown_video_fx, deck, &FVideoFXOnChange);
    bindDropDown(manager, nid_dropdown_video_transition, -1, &FVideoTransitionOnChange);
}

void FVideoFXOnChange(int value, int tag, int deck, MvDrawNode*) {
    debugLog("FVideoFXOnChange param=%d, tag=%d, deck=%d", value, tag, deck);
    // The third argument is always 0 here; the tag is only logged.
    SetVideoEffect(deck, value, 0);
}

void FVideoTransitionOnChange(int value, int tag, int deck, MvDrawNode*) {
    debugLog("FVideoTransitionOnChange param=%d, tag=%d, deck=%d", value, tag, deck);
    // The deck is ignored; the transition is a single global setting.
    SetVideoTransition(value);
}

void updateEnableVideoButton() {
    MvDrawNode* button = getControlNode(nid_enable_video, -1);
    // Skins without the button are left alone.
    if (!button) return;
    // Read atomically, because the window pointer is published elsewhere; a null pointer counts as
    // no window and shows the button.
    MvVideoPreviewFrame* window = g_videoPreviewFrame.load();
    button->setVisible(!window || !window->IsShown(), false);
}
