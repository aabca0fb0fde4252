// qova-installgen <folder>: writes the parts of the installation folder that are made
// rather than copied: the start-up and shutdown pictures (loading.png, saving.png), the
// information picture (info.png), the program icon (zub.png), the black background of
// the karaoke next-singer banner (black160x90.png), the seed samples with
// their sampler.xml, and demo songs, all drawn and synthesised here.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// The sample rate of every WAV file written and of the time steps in the synthesis.
constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// Writes a 16-bit stereo PCM WAV with a 44-byte header; right must hold at least as many values as
// left, whose length sets the frame count.
bool writeWav(const std::string& path, const std::vector<float>& left, const std::vector<float>& right) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t frames = uint32_t(left.size());
    // Two channels of two bytes each per frame.
    const uint32_t dataBytes = frames * 4;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts all that follows this field: 4 bytes of WAVE, 24 of the fmt chunk, 8 of
    // the data header and the samples, hence 36 + dataBytes.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    // Format 1 is integer PCM; then come 2 channels, 44100 frames a second, 176400 bytes a second,
    // 4 bytes per frame and 16 bits per sample.
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        for (float v : {left[i], right[i]}) {
            // Clamped to [-1, 1] before scaling, so 1.0 becomes 32767 and -1.0 becomes -32767,
            // with no wrap-around.
            const float c = std::fmax(-1.0f, std::fmin(1.0f, v));
            const int16_t s = int16_t(std::lrint(c * 32767.0f));
            std::fwrite(&s, 2, 1, f);
        }
    }
    // Success rests on fclose, which also flushes the buffered writes.
    return std::fclose(f) == 0;
}

// One drum or tone hit of `seconds` length added at `start` (seconds).
enum class Hit { Kick, Snare, HiHat, Clap, Bass, Lead };

void addHit(std::vector<float>& out, double start, Hit hit, double pitch, float gain, std::mt19937& noise) {
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    const size_t from = size_t(start * kRate);
    const double length = hit == Hit::Bass || hit == Hit::Lead ? 0.22 : hit == Hit::Kick ? 0.35 : 0.15;
    const size_t count = size_t(length * kRate);
    double phase = 0;
    for (size_t i = 0; i < count && from + i < out.size(); ++i) {
        const double t = double(i) / kRate;
        float v = 0;
        switch (hit) {
            case Hit::Kick: {
                // The kick's pitch falls from 155 Hz at the start toward 45 Hz, so the phase is
                // accumulated step by step rather than computed from t.
                const double f = 45.0 + 110.0 * std::exp(-t * 30.0);
                phase += 2 * kPi * f / kRate;
                v = float(std::sin(phase) * std::exp(-t * 9.0));
                break;
            }
            case Hit::Snare:
                v = float(0.6 * white(noise) * std::exp(-t * 22.0) + 0.4 * std::sin(2 * kPi * 190 * t) * std::exp(-t * 30.0));
                break;
            case Hit::HiHat: v = float(0.5 * white(noise) * std::exp(-t * 60.0)); break;
            case Hit::Clap: {
                // The decay restarts every 12 ms and is zeroed after 36 ms, giving three bursts
                // over a longer noise tail.
                const double bursts = std::exp(-std::fmod(t, 0.012) * 300.0) * (t < 0.036 ? 1.0 : 0.0);
                v = float(white(noise) * (0.7 * bursts + 0.4 * std::exp(-t * 18.0)));
                break;
            }
            case Hit::Bass:
                phase += 2 * kPi * pitch / kRate;
                v = float((std::sin(phase) + 0.3 * std::sin(2 * phase)) * std::exp(-t * 6.0));
                break;
            case Hit::Lead:
                phase += 2 * kPi * pitch / kRate;
                // The phase's fraction of a turn, mapped to -1..1, makes a sawtooth.
                v = float((std::fmod(phase / (2 * kPi), 1.0) * 2.0 - 1.0) * 0.35 * std::exp(-t * 8.0));
                break;
        }
        out[from + i] += v * gain;
    }
}

