// The default skin's layout tables and the packing of its sprites.
#include "tools/skingen/SkinLayout.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace skingen {
namespace {

// ---- colours ------------------------------------------------------------------------------

const char* const kDeckColours[4] = {"#2EC4FF", "#FF9B38", "#52E08A", "#C77DFF"};
// Colour for the text a node shows and for the list fonts; deck-specific colours come from
// deckColour, which wraps any deck index onto the four entries of kDeckColours.
const char* const kTextColour = "#D5DEEA";
const char* const kDimColour = "#7D8BA0";
// Marks the active cursor of the browser and both lists and the font of the sorted column, as well
// as the default text of the title bar.
const char* const kAccentColour = "#2EC4FF";
// Every text, drop-down, edit and list node written here names this one font.
const char* const kFont = "DejaVu Sans";

// Alignment keywords of the text nodes.
const char* const kLeft = "left";
// Text nodes take these keywords as written into their fontalign attribute.
const char* const kCentre = "center";
const char* const kRight = "right";

// Turns each numeric attribute into the decimal text the XML carries, e.g. num(-4) gives "-4";
// layoutProblems parses such values back with std::stoi.
std::string num(int v) { return std::to_string(v); }

// ---- geometry of the screen ----------------------------------------------------------------

constexpr int kTopBarHeight = 24;
// Two rows of 204-high deck panels with a 2-pixel gap between them fill y 24 to 434, which is
// where kLowerY starts the lower area.
constexpr int kDeckWidth = 500;
constexpr int kDeckHeight = 204;
// The mixer sits between the left decks (x 0 to 500) and the right decks with 2 pixels on each
// side: it covers 502 to 778, and the right decks start at 780.
constexpr int kMixerX = 502;
constexpr int kMixerWidth = 276;
constexpr int kLowerY = 434;  // library, automix, video and sampler
constexpr int kBrowserIcons = 13;  // index 0 unused, 1..12 the entry kinds

// Where each deck's panel sits: decks 1 and 3 on the left, 2 and 4 on the right.
Rect deckPanel(int deck) {
    // Even decks go left and odd decks right, row by deck / 2. Worked: deck 0 gives (0, 24), deck
    // 1 gives (780, 24), deck 2 gives (0, 230), deck 3 gives (780, 230); a right-hand panel ends
    // at 780 + 500 = 1280.
    const int col = deck % 2, row = deck / 2;
    return {col ? kMixerX + kMixerWidth + 2 : 0, kTopBarHeight + row * (kDeckHeight + 2), kDeckWidth, kDeckHeight};
}

// ---- the builder -----------------------------------------------------------------------------

struct SpriteRef {
    // Index into out.elements, not a pointer, because the element vector keeps growing while
    // sprites are requested.
    int element;
    // Names of the attribute pair that receives the sprite's packed x and y once pack has placed
    // it.
    const char* xName;
    const char* yName;
    // Index into out.sprites; several refs share one index when their pictures have the same key.
    int sprite;
};

// Accumulates the Layout. Each control appends an element and its attributes, asks for the
// pictures it needs as deduplicated sprites, and records which attribute pair must carry each
// sprite's position. Sprite positions are unknown until pack, which must run after the last
// control so that every recorded ref gets its coordinates.
class Builder {
public:
    Layout out;

    // Stamps the element with the open group, or -1, and returns its index; all later attr and
    // sprite calls address the element by this index.
    int add(Element e) {
        e.parent = currentGroup_;
        out.elements.push_back(std::move(e));
        return int(out.elements.size()) - 1;
    }
    // Attributes keep call order and are never merged, so a repeated name is written twice; the
    // sprite coordinate pairs come last, appended by pack.
    void attr(int element, const std::string& name, const std::string& value) {
        out.elements[size_t(element)].attrs.emplace_back(name, value);
    }
    // Panels go only into out.panels, not into the element list, so they have no action, parent or
    // sprite; layoutProblems checks their rectangles for even values and bounds.
    void panel(Rect r, const std::string& title, int accent = -1, bool box = true) {
        Panel p;
        p.r = r;
        p.title = title;
        p.accent = accent;
        p.box = box;
        out.panels.push_back(p);
    }

    // A sprite of the packed area, shared by every control that looks the same.
    void sprite(int element, const char* xName, const char* yName, State state, int w, int h) {
        sprite(element, xName, yName, out.elements[size_t(element)].look, state, w, h);
    }
    // Works on a copy of the element, so the look passed here, such as the browser's icon strip,
    // enters the sprite's key without changing the stored element's look.
    void sprite(int element, const char* xName, const char* yName, Look look, State state, int w, int h) {
        Element e = out.elements[size_t(element)];
        e.look = look;
        // Only accent-toned pictures depend on the deck, and a deck of -1 is clamped to 0, so a
        // deck-less accent control shares deck 0's pictures. Worked: the Normal-toned "+" bend
        // buttons, 18x16 on all four decks, make one shared over sprite and one shared down
        // sprite.
        const int accent = e.tone == Tone::Accent ? std::max(0, e.deck) : -1;
        // The key lists every input to the picture (look, tone, state, accent deck, size and
        // caption), so any two requests that agree on all of them reuse one sprite.
        std::string key = std::to_string(int(e.look)) + "/" + std::to_string(int(e.tone)) + "/" +
                          std::to_string(int(state)) + "/" + std::to_string(accent) + "/" + std::to_string(w) + "x" +
                          std::to_string(h) + "/" + e.caption;
        auto found = spriteIndex_.find(key);
        int index;
        if (found == spriteIndex_.end()) {
            Sprite s;
            s.key = key;
            s.look = e.look;
            s.tone = e.tone;
            s.state = state;
            s.caption = e.caption;
            s.accent = accent;
            // Only the size is fixed here; x and y stay 0 until pack places the sprite.
            s.r = {0, 0, w, h};
            out.sprites.push_back(s);
            index = int(out.sprites.size()) - 1;
            spriteIndex_[key] = index;
        } else {
            index = found->second;
        }
        // A ref is recorded even when the sprite is shared, so every element still gets its own
        // coordinate attributes.
        refs_.push_back({element, xName, yName, index});
    }

    // ---- controls ----

    int button(const std::string& action, int deck, Rect r, const std::string& caption, Tone tone = Tone::Normal,
               bool isSwitch = false) {
        Element e;
        e.type = "button";
        e.action = action;
        e.deck = deck;
        e.r = r;
        e.look = Look::Button;
        e.tone = tone;
        e.caption = caption;
        e.isSwitch = isSwitch;
        const int i = add(e);
        // A push button gets over and down pictures only; a switch also gets the isswitch
        // attribute and the three selected states, five sprites in all.
        if (isSwitch) attr(i, "isswitch", "yes");
        sprite(i, "overx", "overy", State::Over, r.w, r.h);
        sprite(i, "downx", "downy", State::Down, r.w, r.h);
        if (isSwitch) {
            sprite(i, "selx", "sely", State::Sel, r.w, r.h);
            sprite(i, "overselx", "oversely", State::OverSel, r.w, r.h);
            sprite(i, "downselx", "downsely", State::DownSel, r.w, r.h);
        }
        return i;
    }
    // The same as button with isSwitch set, so it receives the selected-state pictures.
    int toggle(const std::string& action, int deck, Rect r, const std::string& caption, Tone tone = Tone::Normal) {
        return button(action, deck, r, caption, tone, true);
    }
    // A push button the program lights through its hover picture: that picture is the
    // lit one, and the pointer passing over it does not show it.
    int lamp(const std::string& action, int deck, Rect r, const std::string& caption, Tone tone = Tone::Normal) {
        Element e;
        e.type = "button";
        e.action = action;
        e.deck = deck;
        e.r = r;
        e.look = Look::Button;
        e.tone = tone;
        e.caption = caption;
        e.lamp = true;
        const int i = add(e);
        attr(i, "mouseoverdisabled", "yes");
        // The lit Sel drawing goes into the over slot; a lamp gets no sel attributes and no
        // isswitch, unlike a toggle.
        sprite(i, "overx", "overy", State::Sel, r.w, r.h);
        sprite(i, "downx", "downy", State::Down, r.w, r.h);
        return i;
    }

