// Cairo and Pango drawing of the default skin's looks.
#include "tools/skingen/SkinPainter.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace skingen {
namespace {

// Components are fractions of one, the range cairo_set_source_rgba takes; a default-made Rgba is
// opaque black because only alpha starts at 1.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

// Reads up to four two-digit hex pairs after the first character; any pair the string lacks keeps
// its start value, so alpha is opaque unless a fourth pair is present. Example: "#FF8000" has
// length 7, so pairs 0 to 2 pass the test 3 + 2i <= 7 and pair 3 would need length 9, leaving
// alpha at 255.
Rgba hex(const char* text) {
    Rgba c;
    unsigned v[4] = {0, 0, 0, 255};
    const size_t n = std::char_traits<char>::length(text);
    // "#RRGGBB" or "#RRGGBBAA": the pairs that are there.
    for (size_t i = 0; i < 4 && 3 + 2 * i <= n; ++i) {
        // Copying the pair into a terminated three-byte buffer makes strtoul stop after two digits
        // instead of reading on into the next pair.
        char pair[3] = {text[1 + 2 * i], text[2 + 2 * i], 0};
        // strtoul reads digits until the first character that is not hex, so a pair that starts
        // with a non-hex character becomes 0 for that channel.
        v[i] = unsigned(std::strtoul(pair, nullptr, 16));
    }
    // Dividing by 255 maps each byte onto 0..1, e.g. 128 becomes about 0.502.
    c.r = v[0] / 255.0;
    c.g = v[1] / 255.0;
    c.b = v[2] / 255.0;
    c.a = v[3] / 255.0;
    return c;
}

// Blends each channel, alpha included, in a straight line: t = 0 gives a and t = 1 gives b.
// Example: red 0.2 mixed toward 1.0 at t = 0.25 gives 0.2 + 0.8 * 0.25 = 0.4.
Rgba mix(Rgba a, Rgba b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// The colour stays cairo's source for every later fill and stroke until the next set or
// cairo_set_source.
void set(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Night palette.
const Rgba kBackground = hex("#080B10");
// Each palette entry is parsed by hex while this file's statics are initialised, so hex must not
// depend on anything set up later.
const Rgba kPanel = hex("#10151E");
const Rgba kPanelEdge = hex("#1E2635");
const Rgba kFace = hex("#1A2130");
const Rgba kFaceEdge = hex("#2A3446");
const Rgba kInset = hex("#05070B");
const Rgba kInsetEdge = hex("#1A2230");
const Rgba kText = hex("#D5DEEA");
const Rgba kDim = hex("#8896AB");
const Rgba kUnlit = hex("#1B2332");
const Rgba kWhite = hex("#FFFFFF");

// Chooses the colour a control shows when lit; every painter that takes a lit colour gets it from
// here through paintLook.
Rgba toneColour(Tone tone, int accent) {
    switch (tone) {
        case Tone::Play: return hex("#3DDC84");
        case Tone::Cue: return hex("#FFB02E");
        case Tone::Danger: return hex("#FF4D5E");
        case Tone::Window: return hex("#8896AB");
        // A negative accent is clamped to 0, so deckColour is never called with a negative index
        // from here.
        case Tone::Accent: return hex(deckColour(accent < 0 ? 0 : accent));
        case Tone::Normal: break;
    }
    // Reached for Tone::Normal and for any tone value the switch does not list.
    return hex("#2EC4FF");
}

// Adds one closed sub-path of four quarter arcs, clockwise from the top-right corner; the caller
// fills or strokes it.
void roundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // The radius is clamped to half the shorter side so opposite arcs cannot overlap. Example: w =
    // 10, h = 4, r = 3 gives r = 2, so both short ends become half circles.
    r = std::min({r, w / 2, h / 2});
    // Starting a new sub-path keeps cairo_arc from drawing a line from any current point to the
    // first arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void box(cairo_t* cr, const Rect& r, Rgba fill, Rgba edge, double radius) {
    // Insetting by half a unit and shrinking by one puts the 1-wide stroke on pixel centres inside
    // r, so the edge is not smeared across two pixels or drawn outside the rectangle.
    roundRect(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1, radius);
    set(cr, fill);
    // fill_preserve keeps the path, so the same outline is stroked with the edge colour.
    cairo_fill_preserve(cr);
    set(cr, edge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// Text centred in the rectangle (align -1 left, 0 centre, 1 right), shrunk to fit.
void text(cairo_t* cr, const std::string& s, const Rect& r, double size, Rgba colour, bool bold, int align = 0,
          double dy = 0) {
    // An empty caption returns before any Pango object is made.
    if (s.empty()) return;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "DejaVu Sans");
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_text(layout, s.c_str(), -1);
    int w = 0, h = 0;
    // Shrinks the font half a unit at a time until the logical width fits in r.w - 2 or the size
    // reaches 5, whichever comes first; starting at 10 this measures at most 11 times, and text
    // too wide even at 5 is drawn overflowing.
    for (;;) {
        // The absolute size is in user-space units; Pango takes it in fixed-point units, hence the
        // multiplication by PANGO_SCALE.
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        PangoRectangle ink, logical;
        pango_layout_get_extents(layout, &ink, &logical);
        // Integer division drops the fractional part of the Pango extent.
        w = logical.width / PANGO_SCALE;
        h = logical.height / PANGO_SCALE;
        if (w <= r.w - 2 || size <= 5) break;
        size -= 0.5;
    }
    // Centred by default; align -1 or 1 replaces it with a 2-unit margin on the left or right.
    double x = r.x + (r.w - w) / 2.0;
    if (align < 0) x = r.x + 2;
    if (align > 0) x = r.x + r.w - w - 2;
    // Centres on the logical height; dy pushes the text down, e.g. 1 for pressed buttons.
    const double y = r.y + (r.h - h) / 2.0 + dy;
    set(cr, colour);
    // Pango draws the layout with its top-left corner at the current point.
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    // The font description and layout are made afresh on each call and released here after
    // drawing.
    pango_font_description_free(font);
    g_object_unref(layout);
}

// ---- looks ----

void paintButton(cairo_t* cr, const Rect& r, Tone tone, int accent, State state, const std::string& caption) {
    // The lit colour colours the edge and ink in the pressed, hover and selected states below.
    const Rgba lit = toneColour(tone, accent);
    // Normal and Window captions use the plain dim colour; every other tone gets dim moved 45%
    // toward the tone's colour.
    Rgba face = kFace, edge = kFaceEdge, ink = tone == Tone::Normal || tone == Tone::Window ? kDim : mix(kDim, lit, 0.45);
    double dy = 0;
    // Up and any state not listed keep the defaults set above; the two pressed states also shift
    // the caption down one unit.
    switch (state) {
        case State::Over:
            face = mix(kFace, kWhite, 0.07);
            edge = mix(kFaceEdge, lit, 0.5);
            ink = kText;
            break;
        case State::Down:
            face = mix(kFace, kBackground, 0.5);
            edge = lit;
            ink = lit;
            dy = 1;
            break;
        case State::Sel:
            face = mix(kFace, lit, 0.55);
            edge = lit;
            // A dark ink is used because the selected face is mostly the lit colour.
            ink = hex("#0A0D12");
            break;
        case State::OverSel:
            face = mix(kFace, lit, 0.75);
            edge = mix(lit, kWhite, 0.4);
            ink = hex("#0A0D12");
            break;
        case State::DownSel:
            face = mix(kFace, lit, 0.4);
            edge = lit;
            ink = kWhite;
            dy = 1;
            break;
        default: break;
    }
    // Window keys at rest take the panel colour, so they sit flush with the panel behind them.
    if (tone == Tone::Window && state == State::Up) face = kPanel;
    box(cr, r, face, edge, 2.5);
    // A faint top highlight gives the key some depth.
    if (state != State::Down && state != State::DownSel) {
        // The highlight line sits at y + 1.5, the pixel centre just inside the 1-wide edge drawn
        // by box.
        cairo_set_line_width(cr, 1);
        set(cr, mix(face, kWhite, 0.12));
        cairo_move_to(cr, r.x + 2.5, r.y + 1.5);
        cairo_line_to(cr, r.x + r.w - 2.5, r.y + 1.5);
        cairo_stroke(cr);
    }
    // The caption is 62% of the key's height, capped at 10; a 12-tall key gets 7.44, a 20-tall key
    // gets 10.
    const double size = std::min(10.0, r.h * 0.62);
    // Captions are bold for Play and Cue keys and for any key at least 18 units tall.
    text(cr, caption, r, size, ink, tone == Tone::Play || tone == Tone::Cue || r.h >= 18, 0, dy);
}

// Gives the centre of r and half its shorter side, so a non-square rectangle gets the largest
// circle that fits inside it.
void knobGeometry(const Rect& r, double* cx, double* cy, double* radius) {
    *cx = r.x + r.w / 2.0;
    *cy = r.y + r.h / 2.0;
    *radius = std::min(r.w, r.h) / 2.0;
}

// The arc of a 270-degree knob, from down-left over the top to down-right.
void knobArc(cairo_t* cr, double cx, double cy, double radius) {
    // Cairo's y axis points down, so 135 degrees is down-left; the arc runs clockwise over the top
    // to 405 degrees, which is 45 degrees (down-right), a span of 270 degrees.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius, 135 * M_PI / 180, 405 * M_PI / 180);
}

// The lit state paints only a full 3-wide ring; the other states paint the unlit 270-degree track
// and a shaded body with an outline.
void paintKnob(cairo_t* cr, const Rect& r, State state, Rgba lit) {
    double cx, cy, R;
    knobGeometry(r, &cx, &cy, &R);
    // A 3-wide stroke reaches 1.5 units either side, so a ring at R - 2 ends half a unit inside R.
    const double ringR = R - 2;
    if (state == State::Lit) {
        // The whole ring lit; the node shows the part up to its value.
        cairo_set_line_width(cr, 3);
        set(cr, lit);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, ringR, 0, 2 * M_PI);
        cairo_stroke(cr);
        return;
    }
    cairo_set_line_width(cr, 3);
    set(cr, kUnlit);
    knobArc(cr, cx, cy, ringR);
    cairo_stroke(cr);
    // The gradient spans the knob's full diameter from top to bottom, lighter at the top.
    cairo_pattern_t* body = cairo_pattern_create_linear(cx, cy - R, cx, cy + R);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.17, 0.20, 0.27);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.07, 0.09, 0.12);
    cairo_new_sub_path(cr);
    // The body, at R - 5, stays clear of the track, whose inner edge is at R - 3.5.
    cairo_arc(cr, cx, cy, R - 5, 0, 2 * M_PI);
    cairo_set_source(cr, body);
    cairo_fill_preserve(cr);
    // cairo_set_source takes its own reference, and the fill that needs the pattern is already
    // done.
    cairo_pattern_destroy(body);
    set(cr, kFaceEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// Thumb states draw the thumb with a line across it; other states draw the slot, and the lit state
// fills only the slot with the lit colour.
void paintSlider(cairo_t* cr, const Rect& r, Look look, State state, Rgba lit) {
    const bool horizontal = look == Look::HSlider;
    if (state == State::Thumb || state == State::ThumbOver) {
        const Rgba face = state == State::ThumbOver ? mix(kFace, kWhite, 0.25) : mix(kFace, kWhite, 0.12);
        box(cr, r, face, state == State::ThumbOver ? lit : hex("#3A4862"), 2);
        cairo_set_line_width(cr, 1.5);
        set(cr, state == State::ThumbOver ? lit : kText);
        // The line runs across the direction of travel: vertical on a horizontal slider,
        // horizontal on a fader.
        if (horizontal) {
            cairo_move_to(cr, r.x + r.w / 2.0, r.y + 2);
            cairo_line_to(cr, r.x + r.w / 2.0, r.y + r.h - 2);
        } else {
            cairo_move_to(cr, r.x + 2, r.y + r.h / 2.0);
            cairo_line_to(cr, r.x + r.w - 2, r.y + r.h / 2.0);
        }
        cairo_stroke(cr);
        return;
    }
    // The slot along the middle; lit it shows the travelled part.
    const double t = std::max(2.0, std::min(r.w, r.h) / 4.0);
    // The slot is a quarter of the short side thick, at least 2, inset 2 at both ends and centred
    // across. Example: a horizontal 100 x 16 rectangle gives t = 4 and a slot at y + 6, 96 long
    // and 4 thick.
    Rect slot = horizontal ? Rect{r.x + 2, int(r.y + r.h / 2.0 - t / 2), r.w - 4, int(t)}
                           : Rect{int(r.x + r.w / 2.0 - t / 2), r.y + 2, int(t), r.h - 4};
    // The lit slot returns straight after its fill: no scale marks and no edge.
    if (state == State::Lit) {
        roundRect(cr, slot.x, slot.y, slot.w, slot.h, 1);
        set(cr, lit);
        cairo_fill(cr);
        return;
    }
    // Scale marks are only drawn when the short side is at least 14.
    if (std::min(r.w, r.h) >= 14) {
        // Scale marks beside the slot.
        set(cr, kPanelEdge);
        cairo_set_line_width(cr, 1);
        const int marks = 10;
        // Eleven marks, k from 0 to 10, spread evenly between 4 units in from each end; horizontal
        // sliders mark only the top edge, faders both sides.
        for (int k = 0; k <= marks; ++k) {
            if (horizontal) {
                const double x = r.x + 4 + (r.w - 8) * k / double(marks);
                cairo_move_to(cr, x, r.y + 1);
                cairo_line_to(cr, x, r.y + 4);
            } else {
                const double y = r.y + 4 + (r.h - 8) * k / double(marks);
                cairo_move_to(cr, r.x + 1, y);
                cairo_line_to(cr, r.x + 4, y);
                cairo_move_to(cr, r.x + r.w - 4, y);
                cairo_line_to(cr, r.x + r.w - 1, y);
            }
        }
        // One stroke draws every mark, since each move_to starts a separate segment.
        cairo_stroke(cr);
    }
    roundRect(cr, slot.x, slot.y, slot.w, slot.h, 1);
    set(cr, kInset);
    cairo_fill_preserve(cr);
    set(cr, kInsetEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// Level colour along a meter: green, then yellow, then red at the end.
Rgba levelColour(double t) {
    // Bands: t below 0.6, below 0.85, and the rest; exactly 0.6 falls into the second band.
    if (t < 0.6) return hex("#3DDC84");
    if (t < 0.85) return hex("#F5D547");
    return hex("#FF4D5E");
}

// Wider than tall means horizontal; a square meter is drawn vertical and filled from the bottom.
void paintMeter(cairo_t* cr, const Rect& r, State state) {
    const bool horizontal = r.w > r.h;
    const int length = horizontal ? r.w : r.h;
    // Segments are 3 long at a 4-unit pitch and only whole ones are drawn. Example: length 10
    // gives segments at 0 and 4; the one at 8 would need 11.
    for (int p = 0; p + 3 <= length; p += 4) {
        // The colour is sampled at the segment's middle, p + 1.5, as a fraction of the length.
        const double t = (p + 1.5) / length;
        set(cr, state == State::Lit ? levelColour(t) : kUnlit);
        // Vertical meters count p from the bottom edge upward.
        if (horizontal)
            cairo_rectangle(cr, r.x + p, r.y, 3, r.h);
        else
            cairo_rectangle(cr, r.x, r.y + r.h - p - 3, r.w, 3);
        cairo_fill(cr);
    }
}

// The ring is a third of the radius thick, at least 2, centred so its outer edge lies half a unit
// inside R. Example: R = 12 gives t = 4 and a stroke centred at 9.5, spanning 7.5 to 11.5.
void paintRing(cairo_t* cr, const Rect& r, State state, Rgba lit) {
    double cx, cy, R;
    knobGeometry(r, &cx, &cy, &R);
    const double t = std::max(2.0, R / 3);
    cairo_set_line_width(cr, t);
    set(cr, state == State::Lit ? lit : kUnlit);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, R - t / 2 - 0.5, 0, 2 * M_PI);
    cairo_stroke(cr);
}

void paintWheel(cairo_t* cr, const Rect& r, State state, Rgba lit) {
    double cx, cy, R;
    knobGeometry(r, &cx, &cy, &R);
    // Any state other than Platter and Cover paints only the fixed base disc.
    if (state != State::Platter && state != State::Cover) {
        // The fixed base under the turning platter.
        set(cr, hex("#0B0F16"));
        cairo_arc(cr, cx, cy, R - 1, 0, 2 * M_PI);
        cairo_fill(cr);
        return;
    }
    // The cover (or the default label) lies under the platter and shows through
    // its centre, so the platter is a ring.
    const double hole = R * 0.40;
    // The cover disc, at 0.46 R, is larger than the platter's hole of 0.40 R, so it reaches under
    // the platter's inner edge.
    if (state == State::Cover) {
        set(cr, hex("#1B2A3E"));
        cairo_arc(cr, cx, cy, R * 0.46, 0, 2 * M_PI);
        cairo_fill(cr);
        set(cr, lit);
        cairo_set_line_width(cr, 1);
        cairo_arc(cr, cx, cy, R * 0.46 - 1.5, 0, 2 * M_PI);
        cairo_stroke(cr);
        // The label box is 0.8 R wide and 0.26 R tall, starting 0.24 R above the centre, with text
        // at 0.16 R before any shrinking.
        text(cr, "QOVA", {int(cx - R * 0.4), int(cy - R * 0.24), int(R * 0.8), int(R * 0.26)}, R * 0.16, kText, true);
        set(cr, kBackground);
        // A dot of radius 2 marks the centre.
        cairo_arc(cr, cx, cy, 2, 0, 2 * M_PI);
        cairo_fill(cr);
        return;
    }
    // The radial gradient runs from a small circle 0.3 R above the centre out to the rim, so the
    // disc is lightest above its middle.
    cairo_pattern_t* disc = cairo_pattern_create_radial(cx, cy - R * 0.3, R * 0.1, cx, cy, R);
    cairo_pattern_add_color_stop_rgb(disc, 0, 0.16, 0.19, 0.25);
    cairo_pattern_add_color_stop_rgb(disc, 1, 0.06, 0.08, 0.11);
    // Even-odd filling lets the inner circle cut the hole out of the outer disc.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_arc(cr, cx, cy, R - 1, 0, 2 * M_PI);
    // A new sub-path keeps a line from joining the outer circle to the inner one.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, hole, 0, 2 * M_PI);
    cairo_set_source(cr, disc);
    cairo_fill(cr);
    // Winding, cairo's default, is restored because later looks fill with the same context.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_pattern_destroy(disc);
    // Grooves.
    cairo_set_line_width(cr, 0.6);
    // Grooves lie every 3 units from 3 outside the hole while below R - 4. Example: R = 40 gives
    // hole 16 and grooves at 19, 22, 25, 28, 31 and 34.
    for (double g = hole + 3; g < R - 4; g += 3) {
        set(cr, Rgba{1, 1, 1, 0.05});
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, g, 0, 2 * M_PI);
        cairo_stroke(cr);
    }
    set(cr, kFaceEdge);
    cairo_set_line_width(cr, 1.5);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, R - 1.5, 0, 2 * M_PI);
    cairo_stroke(cr);
    // The marker that shows the platter turning.
    set(cr, lit);
    cairo_set_line_width(cr, 3);
    // The marker stands at the top, from 3 inside the rim to 3 outside the hole.
    cairo_move_to(cr, cx, cy - R + 3);
    cairo_line_to(cr, cx, cy - hole - 3);
    cairo_stroke(cr);
    set(cr, kFaceEdge);
    cairo_set_line_width(cr, 1);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, hole, 0, 2 * M_PI);
    cairo_stroke(cr);
}