bool writeSample(const std::string& folder, const std::string& name, Hit hit, double pitch) {
    // A fixed noise seed makes each sample file the same on every run.
    std::mt19937 noise(7);
    // Half a second of mono, written to both channels.
    std::vector<float> mono(size_t(0.5 * kRate), 0.0f);
    addHit(mono, 0.0, hit, pitch, 0.9f, noise);
    return writeWav(folder + "/" + name, mono, mono);
}

// A short loop-based track: `bars` bars of four beats at the tempo.
bool writeDemoSong(const std::string& path, double bpm, int bars, const std::vector<double>& bassNotes,
                   unsigned seed) {
    std::mt19937 noise(seed);
    const double beat = 60.0 / bpm;
    // Four beats per bar plus half a second of tail; 120 BPM and 8 bars give 16.5 s, which is
    // 727650 frames.
    const size_t frames = size_t((bars * 4 * beat + 0.5) * kRate);
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f), drums(frames, 0.0f), tones(frames, 0.0f);
    for (int b = 0; b < bars * 4; ++b) {
        const double t = b * beat;
        addHit(drums, t, Hit::Kick, 0, 0.8f, noise);
        if (b % 2 == 1) addHit(drums, t, Hit::Snare, 0, 0.45f, noise);
        addHit(drums, t + beat / 2, Hit::HiHat, 0, 0.3f, noise);
        // b / 4 is the bar, so the bass note changes once per bar and cycles through bassNotes,
        // which must not be empty.
        const double note = bassNotes[size_t(b / 4) % bassNotes.size()];
        addHit(tones, t + beat / 2, Hit::Bass, note, 0.5f, noise);
        // From the third bar on, on the third beat of each bar, the lead plays two octaves above
        // the bass note.
        if (b >= 8 && b % 4 == 2) addHit(tones, t, Hit::Lead, note * 4, 0.35f, noise);
    }
    for (size_t i = 0; i < frames; ++i) {
        // Drums lean left and tones right; the 0.7 keeps the sum of hits further from the clamp in
        // writeWav.
        left[i] = 0.7f * (drums[i] + tones[i] * 0.8f);
        right[i] = 0.7f * (drums[i] * 0.9f + tones[i]);
    }
    return writeWav(path, left, right);
}

void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    // A new sub-path keeps the first arc from being joined to the current point; the four arcs go
    // clockwise from the top-right corner.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// The record and its label: the program's mark.
void drawRecord(cairo_t* cr, double cx, double cy, double radius) {
    cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 0.08, 0.08, 0.1);
    cairo_fill(cr);
    cairo_set_line_width(cr, radius * 0.012);
    // Grooves at 0.45, 0.51 and so on up to 0.93 of the radius, nine rings between the label and
    // the rim.
    for (double r = radius * 0.45; r < radius * 0.95; r += radius * 0.06) {
        cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
        cairo_set_source_rgba(cr, 0.4, 0.45, 0.55, 0.35);
        cairo_stroke(cr);
    }
    cairo_pattern_t* label = cairo_pattern_create_linear(cx - radius * 0.4, cy - radius * 0.4, cx + radius * 0.4,
                                                         cy + radius * 0.4);
    cairo_pattern_add_color_stop_rgb(label, 0, 0.95, 0.45, 0.1);
    cairo_pattern_add_color_stop_rgb(label, 1, 0.85, 0.1, 0.35);
    // The label disc sits at 0.38 of the radius, inside the innermost groove, with the gradient
    // running diagonally across it.
    cairo_arc(cr, cx, cy, radius * 0.38, 0, 2 * kPi);
    cairo_set_source(cr, label);
    cairo_fill(cr);
    cairo_pattern_destroy(label);
    cairo_arc(cr, cx, cy, radius * 0.05, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_fill(cr);
}

