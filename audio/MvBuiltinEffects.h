// The built-in effects of a mixer channel, by channel effect index 0..31.
#pragma once

class CEffect;
class CAudioSignalSource;

constexpr int kChannelEffectSlots = 32;

// Makes the effect class that sits at a channel effect index (null for the
// empty indices and for effects this build does not have yet). The channel sets
// the variant, activation and dry/wet of the new effect itself.
using CBuiltinEffectFactory = CEffect* (*)(int index, void* context, CAudioSignalSource* source);

CEffect* createBuiltinEffect(int index, void* context, CAudioSignalSource* source);

// Replaces the factory that createBuiltinEffect uses; null restores the built-in
// one. Set only while no channel is being constructed (start-up, tests).
void setBuiltinEffectFactory(CBuiltinEffectFactory factory);
