// MvNodeHint: the skin's tooltip. It shows the hint of the node under the pointer
// (and its shortcut and MIDI assignments) in a dark translucent box, and hides itself
// three seconds after it was last told what to show.
#pragma once

#include "gui/MvDrawNode.h"

#include <atomic>
#include <mutex>

class MvNodeHint : public MvDrawNode {
public:
    MvNodeHint(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    void paintCanvas(MvBitmapCanvas& canvas) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // GUI thread: a new text restyles and resizes the box; any text restarts the age.
    void showHint(const MvString& text);
    // The same in two steps, so that the text is laid out before the skin manager's
    // lock is taken: measureHint (GUI thread, no lock) sizes the box for a new text and
    // answers false when the text is the one shown (nothing to size); showSizedHint
    // (GUI thread, under the lock) then shows it at that size without laying it out.
    bool measureHint(const MvString& text, float* width, float* height) const;
    void showSizedHint(const MvString& text, float width, float height);
    void setFontSize(float size);
    MvString getHintText() const;
    float getHintAge() const { return hintAge.load(); }
    int getRedraws() const { return redraws_.load(); }

    float backColor[4] = {0, 0, 0, 0.63f};
    float fontColor[4] = {1, 1, 1, 1};
    MvString fontName{"Arial"};
    std::atomic<float> fontSize{10.0f};
    int fontStyle = -1;
    int paddingX = 6;
    int paddingY = 4;
    std::atomic<float> hintAge{-1.0f};
    std::atomic<bool> hintDirty{false};

private:
    mutable std::mutex hintMutex_;  // hintText and the colours
    MvString hintText_;
    std::atomic<int> redraws_{0};
};
