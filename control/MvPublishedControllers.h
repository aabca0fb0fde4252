// Both published controller lists at once, as one rescan left them (any thread).
#pragma once

#include <string>
#include <utility>
#include <vector>

// (name, scripted) per MIDI input in device order and per HID device.
struct MvPublishedControllers {
    std::vector<std::pair<std::string, bool>> midiInputs;
    std::vector<std::pair<std::string, bool>> hidDevices;
};

// A copy of the lists the last rescan published.
MvPublishedControllers getPublishedControllers();
// Replaces the published lists (a rescan does this; tests publish their own).
void publishControllerLists(MvPublishedControllers lists);
