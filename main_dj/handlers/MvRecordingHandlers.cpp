/*
 * Runs the `recording` button's three captures and the tick's bookkeeping of them: the audio mix
 * goes to a WAV file through the audio router, the broadcast goes through the broadcaster, and
 * video goes through installed hooks. A button switched on is set back off and the menu pops up on
 * the GUI thread. The menu's command id calls recordAudioMix, broadcastAudioMix or recordVideoMix
 * with -1, and each turns the switch on only once its capture started. Audio and video first ask
 * for a file through an asynchronous save dialog and a replace confirmation, and start in the last
 * callback. The atomic flags tell the button's off path and tickRecordingStep which capture runs.
 */
#include "main_dj/handlers/MvRecordingHandlers.h"

#include "audio/MvAudioBroadcast.h"
#include "common/MvFileSystem.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvGuiThread.h"
#include "gui/MvMenu.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "platform/MvPaths.h"
#include "soundio/MvAudioRouter.h"

#include <cmath>
#include <mutex>

std::atomic<bool> g_broadcasting{false};
std::atomic<bool> g_recordingVideo{false};
std::atomic<bool> g_recordingAudio{false};
std::atomic<float> g_broadcastWatchdog{0.0f};

// Ids 110 to 140 match kVideoPresets, and 100 and 105 match kCommandAudio and kCommandBroadcast.
// Separators carry 0, which no branch of onRecordingMenuChoice takes. Entry 2's text is also the
// title of the no-password message.
const MvRecordingMenuEntry kRecordingMenu[kRecordingMenuEntries] = {
    {"Record audio mix", 100},
    {"", 0},
    {"Broadcast audio mix", 105},
    {"", 0},
    {"Record video (640x360 - small)", 110},
    {"Record video (960x540 - normal)", 120},
    {"Record video (1280x720 - HD)", 130},
    {"Record video (1920x1080 - full HD)", 140},
};

namespace {

constexpr int kCommandAudio = 100;
constexpr int kCommandBroadcast = 105;
constexpr char kNoPasswordMessage[] =
    "Broadcasting needs the server's password. Enter it on the Broadcast page of the preferences.";
constexpr int kSampleRate = 44100;
constexpr double kVideoFps = 30.0;
// The watchdog's one connection check comes this long after the start.
constexpr float kWatchdogSeconds = 3.0f;

// The first field is the menu command id that selects the preset; bit rates are in bit/s, as
// configure takes them.
struct VideoPreset {
    int commandId, width, height, videoBitrate, audioBitrate;
};
constexpr VideoPreset kVideoPresets[] = {
    {110, 640, 360, 1000000, 128000},
    {120, 960, 540, 2000000, 128000},
    {130, 1280, 720, 4000000, 192000},
    {140, 1920, 1080, 8000000, 192000},
};

// Readers copy the hooks under this lock, so each caller works on one consistent set while
// setVideoRecorderHooks may replace them.
std::mutex g_hooksMutex;
MvVideoRecorderHooks g_videoHooks;
// The file of the audio recording that runs (or ran last), for the user's message.
std::mutex g_audioPathMutex;
MvString g_audioPath;
std::atomic<MvMenu*> g_recordingMenu{nullptr};

// The copy is returned by value so the function pointers are called without holding the lock.
MvVideoRecorderHooks videoHooks() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_videoHooks;
}

bool haveMainWindow() { return getControlMainFrame() != nullptr; }

MvDrawNode* recordingNode() { return getControlNode(nid_recording, -1); }

void setRecordingSwitch(bool on) { controlButtonSetSwitch(recordingNode(), on, false); }

// A name the program extended (the dialog asked about the name as typed, not about
// this one) that exists already: the user is asked before it is replaced.
void confirmExtendedName(const MvString& chosen, const MvString& path, std::function<void(bool)> done) {
    // Nothing is asked when no extension was appended (the dialog already asked about that name)
    // or when the extended file does not exist yet; done runs at once with true.
    if (path.compare(chosen) == 0 || !MvFileSystem::fileExists(path)) {
        done(true);
        return;
    }
    const MvString message =
        fillPlaceholder(MvString("The file \"{file}\" exists already. Replace it?"), MvString("{file}"), path);
    // done receives the answer; Cancel passes false, and the capture does not start.
    askUserOkCancel(message, MvString(), std::move(done));
}

MvString audioRecordingPath() {
    std::lock_guard<std::mutex> lock(g_audioPathMutex);
    return g_audioPath;
}

