// The per-deck transport, loading, cue and loop handlers, bound once at start-up into
// the callback fields of the pre-created deck nodes, so that every input (mouse,
// keyboard shortcut, learned MIDI, controller and skin scripts) reaches the same code
// whether or not the current skin shows the node.
//
// Every handler has the node callback form (value, tag, deck, node): the value is the
// switch state of a switch button (0 otherwise) or the slider's value; deck is 0..3.
// Handlers run on the GUI thread for mouse and keyboard input and on the render thread
// for MIDI, controllers and scripts. They take no lock of their own; the per-deck state
// below is atomic because both threads and the per-frame tick touch it.
#pragma once

#include <atomic>

class MvDrawNode;
class MvSkinManager;
class MvString;
class MvTrackDetails;
struct MvDragData;

constexpr int kHandlerDecks = 4;
constexpr int kHotCueButtons = 12;
constexpr int kSavedLoopButtons = 5;

// 1: the deck's next load request plays after loading and asks no confirmation.
extern std::atomic<int> g_playAfterLoad[kHandlerDecks];
// 1 while the tick moves the deck's pitch slowly back to 0.
extern std::atomic<int> g_slowPitchReset[kHandlerDecks];
// Fast wind: -1 idle; 0 or more while the tick winds (only one of the two runs).
extern std::atomic<int> g_deckRewindCounter[kHandlerDecks];
extern std::atomic<int> g_deckForwardCounter[kHandlerDecks];
// Press-and-hold deletion: -1 idle, 0 when the button is pressed, counted by the tick.
extern std::atomic<int> g_hotCueHoldCounter[kHandlerDecks][kHotCueButtons];
extern std::atomic<int> g_savedLoopHoldCounter[kHandlerDecks][kSavedLoopButtons];

// The one load path of a deck. track may be null: the file is then added to the
// music database and looked up there. Asks for confirmation when the deck is playing,
// audible through the crossfader and has more than two seconds left; then the track is
// loaded when the answer is OK and this returns false at once. True when the deck took
// the load request.
bool loadTrackIntoDeck(const MvString& path, MvTrackDetails* track, int deck);
// Unloads the deck without asking (FDeckUnload asks first when the deck is audible).
void unloadDeckNow(int deck);
// Drop callback of the deck nodes: takes "trackid" drags of tracks the database knows.
bool onTrackDroppedOnDeck(MvDrawNode* node, MvDragData* drag, float x, float y, bool queryOnly);
// Selects hot cue index (0..9 cue points, 10 cue in, 11 cue out) and marks its button.
void selectDeckHotCue(int index, int deck);
// Lights the loop-length button of the deck's active loop, and no other.
void updateLoopButtons(int deck);

// The list node deck_load takes its row from (the track list that last had the focus).
void setActiveListNode(MvDrawNode* node);
MvDrawNode* getActiveListNode();

// Start-up, first pass: binds every handler and tag of the deck nodes of the manager.
void bindDeckHandlers(MvSkinManager* manager);
// Start-up: the counters and per-deck flags back to their idle values.
void resetDeckHandlerState();

// One fast-wind step: the jump in seconds for counter c (1..120) and the next counter
// (growth stops once the step reached 120 s, so holding never overflows it).
int windStepSeconds(int counter);
int nextWindCounter(int counter);
// New play position for a wind step; forward stops at the length, rewind at 0.
long long windTarget(long long position, long long length, int counter, bool forward);

// The per-frame tick's share: winds the decks whose wind counter runs (every tick) ...
void windDecks();
// ... and (once every ten ticks) counts the hold counters, deleting the hot cues and
// saved loops held long enough.
void countDeckHolds();
// Both in one call: wind, and with countHolds also count the holds.
void runDeckHandlerTick(bool countHolds);

// The handlers themselves (also called directly by other handlers and tests).
void FDeckLoad(int value, int tag, int deck, MvDrawNode* node);
void FDeckUnload(int value, int tag, int deck, MvDrawNode* node);
