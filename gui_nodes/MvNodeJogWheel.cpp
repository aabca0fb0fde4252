/*
 * Draws a turntable platter from the skin image, turned to an angle that setRotation derives from
 * the play time and the record speed, and optionally draws the track's cover under it. Covers are
 * requested at the node's pixel size with cover_->request; draw picks up each finished picture
 * with take, uploads it to artworkTexture, and drops that texture when no cover is loaded.
 * Dragging the platter converts each change of the pointer's angle into a signed sample count
 * reported through onRightPress.
 */
#include "gui_nodes/MvNodeJogWheel.h"

#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cmath>

MvNodeJogWheel::MvNodeJogWheel(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck,
                               int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {}

MvNodeJogWheel::~MvNodeJogWheel() {
    // The pending request is cancelled before the texture it could feed is freed.
    cover_->cancel();
    delete artworkTexture;
}

void MvNodeJogWheel::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (a) {
        positions = a->getInt("positions", -1);
        // Without these attributes, the platter image is taken from the up region.
        wheelX = a->getFloat("transparentwheelx", upx);
        wheelY = a->getFloat("transparentwheely", upy);
        defaultArtworkX = a->getFloat("defimgx", -1);
        defaultArtworkY = a->getFloat("defimgy", -1);
        showArtwork = a->getBool("showartwork", false);
        spinArtwork = a->getBool("spinartwork", false);
        clipArtwork = a->getBool("clipartwork", false);
        clipArtworkSize = a->getFloat("clipartworksize", 1.0f);
    }
    // A cover already shown is decoded again at the new size.
    if (artworkLoaded.load()) {
        const MvString path = getArtworkPath();
        if (!path.isEmpty()) loadArtwork(path);
    }
    artworkDirty.store(true);
}

MvString MvNodeJogWheel::getArtworkPath() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return artworkPath;
}

void MvNodeJogWheel::setRotation(double seconds, int newRpm) {
    // The speed 33 is taken as 33⅓. Example: 90 s gives 50 turns at 33, or 67.5 turns at 45.
    const double turns = newRpm == 33 ? seconds / 60.0 * 100.0 / 3.0 : seconds / 60.0 * newRpm;
    // Whole turns: turns - 0.5 in single precision, halves to even.
    const double whole = std::nearbyint(float(turns - 0.5));
    double a = (turns - whole) * 360.0;
    // With positions, the angle snaps down to a step. Example: 8 positions give 45° steps, so 100°
    // becomes 90°.
    if (positions >= 2) {
        const double step = 360.0 / positions;
        a = std::floor(a / step) * step;
    }
    angle.store(a);
    rpm.store(newRpm);
}

void MvNodeJogWheel::loadArtwork(const MvString& path) {
    // At least 64 units per side, in pixels after scaling.
    const int w = int(std::max(width * scale, 64.0f * scale));
    const int h = int(std::max(height * scale, 64.0f * scale));
    cover_->request(path, w, h, rendererUsesBGRA());
}

void MvNodeJogWheel::clearArtwork() {
    cover_->cancel();
    artworkLoaded.store(false);
    std::lock_guard<std::mutex> lock(textMutex);
    artworkPath = MvString();
}

void MvNodeJogWheel::releaseGraphics() {
    delete artworkTexture;
    artworkTexture = nullptr;
    // The cover comes back with the next track load only.
    cover_->cancel();
    artworkLoaded.store(false);
    MvDrawNode::releaseGraphics();
}

