/*
 * A single-line text field holding UTF-16 text of at most kMaxLength units and a caret index. Keys
 * go through applyKey under textMutex, which edits by whole characters so a surrogate pair is
 * never split and then measures every caret position again in computeBoundaries; caret moves and
 * focus changes only set caret flags. The render thread's draw advances the blink timer, repaints
 * the canvas when text, caret or graphics changed, and records the strip position that getStrip
 * and the final drawRegion read. Up, Down, Enter, Escape and Tab are handed to onRelease instead
 * of editing.
 */
#include "gui_nodes/MvNodeEditText.h"

#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {
constexpr int kKeyLeft = 7169, kKeyRight = 7170, kKeyUp = 7171, kKeyDown = 7172, kKeyPageUp = 7173,
              kKeyPageDown = 7174, kKeyHome = 7175, kKeyEnd = 7176, kKeyEnter = 7177, kKeyEscape = 7178,
              kKeyTab = 7179, kKeyBackspace = 7180, kKeyDelete = 7181, kKeyInsert = 7182, kKeyF1 = 7269,
              kKeyF19 = 7287;

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A null text buffer reads as an empty string.
std::u16string units(const MvString& s) { return s.text ? std::u16string(s.text) : std::u16string(); }

// At most max units, not ending inside a surrogate pair.
std::u16string cutAtCharacter(std::u16string s, size_t max) {
    if (s.size() <= max) return s;
    size_t n = max;
    // Example: max 3 with a high surrogate at index 2 keeps 2 units, dropping the half pair rather
    // than leaving it alone.
    if (n > 0 && isHighSurrogate(s[n - 1])) --n;
    s.resize(n);
    return s;
}

// Codes that insert nothing: control characters (Ctrl with a letter is 1..26), the
// special keys outside the key table (Insert, F1..F19), and what is no character.
bool insertsNothing(int key) {
    return key < 32 || key == 127 || key == 7168 || key == kKeyInsert || (key >= kKeyF1 && key <= kKeyF19) ||
           (key >= 0xD800 && key <= 0xDFFF) || key > 0x10FFFF;
}
}  // namespace

float systemCaretBlinkPeriod() {
    // GTK is already loaded with the toolkit; looked up at run time so that the
    // library needs no GTK headers.
    static const float period = [] {
        using GetSettings = void* (*)();
        using ObjectGet = void (*)(void*, const char*, ...);
        auto getSettings = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
        auto objectGet = reinterpret_cast<ObjectGet>(dlsym(RTLD_DEFAULT, "g_object_get"));
        if (!getSettings || !objectGet) return 0.5f;
        void* settings = getSettings();
        if (!settings) return 0.5f;
        int blink = 1, cycle = 0;
        objectGet(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &cycle, nullptr);
        if (!blink || cycle <= 0) return 0.5f;
        // Example: a cycle of 1200 ms gives 0.6 s for each on or off phase.
        return float(cycle) / 2000.0f;  // the setting is a whole on-and-off cycle in ms
    }();
    return period;
}

MvNodeEditText::MvNodeEditText(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck,
                               int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {
    // draw flips the caret each time this many seconds have passed.
    blinkPeriod_ = systemCaretBlinkPeriod();
}

MvNodeEditText::~MvNodeEditText() = default;

void MvNodeEditText::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    Style s;
    s.transparent = a->getBool("transparent", false);
    a->getColour("backcolor", s.backColor);
    a->getColour("fontcolor", s.fontColor);
    s.fontName = a->getString("fontname", MvString("Arial"));
    s.fontSize = a->getFloat("fontsize", 12.0f);
    s.fontAlign = a->getAlignment("fontalign", -1);
    s.fontStyle = a->getFontStyle("fontstyle", -1);
    std::lock_guard<std::mutex> lock(textMutex);
    style_ = s;
    textDirty_ = true;
    boundariesStale_ = true;
    // The font may have changed, so the boundaries are marked stale; the caret returns to the end,
    // hidden until the next blink or caret move.
    caret_ = text_.length();
    caretOn_ = false;
}

