// Notifications: the named values the program publishes to controller scripts and the
// skin script (deck states, cue and loop positions, effects, kills, sampler states and
// a few global switches).
//
// Each value is one entry of a fixed table of 227 entries: 53 names per deck with four
// consecutive entries each (decks 0..3), then 15 global entries (deck -1). The order is
// the order of sending and part of what scripts see. Handlers everywhere set entries;
// the per-frame tick runs refreshNotifications every 0.065 s, which recomputes the
// polled entries, sends every entry that changed since it was last sent to every
// receiver, and mirrors some of them into the skin. Event entries ("justLoaded" and
// "lbBrowsing") are cleared right after they were sent, so they reach the scripts once
// per non-zero set and their return to zero is never sent.
//
// Threads: setNotification runs on the GUI thread (mouse, keys) and on the render thread
// (scripts, MIDI, the tick); refreshNotifications and the skin mirror run in the tick on
// the render thread. The integer and real fields are atomics; the texts are copied under
// a small lock of the table, which the audio thread never takes. No lock is held while a
// receiver is called, so receivers may set notifications.
#pragma once

#include <atomic>

constexpr int kNotificationCount = 227;
constexpr int kNotificationDeckNames = 53;
constexpr int kNotificationGlobalNames = 15;
constexpr int kNotificationTextSize = 512;  // at most 511 bytes of text
constexpr double kNotificationPeriod = 0.065;  // seconds of frame time between refreshes

struct TNotificationEntry {
    const char* name = "";
    int deck = -1;                       // 0..3 for a deck's entry, -1 global
    std::atomic<int> intValue{0};
    int sentIntValue = 0;                // the refresh's own
    std::atomic<double> value{0.0};
    double sentValue = 0.0;              // the refresh's own
    char text[kNotificationTextSize] = {};      // under the table's text lock
    char sentText[kNotificationTextSize] = {};  // the refresh's own
    int resetAfterSend = 0;              // 1: an event entry, cleared after it was sent
};

// A script side that receives notifications ("notificationReceived").
class MvNotificationReceiver {
public:
    virtual ~MvNotificationReceiver() = default;
    virtual void notificationReceived(const char* name, int deck, int intValue, double value, const char* text) = 0;
};

// Receivers are called in the order of their rank, and in registration order among
// equal ranks: controllers register with their slot (0..15), the skin script with
// kSkinScriptReceiverRank and receivesBeat false (it gets no "onbeat" and "beatPos").
// A receiver must not add or remove receivers from inside its callback; removing waits
// until no broadcast calls it any more.
constexpr int kSkinScriptReceiverRank = 1000;
void addNotificationReceiver(MvNotificationReceiver* receiver, int rank, bool receivesBeat = true);
void removeNotificationReceiver(MvNotificationReceiver* receiver);

// Passes one notification to every receiver.
void broadcastNotification(const char* name, int deck, int intValue, double value, const char* text);

// Sets intValue and value of the entry with that name and exactly that deck, and its
// text when one is given (cut to 511 bytes, on a UTF-8 character boundary). No entry:
// nothing.
void setNotification(const char* name, int deck, int intValue, double value, const char* text);

// Recomputes the polled entries, then sends and mirrors every changed entry (render
// thread).
void refreshNotifications();

// The tick's step: adds the frame time and refreshes once 0.065 s have gathered (the
// period is subtracted, so the rate follows the frame time); then the next slice of
// every full send under way (sendAllNotifications).
void tickNotifications(double elapsedSeconds);

// Mirrors one notification into the skin: the hover images of the deck's play, cue and
// pitch-reset buttons, the cue and saved-loop position labels and buttons, the sampler
// play buttons. Other names do nothing.
void showNotificationInSkin(const char* name, int deck, int intValue, double value, const char* text);

// The text of a cue or loop position label: "mm:ss.t" at 44100 frames per second, or
// "-" for a cue below frame 1 (savedLoop false) or a negative loop start (savedLoop true).
void formatNotificationPosition(int frames, bool savedLoop, char* buffer, int size);

// Sends every entry in table order, changed or not: the current values when
// useCurrentState is not 0, else 0, 0.0 and the empty text; to the one receiver, or to
// every receiver when it is null. Only queued here (any thread, nothing is sent before
// it returns): tickNotifications sends the next kNotificationSendAllSlice entries of each
// full send under way at every pass, the current values as they are then. The last
// request wins: the receiver ends with a whole table of the kind it asked for last.
// - a request of the same kind (current values or zeros) as the full send under way for
//   that receiver needs no new send: a request kept for after it (below) is dropped;
// - a request of the other kind replaces the send under way and starts again from the
//   first entry (a script that turned its lights off and now asks for the current state
//   gets that state);
// - once a send started again, a request of the other kind is kept and sent whole after
//   the send under way (a later one replaces it), so the receiver gets whole tables.
// Requests made from the callbacks of the send to that receiver (its script asking from
// its notificationReceived) start it again at most once: while a send they asked for is
// under way, one of theirs for the other kind changes nothing, so a script that flips its
// request at every entry still ends (one of the kind under way still drops a kept request,
// as any later request does). Requests from elsewhere always count.
// True when the request changed what the receiver ends with; false when it changed
// nothing (the same as under way, a send's own callbacks once too often, or 32 sends
// under way). The sent fields stay as they are; a removed receiver's full send ends.
constexpr int kNotificationSendAllSlice = 10;
bool sendAllNotifications(int useCurrentState, MvNotificationReceiver* receiver);
// The same for one receiver, every entry before it returns (a controller that is about
// to go). False for a null receiver, and for a request made while such a send to the
// same receiver runs on this thread (asked again from its notificationReceived).
bool sendAllNotificationsNow(int useCurrentState, MvNotificationReceiver* receiver);
// Ends the full sends under way to the receiver (its controller went; the receiver stays
// for the next one).
void endFullSends(MvNotificationReceiver* receiver);

TNotificationEntry* getNotificationTable();
int getNotificationCount();
// Copies an entry's current text (safe from any thread).
void getNotificationText(int index, char* buffer, int size);
// Index of the entry of that name and deck, or -1.
int findNotification(const char* name, int deck);

// Zeroes the table and the blink counters (start-up state; for tests).
void resetNotifications();
