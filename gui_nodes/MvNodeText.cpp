/*
 * Draws a text label through a software canvas and places the resulting texture each frame,
 * sliding a single line back and forth when it is wider than the node. loadAttributes, setText and
 * setScrolling change state under textMutex; loadAttributes and setText also raise textDirty. draw
 * clears textDirty, copies the style and text, and calls redraw. redraw measures the text, asks
 * for a canvas repaint and resets the marquee. paintCanvas sees the style and text only through
 * pointers that redraw sets for the length of that call. Every draw then advances the marquee
 * under the mutex and copies its visible window of the texture.
 */
#include "gui_nodes/MvNodeText.h"

#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cmath>

MvNodeText::MvNodeText(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {
    // During construction this reaches MvNodeText's own loadAttributes, which passes null to the
    // base and returns before reading anything.
    loadAttributes(nullptr);
}

MvNodeText::~MvNodeText() = default;

void MvNodeText::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    Style s;
    s.testAlign = a->getBool("testalign", false);
    s.transparent = a->getBool("transparent", false);
    s.multiline = a->getBool("multiline", false);
    a->getColour("backcolor", s.backColor);
    a->getColour("fontcolor", s.fontColor);
    s.fontName = a->getString("fontname", MvString("Arial"));
    s.fontSize = a->getFloat("fontsize", 12.0f);
    s.fontAlign = a->getAlignment("fontalign", -1);
    s.fontStyle = a->getFontStyle("fontstyle", -1);
    const MvString caption = a->getString("caption", MvString(""));
    {
        std::lock_guard<std::mutex> lock(textMutex);
        style_ = s;
        // An empty caption keeps the current text, so text set through setText survives a reload
        // of the attributes.
        if (!caption.isEmpty() && caption != text_) text_ = caption;
    }
    // Raised even when the text is unchanged, since the style may differ.
    textDirty.store(true);
}

void MvNodeText::setText(const MvString& text) {
    std::lock_guard<std::mutex> lock(textMutex);
    // Returning before raising textDirty keeps a running marquee from restarting.
    if (text == text_) return;
    text_ = text;
    textDirty.store(true);
}

MvString MvNodeText::getText() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return text_;
}

void MvNodeText::setScrolling(bool enabled) {
    std::lock_guard<std::mutex> lock(textMutex);
    scrollingEnabled_ = enabled;
}

MvNodeText::Marquee MvNodeText::getMarquee() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return m_;
}

void MvNodeText::resetMarquee() {
    // Callers hold textMutex. A pauseTimer of -1 means no pause is running.
    m_.scrolling = false;
    m_.offset = 0;
    m_.direction = 1;
    m_.passes = 0;
    m_.pauseTimer = -1;
}

bool MvNodeText::onEvent(int type, int, float, float, int button, int, int, int, int, int, int, int) {
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0 || button == 1) {
            {
                std::lock_guard<std::mutex> lock(textMutex);
                // A click on a marquee that has used up its passes grants one more: with a maximum
                // of 2, passes drops from 2 to 1 and scrolling resumes until the line is back at
                // offset 0.
                if (m_.scrolling && m_.passes >= maxScrollPasses_) {
                    m_.pauseTimer = -1;
                    m_.passes = maxScrollPasses_ - 1;
                }
            }
            // The callback runs after the lock scope ends, so it may call setText without
            // deadlocking.
            call(button == 0 ? onPress : onRightPress);
        }
        return true;
    case mt_MOUSE_UP:
        if (button == 0) call(onRelease);
        if (button == 1) call(onRightRelease);
        return true;
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
    case mt_MOUSE_MOVE:
        return true;
    default:
        return false;
    }
}

// Render thread. Draws the canvas and places it; the marquee fields are written under
// the mutex.
void MvNodeText::redraw(const Style& s, const MvString& text) {
    // The paint pointers refer to the local test string and to draw's copies, which die when this
    // returns; Forget clears them on every return path.
    redraws_.fetch_add(1);
    struct Forget {
        MvNodeText* node;
        ~Forget() { node->paintStyle_ = nullptr, node->paintText_ = nullptr; }
    } forget{this};
    if (s.testAlign) {
        const MvString test("Text pt. test (normal)");
        float tw = 0, th = 0;
        measureTextSize(test, MvString("Arial"), 24, 2, &tw, &th, scale);
        paint_ = Paint::TestCard;
        paintText_ = &test;
        // The test card's canvas is four times the measured width and five times the measured
        // height of the test line.
        repaintOwnCanvas(true, int(tw * 4), int(th * 5));
        return;
    }
    if (s.multiline) {
        paint_ = Paint::Wrapped;
        paintStyle_ = &s;
        paintText_ = &text;
        repaintOwnCanvas(true);
        std::lock_guard<std::mutex> lock(textMutex);
        m_.textX = posx;
        m_.textY = posy;
        m_.textWidth = width;
        m_.textHeight = height;
        // Wrapped text is placed at the node's own position and size and never scrolls.
        resetMarquee();
        return;
    }
    float tw = 0, th = 0;
    measureTextSize(text, s.fontName, s.fontSize, s.fontStyle, &tw, &th, scale);
    // A zero, negative or NaN measurement becomes 4, so the canvas is never empty.
    if (!(tw > 0)) tw = 4;
    if (!(th > 0)) th = 4;
    tw = std::ceil(tw);
    th = std::ceil(th);
    // A very long line keeps its start: the canvas stops at the widest texture.
    const float maxUnits = std::floor(float(kMaxCanvasPixels) / (scale > 0 ? scale : 1.0f));
    tw = std::min(tw, maxUnits);
    paint_ = Paint::Line;
    paintStyle_ = &s;
    paintText_ = &text;
    paintWidth_ = tw;
    paintHeight_ = th;
    repaintOwnCanvas(true, int(tw), int(th));
    float x = 0, y = 0;
    alignOffset(s.fontAlign, width, height, tw, th, &x, &y, posx, posy);
    std::lock_guard<std::mutex> lock(textMutex);
    m_.textWidth = tw;
    m_.textHeight = th;
    m_.textX = x;
    m_.textY = y;
    resetMarquee();
    // Example: a 350-wide line in a 200-wide node starts at the node's left edge and, if allowed,
    // scrolls offsets 0 to 150.
    if (tw > width) {
        m_.textX = posx;
        if (scrollingEnabled_) m_.scrolling = true;
    }
}

