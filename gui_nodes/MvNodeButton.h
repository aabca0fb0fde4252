// MvNodeButton: the skin element "button", a push button or an on/off switch drawn
// from sprites of the skin image, with an optional text label.
//
// Mouse events arrive on the GUI thread; MIDI, scripts, shortcuts and the per-frame
// setSwitch on the render thread, which also draws. The flags are atomics and a
// toggle is one atomic read-modify-write; the caption and label style are set and
// copied under the node's mutex.
#pragma once

#include "gui/MvDrawNode.h"

#include <atomic>

class MvNodeButton : public MvDrawNode {
public:
    MvNodeButton(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeButton() override;

    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;
    MvNodeCallback onRightPress = nullptr;
    MvNodeCallback onRightRelease = nullptr;
    MvNodeCallback onMove = nullptr;  // called on a double click

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    void setSwitch(bool on, bool notify);
    bool isSwitchOn() const;
    void setIsSwitch(bool on);
    bool getIsSwitch() const { return isSwitch.load(); }
    void setCaption(const MvString& text);
    MvString getCaption() const;
    void setOver(bool on) { forcedOver.store(on); }
    // The skin image position of the sprite the next draw shows (the node's own
    // position when it shows the picture the background holds).
    void shownSprite(float* x, float* y) const;
    int getLabelRedraws() const { return labelRedraws_.load(); }

    std::atomic<bool> isSwitch{false};
    std::atomic<bool> switchOn{false};
    std::atomic<bool> forcedOver{false};
    std::atomic<bool> mouseOverEnabled{true};
    std::atomic<bool> showLabel{false};
    std::atomic<bool> transparent{false};
    std::atomic<bool> labelDirty{false};

private:
    struct LabelStyle {
        float backColor[4] = {0, 0, 0, 1};
        float fontColor[4] = {0, 0, 0, 1};
        float fontColorPressed[4] = {0, 0, 0, 1};
        float fontColorSwitched[4] = {0, 0, 0, 1};
        MvString fontName{"Arial"};
        float fontSize = 12;
        int fontAlign = -1;
        int fontStyle = -1;
        MvString caption;
    };
    // Toggles a switch (one atomic step) and answers the state the callbacks get.
    bool toggleIfSwitch();
    int state() const { return switchOn.load() ? 1 : 0; }
    void call(MvNodeCallback callback, int value) {
        if (callback) callback(value, tag, deck, this);
    }

    void paintCanvas(MvBitmapCanvas& canvas) override;

    LabelStyle style_;  // under textMutex
    std::atomic<int> labelRedraws_{0};
    // The label's colour for the next paint: 0 normal, 1 pressed, 2 switched on (render
    // thread).
    int labelColour_ = 0;
};
