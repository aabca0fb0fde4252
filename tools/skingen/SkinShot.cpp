// The screenshot frame: a stand-in for the main window that hosts the preview control
// and hands the render loop the skin manager's drawing.
#include <GL/glew.h>

#include "tools/skingen/SkinShot.h"

#include "common/MvString.h"
#include "gui/MvSkinList.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvVideoPreviewFrame.h"

#include <cairo.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace skingen {

using namespace std::chrono_literals;

namespace {

// Checks the condition first, then yields to the toolkit's events and sleeps 2 ms until it holds;
// once the deadline has passed it returns false. An already true condition returns without
// yielding.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Passing true makes Yield return instead of complaining when it is already running
        // further up the stack.
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

// The main window's part for the render loop: engine, closing handshake, geometry and
// the skin's draw pass.
class ShotFrame : public wxFrame, public MvRenderHost {
public:
    ShotFrame(MvSkinManager* manager, int width, int height)
        : wxFrame(nullptr, wxID_ANY, "skin", wxPoint(0, 0), wxDefaultSize), manager_(manager) {
        // Setting the client size makes the drawable area exactly width by height, whatever the
        // frame decorations add.
        SetClientSize(width, height);
    }

    wxWindow* renderHostWindow() override { return this; }
    // closing is 0 while running, 1 once close asks, and 2 after this call has released the skin's
    // graphics on the render thread; the result is true while closing is in progress.
    bool prepareRender(MvGLDevice* device, MvGLContext* context) override {
        if (device) setRenderEngine(kRenderEngineGL33, device, context);
        if (closing.load() == 1) {
            manager_->closeGraphics();
            closing.store(2);
        }
        return closing.load() > 0;
    }
    MvFrameTick frameTick() override { return nullptr; }
    void skinGeometry(int* width, int* height, float* scale) override {
        *width = manager_->screenWidth;
        *height = manager_->screenHeight;
        *scale = manager_->nodeScale;
    }
    // The hooks that do nothing here keep the render loop's calls harmless.
    void setVideoNodeTexture(int, int, MvTexture*, int) override {}
    void drawSkin(double seconds) override { manager_->draw(seconds); }
    void updateEnableVideoButton() override {}

