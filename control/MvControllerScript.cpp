#include "control/MvControllerScript.h"

#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "control/MvJavaScript.h"
#include "control/MvScriptTimeWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

namespace {

constexpr int kReadChunk = 8192;
constexpr int kReadBufferSize = kControllerScriptMaxBytes + 1;

void setText(char* field, const char* text) {
    std::snprintf(field, kScriptDescriptorTextSize, "%s", text);
}

bool equalsNoCase(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

bool isPrefix(const char* prefix, const char* text) {
    const size_t n = std::strlen(prefix);
    return std::strncmp(prefix, text, n) == 0;
}

}  // namespace

MvControllerScript::MvControllerScript(const char* path, MvScriptLoadedCallback onLoaded)
    : path_(path ? path : ""), onLoaded_(std::move(onLoaded)) {
    resetDescriptor(kControllerNotLoaded);
    load(path_.empty() ? nullptr : path_.c_str(), true);
}

MvControllerScript::~MvControllerScript() {
    releaseEngine();
    // No call runs any more.
    for (MvJavaScript* engine : retired_) delete engine;
    retired_.clear();
}

void MvControllerScript::resetDescriptor(int controllerType) {
    controllerType_ = controllerType;
    fileVersion_ = 0;
    setText(userFriendlyName_, "none");
    midiVid_ = midiPid_ = midiVid2_ = midiPid2_ = 0;
    hidVid_ = hidPid_ = hidVid2_ = hidPid2_ = 0;
    setText(sysExId_, "none");
    setText(sysExId2_, "none");
    setText(midiInputName_, "none");
    setText(midiInputName2_, "none");
    setText(midiOutputName_, "none");
    setText(midiOutputName2_, "none");
}

// True when the engine's last call was stopped (its time ran out or it filled the heap).
static bool stopped(MvJavaScript* e) { return e->wasStopped() || !e->isOk(); }

const char* MvControllerScript::readDescriptor(MvJavaScript* e) {
    TScriptValue zero;  // the integer 0, the only argument of the device descriptors
    const int size = kScriptDescriptorTextSize;
    // Each answer is taken only from a call that was not stopped: the first stop ends the
    // reading (answering the function's name), so a file of looping descriptors costs one
    // time limit, not one per function.
    auto integer = [&](const char* name, int argc, int& out) {
        e->callInt(name, argc, argc ? &zero : nullptr, out, 0);
        return !stopped(e);
    };
    auto text = [&](const char* name, int argc, char* out, const char* defaultText, bool* answered) {
        const bool got = e->callString(name, argc, argc ? &zero : nullptr, out, defaultText, size);
        if (answered) *answered = got;
        return !stopped(e);
    };
    bool got = false;
    if (!integer("getFileVersion", 0, fileVersion_)) return "getFileVersion";
    if (!text("getControllerUserFriendlyName", 0, userFriendlyName_, "none", nullptr))
        return "getControllerUserFriendlyName";
    char type[kScriptDescriptorTextSize];
    if (!text("getControllerType", 0, type, "midi", nullptr)) return "getControllerType";
    controllerType_ = (std::strcmp(type, "hid") == 0 || std::strcmp(type, "HID") == 0 || std::strcmp(type, "Hid") == 0)
                          ? kControllerHid
                          : kControllerMidi;
    const struct {
        const char* name;
        int* out;
    } ids[] = {
        {"getSupportedMidiDeviceVID", &midiVid_},  {"getSupportedMidiDevicePID", &midiPid_},
        {"getSupportedMidiDeviceVID2", &midiVid2_}, {"getSupportedMidiDevicePID2", &midiPid2_},
        {"getSupportedHidDeviceVID", &hidVid_},    {"getSupportedHidDevicePID", &hidPid_},
        {"getSupportedHidDeviceVID2", &hidVid2_},  {"getSupportedHidDevicePID2", &hidPid2_},
    };
    for (const auto& id : ids)
        if (!integer(id.name, 1, *id.out)) return id.name;
    if (!text("getSupportedMidiSysExIdString", 1, sysExId_, "none", &got)) return "getSupportedMidiSysExIdString";
    if (got) {
        // A script that answers a SysEx identity has no input device names.
        if (!text("getSupportedMidiSysExIdString2", 1, sysExId2_, "none", nullptr))
            return "getSupportedMidiSysExIdString2";
        if (!text("getSupportedMidiDeviceNameForOutput", 1, midiOutputName_, "none", &got))
            return "getSupportedMidiDeviceNameForOutput";
        if (!got) return nullptr;
        if (!text("getSupportedMidiDeviceNameForOutput2", 1, midiOutputName2_, "none", nullptr))
            return "getSupportedMidiDeviceNameForOutput2";
        return nullptr;
    }
    if (!text("getSupportedMidiDeviceNameForInput", 1, midiInputName_, "none", &got))
        return "getSupportedMidiDeviceNameForInput";
    if (!got) return nullptr;
    if (!text("getSupportedMidiDeviceNameForOutput", 1, midiOutputName_, "none", &got))
        return "getSupportedMidiDeviceNameForOutput";
    if (!got) return nullptr;
    if (!text("getSupportedMidiDeviceNameForInput2", 1, midiInputName2_, "none", nullptr))
        return "getSupportedMidiDeviceNameForInput2";
    if (!text("getSupportedMidiDeviceNameForOutput2", 1, midiOutputName2_, "none", nullptr))
        return "getSupportedMidiDeviceNameForOutput2";
    return nullptr;
}

MvJavaScript* MvControllerScript::build(bool firstLoad) {
    const char* path = path_.c_str();
    if (!firstLoad) debugLog("reloading script '%s'", path);
    FILE* file = MvFileSystem::openFile(MvString(path), MvString("rb"));
    if (!file) {
        debugLog("error reading js script '%s'", path);
        return nullptr;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBufferSize]);
    if (!buffer) {
        std::fclose(file);
        debugLog("error reading js script '%s'", path);
        return nullptr;
    }
    size_t total = 0;
    bool tooLong = false;
    bool failed = false;
    for (;;) {
        // One byte more than the script may hold is asked for, so a longer file shows.
        const size_t room = size_t(kReadBufferSize) - total;
        if (room == 0) {
            tooLong = true;
            break;
        }
        const size_t got = std::fread(buffer.get() + total, 1, std::min<size_t>(kReadChunk, room), file);
        total += got;
        if (got == 0) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    std::fclose(file);
    if (tooLong || failed || total > size_t(kControllerScriptMaxBytes)) {
        debugLog("error reading js script '%s'", path);
        return nullptr;
    }
    buffer[total] = 0;
    const char* text = buffer.get();
    int bom = 0;
    if (total >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        bom = 1;
    }
    MvJavaScript* engine = createJavaScript(text);
    buffer.reset();
    if (!engine) {
        debugLog("error - script object was not created ok BOM=%d '%s'", bom, path);
        return nullptr;
    }
    // The script's bounds are its own, not its engine's: a reload does not reset them.
    engine->setBudget(&budget_);
    if (onLoaded_) onLoaded_(this, engine);
    if (!engine->isOk()) {
        debugLog("error - script was not evaluated ok BOM=%d '%s'", bom, path);
        delete engine;
        return nullptr;
    }
    if (!firstLoad) return engine;
    int version = -1;
    engine->callInt("getLanguageVersion", 0, nullptr, version, -1);
    const char* stoppedIn = stopped(engine) ? "getLanguageVersion" : nullptr;
    if (!stoppedIn && version != 1) {
        debugLog("error - js script getLanguageVersion: %d", version);
        delete engine;
        return nullptr;
    }
    if (!stoppedIn) {
        resetDescriptor(kControllerMidi);
        stoppedIn = readDescriptor(engine);
    }
    if (stoppedIn) {
        debugLog("error - script '%s' %s in '%s' and is refused", path,
                 engine->wasStopped() ? "ran too long" : "filled the heap", stoppedIn);
        resetDescriptor(kControllerNotLoaded);
        delete engine;
        return nullptr;
    }
    return engine;
}

bool MvControllerScript::load(const char* path, bool firstLoad) {
    releaseEngine();
    if (!path || !path[0]) return false;
    if (path_ != path) path_ = path;
    MvJavaScript* engine = build(firstLoad);
    if (!engine) return false;
    MvJavaScript* expected = nullptr;
    if (!engine_.compare_exchange_strong(expected, engine)) {
        // Another thread reloaded meanwhile: its engine stays.
        delete engine;
    }
    return true;
}

MvJavaScript* MvControllerScript::getEngine() {
    if (setAside_.load()) return nullptr;
    if (MvJavaScript* engine = engine_.load()) {
        if (!stopped(engine)) return engine;
        // Stopped in a call made around call(): set aside all the same.
        setAsideAfter(engine, nullptr, nullptr);
        return nullptr;
    }
    // A file that cannot be built is not read again at every need (every pass of the
    // tick): the script waits, set aside, for its device to come again.
    if (path_.empty()) {
        debugLog("fatal error: could not reload script: empty filename");
        setAside_.store(true);
        return nullptr;
    }
    MvJavaScript* engine = build(false);
    if (!engine) {
        debugLog("fatal error: could not reload script '%s'", path_.c_str());
        setAside_.store(true);
        return nullptr;
    }
    MvJavaScript* expected = nullptr;
    if (engine_.compare_exchange_strong(expected, engine)) return engine;
    delete engine;
    return expected;
}

void MvControllerScript::setAsideAfter(MvJavaScript* engine, const char* function, const char* why) {
    if (!setAside_.exchange(true)) {
        // Whatever the script logged before, this is said.
        MvLogGateScope ungated(nullptr, nullptr);
        if (!why) why = engine && engine->wasStopped() ? "ran too long" : "filled the heap";
        if (function)
            debugLog("error - script '%s' %s in '%s' and is set aside until its device is plugged in again or the "
                     "program restarts",
                     path_.c_str(), why, function);
        else
            debugLog("error - script '%s' %s and is set aside until its device is plugged in again or the program "
                     "restarts",
                     path_.c_str(), why);
    }
    // A call of it may still be on the stack (this need may come through it).
    MvJavaScript* current = engine;
    if (engine && engine_.compare_exchange_strong(current, nullptr)) retire(engine);
}

void MvControllerScript::releaseEngine() {
    retire(engine_.exchange(nullptr));
    timeWindow_.reset();
    setAside_.store(false);
}

void MvControllerScript::retire(MvJavaScript* engine) {
    if (!engine) return;
    {
        std::lock_guard<std::mutex> lock(callsMutex_);
        if (calls_ > 0) {
            retired_.push_back(engine);
            return;
        }
    }
    delete engine;
}

void MvControllerScript::enterCall() {
    std::lock_guard<std::mutex> lock(callsMutex_);
    ++calls_;
}

void MvControllerScript::leaveCall() {
    std::vector<MvJavaScript*> done;
    {
        std::lock_guard<std::mutex> lock(callsMutex_);
        if (--calls_ == 0) done.swap(retired_);
    }
    // Retired engines are no longer published: no call can reach them from now on.
    for (MvJavaScript* engine : done) delete engine;
}

namespace {

// Why a script went over its share, for the line that sets it aside.
void overShareWhy(char* why, size_t size, int64_t computedUs) {
    std::snprintf(why, size,
                  "computed %lld ms of the last %d s, the most of all scripts, which together computed more than %d %% "
                  "of that time,",
                  (long long)(computedUs / 1000), kScriptShareHorizonMs / 1000, kScriptSharePercent);
}

}  // namespace

bool MvControllerScript::call(const char* function, int argc, const TScriptValue* argv, bool initialisation) {
    if (setAside_.load()) return false;
    enterCall();
    bool called = false;
    if (timeWindow_.overShare()) {
        // Chosen as the heaviest while another script's call went over the share.
        char why[160];
        overShareWhy(why, sizeof(why), timeWindow_.overShareUs());
        setAsideAfter(engine_.load(), nullptr, why);
    } else if (MvJavaScript* engine = getEngine()) {
        const int64_t ranBefore = engine->runMicroseconds();
        called = engine->call(function, argc, argv);
        // Stopped by its time or by the heap limit: set aside alike. (The commonest
        // runaway, a loop that appends without advancing, fills the heap first.)
        if (stopped(engine)) {
            setAsideAfter(engine, function, nullptr);
        } else {
            // Calls that each stay under the limit but stall the render thread again and
            // again, or together pass it in one pass, or scripts that together take too
            // much of the thread, are set aside the same way: a tick or a message that
            // computes a second every two seconds would freeze the display for good.
            const int64_t computedUs = engine->runMicroseconds() - ranBefore;
            switch (timeWindow_.add(scriptSteadyUs(), computedUs, initialisation)) {
                case MvScriptTimeWindow::kKeep: break;
                case MvScriptTimeWindow::kStalls: {
                    static_assert(kScriptStallCalls == 3, "the line says three times");
                    char why[128];
                    std::snprintf(why, sizeof(why), "computed more than %d ms in one call or pass three times within %d s",
                                  kScriptStallMs, kScriptStallHorizonMs / 1000);
                    setAsideAfter(engine, function, why);
                    break;
                }
                case MvScriptTimeWindow::kOverShare: {
                    char why[160];
                    overShareWhy(why, sizeof(why), timeWindow_.overShareUs());
                    setAsideAfter(engine, nullptr, why);
                    break;
                }
                case MvScriptTimeWindow::kPassPastLimit: {
                    char why[128];
                    std::snprintf(why, sizeof(why), "computed more than %d ms in one pass", scriptCallLimitMs());
                    setAsideAfter(engine, function, why);
                    break;
                }
            }
        }
    }
    leaveCall();
    return called;
}

bool MvControllerScript::supportsMidiDevice(int vid, int pid) const {
    return (vid == midiVid_ && pid == midiPid_) || (vid == midiVid2_ && pid == midiPid2_);
}

bool MvControllerScript::supportsHidDevice(int vid, int pid) const {
    if (vid == 0 || pid == 0) return false;
    return (vid == hidVid_ && pid == hidPid_) || (vid == hidVid2_ && pid == hidPid2_);
}

bool MvControllerScript::matchesMidiInputName(const char* name) const {
    return equalsNoCase(name, midiInputName_) || equalsNoCase(name, midiInputName2_);
}

bool MvControllerScript::matchesMidiOutputName(const char* name) const {
    return equalsNoCase(name, midiOutputName_) || equalsNoCase(name, midiOutputName2_);
}

bool MvControllerScript::matchesSysExId(const char* hexText) const {
    if (!hexText) return false;
    return isPrefix(sysExId_, hexText) || isPrefix(sysExId2_, hexText);
}

// ---- the script list ----

namespace {

MvControllerScript* g_scripts[kMaxControllerScripts] = {};
int g_scriptCount = 0;
bool g_overflowLogged = false;

}  // namespace

int loadControllerScripts(const MvString& folder, const MvScriptLoadedCallback& onLoaded) {
    std::vector<std::string> names;
    MvFindHandle handle = nullptr;
    MvString name;
    bool isFolder = false;
    if (MvFileSystem::findFirstFile(folder, MvString("*.js"), &handle, &name, &isFolder)) {
        do {
            if (!isFolder) names.push_back(name.toStdString());
        } while (MvFileSystem::findNextFile(handle, &name, &isFolder));
    }
    MvFileSystem::findClose(handle);
    std::sort(names.begin(), names.end());

    std::string base = folder.toStdString();
    if (!base.empty() && base.back() != '/') base += '/';
    int added = 0;
    for (const std::string& entry : names) {
        if (entry.size() < 3 || entry.compare(entry.size() - 3, 3, ".js") != 0) continue;
        const std::string path = base + entry;
        if (g_scriptCount >= kMaxControllerScripts) {
            if (!g_overflowLogged) {
                debugLog("warning: at most %d controller scripts are loaded: '%s' and the files after it are skipped",
                         kMaxControllerScripts, path.c_str());
                g_overflowLogged = true;
            }
            break;
        }
        MvControllerScript* script = new (std::nothrow) MvControllerScript(path.c_str(), onLoaded);
        if (!script) {
            debugLog("script NOT loaded '%s'", path.c_str());
            continue;
        }
        script->releaseEngine();
        g_scripts[g_scriptCount++] = script;
        ++added;
    }
    return added;
}

int getControllerScriptCount() { return g_scriptCount; }

MvControllerScript* getControllerScript(int index) {
    return index >= 0 && index < g_scriptCount ? g_scripts[index] : nullptr;
}

void deleteControllerScripts() {
    for (int i = 0; i < g_scriptCount; ++i) {
        delete g_scripts[i];
        g_scripts[i] = nullptr;
    }
    g_scriptCount = 0;
    g_overflowLogged = false;
}