void paintLamps(cairo_t* cr, const Rect& r, State state, Rgba lit) {
    const int n = 4;
    // Four equal cells, each inset 1 on every side; r.w = 40 gives cells 10 wide with lamps 8
    // wide.
    const double w = r.w / double(n);
    for (int k = 0; k < n; ++k) {
        roundRect(cr, r.x + k * w + 1, r.y + 1, w - 2, r.h - 2, 1.5);
        set(cr, state == State::Lit ? (k == 0 ? kWhite : lit) : kUnlit);
        cairo_fill(cr);
    }
}

void paintBeatDiff(cairo_t* cr, const Rect& r, State state, Rgba lit) {
    // The bar is inset 1 at the sides and 2 at top and bottom; unlit, a 1-wide line is added at
    // the centre over the full height.
    roundRect(cr, r.x + 1, r.y + 2, r.w - 2, r.h - 4, 1);
    set(cr, state == State::Lit ? lit : kUnlit);
    cairo_fill(cr);
    if (state != State::Lit) {
        set(cr, kDim);
        cairo_rectangle(cr, r.x + r.w / 2.0 - 0.5, r.y, 1, r.h);
        cairo_fill(cr);
    }
}

void paintPad(cairo_t* cr, const Rect& r, State state, Rgba lit) {
    // Cursor states draw a ring of radius w / 2 - 1 with a dot of radius 2 at its centre; other
    // states draw the inset pad with a grid.
    if (state == State::Cursor || state == State::CursorOver) {
        const double cx = r.x + r.w / 2.0, cy = r.y + r.h / 2.0;
        set(cr, state == State::CursorOver ? kWhite : lit);
        cairo_arc(cr, cx, cy, r.w / 2.0 - 1, 0, 2 * M_PI);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
        // The stroke above clears the path, so this arc starts a fresh path for the dot.
        cairo_arc(cr, cx, cy, 2, 0, 2 * M_PI);
        cairo_fill(cr);
        return;
    }
    box(cr, r, kInset, kInsetEdge, 2);
    set(cr, kUnlit);
    cairo_set_line_width(cr, 1);
    // Three lines each way, at the quarters of the width and height, all drawn by the single
    // stroke after the loop.
    for (int k = 1; k < 4; ++k) {
        cairo_move_to(cr, r.x + r.w * k / 4.0, r.y + 2);
        cairo_line_to(cr, r.x + r.w * k / 4.0, r.y + r.h - 2);
        cairo_move_to(cr, r.x + 2, r.y + r.h * k / 4.0);
        cairo_line_to(cr, r.x + r.w - 2, r.y + r.h * k / 4.0);
    }
    cairo_stroke(cr);
}

