// Test audio for the key detection: short pieces in any key, rendered at test time
// with sox's synthesiser or with fluidsynth and a General MIDI sound font.
#pragma once

#include <string>
#include <vector>

namespace keytest {

// Notes (MIDI numbers) sounding together for some seconds.
struct NoteEvent {
    std::vector<int> notes;
    double seconds;
};
using Piece = std::vector<NoteEvent>;

enum class Material { Chords, Scale, Progression };
const char* materialName(Material m);

// A piece in the key with tonic pitch class `tonic` (0 A .. 11 G#), major or minor,
// played twice in a row so that its second half holds the whole piece.
Piece makePiece(Material material, int tonic, bool minor);

// The piece moved by a number of semitones.
Piece transpose(const Piece& piece, int semitones);

// Mono 44100 Hz samples in the range of 16-bit audio; empty when rendering failed.
std::vector<float> renderWithSox(const Piece& piece, const std::string& wave);  // "sine", "sawtooth", "pluck"
std::vector<float> renderWithFluidsynth(const Piece& piece, int program);      // General MIDI program 0..127

bool soxAvailable();
// The sound font fluidsynth uses, or the empty text when fluidsynth or the font is missing.
std::string fluidsynthSoundFont();

// Runs a fresh key detector over the samples (announcing all of them), in blocks of
// one second; returns the key name.
std::string detectKey(const std::vector<float>& samples);

// The key name of a tonic and family ("C", "F#m").
std::string keyName(int tonic, bool minor);

// How a detected key relates to the expected one.
enum class KeyHit { Exact, Fifth, Relative, Parallel, Miss };
KeyHit classifyKey(const std::string& expected, const std::string& detected);

}  // namespace keytest
