// The recording menu's video entries reach the one video recorder through the
// recording handlers' hook table, installed once the audio objects exist.
#pragma once

// Start-up, after createAudioObjects (nothing while there is no recorder).
void installVideoRecorderHooks();
// Shutdown, before deleteAudioObjects: the menu's video entries do nothing again.
void removeVideoRecorderHooks();
