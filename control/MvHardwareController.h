// Hardware controllers: each connected MIDI input (with the MIDI output that belongs to
// it) or HID device becomes one controller in one of sixteen slots, matched to a
// controller script. The slot number is the uniqueId the script's callbacks receive.
// The layer delivers MIDI messages, HID reports and notifications to the scripts,
// calls their timer, sends their HID output pages and hands the MIDI messages of
// unscripted controllers to the learned mappings.
//
// HID devices are reached through an MvHidBackend (hidapi by default; tests install a
// fake). Each entry of the HID device list keeps its device's path, so two devices of
// one model are two controllers, each reading its own reports.
//
// Threads:
// - GUI thread: initControllers at start-up (before the per-frame tick runs) and
//   deleteControllers at shutdown (after it stopped).
// - Render thread: tickControllers, the MIDI queue's records (short messages and SysEx
//   identity replies alike), notifications and rescans. Controllers and their fields
//   belong to this thread; nothing else touches them.
// - MIDI reader thread: only pushes records onto the MIDI queue, addressed by slot and
//   generation. A rescan closes the MIDI input of every controller it deletes (which
//   waits for the reader) before it deletes it, and the slot's new generation drops
//   stale records.
// - Any thread (the preferences dialog): the published lists (isMidiInputScripted and
//   the HID device list readers) are copies made after each rescan, under a mutex.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/MvString.h"
#include "control/MvControllerScript.h"
#include "control/MvControllerSlots.h"
#include "control/MvMidiQueue.h"
#include "soundio/MvAudioMidiUtils.h"

struct TScriptValue;

// ---- HID back end ---------------------------------------------------------------------

constexpr int kHidMaxDevices = 64;
constexpr int kHidNameBytes = 128;     // 127 bytes of UTF-8 text
constexpr int kHidReadBytes = 257;     // the largest report read at once
constexpr int kHidPageBytes = 256;     // an output page's buffer (report number + 255)
constexpr int kHidDefaultReportSize = 255;
// What one controller's script may define: pages (input and output together), and
// actions and detects (all pages together).
constexpr int kHidMaxPages = 64;
constexpr int kHidMaxFields = 4096;

struct MvHidDeviceInfo {
    std::string path;
    int vendorId = 0;
    int productId = 0;
    std::wstring product;  // empty when the device has none
};

// What the layer needs of the HID library. Handles are the library's own.
class MvHidBackend {
public:
    virtual ~MvHidBackend() = default;
    virtual int init() = 0;  // 0 on success
    virtual void exit() = 0;
    // Every HID device; false when the library cannot be asked.
    virtual bool enumerate(std::vector<MvHidDeviceInfo>& devices) = 0;
    virtual void* openPath(const char* path) = 0;  // null on failure
    virtual int setNonBlocking(void* device) = 0;
    // Bytes read, 0 when no report waits, negative on error.
    virtual int read(void* device, uint8_t* data, int length) = 0;
    // Bytes written or negative.
    virtual int write(void* device, const uint8_t* data, int length) = 0;
    // The library's last error for the device (null: of the library), empty when none.
    virtual std::wstring lastError(void* device) = 0;
    virtual void close(void* device) = 0;
};

// Installs the back end (kept alive by the caller); null restores hidapi.
void setHidBackend(MvHidBackend* backend);
MvHidBackend* hidBackend();
std::unique_ptr<MvHidBackend> makeHidapiBackend();

// Wide text (32-bit wchar_t) as UTF-8 in out (size bytes with the terminator), cut on a
// character boundary; invalid code points become U+FFFD.
void wideToUtf8(const wchar_t* text, char* out, int size);

// ---- HID pages ------------------------------------------------------------------------

enum MvHidFieldType : int {
    kHidFieldBit = 0,
    kHidFieldByte = 1,
    kHidFieldUByte = 2,
    kHidFieldWord = 3,
    kHidFieldUWord = 4,
    kHidFieldDWord = 5,
};
enum MvHidActionKind : int { kHidActionPlain = 0, kHidActionEncoder = 1, kHidActionJogWheel = 2 };

// The code of a type name ("byte", "ubyte", "word", "uword", "dword"; anything else a bit).
int hidFieldTypeCode(const char* name);
// The kind of a special type name ("encoder"/"enc", "jog-wheel"/"jogwheel"/"jw"; else plain).
int hidActionKind(const char* name);
float hidFieldDefaultMin(int type);
float hidFieldDefaultMax(int type);

struct THidField {
    int kind = kHidActionPlain;
    int fieldType = kHidFieldBit;
    int offset = 0;
    int size = -1;
    int lastValue = 0;
    float min = -1.0f;
    float max = -1.0f;
    int hasLast = 0;
};

