// MvInfoWindow: the "Info" tool window that shows an information picture on demand,
// its client area sized to the picture. Closing it by the user hides it; the one
// window lives for the program's run.
//
// GUI thread only.
#pragma once

#include "common/MvString.h"

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <memory>

class MvInfoWindow : public wxFrame {
public:
    static constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW |
                                   wxFRAME_FLOAT_ON_PARENT | wxCLIP_CHILDREN;

    MvInfoWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                 const wxSize& size, long style, const wxString& name);
    ~MvInfoWindow() override;

    // Loads the picture (a second call replaces it) and sizes the client area to it.
    void setImage(const MvString& path);
    bool hasPicture() const { return bitmap_ != nullptr; }

private:
    void onPaint(wxPaintEvent& event);
    void onErase(wxEraseEvent& event);
    void onClose(wxCloseEvent& event);

    std::unique_ptr<wxImage> image_;
    std::unique_ptr<wxBitmap> bitmap_;
};

// The one info window of the program: made on first use under the parent with the
// picture of that path and centred over the parent; every call shows and raises it.
// A path given after the first call is not shown. The window is forgotten when it is
// destroyed (the program ends), so the next call makes a new one.
MvInfoWindow* showInfoWindow(wxWindow* parent, const MvString& imagePath);
// The window showInfoWindow keeps, or null.
MvInfoWindow* getInfoWindow();
