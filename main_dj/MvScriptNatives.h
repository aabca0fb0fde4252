// The native functions scripts call: controller scripts get seventeen, the skin script
// eight of them. They reach the action table, node commands, value queries, the
// node-slot lookup, notifications, the settings store and (controller scripts only) the
// MIDI and HID output of the controllers in the controller slots (control/MvControllerSlots.h).
//
// Text arguments are taken as UTF-8 of at most 127 bytes (setting names and texts 255),
// cut on a character boundary. A wrong call logs its usage text and changes nothing; a
// call that addresses an empty controller slot does nothing and logs nothing.
//
// Settings: a script cannot change the type of a stored key (a number goes to an integer
// key as an integer, to a float key as a float), cannot read a secret key (the broadcast
// password answers as a missing key) and cannot change where the stream connects to
// (host, port, user, password, mount); a new key takes the value's type.
//
// Bounds, per script (a controller script keeps them over all the engines built from its
// file; the skin script's engine has its own): at most 64 new setting keys (changes to
// existing keys are not counted), the refusal logged once; and whatever any native logs
// for the script counts against its log budget of the script engine (at most 50 lines
// and 8 KB a second; MvJavaScript.h).
//
// Threads: natives run on the thread that called into the script, inside the engine's
// lock. What they count lives in the calling engine's budget (MvScriptBudget).
#pragma once

#include "control/MvJavaScript.h"

class MvControllerScript;

// Registers the controller natives on the engine, in their fixed order.
void registerControllerNatives(MvJavaScript* engine);
// Registers the skin script's natives on the engine, in their fixed order.
void registerSkinScriptNatives(MvJavaScript* engine);
// The loaded callback of controller scripts (see MvControllerScript): registers the
// controller natives on every new engine.
void onControllerScriptLoaded(MvControllerScript* script, MvJavaScript* engine);

// True for the keys of the broadcast connection, which only the preferences change.
bool isConnectionPreference(const char* name);

constexpr int kScriptSendMaxBytes = 512;  // the largest SysEx or HID message a script sends
constexpr int kScriptNewSettingKeysMax = 64;

// Milliseconds of a steady clock for the log budget; tests install their own (null: the
// system's). The script engine's setScriptLogClock.
using MvScriptNativesClock = MvScriptLogClock;
void setScriptNativesClock(MvScriptNativesClock clock);
