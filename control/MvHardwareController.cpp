/*
 * Finds MIDI inputs and HID devices, gives each a controller in one of sixteen slots, matches it
 * to a controller script, and drives that script's controllerInit, timerTick, messageReceived,
 * notificationReceived and controllerDeinit. initControllers loads the scripts and scans devices,
 * rescanControllers fills the slots, tickControllers runs once per pass, and deleteControllers
 * takes it all down. MIDI callbacks never touch a controller: they push records tagged with slot
 * and generation to the MIDI queue, which hands them to the controller in that slot. g_slots and
 * g_hidDevices are changed without a lock; other threads read device lists only from the published
 * copy under g_publishedMutex.
 */
#include "control/MvHardwareController.h"
#include "control/MvPublishedControllers.h"

#include "common/MvLog.h"
#include "control/MvJavaScript.h"
#include "soundio/MvAudioMidiUtils.h"

#include <hidapi/hidapi.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// ---- hidapi ----

class HidapiBackend : public MvHidBackend {
public:
    // hidapi answers 0 on success; initControllers treats only 0 as initialised.
    int init() override { return hid_init(); }
    void exit() override { hid_exit(); }
    // Copies each enumerated device into the caller's vector; a null path becomes empty text and
    // the product name is set only when the device reports one. It answers true in every case.
    bool enumerate(std::vector<MvHidDeviceInfo>& devices) override {
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* d = list; d; d = d->next) {
            MvHidDeviceInfo info;
            info.path = d->path ? d->path : "";
            info.vendorId = d->vendor_id;
            info.productId = d->product_id;
            if (d->product_string) info.product = d->product_string;
            devices.push_back(std::move(info));
        }
        hid_free_enumeration(list);
        return true;
    }
    void* openPath(const char* path) override { return hid_open_path(path); }
    // Non-blocking, so read answers 0 when no report is waiting; readHidReports stops on that 0.
    int setNonBlocking(void* device) override { return hid_set_nonblocking(static_cast<hid_device*>(device), 1); }
    int read(void* device, uint8_t* data, int length) override {
        return hid_read(static_cast<hid_device*>(device), data, size_t(length));
    }
    int write(void* device, const uint8_t* data, int length) override {
        return hid_write(static_cast<hid_device*>(device), data, size_t(length));
    }
    // A null error text from hidapi becomes an empty string.
    std::wstring lastError(void* device) override {
        const wchar_t* text = hid_error(static_cast<hid_device*>(device));
        return text ? std::wstring(text) : std::wstring();
    }
    void close(void* device) override { hid_close(static_cast<hid_device*>(device)); }
};

HidapiBackend g_hidapi;
// Set by setHidBackend; while it is null, hidBackend() falls back to g_hidapi.
std::atomic<MvHidBackend*> g_hidBackend{nullptr};

// ---- registry ----

struct HidEntry {
    // UTF-8 product name, or "[vvvv:pppp]" in hex when the device gave none.
    char name[kHidNameBytes] = {};
    int vendorId = 0;
    int productId = 0;
    std::string path;
};

// The layer's own controllers; the natives' view of the same slots is kept apart
// (setControllerSlot) and set and emptied alongside this one.
std::atomic<CMvHardwareController*> g_slots[kControllerSlotCount] = {};
std::vector<HidEntry> g_hidDevices;
// Cycles through 0..15; only its parity is used, to choose the MIDI pass.
int g_tickCounter = 0;
MvControllerHooks g_hooks;
std::atomic<MvControllerClock> g_clock{nullptr};
// Pause in ms between connecting HID devices and MIDI inputs in a full rescan; 0 skips it.
std::atomic<int> g_rescanWaitMs{200};
std::atomic<MvControllerWait> g_wait{nullptr};
// hid init runs once across restarts of the layer, and exit only when that init succeeded.
bool g_hidInitialised = false;

using Published = MvPublishedControllers;
// Guards g_published, the snapshot of device lists that other threads read.
std::mutex g_publishedMutex;
Published g_published;

// A run of SysEx messages ends after this long without one.
constexpr int64_t kSysExEpisodeQuietMs = 1000;