// The browser's entry icons, 14 units square every 16 units: 1 database, 2 special
// lists, 3 other lists, 4 history, 5 search, 6 user lists, 7 music library, 8
// favourites, 9 folder, 10 open folder, 11 closed folder, 12 streaming service.
void paintIcons(cairo_t* cr, const Rect& r) {
    const Rgba ink = hex("#9FB3CC"), accent = hex("#2EC4FF");
    cairo_set_line_width(cr, 1.2);
    // Icon k sits at 16 k, so the first 16-unit cell is left empty; the loop stops when a 14-wide
    // icon no longer fits. Example: r.w = 200 gives icons 1 to 11, since icon 12 would need 206.
    for (int k = 1; k * 16 + 14 <= r.w; ++k) {
        const double x = r.x + k * 16, y = r.y, c = 7;
        // Save and translate let each icon draw in its own 0..14 coordinates; the restore at the
        // end drops the translation and colour again.
        cairo_save(cr);
        cairo_translate(cr, x, y);
        set(cr, ink);
        switch (k) {
            case 1:  // database: a stack of discs
                for (int d = 0; d < 3; ++d) {
                    // The vertical scale wraps only the arc; stroking after the restore keeps the
                    // line width even rather than squashed.
                    cairo_save(cr);
                    cairo_translate(cr, c, 3.5 + d * 3.5);
                    cairo_scale(cr, 1, 0.4);
                    cairo_arc(cr, 0, 0, 5, 0, 2 * M_PI);
                    cairo_restore(cr);
                    cairo_stroke(cr);
                }
                break;
            case 2:  // special lists: a star
                set(cr, accent);
                // Ten points 36 degrees apart, starting straight up, alternate between radius 6
                // and 2.6.
                for (int p = 0; p < 10; ++p) {
                    const double a = -M_PI / 2 + p * M_PI / 5, rr = p % 2 ? 2.6 : 6;
                    if (p == 0) cairo_move_to(cr, c + rr * std::cos(a), c + rr * std::sin(a));
                    else cairo_line_to(cr, c + rr * std::cos(a), c + rr * std::sin(a));
                }
                cairo_close_path(cr);
                cairo_fill(cr);
                break;
            case 4:  // history: a clock
                cairo_arc(cr, c, c, 5.5, 0, 2 * M_PI);
                cairo_move_to(cr, c, c);
                cairo_line_to(cr, c, c - 3.5);
                cairo_move_to(cr, c, c);
                cairo_line_to(cr, c + 2.5, c);
                cairo_stroke(cr);
                break;
            case 5:  // search: a magnifier
                cairo_arc(cr, 6, 6, 3.8, 0, 2 * M_PI);
                cairo_move_to(cr, 8.8, 8.8);
                cairo_line_to(cr, 12.5, 12.5);
                cairo_stroke(cr);
                break;
            case 7:  // music library: a note
                cairo_arc(cr, 5, 10.5, 2.2, 0, 2 * M_PI);
                cairo_fill(cr);
                cairo_move_to(cr, 7, 10.5);
                cairo_line_to(cr, 7, 2.5);
                cairo_line_to(cr, 11, 4);
                cairo_stroke(cr);
                break;
            case 8:  // favourites: a heart
                set(cr, hex("#FF6B7D"));
                cairo_move_to(cr, c, 12);
                // The two curves mirror each other around x = 7, meeting at the bottom point and
                // the dip at the top.
                cairo_curve_to(cr, 1, 7, 2, 1.5, c, 4.5);
                cairo_curve_to(cr, 12, 1.5, 13, 7, c, 12);
                cairo_fill(cr);
                break;
            case 9:
            case 10:
            case 11: {  // folders: plain, open, closed with more inside
                set(cr, hex("#E8B44C"));
                cairo_move_to(cr, 1.5, 3);
                cairo_line_to(cr, 5.5, 3);
                cairo_line_to(cr, 7, 4.5);
                cairo_line_to(cr, 12.5, 4.5);
                cairo_line_to(cr, 12.5, 11.5);
                cairo_line_to(cr, 1.5, 11.5);
                cairo_close_path(cr);
                // The open folder strokes the back outline and then fills a front flap slanted at
                // its right side.
                if (k == 10) {
                    cairo_stroke(cr);
                    cairo_move_to(cr, 3, 7);
                    cairo_line_to(cr, 14, 7);
                    cairo_line_to(cr, 12.5, 11.5);
                    cairo_line_to(cr, 1.5, 11.5);
                    cairo_close_path(cr);
                }
                cairo_fill(cr);
                // The closed folder gets a small dark cross drawn from two rectangles over its
                // face.
                if (k == 11) {
                    set(cr, hex("#0B0F16"));
                    cairo_rectangle(cr, 5.5, 7, 3, 1.2);
                    cairo_rectangle(cr, 6.4, 6.1, 1.2, 3);
                    cairo_fill(cr);
                }
                break;
            }
            case 12:  // streaming service: a cloud
                set(cr, accent);
                cairo_arc(cr, 5, 8.5, 3, 0, 2 * M_PI);
                cairo_arc(cr, 8.5, 6.5, 3.8, 0, 2 * M_PI);
                cairo_arc(cr, 11, 9, 2.5, 0, 2 * M_PI);
                cairo_fill(cr);
                // The rectangle fills the gap under the three circles and flattens the cloud's
                // base.
                cairo_rectangle(cr, 4, 8.5, 8, 3);
                cairo_fill(cr);
                break;
            // Cases 3 and 6, and any k above 12, land here; icon 6 has longer lines than icon 3.
            default:  // lists: lines with a bullet
                for (int l = 0; l < 3; ++l) {
                    cairo_rectangle(cr, 2, 3.5 + l * 3.5, 1.6, 1.6);
                    cairo_fill(cr);
                    cairo_rectangle(cr, 5, 3.8 + l * 3.5, k == 6 ? 7 : 5, 1.1);
                    cairo_fill(cr);
                }
                break;
        }
        cairo_restore(cr);
    }
}

