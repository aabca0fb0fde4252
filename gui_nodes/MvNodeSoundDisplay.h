// MvNodeSoundDisplay: the skin element "sounddisplay", a deck's scrolling waveform
// around the play position with cue, loop and cursor markers, flashing in the last 30
// seconds of the track. MvNodeWaveform: the skin element "waveform", a node that only
// reports the mouse.
//
// Threads: setSource (GUI thread) and setZoom (GUI or render thread) write atomics
// that the draw (render thread) takes over. The draw holds the deck's waveform lock
// only while it copies the part of the curves its columns read, and draws from the
// copy after releasing it.
#pragma once

#include "gui/MvDrawNode.h"
#include "gui_nodes/MvWaveformDrawing.h"

#include <atomic>
#include <vector>

class CSoundSource;

class MvNodeSoundDisplay : public MvDrawNode {
public:
    MvNodeSoundDisplay(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeSoundDisplay() override;

    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;
    MvNodeCallback onRightPress = nullptr;
    MvNodeCallback onRightRelease = nullptr;
    MvNodePositionCallback onMove = nullptr;
    MvNodePositionCallback onDoubleClick = nullptr;  // every left press, with its position

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;
    bool onDrop(MvDragData* data, float x, float y, bool queryOnly) override;

    // The deck shown (null: none); taken over at the next draw.
    void setSource(CSoundSource* deck) { pendingSource.store(deck); }
    void setZoom(int level) { zoom.store(level); }
    int getZoom() const { return zoom.load(); }

    MvColour dataColor, loopColor, cueColor, cursorColor, dataFlashColor;
    CSoundSource* source = nullptr;  // render thread
    std::atomic<CSoundSource*> pendingSource{nullptr};
    std::atomic<int> zoom{3};
    MvWaveformView view;
    MvWaveformView secondView;
    int drawMode = -1;
    bool dirty = false;
    int stableFrames = 0;
    int lastPosition = -1, lastLength = -1, lastCue = -1;
    float flashTimer = -1;
    bool flashOn = false;
    // Canvas uploads so far, and how long the last draw held the waveform lock.
    int uploadCount = 0;
    double lastLockSeconds = 0;

private:
    // The deck values and the part of both curves the columns read, copied under the
    // deck's waveform lock.
    void copyFromDeck(CSoundSource* deck);
    // Whether what the next redraw would draw differs from the last redraw (the view's
    // values, its colour and the curve values the columns read).
    bool differsFromDrawn() const;
    void rememberDrawn();
    void paintCanvas(MvBitmapCanvas& canvas) override;

    // What the last redraw drew from.
    struct Drawn {
        int position = 0, length = 0, cue = 0, loopStart = 0, loopEnd = 0, drawMode = 0, zoom = 0;
        int dataOffset = 0, dataEnd = 0;
        bool loopActive = false, loopPending = false, hasData = false, hasSecond = false;
        double speed = 0;
        MvColour dataColor;
    };
    static Drawn drawnValues(const MvWaveformView& view);

    std::vector<float> curve_, secondCurve_;
    std::vector<float> drawnCurve_, drawnSecondCurve_;
    Drawn drawn_;
    bool drawnValid_ = false;
};

class MvNodeWaveform : public MvDrawNode {
public:
    MvNodeWaveform(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeWaveform() override;

    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;
    MvNodeCallback onRightPress = nullptr;
    MvNodeCallback onRightRelease = nullptr;
    MvNodePositionCallback onMove = nullptr;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    MvColour dataColor;
};