    // A rotary knob of side `size`.
    int knob(const std::string& action, int deck, int x, int y, int size, Tone tone = Tone::Normal) {
        Element e;
        e.type = "slider";
        e.action = action;
        e.deck = deck;
        e.r = {x, y, size, size};
        e.look = Look::Knob;
        e.tone = tone;
        const int i = add(e);
        // Worked: size 28 gives radius 14, radius and innerradius 10, and cursorsize max(2, (7 -
        // 2) / 2 * 2) = 4; size 16 gives radius 8, attributes 4 and cursorsize 2. The / 2 * 2
        // rounds down to an even number, which layoutProblems requires of cursorsize.
        const int radius = size / 2;
        attr(i, "isknob", "yes");
        attr(i, "radius", num(radius - 4));
        attr(i, "cursorsize", num(std::max(2, (radius / 2 - 2) / 2 * 2)));
        attr(i, "useline", "yes");
        attr(i, "linewidth", "2");
        attr(i, "cursorcolor", "#E6EEF8");
        attr(i, "focusedcursorcolor", "#FFFFFF");
        attr(i, "innerradius", num(radius - 4));
        // A knob has a single lit picture of its whole square and no over or down sprites.
        sprite(i, "selx", "sely", State::Lit, size, size);
        return i;
    }

    // A vertical fader or a horizontal slider with a thumb of the given size.
    int slider(const std::string& action, int deck, Rect r, int thumbW, int thumbH, Tone tone = Tone::Normal,
               const char* dataColour = nullptr) {
        Element e;
        e.type = "slider";
        e.action = action;
        e.deck = deck;
        e.r = r;
        // Orientation comes from the rectangle: wider than tall is a horizontal slider (deck_pos
        // 500x10, crossfader 264x22), anything else a fader, including a square.
        e.look = r.w > r.h ? Look::HSlider : Look::Fader;
        e.tone = tone;
        const int i = add(e);
        attr(i, "cursorwidth", num(thumbW));
        attr(i, "cursorheight", num(thumbH));
        if (dataColour) attr(i, "datacolor", dataColour);
        // Both thumb pictures take the thumb's size, while the lit picture below covers the whole
        // track.
        sprite(i, "cursorupx", "cursorupy", State::Thumb, thumbW, thumbH);
        sprite(i, "cursoroverx", "cursorovery", State::ThumbOver, thumbW, thumbH);
        sprite(i, "selx", "sely", State::Lit, r.w, r.h);
        return i;
    }

    // A text the program sets; `box` paints a display box behind it.
    int text(const std::string& action, int deck, Rect r, int fontSize, const char* align = kCentre,
             const char* colour = kTextColour, bool bold = false, bool box = false) {
        Element e;
        e.type = "textarea";
        e.action = action;
        e.deck = deck;
        e.r = r;
        // Text nodes request no sprite, so the TextBox or Label look is the only trace the box
        // flag leaves in the layout.
        e.look = box ? Look::TextBox : Look::Label;
        const int i = add(e);
        attr(i, "transparent", "yes");
        attr(i, "fontcolor", colour);
        attr(i, "fontname", kFont);
        attr(i, "fontsize", num(fontSize));
        attr(i, "fontalign", align);
        if (bold) attr(i, "fontstyle", "bold");
        return i;
    }
    // A label node: its text comes from the language file.
    int label(const std::string& action, int deck, Rect r, const char* align = kCentre) {
        // Always 7-point text in the dim colour, never bold or boxed; only the alignment is up to
        // the caller.
        return text(action, deck, r, 7, align, kDimColour);
    }

    int meter(const std::string& action, int deck, Rect r) {
        Element e;
        e.type = "vumeter";
        e.action = action;
        e.deck = deck;
        e.r = r;
        e.look = Look::Meter;
        const int i = add(e);
        // granularity is one of the attributes layoutProblems requires to be even.
        attr(i, "granularity", "4");
        sprite(i, "upx", "upy", State::Lit, r.w, r.h);
        return i;
    }

    // Takes no rectangle; callers must set r on the element afterwards, as deckPanelControls does.
    int soundDisplay(const std::string& action, int deck) {
        Element e;
        e.type = "sounddisplay";
        e.action = action;
        e.deck = deck;
        e.look = Look::Wave;
        return add(e);
    }

    int dropDown(const std::string& action, int deck, Rect r, const std::string& caption = "") {
        Element e;
        e.type = "dropdownlist";
        e.action = action;
        e.deck = deck;
        e.r = r;
        e.look = Look::DropDown;
        const int i = add(e);
        attr(i, "transparent", "yes");
        attr(i, "fontcolor", kTextColour);
        attr(i, "fontname", kFont);
        // The font follows the box height up to 9: boxes 14 or 16 high give 9, a 12-high box would
        // give 8.
        attr(i, "fontsize", num(std::min(9, r.h - 4)));
        attr(i, "fontalign", kLeft);
        attr(i, "fontoffsetx", "4");
        if (!caption.empty()) attr(i, "caption", caption);
        return i;
    }

    // Adds a bare node with no attributes or sprites; callers add them afterwards through the
    // returned index.
    int simple(const char* type, const std::string& action, int deck, Rect r, Look look) {
        Element e;
        e.type = type;
        e.action = action;
        e.deck = deck;
        e.r = r;
        e.look = look;
        return add(e);
    }

    // The group node takes whatever group was open as its parent, which add reads before
    // currentGroup_ changes; both callers open groups with none open. Every element added until
    // endGroup gets the group's index as parent.
    int beginGroup(const std::string& action, Rect r) {
        const int i = simple("group", action, -1, r, Look::None);
        currentGroup_ = i;
        return i;
    }
    // Resets to -1 rather than to an enclosing group, so groups cannot nest.
    void endGroup() { currentGroup_ = -1; }

