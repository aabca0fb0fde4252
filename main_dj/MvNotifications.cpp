#include "main_dj/MvNotifications.h"

#include "audio/CSoundSource.h"
#include "audio/MvSamplerPlayer.h"
#include "common/MvUtils.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/tables/MvNodeIds.h"
#include "platform/MvText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

const char* const kDeckNames[kNotificationDeckNames] = {
    "beatPos",   "play",      "cue",       "keyLock",   "pitchIs0",  "loopSize",  "loopIn",       "looping",
    "loopBlink", "monitor",   "onbeat",    "cuepos1",   "cuepos2",   "cuepos3",   "cuepos4",      "cuepos5",
    "cuepos6",   "cuepos7",   "cuepos8",   "cuepos9",   "cuepos10",  "cueposin",  "cueposout",    "artist",
    "title",     "analogIn",  "timecodeIn", "brake",    "justLoaded", "looppos1", "looppos2",     "looppos3",
    "looppos4",  "looppos5",  "reverse",   "fxPan",     "fxFlanger", "fxPhaser",  "fxReverb",     "fxEcho",
    "fxDelay",   "fxBeatwaw", "fxCutoffLP", "fxCutoffHP", "fxBitCrusher", "fxTremolo", "killLow", "killMid",
    "killHigh",  "micKillLow", "micKillMid", "micKillHigh", "sequencer",
};
const char* const kGlobalNames[kNotificationGlobalNames] = {
    "sampler1", "sampler2", "sampler3", "sampler4", "sampler5", "sampler6", "sampler7", "sampler8",
    "onAir",    "talkOver", "autoDj",   "random",   "lbMode",   "lbBrowsing", "pitchRange",
};

// Positions of the names the refresh and the skin mirror use.
enum DeckName : int {
    dn_beatPos = 0, dn_play = 1, dn_cue = 2, dn_keyLock = 3, dn_pitchIs0 = 4, dn_loopSize = 5, dn_loopIn = 6,
    dn_looping = 7, dn_loopBlink = 8, dn_monitor = 9, dn_onbeat = 10, dn_cuepos1 = 11, dn_cueposin = 21,
    dn_cueposout = 22, dn_justLoaded = 28, dn_looppos1 = 29,
};
enum GlobalName : int { gn_sampler1 = 0, gn_random = 11, gn_lbMode = 12, gn_lbBrowsing = 13 };

constexpr int deckEntry(int name, int deck) { return name * 4 + deck; }
constexpr int globalEntry(int name) { return kNotificationDeckNames * 4 + name; }

// What the skin shows of an entry.
enum SkinMirror : int8_t { sm_none, sm_buttonOver, sm_cueLabel, sm_loopLabel, sm_samplerPlay };

struct Table {
    Table() {
        for (int n = 0; n < kNotificationDeckNames; ++n)
            for (int d = 0; d < 4; ++d) {
                TNotificationEntry& e = entries[deckEntry(n, d)];
                e.name = kDeckNames[n];
                e.deck = d;
                e.resetAfterSend = n == dn_justLoaded;
            }
        for (int n = 0; n < kNotificationGlobalNames; ++n) {
            TNotificationEntry& e = entries[globalEntry(n)];
            e.name = kGlobalNames[n];
            e.deck = -1;
            e.resetAfterSend = n == gn_lbBrowsing;
        }
        // The skin mirror of each entry: node ids to act on, found once.
        for (int d = 0; d < 4; ++d) {
            mirror[deckEntry(dn_play, d)] = {sm_buttonOver, nid_deck_play_pause, -1};
            mirror[deckEntry(dn_cue, d)] = {sm_buttonOver, nid_deck_cue, -1};
            mirror[deckEntry(dn_pitchIs0, d)] = {sm_buttonOver, nid_deck_reset_pitch, -1};
            for (int i = 0; i < 10; ++i) mirror[deckEntry(dn_cuepos1 + i, d)] = {sm_cueLabel, nid_deck_cue1_label + i, -1};
            mirror[deckEntry(dn_cueposin, d)] = {sm_cueLabel, nid_deck_cue_in_label, -1};
            mirror[deckEntry(dn_cueposout, d)] = {sm_cueLabel, nid_deck_cue_out_label, -1};
            for (int i = 0; i < 5; ++i)
                mirror[deckEntry(dn_looppos1 + i, d)] = {sm_loopLabel, nid_deck_loop1_label + i, nid_deck_loop1 + i};
        }
        for (int i = 0; i < 8; ++i) mirror[globalEntry(gn_sampler1 + i)] = {sm_samplerPlay, nid_sampler1_play + i, -1};
    }

