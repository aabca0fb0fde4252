// The per-frame tick: the render thread runs it once per skin pass, before the skin is
// drawn. It refreshes the displays from the engine (meters, jog wheels, clock,
// recording time, sampler positions), applies requests other threads left for it and
// drives the time-based behaviour that lives in no engine object (hold-to-delete,
// fast wind). Periodic duties are kept as small functions of (state, elapsed) so tests
// drive them with chosen frame times.
#pragma once

#include "main_dj/MvControlContext.h"
#include "main_dj/handlers/MvDeckHandlers.h"

#include <atomic>
#include <string>

// A timer that adds up frame time and runs its duty at most once a tick; past its
// period the period is subtracted, so the remainder carries over.
struct MvTickTimer {
    float period;
    float accumulated = 0.0f;
    bool advance(float elapsedSeconds) {
        accumulated += elapsedSeconds;
        if (accumulated > period) {
            accumulated -= period;
            return true;
        }
        return false;
    }
};

struct MvFrameTickState {
    float lastTickSeconds = 0.0f;
    bool firstTickDone = false;
    int tickCycle = 0;  // 0..9
    MvTickTimer notificationTimer{0.065f};
    MvTickTimer batteryTimer{1.55f};
    MvTickTimer controllerTimer{0.02f};
    MvTickTimer samplerTimer{0.066f};
};

extern MvFrameTickState g_frameTick;

// The one-time start-up refresh: 0 or more while it waits, -1 once it ran.
extern float g_startupRefreshTimer;

// The hold counters (set to 0 by a press, -1 by a release) and the fast wind counters
// (-1 idle, 0 or more while held) belong to the deck handlers; the tick counts the holds
// at cycle position 6, clearing the held hot cue / saved loop at the third count, and winds.

// The status text the tick shows is the control context's (setAnalysisStatusText).

// Advances the ten-tick cycle; true when it wrapped to 0 (the CPU meters' turn).
bool advanceTickCycle(MvFrameTickState& state);

// "%02d:%02d" of the rounded seconds, or the empty text for 0 or less.
std::string formatRecordingTime(double seconds);

// Sampler position slider value: rint(position / length x 1000), 0 without length.
int samplerSliderValue(long long position, long long length);

// A deck marker as its position slider draws it: cue in/out in the display's cursor
// colour, hot cues in its cue colour (the selected one with a 2-pixel line), loops in its
// loop colour; the marker type is the slider's kind. A null colour keeps the default.
struct MvSliderMarker;
struct MvNodeSliderMarker;
struct MvColour;
MvNodeSliderMarker deckMarkerForSlider(const MvSliderMarker& marker, const MvColour* cursorColour,
                                       const MvColour* cueColour, const MvColour* loopColour);

// The start-up refresh (one-time): adds elapsed; true once, about 0.5 s after start.
bool startupRefreshDue(float* timer, float elapsedSeconds);

// What the start-up refresh asks: the main list's track count (-1 when it cannot be
// told; the "playlist" node's own list is asked first, the query only without that
// node) and, on a first run, the loading of the default content (true when it loaded
// some). Installed by the track list and content code; null by default.
using MvDefaultContentLoader = bool (*)();
void setDefaultContentLoader(MvDefaultContentLoader loader);
// True when the Add files dialog (message 1) is to be offered: not when a first run
// loaded default content, not when the main list has tracks or cannot be asked.
bool startupRefreshOffersAddFiles(bool firstRun, MvDefaultContentLoader loader, int trackCount);

class MvMainFrame;
class MvSkinManager;

// The tick itself: the main window's tickCallback.
void onFrameTick(float elapsedSeconds);
// The duties as the tick runs them: under the manager's exclusive lock (a skin load
// swaps its nodes only between ticks), after the queued MIDI messages and the answers
// to this thread's questions.
void runLockedFrameTick(MvFrameTickState& state, MvSkinManager* manager, MvMainFrame* frame, float elapsedSeconds);
// The tick without a main window: the queued MIDI messages, under the lock of the
// control layer's skin manager when there is one (its nodes are what the handlers
// move), the rescan a changed set-up asks for after it.
void serveMidiWithoutWindow(float elapsedSeconds);
// True on the thread running runLockedFrameTick while it runs (it holds the skin
// manager's lock: it must not wait for the GUI thread), and while a script call runs
// under that lock outside it (enterScriptCall).
bool inLockedFrameTick();

// The scripts the tick runs outside its locked part (the skin script's queued calls, a
// MIDI rescan's controllerInit and controllerDeinit) reach nodes through their natives.
// While a scope lives on a thread, each outermost script call there takes manager's
// exclusive lock for the call alone (the script files read and the device waits around
// the calls stay outside it); on a thread without a scope, or inside the locked tick,
// enterScriptCall and leaveScriptCall do nothing. Calls nest.
class MvScriptLockScope {
public:
    explicit MvScriptLockScope(MvSkinManager* manager);
    ~MvScriptLockScope();
    MvScriptLockScope(const MvScriptLockScope&) = delete;
    MvScriptLockScope& operator=(const MvScriptLockScope&) = delete;

private:
    MvSkinManager* previous_;
};
void enterScriptCall();
void leaveScriptCall();
// Every duty after the pending skin change, on the given nodes; frame (may be null)
// receives the asynchronous messages. The caller holds the manager's lock.
void runFrameTickDuties(MvFrameTickState& state, MvSkinManager* manager, MvMainFrame* frame, float elapsedSeconds);
