// Learned MIDI and keyboard mappings, MIDI learn and the learn button.
#include "main_dj/MvLearnedMappings.h"

#include "common/MvLog.h"
#include "gui/MvDrawNode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/tables/MvNodeIds.h"

#include <atomic>
#include <cstdint>

namespace {

// One atomic word per entry, indexed number-major for MIDI and code-major for keys.
constexpr int kMidiEntries = kMidiMappingNumbers * kMidiMappingChannels;
constexpr int kKeyEntries = kKeyMappingCodes * kKeyMappingModifiers;
// Node ids must fit one block of the manager's ids; packMidi stores any id outside that range as
// -1.
constexpr int kHighestNodeId = MvSkinManager::kNodeIdsPerBlock - 1;

// MIDI status bytes with the channel bits cleared; the channel arrives as its own argument.
constexpr int kNoteOff = 128;
constexpr int kNoteOn = 144;
constexpr int kControlChange = 176;

// One entry as one word: node id (16 bits, signed), deck (8 bits, signed), toggle, held.
uint64_t packMidi(const TMidiMapping& e) {
    // An entry out of range packs as node -1 and deck -1 but keeps its flags. Example: node 5,
    // deck -1, toggle packs as 5 | 0xFF << 16 | 1 << 24.
    const bool valid = e.nodeId >= -1 && e.nodeId <= kHighestNodeId && e.deck >= -1 && e.deck <= 3;
    const int nodeId = valid ? e.nodeId : -1;
    const int deck = valid ? e.deck : -1;
    return uint64_t(uint16_t(int16_t(nodeId))) | (uint64_t(uint8_t(int8_t(deck))) << 16) |
           (uint64_t(e.toggle ? 1 : 0) << 24) | (uint64_t(e.held ? 1 : 0) << 25);
}

TMidiMapping unpackMidi(uint64_t w) {
    TMidiMapping e;
    // The int16_t and int8_t casts sign-extend, so 0xFFFF reads back as node -1 and 0xFF as deck
    // -1.
    e.nodeId = int16_t(uint16_t(w & 0xFFFF));
    e.deck = int8_t(uint8_t((w >> 16) & 0xFF));
    e.toggle = (w >> 24) & 1;
    e.held = (w >> 25) & 1;
    return e;
}

// The empty entry that every cleared slot is reset to and that clearing compares against.
const uint64_t kNoMidi = packMidi(TMidiMapping{});

// Key entries reuse the MIDI packing, with the flags of a default TMidiMapping; unpackKey drops
// the flags again.
uint64_t packKey(const TKeyMapping& e) {
    TMidiMapping m;
    m.nodeId = e.nodeId;
    m.deck = e.deck;
    return packMidi(m);
}

TKeyMapping unpackKey(uint64_t w) {
    const TMidiMapping m = unpackMidi(w);
    return TKeyMapping{m.nodeId, m.deck};
}

// Each entry is a single atomic word, so a reader sees either the old or the new entry whole,
// never one entry's node with another's deck.
std::atomic<uint64_t> g_noteTable[kMidiEntries];
std::atomic<uint64_t> g_controlTable[kMidiEntries];
std::atomic<uint64_t> g_keyTable[kKeyEntries];

// number x 16 + channel, or -1 when no entry.
int midiIndex(int number, int channel) {
    // Example with 16 channels: number 3, channel 2 gives index 50. A negative or too large number
    // or channel gives -1.
    if (number < 0 || number >= kMidiMappingNumbers || channel < 0 || channel >= kMidiMappingChannels) return -1;
    return number * kMidiMappingChannels + channel;
}

int keyIndex(int keyCode, int modifiers) {
    if (keyCode < 0 || keyCode >= kKeyMappingCodes || modifiers < 0 || modifiers >= kKeyMappingModifiers) return -1;
    return keyCode * kKeyMappingModifiers + modifiers;
}

// The last learned note: number x 16 + channel, -1 when none.
std::atomic<int> g_lastLearnedNote{-1};

// The custom target last refused, so that holding a knob logs once.
std::atomic<const MvDrawNode*> g_refusedTarget{nullptr};

// Node ids below 1 mark an empty entry.
bool mapped(const TMidiMapping& e) { return e.nodeId >= 1; }

MvDrawNode* mappedNode(const TMidiMapping& e) { return mapped(e) ? getControlNode(e.nodeId, e.deck) : nullptr; }

void clearAssignment(MvDrawNode* node) {
    if (node) node->setMidiAssignment(0, false, -1, false);
}

void sendMidiEvent(MvDrawNode* node, int code, int channel, int number, int value, int timestamp, int deck) {
    node->handleEvent(mt_MIDI, code, 0.0f, 0.0f, 0, -1, timestamp, channel, number, value, 32, deck);
}

// Only note on, note off and control change drive nodes. Other statuses, and numbers or channels
// outside the tables, are ignored.
void driveMappedNode(int status, int channel, int number, int value, int timestamp) {
    const int index = midiIndex(number, channel);
    if (index < 0) return;
    if (status == kNoteOn || status == kNoteOff) {
        const TMidiMapping e = unpackMidi(g_noteTable[index].load(std::memory_order_acquire));
        MvDrawNode* node = mappedNode(e);
        if (!node) return;
        // For a toggle mapping the incoming status and value are ignored: every message becomes a
        // note on at 127 followed by a note off at 0.
        if (e.toggle) {
            // The key sends one message per press: each message is a whole click.
            sendMidiEvent(node, kNoteOn, channel, number, 127, timestamp, e.deck);
            sendMidiEvent(node, kNoteOff, channel, number, 0, timestamp, e.deck);
        } else {
            // A plain mapping passes status and value through, so the note off reaches the node as
            // its release.
            sendMidiEvent(node, status, channel, number, value, timestamp, e.deck);
        }
    } else if (status == kControlChange) {
        const TMidiMapping e = unpackMidi(g_controlTable[index].load(std::memory_order_acquire));
        if (MvDrawNode* node = mappedNode(e)) sendMidiEvent(node, kControlChange, channel, number, value, timestamp, e.deck);
    }
}

// The entry at index names a node that exists: it loses its MIDI assignment.
void releasePreviousNode(std::atomic<uint64_t>& entry) {
    clearAssignment(mappedNode(unpackMidi(entry.load(std::memory_order_acquire))));
}

// Clears every entry of table that maps to (nodeId, deck), except the one at keep.
void clearEntriesOf(std::atomic<uint64_t>* table, int nodeId, int deck, int keep) {
    for (int i = 0; i < kMidiEntries; ++i) {
        if (i == keep) continue;
        uint64_t w = table[i].load(std::memory_order_acquire);
        // Retries when the word changed between load and exchange, or when compare_exchange_weak
        // failed spuriously. A word that no longer names the node is left alone.
        for (;;) {
            const TMidiMapping e = unpackMidi(w);
            if (e.nodeId != nodeId || e.deck != deck) break;
            if (table[i].compare_exchange_weak(w, kNoMidi, std::memory_order_acq_rel)) break;
        }
    }
}

// Writes the target into the entry the message addresses, releasing the node that held it. It then
// removes the target's other entries and drops the target's own assignment if no entry backs it.
void learnMidi(MvSkinManager* manager, int status, int channel, int number, int value) {
    MvDrawNode* target = manager->getLearnTarget();
    // A target without MIDI slots, or a message outside the tables, learns nothing and clears
    // nothing.
    if (!target || target->getMidiCapacity() < 1) return;
    const int index = midiIndex(number, channel);
    if (index < 0) return;
    if (!isTeachableNode(target)) {
        // A custom node's id is its custom number, not a vocabulary id: an entry
        // would drive another node.
        if (g_refusedTarget.exchange(target) != target)
            debugLog("warning: MIDI learn: the selected node is a custom node of the skin and cannot be assigned");
        return;
    }
    const int nodeId = target->nodeId;
    const int deck = target->deck;

    // A control entry is stored with node and deck only; no toggle or held flag is set here.
    if (status == kControlChange) {
        // The node the entry named before loses its assignment first; the new entry then
        // overwrites the word.
        releasePreviousNode(g_controlTable[index]);
        TMidiMapping e;
        e.nodeId = nodeId;
        e.deck = deck;
        g_controlTable[index].store(packMidi(e), std::memory_order_release);
        target->setMidiAssignment(channel, false, number, false);
    } else if (status == kNoteOn || status == kNoteOff) {
        releasePreviousNode(g_noteTable[index]);
        uint64_t w = g_noteTable[index].load(std::memory_order_acquire);
        TMidiMapping e;
        // A note entry is settled across messages. A note on with velocity sets held. A later note
        // off, or note on at 0, turns it plain, and a note off without held makes it a toggle.
        // Example: a pad sending on 127 then off ends plain, while a button sending only note ons
        // stays held until finishMidiLearn.
        for (;;) {
            e = unpackMidi(w);
            if (status == kNoteOn && value > 0) {
                e.held = true;
            } else if (e.held) {
                // Note on and note off: a plain mapping.
                e.toggle = false;
                e.held = false;
            } else {
                // One message per press: a toggle mapping.
                e.toggle = true;
                e.held = false;
            }
            // Node and deck are set on every retry, because each pass rebuilds e from the fresh
            // word w.
            e.nodeId = nodeId;
            e.deck = deck;
            if (g_noteTable[index].compare_exchange_weak(w, packMidi(e), std::memory_order_acq_rel)) break;
        }
        // The index is recorded when a note on may still await its note off, or when a toggle was
        // just set, so finishMidiLearn knows which entry to settle.
        if ((status == kNoteOn && value > 0) || e.toggle) g_lastLearnedNote.store(index, std::memory_order_release);
        // The node's own assignment mirrors the entry, including its toggle flag.
        target->setMidiAssignment(channel, true, number, e.toggle);
    }

    // The node keeps at most the one mapping just learned.
    clearEntriesOf(g_noteTable, nodeId, deck, index);
    clearEntriesOf(g_controlTable, nodeId, deck, index);

    // A message that assigned nothing (pitch bend, ...) may have cleared the entry
    // the node's own assignment stood for: the node then shows and saves none.
    int aChannel = 0, aNumber = -1;
    bool aNote = false, aToggle = false;
    target->getMidiAssignment(&aChannel, &aNote, &aNumber, &aToggle);
    // An assignment number of -1 skips the check. A channel or number outside the tables counts as
    // no entry, so the assignment is checked against an empty mapping.
    const int own = midiIndex(aNumber, aChannel);
    if (aNumber >= 0) {
        const TMidiMapping e =
            own < 0 ? TMidiMapping{} : unpackMidi((aNote ? g_noteTable : g_controlTable)[own].load());
        if (e.nodeId != nodeId || e.deck != deck) clearAssignment(target);
    }
}

}  // namespace