    struct Mirror {
        SkinMirror kind = sm_none;
        int nodeId = -1;
        int secondNodeId = -1;
    };

    TNotificationEntry entries[kNotificationCount];
    Mirror mirror[kNotificationCount];
    std::mutex textLock;  // the current texts; never held while calling out

    // The refresh's own state.
    std::mutex refreshLock;
    int blinkPhase = 1;
    int loopBlink[4] = {0, 0, 0, 0};
    double timer = 0.0;
};

Table& table() {
    static Table t;
    return t;
}

// Receivers, in rank order.
struct Receiver {
    MvNotificationReceiver* receiver;
    int rank;
    bool receivesBeat;
};
std::shared_mutex g_receiversLock;
std::vector<Receiver> g_receivers;

// The full sends under way, one per receiver (null: every receiver), under g_sendAllLock;
// never held while a receiver is called.
struct FullSend {
    MvNotificationReceiver* receiver = nullptr;
    int useCurrentState = 0;
    int next = 0;  // the next entry to send
    bool active = false;
    // It started again from its first entry once (a request of the other kind took it
    // over, or it sends a kept request): later requests of the other kind are kept for
    // after it, so the receiver gets whole tables.
    bool restarted = false;
    // It is sent because of a request its own callbacks made: requests of the other kind
    // they make now change nothing, so a script that flips its request at every entry
    // still ends.
    bool byOwnCallbacks = false;
    int pending = -1;            // the kind kept for after it, -1: none
    bool pendingByOwn = false;   // that request came from its own callbacks
    uint64_t serial = 0;  // tells this send from a later one to the same receiver
};
constexpr int kFullSendsMax = 32;
std::mutex g_sendAllLock;
FullSend g_fullSends[kFullSendsMax];
uint64_t g_fullSendSerial = 0;

// The full send whose entries this thread is handing to their receiver now (so a
// request made from those callbacks is known as its own), and whether there is one.
thread_local MvNotificationReceiver* t_fullSendReceiver = nullptr;
thread_local bool t_inFullSend = false;

// Copies at most kNotificationTextSize - 1 bytes, never ending inside a character.
void copyText(char* to, const char* from) {
    const size_t n = utf8CutLength(from, std::strlen(from), kNotificationTextSize - 1);
    std::memcpy(to, from, n);
    to[n] = 0;
}

bool isBeatName(const char* name) { return !std::strcmp(name, "onbeat") || !std::strcmp(name, "beatPos"); }

void setEntry(int index, int intValue, double value) {
    TNotificationEntry& e = table().entries[index];
    e.intValue.store(intValue, std::memory_order_relaxed);
    e.value.store(value, std::memory_order_relaxed);
}

bool buttonOn(int nodeId, int deck) {
    bool on = false;
    return controlButtonSwitchOn(getControlNode(nodeId, deck), &on) && on;
}

// The value of the deck's pitch slider; the negated pitch of the deck while the slider
// class is not there to ask.
int pitchSliderValue(CSoundSource* deck, int d) {
    int value = 0;
    if (controlSliderValue(getControlNode(nid_deck_pitch, d), &value)) return value;
    return -deck->GetPitch();
}

