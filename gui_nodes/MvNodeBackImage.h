// Background nodes: MvNodeBackImage shows a region of the skin image, or a cover
// picture from a media file's tags instead (the skin's root is one); MvNodeBackSolid
// fills its box with one colour, optionally with rounded corners.
#pragma once

#include "gui/MvDrawNode.h"
#include "gui_nodes/MvCoverLoader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Reads the encoded cover picture of a media file; false when there is none.
using MvCoverArtReader = bool (*)(const MvString& path, std::vector<uint8_t>& bytes);
void setCoverArtReader(MvCoverArtReader reader);
MvCoverArtReader getCoverArtReader();

class MvNodeBackImage : public MvDrawNode {
public:
    MvNodeBackImage(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeBackImage() override;

    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;
    MvNodeCallback onRightPress = nullptr;
    MvNodeCallback onRightRelease = nullptr;
    MvNodePositionCallback onMove = nullptr;
    MvNodePositionCallback onDoubleClick = nullptr;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    void releaseGraphics() override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // Any thread: queues the file's cover for the cover worker, decoded at the node's
    // size (at least 64 units a side); the draw pass takes it over. A file without one
    // brings the skin region back. The newest call wins.
    void loadImage(const MvString& path);
    // The same from encoded picture bytes.
    void loadImageBytes(const uint8_t* data, int length);
    void clearImage();
    bool hasOwnImage() const { return hasOwnImage_.load(); }
    MvTexture* getOwnTexture() const { return ownTexture_; }
    int getOwnWidth() const { return ownWidth_; }
    int getOwnHeight() const { return ownHeight_; }

private:
    struct Picture {
        uint8_t* pixels = nullptr;
        int width = 0;
        int height = 0;
        bool alpha = false;
        ~Picture() { delete[] pixels; }
    };
    std::atomic<bool> hasOwnImage_{false};
    std::atomic<Picture*> pending_{nullptr};  // handed to the draw pass by exchange
    std::shared_ptr<MvCoverSlot> cover_ = std::make_shared<MvCoverSlot>();
    // Draw pass: takes a cover the worker finished.
    void takeWorkerCover();
    MvTexture* ownTexture_ = nullptr;          // render thread
    int ownWidth_ = 0;
    int ownHeight_ = 0;
};

class MvNodeBackSolid : public MvDrawNode {
public:
    MvNodeBackSolid(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);

    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;
    MvNodeCallback onRightPress = nullptr;
    MvNodeCallback onRightRelease = nullptr;
    MvNodePositionCallback onMove = nullptr;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    float color[4] = {0, 0, 0, 1};
    float roundRectRadius = 0;
    std::atomic<bool> solidDirty{false};

private:
    void paintCanvas(MvBitmapCanvas& canvas) override;
};