    void pack();

private:
    std::map<std::string, int> spriteIndex_;
    std::vector<SpriteRef> refs_;
    int currentGroup_ = -1;
};

// Shelf packing of the sprites below the screen area, tallest first; deterministic.
void Builder::pack() {
    // The sort works on a list of indices, so out.sprites keeps creation order and every ref's
    // sprite index stays valid.
    std::vector<int> order(out.sprites.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Sprite& sa = out.sprites[size_t(a)];
        const Sprite& sb = out.sprites[size_t(b)];
        // Taller first, then wider, then by key; keys are unique, so the order is total and the
        // placement does not depend on creation order.
        if (sa.r.h != sb.r.h) return sa.r.h > sb.r.h;
        if (sa.r.w != sb.r.w) return sa.r.w > sb.r.w;
        return sa.key < sb.key;
    });
    constexpr int kGap = 2;
    // Packing starts 4 pixels below the screen area and y only grows, so no sprite ever lies
    // inside the screen area.
    int x = 0, y = kScreenHeight + 4, shelf = 0;
    for (int i : order) {
        Sprite& s = out.sprites[size_t(i)];
        // A sprite that would pass kScreenWidth opens a new shelf, below the tallest sprite of the
        // current shelf plus the gap.
        if (x + s.r.w > kScreenWidth) {
            x = 0;
            y += shelf + kGap;
            shelf = 0;
        }
        s.r.x = x;
        s.r.y = y;
        x += s.r.w + kGap;
        // Since sprites arrive tallest first, the first sprite on each shelf fixes that shelf's
        // height.
        shelf = std::max(shelf, s.r.h);
    }
    // Rounded up to a multiple of 8: a last shelf ending at 1013 gives (1013 + 7) / 8 * 8 = 1016.
    out.atlasHeight = ((y + shelf + 7) / 8) * 8;
    // Positions are known only now, so each ref's x and y attributes are written here, after every
    // other attribute of their elements.
    for (const SpriteRef& ref : refs_) {
        const Sprite& s = out.sprites[size_t(ref.sprite)];
        attr(ref.element, ref.xName, num(s.r.x));
        attr(ref.element, ref.yName, num(s.r.y));
    }
}

// ---- the screen ------------------------------------------------------------------------------

void topBar(Builder& b) {
    // Spans the full width, stops 2 pixels above the decks and has no box.
    b.panel({0, 0, kScreenWidth, kTopBarHeight - 2}, "QOVA RUX 3", -1, false);
    const int y = 4, h = 16;
    int x = 118;
    // Hands out rectangles from left to right with 4 pixels between them: SETUP at 118, LEARN at
    // 168, HINTS at 218, INFO at 268 (40 wide), RELOAD at 312.
    auto next = [&](int w) {
        const Rect r{x, y, w, h};
        x += w + 4;
        return r;
    };
    b.button("cfg", -1, next(46), "SETUP");
    b.toggle("learn", -1, next(46), "LEARN", Tone::Accent);
    b.toggle("show_hints", -1, next(46), "HINTS");
    b.button("show_info_window", -1, next(40), "INFO");
    b.button("reload_skin", -1, next(46), "RELOAD");
    b.button("about", -1, next(46), "ABOUT");
    // ABOUT ends at 408, so the extra 8 starts the recording group at 420 rather than 412.
    x += 8;
    b.toggle("recording", -1, next(40), "REC", Tone::Danger);
    b.text("record_time", -1, next(58), 10, kLeft, kTextColour, false, true);
    b.toggle("onair", -1, next(52), "ON AIR", Tone::Danger);
    b.toggle("limiter", -1, next(52), "LIMIT");
    // The right-hand items have fixed positions starting at 700, clear of the run that ends at 634
    // with LIMIT (582 + 52).
    b.text("time", -1, {700, 4, 70, 16}, 12, kCentre, kTextColour, true, true);
    b.text("status_background_processing", -1, {776, 4, 150, 16}, 9, kLeft, kDimColour);
    b.dropDown("dropdown_time", -1, {930, 4, 52, 16});
    b.label("label_cfg", -1, {986, 6, 36, 10});
    b.meter("vm_cpu", -1, {1024, 8, 60, 8});
    b.meter("vm_battery", -1, {1088, 8, 40, 8});
    b.toggle("lock_crossfaders", -1, {1132, 4, 60, 16}, "XF LOCK");
    b.button("minimize", -1, {1196, 4, 24, 16}, "\xE2\x80\x93", Tone::Window);  // en dash
    b.button("maximize", -1, {1224, 4, 24, 16}, "\xE2\x96\xA1", Tone::Window);  // white square
    b.button("close", -1, {1252, 4, 24, 16}, "\xC3\x97", Tone::Danger);         // multiplication sign
}