// An injected clock (setControllerClock) wins; otherwise steady_clock milliseconds. Callers still
// handle a clock that goes back, since an injected one may.
int64_t nowMs() {
    if (MvControllerClock clock = g_clock.load()) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Empty text for an index outside the list, so log lines need no check.
const char* scriptName(int index) {
    MvControllerScript* s = getControllerScript(index);
    return s ? s->getUserFriendlyName() : "";
}

// Runs on the MIDI thread with the controller's route_ as userData; the generation lets the queue
// drop records that arrive after the slot was given to a new controller.
void midiMessageCallback(void* userData, int status, int channel, int data1, int data2, int timestamp) {
    const auto* route = static_cast<const CMvHardwareController::Route*>(userData);
    if (!route) return;
    pushMidiMessage(route->slot, route->generation, kMidiRecordMessage, status, channel, data1, data2, timestamp);
}

void midiSysExCallback(void* userData, const uint8_t* data, int length) {
    const auto* route = static_cast<const CMvHardwareController::Route*>(userData);
    if (!route) return;
    midiQueue().pushSysEx(route->slot, route->generation, data, length);
}

// Built without the lock, then swapped in under it, so a reader never sees half a list. A MIDI
// input counts as scripted when the controller on it has a script; a HID entry only when, in
// addition, its device was opened.
void publishLists() {
    Published p;
    const int inputs = getMidiInputCount();
    for (int i = 0; i < inputs; ++i) {
        bool scripted = false;
        for (int s = 0; s < kControllerSlotCount; ++s) {
            CMvHardwareController* c = g_slots[s].load();
            // connectController refuses a second controller on the same input, so the first one
            // found is the only one.
            if (c && c->midiInput() == i) {
                scripted = c->script() >= 0;
                break;
            }
        }
        const char* name = getMidiInputName(i);
        p.midiInputs.emplace_back(name ? name : "", scripted);
    }
    for (int h = 0; h < int(g_hidDevices.size()); ++h) {
        bool scripted = false;
        for (int s = 0; s < kControllerSlotCount; ++s) {
            CMvHardwareController* c = g_slots[s].load();
            if (c && c->hidEntry() == h) {
                scripted = c->script() >= 0 && c->hidDevice() >= 0;
                break;
            }
        }
        p.hidDevices.emplace_back(g_hidDevices[size_t(h)].name, scripted);
    }
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    g_published = std::move(p);
}

// Deletes the controllers of the slots marked in `which`: inputs closed first (no
// reader callback runs afterwards), then each script's controllerDeinit while its
// controller is still in its slot, then what was still to be sent to the slot ends,
// the slot is emptied (new queue generation) and the controller freed.
void deleteControllersIn(const bool (&which)[kControllerSlotCount]) {
    // Every marked input is closed before any deinit, so no reader callback pushes records for
    // controllers that are being taken down.
    for (int s = 0; s < kControllerSlotCount; ++s)
        if (CMvHardwareController* c = g_slots[s].load(); c && which[s]) c->closeMidiInput();
    for (int s = 0; s < kControllerSlotCount; ++s) {
        CMvHardwareController* c = g_slots[s].load();
        if (!c || !which[s]) continue;
        // Still in both slots, so natives addressing this uniqueId during controllerDeinit reach
        // it.
        c->deinitScript();
        if (g_hooks.controllerGone) g_hooks.controllerGone(s);
        // The natives' slot is emptied before delete, as the slot rules require.
        setControllerSlot(s, nullptr);
        // The queue stops delivering to the slot; records still waiting for it end here.
        midiQueue().removeTarget(s);
        g_slots[s].store(nullptr);
        delete c;
    }
}

void deleteAllControllers() {
    bool all[kControllerSlotCount];
    for (bool& b : all) b = true;
    deleteControllersIn(all);
}

// An injected wait (setControllerWait) replaces the sleep, so a rescan can be driven without real
// time passing.
void waitBetweenHidAndMidi() {
    const int ms = g_rescanWaitMs.load();
    if (ms <= 0) return;
    if (MvControllerWait wait = g_wait.load())
        wait(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// ---- back end and text helpers ----

void setHidBackend(MvHidBackend* backend) { g_hidBackend.store(backend); }

MvHidBackend* hidBackend() {
    MvHidBackend* b = g_hidBackend.load();
    return b ? b : &g_hidapi;
}

// A fresh instance, separate from g_hidapi, for a caller to install with setHidBackend.
std::unique_ptr<MvHidBackend> makeHidapiBackend() { return std::make_unique<HidapiBackend>(); }

// Encodes each wchar_t as 1 to 4 UTF-8 bytes; values above 0x10FFFF or in the surrogate range
// become U+FFFD. Example, size 4 and text "aé€": 'a' takes 1 byte, 'é' 2 (used 3), '€' needs 3
// more and 3+3 > 3, so the output is "aé" and no character is ever cut in half.
void wideToUtf8(const wchar_t* text, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!text) return;
    int used = 0;
    for (const wchar_t* p = text; *p; ++p) {
        uint32_t c = uint32_t(*p);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        char bytes[4];
        int n;
        if (c < 0x80) {
            bytes[0] = char(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = char(0xC0 | (c >> 6));
            bytes[1] = char(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = char(0xE0 | (c >> 12));
            bytes[1] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = char(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = char(0xF0 | (c >> 18));
            bytes[1] = char(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = char(0x80 | (c & 0x3F));
            n = 4;
        }
        // size - 1 keeps room for the terminator written at the end.
        if (used + n > size - 1) break;
        std::memcpy(out + used, bytes, size_t(n));
        used += n;
    }
    out[used] = 0;
}

// ---- the controller ----

CMvHardwareController::CMvHardwareController(int selfId, int midiInput, int hidEntry) : selfId_(selfId) {
    midiInput_ = midiInput;
    hidEntry_ = hidEntry;
}

// Low 32 bits of the object's address, only used to tell controllers apart in log lines.
unsigned CMvHardwareController::identity() const { return unsigned(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu); }

// route_ is filled before any port opens, so the first callback already carries slot and
// generation. A HID entry takes precedence over a MIDI input.
void CMvHardwareController::connect(uint32_t generation) {
    route_.slot = selfId_;
    route_.generation = generation;
    if (hidEntry_ >= 0)
        connectHid();
    else
        connectMidi();
}

// Returns silently when the index is outside the list or the engine cannot be had (failed rebuild
// or script set aside). The program's enter/leave hooks bracket the call alone.
void CMvHardwareController::callScript(int scriptIndex, const char* function, int argc, const TScriptValue* argv,
                                       bool initialisation) {
    MvControllerScript* s = getControllerScript(scriptIndex);
    // A fresh engine is made (its script file read) here, outside the program's lock.
    if (!s || !s->getEngine()) return;
    // The program's lock for what the natives reach, for the call alone.
    if (g_hooks.enterScriptCall) g_hooks.enterScriptCall();
    s->call(function, argc, argv, initialisation);
    if (g_hooks.leaveScriptCall) g_hooks.leaveScriptCall();
}

// ran_ remembers every script this controller has initialised; handleSysEx uses it to refuse
// switching back to one of them.
void CMvHardwareController::callInit(int scriptIndex) {
    TScriptValue id;
    id.intValue = selfId_;
    // Only the controller's first is an initialisation for the scripts' time: a later
    // one (another script named by an identity reply, a second script matching its
    // input name) is charged as any call is.
    const bool first = !initialised_;
    initialised_ = true;
    if (scriptIndex >= 0 && scriptIndex < kMaxControllerScripts) ran_.set(size_t(scriptIndex));
    callScript(scriptIndex, "controllerInit", 1, &id, first);
}

// deiniting_ is true only during controllerDeinit, so sendAllNotifications can tell its hook the
// request comes from there; script_ = -1 afterwards stops ticks and messages reaching the script.
void CMvHardwareController::endScript() {
    TScriptValue id;
    id.intValue = selfId_;
    deiniting_ = true;
    callScript(script_, "controllerDeinit", 1, &id);
    deiniting_ = false;
    script_ = -1;
}

// Inits are queued during connect because the controller is not yet in the natives' slot then;
// connectController runs them after setControllerSlot. The list is swapped out first so each
// queued init runs once.
void CMvHardwareController::runPendingInits() {
    std::vector<int> inits;
    inits.swap(pendingInits_);
    for (int index : inits) callInit(index);
}

// midiOut_ is replaced only when the port opens; the port info is kept so relist can find the same
// port after the lists are rebuilt.
bool CMvHardwareController::openOutput(int index) {
    auto out = std::make_unique<MvMidiOutputConnection>();
    if (!out->open(index)) return false;
    midiOut_ = std::move(out);
    midiOutput_ = index;
    if (const MvMidiPortInfo* port = getMidiOutputPort(index)) outputPort_ = *port;
    return true;
}

// Maps the remembered ports to their indices in the rebuilt MIDI lists. False, and the caller
// deletes the controller, when the input or an opened output is gone; indices change only when
// both are found. A controller without a MIDI input always stays.
bool CMvHardwareController::relist() {
    if (midiInput_ < 0) return true;
    const int input = findMidiInputPort(inputPort_);
    if (input < 0) return false;
    int output = -1;
    if (midiOut_) {
        output = findMidiOutputPort(outputPort_);
        if (output < 0) return false;
    }
    midiInput_ = input;
    if (midiOut_) midiOutput_ = output;
    return true;
}

// Matching order: first a script accepting the input's VID:PID (the first in list order wins, with
// an output of the same VID:PID); otherwise an output is chosen by name, and with one open an
// identity request is sent and the reply awaited in handleSysEx; without one the input-name rule
// applies at once.
void CMvHardwareController::connectMidi() {
    if (const MvMidiPortInfo* port = getMidiInputPort(midiInput_)) inputPort_ = *port;
    midiIn_ = std::make_unique<MvMidiInputConnection>();
    midiIn_->open(midiInput_, &midiMessageCallback, &midiSysExCallback, &route_);
    const int vid = getMidiInputVendorId(midiInput_);
    const int pid = getMidiInputProductId(midiInput_);
    const char* inputName = getMidiInputName(midiInput_);
    if (!inputName) inputName = "";
    const int scripts = getControllerScriptCount();
    const int outputs = getMidiOutputCount();

    // A VID or PID of 0 or below means the port did not report it.
    if (vid > 0 && pid > 0) {
        for (int s = 0; s < scripts; ++s) {
            if (!getControllerScript(s)->supportsMidiDevice(vid, pid)) continue;
            script_ = s;
            for (int o = 0; o < outputs; ++o) {
                if (getMidiOutputVendorId(o) == vid && getMidiOutputProductId(o) == pid) {
                    openOutput(o);
                    break;
                }
            }
            matchingDone_ = true;
            if (midiOut_)
                debugLog("controller MIDI [%X] FSelfId=%d matched to script '%s' [using VID:PID %04X:%04X both IN/OUT]",
                         identity(), selfId_, scriptName(s), vid, pid);
            else
                debugLog("controller MIDI [%X] FSelfId=%d matched to script '%s' [using VID:PID %04X:%04X, IN only]",
                         identity(), selfId_, scriptName(s), vid, pid);
            // Deferred: the controller is not in the natives' slot yet.
            pendingInits_.push_back(s);
            break;
        }
    }
    if (!matchingDone_) {
        // An output with exactly the input's name is preferred; failing that, the first script (in
        // list order) with a matching output name picks one.
        for (int o = 0; o < outputs; ++o) {
            const char* name = getMidiOutputName(o);
            if (name && std::strcmp(name, inputName) == 0) {
                openOutput(o);
                break;
            }
        }
        // Only an output is chosen here; script_ is still unset and is decided by the identity
        // reply or the name rule.
        for (int s = 0; s < scripts && !midiOut_; ++s) {
            MvControllerScript* script = getControllerScript(s);
            for (int o = 0; o < outputs; ++o) {
                const char* name = getMidiOutputName(o);
                if (!name || !script->matchesMidiOutputName(name)) continue;
                debugLog("controller MIDI [%X] FSelfId=%d -- _TRYING_ to match output of script '%s' to '%s'",
                         identity(), selfId_, script->getUserFriendlyName(), name);
                openOutput(o);
                break;
            }
        }
    }
    debugLog("CMvHardwareController constructor in:%d, out:%d", midiInput_, midiOutput_);
    if (matchingDone_) return;
    if (midiOut_) {
        // The standard MIDI Universal Identity Request, addressed to every device ID (7F).
        static const uint8_t request[6] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
        // tick falls back to the input-name rule 2000 ms after this if no reply matched.
        identityRequestMs_ = nowMs();
        midiOut_->sendSysEx(request, int(sizeof(request)));
        debugLog("sysex id request sent");
        return;
    }
    // No output to ask through: the name rule runs now, its inits deferred.
    applyNameRule(true);
    matchingDone_ = true;
}

// No break: every script matching the input name gets its controllerInit in list order, and
// script_ ends as the last of them. With no match, script_ is left as it was and callers still set
// matchingDone_.
void CMvHardwareController::applyNameRule(bool deferInit) {
    const char* name = getMidiInputName(midiInput_);
    if (!name) return;
    const int scripts = getControllerScriptCount();
    for (int s = 0; s < scripts; ++s) {
        if (!getControllerScript(s)->matchesMidiInputName(name)) continue;
        script_ = s;
        matchingDone_ = true;
        debugLog("controller MIDI [%X] FSelfId=%d matched to script '%s' [using device IN name, no MIDI out]",
                 identity(), selfId_, scriptName(s));
        if (deferInit)
            pendingInits_.push_back(s);
        else
            callInit(s);
    }
}

// Failure to find or open the entry leaves hidHandle_ null, hidDevice_ at -1 and matching undone,
// so the controller gets no script. The scan has no break: the last supporting script becomes
// script_, and only that one is initialised.
void CMvHardwareController::connectHid() {
    debugLog("CMvHardwareController -- opening HID device");
    hidInputSize_ = kHidDefaultReportSize;
    hidOutputSize_ = kHidDefaultReportSize;
    if (hidEntry_ < 0 || hidEntry_ >= int(g_hidDevices.size())) {
        debugLog("CMvHardwareController -- ERROR opening HID device");
        return;
    }
    const HidEntry& entry = g_hidDevices[size_t(hidEntry_)];
    MvHidBackend* backend = hidBackend();
    // The entry's own device: with two of one model, each controller reads its own.
    void* handle = backend->openPath(entry.path.c_str());
    if (!handle) {
        debugLog("CMvHardwareController -- ERROR opening HID device");
        return;
    }
    // hidDevice_ is set only after a successful open; publishLists relies on it.
    hidHandle_ = handle;
    hidDevice_ = hidEntry_;
    backend->setNonBlocking(handle);
    const int scripts = getControllerScriptCount();
    for (int s = 0; s < scripts; ++s) {
        if (!getControllerScript(s)->supportsHidDevice(entry.vendorId, entry.productId)) continue;
        script_ = s;
        debugLog("controller HID [%X] FSelfId=%d matched to script '%s' [using VID %X / PID %X]", identity(), selfId_,
                 scriptName(s), entry.vendorId, entry.productId);
    }
    matchingDone_ = true;
    if (script_ >= 0) pendingInits_.push_back(script_);
}

void CMvHardwareController::closeMidiInput() {
    if (midiIn_) midiIn_->close();
}

// Runs once: deleteControllersIn calls it and the destructor calls it again.
void CMvHardwareController::deinitScript() {
    if (deinitDone_) return;
    deinitDone_ = true;
    if (matchingDone_ && script_ >= 0) endScript();
    // What the script wrote to its pages as it went (its lights turned off, in
    // controllerDeinit or answering the zeros asked for there) goes out before the
    // device is closed: no later tick sends it.
    if (hidHandle_) sendChangedPages();
}

// Order matters: the input closes first, the SysEx run is logged, the script is ended, then the
// HID device closes and the MIDI output goes last so deinit's messages can still leave.
CMvHardwareController::~CMvHardwareController() {
    closeMidiInput();
    endSysExEpisode();
    deinitScript();
    if (hidHandle_) hidBackend()->close(hidHandle_);
    hidHandle_ = nullptr;
    midiOut_.reset();
    midiIn_.reset();
}

// HID controllers run every pass, MIDI-only ones every second pass. Within a pass: end a quiet
// SysEx run, time out the identity wait, send changed pages, read HID input, then timerTick.
void CMvHardwareController::tick(bool midiTurn) {
    if (hidDevice_ < 0 && !midiTurn) return;
    if (sysExEpisodeCount_ > 0) {
        const int64_t now = nowMs();
        // A clock that went back ends the run at once rather than holding it open.
        if (now < sysExLastMs_ || now - sysExLastMs_ >= kSysExEpisodeQuietMs) endSysExEpisode();
    }
    if (!matchingDone_ && midiInput_ >= 0) {
        const int64_t now = nowMs();
        // A clock that went back starts the wait again rather than stretching it.
        if (now < identityRequestMs_) identityRequestMs_ = now;
        // 2000 ms without a matching identity reply. The controller is in its slot by now, so the
        // name rule initialises immediately.
        if (now - identityRequestMs_ >= 2000) {
            applyNameRule(false);
            matchingDone_ = true;
        }
    }
    sendChangedPages();
    if (hidHandle_ && script_ >= 0) readHidReports();
    if (matchingDone_ && script_ >= 0) {
        TScriptValue id;
        id.intValue = selfId_;
        callScript(script_, "timerTick", 1, &id);
    }
}

void CMvHardwareController::readHidReports() {
    MvHidBackend* backend = hidBackend();
    uint8_t report[kHidReadBytes];
    // A device that never runs dry cannot hold the tick: the rest waits for the next pass.
    for (int n = 0; n < 256; ++n) {
        const int got = backend->read(hidHandle_, report, kHidReadBytes);
        if (got < 0) {
            // A device that went away fails every pass: one line until it reads again.
            if (!hidReadFailing_) debugLog("HID: unable to read");
            hidReadFailing_ = true;
            return;
        }
        hidReadFailing_ = false;
        // 0: nothing waiting on the non-blocking handle.
        if (got == 0) return;
        // Logged on each report while hidInputSize_ still holds the default; after that the last
        // report's size is kept silently.
        if (hidInputSize_ == kHidDefaultReportSize) debugLog("-- hidPageSizeIn=%d", got);
        hidInputSize_ = got;
        if (!inPages_.empty()) parseHidReport(report, got);
    }
}

// A matched script gets messageReceived only when it is a MIDI script; with a non-MIDI script the
// message is dropped. Before matching, or with no script, the unscriptedMidi hook gets it.
void CMvHardwareController::handleMidiMessage(int status, int channel, int data1, int data2, int timestamp) {
    if (matchingDone_ && script_ >= 0) {
        MvControllerScript* s = getControllerScript(script_);
        if (!s || s->getControllerType() != kControllerMidi) return;
        TScriptValue args[5];
        args[0].intValue = selfId_;
        args[1].intValue = status;
        args[2].intValue = channel;
        args[3].intValue = data1;
        args[4].intValue = data2;
        callScript(script_, "messageReceived", 5, args);
        return;
    }
    if (g_hooks.unscriptedMidi) g_hooks.unscriptedMidi(selfId_, status, channel, data1, data2, timestamp);
}

// An identity reply is F0 7E <device> 06 02 followed by its data; from byte 5 on it is turned into
// hex text and compared as a prefix with each script's SysEx identity. Example: bytes 5..9 of 41
// 10 00 12 34 give shortId "4110001234". Ten bytes are required so shortId's five bytes exist.
void CMvHardwareController::handleSysEx(const uint8_t* data, int length) {
    char full[128] = {};
    char shortId[16] = {};
    if (data && length >= 10 && data[0] == 0xF0 && data[1] == 0x7E && data[3] == 0x06 && data[4] == 0x02) {
        // The identity text stops at 127 characters, however long the reply.
        int used = 0;
        // Two hex digits per byte, the second only if room remains: a reply with 70 bytes after
        // byte 5 yields 63 full pairs and the first digit of the 64th, 127 characters.
        for (int i = 5; i < length && used < int(sizeof(full)) - 1; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof(pair), "%02X", data[i]);
            full[used++] = pair[0];
            if (used < int(sizeof(full)) - 1) full[used++] = pair[1];
        }
        full[used] = 0;
        std::snprintf(shortId, sizeof(shortId), "%02X%02X%02X%02X%02X", data[5], data[6], data[7], data[8], data[9]);
        int matched = -1;
        const int scripts = getControllerScriptCount();
        // The first MIDI script in list order whose identity is a prefix wins.
        for (int s = 0; s < scripts && matched < 0; ++s) {
            MvControllerScript* script = getControllerScript(s);
            if (script->getControllerType() == kControllerMidi && script->matchesSysExId(full)) matched = s;
        }
        // A reply naming the script the controller runs changes nothing: a script may
        // ask for its identity (for its firmware version) and other programs on the bus
        // ask for identities too. Nor does one naming no script once matching is done,
        // nor one naming a script the controller ran before (two scripts that send replies
        // naming each other on a port that hands them back would swap for good): the
        // device starts afresh when it is plugged in again. One naming another script
        // ends the old one first.
        const bool ranBefore = matched >= 0 && matched < kMaxControllerScripts && ran_.test(size_t(matched));
        // Example: running script 2, a reply naming 5 (never run here) ends 2 and initialises 5; a
        // reply naming 2, or naming 5 after 5 has already run here, changes nothing.
        const bool matches = matched >= 0 && !(matchingDone_ && (script_ == matched || ranBefore));
        // Before matching is done any identity reply ends the wait, even one naming no script;
        // then no script is set and the input-name rule is not tried later.
        if (matches || !matchingDone_) {
            if (matches) {
                if (matchingDone_ && script_ >= 0) {
                    endScript();
                    // What was still to be sent to the old script is not the new one's.
                    if (g_hooks.controllerGone) g_hooks.controllerGone(selfId_);
                }
                script_ = matched;
                debugLog("controller [%X] FSelfId=%d matched to script '%s' [using sysex id]", identity(), selfId_,
                         scriptName(matched));
                // Called directly: replies come through the queue after connect, so the controller
                // is already in its slot.
                callInit(matched);
            }
            matchingDone_ = true;
            debugLog("SysEx ID (size:%d) '%s', full '%s'", length, shortId, full);
            return;
        }
    }
    // Any other SysEx is the device's own business (a device or a port may stream it
    // many times a second), and so is an identity reply that changes nothing (asked
    // for again and again): the first of a run has its line, the rest are counted and
    // the count is logged once a quiet second ends the run.
    sysExLastMs_ = nowMs();
    if (sysExEpisodeCount_++ == 0) debugLog("SysEx ID (size:%d) '%s', full '%s'", length, shortId, full);
}

// The count includes the run's first message, which was logged, hence the minus one.
void CMvHardwareController::endSysExEpisode() {
    if (sysExEpisodeCount_ > 1)
        debugLog("controller [%X] FSelfId=%d: SysEx messages not logged one by one: %lld", identity(), selfId_,
                 (long long)(sysExEpisodeCount_ - 1));
    sysExEpisodeCount_ = 0;
}

bool CMvHardwareController::hasMidiOutput() { return midiOut_ && midiOut_->isOpen(); }

void CMvHardwareController::sendMidiShort(uint8_t status, uint8_t data1, uint8_t data2) {
    if (midiOut_) midiOut_->sendShort(status, data1, data2);
}

// A null or empty message is not sent.
void CMvHardwareController::sendMidiSysEx(const uint8_t* data, int size) {
    if (midiOut_ && data && size > 0) midiOut_->sendSysEx(data, size);
}

void CMvHardwareController::sendAllNotifications(int useCurrentState) {
    if (g_hooks.sendAllNotifications) g_hooks.sendAllNotifications(selfId_, useCurrentState, deiniting_);
}

// Nothing before matching or without a script. The name and text travel as script text and the
// value is narrowed to float; a null or empty text leaves args[5] as empty text.
void CMvHardwareController::sendNotification(const char* name, int deck, int intValue, double value,
                                             const char* text) {
    if (!matchingDone_ || script_ < 0 || !name) return;
    TScriptValue args[6];
    args[0].intValue = selfId_;
    args[1].type = 3;
    args[1].text = MvString(name);
    args[2].intValue = deck;
    args[3].intValue = intValue;
    args[4].type = 1;
    args[4].floatValue = float(value);
    args[5].type = 3;
    if (text && text[0]) args[5].text = MvString(text);
    callScript(script_, "notificationReceived", 6, args);
}

// ---- the layer ----

void setControllerHooks(const MvControllerHooks& hooks) { g_hooks = hooks; }
// A null clock brings back steady_clock.
void setControllerClock(MvControllerClock clock) { g_clock.store(clock); }
// Negative waits are stored as 0, which skips the pause.
void setControllerRescanWaitMs(int ms) { g_rescanWaitMs.store(ms < 0 ? 0 : ms); }
void setControllerWait(MvControllerWait wait) { g_wait.store(wait); }

// Rebuilds the list from scratch; a failed enumeration leaves it empty. Example of the fallback
// name: vendor 0x1234, product 0xAB gives "[1234:00ab]".
void scanHidDevices() {
    g_hidDevices.clear();
    std::vector<MvHidDeviceInfo> devices;
    if (!hidBackend()->enumerate(devices)) return;
    for (const MvHidDeviceInfo& d : devices) {
        // The list holds at most 64 devices; the rest are not served.
        if (int(g_hidDevices.size()) >= kHidMaxDevices) {
            debugLog("warning: at most %d HID devices are listed; the others are left out", kHidMaxDevices);
            break;
        }
        HidEntry e;
        e.vendorId = d.vendorId;
        e.productId = d.productId;
        e.path = d.path;
        wideToUtf8(d.product.c_str(), e.name, kHidNameBytes);
        if (!e.name[0])
            std::snprintf(e.name, sizeof(e.name), "[%04hx:%04hx]", (unsigned short)d.vendorId,
                          (unsigned short)d.productId);
        g_hidDevices.push_back(std::move(e));
    }
}

// Order: user scripts before installed ones, so the user's win a first-match; MIDI lists with the
// queue's change callback; the rescan function; hid init once; HID scan; full rescan.
void initControllers() {
    // Controllers of an earlier start are not left behind.
    deleteAllControllers();
    deleteControllerScripts();
    if (!g_hooks.userScriptFolder.isEmpty()) loadControllerScripts(g_hooks.userScriptFolder, g_hooks.onScriptLoaded);
    if (!g_hooks.installScriptFolder.isEmpty())
        loadControllerScripts(g_hooks.installScriptFolder, g_hooks.onScriptLoaded);
    enumerateMidiDevices(true, &midiQueueDevicesChanged);
    midiQueue().setRescanFunction(&rescanControllers);
    if (!g_hidInitialised) g_hidInitialised = hidBackend()->init() == 0;
    scanHidDevices();
    rescanControllers(false);
}

namespace {

// The MIDI set-up changed (render thread): the lists are built again; controllers whose
// ports are still there stay, with their scripts running on.
void rescanMidiControllers() {
    // Called through the queue's rescan function. HID controllers pass relist, so only MIDI
    // controllers whose ports vanished are deleted.
    releaseMidiDeviceLists();
    enumerateMidiDevices(false, nullptr);
    bool gone[kControllerSlotCount] = {};
    for (int s = 0; s < kControllerSlotCount; ++s)
        if (CMvHardwareController* c = g_slots[s].load()) gone[s] = !c->relist();
    deleteControllersIn(gone);
    // A script no controller uses any more starts afresh from its file when next needed.
    const int scripts = getControllerScriptCount();
    for (int i = 0; i < scripts; ++i) {
        bool used = false;
        for (int s = 0; s < kControllerSlotCount && !used; ++s)
            if (CMvHardwareController* c = g_slots[s].load()) used = c->script() == i;
        // Its engine is rebuilt from the file when a controller next calls it.
        if (!used) getControllerScript(i)->releaseEngine();
    }
    const int inputs = getMidiInputCount();
    // Inputs that already have a controller are refused by connectController, so only new ports
    // get one.
    for (int i = 0; i < inputs; ++i) connectController(i, -1);
    publishLists();
}

}  // namespace

// true: MIDI-only rescan that keeps surviving controllers. false: every controller deleted and
// every engine released, then HID devices, the pause, then MIDI inputs.
void rescanControllers(bool reenumerateMidi) {
    if (reenumerateMidi) {
        rescanMidiControllers();
        return;
    }
    deleteAllControllers();
    const int scripts = getControllerScriptCount();
    for (int s = 0; s < scripts; ++s) getControllerScript(s)->releaseEngine();
    for (int h = 0; h < int(g_hidDevices.size()); ++h) {
        const HidEntry& e = g_hidDevices[size_t(h)];
        for (int s = 0; s < scripts; ++s) {
            MvControllerScript* script = getControllerScript(s);
            if (!script->supportsHidDevice(e.vendorId, e.productId)) continue;
            debugLog("trying to connect to HID device %04X:%04X to '%s'", e.vendorId, e.productId,
                     script->getUserFriendlyName());
            // Called once per supporting script, but after the first call the entry is already in
            // a slot and later calls return null; the controller picks its script itself in
            // connectHid.
            connectController(-1, h);
        }
    }
    waitBetweenHidAndMidi();
    const int inputs = getMidiInputCount();
    for (int i = 0; i < inputs; ++i) connectController(i, -1);
    publishLists();
}

// Refuses an input or HID entry already in a slot, and answers null when all sixteen slots are
// taken. The queue target is set before connect so callbacks from the new ports reach it; the
// natives' slot is set before the pending inits so controllerInit can address it.
CMvHardwareController* connectController(int midiInput, int hidEntry, int* slotOut) {
    if (slotOut) *slotOut = -1;
    for (int s = 0; s < kControllerSlotCount; ++s) {
        CMvHardwareController* c = g_slots[s].load();
        if (!c) continue;
        if (midiInput != -1 && c->midiInput() == midiInput) return nullptr;
        if (hidEntry != -1 && c->hidEntry() == hidEntry) return nullptr;
    }
    int slot = -1;
    for (int s = 0; s < kControllerSlotCount && slot < 0; ++s)
        if (!g_slots[s].load()) slot = s;
    if (slot < 0) return nullptr;
    auto* c = new CMvHardwareController(slot, midiInput, hidEntry);
    g_slots[slot].store(c);
    // The queue delivers this slot's records to the controller from now on; records of
    // an earlier controller in the slot carry an older generation and are dropped.
    const uint32_t generation = midiQueue().setTarget(slot, c);
    c->connect(generation);
    setControllerSlot(slot, c);
    c->runPendingInits();
    if (slotOut) *slotOut = slot;
    return c;
}

void deleteControllers() {
    // Cleared first so the queue cannot start a rescan during teardown.
    midiQueue().setRescanFunction(nullptr);
    deleteAllControllers();
    // What the scripts sent last (their deinit turns the lights off) goes out before
    // the program ends; each closed output gives up within its close time.
    waitForMidiOutputs(kMidiOutputCloseMs + 500);
    deleteControllerScripts();
    releaseMidiDeviceLists();
    g_hidDevices.clear();
    if (g_hidInitialised) hidBackend()->exit();
    g_hidInitialised = false;
    // Leaves empty published lists behind.
    publishLists();
}

CMvHardwareController* getController(int uniqueId) {
    if (uniqueId < 0 || uniqueId >= kControllerSlotCount) return nullptr;
    return g_slots[uniqueId].load();
}

void tickControllers() {
    // With & 15 the counter wraps at 16; even values mark the MIDI pass, every second call.
    g_tickCounter = (g_tickCounter + 1) & 15;
    const bool midiTurn = (g_tickCounter & 1) == 0;
    for (int s = 0; s < kControllerSlotCount; ++s)
        if (CMvHardwareController* c = g_slots[s].load()) c->tick(midiTurn);
}

void sendControllerNotification(int slot, const char* name, int deck, int intValue, double value,
                                const char* text) {
    if (CMvHardwareController* c = getController(slot)) c->sendNotification(name, deck, intValue, value, text);
}

// The index refers to the MIDI input list as of the last publish.
bool isMidiInputScripted(int midiInput) {
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    if (midiInput < 0 || midiInput >= int(g_published.midiInputs.size())) return false;
    return g_published.midiInputs[size_t(midiInput)].second;
}

int getPublishedMidiInputCount() {
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    return int(g_published.midiInputs.size());
}

// snprintf truncates the name to size - 1 bytes; false and empty text for an index outside the
// snapshot.
bool getPublishedMidiInputName(int index, char* buffer, int size) {
    if (!buffer || size <= 0) return false;
    buffer[0] = 0;
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    if (index < 0 || index >= int(g_published.midiInputs.size())) return false;
    std::snprintf(buffer, size_t(size), "%s", g_published.midiInputs[size_t(index)].first.c_str());
    return true;
}

bool isHidDeviceScripted(int index) {
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    if (index < 0 || index >= int(g_published.hidDevices.size())) return false;
    return g_published.hidDevices[size_t(index)].second;
}

MvPublishedControllers getPublishedControllers() {
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    return g_published;
}

// Replaces the snapshot whole; the next publishLists overwrites it.
void publishControllerLists(MvPublishedControllers lists) {
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    g_published = std::move(lists);
}

int getHidDeviceCount() {
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    return int(g_published.hidDevices.size());
}

// Empty text for an index outside the snapshot.
void getHidDeviceName(int index, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    if (index < 0 || index >= int(g_published.hidDevices.size())) return;
    std::snprintf(buffer, size_t(size), "%s", g_published.hidDevices[size_t(index)].first.c_str());
}
