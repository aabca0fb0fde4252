// The layout of the default skin "RUX 3.5 Nighttime (4 decks)", built from tables in
// code: the panels with their painted titles, every placed node with its rectangle,
// its look and its attributes, and the sprites of the skin image (the background with
// every control in its "up" look, and packed regions below it with the other looks).
//
// All coordinates are skin units of the 1280 x 720 layout. Every position and size is
// even, so the 1920-wide image (1.5 x) keeps every edge on a whole pixel.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace skingen {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
constexpr int kHintFontSize = 11;

inline const char* kSkinName = "RUX 3.5 Nighttime (4 decks)";
inline const char* kSkinFileBase = "rux35_nighttime_4decks";

// How a control is painted into the skin image.
enum class Look {
    None,       // nothing painted (groups, touch areas)
    Button,     // rounded key with a caption
    Knob,       // rotary knob: body with an unlit ring; lit ring packed
    Fader,      // vertical slider: slot; thumb and lit slot packed
    HSlider,    // horizontal slider (crossfader, position)
    TextBox,    // inset display box behind a text node
    Label,      // nothing behind a text node (its text is the node's)
    Meter,      // level meter: unlit segments; lit segments packed
    Wave,       // waveform display box
    Wheel,      // jog wheel: base; rotating platter packed
    Ring,       // progress ring: unlit; lit ring packed
    BeatPos,    // four lamps: unlit; lit packed
    BeatDiff,   // centre bar: unlit; lit packed
    Pad,        // x-y pad with a grid; cursor packed
    DropDown,   // box with an arrow
    Edit,       // search field
    List,       // table area (browser, track lists)
    Video,      // black video area
    Curve,      // crossfader curve editor area
    Art,        // cover picture placeholder
    Icons,      // the browser's entry icons in a row (packed only)
};

// Colour family of a button.
enum class Tone { Normal, Play, Cue, Accent, Danger, Window };

// One sprite state of a look.
enum class State { Up, Over, Down, Sel, OverSel, DownSel, Lit, Thumb, ThumbOver, Platter, Cursor, CursorOver, Cover };

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct Element {
    std::string type;    // element name ("button", "slider", ...)
    std::string action;  // node name
    int deck = -1;
    Rect r;
    Look look = Look::None;
    Tone tone = Tone::Normal;
    std::string caption;  // painted into the button sprites
    bool isSwitch = false;
    // Lit by the program through the hover picture (the button's state is the engine's,
    // such as a deck that plays): the hover picture is a lit one and the pointer does not
    // show it.
    bool lamp = false;
    int zorder = 0;
    int parent = -1;  // index of the group element that holds it, -1: the window
    std::vector<std::pair<std::string, std::string>> attrs;  // written in this order
};

// A static painted part of the background: a panel with an optional title.
struct Panel {
    Rect r;
    std::string title;
    int accent = -1;  // deck colour index, -1 none
    bool box = true;  // false: only the title is painted
};

// A packed sprite of the skin image.
struct Sprite {
    std::string key;
    Look look = Look::None;
    Tone tone = Tone::Normal;
    State state = State::Up;
    std::string caption;
    int accent = -1;
    Rect r;  // where it lies in the skin image (w, h: its size)
};

struct Layout {
    std::vector<Panel> panels;
    std::vector<Element> elements;
    std::vector<Sprite> sprites;
    int atlasWidth = kScreenWidth;
    int atlasHeight = kScreenHeight;
};

// The whole layout with sprites packed and attributes filled in. Deterministic.
const Layout& defaultLayout();

// Node names the layout places nowhere, with the reason. Patterns are shell globs
// ('*' any text, '?' one character).
struct Unplaced {
    const char* pattern;
    const char* reason;
};
const std::vector<Unplaced>& unplacedNodes();
// The reason a node name is left out, or null when the layout should place it.
const char* unplacedReason(const std::string& nodeName);

// Faults of the layout that would spoil the 1.5 x image: odd coordinates or sizes,
// controls outside the screen. Empty for a sound layout.
std::vector<std::string> layoutProblems(const Layout& layout);

// Colour of deck d (0..3) as "#RRGGBB".
const char* deckColour(int deck);

}  // namespace skingen
