// Learned MIDI and keyboard mappings and learn mode.
//
// A learnable node (buttons, sliders, knobs) can be bound to a MIDI note, a MIDI
// control change or keys without a controller script. The binding lives in the node
// (its shortcut slots and its one MIDI assignment, shown in its hint and saved by the
// shortcut files) and in three lookup tables that turn a message or key into the
// node it drives: notes and control changes (256 numbers x 16 channels each) and
// keys (8192 key codes x 32 modifier combinations). A learned MIDI message becomes an
// mt_MIDI node event of the mapped node, so it reaches the node's bound handler as a
// click does.
//
// Threads: every table entry is one atomic word, read and written whole. Learning
// runs on the GUI thread (learn button, keys, shortcut files) and on the render
// thread (MIDI learn); dispatch runs on the render thread. The learn flag and target
// are the skin manager's atomics; the last learned note is one atomic word.
#pragma once

class MvDrawNode;
class MvSkinManager;

constexpr int kMidiMappingNumbers = 256;
constexpr int kMidiMappingChannels = 16;
constexpr int kKeyMappingCodes = 8192;
constexpr int kKeyMappingModifiers = 32;

struct TMidiMapping {
    int nodeId = -1;      // below 1: unmapped
    int deck = -1;        // -1 global, 0..3
    bool toggle = false;  // notes: every message of the key is one whole click
    bool held = false;    // notes, learn mode: a note on was seen, its note off awaited
};

struct TKeyMapping {
    int nodeId = -1;
    int deck = -1;
};

// Every entry of the three tables to nodeId -1, deck -1, flags off; no last learned note.
void resetLearnedMappings();

// Whole entries. Numbers, channels, codes or modifiers outside the tables read as
// unmapped and are not written.
TMidiMapping getMidiNoteMapping(int number, int channel);
void setMidiNoteMapping(int number, int channel, const TMidiMapping& entry);
TMidiMapping getMidiControlMapping(int number, int channel);
void setMidiControlMapping(int number, int channel, const TMidiMapping& entry);
TKeyMapping getKeyMapping(int keyCode, int modifiers);
void setKeyMapping(int keyCode, int modifiers, const TKeyMapping& entry);

// The last note learned in this learn session: false when there is none.
bool getLastLearnedNote(int* number, int* channel);

// One MIDI message no controller script took (render thread). status is the status
// nibble (128, 144, 176, ...); controller is not used. Outside learn mode it drives
// the mapped node; in learn mode it teaches the learn target. Nothing happens
// without the control layer's skin manager.
void dispatchLearnedMidi(int controller, int status, int channel, int number, int value, int timestamp);

// Completes MIDI learning when learn mode ends: a learned note whose note off never
// came becomes a toggle mapping. Clears the last learned note.
void finishMidiLearn();

// The learn button's release and right release: value is the switch's new state.
// On: the track list "playlist" takes the keyboard focus and learn mode starts.
// Off: learn mode ends and MIDI learning is completed.
void onLearnButton(int value, int tag, int deck, MvDrawNode* node);

// Binds the learn button handler into the node "learn".
void bindLearnHandlers(MvSkinManager* manager);

// True when node can be taught: it sits in its own vocabulary slot. A custom node of
// the skin (its id is its custom number) cannot.
bool isTeachableNode(const MvDrawNode* node);
