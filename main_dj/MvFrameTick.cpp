// The per-frame tick (render thread).
#include "main_dj/MvFrameTick.h"

#include "control/MvHardwareController.h"

#include "main_dj/tables/MvNodeIds.h"

#include "audio/CMvMixer.h"
#include "audio/CSoundSource.h"
#include "audio/MvPreviewPlayer.h"
#include "audio/MvSamplerPlayer.h"
#include "control/MvMidiQueue.h"
#include "control/MvScriptTimeWindow.h"
#include "gui/MvDialogs.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "gui_nodes/MvNodeVUMeter.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvNodeCommands.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvSkinScript.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/handlers/MvAutomix.h"
#include "main_dj/handlers/MvDeckDisplays.h"
#include "main_dj/handlers/MvKaraokeHandlers.h"
#include "main_dj/handlers/MvRecordingHandlers.h"
#include "main_dj/handlers/MvSamplerHandlers.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvVideoMix.h"
#include "platform/MvPlatform.h"
#include "soundio/MvAudioRouter.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>

MvFrameTickState g_frameTick;
namespace {
// The render thread inside runLockedFrameTick: it holds the skin manager's lock.
thread_local bool t_inLockedTick = false;
// The skin manager whose lock script calls take (MvScriptLockScope), the calls' depth,
// and the lock the outermost call took (null: it took none).
thread_local MvSkinManager* t_scriptLockManager = nullptr;
thread_local int t_scriptCallDepth = 0;
thread_local MvSkinManager* t_scriptCallLocked = nullptr;
}  // namespace
float g_startupRefreshTimer = 0.0f;