void deckPanelControls(Builder& b, int d) {
    // at() turns panel-relative coordinates into screen ones; knob takes absolute x and y, so its
    // calls below add X and Y themselves.
    const Rect p = deckPanel(d);
    const int X = p.x, Y = p.y;
    auto at = [&](int x, int y, int w, int h) { return Rect{X + x, Y + y, w, h}; };
    // Titled with the one-based deck number and given the zero-based deck index as its accent.
    b.panel(p, std::to_string(d + 1), d);

    // Header: cover, titles, tempo and times.
    b.simple("image", "img_album_art", d, at(24, 2, 18, 18), Look::Art);
    b.text("deck_titlename", d, at(46, 2, 184, 10), 10, kLeft, kTextColour, true);
    b.text("deck_artistname", d, at(46, 12, 184, 10), 8, kLeft, kDimColour);
    // i is reused for each node that needs attributes or sprites after it is created.
    int i = b.simple("rounded_progress", "deck_progress", d, at(234, 2, 18, 18), Look::Ring);
    b.attr(i, "innerradius", "6");
    // One lit picture of the ring, the size of its node.
    b.sprite(i, "selx", "sely", State::Lit, 18, 18);
    b.text("deck_bpm", d, at(256, 2, 50, 18), 12, kCentre, deckColour(d), true, true);
    b.text("deck_pitch_tempo", d, at(308, 2, 54, 18), 9, kCentre, kTextColour, false, true);
    b.text("deck_elapsed", d, at(364, 2, 66, 18), 11, kCentre, kTextColour, true, true);
    b.text("deck_remained", d, at(432, 2, 66, 18), 11, kCentre, deckColour(d), true, true);

    // Waveforms and the position bar.
    i = b.soundDisplay("sd_deck", d);
    // soundDisplay takes no rectangle, so it is set through out.elements right after; the index
    // stays valid even if the vector has reallocated.
    b.out.elements[size_t(i)].r = at(0, 24, 480, 32);
    b.attr(i, "datacolor", deckColour(d));
    b.attr(i, "dataflashcolor", "#FF4D5E");
    b.attr(i, "loopcolor", "#52E08A80");
    b.attr(i, "cuecolor", "#FFB02E");
    b.attr(i, "cursorcolor", "#FFFFFF");
    b.button("deck_sd_zoom_more", d, at(482, 24, 18, 14), "+");
    b.button("deck_sd_zoom_less", d, at(482, 42, 18, 14), "\xE2\x88\x92");
    i = b.soundDisplay("sd_deck_alt", d);
    b.out.elements[size_t(i)].r = at(0, 58, 500, 12);
    b.attr(i, "datacolor", "#5A6C86");
    b.attr(i, "dataflashcolor", "#FF4D5E");
    b.attr(i, "loopcolor", "#52E08A80");
    b.attr(i, "cuecolor", "#FFB02E");
    b.attr(i, "cursorcolor", "#FFFFFF");
    b.slider("deck_pos", d, at(0, 72, 500, 10), 4, 10, Tone::Normal, "#3A4A62");

    // Platter and the deck's input.
    i = b.simple("wheel", "deck_wheel", d, at(4, 86, 104, 104), Look::Wheel);
    b.attr(i, "showartwork", "yes");
    b.attr(i, "spinartwork", "yes");
    b.attr(i, "clipartwork", "yes");
    b.attr(i, "clipartworksize", "0.42");
    // The platter and default-cover pictures are the wheel's only sprites, both the wheel's
    // 104-pixel square.
    b.sprite(i, "transparentwheelx", "transparentwheely", State::Platter, 104, 104);
    b.sprite(i, "defimgx", "defimgy", State::Cover, 104, 104);
    b.toggle("deck_timecodein", d, at(4, 192, 34, 10), "TC", Tone::Accent);
    b.toggle("deck_timecode_relative", d, at(40, 192, 32, 10), "REL");
    b.toggle("deck_analogin", d, at(74, 192, 34, 10), "LINE", Tone::Accent);

    // Beat lamps, cue points, loops, skipping and transport.
    i = b.simple("beatpos", "deck_beatpos", d, at(112, 86, 88, 8), Look::BeatPos);
    b.attr(i, "elementwidth", "22");
    b.attr(i, "firstelementoffset", "0");
    b.sprite(i, "onx", "ony", State::Lit, 88, 8);
    i = b.simple("beatdiff", "deck_beatdiff", d, at(206, 86, 84, 8), Look::BeatDiff);
    b.sprite(i, "onx", "ony", State::Lit, 84, 8);
    // Ten cue lamps in a 5 by 2 grid: column c % 5 at 36-pixel steps, row c / 5 at 18. Worked: cue
    // 8 (c 7) lands at x 184, y 114 within the panel.
    for (int c = 0; c < 10; ++c)
        b.lamp("deck_cuepos_" + num(c + 1), d, at(112 + (c % 5) * 36, 96 + (c / 5) * 18, 34, 16), num(c + 1),
               Tone::Cue);
    const char* loopActions[7] = {"deck_loop_in_end", "deck_loop_out", "deck_loop_reloop", "deck_loop_prev",
                                  "deck_loop_next", "deck_loop_less", "deck_loop_more"};
    // A digit after a \x escape is written as a separate literal because a hex escape would
    // otherwise swallow the following hex digit.
    const char* loopCaptions[7] = {"IN", "OUT", "RE", "\xE2\x97\x80", "\xE2\x96\xB6", "\xC3\xB7" "2", "\xC3\x97" "2"};
    // Seven 24-wide buttons at 26-pixel steps span 112 to 292 in the panel.
    for (int c = 0; c < 7; ++c) b.button(loopActions[c], d, at(112 + c * 26, 132, 24, 14), loopCaptions[c]);
    const char* lengths[10] = {"sixteenth", "eighth", "quarter", "half", "1", "2", "4", "8", "16", "32"};
    const char* lengthCaptions[10] = {"1/16", "1/8", "1/4", "1/2", "1", "2", "4", "8", "16", "32"};
    // Ten 16-wide toggles at 18-pixel steps end at 290 in the panel.
    for (int c = 0; c < 10; ++c)
        b.toggle(std::string("deck_loop_") + lengths[c], d, at(112 + c * 18, 148, 16, 14), lengthCaptions[c],
                 Tone::Play);
    const char* skipActions[6] = {"deck_skip_bar_prev", "deck_skip_beat_prev", "deck_skip_beat", "deck_skip_bar",
                                  "deck_search_left", "deck_search_right"};
    // The separate "4" and "1" literals keep the digits out of the preceding hex escapes, as in
    // the loop captions.
    const char* skipCaptions[6] = {"\xE2\x88\x92" "4", "\xE2\x88\x92" "1", "+1", "+4", "\xE2\x97\x80\xE2\x97\x80",
                                   "\xE2\x96\xB6\xE2\x96\xB6"};
    for (int c = 0; c < 6; ++c) b.button(skipActions[c], d, at(112 + c * 26, 164, 24, 12), skipCaptions[c]);
    b.lamp("deck_cue", d, at(112, 178, 40, 24), "CUE", Tone::Cue);
    b.lamp("deck_play_pause", d, at(154, 178, 40, 24), "\xE2\x96\xB6 \xE2\x9D\x9A\xE2\x9D\x9A", Tone::Play);
    b.button("deck_sync", d, at(196, 178, 24, 12), "SYNC", Tone::Accent);
    b.toggle("deck_key_lock", d, at(222, 178, 24, 12), "KEY", Tone::Accent);
    b.toggle("deck_reverse", d, at(248, 178, 24, 12), "REV");
    b.toggle("deck_brake", d, at(274, 178, 24, 12), "BRK");
    b.button("deck_setcue", d, at(196, 190, 24, 12), "SET");
    b.button("deck_back_to_top", d, at(222, 190, 24, 12), "|\xE2\x97\x80");
    b.button("deck_load", d, at(248, 190, 24, 12), "LOAD");
    b.button("deck_unload", d, at(274, 190, 24, 12), "EJ");

    // Effect units, cue in and out, and the x-y pad.
    for (int u = 0; u < 2; ++u) {
        // Two units 50 apart, at 86 and 136; each has its chooser and toggle on top, three
        // 24-pixel knobs 14 below and labels 38 below, so unit 2 ends at 184, above the cue row at
        // 190.
        const int uy = 86 + u * 50;
        const std::string fx = "deck_fx" + num(u + 1);
        b.dropDown(fx + "_choose_fx", d, at(300, uy, 58, 14));
        b.toggle(fx + "_toggle", d, at(360, uy, 30, 14), "FX" + num(u + 1), Tone::Accent);
        const char* parts[3] = {"_drywet", "_param1", "_param2"};
        for (int k = 0; k < 3; ++k) {
            // Knobs are placed absolutely, which is why X and Y are added here instead of going
            // through at().
            b.knob(fx + parts[k], d, 302 + X + k * 26, Y + uy + 14, 24);
            b.label(fx + parts[k] + "_label", d, at(300 + k * 26, uy + 38, 26, 10));
        }
    }
    b.lamp("deck_cue_in", d, at(300, 190, 28, 12), "C-IN", Tone::Cue);
    b.lamp("deck_cue_out", d, at(330, 190, 30, 12), "C-OUT", Tone::Cue);
    b.button("deck_cuepos_clear", d, at(362, 190, 28, 12), "CLR");
    // The pad's cursor is 12 square, and its two cursor pictures below match that size.
    i = b.simple("xypad", "deck_padfx", d, at(394, 86, 62, 62), Look::Pad);
    b.attr(i, "cursorwidth", "12");
    b.attr(i, "cursorheight", "12");
    b.sprite(i, "cursorupx", "cursorupy", State::Cursor, 12, 12);
    b.sprite(i, "cursoroverx", "cursorovery", State::CursorOver, 12, 12);
    b.dropDown("deck_padfx_choose_fx", d, at(394, 150, 62, 14));
    b.dropDown("dropdown_video_fx", d, at(394, 166, 62, 14));
    b.button("fx_sel", d, at(394, 182, 30, 10), "FX");
    b.button("fx_add", d, at(426, 182, 30, 10), "FX+");

    // Pitch.
    b.slider("deck_pitch", d, at(460, 86, 18, 104), 18, 10);
    b.label("label_pitch", d, at(458, 192, 40, 10));
    b.button("deck_bend_up", d, at(480, 86, 18, 16), "+");
    b.button("deck_bend_down", d, at(480, 104, 18, 16), "\xE2\x88\x92");
    b.lamp("deck_reset_pitch", d, at(480, 122, 18, 16), "0");
    b.button("deck_match", d, at(480, 140, 18, 16), "M", Tone::Accent);
    b.button("deck_key_up", d, at(480, 158, 18, 10), "\xE2\x99\xAF");
    b.button("deck_key_down", d, at(480, 170, 18, 10), "\xE2\x99\xAD");
}

