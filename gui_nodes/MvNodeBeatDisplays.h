// Small display nodes drawn from regions of the skin image over their background
// sprite: the beat difference bar ("beatdiff"), the four beat lamps ("beatpos"), the
// play position ring ("rounded_progress") and the step sequencer row ("seqpos").
//
// Setters run on the render thread's tick, mouse input on the GUI thread; the values
// both touch are atomics.
#pragma once

#include "gui/MvDrawNode.h"

#include <atomic>

// Draws the up sprite at the node's position unless the skin image already shows it
// there (shared by the nodes below).
void drawBackgroundSprite(MvDrawNode* node, MvTexture* skin);

class MvNodeBeatDiff : public MvDrawNode {
public:
    MvNodeBeatDiff(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeBeatDiff() override;
    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // -1..1 (clamped; NaN is 0): how far the beats are apart.
    void setDiff(float value);
    float getDiff() const { return diff.load(); }

    float onX = 0, onY = 0;
    std::atomic<float> diff{0};
};

class MvNodeBeatPos : public MvDrawNode {
public:
    MvNodeBeatPos(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeBeatPos() override;
    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // 0..3 lights that lamp, any other value none.
    void setBeat(int value) { beat.store(value); }
    int getBeat() const { return beat.load(); }

    float onX = 0, onY = 0;
    float elementWidth = 2;
    float firstElementOffset = 0;
    std::atomic<int> beat{-1};
};

class MvNodeRoundedProgress : public MvDrawNode {
public:
    MvNodeRoundedProgress(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeRoundedProgress() override;
    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // 0..1 (clamped; NaN is 0).
    void setPosition(float fraction);
    float getPosition() const { return position.load(); }
    float getDrawnAngle() const { return drawnAngle; }
    // The click value 0..1000 of a point in node units (0 and 1000 at the top).
    int valueAt(float x, float y) const;

    int positions = -1;
    float innerRadius = -1;
    float offsetAngle = 0;
    std::atomic<float> position{0};
    std::atomic<bool> dirty{false};
    std::atomic<int> pressValue{0};
    float drawnAngle = -1000;  // none

private:
    // The pie mask of the fill (render thread: the fill's angles for the next paint).
    void paintCanvas(MvBitmapCanvas& canvas) override;
    float fillStart_ = 0, fillSweep_ = 0, fillKey_ = 0;
};

class MvNodeSequencerPos : public MvDrawNode {
public:
    static constexpr int kMaxCells = 32;

    MvNodeSequencerPos(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeSequencerPos() override;
    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    bool isCellSet(int index) const { return index >= 0 && index < kMaxCells && cells[index].load(); }
    int getTotalCells() const { return totalCells; }

    float cellOffset = 0;
    float cellWidth = 8, cellHeight = 8;
    float cursorX = 0, cursorY = 0;
    float selectedX = 0, selectedY = 0;
    int totalCells = 16;
    bool horizontal = true;
    std::atomic<bool> cells[kMaxCells] = {};
};