namespace {

constexpr double kFramesPerSecond = 44100.0;

MvDefaultContentLoader g_defaultContentLoader = nullptr;


// Node ids written by the tick.
enum : int {
    kNodeDeckWheel = nid_deck_wheel,
    kNodeSampler1Pos = nid_sampler1_pos,
    kNodeTime = nid_time,
    kNodeRecordTime = nid_record_time,
    kNodeStatusBackground = nid_status_background_processing,
    kNodePreview = nid_preview,
    kNodeDeckPos = nid_deck_pos,
    kNodeSdDeck = nid_sd_deck,
    kNodePlaylist = nid_playlist,
    kNodeSidelist = nid_sidelist,
    kNodeVmDeck = nid_vm_deck,
    kNodeVmDeckL = nid_vm_deckl,
    kNodeVmDeckR = nid_vm_deckr,
    kNodeVmMicrophone = nid_vm_microphone,
    kNodeVmMicrophoneL = nid_vm_microphonel,
    kNodeVmMicrophoneR = nid_vm_microphoner,
    kNodeVmMasterL = nid_vm_masterl,
    kNodeVmMasterR = nid_vm_masterr,
    kNodeVmCpu = nid_vm_cpu,
    kNodeVmCpu2 = nid_vm_cpu2,
    kNodeVmBattery = nid_vm_battery,
};

MvDrawNode* nodeOf(MvSkinManager* manager, int nodeId, int deck) {
    return manager ? manager->getNode(nodeId, deck) : nullptr;
}

void setMeterDb(MvSkinManager* manager, int nodeId, int deck, float db) {
    if (auto* meter = dynamic_cast<MvNodeVUMeter*>(nodeOf(manager, nodeId, deck))) meter->setLevel(db);
}

void setMeterFraction(MvSkinManager* manager, int nodeId, float fraction) {
    if (auto* meter = dynamic_cast<MvNodeVUMeter*>(nodeOf(manager, nodeId, -1))) meter->setLevelFraction(fraction);
}

MvCpuMonitor& cpuMonitor() {
    static MvCpuMonitor monitor;
    return monitor;
}

void refreshMeters(MvSkinManager* manager) {
    CMvMixer* mixer = g_mixer;
    if (!mixer) return;
    float left = -90.0f, right = -90.0f;
    mixer->GetMasterLevelDb(&left, &right);
    setMeterDb(manager, kNodeVmMasterL, -1, left);
    setMeterDb(manager, kNodeVmMasterR, -1, right);
    mixer->GetMicrophoneLevelDb(&left, &right);
    setMeterDb(manager, kNodeVmMicrophone, -1, std::max(left, right));
    setMeterDb(manager, kNodeVmMicrophoneL, -1, left);
    setMeterDb(manager, kNodeVmMicrophoneR, -1, right);
    for (int deck = 0; deck < 4; ++deck) {
        mixer->GetChannelLevelDb(kMixerChannelDeckA + deck, &left, &right);
        setMeterDb(manager, kNodeVmDeck, deck, std::max(left, right));
        setMeterDb(manager, kNodeVmDeckL, deck, left);
        setMeterDb(manager, kNodeVmDeckR, deck, right);
    }
}

void refreshJogWheels(MvSkinManager* manager) {
    for (int deck = 0; deck < 4; ++deck) {
        CSoundSource* player = g_decks[deck];
        auto* wheel = dynamic_cast<MvNodeJogWheel*>(nodeOf(manager, kNodeDeckWheel, deck));
        if (!player || !wheel) continue;
        wheel->setRotation(player->GetPosition() / kFramesPerSecond, 33);
    }
}

void refreshSamplers(MvSkinManager* manager) {
    for (int i = 0; i < 8; ++i) {
        MvSamplerPlayer* sampler = g_samplers[i];
        if (!sampler) continue;
        samplerTickRecording(i);
        controlSliderSetValue(nodeOf(manager, kNodeSampler1Pos + i, -1),
                              samplerSliderValue(sampler->GetPosition(), sampler->GetLength()), false);
    }
}

void refreshClockAndRecording(MvSkinManager* manager) {
    char text[256] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(text, sizeof(text), "%I:%M%p", &local);
    controlSetText(nodeOf(manager, kNodeTime, -1), text);
    // The recording, broadcast or video time; the broadcast watchdog runs here too.
    const double seconds = tickRecordingStep();
    controlSetText(nodeOf(manager, kNodeRecordTime, -1), formatRecordingTime(seconds).c_str());
}

// The browser and the track lists the skin does not show do here what shown ones do when
// they draw: the browser makes its first selection (handing its lists to the track
// lists), and the track lists take over the list handed to them.
void takeOverPendingLists(MvSkinManager* manager) {
    if (auto* browser = dynamic_cast<MvNodeBrowser*>(nodeOf(manager, nid_browser, -1)))
        if (!browser->isShown()) browser->update();
    for (int id : {kNodePlaylist, kNodeSidelist}) {
        auto* list = dynamic_cast<MvNodePlaylist*>(nodeOf(manager, id, -1));
        if (list && !list->isShown()) list->applyPendingList();
    }
}

// The main list's track count: the rows of the list the "playlist" node shows (0 while it
// shows none); the installed query only where there is no such node.
int mainListTrackCount(MvSkinManager* manager) {
    if (auto* list = dynamic_cast<MvNodePlaylist*>(nodeOf(manager, kNodePlaylist, -1))) {
        const MvTrackListRef shown = list->getShownList();
        return shown ? shown->getCount() : 0;
    }
    const MvTrackCountQuery query = getMainListTrackCountQuery();
    return query ? query() : -1;
}

// The deck's markers for its position slider, coloured like its waveform display: decks
// A and C take the colours of deck A's "sd_deck", B and D those of deck B's.
void refreshDeckMarkers(MvSkinManager* manager) {
    MvNodeSliderMarker out[CSoundSource::kMarkerCount];
    for (int deck = 0; deck < 4; ++deck) {
        CSoundSource* player = g_decks[deck];
        auto* slider = dynamic_cast<MvNodeSliderKnob*>(nodeOf(manager, kNodeDeckPos, deck));
        if (!player || !slider) continue;
        MvSliderMarker* list = nullptr;
        int count = 0;
        player->GetMarkers(&list, &count);
        count = list ? std::clamp(count, 0, int(CSoundSource::kMarkerCount)) : 0;
        const auto* display = dynamic_cast<MvNodeSoundDisplay*>(nodeOf(manager, kNodeSdDeck, deck % 2));
        for (int i = 0; i < count; ++i)
            out[i] = deckMarkerForSlider(list[i], display ? &display->cursorColor : nullptr,
                                         display ? &display->cueColor : nullptr,
                                         display ? &display->loopColor : nullptr);
        slider->setMarkers(out, count);
    }
}

void fastWind() {
    windDecks();
    for (CSoundSource* player : g_decks)
        if (player) player->UpdatePitchBend();
}

}  // namespace

void setDefaultContentLoader(MvDefaultContentLoader loader) { g_defaultContentLoader = loader; }

