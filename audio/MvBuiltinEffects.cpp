#include "audio/MvBuiltinEffects.h"

#include <atomic>

namespace {

std::atomic<CBuiltinEffectFactory> g_factoryOverride{nullptr};

// The effect classes at their fixed indices; each joins this table when its
// class exists:
//   0, 1 amplitude modulation, 2-7 modulated delays, 8 plate reverb, 9 echo,
//   10 phaser, 11 equaliser, 15 bit crusher, 16 beat splice, 17-19 cut-off filters.
CEffect* createStandardEffect(int index, void* context, CAudioSignalSource* source) {
    (void)index;
    (void)context;
    (void)source;
    return nullptr;
}

}  // namespace

CEffect* createBuiltinEffect(int index, void* context, CAudioSignalSource* source) {
    if (index < 0 || index >= kChannelEffectSlots)
        return nullptr;
    if (CBuiltinEffectFactory f = g_factoryOverride.load(std::memory_order_acquire))
        return f(index, context, source);
    return createStandardEffect(index, context, source);
}

void setBuiltinEffectFactory(CBuiltinEffectFactory factory) {
    g_factoryOverride.store(factory, std::memory_order_release);
}
