// The controller slots as the script natives see them: sixteen places, numbered 0..15
// (a controller's uniqueId), each empty or holding the controller that a script drives.
// The hardware-controller layer fills and empties the slots; natives that address a
// controller look it up here and do nothing for an empty slot.
//
// Threads: a slot is one atomic pointer. The controller layer empties a slot before it
// deletes its controller, and does so only while no script of that controller runs.
#pragma once

#include <cstdint>

constexpr int kControllerSlotCount = 16;

// What a script can make its controller do.
class MvScriptController {
public:
    virtual ~MvScriptController() = default;
    // True when the controller has a MIDI output to send to.
    virtual bool hasMidiOutput() = 0;
    // One short message (status with its channel, two data bytes).
    virtual void sendMidiShort(uint8_t status, uint8_t data1, uint8_t data2) = 0;
    // One SysEx message of size bytes.
    virtual void sendMidiSysEx(const uint8_t* data, int size) = 0;
    // One HID report of size bytes (the first byte is the report number); nothing for a
    // controller without a HID device.
    virtual void sendHidReport(const uint8_t* data, int size) = 0;
    // Every notification to this controller's script: the current values when
    // useCurrentState is not 0, else zeros.
    virtual void sendAllNotifications(int useCurrentState) = 0;
    // The HID pages of the controller (texts are NUL-terminated UTF-8).
    virtual void defineHidPage(const char* pageName, bool isInputPage) = 0;
    virtual void defineHidPageDetect(const char* pageName, int type, int offset, int size, int value) = 0;
    virtual void defineHidPageAction(const char* pageName, const char* actionName, int deck, int type, int offset,
                                     int size, int min, int max, const char* specialTypeName) = 0;
    virtual void callHidPageAction(const char* actionName, int deck, float value) = 0;
};

// The controller at the slot; null for an empty slot or a uniqueId outside 0..15.
MvScriptController* getControllerSlot(int uniqueId);
// Puts the controller (null: empties the slot); nothing outside 0..15.
void setControllerSlot(int uniqueId, MvScriptController* controller);
