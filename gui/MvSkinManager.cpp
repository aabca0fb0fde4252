#include "gui/MvSkinManager.h"

#include "gui/MvBitmapCanvas.h"
#include "opengl_directx/MvTexture.h"

MvSkinManager::MvSkinManager() { startCanvasGraphics(); }

MvSkinManager::~MvSkinManager() {
    releaseSkinImageTexture();
    stopCanvasGraphics();
}

void MvSkinManager::startDrag(const MvDragData& payload) {
    std::lock_guard<std::mutex> lock(dragMutex_);
    drag_ = payload;
    dragging_.store(true, std::memory_order_release);
}

MvDragData MvSkinManager::getDragData() const {
    std::lock_guard<std::mutex> lock(dragMutex_);
    return drag_;
}

void MvSkinManager::setSkinImageTexture(MvTexture* texture) {
    if (texture == skinImageTexture_) return;
    delete skinImageTexture_;
    skinImageTexture_ = texture;
}

void MvSkinManager::releaseSkinImageTexture() {
    delete skinImageTexture_;
    skinImageTexture_ = nullptr;
}