// Reads the field from a report of length bytes; false when the field does not lie
// wholly inside it (negative offsets and sizes of 2 or more never do).
bool readHidField(const THidField& field, const uint8_t* report, int length, int* value);
// Writes value into a page buffer at the field, counted from byte 1; false (nothing
// written) when the field does not lie wholly within bytes 1..255.
bool writeHidField(const THidField& field, uint8_t* buffer, int value);
// The value an action reports for v (plain actions).
float normaliseHidValue(const THidField& field, int v);

using THidKey = std::pair<int, std::string>;

struct THidPage {
    std::map<THidKey, THidField> detects;
    std::map<THidKey, THidField> actions;
    uint8_t buffer[kHidPageBytes] = {};
    int changed = 0;
};

// ---- The controller -------------------------------------------------------------------

class CMvHardwareController : public MvScriptController, public MvMidiMessageTarget {
public:
    // A MIDI controller (hidEntry -1) or a HID controller (midiInput -1). Scripts that
    // match during construction are initialised by runPendingInits, once the
    // controller is in its slot.
    CMvHardwareController(int selfId, int midiInput, int hidEntry);
    ~CMvHardwareController() override;
    CMvHardwareController(const CMvHardwareController&) = delete;
    CMvHardwareController& operator=(const CMvHardwareController&) = delete;

    // The queue's generation of the slot, passed with every record of the input; then
    // the MIDI input is opened and matched.
    void connect(uint32_t generation);
    void runPendingInits();
    // controllerDeinit of a matched script (once), while the controller is still in
    // its slot; then the output pages it changed are sent.
    void deinitScript();
    // Closes the MIDI input: no reader callback runs or will run afterwards.
    void closeMidiInput();
    // After the MIDI lists were built again: finds this controller's input (and its
    // output, when it has one) in them and takes their new indexes. False when either
    // port is gone or is another one now; a HID controller is always still there.
    bool relist();

    // One pass of the tick.
    void tick(bool midiTurn);

    // MvMidiMessageTarget (render thread).
    void handleMidiMessage(int status, int channel, int data1, int data2, int timestamp) override;
    void handleSysEx(const uint8_t* data, int length) override;

    // MvScriptController.
    bool hasMidiOutput() override;
    void sendMidiShort(uint8_t status, uint8_t data1, uint8_t data2) override;
    void sendMidiSysEx(const uint8_t* data, int size) override;
    void sendHidReport(const uint8_t* data, int size) override;
    void sendAllNotifications(int useCurrentState) override;
    void defineHidPage(const char* pageName, bool isInputPage) override;
    void defineHidPageDetect(const char* pageName, int type, int offset, int size, int value) override;
    void defineHidPageAction(const char* pageName, const char* actionName, int deck, int type, int offset, int size,
                             int min, int max, const char* specialTypeName) override;
    void callHidPageAction(const char* actionName, int deck, float value) override;

    // The same definitions, answering whether they took effect.
    bool addHidPage(const char* pageName, bool isInputPage);
    bool addHidPageDetect(const char* pageName, int type, int offset, int size, int value);
    bool addHidPageAction(const char* pageName, const char* actionName, int deck, int type, int offset, int size,
                          float min, float max, int kind);

    // notificationReceived in the script, when matched.
    void sendNotification(const char* name, int deck, int intValue, double value, const char* text);
    // Every changed output page, with the current output size.
    void sendChangedPages();
    // One report read from the device, through the input pages.
    void parseHidReport(const uint8_t* report, int length);

    int selfId() const { return selfId_; }
    int midiInput() const { return midiInput_; }
    int midiOutput() const { return midiOutput_; }
    int hidDevice() const { return hidDevice_; }
    int hidEntry() const { return hidEntry_; }
    bool matchingDone() const { return matchingDone_; }
    int script() const { return script_; }
    int hidInputSize() const { return hidInputSize_; }
    int hidOutputSize() const { return hidOutputSize_; }
    const std::map<std::string, THidPage>& inPages() const { return inPages_; }
    const std::map<std::string, THidPage>& outPages() const { return outPages_; }

    // The slot and generation the MIDI input's callbacks push with (read by the reader
    // thread; fixed before the input opens).
    struct Route {
        int slot = -1;
        uint32_t generation = 0;
    };

private:
    void connectMidi();
    void connectHid();
    void applyNameRule(bool deferInit);
    void callScript(int scriptIndex, const char* function, int argc, const TScriptValue* argv,
                    bool initialisation = false);
    void callInit(int scriptIndex);
    // controllerDeinit of the script it runs, which it then runs no more.
    void endScript();
    bool openOutput(int index);
    void readHidReports();
    THidPage* findPage(const char* pageName);
    // Counts one more action or detect; false (logged once) past the bound.
    bool takeHidField(const char* what);
    unsigned identity() const;
    // Ends a run of SysEx messages other than identity replies that change something:
    // their count, when more than the first (which had its line) came.
    void endSysExEpisode();

