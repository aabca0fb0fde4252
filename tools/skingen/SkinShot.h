// Screenshots of a skin through the program's own drawing: a frame with the skin's
// preview control at the asked size, the skin chosen by the skin list for that size
// and loaded by the skin manager, the real video window with its render thread and
// loop, and the control's back buffer read after a pass.
//
// GUI thread only; the toolkit must be running with a display (X11).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MvSkinManager;

namespace skingen {

struct SkinShotImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first

    // Distinct colours and the per-region checks of the screenshot tests.
    int distinctColours() const;
    int distinctColours(int x, int y, int w, int h) const;
};

class ShotFrame;

class SkinShooter {
public:
    SkinShooter();
    ~SkinShooter();
    SkinShooter(const SkinShooter&) = delete;
    SkinShooter& operator=(const SkinShooter&) = delete;

    // Opens the window at width x height and loads the skin of the XML file as the
    // program would for a screen of that size. False with a message on failure.
    bool open(const std::string& xmlPath, int width, int height, std::string* error);
    // Waits for fresh skin passes, then reads the control back.
    bool shoot(SkinShotImage* image, std::string* error);
    // The skin manager that draws (mouse input goes through its onMouse).
    MvSkinManager& manager();
    // Ends the render loop and closes the windows (also done by the destructor).
    void close();

    // Skin passes the render loop has drawn so far.
    int64_t skinPasses() const;

private:
    std::unique_ptr<MvSkinManager> manager_;
    ShotFrame* frame_ = nullptr;
};

// Writes RGBA pixels as a PNG file (opaque).
bool writePng(const SkinShotImage& image, const std::string& path, std::string* error);
// Reads a PNG file into RGBA pixels.
bool readPng(const std::string& path, SkinShotImage* image);

}  // namespace skingen
