// MvNodeVUMeter: the skin element "vumeter", a level bar lighting part of the node's
// up sprite, with a peak marker that holds for two seconds and then sinks. A table
// built from the bar's length maps each pixel to a level; the levels -45 .. -10 take
// the first third of the bar.
//
// setLevel and setLevelFraction run on the render thread's tick, which also draws;
// the table changes only in loadAttributes (under the skin manager's exclusive lock).
#pragma once

#include "common/MvStopwatch.h"
#include "gui/MvDrawNode.h"

#include <atomic>
#include <vector>

class MvNodeVUMeter : public MvDrawNode {
public:
    MvNodeVUMeter(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeVUMeter() override;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;

    // Level in decibels; moves the bar by the time since the previous call.
    void setLevel(float level);
    // 0..1 (clamped; NaN is 0): the bar at once, and no peak marker from then on.
    void setLevelFraction(float fraction);
    float getDisplayedLevel() const { return displayedLevel.load(); }

    int getLength() const { return length; }
    float getTableEntry(int index) const;
    float getTargetLength() const { return targetLength.load(); }
    float getBarLength() const { return barLength.load(); }
    float getPeakPosition() const { return peakPosition.load(); }

    int length = 100;
    int offsetBegin = 0, offsetEnd = 0;
    std::atomic<bool> peakEnabled{true};
    bool reversed = false;
    float granularity = 1.0f;
    std::atomic<float> displayedLevel{-90.0f};
    std::atomic<float> targetLength{0};
    std::atomic<float> barLength{0};
    std::atomic<float> peakPosition{0};
    float peakHold = -1;

private:
    void buildTable();
    int clampIndex(long index) const;

    std::vector<float> levelTable_;  // one entry per pixel of the bar
    MvStopwatch timing_;
};