// Empties both MIDI tables and the key table, forgets the last learned note, and clears the
// refused target so the next refusal logs again.
void resetLearnedMappings() {
    for (auto& e : g_noteTable) e.store(kNoMidi, std::memory_order_relaxed);
    for (auto& e : g_controlTable) e.store(kNoMidi, std::memory_order_relaxed);
    const uint64_t noKey = packKey(TKeyMapping{});
    for (auto& e : g_keyTable) e.store(noKey, std::memory_order_relaxed);
    g_lastLearnedNote.store(-1, std::memory_order_release);
    g_refusedTarget.store(nullptr);
}

TMidiMapping getMidiNoteMapping(int number, int channel) {
    const int i = midiIndex(number, channel);
    // Out-of-range numbers or channels read as the empty entry.
    return i < 0 ? TMidiMapping{} : unpackMidi(g_noteTable[i].load(std::memory_order_acquire));
}

void setMidiNoteMapping(int number, int channel, const TMidiMapping& entry) {
    const int i = midiIndex(number, channel);
    if (i >= 0) g_noteTable[i].store(packMidi(entry), std::memory_order_release);
}

TMidiMapping getMidiControlMapping(int number, int channel) {
    const int i = midiIndex(number, channel);
    return i < 0 ? TMidiMapping{} : unpackMidi(g_controlTable[i].load(std::memory_order_acquire));
}