void mirrorEntry(int index, int intValue, double value) {
    const Table::Mirror& m = table().mirror[index];
    if (m.kind == sm_none) return;
    const int deck = table().entries[index].deck;
    switch (m.kind) {
    case sm_buttonOver:
        controlButtonSetOver(getControlNode(m.nodeId, deck), intValue != 0);
        break;
    case sm_cueLabel:
    case sm_loopLabel: {
        char text[32];
        formatNotificationPosition(intValue, m.kind == sm_loopLabel, text, int(sizeof(text)));
        controlSetText(getControlNode(m.nodeId, deck), text);
        if (m.kind == sm_loopLabel) controlButtonSetOver(getControlNode(m.secondNodeId, deck), intValue >= 0);
        break;
    }
    case sm_samplerPlay:
        controlButtonSetOver(getControlNode(m.nodeId, -1), value > 0.0);
        break;
    case sm_none:
        break;
    }
}

void pollDeck(Table& t, int d) {
    CSoundSource* deck = g_decks[d];
    if (!deck) return;
    const bool looping = deck->loopActive.load() != 0;
    const bool loopIn = !looping && deck->loopInSet.load() != 0;
    setEntry(deckEntry(dn_keyLock, d), buttonOn(nid_deck_key_lock, d), 0.0);
    setEntry(deckEntry(dn_pitchIs0, d), pitchSliderValue(deck, d) == 0, 0.0);
    setEntry(deckEntry(dn_loopSize, d), deck->GetLoopBeats(), 0.0);
    setEntry(deckEntry(dn_looping, d), looping, 0.0);
    setEntry(deckEntry(dn_loopIn, d), loopIn, 0.0);
    setEntry(deckEntry(dn_monitor, d), buttonOn(nid_deck_monitor, d), 0.0);
    for (int i = 0; i < 10; ++i) setEntry(deckEntry(dn_cuepos1 + i, d), deck->GetHotCue(i), 0.0);
    setEntry(deckEntry(dn_cueposin, d), deck->GetCueIn(), 0.0);
    setEntry(deckEntry(dn_cueposout, d), deck->GetCueOut(), 0.0);
    for (int i = 0; i < 5; ++i) setEntry(deckEntry(dn_looppos1 + i, d), deck->GetSavedLoopStart(i), 0.0);

    const bool hasTrack = deck->GetLength() > 0;
    const bool playing = deck->IsPlaying() != 0;
    const bool blinkOn = t.blinkPhase > 0;
    setEntry(deckEntry(dn_play, d), playing ? 1 : (hasTrack && blinkOn ? 1 : 0), 0.0);

    const int cueFrame = deck->GetHotCue(-1);
    int cue = 0;
    if (!playing && cueFrame > 0 && std::abs(deck->GetPosition() - cueFrame) <= 440)
        cue = 1;
    else if (deck->CanSetCue())
        cue = blinkOn ? 1 : 0;
    setEntry(deckEntry(dn_cue, d), cue, 0.0);

    int& k = t.loopBlink[d];
    int blink = 0;
    if (looping) {
        blink = 1;
        k = 0;
    } else if (loopIn) {
        if (k == 0)
            k = 1;
        else if (k > 0)
            ++k;
        else
            --k;
        if (k > 3) k = -1;
        if (k < -3) k = 1;
        blink = k > 0;
    } else {
        k = 0;
    }
    setEntry(deckEntry(dn_loopBlink, d), blink, 0.0);
}

void sendChanged(Table& t) {
    char text[kNotificationTextSize];
    for (int i = 0; i < kNotificationCount; ++i) {
        TNotificationEntry& e = t.entries[i];
        const int intValue = e.intValue.load(std::memory_order_relaxed);
        const double value = e.value.load(std::memory_order_relaxed);
        bool changed = intValue != e.sentIntValue || !(value == e.sentValue);  // NaN counts as changed
        {
            std::lock_guard<std::mutex> lock(t.textLock);
            if (!changed) changed = std::strcmp(e.text, e.sentText) != 0;
            if (changed) std::memcpy(text, e.text, std::strlen(e.text) + 1);
        }
        if (!changed) continue;
        mirrorEntry(i, intValue, value);
        broadcastNotification(e.name, e.deck, intValue, value, text);
        if (e.resetAfterSend) {
            // Only what was sent is cleared: a set that came in meanwhile goes out next time.
            int expectedInt = intValue;
            e.intValue.compare_exchange_strong(expectedInt, 0);
            double expectedValue = value;
            e.value.compare_exchange_strong(expectedValue, 0.0);
            {
                std::lock_guard<std::mutex> lock(t.textLock);
                if (!std::strcmp(e.text, text)) e.text[0] = 0;
            }
            e.sentIntValue = 0;
            e.sentValue = 0.0;
            e.sentText[0] = 0;
        } else {
            e.sentIntValue = intValue;
            e.sentValue = value;
            std::memcpy(e.sentText, text, std::strlen(text) + 1);
        }
    }
}

