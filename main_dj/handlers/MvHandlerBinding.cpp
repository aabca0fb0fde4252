/*
 * Hooks handlers onto one skin button, found by node and deck, replacing only the callbacks and
 * tag that are given.
 */
#include "main_dj/handlers/MvHandlerBinding.h"

#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"

void bindButton(MvSkinManager* manager, int nodeId, int deck, MvNodeCallback press, MvNodeCallback release,
                MvNodeCallback rightPress, MvNodeCallback rightRelease, std::optional<int> tag) {
    if (!manager) return;
    // A node that exists but is not a button fails the cast and is left untouched.
    auto* button = dynamic_cast<MvNodeButton*>(manager->getNode(nodeId, deck));
    if (!button) return;
    if (press) button->onPress = press;
    if (release) button->onRelease = release;
    if (rightPress) button->onRightPress = rightPress;
    if (rightRelease) button->onRightRelease = rightRelease;
    if (tag) button->tag = *tag;
}
