// The `recording` button and what it starts: recording the master mix to a file,
// broadcasting it to a streaming server, and recording the video mix with its sound.
//
// Switching the button on pops up the recording menu; the chosen entry starts its
// capture and only a capture that really started turns the button on. Switching it off
// stops the capture that runs (audio recording first, then the broadcast, then the
// video recording). The tick shows the elapsed time in `record_time` and switches the
// button off (with notification) when a broadcast has no server connection about three
// seconds after its start.
//
// Threads: clicks and menu choices come on the GUI thread; MIDI, scripts and the tick
// reach the handlers on the render thread. The menu and the save dialogs are toolkit
// steps: called off the GUI thread the handler hands them to the GUI thread and returns
// (the dialog's answer comes back to the asking thread). Stops run where called; the
// video recorder's only asks (a thread of its own completes the file and the tick
// reports a failure). The state shared with the tick is atomic.
#pragma once

#include "common/MvString.h"

#include <atomic>

class MvDrawNode;
class MvMenu;
class MvSkinManager;
struct MvBroadcastSettings;
class MvPreferences;

// A broadcast was started and not stopped / a video recording runs / the audio mix is
// recorded.
extern std::atomic<bool> g_broadcasting;
extern std::atomic<bool> g_recordingVideo;
extern std::atomic<bool> g_recordingAudio;
// 0 when a broadcast starts; the tick adds the frame times and makes its one
// connection check past 3 s, then sets -1.
extern std::atomic<float> g_broadcastWatchdog;

// The recording menu's entries (text, command id); an empty text is a separator.
struct MvRecordingMenuEntry {
    const char* text;
    int commandId;
};
constexpr int kRecordingMenuEntries = 8;
extern const MvRecordingMenuEntry kRecordingMenu[kRecordingMenuEntries];

// The video recorder, installed by the video recording code; while start is null
// there is no recorder and the video entries do nothing.
struct MvVideoRecorderHooks {
    // width, height, frames per second, sample rate, video and audio bit rates (bit/s),
    // RGBA frames (else BGRA).
    void (*configure)(int width, int height, double fps, int sampleRate, int videoBitrate, int audioBitrate,
                      bool rgba) = nullptr;
    bool (*start)(const MvString& path) = nullptr;
    void (*stop)() = nullptr;
    double (*recordedSeconds)() = nullptr;
    // False once a recording ended by itself (its file could not be made or written).
    bool (*isRecording)() = nullptr;
    // The text for the user of a recording that ended by itself or whose file could not
    // be completed; true once per such failure.
    bool (*takeFailure)(MvString* message) = nullptr;
};
void setVideoRecorderHooks(const MvVideoRecorderHooks& hooks);

// Start-up: binds `recording` (release and right release).
void bindRecordingHandlers(MvSkinManager* manager);

// The release handler of `recording`; value is the switch state after the click.
void onRecordingButton(int value, int tag, int deck, MvDrawNode* node);
// The menu's callback: only the command id is used.
void onRecordingMenuChoice(void* userData, int index, int commandId);
// 0 stops, any other value starts (the menu passes -1).
void recordAudioMix(int value);
void broadcastAudioMix(int value);
void recordVideoMix(int value);
// The menu once made (null before the first popup).
MvMenu* getRecordingMenu();

// The file name a save dialog's answer is recorded to: `extension` (".wav", ".mpg") is
// appended unless the name already ends (in any case) in it or in `alsoKept`.
MvString recordingFileName(const MvString& chosen, const char* extension, const char* alsoKept);

// The broadcast settings of the preference store applied over `settings`: types,
// bit rates and channel counts converted, a missing text key keeps its field.
void applyBroadcastPreferences(const MvPreferences* store, MvBroadcastSettings* settings);

// The tick, every frame: a running broadcast's watchdog counts the frame time.
void advanceBroadcastWatchdog(float elapsedSeconds);
// The tick's recording step (once every ten frames): the seconds `record_time` shows
// (the router's recording time, the broadcast's streamed seconds, the video
// recorder's recorded seconds). A recording that ended by itself (its file could not be
// made or written) switches the button off without notification and tells the user,
// as does a video file that could not be completed after its stop. Past 3 s of the
// watchdog it checks the broadcast's connection once and switches `recording` off
// (with notification) when the server is not connected.
double tickRecordingStep();

// Back to the start state (tests, GUI thread, before the main window goes): flags
// cleared, the menu destroyed.
void resetRecordingHandlers();
