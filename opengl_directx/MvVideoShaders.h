// The shader library of the video mix: eleven picture effects and eleven transitions as
// GLSL fragment texts, with their names, and the sources of the engine's base and line
// programs.
//
// Every text follows the texture engine's convention (MvTextureGL.h): it defines only
// its entry function and reads the declarations the engine puts in front of it
// (textureMain, textureMask1, vColor, vTexcoord, the ConstantBuffer block with mix_,
// deltaTime and totalTime). Effects define vec4 effect(); transitions define
// vec4 mix_a() (deck 0's side) and vec4 mix_b() (deck 1's side), and the video mix draws
// deck 0 first and deck 1 over it.
//
// Texture row 0 is the top row: v grows downwards.
#pragma once

#include <cstddef>

constexpr int kVideoEffectCount = 11;
constexpr int kVideoTransitionCount = 11;
// Names are shorter than this, terminator included.
constexpr size_t kVideoShaderNameBytes = 16;

// The effect's source, or null for an index outside 0..10.
const char* videoEffectSource(int index);
// Copies the name into out (bounded by outBytes); an index outside 0..10 writes an empty
// string; a null out or a zero size does nothing.
void videoEffectName(int index, char* out, size_t outBytes = kVideoShaderNameBytes);
const char* videoTransitionSource(int index);
void videoTransitionName(int index, char* out, size_t outBytes = kVideoShaderNameBytes);
int videoEffectCount();
int videoTransitionCount();

// The base fragment program source (entry points PShaderNormal, PShaderMask2; the engine
// appends the run's slotTexel) and the line program source (PShaderLine).
const char* baseShaderSource();
const char* lineShaderSource();
