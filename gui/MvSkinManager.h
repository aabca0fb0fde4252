// MvSkinManager: owns every node of the skin, routes input to them and draws them.
// This is the part the node base relies on: learn mode with its target, the running
// drag, and the skin image texture the nodes draw their sprites from.
#pragma once

#include "gui/MvDrawNode.h"

#include <atomic>
#include <mutex>

class MvTexture;

class MvSkinManager {
public:
    MvSkinManager();
    virtual ~MvSkinManager();
    MvSkinManager(const MvSkinManager&) = delete;
    MvSkinManager& operator=(const MvSkinManager&) = delete;

    bool isLearnMode() const { return learnMode_.load(std::memory_order_relaxed); }
    void setLearnMode(bool on) { learnMode_.store(on, std::memory_order_relaxed); }
    MvDrawNode* getLearnTarget() const { return learnTarget_.load(std::memory_order_acquire); }
    void setLearnTarget(MvDrawNode* node) { learnTarget_.store(node, std::memory_order_release); }

    // Starts a drag with this payload; the manager keeps it until the drag ends.
    void startDrag(const MvDragData& payload);
    bool isDragging() const { return dragging_.load(std::memory_order_acquire); }
    MvDragData getDragData() const;

    // The texture of the skin image's first frame (owned), which the nodes' sprites
    // come from; releaseSkinImageTexture destroys it and forgets it.
    MvTexture* getSkinImageTexture() const { return skinImageTexture_; }
    void setSkinImageTexture(MvTexture* texture);
    void releaseSkinImageTexture();

private:
    std::atomic<bool> learnMode_{false};
    std::atomic<MvDrawNode*> learnTarget_{nullptr};
    mutable std::mutex dragMutex_;
    MvDragData drag_;
    std::atomic<bool> dragging_{false};
    MvTexture* skinImageTexture_ = nullptr;  // render thread
};