void paintLook(cairo_t* cr, Look look, Tone tone, int accent, State state, const std::string& caption, const Rect& r) {
    // The lit colour is worked out once here, even for looks that do not use it.
    const Rgba lit = toneColour(tone, accent);
    switch (look) {
        case Look::Button: paintButton(cr, r, tone, accent, state, caption); break;
        case Look::Knob: paintKnob(cr, r, state, lit); break;
        case Look::Fader:
        case Look::HSlider: paintSlider(cr, r, look, state, lit); break;
        case Look::TextBox: box(cr, r, kInset, kInsetEdge, 2); break;
        case Look::Meter: paintMeter(cr, r, state); break;
        case Look::Wave:
            box(cr, r, kInset, kInsetEdge, 1);
            set(cr, kUnlit);
            // A 1-unit line across the middle, inset 1 from each side.
            cairo_rectangle(cr, r.x + 1, r.y + r.h / 2.0 - 0.5, r.w - 2, 1);
            cairo_fill(cr);
            break;
        case Look::Wheel: paintWheel(cr, r, state, lit); break;
        case Look::Ring: paintRing(cr, r, state, lit); break;
        case Look::BeatPos: paintLamps(cr, r, state, lit); break;
        case Look::BeatDiff: paintBeatDiff(cr, r, state, lit); break;
        case Look::Pad: paintPad(cr, r, state, lit); break;
        case Look::DropDown: {
            box(cr, r, kFace, kFaceEdge, 2);
            // The arrow sits 8 units from the right edge: a triangle 6 wide and 3.5 tall, pointing
            // down.
            const double ax = r.x + r.w - 8, ay = r.y + r.h / 2.0;
            set(cr, kDim);
            cairo_move_to(cr, ax - 3, ay - 1.5);
            cairo_line_to(cr, ax + 3, ay - 1.5);
            cairo_line_to(cr, ax, ay + 2);
            cairo_close_path(cr);
            cairo_fill(cr);
            break;
        }
        case Look::Edit: box(cr, r, kInset, hex("#2A4A62"), 3); break;
        case Look::List: box(cr, r, hex("#0B0F16"), kInsetEdge, 1); break;
        case Look::Video:
            box(cr, r, hex("#000000"), kInsetEdge, 1);
            text(cr, "NO VIDEO", r, 8, kUnlit, true);
            break;
        case Look::Curve: box(cr, r, kInset, kInsetEdge, 1); break;
        case Look::Art:
            box(cr, r, kFace, kFaceEdge, 2);
            // The glyph starts at 60% of the box height and is shrunk by text if too wide.
            text(cr, "\xE2\x99\xAA", r, r.h * 0.6, kDim, false);
            break;
        case Look::Icons: paintIcons(cr, r); break;
        // Labels and None draw nothing here.
        case Look::Label:
        case Look::None: break;
    }
}

