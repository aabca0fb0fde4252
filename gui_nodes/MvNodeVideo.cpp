/*
 * Shows a texture rendered elsewhere, stretched over the node's rectangle, and reports mouse input
 * through the node's callbacks. setTexture, called directly or through setVideoNodeTexture, stores
 * the texture pointer and the flip flag in atomics. draw reads both again on every pass. draw
 * returns before anything, including the base draw, while the node is hidden or the skin has no
 * image texture.
 */
#include "gui_nodes/MvNodeVideo.h"

#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

MvNodeVideo::MvNodeVideo(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}

MvNodeVideo::~MvNodeVideo() = default;

void MvNodeVideo::loadAttributes(MvAttributeList* a) { MvDrawNode::loadAttributes(a); }

void MvNodeVideo::setTexture(MvTexture* texture, int flipValue) {
    videoTexture.store(texture);
    flip.store(flipValue != 0);
}

void MvNodeVideo::draw(double elapsedSeconds) {
    if (!isVisible()) return;
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!skin) return;
    if (MvTexture* t = videoTexture.load()) {
        // The texture's own scale divides its pixel size to give the source region, and a scale of
        // zero or below counts as 1. For example, a 1920x1080 texture at scale 2 is read as a
        // 960x540 region.
        const float s = t->scale > 0 ? t->scale : 1.0f;
        const int w = t->getWidth(), h = t->getHeight();
        if (w > 0 && h > 0)
            t->drawRegionStretched(0, 0, float(w) / s, float(h) / s, posx, posy, width, height, kBlendAlpha, 1,
                                   flip.load());
    }
    MvDrawNode::draw(elapsedSeconds);
}

// Buttons 0 and 1 pick the press or release callback; any other button is still consumed with
// true. Moves pass x and y truncated to int. Double clicks, enter and leave are consumed with no
// callback, and any other event type returns false.
bool MvNodeVideo::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int) {
    auto call = [&](MvNodeCallback callback) {
        if (callback) callback(-1, tag, deck, this);
    };
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0) call(onPress);
        if (button == 1) call(onRightPress);
        return true;
    case mt_MOUSE_UP:
        if (button == 0) call(onRelease);
        if (button == 1) call(onRightRelease);
        return true;
    case mt_MOUSE_MOVE:
        if (onMove) onMove(-1, int(x), int(y), button, tag, deck, this);
        return true;
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
        return true;
    default:
        return false;
    }
}

// A slot that holds another node type, or no node, fails the dynamic_cast and is left alone.
void setVideoNodeTexture(MvSkinManager* manager, int nodeId, int deck, MvTexture* texture, int flip) {
    if (!manager) return;
    if (auto* video = dynamic_cast<MvNodeVideo*>(manager->getNode(nodeId, deck))) video->setTexture(texture, flip);
}
