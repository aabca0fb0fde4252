// The video source renderers of decks 0 and 1: made once the deck players exist, and
// released with the video mix's textures (the pre-pass and the video pass are the video
// mix's, MvVideoMix.cpp).
#include "opengl_directx/MvGLCanvas.h"

#include "audio/CAudioSignalSource.h"
#include "common/MvLog.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvVideoMix.h"
#include "opengl_directx/MvVideoSourceRenderer.h"

#include <atomic>

// One renderer per deck, made by InitVideoSourceRenderers and deleted by
// DeinitVideoSourceRenderers; the video mix reads them, and does nothing until both exist.
std::atomic<MvVideoSourceRenderer*> g_videoSourceRenderers[2] = {nullptr, nullptr};

namespace {

std::atomic<CAudioSignalSource*> g_videoDeckPlayers[2] = {nullptr, nullptr};
// Handed to each renderer when it is made; by default OnVideoSourceNewTexture, which gives a
// deck's new textures their shaders.
std::atomic<MvVideoSourceNewTexture> g_newTextureCallback{&OnVideoSourceNewTexture};

}  // namespace

void setVideoDeckPlayers(CAudioSignalSource* deck0, CAudioSignalSource* deck1) {
    g_videoDeckPlayers[0].store(deck0);
    g_videoDeckPlayers[1].store(deck1);
}

void setVideoSourceNewTextureCallback(MvVideoSourceNewTexture callback) { g_newTextureCallback.store(callback); }

void InitVideoSourceRenderers(bool openGL) {
    // Called on every mix pass: once renderers exist, or before deck 0 has a player, nothing is
    // done.
    if (g_videoSourceRenderers[0].load() || !g_videoDeckPlayers[0].load()) return;
    debugLog("InitVideoSourceRenderers opengl=%d", openGL ? 1 : 0);
    CAudioSignalSource* player0 = g_videoDeckPlayers[0].load();
    CAudioSignalSource* player1 = g_videoDeckPlayers[1].load();
    // Both players are needed, so neither deck gets a renderer alone.
    if (!player0 || !player1) return;
    // Read once here: a later setVideoSourceNewTextureCallback reaches only renderers made after
    // it.
    const MvVideoSourceNewTexture callback = g_newTextureCallback.load();
    g_videoSourceRenderers[0].store(new MvVideoSourceRenderer(0, player0, callback));
    g_videoSourceRenderers[1].store(new MvVideoSourceRenderer(1, player1, callback));
}

void DeinitVideoSourceRenderers(bool openGL) {
    debugLog("DeinitVideoSourceRenderers opengl=%d", openGL ? 1 : 0);
    // Each slot is emptied as its renderer is deleted, so the next InitVideoSourceRenderers makes
    // both anew.
    for (std::atomic<MvVideoSourceRenderer*>& renderer : g_videoSourceRenderers) delete renderer.exchange(nullptr);
    releaseVideoMix();
}