    int selfId_;
    int midiInput_ = -1;
    int midiOutput_ = -1;
    int hidDevice_ = -1;
    int hidEntry_ = -1;  // the list entry this controller was made for, even when its open failed
    bool matchingDone_ = false;
    int script_ = -1;
    int64_t identityRequestMs_ = 0;
    bool initialised_ = false;  // a controllerInit was made for it
    std::bitset<kMaxControllerScripts> ran_;  // the scripts a controllerInit was made for
    bool deinitDone_ = false;
    bool deiniting_ = false;  // its script's controllerDeinit runs
    Route route_;
    MvMidiPortInfo inputPort_, outputPort_;  // the ports as listed when they were opened
    std::unique_ptr<MvMidiInputConnection> midiIn_;
    std::unique_ptr<MvMidiOutputConnection> midiOut_;
    void* hidHandle_ = nullptr;
    int hidInputSize_ = kHidDefaultReportSize;
    int hidOutputSize_ = kHidDefaultReportSize;
    bool hidReadFailing_ = false;
    bool hidWriteFailing_ = false;
    // The run of SysEx messages (identity replies that change something aside) under
    // way: how many came, and when the last did (render thread).
    int64_t sysExEpisodeCount_ = 0;
    int64_t sysExLastMs_ = 0;
    std::map<std::string, THidPage> inPages_, outPages_;
    int hidFields_ = 0;
    bool hidPagesRefused_ = false;
    bool hidFieldsRefused_ = false;
    std::vector<int> pendingInits_;
};

// ---- The layer ------------------------------------------------------------------------

// What the program hands the layer (main_dj fills it before initControllers).
struct MvControllerHooks {
    MvString userScriptFolder;     // the user's "Controllers" folder
    MvString installScriptFolder;  // the installation's "controllers" folder
    MvScriptLoadedCallback onScriptLoaded;  // registers the natives
    // A MIDI message no script takes (the learned mappings).
    void (*unscriptedMidi)(int controller, int status, int channel, int data1, int data2, int timestamp) = nullptr;
    // Every notification to the controller in slot (callSendAllNotifications). atOnce
    // while the controller's script runs its controllerDeinit: the controller goes right
    // after, so what it asks for then (its lights turned off) is sent before the call
    // returns; otherwise it may be sent over the next passes.
    void (*sendAllNotifications)(int slot, int useCurrentState, bool atOnce) = nullptr;
    // The controller in slot goes, or the script it ran (after its controllerDeinit):
    // whatever was still to be sent to it ends, so the next controller in the slot, or
    // the next script, gets none of it.
    void (*controllerGone)(int slot) = nullptr;
    // Around every call into a script (not around making its engine): the program
    // takes the lock of what the natives reach where its caller does not hold it.
    void (*enterScriptCall)() = nullptr;
    void (*leaveScriptCall)() = nullptr;
};
void setControllerHooks(const MvControllerHooks& hooks);

// Milliseconds of a steady clock; tests install their own clock (null: the system's).
using MvControllerClock = int64_t (*)();
void setControllerClock(MvControllerClock clock);
// The wait between connecting the HID and the MIDI controllers at start-up (200 ms).
void setControllerRescanWaitMs(int ms);
// How that wait is made (null: the calling thread sleeps); tests record it instead.
using MvControllerWait = void (*)(int ms);
void setControllerWait(MvControllerWait wait);

void initControllers();
void deleteControllers();
// Without reenumerateMidi (start-up): deletes every controller, releases every
// script's engine and connects the HID devices, then (after the wait) the MIDI
// inputs. With it (the MIDI set-up changed; the render thread): builds the MIDI lists
// again and keeps every controller whose ports are still listed, its script running
// on; only the controllers of ports that went are deleted, and inputs that came get
// controllers. Nothing waits.
void rescanControllers(bool reenumerateMidi);
// The new controller (and its slot in *slot), or null.
CMvHardwareController* connectController(int midiInput, int hidEntry, int* slot = nullptr);
CMvHardwareController* getController(int uniqueId);
void tickControllers();
// notificationReceived of the controller in slot (the notification forwarders).
void sendControllerNotification(int slot, const char* name, int deck, int intValue, double value,
                                const char* text);

// The HID device list of the last scan.
void scanHidDevices();

// The lists as published after the last rescan (any thread).
bool isMidiInputScripted(int midiInput);
int getPublishedMidiInputCount();
bool getPublishedMidiInputName(int index, char* buffer, int size);
bool isHidDeviceScripted(int index);
int getHidDeviceCount();
void getHidDeviceName(int index, char* buffer, int size);
