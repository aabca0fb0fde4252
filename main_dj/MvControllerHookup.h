// The program's side of the hardware controllers: what the control layer gets from
// here (the script natives, the learned MIDI mappings, one notification receiver per
// controller slot and the two script folders) and the start and end of the layer.
#pragma once

// Installs the hooks and runs initControllers (GUI thread, start-up, before the
// per-frame tick).
void startControllers();
// deleteControllers (GUI thread, shutdown, after the tick stopped).
void stopControllers();
