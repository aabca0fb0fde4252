// Natives for the controller tests: what a script tells the test (note, debug and call
// are recorded as texts) and the MIDI and HID output and page definitions of the
// controller in the addressed slot, as the program's natives do.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "control/MvControllerSlots.h"
#include "control/MvHardwareController.h"
#include "control/MvJavaScript.h"
#include "support/FakeScriptClocks.h"

// What the scripts told the test through their native note(text).
inline std::mutex g_notesMutex;
// Texts the scripts report through note, debug and call. They are shared between the script
// natives and the test thread and are only touched under g_notesMutex. The fixture's SetUp empties
// them.
inline std::vector<std::string> g_notes;
// The controllers' clock in milliseconds. The fixture installs it through setControllerClock and
// resets it to 1000000 in SetUp, and tests move it by hand to pass identity waits and SysEx
// episodes.
inline std::atomic<int64_t> g_nowMs{1000000};

// A type-3 value gives its text, and a type-1 value its float printed with %g, so 0.5 gives "0.5"
// and 1.0 gives "1". Any other type falls back to intValue.
inline std::string argText(const TScriptValue& v) {
    if (v.type == 3) return v.text.toStdString();
    if (v.type == 1) {
        char b[32];
        std::snprintf(b, sizeof(b), "%g", double(v.floatValue));
        return b;
    }
    return std::to_string(v.intValue);
}

// Serves both note and debug. It records the first argument, or an empty text when there is none,
// so every call adds exactly one entry.
inline bool nativeNote(int argc, TScriptValue* argv, TScriptValue&) {
    std::lock_guard<std::mutex> lock(g_notesMutex);
    g_notes.push_back(argc > 0 ? argText(argv[0]) : std::string());
    return true;
}

// call(name, args...): noted as "call name arg arg ...".
inline bool nativeCall(int argc, TScriptValue* argv, TScriptValue&) {
    // Each argument is appended after a space, so call('go', 2, 0.5) is recorded as "call go 2
    // 0.5".
    std::string text = "call";
    for (int i = 0; i < argc; ++i) text += " " + argText(argv[i]);
    std::lock_guard<std::mutex> lock(g_notesMutex);
    g_notes.push_back(text);
    return true;
}

inline bool nativeSendMidi(int argc, TScriptValue* argv, TScriptValue&) {
    // Expects exactly (slot, status, channel, data1, data2), and any other count is ignored.
    // Status and channel are ORed into one byte, so 0x90 and 1 give 0x91, and each value is cut to
    // 8 bits.
    if (argc != 5) return true;
    MvScriptController* c = getControllerSlot(argv[0].intValue);
    if (c && c->hasMidiOutput())
        c->sendMidiShort(uint8_t(argv[1].intValue | argv[2].intValue), uint8_t(argv[3].intValue),
                         uint8_t(argv[4].intValue));
    return true;
}

// sendMidiSysEx(u, [bytes...], size)
inline bool nativeSendMidiSysEx(int argc, TScriptValue* argv, TScriptValue&) {
    // The second argument must be an array (type 4) whose item count equals the size argument. On
    // a mismatch nothing is sent, and the script still gets true.
    if (argc != 3 || argv[1].type != 4 || argv[1].count != argv[2].intValue) return true;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < argv[1].count; ++i) bytes.push_back(uint8_t(argv[1].items[i].intValue));
    MvScriptController* c = getControllerSlot(argv[0].intValue);
    // Nothing is sent when the slot is empty or its controller has no MIDI output.
    if (c && c->hasMidiOutput()) c->sendMidiSysEx(bytes.data(), int(bytes.size()));
    return true;
}

inline bool nativeSendHid(int argc, TScriptValue* argv, TScriptValue&) {
    if (argc != 3 || argv[1].type != 4 || argv[1].count != argv[2].intValue) return true;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < argv[1].count; ++i) bytes.push_back(uint8_t(argv[1].items[i].intValue));
    // There is no output check here, so the controller's sendHidReport decides what happens to the
    // report.
    if (MvScriptController* c = getControllerSlot(argv[0].intValue)) c->sendHidReport(bytes.data(), int(bytes.size()));
    return true;
}

inline bool nativeDefineHidPage(int argc, TScriptValue* argv, TScriptValue&) {
    if (argc != 3) return true;
    if (MvScriptController* c = getControllerSlot(argv[0].intValue))
        c->defineHidPage(argText(argv[1]).c_str(), argv[2].intValue != 0);
    return true;
}

inline bool nativeDefineHidPageDetect(int argc, TScriptValue* argv, TScriptValue&) {
    if (argc != 6) return true;
    if (MvScriptController* c = getControllerSlot(argv[0].intValue))
        c->defineHidPageDetect(argText(argv[1]).c_str(), hidFieldTypeCode(argText(argv[2]).c_str()), argv[3].intValue,
                               argv[4].intValue, argv[5].intValue);
    return true;
}

inline bool nativeDefineHidPageAction(int argc, TScriptValue* argv, TScriptValue&) {
    if (argc < 6) return true;
    MvScriptController* c = getControllerSlot(argv[0].intValue);
    if (!c) return true;
    // Arguments 6 to 8 are optional and default to -1, and the ninth defaults to "none", so a
    // plain field needs only six arguments.
    const std::string special = argc > 9 ? argText(argv[9]) : "none";
    c->defineHidPageAction(argText(argv[1]).c_str(), argText(argv[2]).c_str(), argv[3].intValue,
                           hidFieldTypeCode(argText(argv[4]).c_str()), argv[5].intValue,
                           argc > 6 ? argv[6].intValue : -1, argc > 7 ? argv[7].intValue : -1,
                           argc > 8 ? argv[8].intValue : -1, special.c_str());
    return true;
}

inline bool nativeCallHidPageAction(int argc, TScriptValue* argv, TScriptValue&) {
    if (argc != 4) return true;
    if (MvScriptController* c = getControllerSlot(argv[0].intValue))
        c->callHidPageAction(argText(argv[1]).c_str(), argv[2].intValue, argv[3].floatValue);
    return true;
}

inline bool nativeCallSendAllNotifications(int argc, TScriptValue* argv, TScriptValue&) {
    if (argc != 2) return true;
    if (MvScriptController* c = getControllerSlot(argv[0].intValue)) c->sendAllNotifications(argv[1].intValue);
    return true;
}

// The script argument is not used; every native is registered on the engine alone.
inline void registerTestNatives(MvControllerScript*, MvJavaScript* engine) {
    engine->registerFunction("note", &nativeNote);
    engine->registerFunction("call", &nativeCall);
    engine->registerFunction("debug", &nativeNote);
    engine->registerFunction("sendMidi", &nativeSendMidi);
    engine->registerFunction("sendMidiSysEx", &nativeSendMidiSysEx);
    engine->registerFunction("sendHid", &nativeSendHid);
    engine->registerFunction("defineHidPage", &nativeDefineHidPage);
    engine->registerFunction("defineHidPageDetect", &nativeDefineHidPageDetect);
    engine->registerFunction("defineHidPageAction", &nativeDefineHidPageAction);
    engine->registerFunction("callHidPageAction", &nativeCallHidPageAction);
    engine->registerFunction("callSendAllNotifications", &nativeCallSendAllNotifications);
    // compute(ms), blocked(ms) and now() on the test's script clocks.
    FakeScriptClocks::registerNatives(engine);
}

