// Pre-listening a library track on the preview player: the `ss_preview` switch, the
// `preview` position slider and the list menu's preview command.
//
// The switch plays the cursor row of the list in use (the main list, or the side list
// while it has a cursor row and the main list has not the keyboard focus) or stops the
// preview that plays. The menu command plays the menu's row and stops it when chosen on
// the same file again. `ss_preview` mirrors whether the preview plays; the slider counts
// hundreds of frames.
//
// Threads: clicks and menus come on the GUI thread, MIDI and scripts on the render
// thread; the player's state handler runs on the render thread inside the tick's
// position query. Nothing here makes a toolkit call.
#pragma once

#include "common/MvString.h"

class MvDrawNode;
class MvSkinManager;

// The tag the list menu's preview command passes: the same file again stops it.
inline constexpr int kPreviewMenuTag = 10;

// Start-up: binds `ss_preview` (press, right press) and `preview` (its value handler
// seeks) and installs the preview player's state handler.
void bindPreviewHandlers(MvSkinManager* manager);

// The switch's press and the menu's command (tag kPreviewMenuTag, node the list node
// whose menu it was).
void FPreview(int value, int tag, int deck, MvDrawNode* node);
// The slider's value handler: seeks the preview to value x 100 frames.
void FPreviewSeek(int value, int tag, int deck, MvDrawNode* node);

// Starts or stops the preview of a file. With sameFileToggles the file that is open
// already stops (paths compare exactly: file names differ by case) and another file
// replaces it; without, a playing preview stops and a stopped one starts with the file.
void togglePreview(const MvString& path, bool sameFileToggles);

// The preview player's state handler (the end of the file): the preview stops and
// `ss_preview` follows. A preview started after the event keeps playing.
void onPreviewPlayerState(int flags, int tag, int selfId);