// Passes one notification to every receiver; g_receiversLock is held (shared).
void broadcastHeld(const char* name, int deck, int intValue, double value, const char* text) {
    const char* t = text ? text : "";
    bool beat = false, beatKnown = false;
    for (const Receiver& r : g_receivers) {
        if (!r.receivesBeat) {
            if (!beatKnown) {
                beat = isBeatName(name);
                beatKnown = true;
            }
            if (beat) continue;
        }
        r.receiver->notificationReceived(name, deck, intValue, value, t);
    }
}

// The next slice of every full send under way. The receivers' lock is held (shared)
// across the calls, so a receiver being removed waits for its slice to end.
void sendFullSendSlices() {
    FullSend pending[kFullSendsMax];
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(g_sendAllLock);
        for (const FullSend& f : g_fullSends)
            if (f.active) pending[count++] = f;
    }
    if (count == 0) return;
    Table& t = table();
    char text[kNotificationTextSize];
    std::shared_lock<std::shared_mutex> receivers(g_receiversLock);
    for (int k = 0; k < count; ++k) {
        const FullSend& f = pending[k];
        {
            // Removed (its receiver went) since the copy: nothing more to it.
            std::lock_guard<std::mutex> lock(g_sendAllLock);
            bool stillThere = false;
            for (const FullSend& g : g_fullSends) stillThere |= g.active && g.serial == f.serial;
            if (!stillThere) continue;
        }
        const int end = std::min(f.next + kNotificationSendAllSlice, kNotificationCount);
        struct OwnCallbacks {
            explicit OwnCallbacks(MvNotificationReceiver* r) : receiver(t_fullSendReceiver), in(t_inFullSend) {
                t_fullSendReceiver = r;
                t_inFullSend = true;
            }
            ~OwnCallbacks() {
                t_fullSendReceiver = receiver;
                t_inFullSend = in;
            }
            MvNotificationReceiver* receiver;
            bool in;
        } own(f.receiver);
        for (int i = f.next; i < end; ++i) {
            TNotificationEntry& e = t.entries[i];
            int intValue = 0;
            double value = 0.0;
            text[0] = 0;
            if (f.useCurrentState) {
                intValue = e.intValue.load(std::memory_order_relaxed);
                value = e.value.load(std::memory_order_relaxed);
                std::lock_guard<std::mutex> lock(t.textLock);
                std::memcpy(text, e.text, std::strlen(e.text) + 1);
            }
            if (f.receiver)
                f.receiver->notificationReceived(e.name, e.deck, intValue, value, text);
            else
                broadcastHeld(e.name, e.deck, intValue, value, text);
        }
        // Finished only now that its last calls returned: a request they made is either
        // kept for now or ignored.
        std::lock_guard<std::mutex> lock(g_sendAllLock);
        for (FullSend& g : g_fullSends) {
            if (!g.active || g.serial != f.serial) continue;
            g.next = end;
            if (end < kNotificationCount) continue;
            if (g.pending >= 0) {
                // The request kept while it ran: the receiver ends with what it asked for last.
                g.useCurrentState = g.pending;
                g.byOwnCallbacks = g.pendingByOwn;
                g.pending = -1;
                g.pendingByOwn = false;
                g.next = 0;
                g.restarted = true;
                g.serial = ++g_fullSendSerial;
            } else {
                g.active = false;
            }
        }
    }
}

}  // namespace