bool startupRefreshOffersAddFiles(bool firstRun, MvDefaultContentLoader loader, int trackCount) {
    if (firstRun && loader && loader()) return false;
    return trackCount == 0;
}


bool advanceTickCycle(MvFrameTickState& state) {
    const bool wrapped = ++state.tickCycle > 9;
    if (wrapped) state.tickCycle = 0;
    controlValues().tickCycle.store(state.tickCycle, std::memory_order_relaxed);
    return wrapped;
}


std::string formatRecordingTime(double seconds) {
    if (!(seconds > 0.0)) return std::string();
    const long long s = std::llround(std::min(seconds, 1e12));
    char text[48];
    std::snprintf(text, sizeof(text), "%02lld:%02lld", s / 60, s % 60);
    return text;
}

int samplerSliderValue(long long position, long long length) {
    const double fraction = length > 0 ? double(position) / double(length) : 0.0;
    return int(std::rint(fraction * 1000.0));
}

MvNodeSliderMarker deckMarkerForSlider(const MvSliderMarker& marker, const MvColour* cursorColour,
                                       const MvColour* cueColour, const MvColour* loopColour) {
    MvNodeSliderMarker out;
    out.label = marker.label;
    out.position = marker.position;
    out.kind = marker.type;
    const MvColour* colour = nullptr;
    switch (marker.type) {
    case MvSliderMarker::kCueIn:
    case MvSliderMarker::kCueOut: colour = cursorColour; break;
    case MvSliderMarker::kHotCue: colour = cueColour; break;
    case MvSliderMarker::kSelectedHotCue:
        colour = cueColour;
        out.lineWidth = 2;
        break;
    case MvSliderMarker::kSavedLoopStart:
    case MvSliderMarker::kSavedLoopEnd:
    case MvSliderMarker::kLoopStart:
    case MvSliderMarker::kLoopEnd: colour = loopColour; break;
    default: break;
    }
    if (colour) out.colour = *colour;
    return out;
}

// Deck 0 or deck 1 plays a loaded track of at least a second: the overlay items give
// way to its video.
static bool videoDeckPlaying() {
    for (int deck = 0; deck < 2; ++deck) {
        CSoundSource* player = g_decks[deck];
        if (player && player->IsPlaying() && player->GetLength() >= 44100) return true;
    }
    return false;
}

bool startupRefreshDue(float* timer, float elapsedSeconds) {
    if (!timer || *timer < 0.0f) return false;
    *timer += elapsedSeconds;
    if (*timer <= 0.5f) return false;
    *timer = -1.0f;
    return true;
}

void onFrameTick(float elapsedSeconds) {
    // What a script computes in all its calls of this tick counts as one call for the
    // bound on scripts that stall the display.
    MvScriptPassScope scriptPass;
    MvFrameTickState& state = g_frameTick;
    state.lastTickSeconds = elapsedSeconds;
    if (!state.firstTickDone) {
        state.firstTickDone = true;
        SetVideoEffect(0, 0, 0);
        SetVideoEffect(1, 0, 0);
        SetVideoTransition(0);
    }
    MvMainFrame* frame = g_mainFrame.load();
    if (!frame) {
        // Without a main window MIDI is served all the same. The handlers it runs reach
        // the nodes of the control layer's skin manager when one is installed (start-up
        // installs it with the window; tests and tools without one): under its lock, as
        // in the locked tick, with a rescan after the lock is given back.
        serveMidiWithoutWindow(elapsedSeconds);
        MvScriptLockScope scripts(getControlSkinManager());
        tickSkinScript();
        return;
    }
    MvSkinManager* manager = frame->getSkinManager();
    {
        // A skin loaded since the last tick brings its script: swapped here, on this
        // thread; its calls hold the skin's lock.
        MvScriptLockScope scripts(manager);
        tickSkinScript();
    }
    tickPendingSkinChange();
    runLockedFrameTick(state, manager, frame, elapsedSeconds);
    // A changed MIDI set-up rebuilds the controllers (script files, device waits):
    // outside the skin's lock, so a skin load or a hint never waits on those; only the
    // scripts' own calls take it.
    MvScriptLockScope scripts(manager);
    runPendingMidiRescan();
}