    // Atomic because close writes it on the toolkit thread while the render thread reads and
    // advances it in prepareRender.
    std::atomic<int> closing{0};

private:
    MvSkinManager* manager_;
};

int SkinShotImage::distinctColours() const { return distinctColours(0, 0, width, height); }

// The rectangle is clipped to the image, so a rectangle lying outside it counts 0. Pixels are
// row-major, 4 bytes each; only the three colour bytes are packed into the key, so alpha never
// splits a colour.
int SkinShotImage::distinctColours(int x, int y, int w, int h) const {
    std::set<uint32_t> colours;
    for (int row = std::max(0, y); row < std::min(height, y + h); ++row)
        for (int col = std::max(0, x); col < std::min(width, x + w); ++col) {
            const uint8_t* p = &rgba[(size_t(row) * size_t(width) + size_t(col)) * 4];
            colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    return int(colours.size());
}

SkinShooter::SkinShooter() = default;

SkinShooter::~SkinShooter() { close(); }

MvSkinManager& SkinShooter::manager() { return *manager_; }

// Returns 0 when no preview frame exists yet or any more.
int64_t SkinShooter::skinPasses() const {
    MvVideoPreviewFrame* frame = g_videoPreviewFrame.load();
    return frame ? frame->skinPasses.load() : 0;
}

bool SkinShooter::open(const std::string& xmlPath, int width, int height, std::string* error) {
    // Every failure records its reason and calls close, so whatever setup was already done is
    // undone before open returns false.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        close();
        return false;
    };
    if (!wxTheApp) return fail("the toolkit is not running");
    MvSkinInfo info;
    char key[MvSkinList::kKeyBufferSize] = {};
    // The key read from the header is what findBestVariant uses to pick the variant for the
    // requested size.
    if (!MvSkinList::readSkinHeader(xmlPath.c_str(), nullptr, &info, key, true)) return fail("'" + xmlPath + "' is no skin");
    MvSkinList list;
    const MvString xml(xmlPath.c_str());
    // The scan covers the directory of the given skin file.
    list.scanSkins(xml.getPath(), nullptr);
    MvString chosenXml, image;
    int iw = 0, ih = 0;
    if (!list.findBestVariant(key, width, height, &chosenXml, &image, &iw, &ih))
        return fail("no variant of the skin for " + std::to_string(width) + " x " + std::to_string(height));

    manager_ = std::make_unique<MvSkinManager>(nullptr);
    frame_ = new ShotFrame(manager_.get(), width, height);
    frame_->Show();
    // The native window must exist before the video window is made with the frame as its parent.
    if (!pumpUntil([&] { return frame_->GetHandle() != nullptr; }, 5s)) return fail("the window did not appear");
    g_videoEnabled.store(1);
    MvVideoPreviewFrame* video = CreateVideoPreviewFrame(frame_, kRenderEngineGL33);
    if (!video) return fail("the video window could not be made");
    // The video window floats elsewhere; the preview control fills the frame.
    video->Move(width + 40, 0);
    EmbedVideoPreviewControl(1, 0, 0, width, height, frame_);
    // Skin images are decoded in the byte order the render engine asks for, which the
    // video window has set by now.
    if (!manager_->loadSkin(chosenXml, image, iw, ih)) return fail("the skin manager did not load '" + image.toStdString() + "'");
    // More than four skin passes show that the render loop is drawing the loaded skin; it gets up
    // to 20 s.
    if (!pumpUntil([&] { return skinPasses() > 4; }, 20s)) return fail("the render loop drew no skin");
    return true;
}

bool SkinShooter::shoot(SkinShotImage* image, std::string* error) {
    MvVideoPreviewFrame* video = g_videoPreviewFrame.load();
    if (!video || !video->previewControl) {
        if (error) *error = "no render loop";
        return false;
    }
    // Passes drawn after the last change: the state of now is in the back buffer.
    const int64_t start = skinPasses();
    // Waiting for three passes after the current count makes sure a pass has begun after the
    // caller's last change.
    if (!pumpUntil([&] { return skinPasses() >= start + 3; }, 10s)) {
        if (error) *error = "the render loop stopped";
        return false;
    }
    MvGLSurface& surface = video->previewControl->surface();
    // The read-back is only requested here; takeReadBack fills the image's pixels and size once it
    // is ready, polled for up to 10 s.
    surface.requestReadBack();
    if (!pumpUntil([&] { return surface.takeReadBack(&image->rgba, &image->width, &image->height); }, 10s)) {
        if (error) *error = "no read-back";
        return false;
    }
    return true;
}

void SkinShooter::close() {
    MvVideoPreviewFrame* video = g_videoPreviewFrame.load();
    // The handshake runs only while both the preview frame and this frame exist; the wait for the
    // acknowledgement is bounded at 10 s, and after it the video window is closed anyway.
    if (video && frame_) {
        // The main window's close: the render thread releases the skin's graphics and
        // acknowledges, then the video window goes.
        video->Hide();
        frame_->closing.store(1);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (frame_->closing.load() != 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        video->Close(true);
        pumpUntil([] { return g_videoPreviewFrame.load() == nullptr; }, 5s);
    }
    if (frame_) {
        // Destroy is deferred to the event loop, so the always-false condition just pumps events
        // for 30 ms to let it happen; with frame_ cleared, calling close again only resets the
        // manager.
        frame_->Destroy();
        frame_ = nullptr;
        pumpUntil([] { return false; }, 30ms);
    }
    // The manager goes last, after the render thread has been asked to release its graphics.
    manager_.reset();
}

bool writePng(const SkinShotImage& image, const std::string& path, std::string* error) {
    // Cairo's RGB24 pixels are native-endian 32-bit words with red in bits 16 to 23; the top byte
    // is set to FF. Rows are addressed through the stride because it can be wider than width times
    // 4.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        if (error) *error = "cannot make the image";
        return false;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            row[x] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    // Flushing before and marking dirty after the direct writes keeps cairo's view of the pixels
    // in step.
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        if (error) *error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

// Returns false and leaves the image untouched when the file cannot be read.
bool readPng(const std::string& path, SkinShotImage* image) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_surface_flush(surface);
    image->width = cairo_image_surface_get_width(surface);
    image->height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Every byte starts at 255 and only the three colour bytes are copied, so each pixel's alpha
    // byte stays 255.
    image->rgba.assign(size_t(image->width) * size_t(image->height) * 4, 255);
    for (int y = 0; y < image->height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < image->width; ++x) {
            uint8_t* p = &image->rgba[(size_t(y) * size_t(image->width) + size_t(x)) * 4];
            p[0] = uint8_t(row[x] >> 16);
            p[1] = uint8_t(row[x] >> 8);
            p[2] = uint8_t(row[x]);
        }
    }
    cairo_surface_destroy(surface);
    return true;
}

}  // namespace skingen
