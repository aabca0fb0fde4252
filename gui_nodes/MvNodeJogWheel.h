// MvNodeJogWheel: the skin element "wheel", a deck's platter drawn as a turning region
// of the skin image, optionally with the loaded track's cover in its centre. A drag
// around the centre is reported as a scratch amount in samples.
//
// setRotation runs on the render thread's tick, mouse input on the GUI thread; the
// angles they share are atomics. Covers are read and decoded on the cover worker
// (MvCoverLoader) and taken over by the draw pass.
#pragma once

#include "gui/MvDrawNode.h"
#include "gui_nodes/MvCoverLoader.h"

#include <atomic>
#include <memory>

class MvNodeJogWheel : public MvDrawNode {
public:
    MvNodeJogWheel(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeJogWheel() override;

    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;
    MvNodePositionCallback onRightPress = nullptr;  // scratch amount of a left drag, in samples

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    void releaseGraphics() override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // seconds of play position; rpm 33 stands for 33 1/3.
    void setRotation(double seconds, int rpm);
    // Any thread: queue the file's cover for the next draws (the newest call wins).
    void loadArtwork(const MvString& path);
    // Any thread: no cover, and a cover still being read is dropped.
    void clearArtwork();

    double getAngle() const { return angle.load(); }
    bool isArtworkLoaded() const { return artworkLoaded.load(); }
    MvString getArtworkPath() const;
    MvTexture* getArtworkTexture() const { return artworkTexture; }
    int getArtworkWidth() const { return artworkWidth; }
    int getArtworkHeight() const { return artworkHeight; }

    std::atomic<double> angle{0};
    std::atomic<double> dragAngle{0};
    std::atomic<int> rpm{33};
    int positions = -1;
    float wheelX = 0, wheelY = 0;
    std::atomic<bool> artworkDirty{false};
    bool showArtwork = false, spinArtwork = false, clipArtwork = false;
    std::atomic<bool> artworkLoaded{false};
    float clipArtworkSize = 1.0f;
    MvTexture* artworkTexture = nullptr;  // render thread
    int artworkWidth = 0;
    int artworkHeight = 0;
    bool artworkHasAlpha = false;
    float defaultArtworkX = -1, defaultArtworkY = -1;
    double drawnAngle = 0;  // the angle of the last draw (render thread)

private:
    MvString artworkPath;  // under textMutex
    std::atomic<bool> dragging_{false};
    std::shared_ptr<MvCoverSlot> cover_ = std::make_shared<MvCoverSlot>();
};