void broadcastNotification(const char* name, int deck, int intValue, double value, const char* text) {
    if (!name) return;
    std::shared_lock<std::shared_mutex> lock(g_receiversLock);
    broadcastHeld(name, deck, intValue, value, text);
}

void addNotificationReceiver(MvNotificationReceiver* receiver, int rank, bool receivesBeat) {
    if (!receiver) return;
    std::unique_lock<std::shared_mutex> lock(g_receiversLock);
    for (const Receiver& r : g_receivers)
        if (r.receiver == receiver) return;
    auto at = std::upper_bound(g_receivers.begin(), g_receivers.end(), rank,
                               [](int k, const Receiver& r) { return k < r.rank; });
    g_receivers.insert(at, Receiver{receiver, rank, receivesBeat});
}

void removeNotificationReceiver(MvNotificationReceiver* receiver) {
    std::unique_lock<std::shared_mutex> lock(g_receiversLock);
    g_receivers.erase(std::remove_if(g_receivers.begin(), g_receivers.end(),
                                     [&](const Receiver& r) { return r.receiver == receiver; }),
                      g_receivers.end());
    std::lock_guard<std::mutex> sends(g_sendAllLock);
    for (FullSend& f : g_fullSends)
        if (f.active && f.receiver == receiver) f.active = false;
}

int findNotification(const char* name, int deck) {
    if (!name) return -1;
    const Table& t = table();
    for (int i = 0; i < kNotificationCount; ++i) {
        const TNotificationEntry& e = t.entries[i];
        if (e.deck == deck && e.name[0] == name[0] && !std::strcmp(e.name, name)) return i;
    }
    return -1;
}

void setNotification(const char* name, int deck, int intValue, double value, const char* text) {
    const int index = findNotification(name, deck);
    if (index < 0) return;
    Table& t = table();
    TNotificationEntry& e = t.entries[index];
    if (text) {
        std::lock_guard<std::mutex> lock(t.textLock);
        copyText(e.text, text);
    }
    e.intValue.store(intValue, std::memory_order_relaxed);
    e.value.store(value, std::memory_order_relaxed);
}

void refreshNotifications() {
    Table& t = table();
    std::lock_guard<std::mutex> refresh(t.refreshLock);
    for (int i = 0; i < 8; ++i) {
        MvSamplerPlayer* sampler = g_samplers[i];
        setEntry(globalEntry(gn_sampler1 + i), sampler ? sampler->IsLoaded() : 0,
                 sampler && sampler->IsPlaying() ? 1.0 : 0.0);
    }
    setEntry(globalEntry(gn_random), buttonOn(nid_random, -1), 0.0);
    setEntry(globalEntry(gn_lbMode), getControlFocusedListKind(), 0.0);

    int& b = t.blinkPhase;
    if (b > 0)
        ++b;
    else if (b < 0)
        --b;
    if (b > 7) b = -1;
    if (b < -7) b = 1;

    for (int d = 0; d < 4; ++d) pollDeck(t, d);
    sendChanged(t);
}

void tickNotifications(double elapsedSeconds) {
    Table& t = table();
    bool due = false;
    {
        std::lock_guard<std::mutex> refresh(t.refreshLock);
        if (elapsedSeconds > 0.0 && std::isfinite(elapsedSeconds)) t.timer += elapsedSeconds;
        if (t.timer >= kNotificationPeriod) {
            t.timer -= kNotificationPeriod;
            // A long stall sends once, not once per missed period.
            if (t.timer >= kNotificationPeriod) t.timer = 0.0;
            due = true;
        }
    }
    if (due) refreshNotifications();
    sendFullSendSlices();
}

void showNotificationInSkin(const char* name, int deck, int intValue, double value, const char*) {
    const int index = findNotification(name, deck);
    if (index >= 0) mirrorEntry(index, intValue, value);
}

void formatNotificationPosition(int frames, bool savedLoop, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    formatTime(frames, 44100, buffer, size_t(size), "-", savedLoop ? 0 : 1);
}

