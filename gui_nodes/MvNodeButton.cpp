/*
 * Skin button node that turns mouse, MIDI and shortcut events into onPress/onRelease style
 * callbacks and can latch as a switch when isswitch is set. loadAttributes fills a label style and
 * caption, which are shared with the painter under textMutex. Each draw picks a sprite from the
 * skin texture through shownSprite, chooses a label colour index, and hands labelDirty to
 * drawOwnCanvas, whose painting reaches paintCanvas with a copy of the style.
 */
#include "gui_nodes/MvNodeButton.h"

#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>

MvNodeButton::MvNodeButton(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {
    setLearnable(true);
    shortcutCapacity = 1;
    midiCapacity = 1;
    // With a null list, only the base part runs, because loadAttributes returns at its null check.
    loadAttributes(nullptr);
}

MvNodeButton::~MvNodeButton() = default;

void MvNodeButton::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    isSwitch.store(a->getBool("isswitch", false));
    showLabel.store(a->getBool("showlabel", false));
    transparent.store(a->getBool("transparent", false));
    // The attribute names the disabled state, so its value is inverted here.
    mouseOverEnabled.store(!a->getBool("mouseoverdisabled", false));
    MvString caption;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        a->getColour("backcolor", style_.backColor);
        a->getColour("fontcolor", style_.fontColor);
        a->getColour("fontcolorpressed", style_.fontColorPressed);
        a->getColour("fontcolorswitched", style_.fontColorSwitched);
        style_.fontName = a->getString("fontname", MvString("Arial"));
        style_.fontSize = a->getFloat("fontsize", 12.0f);
        style_.fontAlign = a->getAlignment("fontalign", 0);
        style_.fontStyle = a->getFontStyle("fontstyle", -1);
    }
    // The caption is read after textMutex is released, because setCaption locks it itself. An
    // empty caption leaves the current caption and showLabel unchanged.
    caption = a->getString("caption", MvString(""));
    if (!caption.isEmpty()) setCaption(caption);
    labelDirty.store(true);
}

bool MvNodeButton::toggleIfSwitch() {
    if (isSwitch.load()) {
        // One read-modify-write: a click and a MIDI note at once both count.
        bool expected = switchOn.load();
        // On a failed exchange, expected is reloaded with the current value, so the flip always
        // applies to the latest state. Two simultaneous toggles go false, true, false.
        while (!switchOn.compare_exchange_weak(expected, !expected)) {
        }
    }
    return switchOn.load();
}

bool MvNodeButton::onEvent(int type, int code, float, float, int button, int, int, int, int, int midiValue, int,
                           int) {
    if (!isEnabled()) return false;
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0) {
            toggleIfSwitch();
            call(onPress, state());
        } else if (button == 1) {
            toggleIfSwitch();
            call(onRightPress, state());
        }
        labelDirty.store(true);
        return true;
    case mt_MOUSE_UP:
        if (button == 0) call(onRelease, state());
        if (button == 1) call(onRightRelease, state());
        labelDirty.store(true);
        return true;
    case mt_DOUBLE_CLICK:
        call(onMove, state());
        labelDirty.store(true);
        return true;
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
    case mt_MOUSE_MOVE:
        return true;
    case mt_MIDI:
        // These are the standard MIDI status bytes. Note-on (144) with velocity above 0 presses,
        // and velocity 0 counts as a release. Note-off (128) releases. A controller (176) sends a
        // press and a release together.
        if (code == 144) {
            if (midiValue > 0) {
                toggleIfSwitch();
                call(onPress, state());
            } else if (midiValue == 0) {
                call(onRelease, state());
            }
        } else if (code == 128) {
            call(onRelease, state());
        } else if (code == 176) {
            call(onPress, state());
            call(onRelease, state());
        }
        return true;
    case mt_SHORTCUT:
        toggleIfSwitch();
        call(onPress, state());
        call(onRelease, state());
        return true;
    default:
        return false;
    }
}

void MvNodeButton::setSwitch(bool on, bool notify) {
    // A visible button that is not a switch is forced off and its notify is ignored. An invisible
    // one stores the value as given.
    if (!isSwitch.load() && isVisible()) {
        switchOn.store(false);
    } else {
        switchOn.store(on);
        if (notify) {
            call(onPress, on ? 1 : 0);
            call(onRelease, on ? 1 : 0);
        }
    }
    labelDirty.store(true);
}

bool MvNodeButton::isSwitchOn() const {
    // While hidden, the stored value is returned even for a button that is not a switch.
    if (!isVisible()) return switchOn.load();
    return isSwitch.load() ? switchOn.load() : false;
}

void MvNodeButton::setIsSwitch(bool on) {
    switchOn.store(false);
    isSwitch.store(on);
    labelDirty.store(true);
}

void MvNodeButton::setCaption(const MvString& text) {
    // The label is switched on even when the text is unchanged. Only a different text marks the
    // label dirty.
    showLabel.store(true);
    std::lock_guard<std::mutex> lock(textMutex);
    if (text != style_.caption) {
        style_.caption = text;
        labelDirty.store(true);
    }
}

void MvNodeButton::paintCanvas(MvBitmapCanvas& c) {
    // The style is copied only for a repaint: a steady pass allocates nothing.
    LabelStyle s;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        s = style_;
    }
    // labelColour_ is set by draw: 2 means switched, 1 means pressed, and anything else uses the
    // normal font colour.
    const float* text = labelColour_ == 2 ? s.fontColorSwitched : labelColour_ == 1 ? s.fontColorPressed : s.fontColor;
    if (!transparent.load()) {
        c.setFillColor(s.backColor[0], s.backColor[1], s.backColor[2], s.backColor[3]);
        c.fillRect(0, 0, width, height, false);
    }
    c.setTextColor(text[0], text[1], text[2], text[3]);
    c.drawText(0, 0, s.caption, s.fontName, s.fontSize, s.fontStyle, s.fontAlign, int(width), int(height));
    labelRedraws_.fetch_add(1);
}

MvString MvNodeButton::getCaption() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return style_.caption;
}

void MvNodeButton::shownSprite(float* x, float* y) const {
    const bool hover = (hovered.load() && mouseOverEnabled.load()) || forcedOver.load();
    const bool pressed = pressedLeft.load() || pressedRight.load();
    const bool on = isSwitch.load() && switchOn.load();
    float sx = on ? selx : upx, sy = on ? sely : upy;
    // A press outranks hover: a pressed, hovered button shows the down sprite. For example, a
    // switch that is on, hovered and not pressed shows overselx/oversely.
    if (hover && !pressed) {
        sx = on ? overselx : overx;
        sy = on ? oversely : overy;
    }
    if (pressed) {
        sx = on ? downselx : downx;
        sy = on ? downsely : downy;
    }
    if (x) *x = sx;
    if (y) *y = sy;
}

void MvNodeButton::draw(double elapsedSeconds) {
    if (!isVisible()) return;
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!skin) return;
    const bool pressed = pressedLeft.load() || pressedRight.load();
    const bool sw = isSwitch.load();
    const bool on = sw && switchOn.load();
    float sx = 0, sy = 0;
    shownSprite(&sx, &sy);
    if (sx != posx || sy != posy)
        skin->drawRegionStretched(sx, sy, width, height, posx, posy, width, height, kBlendAlpha, 1, false);

    if (showLabel.load()) {
        // The pressed colour applies only to buttons that are not switches. A switch that is held
        // down but off keeps colour 0.
        labelColour_ = on ? 2 : (!sw && pressed) ? 1 : 0;
        drawOwnCanvas(labelDirty);
    }
    MvDrawNode::draw(elapsedSeconds);
}
