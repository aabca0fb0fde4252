/*
 * Builds short test pieces in a chosen key, renders them to mono float samples with the sox or
 * fluidsynth command-line programs, runs MvKeyDetector over them and grades the detected key
 * against the expected one. makePiece writes a list of note events once and doubles it, and
 * transpose shifts every note. The sox renderer turns the piece into a chain of synth effects; the
 * fluidsynth renderer writes it as a standard MIDI file. Both read raw 32-bit floats back and
 * scale them to half the 16-bit range; a failed run yields an empty vector.
 */
#include "KeyTestAudio.h"

#include "analysis/MvKeyDetector.h"
#include "analysis/MvKeyIndex.h"
#include "support/TestSupport.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace keytest {

namespace {

constexpr int kRate = 44100;

// Reads the command's standard output as native 32-bit floats in blocks of 4096; a failed start
// gives an empty vector, and a nonzero exit status discards everything read, so partial output
// never counts as audio.
std::vector<float> readFloatPipe(const std::string& command) {
    std::vector<float> samples;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return samples;
    float buffer[4096];
    size_t n;
    while ((n = fread(buffer, sizeof(float), 4096, pipe)) > 0) samples.insert(samples.end(), buffer, buffer + n);
    if (pclose(pipe) != 0) samples.clear();
    return samples;
}

// Scales so the loudest sample sits at half of 32767, about 16383; an all-silent buffer is left as
// it is, avoiding a division by zero.
void scaleTo16Bit(std::vector<float>& samples) {
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    if (peak <= 0.0f) return;
    for (float& s : samples) s *= 0.5f * 32767.0f / peak;
}

// Writes value as a MIDI variable-length quantity: 7 bits per byte, most significant group first,
// top bit set on every byte but the last; e.g. 960 = 7 × 128 + 64 becomes 0x87 0x40. Five bytes
// cover any 32-bit value.
void putVarLen(std::string& out, unsigned value) {
    unsigned char bytes[5];
    int n = 0;
    do {
        bytes[n++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<char>(bytes[--n] | 0x80));
    out.push_back(static_cast<char>(bytes[0]));
}

// Writes the low `bytes` bytes of value, most significant first, as MIDI chunk fields require.
void putBigEndian(std::string& out, unsigned value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A format-0 standard MIDI file: 480 ticks per quarter at the default 120 BPM,
// so 960 ticks per second.
std::string makeMidiFile(const Piece& piece, int program) {
    std::string track;
    // A program change on channel 0 at delta time 0 selects the instrument before any note.
    putVarLen(track, 0);
    track += static_cast<char>(0xC0);
    track += static_cast<char>(program & 0x7F);
    for (const NoteEvent& event : piece) {
        // All notes of an event start together: note-ons at delta 0 with velocity 90.
        for (int note : event.notes) {
            putVarLen(track, 0);
            track += static_cast<char>(0x90);
            track += static_cast<char>(note & 0x7F);
            track += static_cast<char>(90);
        }
        bool first = true;
        for (int note : event.notes) {
            // Only the first note-off carries the event's length in ticks, rounded (0.3 s gives
            // 288), so all its notes stop together.
            putVarLen(track, first ? static_cast<unsigned>(event.seconds * 960.0 + 0.5) : 0);
            first = false;
            track += static_cast<char>(0x80);
            track += static_cast<char>(note & 0x7F);
            track += static_cast<char>(0);
        }
    }
    // The end-of-track meta event comes one second after the last note-off, letting the sound
    // decay.
    putVarLen(track, 960);  // a second of release
    track += "\xFF\x2F";
    track += static_cast<char>(0);
    std::string file = "MThd";
    // Header chunk: length 6, format 0, one track, 480 ticks per quarter note.
    putBigEndian(file, 6, 4);
    putBigEndian(file, 0, 2);
    putBigEndian(file, 1, 2);
    putBigEndian(file, 480, 2);
    file += "MTrk";
    putBigEndian(file, static_cast<unsigned>(track.size()), 4);
    return file + track;
}

}  // namespace

const char* materialName(Material m) {
    switch (m) {
        case Material::Chords: return "chords";
        case Material::Scale: return "scale";
        case Material::Progression: return "progression";
    }
    return "?";
}

Piece makePiece(Material material, int tonic, bool minor) {
    // MIDI 57 is A3, so tonic 0 starts on A3 and tonic 11 on G#4.
    const int r = 57 + tonic;  // tonic between A3 and G#4
    const int third = minor ? 3 : 4;
    Piece once;
    auto chord = [&](std::vector<int> notes, double seconds) { once.push_back({notes, seconds}); };
    switch (material) {
        case Material::Chords:
            // I IV V I (minor: i iv V i with the leading tone), bass an octave below.
            chord({r - 12, r, r + third, r + 7}, 1.0);
            // IV puts its root r + 5 in the bass an octave lower at r - 7.
            chord({r - 7, r, r + 5, r + 5 + third}, 1.0);
            // V puts its root r + 7 in the bass at r - 5 and always uses the leading tone r - 1,
            // so it is major in both families.
            chord({r - 5, r - 1, r + 2, r + 7}, 1.0);
            chord({r - 12, r, r + third, r + 7}, 1.0);
            break;
        case Material::Scale: {
            // Up and down the major or harmonic minor scale, then the tonic chord.
            const std::vector<int> major = {0, 2, 4, 5, 7, 9, 11, 12};
            const std::vector<int> harmonic = {0, 2, 3, 5, 7, 8, 11, 12};
            const std::vector<int>& steps = minor ? harmonic : major;
            // Eight notes up, then seven back down from index 6, 0.3 s each, then a 1.2 s tonic
            // chord: 5.7 s per pass.
            for (int i = 0; i < 8; ++i) chord({r + steps[i]}, 0.3);
            for (int i = 6; i >= 0; --i) chord({r + steps[i]}, 0.3);
            chord({r - 12, r, r + third, r + 7}, 1.2);
            break;
        }
        case Material::Progression:
            // I vi IV V I (minor: i VI iv V i).
            chord({r - 12, r, r + third, r + 7}, 1.0);
            if (minor) {
                // VI in minor: the flat sixth r - 4 with r and r + 3, bass at r - 16.
                chord({r - 16, r - 4, r, r + 3}, 1.0);
            } else {
                // vi in major: the relative minor root r - 3 with r and r + 4, bass at r - 15; in
                // C that is A, C and E.
                chord({r - 15, r - 3, r, r + 4}, 1.0);
            }
            chord({r - 7, r, r + 5, r + 5 + third}, 1.0);
            chord({r - 5, r - 1, r + 2, r + 7}, 1.0);
            chord({r - 12, r, r + third, r + 7}, 1.0);
            break;
    }
    Piece twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    return twice;
}

Piece transpose(const Piece& piece, int semitones) {
    Piece moved = piece;
    for (NoteEvent& event : moved) {
        for (int& note : event.notes) note += semitones;
    }
    return moved;
}

// A zero status from running sox --version counts as sox being present.
bool soxAvailable() { return std::system("sox --version >/dev/null 2>&1") == 0; }

std::string fluidsynthSoundFont() {
    if (std::system("fluidsynth --version >/dev/null 2>&1") != 0) return "";
    // Uses the first of two fixed sound-font paths that can be opened.
    for (const char* font : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2"}) {
        if (std::ifstream(font).good()) return font;
    }
    return "";
}

std::vector<float> renderWithSox(const Piece& piece, const std::string& wave) {
    // Every event sounds as four voices (a single note four times), so that all the
    // chained synth effects make the same number of channels before the mix to mono.
    std::ostringstream command;
    // -n means no input; the output is raw mono 32-bit float at kRate to standard output, where
    // readFloatPipe collects it.
    command << "sox -V1 -n -t raw -r " << kRate << " -c 1 -e floating-point -b 32 - ";
    bool first = true;
    for (const NoteEvent& event : piece) {
        // Effects separated by ':' run one after another, so each event becomes its own synth
        // segment lasting event.seconds.
        if (!first) command << ": ";
        first = false;
        command << "synth " << event.seconds;
        for (size_t v = 0; v < 4; ++v) {
            // Voices cycle through the notes: a single note repeats four times, a four-note chord
            // sounds each note once.
            const int note = event.notes[v % event.notes.size()];
            // note - 69 counts semitones from MIDI 69, the 440 Hz A from which sox's % frequencies
            // are measured.
            command << ' ' << wave << " %" << (note - 69);
        }
        command << " remix - ";
    }
    std::vector<float> samples = readFloatPipe(command.str());
    scaleTo16Bit(samples);
    return samples;
}

std::vector<float> renderWithFluidsynth(const Piece& piece, int program) {
    std::string font = fluidsynthSoundFont();
    if (font.empty()) return {};
    TempDir dir;
    const std::string midi = dir.file("piece.mid");
    const std::string raw = dir.file("piece.raw");
    writeFileBytes(midi, makeMidiFile(piece, program));
    std::ostringstream command;
    // Renders to a raw file in the temporary directory as little-endian 32-bit float stereo at
    // half gain, discarding fluidsynth's console output.
    command << "fluidsynth -ni -q -g 0.5 -r " << kRate << " -T raw -O float -E little -F '" << raw << "' '" << font
            << "' '" << midi << "' >/dev/null 2>&1";
    if (std::system(command.str().c_str()) != 0) return {};
    const std::string bytes = readFileBytes(raw);
    // Each stereo frame is two floats, 8 bytes; a trailing partial frame is dropped.
    const size_t frames = bytes.size() / (2 * sizeof(float));
    std::vector<float> samples(frames);
    const float* stereo = reinterpret_cast<const float*>(bytes.data());
    // Left and right are averaged into one mono sample.
    for (size_t i = 0; i < frames; ++i) samples[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    scaleTo16Bit(samples);
    return samples;
}

std::string detectKey(const std::vector<float>& samples) {
    MvKeyDetector detector;
    // reset is given the total sample count before any samples arrive.
    detector.reset(static_cast<int>(samples.size()), kRate);
    for (size_t done = 0; done < samples.size(); done += kRate) {
        // Blocks of kRate samples, one second each; the last block takes whatever remains.
        const int count = static_cast<int>(std::min<size_t>(kRate, samples.size() - done));
        detector.addSamples(samples.data() + done, count, 1);
    }
    char key[8];
    detector.getResult(key);
    return key;
}

std::string keyName(int tonic, bool minor) {
    char text[8];
    // Indexes 1 to 12 are major and 13 to 24 minor, counted from A; ((tonic % 12) + 12) % 12 folds
    // negative tonics, so -1 becomes 11, index 24, G#m for minor.
    keyTextFromIndex((minor ? 13 : 1) + ((tonic % 12) + 12) % 12, text, false, true);
    return text;
}

KeyHit classifyKey(const std::string& expected, const std::string& detected) {
    const int e = keyIndexFromText(expected.c_str());
    const int d = keyIndexFromText(detected.c_str());
    if (e == 0 || d == 0) return KeyHit::Miss;
    if (e == d) return KeyHit::Exact;
    // et and dt are tonics 0 to 11 from A, em and dm the minor flags; e.g. expected C (index 4,
    // tonic 3) and detected G (index 11, tonic 10) are 7 apart in the same family, a Fifth.
    const int et = (e - 1) % 12, dt = (d - 1) % 12;
    const bool em = e > 12, dm = d > 12;
    if (em == dm && ((dt - et + 12) % 12 == 7 || (et - dt + 12) % 12 == 7)) return KeyHit::Fifth;
    // The relative minor lies three semitones below its major.
    if (!em && dm && (et - dt + 12) % 12 == 3) return KeyHit::Relative;
    // The same test from the minor side: expected Am (tonic 0) and detected C (tonic 3) is
    // Relative.
    if (em && !dm && (dt - et + 12) % 12 == 3) return KeyHit::Relative;
    // Same tonic in the other family, such as C and Cm.
    if (et == dt) return KeyHit::Parallel;
    return KeyHit::Miss;
}

}  // namespace keytest