void mixer(Builder& b) {
    // Spans both deck rows: H = 2 * 204 + 2 = 410, from y 24 to 434.
    const int Y = kTopBarHeight, H = 2 * kDeckHeight + 2;
    b.panel({kMixerX, Y, kMixerWidth, H}, "");
    // Strips from left to right show deck indices 2, 0, 1 and 3, putting the left-hand decks'
    // channels on the left and the right-hand decks' on the right.
    const int order[4] = {2, 0, 1, 3};
    for (int s = 0; s < 4; ++s) {
        const int d = order[s];
        // Four strips 68 apart starting at 504: the last starts at 708, and its 64-wide badge ends
        // at 774, inside the mixer's 778.
        const int sx = kMixerX + 2 + s * 68;
        b.panel({sx + 2, Y + 4, 64, 16}, std::to_string(d + 1), d, false);
        const char* knobs[5] = {"deck_gain", "deck_eq_high", "deck_eq_mid", "deck_eq_low", "deck_cutoff_filter"};
        const char* labels[5] = {"label_gain", "label_eqhigh", "label_eqmid", "label_eqlow", "label_filter"};
        // nullptr marks the knobs that have no kill toggle: gain and filter.
        const char* kills[5] = {nullptr, "deck_kill_high", "deck_kill_mid", "deck_kill_low", nullptr};
        for (int k = 0; k < 5; ++k) {
            // Five knob rows 32 apart from Y + 22; the last ends at Y + 178, above the CUE toggle
            // at Y + 184.
            const int ky = Y + 22 + k * 32;
            b.knob(knobs[k], d, sx + 20, ky, 28);
            b.label(labels[k], d, {sx + 2, ky + 10, 18, 10});
            if (kills[k]) b.toggle(kills[k], d, {sx + 50, ky + 8, 16, 12}, "K", Tone::Danger);
        }
        b.toggle("deck_monitor", d, {sx + 4, Y + 184, 60, 16}, "CUE", Tone::Accent);
        b.meter("vm_deck", d, {sx + 8, Y + 204, 6, 112});
        b.slider("deck_volume", d, {sx + 22, Y + 204, 22, 112}, 22, 12);
        b.meter("vm_deckl", d, {sx + 48, Y + 204, 6, 112});
        b.meter("vm_deckr", d, {sx + 56, Y + 204, 6, 112});
    }
    // Master section.
    const int my = Y + 340;
    // The master row sits at y 364: knobs 28 high, titles at my + 30 and a crossfader at my + 42
    // ending at 428, inside the mixer's bottom at 434.
    b.knob("master_volume", -1, kMixerX + 6, my, 28);
    b.knob("master_gain", -1, kMixerX + 40, my, 28);
    b.knob("master_balance", -1, kMixerX + 74, my, 28);
    b.meter("vm_masterl", -1, {kMixerX + 108, my, 6, 40});
    b.meter("vm_masterr", -1, {kMixerX + 116, my, 6, 40});
    b.knob("cue_pfl_mix", -1, kMixerX + 172, my, 28);
    b.knob("monitor_volume", -1, kMixerX + 206, my, 28);
    b.knob("monitor_gain", -1, kMixerX + 240, my, 28);
    const char* masterTitles[6] = {"MASTER", "GAIN", "BAL", "MIX", "PHONES", "GAIN"};
    const int titleX[6] = {4, 38, 72, 170, 204, 238};
    // The master titles are box-less panels rather than label nodes.
    for (int k = 0; k < 6; ++k) b.panel({kMixerX + titleX[k], my + 30, 34, 8}, masterTitles[k], -1, false);
    b.simple("beatdiff", "beatdiff", -1, {kMixerX + 126, my, 42, 8}, Look::BeatDiff);
    // simple's result was not kept, so the beat-difference node is reached as the last element
    // added.
    b.sprite(int(b.out.elements.size()) - 1, "onx", "ony", State::Lit, 42, 8);
    const int curve = b.simple("cfcurve", "cfcurve", -1, {kMixerX + 126, my + 10, 42, 30}, Look::Curve);
    // The curve is drawn in the colours of deck indices 0 and 1.
    b.attr(curve, "leftcolor", deckColour(0));
    b.attr(curve, "rightcolor", deckColour(1));
    b.attr(curve, "linewidth", "2");
    b.slider("crossfader", -1, {kMixerX + 6, my + 42, 264, 22}, 16, 22);
}

