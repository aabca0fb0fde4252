// The video window's place and the skin's video buttons: the position and whether the
// window shows are kept in the preferences ("VideoEnabled", "VideoFullScreen",
// "VideoX", "VideoY", "VideoW", "VideoH"), restored at start-up and stored at shutdown;
// `enable_video`, `enable_karaoke` and `video_preview` bring the window back after the
// user closed it.
//
// Threads: start-up and shutdown run on the GUI thread. The buttons are pressed on the
// GUI thread (mouse) or the render thread (MIDI, scripts): showing the window is a
// toolkit step, queued to the GUI thread from any other.
#pragma once

class MvDrawNode;
class MvSkinManager;

// Start-up: places the window at the stored position (when a display shows that point)
// and hides it when "VideoEnabled" is 0. Nothing without the window or the store. The
// stored size is kept, not applied.
void loadVideoWindowSettings();
// Shutdown, before the store is written: the window's geometry and the video flag;
// "VideoFullScreen" is always 0 (the window never comes back in full screen).
void saveVideoWindowSettings();

// The three buttons' release: "VideoEnabled" 1 (the video output runs), the window
// shown, `enable_video` hidden.
void enableVideoWindow(int value, int tag, int deck, MvDrawNode* node);

// Start-up: binds the three buttons and installs the skin loader's and the video
// window's refresh of `enable_video` (the other skin hooks stay as they are).
void bindVideoWindowButtons(MvSkinManager* manager);

// Tests: whether a display shows a point is answered by shows instead of the toolkit
// (null: the toolkit again).
void setVideoWindowDisplayCheckForTest(bool (*shows)(int x, int y));