bool writeBanner(const std::string& path, const char* line) {
    const int w = 480, h = 200;
    // A new image surface starts fully transparent, so the corners outside the rounded rectangle
    // stay clear.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* back = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(back, 0, 0.13, 0.15, 0.2);
    cairo_pattern_add_color_stop_rgb(back, 1, 0.05, 0.06, 0.09);
    roundedRectangle(cr, 0, 0, w, h, 14);
    cairo_set_source(cr, back);
    cairo_fill(cr);
    cairo_pattern_destroy(back);
    drawRecord(cr, 100, 100, 70);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 34);
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.97);
    cairo_move_to(cr, 195, 95);
    cairo_show_text(cr, "Qova RUX 3");
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 20);
    cairo_set_source_rgb(cr, 0.95, 0.55, 0.2);
    cairo_move_to(cr, 197, 130);
    cairo_show_text(cr, line);
    // The context is released first; the surface lives on until its PNG is written.
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

bool writeIcon(const std::string& path) {
    const int size = 256;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    drawRecord(cr, size / 2.0, size / 2.0, size * 0.47);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// An opaque black picture (no alpha channel).
bool writeBlack(const std::string& path, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qova-installgen <folder>\n");
        return 2;
    }
    const std::string out = argv[1];
    std::filesystem::create_directories(out + "/samples");
    std::filesystem::create_directories(out + "/demo_songs");
    // This chain stops at the first picture that fails, while the writes below put ok last so each
    // of them runs whatever happened before.
    bool ok = writeBanner(out + "/loading.png", "Loading...") && writeBanner(out + "/saving.png", "Saving...") &&
              writeBanner(out + "/info.png", "Version 3.5.5.0") && writeIcon(out + "/zub.png") &&
              writeBlack(out + "/black160x90.png", 160, 90);
    struct Sample {
        const char* file;
        Hit hit;
        double pitch;
    } samples[] = {{"kick.wav", Hit::Kick, 0},   {"snare.wav", Hit::Snare, 0}, {"hihat.wav", Hit::HiHat, 0},
                   {"clap.wav", Hit::Clap, 0},   {"bass.wav", Hit::Bass, 55},  {"stab.wav", Hit::Lead, 440}};
    // The sampler file begins with the UTF-8 byte order mark; sample indexes count from 1 in the
    // order of samples.
    std::string sampler = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                          "<sampler version=\"2\">\n";
    int index = 1;
    for (const Sample& s : samples) {
        ok = writeSample(out + "/samples", s.file, s.hit, s.pitch) && ok;
        sampler += "<sample index=\"" + std::to_string(index++) + "\" file=\"" + s.file +
                   "\" beats=\"0\" autosync=\"0\" loop=\"0\" pitch=\"0\" volume=\"127\" />\n";
    }
    sampler += "</sampler>\n";
    if (FILE* f = std::fopen((out + "/samples/sampler.xml").c_str(), "wb")) {
        ok = std::fwrite(sampler.data(), 1, sampler.size(), f) == sampler.size() && ok;
        ok = std::fclose(f) == 0 && ok;
    } else {
        ok = false;
    }
    // The bass notes are in Hz, one per bar; the last argument seeds the noise, so each song comes
    // out the same on every run.
    ok = writeDemoSong(out + "/demo_songs/Qova Demo - Night Drive (120 BPM).wav", 120.0, 8, {55.0, 55.0, 65.41, 49.0},
                       11) &&
         ok;
    ok = writeDemoSong(out + "/demo_songs/Qova Demo - Early Light (126 BPM).wav", 126.0, 8, {61.74, 73.42, 55.0, 65.41},
                       23) &&
         ok;
    if (!ok) std::fprintf(stderr, "qova-installgen: could not write everything into %s\n", out.c_str());
    // 0 when everything was written and 1 when anything failed; 2 is kept for a wrong argument
    // count.
    return ok ? 0 : 1;
}