void library(Builder& b) {
    // The lower area runs from 434 to the bottom of the screen area, and each of its panels takes
    // that full height.
    const int Y = kLowerY, H = kScreenHeight - kLowerY;
    // Source tree and search.
    b.panel({0, Y, 190, H}, "BROWSER");
    int i = b.simple("editarea", "et_search", -1, {4, Y + 18, 182, 18}, Look::Edit);
    b.attr(i, "transparent", "yes");
    b.attr(i, "fontcolor", kTextColour);
    b.attr(i, "fontname", kFont);
    b.attr(i, "fontsize", "10");
    b.attr(i, "fontalign", kLeft);
    i = b.simple("browser", "browser", -1, {4, Y + 40, 182, H - 62}, Look::List);
    b.attr(i, "fontcolor", kTextColour);
    b.attr(i, "cursorcolor", "#3A4A62");
    b.attr(i, "cursorcoloractive", kAccentColour);
    b.attr(i, "linecolor1", "#0B0F16");
    b.attr(i, "linecolor2", "#0E131C");
    b.attr(i, "fontname", kFont);
    b.attr(i, "fontsize", "10");
    b.attr(i, "linesize", "20");
    b.attr(i, "iconsize", "14");
    b.attr(i, "iconspace", "2");
    // The browser's icon strip is one sprite of 13 * 16 = 208 by 14, drawn with the Icons look
    // even though the browser node keeps its List look.
    b.sprite(i, "iconx", "icony", Look::Icons, State::Up, kBrowserIcons * 16, 14);
    b.toggle("ss_preview", -1, {4, Y + H - 18, 30, 14}, "\xE2\x96\xB6", Tone::Play);
    b.slider("preview", -1, {36, Y + H - 18, 150, 14}, 8, 14, Tone::Play);

    // The track list with its tool buttons.
    const int px = 192, pw = 538;
    b.panel({px, Y, pw, H}, "TRACKS");
    struct Tool {
        const char* action;
        const char* caption;
        int w;
        bool isSwitch;
    };
    // The widths plus 2-pixel gaps sum to 370, so from x 262 the tool row ends at 630, exactly
    // where STOP starts.
    const Tool tools[] = {
        {"add", "ADD", 30, false},          {"add_dir", "FOLDER", 42, false},  {"list_new", "NEW", 30, false},
        {"list_delete", "DEL", 28, false},  {"list_import", "IMPORT", 40, false}, {"list_export", "EXPORT", 40, false},
        {"list_sort", "SORT", 32, false},   {"list_tag_edit", "TAGS", 32, false}, {"remove", "REMOVE", 40, false},
        {"clear", "CLEAR", 36, false},
    };
    int x = px + 70;
    for (const Tool& t : tools) {
        b.button(t.action, -1, {x, Y + 2, t.w, 14}, t.caption, Tone::Normal, t.isSwitch);
        x += t.w + 2;
    }
    const char* filters[4] = {"list_filter_all", "list_filter_audio", "list_filter_video", "list_filter_karaoke"};
    const char* filterCaptions[4] = {"ALL", "AUDIO", "VIDEO", "KARAOKE"};
    const int filterW[4] = {30, 40, 40, 52};
    // Filters from 196: ALL at 196, AUDIO at 228, VIDEO at 270, KARAOKE at 312, leaving x at 366
    // for the colour buttons.
    x = px + 4;
    for (int k = 0; k < 4; ++k) {
        // ALL only clears the filter: the three media types are the filter's state.
        b.button(filters[k], -1, {x, Y + 18, filterW[k], 14}, filterCaptions[k], Tone::Accent, k > 0);
        x += filterW[k] + 2;
    }
    for (int k = 0; k < 8; ++k) {
        const char* tones[8] = {"#", "1", "2", "3", "4", "5", "6", "7"};
        // Button 0 clears the colour and 1 to 7 set one; they sit at x + 6 in 18-pixel steps, from
        // 372 to 514.
        const std::string action = k == 0 ? "list_color_clear" : "list_color_" + num(k);
        b.button(action, -1, {x + 6 + k * 18, Y + 18, 16, 14}, tones[k], Tone::Normal);
    }
    b.button("search_stop", -1, {px + pw - 100, Y + 18, 46, 14}, "STOP");
    b.toggle("random", -1, {px + pw - 52, Y + 18, 48, 14}, "RANDOM");
    // Fills the track panel below the two button rows, inset 4 on each side.
    i = b.simple("list", "playlist", -1, {px + 4, Y + 36, pw - 8, H - 40}, Look::List);
    b.attr(i, "fontcolor", kTextColour);
    b.attr(i, "fontcolorsort", kAccentColour);
    b.attr(i, "fontcolorloaded", "#6B7A90");
    b.attr(i, "cursorcolor", "#3A4A62");
    b.attr(i, "cursorcoloractive", kAccentColour);
    b.attr(i, "linecolor1", "#0B0F16");
    b.attr(i, "linecolor2", "#0E131C");
    b.attr(i, "fontname", kFont);
    b.attr(i, "fontsize", "10");
    // Two lines of text per compact row; the header and column rows take 0.45 of it.
    b.attr(i, "linesize", "36");

    // Automix and its side list.
    const int sx = 732, sw = 200;
    // Starts at 732, 2 pixels after the track panel ends at 730, and ends at 932.
    b.panel({sx, Y, sw, H}, "AUTOMIX");
    b.toggle("autodj", -1, {sx + 70, Y + 2, 40, 14}, "AUTO", Tone::Play);
    b.button("autodj_next", -1, {sx + 112, Y + 2, 26, 14}, "\xE2\x96\xB6|");
    b.button("shuffle", -1, {sx + 140, Y + 2, 56, 14}, "SHUFFLE");
    b.text("auto_dj_time", -1, {sx + 4, Y + 18, 80, 14}, 9, kCentre, kTextColour, false, true);
    b.button("autodj_to_left", -1, {sx + 88, Y + 18, 26, 14}, "\xE2\x97\x80");
    b.button("autodj_to_right", -1, {sx + 116, Y + 18, 26, 14}, "\xE2\x96\xB6");
    b.button("drag_top", -1, {sx + 146, Y + 18, 24, 14}, "\xE2\x87\x88");
    b.button("drag_bottom", -1, {sx + 172, Y + 18, 24, 14}, "\xE2\x87\x8A");
    // Its height H - 56 leaves an 18-pixel bottom row for the drag buttons and the time drop-down.
    i = b.simple("list", "sidelist", -1, {sx + 4, Y + 36, sw - 8, H - 56}, Look::List);
    b.attr(i, "fontcolor", kTextColour);
    b.attr(i, "fontcolorsort", kAccentColour);
    b.attr(i, "fontcolorloaded", "#6B7A90");
    b.attr(i, "cursorcolor", "#3A4A62");
    b.attr(i, "cursorcoloractive", kAccentColour);
    b.attr(i, "linecolor1", "#0B0F16");
    b.attr(i, "linecolor2", "#0E131C");
    b.attr(i, "fontname", kFont);
    b.attr(i, "fontsize", "9");
    b.attr(i, "linesize", "32");
    b.button("drag_up", -1, {sx + 4, Y + H - 18, 30, 14}, "\xE2\x96\xB2");
    b.button("drag_down", -1, {sx + 36, Y + H - 18, 30, 14}, "\xE2\x96\xBC");
    b.dropDown("dropdown_automix_time", -1, {sx + 70, Y + H - 18, 126, 14});

    // The microphone strip.
    const int mx = 934, mw = 48;
    // The strip covers 934 to 982, leaving 2 pixels before the video and sampler column at 984.
    b.panel({mx, Y, mw, H}, "MIC");
    b.toggle("talkover", -1, {mx + 2, Y + 16, 44, 14}, "TALK", Tone::Danger);
    b.knob("mic_gain", -1, mx + 4, Y + 34, 20);
    const char* eq[3] = {"mic_eq_high", "mic_eq_mid", "mic_eq_low"};
    const char* kill[3] = {"mic_kill_high", "mic_kill_mid", "mic_kill_low"};
    for (int k = 0; k < 3; ++k) {
        b.knob(eq[k], -1, mx + 4, Y + 58 + k * 24, 20);
        // Each kill toggle sits beside its equaliser knob, 4 lower, at the same 24-pixel step.
        b.toggle(kill[k], -1, {mx + 28, Y + 62 + k * 24, 16, 12}, "K", Tone::Danger);
    }
    b.meter("vm_microphone", -1, {mx + 4, Y + 132, 6, 112});
    b.slider("microphone_volume", -1, {mx + 14, Y + 132, 18, 112}, 18, 10);
    b.meter("vm_microphonel", -1, {mx + 34, Y + 132, 4, 112});
    b.meter("vm_microphoner", -1, {mx + 40, Y + 132, 4, 112});
    b.button("fx_mic_sel", -1, {mx + 2, Y + 250, 20, 12}, "FX");
    b.button("fx_mic_add", -1, {mx + 24, Y + 250, 22, 12}, "FX+");
}

void videoAndSampler(Builder& b) {
    // x0 is right of the microphone strip, and W is whatever remains to the screen area's right
    // edge.
    const int x0 = 984, Y = kLowerY, W = kScreenWidth - x0, H = kScreenHeight - kLowerY;
    // Every element added up to endGroup, including the video preview, gets this group as its
    // parent; the group's rectangle matches the panel.
    b.beginGroup("tb_tab_in_tab", {x0, Y, W, 110});
    b.panel({x0, Y, W, 110}, "VIDEO");
    b.simple("video", "video_preview", -1, {x0 + 4, Y + 16, 160, 90}, Look::Video);
    b.button("enable_video", -1, {x0 + 168, Y + 16, 62, 14}, "VIDEO", Tone::Accent);
    b.button("enable_karaoke", -1, {x0 + 232, Y + 16, 60, 14}, "KARAOKE", Tone::Accent);
    b.dropDown("dropdown_video_transition", -1, {x0 + 168, Y + 34, 124, 14});
    b.slider("cf_video", -1, {x0 + 168, Y + 54, 124, 16}, 12, 16);
    b.button("load_next_singer", -1, {x0 + 168, Y + 76, 124, 14}, "NEXT SINGER");
    b.endGroup();

    const int sy = Y + 112;
    b.beginGroup("tb_config", {x0, sy, W, H - 112});
    b.panel({x0, sy, W, H - 112}, "SAMPLER");
    // Sits 28 pixels in from the panel's right edge on its top line.
    b.knob("sampler_master_volume", -1, x0 + W - 28, sy, 16);
    for (int s = 0; s < 8; ++s) {
        // Pads in a 4 by 2 grid, 72 across and 78 down. Worked: s 5 gives column 1, row 1, at x0 +
        // 76, sy + 94; each pad's lowest controls end at py + 76, inside its 78-pixel step.
        const int px = x0 + 4 + (s % 4) * 72, py = sy + 16 + (s / 4) * 78;
        const std::string n = "sampler" + num(s + 1);
        b.text(n + "_name", -1, {px, py, 68, 10}, 7, kLeft, kDimColour);
        b.lamp(n + "_play", -1, {px, py + 12, 68, 18}, num(s + 1), Tone::Accent);
        b.toggle(n + "_loop", -1, {px, py + 32, 16, 12}, "LP");
        b.button(n + "_stop", -1, {px + 18, py + 32, 16, 12}, "\xE2\x96\xA0");
        b.button(n + "_instant", -1, {px + 36, py + 32, 16, 12}, "\xE2\x96\xB6");
        b.toggle(n + "_sync", -1, {px + 54, py + 32, 14, 12}, "S");
        b.toggle(n + "_rec", -1, {px, py + 46, 16, 12}, "\xE2\x97\x8F", Tone::Danger);
        b.toggle(n + "_monitor", -1, {px + 18, py + 46, 16, 12}, "PF");
        b.button(n + "_load", -1, {px + 36, py + 46, 32, 12}, "LOAD");
        b.knob(n + "_vol", -1, px, py + 60, 16);
        b.knob(n + "_pitch", -1, px + 18, py + 60, 16);
        b.knob(n + "_filter", -1, px + 36, py + 60, 16);
        b.slider(n + "_pos", -1, {px + 54, py + 60, 14, 16}, 14, 4);
    }
    b.endGroup();
}

