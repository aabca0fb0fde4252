// Controller scripts: one JavaScript file per controller model. A script answers a few
// descriptor functions (which MIDI or HID devices it drives and how to recognise them),
// which are read once when the file is first loaded; the hardware-controller layer
// matches devices against them. The script's engine runs only while a controller uses
// it: it is released right after the first load and re-created from the file on the
// first call that needs it, so every rescan restarts the script with fresh state.
//
// At start-up the scripts of two folders (the user's first, then the installation's)
// are loaded into one list of at most 256 scripts; a script's position in the list is
// its script index. Each folder's files are taken in byte order of their names, so the
// script that wins a match does not depend on the file system.
//
// A script is never freed under its own calls: call() counts the calls running in the
// script's engines (nested ones included, as when a callback reaches the script again
// through a native), and an engine released or replaced meanwhile is deleted once the
// last of them has returned. A script whose call was stopped (it ran past the time
// limit, or filled the heap), or whose calls hold the render thread too long (a stall
// again and again, more than the limit of a call in one pass, or the most of the
// scripts' share: control/MvScriptTimeWindow.h), is
// set aside: one log line, its engine released, and every later call answers false at
// once until the engine is released from outside (a rescan that no longer keeps it, or
// a reload). So is a script whose file cannot be built again when a call needs it. A
// script whose descriptor functions are stopped at the first load is refused at the
// first stop.
//
// What the natives count for a script (new setting keys, log lines) is kept here, over
// all the engines built from its file.
//
// Threads: the list is filled on the GUI thread at start-up and emptied at shutdown; it
// is not locked. getEngine may run on any thread (render thread, MIDI callback thread):
// a reload publishes its engine only when no other thread published one meanwhile.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/MvString.h"
#include "control/MvJavaScript.h"
#include "control/MvScriptTimeWindow.h"

class MvJavaScript;
class MvControllerScript;
struct TScriptValue;

// Called on every new engine of a script before it is used (after its top-level code
// ran): the program registers the script natives here.
using MvScriptLoadedCallback = std::function<void(MvControllerScript* script, MvJavaScript* engine)>;

constexpr int kMaxControllerScripts = 256;
// A script file holds at most this many bytes; a larger one is not loaded.
constexpr int kControllerScriptMaxBytes = 131071;
// Bytes of each descriptor text including its terminator (127 bytes of text).
constexpr int kScriptDescriptorTextSize = 128;

enum MvControllerType : int {
    kControllerNotLoaded = -1,
    kControllerMidi = 0,
    kControllerHid = 1,
};

class MvControllerScript {
public:
    // Copies the path (UTF-8; null or empty: no file) and loads the file with its
    // descriptor. The object exists even when the load failed.
    MvControllerScript(const char* path, MvScriptLoadedCallback onLoaded);
    ~MvControllerScript();
    MvControllerScript(const MvControllerScript&) = delete;
    MvControllerScript& operator=(const MvControllerScript&) = delete;

    // (Re)creates the engine from the file; on a first load also reads the descriptor.
    // The current engine is deleted first. False (logged) when the file cannot be read,
    // does not compile or run, or (first load) answers another language version than 1.
    bool load(const char* path, bool firstLoad);
    // The engine; a released one is reloaded first. Null (logged once) when reloading
    // fails, which sets the script aside; null (silently) while it is set aside. An
    // engine stopped in a call made without call() sets it aside too.
    MvJavaScript* getEngine();
    // Calls the script's function through getEngine, counted as one running call. True
    // when the call was made. A call that was stopped (time limit, full heap), that
    // stalled the thread once too often, that took its calls of one pass past the limit
    // of a call, or that took the scripts over their share sets the script aside (the
    // last, or a script chosen meanwhile, before its call). An initialisation (a
    // controller's first controllerInit) counts for none of the last three.
    bool call(const char* function, int argc, const TScriptValue* argv, bool initialisation = false);
    // True while the script is set aside.
    bool isSetAside() const { return setAside_.load(); }
    // The engine when it is there, without reloading.
    MvJavaScript* peekEngine() const { return engine_.load(); }
    // Deletes the engine (once no call of it runs); the script's JavaScript state is
    // lost and a script set aside may run again.
    void releaseEngine();