void serveMidiWithoutWindow(float elapsedSeconds) {
    MvSkinManager* manager = getControlSkinManager();
    if (manager) {
        MvLockExclusive guard(&manager->lock);
        t_inLockedTick = true;
        processMidiQueueDeferringRescan(elapsedSeconds);
        t_inLockedTick = false;
    } else {
        processMidiQueueDeferringRescan(elapsedSeconds);
    }
    MvScriptLockScope scripts(manager);
    runPendingMidiRescan();
}

MvScriptLockScope::MvScriptLockScope(MvSkinManager* manager) : previous_(t_scriptLockManager) {
    t_scriptLockManager = manager;
}

MvScriptLockScope::~MvScriptLockScope() { t_scriptLockManager = previous_; }

void enterScriptCall() {
    if (t_scriptCallDepth++ > 0) return;
    MvSkinManager* manager = t_scriptLockManager;
    if (!manager || t_inLockedTick) return;
    manager->lock.lock();
    t_scriptCallLocked = manager;
    t_inLockedTick = true;
}

void leaveScriptCall() {
    if (t_scriptCallDepth == 0 || --t_scriptCallDepth > 0) return;
    MvSkinManager* manager = t_scriptCallLocked;
    if (!manager) return;
    t_scriptCallLocked = nullptr;
    t_inLockedTick = false;
    manager->lock.unlock();
}

void runLockedFrameTick(MvFrameTickState& state, MvSkinManager* manager, MvMainFrame* frame, float elapsedSeconds) {
    // The node refresh runs under the skin manager's lock, like the draw pass: a skin
    // load on the GUI thread rewrites the nodes' geometry and tables only between two
    // ticks, never under one. The answers to this thread's questions run here too.
    MvLockExclusive guard(manager ? &manager->lock : nullptr);
    t_inLockedTick = true;
    // The controllers' messages move sliders and buttons and run handlers: under the
    // same lock, so a skin load never swaps the nodes under them.
    processMidiQueueDeferringRescan(elapsedSeconds);
    deliverDialogAnswers();
    runFrameTickDuties(state, manager, frame, elapsedSeconds);
    t_inLockedTick = false;
}

bool inLockedFrameTick() { return t_inLockedTick; }

void runFrameTickDuties(MvFrameTickState& state, MvSkinManager* manager, MvMainFrame* frame, float elapsedSeconds) {
    tickNotifications(elapsedSeconds);
    advanceBroadcastWatchdog(elapsedSeconds);

    if (startupRefreshDue(&g_startupRefreshTimer, elapsedSeconds)) {
        takeOverPendingLists(manager);
        // An empty main list on start-up: offer the Add files dialog.
        const int tracks = mainListTrackCount(manager);
        if (startupRefreshOffersAddFiles(g_firstRun, g_defaultContentLoader, tracks) && frame)
            frame->postAsyncMessage(1);
    }

    if (advanceTickCycle(state)) {
        float system = 0, process = 0;
        cpuMonitor().measure(&system, &process);
        setMeterFraction(manager, kNodeVmCpu, process);
        setMeterFraction(manager, kNodeVmCpu2, process);
    }
    if (state.batteryTimer.advance(elapsedSeconds)) {
        float level = 1.0f;
        getBatteryLevel(&level);
        setMeterFraction(manager, kNodeVmBattery, level);
    }
    std::string status;
    if (takeAnalysisStatusText(&status)) controlSetText(nodeOf(manager, kNodeStatusBackground, -1), status.c_str());

    refreshJogWheels(manager);
    SetVideoOverlaysVisible(videoDeckPlaying() ? 0 : 1);
    // A banner that found both its banks busy goes over once the video pass freed one.
    retryPendingNextSingerBanner();
    updateDeckDisplays(elapsedSeconds);
    if (state.controllerTimer.advance(elapsedSeconds)) tickControllers();
    if (state.samplerTimer.advance(elapsedSeconds)) refreshSamplers(manager);
    if (state.tickCycle == 6) {
        updateTrackInfo();
        refreshClockAndRecording(manager);
        countDeckHolds();
        refreshDeckMarkers(manager);
    }
    if (state.tickCycle == 2) runSlowPitchReset();
    if (state.tickCycle == 0 && g_previewPlayer)
        controlSliderSetValue(nodeOf(manager, kNodePreview, -1), g_previewPlayer->GetPosition() / 100, false);
    refreshMeters(manager);
    fastWind();
    updateBeatSyncAndAutoMix(nullptr);
}