// Every control must be added before pack, since pack writes positions only for refs already
// recorded; the finished layout is returned by value.
Layout build() {
    Builder b;
    topBar(b);
    for (int d = 0; d < 4; ++d) deckPanelControls(b, d);
    mixer(b);
    library(b);
    videoAndSampler(b);
    b.pack();
    return b.out;
}

}  // namespace

// Returns one text line per problem, empty when there are none. Every panel, element and sprite
// rectangle must have even position and size and lie inside the atlasWidth by atlasHeight image;
// elements must also fit the screen area, and numeric attributes that carry positions or sizes
// must be even.
std::vector<std::string> layoutProblems(const Layout& layout) {
    std::vector<std::string> problems;
    auto checkRect = [&](const Rect& r, const std::string& what) {
        if (r.x % 2 || r.y % 2 || r.w % 2 || r.h % 2)
            problems.push_back(what + ": odd position or size " + std::to_string(r.x) + "," + std::to_string(r.y) +
                               " " + std::to_string(r.w) + "x" + std::to_string(r.h));
        // A zero or negative width or height counts as outside the image as well.
        if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > layout.atlasWidth ||
            r.y + r.h > layout.atlasHeight)
            problems.push_back(what + ": outside the image");
    };
    for (const Panel& p : layout.panels) checkRect(p.r, "panel '" + p.title + "'");
    for (const Element& e : layout.elements) {
        // Findings name the action, followed by the zero-based deck index when there is one.
        const std::string what = e.action + (e.deck >= 0 ? " deck " + std::to_string(e.deck) : std::string());
        checkRect(e.r, what);
        if (e.r.y + e.r.h > kScreenHeight || e.r.x + e.r.w > kScreenWidth) problems.push_back(what + ": off the screen");
        for (const auto& [name, value] : e.attrs) {
            // Any name containing an x or a y counts, so the sprite coordinate pairs and
            // fontoffsetx are checked, and so is fontstyle, whose value bold is skipped by the
            // first-character test below.
            const bool scaled = name.find('x') != std::string::npos || name.find('y') != std::string::npos ||
                                name == "radius" || name == "innerradius" || name == "cursorsize" ||
                                name == "cursorwidth" || name == "cursorheight" || name == "granularity";
            // Only values starting with a digit or '-' are parsed; colours starting with '#' and
            // keywords such as yes are skipped.
            if (!scaled || value.empty() || (value[0] != '-' && (value[0] < '0' || value[0] > '9'))) continue;
            // Values with a decimal point are skipped. Worked: a knob of size 18 would give radius
            // 9 - 4 = 5 and be reported as "odd radius 5".
            if (value.find('.') == std::string::npos && std::stoi(value) % 2 != 0)
                problems.push_back(what + ": odd " + name + " " + value);
        }
    }
    for (const Sprite& s : layout.sprites) checkRect(s.r, "sprite " + s.key);
    return problems;
}

// Wraps negative and large indices: deck -1 gives (-1 % 4 + 4) % 4 = 3, the fourth colour, and
// deck 5 gives 1.
const char* deckColour(int deck) { return kDeckColours[(deck % 4 + 4) % 4]; }

// Built on the first call only; C++ initialises a function-local static once even with concurrent
// callers, and every call returns the same object.
const Layout& defaultLayout() {
    static const Layout layout = build();
    return layout;
}

