/*
 * Turns script calls into program calls. Each native reads its arguments from the TScriptValue
 * array and checks their count and ranges. It then calls the action table, node commands, value
 * queries, a controller slot or the preferences store, and writes its answer into result. The
 * helpers above the natives turn script values into bounded UTF-8 text, build results and
 * deep-copy arrays. The two register functions bind the natives to an engine by name: controller
 * engines get all seventeen, skin engines eight with no MIDI or HID output. getSetting and
 * setSetting guard protected keys, keep stored types, and count new keys in the running engine's
 * budget.
 */
#include "main_dj/MvScriptNatives.h"

#include "common/MvLog.h"
#include "control/MvControllerScript.h"
#include "control/MvControllerSlots.h"
#include "control/MvHardwareController.h"
#include "control/MvJavaScript.h"
#include "gui/MvPreferences.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvNodeCommands.h"
#include "main_dj/MvPreferenceApply.h"
#include "main_dj/MvValueQueries.h"
#include "main_dj/tables/MvNodeTables.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Default cap for textOf, used for names and commands.
constexpr size_t kTextMaxBytes = 127;
// Cap for setting names and string setting values; getSetting's read buffer is one byte larger for
// the terminator.
constexpr size_t kSettingMaxBytes = 255;

// Cuts UTF-8 text to at most maxBytes without splitting a character.
void cutUtf8(std::string& text, size_t maxBytes) {
    // Text that already fits is left untouched, so the index at maxBytes below is always inside
    // the string.
    if (text.size() <= maxBytes) return;
    // Steps back over continuation bytes (10xxxxxx) to the start of the cut character, so resizing
    // drops that whole character. Example: "é" is C3 A9 and maxBytes is 1; byte 1 is A9, so end
    // falls to 0 and the text becomes empty.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

// The text of a script value: a string as it is, a number as the script wrote it (as
// far as a float tells), anything else empty; cut to maxBytes.
std::string textOf(const TScriptValue& value, size_t maxBytes = kTextMaxBytes) {
    std::string text;
    // Type codes as used throughout: 0 int, 1 float, 2 bool, 3 text, 4 array; arrays and unknown
    // types give empty text.
    if (value.type == 3) {
        text = value.text.toStdString();
    } else if (value.type == 0 || value.type == 1 || value.type == 2) {
        char buffer[64];
        // A float is printed with %g only when it differs from its integer part. floatValue 2.5
        // with intValue 2 gives "2.5"; 3.0 with 3 gives "3". %g keeps six significant digits, so
        // 1234567.5 prints as "1.23457e+06".
        if (value.type == 1 && double(value.floatValue) != double(value.intValue))
            std::snprintf(buffer, sizeof(buffer), "%g", double(value.floatValue));
        else
            std::snprintf(buffer, sizeof(buffer), "%d", value.type == 2 ? int(value.boolValue) : value.intValue);
        text = buffer;
    }
    cutUtf8(text, maxBytes);
    return text;
}

// Sets only the type and the integer, leaving the other fields as they were.
void setInt(TScriptValue& result, int value) {
    result.type = 0;
    result.intValue = value;
}

void setFloat(TScriptValue& result, float value) {
    result.type = 1;
    result.floatValue = value;
    // The integer twin is also filled, because natives read intValue from numeric arguments
    // whatever their type.
    result.intValue = scriptNumberToInt(double(value));
}

void setText(TScriptValue& result, const char* text) {
    result.type = 3;
    // A null text becomes the empty string.
    result.text = MvString(text ? text : "");
}

// A deep copy that owns its items (the argument arrays are freed after the native).
void copyValue(const TScriptValue& from, TScriptValue& to) {
    to.type = from.type;
    to.intValue = from.intValue;
    to.floatValue = from.floatValue;
    to.boolValue = from.boolValue;
    to.text = from.text;
    // Reset before the array check, so a non-array copy never points at the source's items.
    to.items = nullptr;
    to.count = 0;
    // An array with null items or a count of zero copies as an empty array (type 4, count 0).
    // Nested arrays are copied through the recursive call.
    if (from.type == 4 && from.items && from.count > 0) {
        to.items = new TScriptValue[from.count];
        to.count = from.count;
        for (int i = 0; i < from.count; ++i) copyValue(from.items[i], to.items[i]);
    }
}

// The bytes of a data array: the low 8 bits of each item. False when data is not an
// array, size is not its length, or it is longer than a script may send.
bool arrayBytes(const TScriptValue& data, const TScriptValue& size, uint8_t* out) {
    // The size argument must equal the array length exactly. For example, [1,2,3] with size 3
    // passes, and with size 4 it fails.
    if (data.type != 4 || !data.items || data.count != size.intValue) return false;
    // Guards the caller's buffer, which holds kScriptSendMaxBytes (512) bytes.
    if (data.count > kScriptSendMaxBytes) return false;
    // Only the low byte is kept: 511 (0x1FF) becomes 255, 256 becomes 0.
    for (int i = 0; i < data.count; ++i) out[i] = uint8_t(data.items[i].intValue & 0xFF);
    return true;
}

// ---- the natives ----

bool nativeCall(int argc, TScriptValue* argv, TScriptValue& result) {
    // With no arguments the action name is empty.
    const std::string name = argc > 0 ? textOf(argv[0]) : std::string();
    int args[3] = {0, 0, 0};
    // given counts every argument after the name. Only the first three integers are copied, and
    // the missing ones stay 0. callAction receives given as the count.
    const int given = std::max(0, argc - 1);
    for (int i = 0; i < std::min(given, 3); ++i) args[i] = argv[i + 1].intValue;
    callAction(name.c_str(), args, given);
    setInt(result, 0);
    return true;
}

// Fewer than three arguments answers -1; otherwise the answer is callNode's return value.
bool nativeCallNode(int argc, TScriptValue* argv, TScriptValue& result) {
    if (argc < 3) {
        debugLog("js params error -- should be: callNode('nodeName', nodeDeck, 'action'[, param1, param2, param3, "
                 "'param4']); where nodeDeck is -2 (for custom controls), -1 (global controls) or >=0 (per deck "
                 "controls)");
        setInt(result, -1);
        return true;
    }
    const std::string name = textOf(argv[0]);
    const std::string command = textOf(argv[2]);
    // Optional integer parameters default to -1, and the text parameter defaults to empty.
    const int p1 = argc > 3 ? argv[3].intValue : -1;
    const int p2 = argc > 4 ? argv[4].intValue : -1;
    const int p3 = argc > 5 ? argv[5].intValue : -1;
    const std::string p4 = argc > 6 ? textOf(argv[6]) : std::string();
    setInt(result, callNode(name.c_str(), argv[1].intValue, command.c_str(), p1, p2, p3, p4.c_str()));
    return true;
}

// Logs only when there is exactly one argument; any other count does nothing. Both cases answer 0.
bool nativeDebug(int argc, TScriptValue* argv, TScriptValue& result) {
    if (argc == 1) debugLog("js debug '%s'", textOf(argv[0]).c_str());
    setInt(result, 0);
    return true;
}

// Always answers 0, whether the message is sent or not.
bool nativeSendMidi(int argc, TScriptValue* argv, TScriptValue& result) {
    setInt(result, 0);
    if (argc != 5) {
        debugLog("js params error -- should be: sendMidi(uniqueId,status,channel,data1,data2);");
        return true;
    }
    const int id = argv[0].intValue, status = argv[1].intValue, channel = argv[2].intValue;
    // A -1 in the id, status or channel skips the send without logging.
    if (id == -1 || status == -1 || channel == -1) return true;
    MvScriptController* controller = getControllerSlot(id);
    if (!controller || !controller->hasMidiOutput()) return true;
    // Status and channel are ORed into one byte, e.g. 144 | 2 = 146. Both data bytes are masked to
    // 8 bits.
    controller->sendMidiShort(uint8_t((status | channel) & 0xFF), uint8_t(argv[3].intValue & 0xFF),
                              uint8_t(argv[4].intValue & 0xFF));
    return true;
}

// The array and size are checked before the size sign. An empty array with size 0 passes
// arrayBytes and is then dropped by the size test.
bool nativeSendMidiSysEx(int argc, TScriptValue* argv, TScriptValue& result) {
    setInt(result, 0);
    if (argc != 3) {
        debugLog("js params error -- should be: sendMidiSysEx(uniqueId,data,size);");
        return true;
    }
    // A stack buffer of the largest allowed message; arrayBytes refuses anything longer.
    uint8_t bytes[kScriptSendMaxBytes];
    if (!arrayBytes(argv[1], argv[2], bytes)) {
        debugLog("js params error -- should be: sendMidiSysEx(uniqueId,data,size); -- data should be an array!");
        return true;
    }
    const int size = argv[2].intValue;
    if (size <= 0) return true;
    MvScriptController* controller = getControllerSlot(argv[0].intValue);
    if (!controller || !controller->hasMidiOutput()) return true;
    controller->sendMidiSysEx(bytes, size);
    return true;
}

// Unlike the MIDI natives, there is no MIDI-output check: any controller in the slot is handed the
// report.
bool nativeSendHid(int argc, TScriptValue* argv, TScriptValue& result) {
    setInt(result, 0);
    if (argc != 3) {
        debugLog("js params error -- should be: sendHid(uniqueId,data,size);");
        return true;
    }
    uint8_t bytes[kScriptSendMaxBytes];
    if (!arrayBytes(argv[1], argv[2], bytes)) {
        debugLog("js params error -- should be: sendHid(uniqueId,data,size); -- data should be an array!");
        return true;
    }
    const int size = argv[2].intValue;
    if (size <= 0) return true;
    MvScriptController* controller = getControllerSlot(argv[0].intValue);
    if (!controller) return true;
    controller->sendHidReport(bytes, size);
    return true;
}

// The value query of a script; false when the deck does not fit (the integer 0).
bool queryValue(int argc, TScriptValue* argv, MvValueAnswer* answer) {
    // Deck and scroll default to -1, and negative decks pass through. A deck of 4 or more is
    // refused, so the caller's preset integer 0 stands.
    const std::string name = textOf(argv[0]);
    const int deck = argc > 1 ? argv[1].intValue : -1;
    const int scroll = argc > 2 ? argv[2].intValue : -1;
    if (deck >= 4) return false;
    *answer = getValue(name.c_str(), deck, scroll);
    return true;
}

bool nativeGetValue(int argc, TScriptValue* argv, TScriptValue& result) {
    // No arguments returns false and leaves result untouched.
    if (argc < 1) return false;
    MvValueAnswer answer;
    // Preset so a refused deck or an unknown answer kind reads as integer 0.
    setInt(result, 0);
    if (!queryValue(argc, argv, &answer)) return true;
    switch (answer.kind) {
        case kValueInteger: setInt(result, answer.intValue); break;
        // The real answer is narrowed to float.
        case kValueReal: setFloat(result, float(answer.realValue)); break;
        case kValueText: setText(result, answer.text); break;
        default: break;
    }
    return true;
}

// With no arguments the answer is the bool false rather than a number.
bool nativeGetValueUTF16(int argc, TScriptValue* argv, TScriptValue& result) {
    if (argc < 1) {
        debugLog("js params error -- should be: var array1 = getValueUTF16(name[,deck=-1,useScrollingSize=-1]);");
        result.type = 2;
        result.boolValue = false;
        return true;
    }
    MvValueAnswer answer;
    setInt(result, 0);
    if (!queryValue(argc, argv, &answer)) return true;
    switch (answer.kind) {
        case kValueInteger: setInt(result, answer.intValue); break;
        case kValueReal: setFloat(result, float(answer.realValue)); break;
        case kValueText: {
            const MvString text(answer.text);
            // Each UTF-16 unit becomes two items, low byte first, plus two trailing items the loop
            // does not write. For "AB", count is 6: items 0 to 3 hold 65, 0, 66, 0, and items 4
            // and 5 stay as new made them.
            const int units = text.length();
            const int count = 2 * units + 2;
            result.type = 4;
            result.items = new TScriptValue[count];
            result.count = count;
            for (int i = 0; i < units; ++i) {
                const unsigned unit = unsigned(text.text[i]);
                result.items[2 * i].intValue = int(unit & 0xFF);
                result.items[2 * i + 1].intValue = int((unit >> 8) & 0xFF);
            }
            break;
        }
        default: break;
    }
    return true;
}

// Needs exactly two arguments. The second is passed on as an integer; an empty slot is skipped
// silently.
bool nativeCallSendAllNotifications(int argc, TScriptValue* argv, TScriptValue& result) {
    setInt(result, 0);
    if (argc != 2) {
        debugLog("js params error -- should be: callSendAllNotifications(uniqueId,useCurrentState);");
        return true;
    }
    if (MvScriptController* controller = getControllerSlot(argv[0].intValue))
        controller->sendAllNotifications(argv[1].intValue);
    return true;
}

// The deck defaults to -2 when only the name is given. Missing arguments answer -1; otherwise the
// answer is the slot from getNodeSlotByName.
bool nativeGetId(int argc, TScriptValue* argv, TScriptValue& result) {
    if (argc < 1) {
        debugLog("js params error -- should be: getId('name'[,deckNumber=-2]); where deckNumber is -2 (for custom "
                 "controls), -1 (global controls) or >=0 (per deck controls)");
        setInt(result, -1);
        return true;
    }
    const std::string name = textOf(argv[0]);
    setInt(result, getNodeSlotByName(name.c_str(), argc > 1 ? argv[1].intValue : -2));
    return true;
}

// Any non-zero third argument marks the page as an input page.
bool nativeDefineHidPage(int argc, TScriptValue* argv, TScriptValue& result) {
    setInt(result, 0);
    if (argc != 3) {
        debugLog("js params error -- should be: defineHidPage(uniqueId,pageName,isInputPage);");
        return true;
    }
    if (MvScriptController* controller = getControllerSlot(argv[0].intValue))
        controller->defineHidPage(textOf(argv[1]).c_str(), argv[2].intValue != 0);
    return true;
}

// The field type is given by name and converted by hidFieldTypeCode.
bool nativeDefineHidPageDetect(int argc, TScriptValue* argv, TScriptValue& result) {
    setInt(result, 0);
    if (argc != 6) {
        debugLog("js params error -- should be: defineHidPageDetect(uniqueId,pageName,type,offset,size,value);");
        return true;
    }
    if (MvScriptController* controller = getControllerSlot(argv[0].intValue))
        controller->defineHidPageDetect(textOf(argv[1]).c_str(), hidFieldTypeCode(textOf(argv[2]).c_str()),
                                        argv[3].intValue, argv[4].intValue, argv[5].intValue);
    return true;
}

// Needs at least six arguments; a deck of 4 or more is ignored. Size, min and max default to -1,
// and the special type name defaults to "none".
bool nativeDefineHidPageAction(int argc, TScriptValue* argv, TScriptValue& result) {
    setInt(result, 0);
    if (argc < 6) {
        debugLog("js params error -- should be: defineHidPageAction(uniqueId,pageName,actionName,deck,type,offset[,"
                 "size,min,max,specialTypeName]);");
        return true;
    }
    MvScriptController* controller = getControllerSlot(argv[0].intValue);
    if (!controller || argv[3].intValue >= 4) return true;
    const std::string special = argc > 9 ? textOf(argv[9]) : std::string("none");
    controller->defineHidPageAction(textOf(argv[1]).c_str(), textOf(argv[2]).c_str(), argv[3].intValue,
                                    hidFieldTypeCode(textOf(argv[4]).c_str()), argv[5].intValue, argc > 6 ? argv[6].intValue : -1,
                                    argc > 7 ? argv[7].intValue : -1, argc > 8 ? argv[8].intValue : -1,
                                    special.c_str());
    return true;
}

// Decks of 4 or more are ignored. The value is read from floatValue, unlike the other numeric
// arguments here, which are read from intValue.
bool nativeCallHidPageAction(int argc, TScriptValue* argv, TScriptValue& result) {
    setInt(result, 0);
    if (argc != 4) {
        debugLog("js params error -- should be: callHidPageAction(uniqueId,actionName,deck,value);");
        return true;
    }
    if (argv[2].intValue >= 4) return true;
    if (MvScriptController* controller = getControllerSlot(argv[0].intValue))
        controller->callHidPageAction(textOf(argv[1]).c_str(), argv[2].intValue, argv[3].floatValue);
    return true;
}

// A missing store answers 0 before the arguments are checked. No arguments then returns false.
bool nativeGetSetting(int argc, TScriptValue* argv, TScriptValue& result) {
    MvPreferences* store = getPreferences();
    if (!store) {
        debugLog("js getSetting error: Preferences object doesn't exist (yet)");
        setInt(result, 0);
        return true;
    }
    if (argc < 1) {
        debugLog("js getSetting error: getSetting(name[,defaultValue]);");
        return false;
    }
    const std::string name = textOf(argv[0], kSettingMaxBytes);
    bool found = false;
    // A secret key is treated like a missing one, so the default value or -1 answers.
    if (isSecretPreference(name.c_str())) {
        // The value itself is never named.
        debugLog("js getSetting error: '%s' can not be read by scripts", name.c_str());
    } else {
        // Only int, float and string keys can be read. A missing key or any other type leaves
        // found false.
        switch (store->getType(name.c_str())) {
            case kPreferenceInt: {
                int value = 0;
                if ((found = store->getInt(name.c_str(), &value))) setInt(result, value);
                break;
            }
            case kPreferenceFloat: {
                float value = 0.0f;
                if ((found = store->getFloat(name.c_str(), &value))) setFloat(result, value);
                break;
            }
            case kPreferenceString: {
                char text[kSettingMaxBytes + 1];
                if ((found = store->getString(name.c_str(), text, sizeof(text)))) setText(result, text);
                break;
            }
            default: break;
        }
    }
    // When the key is not found, the script's default is deep-copied, because the argument array
    // is freed after the native. Without a default the answer is -1.
    if (!found) {
        if (argc > 1)
            copyValue(argv[1], result);
        else
            setInt(result, -1);
    }
    return true;
}

// Always answers 0. A missing store is checked first; a wrong argument count then returns false.
bool nativeSetSetting(int argc, TScriptValue* argv, TScriptValue& result) {
    MvPreferences* store = getPreferences();
    setInt(result, 0);
    if (!store) {
        debugLog("js setSetting error: Preferences object doesn't exist (yet)");
        return true;
    }
    if (argc != 2) {
        debugLog("js setSetting error: setSetting(nameOfSetting, valueOfSetting);");
        return false;
    }
    const std::string name = textOf(argv[0], kSettingMaxBytes);
    const TScriptValue& value = argv[1];
    // Secret keys and broadcast connection keys are never written from scripts.
    if (isSecretPreference(name.c_str()) || isConnectionPreference(name.c_str())) {
        debugLog("js setSetting error: '%s' can only be changed in the preferences", name.c_str());
        return true;
    }
    if (value.type == 4) {
        debugLog("js setSetting error: setting value can not be an array");
        return true;
    }
    if (value.type < 0 || value.type > 3) {
        debugLog("js setSetting error: setting value unknown data type");
        return true;
    }
    // Int, float and bool values all count as numeric.
    const bool numeric = value.type != 3;
    // A bool true becomes 1 and 1.0. A float keeps the engine's integer twin for asInt: 2.5
    // written to an int key stores value.intValue, not a rounding made here.
    const int asInt = value.type == 2 ? int(value.boolValue) : value.intValue;
    const float asFloat = value.type == 0 ? float(value.intValue) : value.type == 2 ? float(value.boolValue)
                                                                                     : value.floatValue;
    const int stored = store->getType(name.c_str());
    // New keys are counted only while a JavaScript engine is running; without one, no limit
    // applies.
    if (stored == kPreferenceNone) {
        if (MvJavaScript* engine = runningJavaScript()) {
            MvScriptBudget& budget = engine->budget();
            // The 65th new key and every later one are refused. The settingKeysRefused flag limits
            // the log to the first refusal per budget.
            if (budget.newSettingKeys >= kScriptNewSettingKeysMax) {
                if (!budget.settingKeysRefused)
                    debugLog("js setSetting error: a script adds at most %d settings; '%s' and later new ones are "
                             "refused",
                             kScriptNewSettingKeysMax, name.c_str());
                budget.settingKeysRefused = true;
                return true;
            }
            // Counted before the write, so the key counts even if the store does not keep it.
            ++budget.newSettingKeys;
        }
        // A new key takes the value's type.
        if (value.type == 0 || value.type == 2)
            store->setInt(name.c_str(), asInt);
        else if (value.type == 1)
            store->setFloat(name.c_str(), asFloat);
        else
            store->setString(name.c_str(), textOf(value, kSettingMaxBytes).c_str());
    } else if (stored == kPreferenceInt && numeric) {
        // Existing keys keep their type: an int key takes asInt, a float key takes asFloat.
        store->setInt(name.c_str(), asInt);
    } else if (stored == kPreferenceFloat && numeric) {
        store->setFloat(name.c_str(), asFloat);
    } else if (stored == kPreferenceString && !numeric) {
        // Text is written only to string keys. A string "5" sent to an int key falls to the type
        // error below and is not written.
        store->setString(name.c_str(), textOf(value, kSettingMaxBytes).c_str());
    } else {
        debugLog("js setSetting error: setting '%s' has another type", name.c_str());
    }
    return true;
}

// Logs one value per line. Nested array items are labelled with two more spaces per level, and
// strings are cut to kScriptTextMaxBytes.
void logValue(const TScriptValue& value, const std::string& label, int indent) {
    const char* l = label.c_str();
    switch (value.type) {
        case 0: debugLog("%s=%d (int)", l, value.intValue); break;
        case 1: debugLog("%s=%f (float)", l, double(value.floatValue)); break;
        case 2: debugLog("%s=%d (bool)", l, int(value.boolValue)); break;
        case 3: debugLog("%s='%s' (str)", l, textOf(value, kScriptTextMaxBytes).c_str()); break;
        case 4: {
            debugLog("%s=%d items (array)", l, value.count);
            // A null items pointer stops the loop even when count is positive.
            for (int i = 0; i < value.count && value.items; ++i)
                logValue(value.items[i], std::string(size_t(indent + 2), ' ') + "param[" + std::to_string(i) + "]",
                         indent + 2);
            break;
        }
        default: break;
    }
}

// Logs every argument, then answers a fixed five-item array: int, float, bool, string and a nested
// two-item array, one of each type.
bool nativeTestArraysDebug(int argc, TScriptValue* argv, TScriptValue& result) {
    debugLog("%s (%d params)", "testArraysDebug", argc);
    for (int i = 0; i < argc; ++i) logValue(argv[i], "  param[" + std::to_string(i) + "]", 2);
    result.type = 4;
    result.count = 5;
    result.items = new TScriptValue[5];
    setInt(result.items[0], 123);
    // Set directly, not through setFloat, so this float's intValue stays as new made it; the same
    // holds for the nested float.
    result.items[1].type = 1;
    result.items[1].floatValue = 123.456f;
    result.items[2].type = 2;
    result.items[2].boolValue = true;
    setText(result.items[3], "testString");
    TScriptValue& inner = result.items[4];
    inner.type = 4;
    inner.count = 2;
    inner.items = new TScriptValue[2];
    setInt(inner.items[0], 456);
    inner.items[1].type = 1;
    inner.items[1].floatValue = 456.789f;
    return true;
}

}  // namespace

