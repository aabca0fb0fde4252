// MvPreferences: the store of every user setting and its file preferences.xml.
//
// A table of typed values by name (integer, float, or a text of at most 127 bytes of
// UTF-8), ordered by the bytes of the name, with one change callback that applies each
// change to the running program. The application creates one store at start-up,
// registers every key with its default (onlyIfAbsent = 1: the first registration wins
// and never overwrites a loaded value), loads the file, and saves it at shutdown:
//
//     MvPreferences* prefs = new MvPreferences(path, onPreferenceChanged);
//     prefs->setInt("Limiter", 1, 1, 0, 0);         // default; the callback applies it
//     prefs->load(nullptr);                          // callback per value, fromLoad = 1
//     ...
//     prefs->save(nullptr);                          // only when something changed
//
// preferences.xml:
//
//     <BOM><?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
//     <preferences version="100">
//     	<pref name="AutoMixOn" value="1" type="1" />
//     	<pref name="Gain" value="0.5000" type="2" />
//     </preferences>
//
// Threads: the store may be used from every thread but the audio thread. The table is
// guarded by a lock; the change callback runs on the thread of the setter and is never
// called while the lock is held, so it may read and set values of the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/MvThread.h"

// Bytes of a text value including its terminator: texts keep at most 127 bytes.
constexpr size_t kPreferenceTextSize = 128;

enum MvPreferenceType : int32_t {
    kPreferenceNone = 0,  // the name holds no value
    kPreferenceInt = 1,
    kPreferenceFloat = 2,
    kPreferenceString = 3,
};

// One value; the fields of the other types are 0 or empty.
struct MvPreferenceValue {
    int32_t type = kPreferenceNone;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    char stringValue[kPreferenceTextSize] = {};  // NUL-terminated UTF-8
};

class MvPreferences;

// Called after every change with the stored value (all three value fields, whatever the
// type) and the caller's fromDialog and fromLoad, which the store passes through: the
// application reads fromDialog != 0 as "the preferences dialog made the change" and
// fromLoad != 0 as "the value comes from the file". The result is ignored.
using MvPreferenceCallback = int (*)(MvPreferences* store, const char* name, int type, int intValue,
                                     float floatValue, const char* stringValue, int fromDialog, int fromLoad);

class MvPreferences {
public:
    // An empty table, not dirty; path (UTF-8) is the file of load(nullptr) and
    // save(nullptr). The callback may be null.
    MvPreferences(const char* path, MvPreferenceCallback changeCallback);
    ~MvPreferences();
    MvPreferences(const MvPreferences&) = delete;
    MvPreferences& operator=(const MvPreferences&) = delete;

    // *out := 0; true and *out := the value when the name holds an integer.
    bool getInt(const char* name, int* out) const;
    // *out := 0; true and *out := the value when the name holds a float.
    bool getFloat(const char* name, float* out) const;
    // False when out is null; otherwise *out := "", then true and a copy of the text when
    // the name holds a text. A buffer smaller than kPreferenceTextSize gets what fits,
    // cut on a character boundary.
    bool getString(const char* name, char* out, size_t size = kPreferenceTextSize) const;
    // The type of the name's value (1, 2 or 3); 0 when the name holds none.
    int getType(const char* name) const;

    // Store a value under the name, replacing one of any type, mark the store dirty (when
    // the value or its type changed) and call the change callback. With onlyIfAbsent
    // non-zero nothing happens when the name already holds a value. A text is cut to its
    // first 127 bytes on a character boundary; a null text stores the empty text. A null
    // name is ignored.
    void setInt(const char* name, int value, int onlyIfAbsent = 0, int fromDialog = 0, int fromLoad = 0);
    void setFloat(const char* name, float value, int onlyIfAbsent = 0, int fromDialog = 0, int fromLoad = 0);
    void setString(const char* name, const char* text, int onlyIfAbsent = 0, int fromDialog = 0, int fromLoad = 0);

    // Reads the file (null: the store's own path). Every "pref" entry replaces the value
    // of its name; values the file does not name (the registered defaults) stay. Then the
    // callback is called once per value in name order with fromDialog 0 and fromLoad 1.
    // The store counts as changed only when it holds names its own file lacks (or the file
    // was another one), so an unchanged store is not written again. False, with the
    // store untouched, when the file is missing, unreadable or not a preferences file.
    bool load(const char* path = nullptr);
    // Writes the file (null: the store's own path) through a temporary file that replaces
    // it only when complete, readable and writable by its owner only (it holds
    // passwords). True when written or when nothing changed since the last
    // successful save (another file than the store's own is always written, and leaves
    // the store as dirty as it was); false (logged) when the file could not be written,
    // and then the store stays dirty and the old file is untouched.
    bool save(const char* path = nullptr);

    // True when the table changed since the last successful save.
    bool isDirty() const;
    // The store's own file (UTF-8).
    const std::string& getPath() const { return path_; }

private:
    void store(const char* name, const MvPreferenceValue& value, int onlyIfAbsent, int fromDialog, int fromLoad);

    mutable MvLock lock_;  // guards dirty_, generation_ and values_
    std::mutex saveMutex_;  // one save at a time
    bool dirty_ = false;
    uint64_t generation_ = 0;  // counts changes, so a save knows whether it wrote the latest
    const std::string path_;
    const MvPreferenceCallback changeCallback_;
    std::map<std::string, MvPreferenceValue> values_;  // byte-wise name order
};