// Each entry is an fnmatch pattern with the reason those node ids are left out; unplacedReason
// takes the first match, so the order decides the reason where patterns overlap.
const std::vector<Unplaced>& unplacedNodes() {
    // Left out: what a 1280 x 720 screen with four decks has no room for, and what
    // other kinds of skins (two title bars, dialogs, tabs) place.
    static const char* const kNoRoomDeck = "no room in a quarter-screen deck panel";
    static const char* const kNoRoomMixer = "no room in the four-channel mixer";
    static const char* const kNoRoomSampler = "no room in the sampler pads; their hints and menus cover it";
    // "deck_edit_bpm_[!t]*" rejects names whose next character is t, so deck_edit_bpm_tapbeat
    // falls past it to its own entry near the end with a different reason; likewise
    // "deck_fx_name?" precedes the wider "deck_fx_*", so deck_fx_name1 gets the slot-name reason.
    static const std::vector<Unplaced> table = {
        {"minimize2", "second window-button set of skins with two title bars"},
        {"maximize2", "second window-button set of skins with two title bars"},
        {"close2", "second window-button set of skins with two title bars"},
        {"about2", "second about button of skins with two title bars"},
        {"cfg2", "second set-up button of skins with two title bars"},
        {"special_dialog_*", "belongs to the dialog windows, which this skin leaves to the program"},
        {"tz_playlist", "the karaoke list of karaoke skins; the track list filters karaoke tracks"},
        {"deck_fx_name?", "effect slot names: the effect units' drop-downs show the chosen effects"},
        {"deck_fx_*", "one control per built-in effect; this layout uses the two effect units per deck"},
        {"label_autopan", "per-effect label; this layout uses the two effect units per deck"},
        {"label_flanger", "per-effect label; this layout uses the two effect units per deck"},
        {"label_phaser", "per-effect label; this layout uses the two effect units per deck"},
        {"label_reverb", "per-effect label; this layout uses the two effect units per deck"},
        {"label_echo", "per-effect label; this layout uses the two effect units per deck"},
        {"label_delay", "per-effect label; this layout uses the two effect units per deck"},
        {"label_beatwaw", "per-effect label; this layout uses the two effect units per deck"},
        {"deck_waveform", "a touch area laid over waveforms; this layout's sound displays take the mouse themselves"},
        {"track_info_*", "the track information panel of larger skins; the info window shows it"},
        {"deck_video", "per-deck video windows of video skins; this layout shows the mix in the preview"},
        {"deck_songname", "artist and title are shown on two lines instead"},
        {"deck_elapsed2", "second time display of skins with two layouts per deck"},
        {"deck_remained2", "second time display of skins with two layouts per deck"},
        {"deck_sync2", "second sync button of two-deck skins"},
        {"deck_sync_to_a", "sync to a fixed deck belongs to two-deck skins"},
        {"deck_sync_to_b", "sync to a fixed deck belongs to two-deck skins"},
        {"deck_edit_bpm", "tempo editing strip of larger skins; no room in a quarter-screen deck panel"},
        {"deck_edit_bpm_[!t]*", "tempo editing strip of larger skins; no room in a quarter-screen deck panel"},
        {"label_editbpm", "tempo editing strip of larger skins; no room in a quarter-screen deck panel"},
        {"deck_loop1*", "saved loops: no room in a quarter-screen deck panel"},
        {"deck_loop2*", "saved loops: no room in a quarter-screen deck panel"},
        {"deck_loop3*", "saved loops: no room in a quarter-screen deck panel"},
        {"deck_loop4*", "saved loops: no room in a quarter-screen deck panel"},
        {"deck_loop5*", "saved loops: no room in a quarter-screen deck panel"},
        {"deck_cue1*", "cue names: no room beside ten cue buttons"},
        {"deck_cue2_label", "cue names: no room beside ten cue buttons"},
        {"deck_cue3_label", "cue names: no room beside ten cue buttons"},
        {"deck_cue4_label", "cue names: no room beside ten cue buttons"},
        {"deck_cue5_label", "cue names: no room beside ten cue buttons"},
        {"deck_cue6_label", "cue names: no room beside ten cue buttons"},
        {"deck_cue7_label", "cue names: no room beside ten cue buttons"},
        {"deck_cue8_label", "cue names: no room beside ten cue buttons"},
        {"deck_cue9_label", "cue names: no room beside ten cue buttons"},
        {"deck_cue_in_label", "cue names: no room beside ten cue buttons"},
        {"deck_cue_out_label", "cue names: no room beside ten cue buttons"},
        {"deck_clearcue*", "clearing single cue points: no room beside ten cue buttons"},
        {"deck_cue_play", kNoRoomDeck},
        {"deck_loop_mode", kNoRoomDeck},
        {"deck_loop_out_or_reloop", "the loop out and reloop buttons are placed separately"},
        {"deck_loop_song", kNoRoomDeck},
        {"deck_slow_bpm", kNoRoomDeck},
        {"deck_scratch", kNoRoomDeck},
        {"deck_rev", kNoRoomDeck},
        {"deck_fwd", kNoRoomDeck},
        {"deck_pitch_key*", kNoRoomDeck},
        {"deck_audio_fx_*", kNoRoomDeck},
        {"deck_padfx_choose_p*", kNoRoomDeck},
        {"deck_fx1_prev", kNoRoomDeck},
        {"deck_fx1_next", kNoRoomDeck},
        {"deck_fx2_prev", kNoRoomDeck},
        {"deck_fx2_next", kNoRoomDeck},
        {"deck_fx1_choose_p*", kNoRoomDeck},
        {"deck_fx2_choose_p*", kNoRoomDeck},
        {"deck_fx1_label", "the effect unit's drop-down shows the effect's name"},
        {"deck_fx2_label", "the effect unit's drop-down shows the effect's name"},
        {"deck_fx1_*_val", "effect knob values: no room beside the effect knobs"},
        {"deck_fx2_*_val", "effect knob values: no room beside the effect knobs"},
        {"deck_eq_*_val", kNoRoomMixer},
        {"deck_gain_val", kNoRoomMixer},
        {"deck_cutoff", kNoRoomMixer},
        {"deck_boost", kNoRoomMixer},
        {"dropdown_send_loop_to*", kNoRoomDeck},
        {"dropdown_seq*", "sequencer choices of skins with a sequencer"},
        {"sampler_magic_loop", kNoRoomDeck},
        {"label_loop", kNoRoomDeck},
        {"label_sync", kNoRoomDeck},
        {"label_cue_points", kNoRoomDeck},
        {"label_cuepoints", kNoRoomDeck},
        {"label_pitchbend", kNoRoomDeck},
        {"label_effects", kNoRoomDeck},
        {"label_keylock", kNoRoomDeck},
        {"label_skipbeat", kNoRoomDeck},
        {"label_analogin", kNoRoomDeck},
        {"label_reverse", kNoRoomDeck},
        {"label_brake", kNoRoomDeck},
        {"label_deck", "the deck number is painted in the panel's badge"},
        {"label_equalizer", kNoRoomMixer},
        {"label_eqlow2", "second equaliser labels of skins with two equaliser rows"},
        {"label_eqmid2", "second equaliser labels of skins with two equaliser rows"},
        {"label_eqhigh2", "second equaliser labels of skins with two equaliser rows"},
        {"mic_*_val", "microphone values: no room in the narrow microphone strip"},
        {"label_*_mic", "no room for labels in the narrow microphone strip"},
        {"label_microphone", "the microphone strip's title is painted"},
        {"fx_master_*", "master and sampler effect chains of skins with an effect rack"},
        {"fx_samples_sel", "master and sampler effect chains of skins with an effect rack"},
        {"master_gain_val", kNoRoomMixer},
        {"monitor_gain_val", kNoRoomMixer},
        {"monitor_gain2", "second headphone gain of skins with two headphone sections"},
        {"pfl_mix_val", kNoRoomMixer},
        {"cf_curve*", "the crossfader curve is edited in the curve editor"},
        {"cf_audio", "separate audio crossfader of video skins; this layout has one crossfader"},
        {"cf_video_alt", "second video crossfader of video skins"},
        {"cue_pgm_mix", kNoRoomMixer},
        {"phones_split", kNoRoomMixer},
        {"label_gain_master", kNoRoomMixer},
        {"label_gain_monitor", kNoRoomMixer},
        {"label_master_monitor", kNoRoomMixer},
        {"label_pfl_mix", kNoRoomMixer},
        {"label_cf_curve", "the crossfader curve is edited in the curve editor"},
        {"label_volume_a", kNoRoomMixer},
        {"lock_crossfaders_alt", "second crossfader lock of skins with two crossfaders"},
        {"vm_cpu2", "second processor meter of skins with two title bars"},
        {"dropdown_pitch_range", "no room in the title bar or the deck panels"},
        {"dropdown_sampler*", kNoRoomSampler},
        {"sampler?_*_val", kNoRoomSampler},
        {"label_sampler", "the sampler panel's title is painted"},
        {"label_preview", kNoRoomDeck},
        {"label_random", "the random button carries its name"},
        {"label_automix", "the automix panel's title is painted"},
        {"label_learn", "the learn button carries its name"},
        {"label_rec", "the record button carries its name"},
        {"label_cf_curve", "the crossfader curve is edited in the curve editor"},
        {"insert_all", "no room in the track list's tool row"},
        {"playlist_sel", "list choice of skins without a browser tree"},
        {"insert", "the program gives this button no action"},
        {"list_edit", "the program gives this button no action"},
        {"autodj_less", "the program gives this button no action"},
        {"autodj_more", "the program gives this button no action"},
        {"sync_lock", "the program gives this button no action"},
        {"deck_mute", "the program gives this button no action"},
        {"deck_in_master", "the program gives this button no action"},
        {"deck_edit_bpm_tapbeat", "the program gives this button no action"},
    };
    return table;
}

// A linear scan of the whole table on each call; with flags 0, '*' and '?' also match '/' and a
// leading '.'.
const char* unplacedReason(const std::string& name) {
    for (const Unplaced& u : unplacedNodes())
        if (fnmatch(u.pattern, name.c_str(), 0) == 0) return u.reason;
    // nullptr means the name matches no entry, so it is neither placed by this reason table nor
    // listed as left out.
    return nullptr;
}

}  // namespace skingen