// Forwards to the script engine's log clock, which drives the log budget.
void setScriptNativesClock(MvScriptNativesClock clock) { setScriptLogClock(clock); }

// Exact, case-sensitive match against the five broadcast keys; null is never a connection key.
bool isConnectionPreference(const char* name) {
    if (!name) return false;
    static const char* const kKeys[] = {"BroadcastHost", "BroadcastPort", "BroadcastUser", "BroadcastPass",
                                        "BroadcastMount"};
    for (const char* key : kKeys)
        if (std::strcmp(name, key) == 0) return true;
    return false;
}

// Registers seventeen natives; a null engine is ignored.
void registerControllerNatives(MvJavaScript* engine) {
    if (!engine) return;
    engine->registerFunction("call", &nativeCall);
    engine->registerFunction("callNode", &nativeCallNode);
    engine->registerFunction("debug", &nativeDebug);
    engine->registerFunction("sendMidi", &nativeSendMidi);
    engine->registerFunction("sendMidiSysEx", &nativeSendMidiSysEx);
    engine->registerFunction("sendHid", &nativeSendHid);
    engine->registerFunction("getValue", &nativeGetValue);
    engine->registerFunction("getValueUTF16", &nativeGetValueUTF16);
    engine->registerFunction("callSendAllNotifications", &nativeCallSendAllNotifications);
    engine->registerFunction("getId", &nativeGetId);
    engine->registerFunction("defineHidPage", &nativeDefineHidPage);
    engine->registerFunction("defineHidPageDetect", &nativeDefineHidPageDetect);
    engine->registerFunction("defineHidPageAction", &nativeDefineHidPageAction);
    engine->registerFunction("callHidPageAction", &nativeCallHidPageAction);
    engine->registerFunction("getSetting", &nativeGetSetting);
    engine->registerFunction("setSetting", &nativeSetSetting);
    engine->registerFunction("testArraysDebug", &nativeTestArraysDebug);
}

// Registers eight natives: no MIDI, HID, notification or UTF-16 value natives.
void registerSkinScriptNatives(MvJavaScript* engine) {
    if (!engine) return;
    engine->registerFunction("call", &nativeCall);
    engine->registerFunction("callNode", &nativeCallNode);
    engine->registerFunction("debug", &nativeDebug);
    engine->registerFunction("getValue", &nativeGetValue);
    engine->registerFunction("getId", &nativeGetId);
    engine->registerFunction("getSetting", &nativeGetSetting);
    engine->registerFunction("setSetting", &nativeSetSetting);
    engine->registerFunction("testArraysDebug", &nativeTestArraysDebug);
}

// The script pointer is unused; each engine built from a controller script gets the controller
// natives.
void onControllerScriptLoaded(MvControllerScript*, MvJavaScript* engine) { registerControllerNatives(engine); }
