// MvNodeVideo: the skin element "video", an area of the skin that shows a texture
// rendered elsewhere: a deck's video ("deck_video") or the video mix's preview
// ("video_preview"). The video renderer hands the texture over on the render thread
// before every skin pass; the node never deletes it. Mouse events are reported like
// an image node's.
#pragma once

#include "gui/MvDrawNode.h"

#include <atomic>

class MvNodeVideo : public MvDrawNode {
public:
    MvNodeVideo(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeVideo() override;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // Render thread: the texture to show (null: none) and whether it is drawn upside
    // down (any non-zero value).
    void setTexture(MvTexture* texture, int flip);
    MvTexture* getVideoTexture() const { return videoTexture.load(); }

    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;
    MvNodeCallback onRightPress = nullptr;
    MvNodeCallback onRightRelease = nullptr;
    MvNodePositionCallback onMove = nullptr;

    std::atomic<MvTexture*> videoTexture{nullptr};
    std::atomic<bool> flip{false};
};

// Render thread: gives the video node of a node id and deck (-1 global) its texture;
// nothing when the slot holds no video node.
void setVideoNodeTexture(MvSkinManager* manager, int nodeId, int deck, MvTexture* texture, int flip);