// Control entries are stored without toggle or held, whatever the caller passes; note entries keep
// theirs.
void setMidiControlMapping(int number, int channel, const TMidiMapping& entry) {
    TMidiMapping e = entry;
    e.toggle = false;
    e.held = false;
    const int i = midiIndex(number, channel);
    if (i >= 0) g_controlTable[i].store(packMidi(e), std::memory_order_release);
}

TKeyMapping getKeyMapping(int keyCode, int modifiers) {
    const int i = keyIndex(keyCode, modifiers);
    return i < 0 ? TKeyMapping{} : unpackKey(g_keyTable[i].load(std::memory_order_acquire));
}

void setKeyMapping(int keyCode, int modifiers, const TKeyMapping& entry) {
    const int i = keyIndex(keyCode, modifiers);
    if (i >= 0) g_keyTable[i].store(packKey(entry), std::memory_order_release);
}

// Example with 16 channels: index 50 gives number 3, channel 2. With no learned note both outputs
// are -1 and the result is false. Either pointer may be null.
bool getLastLearnedNote(int* number, int* channel) {
    const int index = g_lastLearnedNote.load(std::memory_order_acquire);
    if (number) *number = index < 0 ? -1 : index / kMidiMappingChannels;
    if (channel) *channel = index < 0 ? -1 : index % kMidiMappingChannels;
    return index >= 0;
}