bool sendAllNotifications(int useCurrentState, MvNotificationReceiver* receiver) {
    const int kind = useCurrentState != 0 ? 1 : 0;
    // Made from a callback of the full send to this receiver (its script asking again).
    const bool own = t_inFullSend && t_fullSendReceiver == receiver;
    std::lock_guard<std::mutex> lock(g_sendAllLock);
    FullSend* free = nullptr;
    for (FullSend& f : g_fullSends) {
        if (f.active && f.receiver == receiver) {
            if (f.useCurrentState == kind) {
                // What is being sent is what was asked for: a request kept for after it
                // is dropped (the last request wins); with none, nothing changes.
                if (f.pending < 0) return false;
                f.pending = -1;
                f.pendingByOwn = false;
                return true;
            }
            // A send its own callbacks asked for is not restarted by them again.
            if (own && f.byOwnCallbacks) return false;
            if (!f.restarted) {
                // The other kind takes over, from the first entry. A slice of the old one
                // that is being sent ends with the old state; its serial no longer matches.
                f.useCurrentState = kind;
                f.next = 0;
                f.restarted = true;
                f.byOwnCallbacks = own;
                f.pending = -1;
                f.pendingByOwn = false;
                f.serial = ++g_fullSendSerial;
                return true;
            }
            // Sent whole once the send under way ends (the last request wins).
            f.pending = kind;
            f.pendingByOwn = own;
            return true;
        }
        if (!f.active && !free) free = &f;
    }
    if (!free) return false;
    free->receiver = receiver;
    free->useCurrentState = kind;
    free->next = 0;
    free->active = true;
    free->restarted = false;
    free->byOwnCallbacks = false;
    free->pending = -1;
    free->pendingByOwn = false;
    free->serial = ++g_fullSendSerial;
    return true;
}

namespace {
// The receivers this thread is sending every entry to at once.
thread_local std::vector<MvNotificationReceiver*> t_sendingNow;
}  // namespace

bool sendAllNotificationsNow(int useCurrentState, MvNotificationReceiver* receiver) {
    if (!receiver) return false;
    if (std::find(t_sendingNow.begin(), t_sendingNow.end(), receiver) != t_sendingNow.end()) return false;
    t_sendingNow.push_back(receiver);
    Table& t = table();
    char text[kNotificationTextSize];
    for (int i = 0; i < kNotificationCount; ++i) {
        TNotificationEntry& e = t.entries[i];
        int intValue = 0;
        double value = 0.0;
        text[0] = 0;
        if (useCurrentState) {
            intValue = e.intValue.load(std::memory_order_relaxed);
            value = e.value.load(std::memory_order_relaxed);
            std::lock_guard<std::mutex> lock(t.textLock);
            std::memcpy(text, e.text, std::strlen(e.text) + 1);
        }
        receiver->notificationReceived(e.name, e.deck, intValue, value, text);
    }
    t_sendingNow.pop_back();
    return true;
}

void endFullSends(MvNotificationReceiver* receiver) {
    std::lock_guard<std::mutex> lock(g_sendAllLock);
    for (FullSend& f : g_fullSends)
        if (f.active && f.receiver == receiver) f.active = false;
}

TNotificationEntry* getNotificationTable() { return table().entries; }
int getNotificationCount() { return kNotificationCount; }

void getNotificationText(int index, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (index < 0 || index >= kNotificationCount) return;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.textLock);
    const char* text = t.entries[index].text;
    const size_t n = utf8CutLength(text, std::strlen(text), size_t(size) - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

void resetNotifications() {
    Table& t = table();
    std::lock_guard<std::mutex> refresh(t.refreshLock);
    std::lock_guard<std::mutex> lock(t.textLock);
    for (TNotificationEntry& e : t.entries) {
        e.intValue.store(0);
        e.value.store(0.0);
        e.sentIntValue = 0;
        e.sentValue = 0.0;
        e.text[0] = 0;
        e.sentText[0] = 0;
    }
    t.blinkPhase = 1;
    for (int& k : t.loopBlink) k = 0;
    t.timer = 0.0;
    std::lock_guard<std::mutex> sends(g_sendAllLock);
    for (FullSend& f : g_fullSends) f = FullSend();
}