void MvNodeText::paintCanvas(MvBitmapCanvas& c) {
    // Only redraw paints (the style and text are its own).
    if (!paintText_ || (paint_ != Paint::TestCard && !paintStyle_)) return;
    if (paint_ == Paint::TestCard) {
        c.clearOpaque();
        c.setFillColor(1, 0, 0, 0.5f);
        c.fillRect(0, 0, float(canvasWidth), float(canvasHeight), false);
        c.setTextColor(1, 0.5f, 0, 1);
        // The test line is drawn once unaligned, then once for each alignment code 0 to 8 inside
        // the canvas.
        c.drawText(0, 0, *paintText_, MvString("Arial"), 24, 2, -1, 0, 0);
        for (int align = 0; align <= 8; ++align)
            c.drawText(0, 0, *paintText_, MvString("Arial"), 24, 2, align, canvasWidth, canvasHeight);
        return;
    }
    const Style& s = *paintStyle_;
    if (!s.transparent) {
        c.setFillColor(s.backColor[0], s.backColor[1], s.backColor[2], s.backColor[3]);
        if (paint_ == Paint::Wrapped)
            c.fillRect(0, 0, width, height, false);
        else
            c.fillRectBounds(-0.5f, -0.5f, paintWidth_ + 0.5f, paintHeight_ + 0.5f, false);
    }
    c.setTextColor(s.fontColor[0], s.fontColor[1], s.fontColor[2], s.fontColor[3]);
    if (paint_ == Paint::Wrapped)
        c.drawTextWrapped(0, 0, width, height, *paintText_, s.fontName, s.fontSize, s.fontStyle);
    else
        c.drawText(0, 0, *paintText_, s.fontName, s.fontSize, s.fontStyle, -1, 0, 0);
}

void MvNodeText::draw(double elapsedSeconds) {
    if (!isVisible()) return;
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!skin) return;
    // A redraw also happens whenever graphicsReleased is set, even if the text and style have not
    // changed.
    const bool dirty = textDirty.exchange(false) || graphicsReleased.load();
    if (dirty) {
        // Style and text are copied only for a redraw: a steady pass allocates nothing.
        Style s;
        MvString text;
        {
            std::lock_guard<std::mutex> lock(textMutex);
            s = style_;
            text = text_;
        }
        redraw(s, text);
    }
    bool testAlign = false;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        testAlign = style_.testAlign;
    }
    if (testAlign) {
        // The card at its canvas size; the text itself is not shown.
        MvBitmapCanvas* c = getCanvas();
        if (MvTexture* t = getTexture(); t && c)
            t->drawRegion(0, 0, float(int(float(c->getPixelWidth()) / scale)),
                          float(int(float(c->getPixelHeight()) / scale)), posx, posy, kBlendAlpha, 1, 1, 0, 1, false);
        MvDrawNode::draw(elapsedSeconds);
        return;
    }
    MvTexture* t = getTexture();
    Marquee m;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        // The marquee advances only once a texture or canvas exists.
        if (t || getCanvas()) {
            const float dt = float(elapsedSeconds);
            if (m_.pauseTimer >= 0) {
                m_.pauseTimer += dt;
                if (m_.pauseTimer >= scrollPause_) m_.pauseTimer = -1;
            }
            if (m_.scrolling && m_.passes < maxScrollPasses_ && m_.pauseTimer < 0) {
                m_.offset += dt * scrollSpeed_ * m_.direction;
                if (m_.offset > m_.textWidth - width) {
                    m_.offset = m_.textWidth - width;
                    m_.direction = -1;
                    m_.pauseTimer = 0;
                } else if (m_.offset < 0) {
                    m_.offset = 0;
                    m_.direction = 1;
                    m_.pauseTimer = 0;
                    ++m_.passes;
                }
            }
        }
        // The marquee is copied so the texture is drawn without holding the mutex.
        m = m_;
    }
    if (t) {
        if (!m.scrolling) {
            // A still line is placed on whole units; a scrolling one keeps fractional offsets for
            // smooth motion.
            m.offset = std::nearbyint(m.offset);
            m.textX = std::nearbyint(m.textX);
            m.textY = std::nearbyint(m.textY);
        }
        t->drawRegion(m.offset, 0, std::min(width, m.textWidth), std::min(height, m.textHeight), m.textX, m.textY,
                      kBlendPremultiplied, 1, 1, 0, 1, false);
    }
    MvDrawNode::draw(elapsedSeconds);
}
