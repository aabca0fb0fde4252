// Binding handlers to the skin's nodes: the one way every handler family hooks a button.
#pragma once

#include <optional>

#include "gui/MvDrawNode.h"

class MvSkinManager;

// Hooks the button at nodeId of deck (-1 a global node): each callback given replaces
// the node's own, a null one leaves it as it is; a tag given replaces the node's tag.
// Nothing when the skin has no such button.
void bindButton(MvSkinManager* manager, int nodeId, int deck, MvNodeCallback press, MvNodeCallback release,
                MvNodeCallback rightPress = nullptr, MvNodeCallback rightRelease = nullptr,
                std::optional<int> tag = std::nullopt);
