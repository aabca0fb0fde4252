/*
 * Shows one picture in a borderless frame. The constructor loads it, taking the "@2x." path on a
 * scale factor of 2 or more, turns it into a bitmap and sizes the client area to it. Painting
 * draws that bitmap, and background erasing is skipped. When loading fails, the bitmap stays null,
 * hasPicture answers false and the default painting runs.
 */
#include "gui/MvImageFrame.h"

#include "platform/MvLog.h"

#include <wx/dcclient.h>
#include <wx/log.h>
#include <wx/settings.h>

namespace {
// Paints the bitmap at the top-left corner; without one the default painting runs.
void paintBitmap(wxWindow* window, const wxBitmap* bitmap, wxPaintEvent& event) {
    if (!bitmap) {
        event.Skip();
        return;
    }
    wxPaintDC dc(window);
    dc.DrawBitmap(*bitmap, 0, 0, false);
}
}  // namespace

std::string highResolutionImagePath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "/a.b/pic" has no extension and gives
    // "/a.b/pic@2x.".
    const bool hasExt = dot != std::string::npos && dot >= nameStart;
    const std::string stem = hasExt ? path.substr(0, dot) : path;
    const std::string ext = hasExt ? path.substr(dot + 1) : std::string();
    return stem + "@2x." + ext;
}

MvImageFrame::MvImageFrame(wxWindow* parent, const wxString& title, const MvString& imagePath)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR | wxBORDER_NONE, "-") {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    Bind(wxEVT_PAINT, &MvImageFrame::onPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &MvImageFrame::onErase, this);
    loadPicture(imagePath);
}

MvImageFrame::~MvImageFrame() = default;

void MvImageFrame::loadPicture(const MvString& imagePath) {
    loadedPath_ = imagePath.toStdString();
    // A factor of exactly 2.0 passes this test, while 1.5 keeps the given path.
    if (GetContentScaleFactor() > 1.99) loadedPath_ = highResolutionImagePath(loadedPath_);
    auto image = std::make_unique<wxImage>();
    {
        // A missing file must not open the toolkit's message box.
        wxLogNull quiet;
        if (!image->LoadFile(wxString::FromUTF8(loadedPath_.c_str()), wxBITMAP_TYPE_ANY) || !image->IsOk()) {
            debugLog("error: loading image in MvImageWindow '%s'", loadedPath_.c_str());
            return;
        }
    }
    // Stored before the bitmap check, so a failed conversion leaves image_ set but bitmap_ null.
    image_ = std::move(image);
    auto bitmap = std::make_unique<wxBitmap>(*image_);
    if (!bitmap->IsOk()) {
        debugLog("error: creating bitmap in MvImageWindow");
        return;
    }
    bitmap_ = std::move(bitmap);
    SetClientSize(bitmap_->GetWidth(), bitmap_->GetHeight());
    Refresh();
}

void MvImageFrame::onPaint(wxPaintEvent& event) { paintBitmap(this, bitmap_.get(), event); }

// Left empty because onPaint either covers the area with the bitmap or hands it to the default
// painting.
void MvImageFrame::onErase(wxEraseEvent&) {}
