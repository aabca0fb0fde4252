// The skin's video choices: each deck's video effect drop-down, the video transition
// drop-down, and whether the `enable_video` button shows (only while the video window
// is hidden).
//
// Threads: choices come on the GUI thread (mouse) or the render thread (MIDI, scripts);
// the video mix's setters take any thread. updateEnableVideoButton runs on the GUI
// thread (the skin loader, the video window's close, the video buttons) and touches a
// node only.
#pragma once

class MvDrawNode;
class MvSkinManager;

// Start-up: binds every deck's `dropdown_video_fx` and `dropdown_video_transition`
// (the item chosen).
void bindVideoHandlers(MvSkinManager* manager);

// value: the chosen item (the effect or transition index).
void FVideoFXOnChange(int value, int tag, int deck, MvDrawNode* node);
void FVideoTransitionOnChange(int value, int tag, int deck, MvDrawNode* node);

// Shows `enable_video` when there is no video window or it is hidden, else hides it
// (the node alone, not its children).
void updateEnableVideoButton();