// Boxed panels with a deck accent get a colour strip and an 18-unit badge holding the title; boxed
// panels without one get the title small at the top-left, at most 64 wide; unboxed panels draw
// only their title.
void paintPanel(cairo_t* cr, const Panel& p) {
    if (p.box) {
        box(cr, p.r, kPanel, kPanelEdge, 3);
        if (p.accent >= 0) {
            // The deck's colour along the top and its number in a badge.
            set(cr, hex(deckColour(p.accent)));
            cairo_rectangle(cr, p.r.x + 3, p.r.y + 0.5, p.r.w - 6, 1.5);
            cairo_fill(cr);
            const Rect badge{p.r.x + 2, p.r.y + 3, 18, 18};
            box(cr, badge, mix(kPanel, hex(deckColour(p.accent)), 0.25), hex(deckColour(p.accent)), 3);
            text(cr, p.title, badge, 12, hex(deckColour(p.accent)), true);
            return;
        }
        text(cr, p.title, {p.r.x + 4, p.r.y + 2, std::min(p.r.w - 8, 64), 12}, 8, kDim, true, -1);
        return;
    }
    const Rgba colour = p.accent >= 0 ? hex(deckColour(p.accent)) : kDim;
    const double size = std::min(12.0, p.r.h * 0.8);
    // Unboxed titles are left-aligned when wider than 80 and centred otherwise, sized min(12, 0.8
    // h); a 10-tall title gets 8.
    text(cr, p.title, p.r, size, colour, true, p.r.w > 80 ? -1 : 0);
}

}  // namespace

