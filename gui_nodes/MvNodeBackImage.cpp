/*
 * Implements two background nodes that share one pointer-event dispatcher. MvNodeBackImage draws a
 * skin region, or its own texture built from a decoded picture. Pictures arrive either from
 * loadImageBytes, decoded on the calling thread, or from the cover worker through the slot. Both
 * hand a picture to draw through the atomic pending_ pointer, while hasOwnImage_ says whether the
 * own texture should replace the skin region. Each draw first takes a finished cover, then uploads
 * a pending picture or drops the texture. MvNodeBackSolid paints one colour into the node's own
 * canvas, repainted when solidDirty is set.
 */
#include "gui_nodes/MvNodeBackImage.h"

#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <memory>

namespace {
// Null means the worker reads the tags itself through readCoverDirect.
std::atomic<MvCoverArtReader> g_coverReader{nullptr};

// The pointer messages both background nodes report: buttons with value -1, moves and
// double clicks with the position; enter, leave (and a double click without its
// callback) handled without a call; anything else not handled.
bool dispatchPointer(MvDrawNode* node, int type, float x, float y, int button, MvNodeCallback press,
                     MvNodeCallback release, MvNodeCallback rightPress, MvNodeCallback rightRelease,
                     MvNodePositionCallback move, MvNodePositionCallback doubleClick) {
    const int tag = node->tag, deck = node->deck;
    switch (type) {
    case mt_MOUSE_DOWN:
        // Button 0 is the left and 1 the right button; any other button is still reported as
        // handled, with no call.
        if (button == 0 && press) press(-1, tag, deck, node);
        if (button == 1 && rightPress) rightPress(-1, tag, deck, node);
        return true;
    case mt_MOUSE_UP:
        if (button == 0 && release) release(-1, tag, deck, node);
        if (button == 1 && rightRelease) rightRelease(-1, tag, deck, node);
        return true;
    case mt_DOUBLE_CLICK:
        // The float position is truncated to int for the callback.
        if (doubleClick) doubleClick(-1, int(x), int(y), button, tag, deck, node);
        return true;
    case mt_MOUSE_MOVE:
        if (move) move(-1, int(x), int(y), button, tag, deck, node);
        return true;
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
        return true;
    default:
        return false;
    }
}
}  // namespace

void setCoverArtReader(MvCoverArtReader reader) { g_coverReader.store(reader); }
MvCoverArtReader getCoverArtReader() { return g_coverReader.load(); }

MvNodeBackImage::MvNodeBackImage(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck,
                                 int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {
    // Fills the base defaults from an empty attribute list.
    MvDrawNode::loadAttributes(nullptr);
}

MvNodeBackImage::~MvNodeBackImage() {
    // Cancel first so a decode still in flight is dropped by publish; the worker's job keeps the
    // slot itself alive until it finishes.
    cover_->cancel();
    delete pending_.exchange(nullptr);
    delete ownTexture_;
}

void MvNodeBackImage::loadAttributes(MvAttributeList* attributes) { MvDrawNode::loadAttributes(attributes); }

bool MvNodeBackImage::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int) {
    return dispatchPointer(this, type, x, y, button, onPress, onRelease, onRightPress, onRightRelease, onMove,
                           onDoubleClick);
}

// Decodes synchronously on the caller's thread.
void MvNodeBackImage::loadImageBytes(const uint8_t* data, int length) {
    cover_->cancel();  // these bytes are newer than a file still being read
    Picture* picture = nullptr;
    if (data && length > 0) {
        // Decode size is the node's scaled size with a floor of 64 scaled units; e.g. width 40,
        // height 100, scale 2 gives 128 x 200.
        const int w = int(std::max(width * scale, 64.0f * scale));
        const int h = int(std::max(height * scale, 64.0f * scale));
        auto p = std::make_unique<Picture>();
        decodeImageFromMemory(data, length, &p->pixels, &p->alpha, &p->width, &p->height, nullptr, w, h,
                              rendererUsesBGRA());
        // Bytes that do not decode leave picture null, so hasOwnImage_ turns false and the skin
        // region comes back.
        if (p->pixels) picture = p.release();
    }
    hasOwnImage_.store(picture != nullptr);
    // An earlier picture the draw pass has not taken yet is freed here.
    delete pending_.exchange(picture);
}

void MvNodeBackImage::loadImage(const MvString& path) {
    const int w = int(std::max(width * scale, 64.0f * scale));
    const int h = int(std::max(height * scale, 64.0f * scale));
    // Returns at once; the picture appears at a later draw through takeWorkerCover.
    cover_->request(path, w, h, rendererUsesBGRA());
}