    // Matching.
    bool supportsMidiDevice(int vid, int pid) const;
    bool supportsHidDevice(int vid, int pid) const;
    bool matchesMidiInputName(const char* name) const;
    bool matchesMidiOutputName(const char* name) const;
    // The script's SysEx identity (or the second one) is a prefix of the hex text.
    bool matchesSysExId(const char* hexText) const;

    int getControllerType() const { return controllerType_; }
    int getFileVersion() const { return fileVersion_; }
    const char* getUserFriendlyName() const { return userFriendlyName_; }
    const char* getPath() const { return path_.c_str(); }
    int getMidiVid() const { return midiVid_; }
    int getMidiPid() const { return midiPid_; }
    int getMidiVid2() const { return midiVid2_; }
    int getMidiPid2() const { return midiPid2_; }
    int getHidVid() const { return hidVid_; }
    int getHidPid() const { return hidPid_; }
    int getHidVid2() const { return hidVid2_; }
    int getHidPid2() const { return hidPid2_; }
    const char* getSysExId() const { return sysExId_; }
    const char* getSysExId2() const { return sysExId2_; }
    const char* getMidiInputName() const { return midiInputName_; }
    const char* getMidiInputName2() const { return midiInputName2_; }
    const char* getMidiOutputName() const { return midiOutputName_; }
    const char* getMidiOutputName2() const { return midiOutputName2_; }

private:
    void resetDescriptor(int controllerType);
    // Null once read; the descriptor function whose call was stopped otherwise.
    const char* readDescriptor(MvJavaScript* engine);
    // Sets the script aside (one log line saying why; null: the engine's stop) after
    // engine's call of function (null: not one call's doing), and releases that engine
    // (null: none to release).
    void setAsideAfter(MvJavaScript* engine, const char* function, const char* why);
    // A new engine from the file, natives registered and (first load) the descriptor
    // read; null (logged) on failure.
    MvJavaScript* build(bool firstLoad);
    // Deletes the engine now, or when the last running call returns.
    void retire(MvJavaScript* engine);
    void enterCall();
    void leaveCall();

    std::string path_;
    std::atomic<MvJavaScript*> engine_{nullptr};
    std::atomic<bool> setAside_{false};
    MvScriptBudget budget_;  // given to every engine of the script
    std::mutex callsMutex_;  // guards calls_ and retired_
    int calls_ = 0;
    MvScriptTimeWindow timeWindow_;  // what its calls computed lately
    std::vector<MvJavaScript*> retired_;
    MvScriptLoadedCallback onLoaded_;
    int controllerType_ = kControllerNotLoaded;
    int fileVersion_ = 0;
    char userFriendlyName_[kScriptDescriptorTextSize] = {};
    int midiVid_ = 0, midiPid_ = 0, midiVid2_ = 0, midiPid2_ = 0;
    char sysExId_[kScriptDescriptorTextSize] = {};
    char sysExId2_[kScriptDescriptorTextSize] = {};
    char midiInputName_[kScriptDescriptorTextSize] = {};
    char midiInputName2_[kScriptDescriptorTextSize] = {};
    char midiOutputName_[kScriptDescriptorTextSize] = {};
    char midiOutputName2_[kScriptDescriptorTextSize] = {};
    int hidVid_ = 0, hidPid_ = 0, hidVid2_ = 0, hidPid2_ = 0;
};

// ---- the script list ----

// Appends the "*.js" files of the folder (names compared in bytes, ".js" exactly) to the
// list, each loaded and its engine released at once; scripts that failed to load are
// kept and counted too. Files past the 256th script are skipped with one log line.
// Answers the number of scripts added.
int loadControllerScripts(const MvString& folder, const MvScriptLoadedCallback& onLoaded);
int getControllerScriptCount();
// The script at index, null outside the list.
MvControllerScript* getControllerScript(int index);
// Deletes every script of the list (engines included) and empties it.
void deleteControllerScripts();