bool writeSkinImage(const Layout& layout, double scale, const std::string& pngPath, std::string* error) {
    // The pixel size is the atlas size times the scale, rounded; an atlas 1000 wide at scale 1.5
    // gives 1500 pixels.
    const int width = int(std::lround(layout.atlasWidth * scale));
    const int height = int(std::lround(layout.atlasHeight * scale));
    // A new ARGB32 surface starts fully transparent, so anything left unpainted stays transparent.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        if (error) *error = "cannot make a " + std::to_string(width) + " x " + std::to_string(height) + " image";
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    // Scaling here lets every painter work in layout units at any output size.
    cairo_scale(cr, scale, scale);

    // The screen: background, panels, every control in its up look.
    set(cr, kBackground);
    // Only the top kScreenHeight rows get the background; the sprites below are painted on the
    // transparent rest.
    cairo_rectangle(cr, 0, 0, layout.atlasWidth, kScreenHeight);
    cairo_fill(cr);
    // Panels go first so the controls are painted over them.
    for (const Panel& p : layout.panels) paintPanel(cr, p);
    for (const Element& e : layout.elements) {
        // Accent tone clamps a negative deck to 0; other tones pass the deck through and turn
        // every negative deck into -1.
        const int accent = e.tone == Tone::Accent ? std::max(0, e.deck) : (e.deck >= 0 ? e.deck : -1);
        paintLook(cr, e.look, e.tone, accent, State::Up, e.caption, e.r);
    }
    // The packed looks, on a transparent ground.
    for (const Sprite& s : layout.sprites) paintLook(cr, s.look, s.tone, s.accent, s.state, s.caption, s.r);

    // The context is destroyed and the surface flushed before writing, so all drawing has reached
    // the pixels.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, pngPath.c_str());
    // The surface is released whether or not the write worked.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        if (error) *error = "cannot write '" + pngPath + "': " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace skingen