// Moves the pixel buffer into a Picture and nulls the cover's pointer so ~MvCoverPicture does not
// free it; a cover without pixels clears the own image.
void MvNodeBackImage::takeWorkerCover() {
    MvCoverPicture* cover = cover_->take();
    if (!cover) return;
    Picture* picture = nullptr;
    if (cover->pixels) {
        picture = new Picture;
        picture->pixels = cover->pixels;
        picture->width = cover->width;
        picture->height = cover->height;
        picture->alpha = cover->alpha;
        cover->pixels = nullptr;
    }
    delete cover;
    hasOwnImage_.store(picture != nullptr);
    delete pending_.exchange(picture);
}

// Cancels a pending file read and drops an untaken picture; the next draw frees the texture.
void MvNodeBackImage::clearImage() {
    cover_->cancel();
    hasOwnImage_.store(false);
    delete pending_.exchange(nullptr);
}

// Clearing hasOwnImage_ makes the next draw drop any pending picture too, so the own image is gone
// until loaded again.
void MvNodeBackImage::releaseGraphics() {
    delete ownTexture_;
    ownTexture_ = nullptr;
    hasOwnImage_.store(false);
    MvDrawNode::releaseGraphics();
}

void MvNodeBackImage::draw(double elapsedSeconds) {
    // Taken on every draw, even when hidden or without a skin texture.
    takeWorkerCover();
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!isVisible() || !skin) return;
    if (!hasOwnImage_.load()) {
        delete ownTexture_;
        ownTexture_ = nullptr;
        delete pending_.exchange(nullptr);
    } else if (Picture* p = pending_.exchange(nullptr)) {
        // Created once and refreshed in place for later pictures.
        if (!ownTexture_) ownTexture_ = createTexture(1, scale);
        if (ownTexture_)
            ownTexture_->initWithOrRefreshData(p->pixels, p->width, p->height,
                                               p->alpha ? kPixelFormat32 : kPixelFormat24, false);
        ownWidth_ = p->width;
        ownHeight_ = p->height;
        delete p;
    }
    // Masking needs both mask coordinates set.
    const bool masked = maskx > -1 && masky > -1;
    if (ownTexture_) {
        if (masked)
            ownTexture_->drawRegionMasked(0, 0, width, height, posx, posy, skin, maskx, masky, nullptr, -1, -1, 1,
                                          1, 0);
        else
            ownTexture_->drawRegionStretched(0, 0, float(ownWidth_) / scale, float(ownHeight_) / scale, posx, posy,
                                             width, height, kBlendAlpha, 1, false);
    } else if (upx > -1 && upy > -1) {
        if (masked)
            skin->drawRegionMasked(upx, upy, width, height, posx, posy, skin, maskx, masky, nullptr, -1, -1, 1, 1, 0);
        else
            skin->drawRegion(upx, upy, width, height, posx, posy, kBlendAlpha, 1, 1, 0, 1, false);
    }
    MvDrawNode::draw(elapsedSeconds);
}

MvNodeBackSolid::MvNodeBackSolid(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck,
                                 int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}

void MvNodeBackSolid::loadAttributes(MvAttributeList* attributes) {
    MvDrawNode::loadAttributes(attributes);
    if (!attributes) return;
    attributes->getColour("color", color);
    roundRectRadius = attributes->getFloat("roundrectradius", 0.0f);
    // Makes the next draw repaint the canvas with the new colour and radius.
    solidDirty.store(true);
}

bool MvNodeBackSolid::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int) {
    return dispatchPointer(this, type, x, y, button, onPress, onRelease, onRightPress, onRightRelease, onMove,
                           nullptr);
}

void MvNodeBackSolid::paintCanvas(MvBitmapCanvas& c) {
    c.setFillColor(color[0], color[1], color[2], color[3]);
    // A radius of 1 or less gives plain corners.
    if (roundRectRadius <= 1.0f)
        c.fillRect(0, 0, width, height, false);
    else
        c.fillRoundedRect(0, 0, width, height, roundRectRadius, false);
}

void MvNodeBackSolid::draw(double elapsedSeconds) {
    if (!isVisible() || !manager || !manager->getSkinImageTexture()) return;
    // Canvas pixels are premultiplied.
    drawOwnCanvas(solidDirty);
    MvDrawNode::draw(elapsedSeconds);
}
