// MvNodeEditText: the skin element "editarea", a one-line text input drawn by the
// software canvas, with a blinking caret, caret movement and deletion keys, and
// typing at the caret. It takes the keyboard focus when clicked; keys it does not use
// (up, down, enter, escape, tab) go to onRelease, and every change of the text is
// reported through onPress (1 before the report of an edit, 2 the text changed, 16
// focus gained, 32 focus lost).
//
// Text: at most 255 UTF-16 units; a code point above U+FFFF is a surrogate pair that
// the caret passes, deletes and measures as one character.
//
// Threads: keys, clicks and focus arrive on the GUI thread; setText comes from the GUI
// and the render thread; drawing runs on the render thread. Text, caret, boundaries
// and the look sit under the node's mutex; the draw copies what it draws, and
// callbacks run after the mutex is released.
#pragma once

#include "gui/MvDrawNode.h"

#include <atomic>
#include <vector>

using MvEditKeyCallback = void (*)(int keyCode, int modifiers, MvDrawNode* node);

class MvNodeEditText : public MvDrawNode {
public:
    static constexpr int kMaxLength = 255;

    MvNodeEditText(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeEditText() override;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;
    bool acceptsFocus() override { return true; }
    bool acceptsShortcuts() override { return false; }

    // A different text (cut at 255 units on a character boundary) is stored and
    // reported with onPress (2); the caret goes to its end at the next redraw.
    void setText(const MvString& text);
    MvString getText() const;
    int getCaret() const;
    bool isCaretOn() const;
    // Boundary i: the width of the first i UTF-16 units (the first half of a pair
    // has the width before it).
    float getCaretX(int index) const;
    float getBlinkPeriod() const { return blinkPeriod_; }
    // The strip's place and width after the last draw.
    void getStrip(float* x, float* y, float* textWidth) const;

    MvNodeCallback onPress = nullptr;
    MvEditKeyCallback onRelease = nullptr;

private:
    struct Style {
        bool transparent = false;
        float backColor[4] = {0, 0, 0, 1};
        float fontColor[4] = {0, 0, 0, 1};
        MvString fontName{"Arial"};
        float fontSize = 12;
        int fontAlign = -1;
        int fontStyle = -1;
    };
    // Under textMutex. A skin load only marks the boundaries stale (no text is laid
    // out while it holds the skin manager's lock); the first reader measures them.
    void computeBoundaries() const;
    void ensureBoundaries() const {
        if (boundariesStale_) computeBoundaries();
    }
    void showCaret();
    int previousBoundary(int index) const;
    int nextBoundary(int index) const;
    // Handles one key under the mutex; answers whether the text changed and which key
    // goes to onRelease (0 none).
    bool applyKey(int key, int* forward);

    void notify(int value, int deckArg) {
        if (onPress) onPress(value, tag, deckArg, this);
    }

    Style style_;
    MvString text_{"text"};
    bool textDirty_ = false;
    bool caretDirty_ = false;
    bool caretOn_ = false;
    float blinkTimer_ = -1;
    int caret_ = 0;
    mutable float caretX_[kMaxLength + 1] = {};
    mutable std::vector<float> boundaries_;  // computeBoundaries' buffer, kept to allocate once
    mutable bool boundariesStale_ = true;
    float textWidth_ = 0, textHeight_ = 0;
    float stripX_ = 0, stripY_ = 0;
    float blinkPeriod_ = 0.5f;
};

// The caret's blink phase in seconds from the desktop's settings ("gtk-cursor-blink",
// "gtk-cursor-blink-time" ÷ 2000), 0.5 when blinking is off or unknown. Read once,
// on the first call (the GUI thread, where nodes are made).
float systemCaretBlinkPeriod();
