// MvNodeSliderKnob: the skin element "slider", either a linear slider (a thumb on a
// track, a lit progress part, an optional peak overview and labelled markers) or a
// rotary knob (a pointer and a lit progress ring). It holds one integer value in an
// integer range; the mouse, learned MIDI messages and shortcuts change it and call the
// callbacks, the per-frame refresh pushes the engine's value without notification.
//
// Threads: mouse input arrives on the GUI thread; MIDI, shortcuts, scripts, the
// refresh and drawing on the render thread; the shell's worker sets values too. The
// value state lives under a small mutex of the node, with its own copy of the geometry
// the value maps onto (the track length, the thumb size, the sweep), taken there at
// each skin load: a value set during a load never reads the look fields the load is
// writing. The callbacks run after the mutex is released (a handler may set the value
// of the same node). Bounds and modes are atomics. The overview and the markers are
// copies of the caller's data, taken under a lock of their own.
#pragma once

#include "common/MvUtils.h"
#include "gui/MvDrawNode.h"

#include <atomic>
#include <mutex>
#include <vector>

// One labelled marker of a position slider.
struct MvNodeSliderMarker {
    MvString label;
    MvColour colour;
    float position = 0;  // 0..1 along the slider
    int lineWidth = 1;
    int kind = 0;        // kinds 32 and 128 are not drawn
};

class MvNodeSliderKnob : public MvDrawNode {
public:
    MvNodeSliderKnob(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeSliderKnob() override;

    // Filled by position by the action binding: keep this order.
    MvNodeCallback onPress = nullptr;               // every change of the value
    MvNodeCallback onRelease = nullptr;             // changes by the user, MIDI, shortcuts, notified setValue
    MvNodeCallback onRightPress = nullptr;          // the left button released
    MvNodeCallback onRightRelease = nullptr;        // button mode: left down
    MvNodeCallback onMove = nullptr;                // button mode: left up
    MvNodeCallback onDoubleClick = nullptr;         // button mode: right down
    MvNodeCallback onButtonRightRelease = nullptr;  // button mode: right up
    MvNodeCallback onButtonDoubleClick = nullptr;   // button mode: double click

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    void releaseGraphics() override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    int getValue() const;
    void setValue(int value, bool notify);
    void setMin(int value);
    void setMax(int value);
    void setRange(int minimum, int maximum, int value, bool notify);
    void setButtonMode(bool on) { buttonMode.store(on); }
    void setDoubleClickValue(bool enabled, int value);
    // Copies count peak values (null or 0: no overview).
    void setWaveform(const float* peaks, int count);
    // Copies the records (count 0 or null: none); the layer is redrawn only when they differ.
    void setMarkers(const MvNodeSliderMarker* markers, int count);

    // For tests and drawing: the thumb's offset and the knob's angle.
    int getThumbOffset() const;
    double getAngle() const;
    int getMinValue() const { return minValue.load(); }
    int getMaxValue() const { return maxValue.load(); }
    int getStoredValue() const;
    int getMarkerRedraws() const { return markerRedraws_; }
    // A copy of the markers last set.
    std::vector<MvNodeSliderMarker> getMarkers();
    MvBitmapCanvas* getMaskCanvas() const { return maskCanvas_; }
    MvBitmapCanvas* getMarkerCanvas() const { return markerCanvas_; }
    MvTexture* getMaskTexture() const { return maskTexture_; }
    MvTexture* getMarkerTexture() const { return markerTexture_; }

    std::atomic<int> minValue{0}, maxValue{100};
    std::atomic<bool> reversed{false};
    std::atomic<bool> centredRange{false};
    std::atomic<bool> buttonMode{false};
    std::atomic<bool> doubleClickSetsValue{true};
    std::atomic<int> doubleClickValue{0};
    static constexpr int kShortcutSteps = 20;

    // Look and geometry (skin load, GUI thread under the skin manager's lock; drawing
    // reads them under the same lock, the value operations never).
    std::atomic<bool> horizontal{true};
    int cursorWidth = -1, cursorHeight = -1;
    int cursorUpX = -1, cursorUpY = -1, cursorOverX = -1, cursorOverY = -1;
    std::atomic<bool> isKnob{false};
    float sweep = 270;
    float radius = -1;
    int cursorSize = -1;
    bool useLine = false;
    float lineWidth = 1;
    MvColour cursorColor, focusedCursorColor;
    float progressMaskX = -1, progressMaskY = -1;
    float innerRadius = -1;
    bool selForceSymmetric = false, selForceNotSymmetric = false;
    MvColour dataColor;

private:
    struct Pending;
    int logicalOf(int stored) const;
    // Under valueMutex_: the value applied, the calls it makes collected.
    void applyValueLocked(int value, bool notify, bool force, Pending& calls);
    void thumbToValueLocked(float p, bool grabNew, Pending& calls);
    void drawKnob(MvTexture* skin);
    void drawSlider(MvTexture* skin);
    // A private canvas of the node's size and scale; true when it was made anew.
    bool ensurePrivateCanvas(MvBitmapCanvas*& canvas);
    void uploadPrivate(MvBitmapCanvas* canvas, MvTexture*& texture);
    // The node's own canvas: the knob's pointer, or the slider's overview (dataMutex_
    // held by the caller).
    void paintCanvas(MvBitmapCanvas& canvas) override;
    bool pointerOver_ = false;   // render thread: the pointer's colour for the next paint
    double pointerRadians_ = 0;  // and its angle

    mutable std::mutex valueMutex_;
    // The geometry of the last skin load, as the value operations see it.
    int track_ = 0;        // the thumb's travel: the slider's length less the thumb's
    int thumbSize_ = -1;   // the thumb's length along the slider
    double valueSweep_ = 270;  // the knob's sweep in degrees
    int storedValue_ = 0;
    int thumbOffset_ = 0;
    int grabOffset_ = 0;
    double angle_ = 0;
    int valueBeforeRightPress_ = 0;
    int dragStartX_ = 0, dragStartY_ = 0;
    double dragStartAngle_ = 0;
    std::atomic<double> lastDrawnAngle_{-1};

    std::mutex dataMutex_;  // the overview and the markers
    std::vector<float> peaks_;
    bool overviewDirty_ = false;
    std::vector<MvNodeSliderMarker> markers_;
    bool markersPresent_ = false;
    bool markersDirty_ = false;
    int markerRedraws_ = 0;

    MvBitmapCanvas* maskCanvas_ = nullptr;
    MvTexture* maskTexture_ = nullptr;
    MvBitmapCanvas* markerCanvas_ = nullptr;
    MvTexture* markerTexture_ = nullptr;
};