void MvNodeEditText::computeBoundaries() const {
    // One layout of the whole text; every caret position is read from it, so a
    // keystroke costs one measurement, not one per prefix.
    std::u16string t = units(text_);
    // Only the first kMaxLength units are measured, so caret indices stay in 0..kMaxLength, the
    // range getCaretX and draw read.
    const int n = std::min(int(t.size()), kMaxLength);
    t.resize(size_t(n));
    measureTextBoundaries(t, style_.fontName, style_.fontSize, style_.fontStyle, &boundaries_, scale);
    caretX_[0] = 0;
    // Example: for a pair in units 0 and 1 followed by "a", caretX_[1] copies caretX_[0], while
    // caretX_[2] and caretX_[3] are measured boundaries plus one.
    for (int i = 1; i <= n; ++i) {
        if (i < n && isHighSurrogate(t[size_t(i - 1)]) && isLowSurrogate(t[size_t(i)])) {
            caretX_[i] = caretX_[i - 1];  // inside a pair: no boundary of its own
            continue;
        }
        // Measured widths carry one unit of margin, like measureText's.
        caretX_[i] = boundaries_[size_t(i)] + 1.0f;
    }
    boundariesStale_ = false;
}

int MvNodeEditText::previousBoundary(int index) const {
    if (index <= 0) return 0;
    const char16_t* t = text_.text;
    int p = index - 1;
    // Example: with a pair at units 1 and 2, previousBoundary(3) steps to 2, finds a low half
    // after a high one and returns 1, so the caret passes the whole character.
    if (p > 0 && isLowSurrogate(t[p]) && isHighSurrogate(t[p - 1])) --p;
    return p;
}

int MvNodeEditText::nextBoundary(int index) const {
    const int n = text_.length();
    if (index >= n) return n;
    const char16_t* t = text_.text;
    int p = index + 1;
    // Example: with the same pair, nextBoundary(1) returns 3.
    if (p < n && isHighSurrogate(t[index]) && isLowSurrogate(t[p])) ++p;
    return p;
}

// Every caret move shows the caret at once and restarts the blink phase; caretDirty_ asks draw for
// a repaint. Its callers here hold textMutex.
void MvNodeEditText::showCaret() {
    caretDirty_ = true;
    caretOn_ = true;
    blinkTimer_ = 0;
}

void MvNodeEditText::setText(const MvString& text) {
    // The text is cut to whole characters before locking; an unchanged text returns without
    // notifying.
    const std::u16string cut = cutAtCharacter(units(text), kMaxLength);
    {
        std::lock_guard<std::mutex> lock(textMutex);
        if (cut == units(text_)) return;
        text_ = MvString(cut.c_str());
        textDirty_ = true;
        computeBoundaries();
        caret_ = text_.length();
    }
    // Notified after the lock is released.
    notify(2, deck);
}

MvString MvNodeEditText::getText() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return text_;
}

int MvNodeEditText::getCaret() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return caret_;
}

bool MvNodeEditText::isCaretOn() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return caretOn_;
}

float MvNodeEditText::getCaretX(int index) const {
    std::lock_guard<std::mutex> lock(textMutex);
    // Outside 0..kMaxLength the answer is 0 instead of a table read.
    if (index < 0 || index > kMaxLength) return 0.0f;
    ensureBoundaries();
    return caretX_[index];
}

void MvNodeEditText::getStrip(float* x, float* y, float* textWidth) const {
    std::lock_guard<std::mutex> lock(textMutex);
    if (x) *x = stripX_;
    if (y) *y = stripY_;
    if (textWidth) *textWidth = textWidth_;
}

