/*
 * Connects the recording handlers' video entries to the global video recorder. Each wrapper reads
 * g_videoRecorder at call time and forwards to it, giving false, 0.0 or nothing when there is
 * none. installVideoRecorderHooks hands the wrappers over as one hook table;
 * removeVideoRecorderHooks installs an empty table.
 */
#include "main_dj/MvVideoRecording.h"

#include "main_dj/MvAudioObjects.h"
#include "main_dj/handlers/MvRecordingHandlers.h"
#include "opengl_directx/MvVideoRecorder.h"

namespace {

void configureRecorder(int width, int height, double fps, int sampleRate, int videoBitrate, int audioBitrate,
                       bool rgba) {
    if (MvVideoRecorder* recorder = g_videoRecorder)
        recorder->configure(width, height, fps, sampleRate, videoBitrate, audioBitrate, rgba);
}

bool startRecorder(const MvString& path) {
    MvVideoRecorder* recorder = g_videoRecorder;
    return recorder && recorder->start(path);
}

void stopRecorder() {
    if (MvVideoRecorder* recorder = g_videoRecorder) recorder->stop();
}

double recordedSeconds() {
    MvVideoRecorder* recorder = g_videoRecorder;
    return recorder ? recorder->getRecordedSeconds() : 0.0;
}

// Fills the message only when one is asked for; false when there is no recorder or no failure to
// take.
bool takeRecorderFailure(MvString* message) {
    MvVideoRecorder* recorder = g_videoRecorder;
    std::string text;
    if (!recorder || !recorder->takeFailure(&text)) return false;
    if (message) *message = MvString(text.c_str());
    return true;
}

bool recorderRecords() {
    MvVideoRecorder* recorder = g_videoRecorder;
    return recorder && recorder->isRecording();
}

}  // namespace

void installVideoRecorderHooks() {
    // Without a recorder no table is installed, and whatever table is already set stays in place.
    if (!g_videoRecorder) return;
    MvVideoRecorderHooks hooks;
    hooks.configure = &configureRecorder;
    hooks.start = &startRecorder;
    hooks.stop = &stopRecorder;
    hooks.recordedSeconds = &recordedSeconds;
    hooks.isRecording = &recorderRecords;
    hooks.takeFailure = &takeRecorderFailure;
    setVideoRecorderHooks(hooks);
}

// A default-constructed table replaces the wrappers.
void removeVideoRecorderHooks() { setVideoRecorderHooks(MvVideoRecorderHooks()); }
