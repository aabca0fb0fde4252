/*
 * Implements the tooltip node. showSizedHint stores a new text and restyles the node by feeding
 * loadAttributes a generated attribute list that gives its place, padded size and colours;
 * loadAttributes marks the canvas dirty. The draw repaints the canvas only when it is dirty,
 * advances the age that any shown text resets to 0, and hides the node once the age passes three
 * seconds. The text and colours sit under hintMutex_; paintCanvas copies them before painting.
 */
#include "gui_nodes/MvNodeHint.h"

#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

#include <cmath>
#include <string>

MvNodeHint::MvNodeHint(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}

void MvNodeHint::loadAttributes(MvAttributeList* attributes) {
    MvDrawNode::loadAttributes(attributes);
    if (!attributes) return;
    {
        std::lock_guard<std::mutex> lock(hintMutex_);
        attributes->getColour("backcolor", backColor);
        attributes->getColour("fontcolor", fontColor);
    }
    // A missing or non-positive size keeps the current font size.
    const float size = attributes->getFloat("fontsize", 0.0f);
    if (size > 0) fontSize.store(size);
    // Tells the next draw to repaint the canvas with the new look.
    hintDirty.store(true);
}

void MvNodeHint::setFontSize(float size) { fontSize.store(size); }

MvString MvNodeHint::getHintText() const {
    std::lock_guard<std::mutex> lock(hintMutex_);
    return hintText_;
}

void MvNodeHint::showHint(const MvString& text) {
    float w = 0, h = 0;
    measureHint(text, &w, &h);
    showSizedHint(text, w, h);
}

bool MvNodeHint::measureHint(const MvString& text, float* width, float* height) const {
    *width = *height = 0;
    {
        // Only the GUI thread changes the text: the answer holds until it shows one.
        std::lock_guard<std::mutex> lock(hintMutex_);
        // Same text: the sizes stay 0 and no layout is done.
        if (text == hintText_) return false;
    }
    measureTextSize(text, fontName, fontSize.load(), fontStyle, width, height, scale);
    return true;
}

void MvNodeHint::showSizedHint(const MvString& text, float w, float h) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(hintMutex_);
        changed = text != hintText_;
        if (changed) hintText_ = text;
    }
    if (changed) {
        // Example: text measured 80 wide with paddingX 6 gives a box 92 wide. The colours set here
        // replace the skin's, since loadAttributes reads them again.
        MvAttributeList a;
        a.add("posx", std::to_string(std::lround(posx)).c_str());
        a.add("posy", std::to_string(std::lround(posy)).c_str());
        a.add("width", std::to_string(std::lround(w + 2 * paddingX)).c_str());
        a.add("height", std::to_string(std::lround(h + 2 * paddingY)).c_str());
        a.add("hidden", "true");
        a.add("backcolor", "#000000A0");
        a.add("fontcolor", "#FFFFFFFF");
        a.add("zorder", "1000000");
        loadAttributes(&a);
    }
    // Any text, new or the same, restarts the three-second timer.
    hintAge.store(0.0f);
}

void MvNodeHint::draw(double elapsedSeconds) {
    if (!isVisible() || !manager || !manager->getSkinImageTexture()) return;
    // The exchange clears the flag, so each change repaints once.
    drawOwnCanvas(hintDirty.exchange(false));
    // A reset by showHint between the read and the write wins: the age is advanced
    // only from the value it had.
    float age = hintAge.load();
    // A negative age means no hint has been shown yet, so it is not advanced.
    while (age >= 0 && !hintAge.compare_exchange_weak(age, age + float(elapsedSeconds))) {
    }
    // Example: age 2.99 plus a 0.02 s frame exceeds 3, so the node hides.
    if (age >= 0 && age + float(elapsedSeconds) > 3.0f) setVisible(false, false);
    MvDrawNode::draw(elapsedSeconds);
}

void MvNodeHint::paintCanvas(MvBitmapCanvas& c) {
    MvString text;
    float back[4], front[4];
    {
        std::lock_guard<std::mutex> lock(hintMutex_);
        text = hintText_;
        std::copy(backColor, backColor + 4, back);
        std::copy(fontColor, fontColor + 4, front);
    }
    c.setFillColor(back[0], back[1], back[2], back[3]);
    c.fillRect(0, 0, width, height, false);
    c.setPenColor(0.35f, 0.35f, 0.35f, 1.0f);
    c.drawRect(0, 0, width, height);
    c.setTextColor(front[0], front[1], front[2], front[3]);
    c.drawTextWrapped(float(paddingX), float(paddingY), width - float(paddingX), height - float(paddingY), text,
                      fontName, fontSize.load(), fontStyle);
    // Counts repaints, read through getRedraws.
    redraws_.fetch_add(1);
}

bool MvNodeHint::onEvent(int type, int, float, float, int, int, int, int, int, int, int, int) {
    // Consumes the mouse event types from mt_MOUSE_DOWN through mt_MOUSE_MOVE in enum order, so
    // they do not reach nodes beneath the tooltip.
    return type >= mt_MOUSE_DOWN && type <= mt_MOUSE_MOVE;
}