bool MvNodeEditText::applyKey(int key, int* forward) {
    *forward = 0;
    std::u16string t = units(text_);
    const int n = int(t.size());
    // The caret is clamped first, so the erase and insert below never get a position past the
    // text.
    caret_ = std::clamp(caret_, 0, n);
    switch (key) {
    case kKeyLeft:
        caret_ = previousBoundary(caret_);
        showCaret();
        return false;
    case kKeyRight:
        caret_ = nextBoundary(caret_);
        showCaret();
        return false;
    case kKeyHome:
    // PageUp acts as Home and PageDown as End in a single line.
    case kKeyPageUp:
        caret_ = 0;
        showCaret();
        return false;
    case kKeyEnd:
    case kKeyPageDown:
        caret_ = n;
        showCaret();
        return false;
    case kKeyUp:
    case kKeyDown:
    case kKeyEnter:
    case kKeyEscape:
    case kKeyTab:
        *forward = key;
        return false;
    case kKeyBackspace: {
        if (caret_ <= 0) return false;
        const int p = previousBoundary(caret_);
        // Example: "abc" with caret 2 loses "b" and the caret goes to 1; before a surrogate pair
        // both units go.
        t.erase(size_t(p), size_t(caret_ - p));
        caret_ = p;
        break;
    }
    case kKeyDelete: {
        if (caret_ >= n) return false;
        const int next = nextBoundary(caret_);
        t.erase(size_t(caret_), size_t(next - caret_));
        // The caret stays where it is; the character after it is removed.
        break;
    }
    default: {
        if (insertsNothing(key)) return false;
        std::u16string piece;
        if (key > 0xFFFF) {
            // Code points above 0xFFFF become a surrogate pair: key 0x10437 gives v 0x437, high
            // unit 0xD801 and low unit 0xDC37.
            const unsigned v = unsigned(key) - 0x10000;
            piece += char16_t(0xD800 + (v >> 10));
            piece += char16_t(0xDC00 + (v & 0x3FF));
        } else {
            piece += char16_t(key);
        }
        // A pair needs two free units, so with one unit left a character above 0xFFFF is refused
        // while a single-unit one fits.
        if (n + int(piece.size()) > kMaxLength) return false;  // full: the key is refused
        t.insert(size_t(caret_), piece);
        caret_ += int(piece.size());
        break;
    }
    }
    text_ = MvString(t.c_str());
    // Each edit measures the whole text once and restarts the caret's blink.
    computeBoundaries();
    showCaret();
    caret_ = std::clamp(caret_, 0, text_.length());
    return true;
}

bool MvNodeEditText::onEvent(int type, int, float x, float, int button, int key, int modifiers, int, int, int, int,
                             int deckArg) {
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0) {
            std::lock_guard<std::mutex> lock(textMutex);
            ensureBoundaries();
            const int n = text_.length();
            int i = 0;
            while (i <= n && !(caretX_[i] > x)) ++i;
            if (i > n) i = n;
            if (i > 0 && std::fabs(caretX_[i - 1] - x) < std::fabs(caretX_[i] - x)) --i;
            // The first half of a pair has no boundary of its own.
            if (i > 0 && i < n && isLowSurrogate(text_.text[i]) && isHighSurrogate(text_.text[i - 1])) --i;
            caret_ = std::clamp(i, 0, n);
            showCaret();
        }
        return true;
    case mt_MOUSE_ENTER:
        if (manager) manager->setCursorState(3);
        return true;
    case mt_MOUSE_LEAVE:
        if (manager) manager->setCursorState(0);
        return true;
    case mt_MOUSE_UP:
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_MOVE:
        return true;
    case mt_FOCUS_IN:
        {
            std::lock_guard<std::mutex> lock(textMutex);
            // Gaining focus puts the caret, visible, at the end of the text.
            caret_ = text_.length();
            showCaret();
        }
        notify(16, deckArg);
        return true;
    case mt_FOCUS_OUT:
        {
            std::lock_guard<std::mutex> lock(textMutex);
            caretDirty_ = true;
            caretOn_ = false;
            // -1 stops the blinking until showCaret sets the timer back to 0.
            blinkTimer_ = -1;
        }
        notify(32, deckArg);
        return true;
    case mt_KEY: {
        int forward = 0;
        bool changed;
        {
            std::lock_guard<std::mutex> lock(textMutex);
            changed = applyKey(key, &forward);
        }
        // Runs after the lock is released, with the key's modifiers.
        if (forward && onRelease) onRelease(forward, modifiers, this);
        if (changed) {
            // A changed text notifies 1 and then 2.
            notify(1, deck);
            notify(2, deck);
        }
        return true;
    }
    default:
        return false;
    }
}