// The user learns of a recording whose file could not be written; the recorder logged
// why. Off the GUI thread the message is shown there and the caller goes on.
void tellUser(const MvString& message) { showUserMessage(message, MvString()); }

void tellAudioFailure(bool stopped) {
    const char* text = stopped
                           ? "The recording \"{file}\" was stopped: the file could not be written (is the disk full?)."
                           : "The recording \"{file}\" could not be completed: the file could not be written (is the "
                             "disk full?).";
    tellUser(fillPlaceholder(MvString(text), MvString("{file}"), audioRecordingPath()));
}

void onRecordingButtonRelease(int value, int tag, int deck, MvDrawNode* node) {
    onRecordingButton(value, tag, deck, node);
}

void popUpRecordingMenu(MvDrawNode* node, float x, float y) {
    MvSkinManager* manager = getControlSkinManager();
    if (!getControlMainFrame() || !manager) return;
    // The menu is made on the first popup and kept until resetRecordingHandlers deletes it, so its
    // callback's user data stays the node of that first popup.
    MvMenu* menu = g_recordingMenu.load();
    if (!menu) {
        menu = new MvMenu(manager);
        for (const MvRecordingMenuEntry& e : kRecordingMenu) menu->addItem(MvString(e.text), e.commandId, false);
        menu->setCallback(&onRecordingMenuChoice, node);
        g_recordingMenu.store(menu);
    }
    menu->popup(x, y);
}

}  // namespace

void setVideoRecorderHooks(const MvVideoRecorderHooks& hooks) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_videoHooks = hooks;
}

MvMenu* getRecordingMenu() { return g_recordingMenu.load(); }

void bindRecordingHandlers(MvSkinManager* manager) {
    auto* button = dynamic_cast<MvNodeButton*>(manager ? manager->getNode(nid_recording, -1) : nullptr);
    if (!button) return;
    button->onRelease = &onRecordingButtonRelease;
    button->onRightRelease = &onRecordingButtonRelease;
}

void onRecordingButton(int value, int, int, MvDrawNode* node) {
    if (!haveMainWindow()) return;
    // Without a node (MIDI, script) the skin's `recording` node is used, and its switch state
    // after the click decides between stopping and the menu.
    MvDrawNode* button = node ? node : recordingNode();
    bool on = false;
    controlButtonSwitchOn(button, &on);
    // Off: value passes on unchanged to the first capture found running. The router's own
    // IsRecording is checked first, then the broadcast flag. Otherwise recordVideoMix takes it,
    // which returns at once when no video recorder is installed.
    if (!on) {
        MvAudioRouter* router = g_audioRouter;
        if (router && router->IsRecording())
            recordAudioMix(value);
        else if (g_broadcasting.load())
            broadcastAudioMix(value);
        else
            recordVideoMix(value);
        return;
    }
    // Only a capture that really starts turns the button on.
    controlButtonSetSwitch(button, false, false);
    // The position is copied now, so the posted call does not read the node's fields later.
    const float x = button ? button->posx : 0.0f;
    const float y = button ? button->posy : 0.0f;
    // The menu is the GUI thread's; from MIDI or a script it is shown there while the
    // caller goes on.
    runOnGuiThread([button, x, y] { popUpRecordingMenu(button, x, y); });
}

void onRecordingMenuChoice(void*, int, int commandId) {
    if (commandId == kCommandAudio) {
        recordAudioMix(-1);
        return;
    }
    if (commandId == kCommandBroadcast) {
        broadcastAudioMix(-1);
        return;
    }
    for (const VideoPreset& p : kVideoPresets) {
        if (p.commandId != commandId) continue;
        const MvVideoRecorderHooks hooks = videoHooks();
        // There is no Direct3D 9 engine here: frames are always RGBA.
        if (hooks.start && hooks.configure)
            hooks.configure(p.width, p.height, kVideoFps, kSampleRate, p.videoBitrate, p.audioBitrate, true);
        recordVideoMix(-1);
        return;
    }
}

MvString recordingFileName(const MvString& chosen, const char* extension, const char* alsoKept) {
    // The compare ignores case. For audio, "set.WAV" and "set.mp3" are kept, and "set" becomes
    // "set.wav".
    if (chosen.endsWithNoCase(MvString(extension))) return chosen;
    if (alsoKept && alsoKept[0] && chosen.endsWithNoCase(MvString(alsoKept))) return chosen;
    return chosen + MvString(extension);
}