bool isTeachableNode(const MvDrawNode* node) {
    // The node must be the one getControlNode finds for its own id and deck, so a custom node or a
    // second node sharing that id and deck is refused.
    return node && !node->custom && getControlNode(node->nodeId, node->deck) == node;
}

// The first argument is unused. In learn mode messages only teach the target and drive no node.
void dispatchLearnedMidi(int, int status, int channel, int number, int value, int timestamp) {
    MvSkinManager* manager = getControlSkinManager();
    if (!manager) return;
    if (manager->isLearnMode())
        learnMidi(manager, status, channel, number, value);
    else
        driveMappedNode(status, channel, number, value, timestamp);
}

void finishMidiLearn() {
    // The exchange takes the index and clears it in one step, so each learned note is settled at
    // most once.
    const int index = g_lastLearnedNote.exchange(-1, std::memory_order_acq_rel);
    if (index < 0 || index >= kMidiEntries) return;
    uint64_t w = g_noteTable[index].load(std::memory_order_acquire);
    TMidiMapping e;
    for (;;) {
        e = unpackMidi(w);
        // Entries already plain or toggle stay as they are; only a note on still waiting for its
        // note off becomes a toggle.
        if (!e.held) return;
        // A note on was learned and no note off followed: one message per press.
        e.held = false;
        e.toggle = true;
        if (g_noteTable[index].compare_exchange_weak(w, packMidi(e), std::memory_order_acq_rel)) break;
    }
    // The node keeps its channel and number and only gains the toggle flag, matching the table.
    if (MvDrawNode* node = mappedNode(e)) {
        int channel = 0, number = -1;
        bool isNote = false, toggle = false;
        node->getMidiAssignment(&channel, &isNote, &number, &toggle);
        node->setMidiAssignment(channel, isNote, number, true);
    }
}

void onLearnButton(int value, int, int, MvDrawNode* node) {
    // The button's own manager is preferred, with the control layer's as the fallback.
    MvSkinManager* manager = node && node->manager ? node->manager : getControlSkinManager();
    if (!manager) return;
    // A nonzero value starts learn mode; zero ends it.
    if (value) {
        // Keys must reach learning, not a text field.
        if (MvDrawNode* list = manager->getNode(nid_playlist, -1)) manager->setFocusedNode(list);
        manager->setLearnMode(true);
    } else {
        manager->setLearnMode(false);
        // Clears the last learned note too (in one exchange, so that a note the
        // render thread learns meanwhile stays for the next completion).
        finishMidiLearn();
        // Clearing the refused target lets the next learn session log a refused custom node again.
        g_refusedTarget.store(nullptr);
    }
}

void bindLearnHandlers(MvSkinManager* manager) {
    if (!manager) return;
    // Both release handlers of the learn button get onLearnButton. A skin without that node, or
    // with a node that is not an MvNodeButton, stays unbound.
    auto* learn = dynamic_cast<MvNodeButton*>(manager->getNode(nid_learn, -1));
    if (!learn) return;
    learn->onRelease = &onLearnButton;
    learn->onRightRelease = &onLearnButton;
}
