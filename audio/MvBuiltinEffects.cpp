/*
 * Maps a channel effect index to a newly allocated effect object. createBuiltinEffect rejects
 * indices outside 0..31 and passes the others to an override factory when one is installed, or
 * else to the fixed switch of standard classes. The override is a plain function pointer held in
 * an atomic, so setting and reading it need no lock.
 */
#include "audio/MvBuiltinEffects.h"

#include <atomic>

#include "audio/CEffectAmplitudes.h"
#include "audio/CEffectBitCrusher.h"
#include "audio/CEffectCutoffFilter.h"
#include "audio/CEffectEqualizerIIR.h"
#include "audio/CEffectFlangers.h"
#include "audio/CEffectPhaser.h"
#include "audio/CEffectPlateReverb.h"
#include "audio/CEffectReverbs.h"

namespace {

std::atomic<CBuiltinEffectFactory> g_factoryOverride{nullptr};

// The effect classes at their fixed indices:
//   0, 1 amplitude modulation, 2-7 modulated delays, 8 plate reverb, 9 echo,
//   10 phaser, 11 equaliser, 15 bit crusher, 16 beat splice, 17-19 cut-off filters.
CEffect* createStandardEffect(int index, void* context, CAudioSignalSource* source) {
    // Indices 12 to 14 and 20 to 31 fall to the default and give null, which the caller cannot
    // tell apart from the null for an out-of-range index.
    switch (index) {
        case 0: case 1:
            return new CEffectAmplitudes(context, source);
        case 2: case 3: case 4: case 5: case 6: case 7:
            return new CEffectFlangers(context, source);
        case 8:
            return new CEffectPlateReverb(context, source);
        case 9:
            return new CEffectReverbs(context, source);
        case 10:
            return new CEffectPhaser(context, source);
        case 11:
            return new CEffectEqualizerIIR(context, source);
        case 15:
            return new CEffectBitCrusher(context, source);
        case 16:
            return new CEffectBeatSplice(context, source);
        case 17: case 18: case 19:
            return new CEffectCutoffFilter(context, source);
        default:
            return nullptr;
    }
}

}  // namespace

CEffect* createBuiltinEffect(int index, void* context, CAudioSignalSource* source) {
    if (index < 0 || index >= kChannelEffectSlots)
        return nullptr;
    // An installed override receives every in-range index, including the ones the standard switch
    // leaves empty.
    if (CBuiltinEffectFactory f = g_factoryOverride.load(std::memory_order_acquire))
        return f(index, context, source);
    return createStandardEffect(index, context, source);
}

void setBuiltinEffectFactory(CBuiltinEffectFactory factory) {
    // The release store pairs with the acquire load in createBuiltinEffect, so a thread that sees
    // the new pointer also sees what was written before it was set.
    g_factoryOverride.store(factory, std::memory_order_release);
}