void MvNodeJogWheel::draw(double elapsedSeconds) {
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!isVisible() || !skin) return;

    // take hands back a finished picture or null; a picture without pixels marks the cover as not
    // loaded.
    if (MvCoverPicture* picture = cover_->take()) {
        const bool loaded = picture->pixels != nullptr;
        artworkLoaded.store(loaded);
        if (loaded) {
            {
                std::lock_guard<std::mutex> lock(textMutex);
                artworkPath = picture->path;
            }
            if (!artworkTexture) artworkTexture = createTexture(1, scale);
            if (artworkTexture)
                artworkTexture->initWithOrRefreshData(picture->pixels, picture->width, picture->height,
                                                      picture->alpha ? kPixelFormat32 : kPixelFormat24, false);
            artworkWidth = picture->width;
            artworkHeight = picture->height;
            artworkHasAlpha = picture->alpha;
        }
        delete picture;
    }
    // No loaded cover means no texture, so the default artwork is drawn instead.
    if (!artworkLoaded.load()) {
        delete artworkTexture;
        artworkTexture = nullptr;
    }

    const bool masked = maskx > -1 && masky > -1;
    const double turned = angle.load();
    const float a = float(turned);
    {
        // While it turns, the platter and its cover are drawn over the kept skin picture.
        MvMovingDraws moving(movingAfter(turned != drawnAngle));
        // Kept so the next frame can tell whether the platter moved since this one.
        drawnAngle = turned;
        if (showArtwork) {
            const float coverAngle = spinArtwork ? a : 0.0f;
            if (!artworkTexture) {
                if (defaultArtworkX > -1 && defaultArtworkY > -1)
                    skin->drawRegion(defaultArtworkX, defaultArtworkY, width, height, posx, posy, kBlendAlpha, 1, 1,
                                     coverAngle, 1, false);
            } else if (clipArtwork) {
                ensureCanvas(-1, -1);
                // The circular mask is repainted after a size change, after graphics were
                // released, or when there is no mask texture yet.
                if (canvas && (artworkDirty.exchange(false) || graphicsReleased.load() || !texture)) {
                    canvas->clear();
                    canvas->setFillColor(1, 1, 1, 1);
                    // The circle's radius is half the larger side, centred in the node.
                    canvas->fillCircle(width / 2, height / 2, std::max(width, height) / 2);
                    uploadCanvas();
                }
                if (texture)
                    artworkTexture->drawRegionMasked(0, 0, width, height, posx, posy, texture, 0, 0, nullptr, -1, -1,
                                                     clipArtworkSize, clipArtworkSize, coverAngle);
            } else if (masked) {
                artworkTexture->drawRegionMasked(0, 0, width, height, posx, posy, skin, maskx, masky, nullptr, -1, -1,
                                                 1, 1, coverAngle);
            } else {
                artworkTexture->drawRegion(0, 0, width, height, posx, posy, kBlendAlpha, 1, 1, coverAngle, 1, false);
            }
        }

        // The platter is drawn after the cover so that it lies over it, turned by the same angle.
        if (masked)
            skin->drawRegionMasked(wheelX, wheelY, width, height, posx, posy, skin, maskx, masky, nullptr, -1, -1, 1,
                                   1, a);
        else
            skin->drawRegion(wheelX, wheelY, width, height, posx, posy, kBlendAlpha, 1, 1, a, 1, false);
    }

    MvDrawNode::draw(elapsedSeconds);
}

bool MvNodeJogWheel::onEvent(int type, int, float x, float y, int button, int, int, int, int, int, int, int) {
    if (!isVisible()) return false;
    switch (type) {
    case mt_MOUSE_DOWN:
        if (button == 0) {
            // The angle of the pointer around the node's centre, the reference for the next move.
            dragAngle.store(pointAngle(width / 2, height / 2, x, y, true));
            dragging_.store(true);
            if (onPress) onPress(-1, tag, deck, this);
        }
        return true;
    case mt_MOUSE_UP:
        if (button == 0) {
            dragging_.store(false);
            if (onRelease) onRelease(-1, tag, deck, this);
        }
        return true;
    case mt_MOUSE_MOVE: {
        // Moves are ignored unless a left press started a drag here or pressedLeft is set.
        if (!dragging_.load() && !pressedLeft.load()) return false;
        const double a = pointAngle(width / 2, height / 2, x, y, true);
        // Wrapped into -180..180 across the seam. Example: from 170° to -170° gives 340°, which
        // becomes -20°.
        double delta = dragAngle.load() - a;
        if (delta > 180) delta -= 360;
        if (delta < -180) delta += 360;
        dragAngle.store(a);
        if (onRightPress) {
            const int r = rpm.load();
            // One degree is 1/(6·rpm) s of play, counted at 44100 per second. Example: 6° at 45
            // rpm gives 980 samples, and 6° at 33 gives 1323.
            const double samples = r == 33 ? delta / 6.0 * 3.0 / 100.0 * 44100.0 : delta / 6.0 / r * 44100.0;
            onRightPress(int(std::rint(samples)), int(x), int(y), button, tag, deck, this);
        }
        return true;
    }
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
        return true;
    default:
        return false;
    }
}