void recordAudioMix(int value) {
    if (!g_audioRouter || !haveMainWindow()) return;
    if (value == 0) {
        // exchange reads and clears the flag in one step, so only one of this stop and the tick's
        // check claims the ended recording; a write error is reported only when a recording was
        // flagged.
        const bool wasRecording = g_recordingAudio.exchange(false);
        g_audioRouter->StopRecording();
        setRecordingSwitch(false);
        if (wasRecording && g_audioRouter->RecordingHadWriteError()) tellAudioFailure(false);
        return;
    }
    // The chooser opens in the user's music folder: a name typed as it comes lands where
    // the user can write.
    const MvString folder(existingFolderOrHome(getMusicFolder()).c_str());
    askUserSaveFile(uiText("txt_saverec_title"), MvString("Windows PCM (*.wav)|*.wav"), true, folder,
                [](const MvString& chosen) {
                    // An empty name means the dialog was cancelled: nothing starts and the switch
                    // stays off.
                    if (chosen.isEmpty()) {
                        setRecordingSwitch(false);
                        return;
                    }
                    const MvString path = recordingFileName(chosen, ".wav", ".mp3");
                    confirmExtendedName(chosen, path, [path](bool go) {
                        MvAudioRouter* router = g_audioRouter;
                        // The router is read again because the answer may come much later. started
                        // is false on Cancel, on a missing router or on a refused start, and the
                        // flag and switch both take that value.
                        const bool started = go && router && router->StartRecording(path);
                        if (started) {
                            std::lock_guard<std::mutex> lock(g_audioPathMutex);
                            g_audioPath = path;
                        }
                        g_recordingAudio.store(started);
                        setRecordingSwitch(started);
                    });
                });
}

void applyBroadcastPreferences(const MvPreferences* store, MvBroadcastSettings* s) {
    if (!s) return;
    auto number = [store](const char* key, int fallback) {
        int v = fallback;
        // A missing key or failed read keeps the fallback; v is reset in case getInt wrote it.
        if (!store || !store->getInt(key, &v)) v = fallback;
        return v;
    };
    auto text = [store](const char* key, MvString* field) {
        char buffer[kPreferenceTextSize] = {};
        if (store && store->getString(key, buffer, sizeof(buffer))) *field = MvString(buffer);
    };
    const int type = number("BroadcastType", 0);
    // Preference 0 gives type 1, 1 gives 2, and any other value gives 0.
    s->type = type == 0 ? 1 : type == 1 ? 2 : 0;
    text("BroadcastHost", &s->host);
    text("BroadcastPort", &s->port);
    text("BroadcastUser", &s->user);
    text("BroadcastPass", &s->password);
    text("BroadcastMount", &s->mount);
    s->format = number("BroadcastEncFormat", 0) == 1 ? 1 : 0;
    static constexpr int kBitrates[] = {64000, 96000, 128000, 192000, 320000};
    const int rate = number("BroadcastEncBitrate", 2);
    // Index 2 (the default) gives 128000; an index outside 0..4 falls back to 128000 as well.
    s->bitrate = rate >= 0 && rate < 5 ? kBitrates[rate] : 128000;
    // Channel preference 0 gives mono, anything else stereo.
    s->channels = number("BroadcastEncChannels", 1) == 0 ? 1 : 2;
    s->sampleRate = kSampleRate;
    text("BroadcastStreamName", &s->streamName);
    text("BroadcastStreamDesc", &s->description);
    text("BroadcastStreamWeb", &s->url);
    text("BroadcastStreamGenre", &s->genre);
    s->updateMetadata = number("BroadcastUpdateMetadata", 1) != 0;
}

void broadcastAudioMix(int value) {
    MvAudioBroadcast* broadcaster = g_broadcaster;
    if (!broadcaster) return;
    debugLog("broadcast %d", value);
    if (value == 0) {
        g_broadcasting.store(false);
        broadcaster->Stop();
        setRecordingSwitch(false);
        return;
    }
    // The current settings are the base, so a text key missing from the store keeps its field.
    MvBroadcastSettings settings = broadcaster->GetSettings();
    applyBroadcastPreferences(getControlPreferences(), &settings);
    broadcaster->SetSettings(settings);
    if (!broadcaster->Start(MvString())) {
        // Refused at once (no password): the button stays off and the user learns why.
        g_broadcasting.store(false);
        setRecordingSwitch(false);
        showUserMessage(MvString(kNoPasswordMessage), MvString(kRecordingMenu[2].text));
        return;
    }
    setRecordingSwitch(true);
    // The watchdog is zeroed before the flag is set, so advanceBroadcastWatchdog counts this
    // broadcast from 0.
    g_broadcastWatchdog.store(0.0f);
    g_broadcasting.store(true);
}

