// MvNodeText: the skin element "textarea", a text label drawn by the software canvas:
// one line placed by an alignment code and scrolled as a marquee when it is wider than
// the node, or several lines wrapped in the node's box.
//
// Threads: setText comes from the render thread (the per-frame refresh) and the GUI
// thread (handlers of mouse input); clicks arrive on the GUI thread; drawing runs on
// the render thread. The text, the look and the marquee sit under the node's mutex;
// the draw copies what it draws, and callbacks run without the mutex.
#pragma once

#include "gui/MvDrawNode.h"

#include <atomic>

class MvNodeText : public MvDrawNode {
public:
    // A single line is drawn into a canvas at most this many pixels wide (a texture
    // wider than the graphics driver allows shows nothing).
    static constexpr int kMaxCanvasPixels = 8192;

    MvNodeText(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeText() override;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // A different text is stored and redrawn (the marquee restarts); the same text
    // changes nothing.
    void setText(const MvString& text);
    MvString getText() const;
    // Whether a line wider than the node may scroll; from the next redraw of the text.
    void setScrolling(bool enabled);

    // Marquee state for tests and tools (copies).
    struct Marquee {
        bool scrolling = false;
        float offset = 0;
        float direction = 0;
        int passes = 0;
        float pauseTimer = -1;
        float textWidth = 0, textHeight = 0;
        float textX = 0, textY = 0;
    };
    Marquee getMarquee() const;
    int getRedraws() const { return redraws_.load(); }

    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;
    MvNodeCallback onRightPress = nullptr;
    MvNodeCallback onRightRelease = nullptr;

    std::atomic<bool> textDirty{false};

private:
    struct Style {
        bool transparent = false;
        bool testAlign = false;
        bool multiline = false;
        float backColor[4] = {0, 0, 0, 1};
        float fontColor[4] = {0, 0, 0, 1};
        MvString fontName{"Arial"};
        float fontSize = 12;
        int fontAlign = -1;
        int fontStyle = -1;
    };
    void redraw(const Style& style, const MvString& text);
    // Paints what redraw asks for (render thread): the alignment test card, the wrapped
    // text or the single line of paintSize_.
    void paintCanvas(MvBitmapCanvas& canvas) override;
    enum class Paint { TestCard, Wrapped, Line };
    Paint paint_ = Paint::Line;
    const Style* paintStyle_ = nullptr;
    const MvString* paintText_ = nullptr;
    float paintWidth_ = 0, paintHeight_ = 0;
    void resetMarquee();
    void call(MvNodeCallback callback) {
        if (callback) callback(-1, tag, deck, this);
    }

    // Under textMutex.
    Style style_;
    MvString text_;
    bool scrollingEnabled_ = true;
    Marquee m_;
    float scrollSpeed_ = 50;
    int maxScrollPasses_ = 2;
    float scrollPause_ = 1.1f;
    std::atomic<int> redraws_{0};
};