void MvNodeEditText::draw(double elapsedSeconds) {
    if (!isVisible()) return;
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!skin) return;
    ensureCanvas(int(width), int(height));
    Style s;
    MvString text;
    float caretX = 0;
    bool caretOn = false, redraw = false;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        bool blinked = false;
        // A negative timer means blinking is stopped. Example: with a 0.5 s period, frames of 0.2
        // s flip the caret on the third frame, at 0.6, and the timer restarts from 0, dropping the
        // excess.
        if (blinkTimer_ >= 0) {
            blinkTimer_ += float(elapsedSeconds);
            if (blinkTimer_ >= blinkPeriod_) {
                blinkTimer_ = 0;
                caretOn_ = !caretOn_;
                blinked = true;
            }
        }
        redraw = textDirty_ || blinked || caretDirty_ || graphicsReleased.load();
        if (redraw) {
            // A new text (its boundaries were measured when it was set) shows its end.
            if (textDirty_) caret_ = text_.length();
            caretDirty_ = false;
            textDirty_ = false;
            s = style_;
            text = text_;
            ensureBoundaries();
            caretX = caretX_[std::clamp(caret_, 0, kMaxLength)];
            caretOn = caretOn_;
        }
    }
    MvBitmapCanvas* c = getCanvas();
    if (redraw && c) {
        float tw = 0, th = 0;
        measureTextSize(text, s.fontName, s.fontSize, s.fontStyle, &tw, &th, scale);
        tw += 4;
        c->clear();
        if (!s.transparent) {
            c->setFillColor(s.backColor[0], s.backColor[1], s.backColor[2], s.backColor[3]);
            c->fillRect(0, 0, width, height, false);
        }
        // Example: width 100 and a text 130 wide after the 4 added units give shift -30, so the
        // text is drawn 30 units left and its end, with a caret there, stays visible.
        const float shift = std::min(0.0f, width - tw);  // a long text shows its end
        if (caretOn) {
            const float x = float(int(std::nearbyint(caretX) + shift));
            c->setPenColor(s.fontColor[0], s.fontColor[1], s.fontColor[2], s.fontColor[3]);
            c->setPenWidth(1);
            c->drawLine(x, 0, x, height);
        }
        c->setTextColor(s.fontColor[0], s.fontColor[1], s.fontColor[2], s.fontColor[3]);
        c->drawText(shift, (height - th) / 2, text, s.fontName, s.fontSize, s.fontStyle, -1, 0, 0);
        uploadCanvas();
        float sx = 0, sy = 0;
        alignOffset(s.fontAlign, width, height, tw, height, &sx, &sy, posx, posy);
        // Text wider than the node starts at the node's left edge whatever the alignment.
        if (tw > width) sx = posx;
        // The strip values are written under the lock, where getStrip reads them.
        std::lock_guard<std::mutex> lock(textMutex);
        textWidth_ = tw;
        textHeight_ = height;
        stripX_ = sx;
        stripY_ = sy;
    }
    if (MvTexture* t = getTexture()) {
        float sx, sy, tw;
        getStrip(&sx, &sy, &tw);
        // Draws at most the node's width of the canvas at the strip position, rounded to whole
        // units.
        t->drawRegion(0, 0, std::min(width, tw), height, std::nearbyint(sx), std::nearbyint(sy),
                      kBlendPremultiplied, 1, 1, 0, 1, false);
    }
    MvDrawNode::draw(elapsedSeconds);
}