void recordVideoMix(int value) {
    const MvVideoRecorderHooks hooks = videoHooks();
    if (!hooks.start || !haveMainWindow()) return;
    if (value == 0) {
        g_recordingVideo.store(false);
        if (hooks.stop) hooks.stop();
        setRecordingSwitch(false);
        return;
    }
    const MvString folder(existingFolderOrHome(getVideosFolder()).c_str());
    askUserSaveFile(uiText("txt_saverec_title"), MvString("MPEG 2 Video (*.mpg)|*.mpg"), true, folder,
                [](const MvString& chosen) {
                    if (chosen.isEmpty()) {
                        g_recordingVideo.store(false);
                        setRecordingSwitch(false);
                        return;
                    }
                    const MvString path = recordingFileName(chosen, ".mpg", nullptr);
                    confirmExtendedName(chosen, path, [path](bool go) {
                        const MvVideoRecorderHooks now = videoHooks();
                        // The hooks are read again at answer time; if the recorder was removed
                        // meanwhile, nothing starts.
                        const bool started = go && now.start && now.start(path);
                        g_recordingVideo.store(started);
                        setRecordingSwitch(started);
                    });
                });
}

void advanceBroadcastWatchdog(float elapsedSeconds) {
    if (!g_broadcasting.load(std::memory_order_relaxed)) return;
    const float watchdog = g_broadcastWatchdog.load(std::memory_order_relaxed);
    // The -1 set after the one check stops the count. At 60 frames per second, about 181 calls of
    // 1/60 s pass the 3 s mark.
    if (watchdog >= 0.0f) g_broadcastWatchdog.store(watchdog + elapsedSeconds, std::memory_order_relaxed);
}

double tickRecordingStep() {
    MvAudioRouter* router = g_audioRouter;
    double seconds = router ? router->GetRecordingTime() : 0.0;
    // The recorder ended the recording by itself: its file could not be written. (A stop
    // clears the flag before it stops the recorder, so it is never taken for this.)
    if (router && g_recordingAudio.load() && !router->IsRecording() && g_recordingAudio.exchange(false)) {
        setRecordingSwitch(false);
        if (router->RecordingHadWriteError()) tellAudioFailure(true);
    }
    if (g_broadcasting.load()) {
        MvAudioBroadcast* broadcaster = g_broadcaster;
        // A running broadcast's streamed seconds replace the router's recording time.
        seconds = broadcaster ? broadcaster->GetStreamedSeconds() : 0.0;
        // The one connection check, once the broadcast has run its first seconds.
        if (g_broadcastWatchdog.load() > kWatchdogSeconds) {
            // Setting -1 before the check makes it happen once, since negative values are no
            // longer advanced.
            g_broadcastWatchdog.store(-1.0f);
            if (!broadcaster || !broadcaster->IsConnected()) {
                debugLog("stopping broadcasting because we lost the server connection anyway");
                // The button's handler stops the broadcast; a skin without the
                // button has it stopped here.
                if (!controlButtonSetSwitch(recordingNode(), false, true)) broadcastAudioMix(0);
            }
        }
    }
    const MvVideoRecorderHooks hooks = videoHooks();
    if (g_recordingVideo.load()) {
        // Without an isRecording hook the recording counts as running, and its recorded seconds
        // replace the earlier values.
        if (hooks.isRecording && !hooks.isRecording()) {
            // The recorder could not make or write its file and ended the recording.
            g_recordingVideo.store(false);
            setRecordingSwitch(false);
        } else if (hooks.recordedSeconds) {
            seconds = hooks.recordedSeconds();
        }
    }
    // Also a file completed after its stop may have failed.
    MvString failure;
    if (hooks.takeFailure && hooks.takeFailure(&failure)) tellUser(failure);
    return seconds;
}

void resetRecordingHandlers() {
    // The pointer is emptied first, so getRecordingMenu returns null; deleting a null menu does
    // nothing.
    delete g_recordingMenu.exchange(nullptr);
    g_broadcasting.store(false);
    g_recordingVideo.store(false);
    g_recordingAudio.store(false);
    g_broadcastWatchdog.store(0.0f);
}
