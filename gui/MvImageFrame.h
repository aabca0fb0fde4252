// MvImageFrame: the borderless picture window the shell shows while the program loads
// and saves ("loading.png", "saving.png"). It sizes its client area to the picture,
// paints it at the top-left corner, and takes the "@2x." variant of the picture on a
// high-density display.
//
// GUI thread only.
#pragma once

#include "common/MvString.h"

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <memory>
#include <string>

// The high-resolution variant of a picture path: folder, name, "@2x." and the
// extension ("/a/saving.png" gives "/a/saving@2x.png").
std::string highResolutionImagePath(const std::string& path);

class MvImageFrame : public wxFrame {
public:
    // Loads the picture (its "@2x." variant on a display scaled above 1.99). The
    // creator centres, shows and updates the window.
    MvImageFrame(wxWindow* parent, const wxString& title, const MvString& imagePath);
    ~MvImageFrame() override;

    bool hasPicture() const { return bitmap_ != nullptr; }
    // The path the window tried to load (after the variant choice).
    const std::string& getLoadedPath() const { return loadedPath_; }

private:
    void loadPicture(const MvString& imagePath);
    void onPaint(wxPaintEvent& event);
    void onErase(wxEraseEvent& event);

    std::unique_ptr<wxImage> image_;
    std::unique_ptr<wxBitmap> bitmap_;
    std::string loadedPath_;
};
