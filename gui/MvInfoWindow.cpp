/*
 * Keeps at most one info window in g_infoWindow. showInfoWindow creates it on the first call,
 * loads its picture and centres it, then every call shows and raises it. A close the user can veto
 * only hides the window, and a forced close destroys it. Both the destructor and a destroy handler
 * clear g_infoWindow, so a later call makes a fresh window.
 */
#include "gui/MvInfoWindow.h"

#include "platform/MvLog.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

namespace {
MvInfoWindow* g_infoWindow = nullptr;
}  // namespace

MvInfoWindow::MvInfoWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                           const wxSize& size, long style, const wxString& name)
    : wxFrame(parent, id, title, position, size, style, name) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    Bind(wxEVT_PAINT, &MvInfoWindow::onPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &MvInfoWindow::onErase, this);
    Bind(wxEVT_CLOSE_WINDOW, &MvInfoWindow::onClose, this);
    Refresh();
}

MvInfoWindow::~MvInfoWindow() {
    // Only the window the pointer names clears it, so destroying another MvInfoWindow leaves the
    // kept one in place.
    if (g_infoWindow == this) g_infoWindow = nullptr;
}

void MvInfoWindow::setImage(const MvString& path) {
    auto image = std::make_unique<wxImage>();
    if (!image->LoadFile(path.toWxString(), wxBITMAP_TYPE_ANY) || !image->IsOk()) {
        debugLog("error: loading image in MvInfoWindow");
        // On a failed load the previous picture, size and bitmap stay as they were.
        return;
    }
    auto bitmap = std::make_unique<wxBitmap>(*image);
    if (!bitmap->IsOk()) {
        debugLog("error: creating bitmap in MvInfoWindow");
        bitmap.reset();
    }
    // The image is kept even when the bitmap failed. The client area still takes its size, while
    // hasPicture answers false and painting falls back to the default.
    image_ = std::move(image);
    bitmap_ = std::move(bitmap);
    SetClientSize(image_->GetWidth(), image_->GetHeight());
    Refresh();
}

void MvInfoWindow::onPaint(wxPaintEvent& event) {
    if (!bitmap_) {
        event.Skip();
        return;
    }
    wxPaintDC dc(this);
    dc.DrawBitmap(*bitmap_, 0, 0, false);
}

void MvInfoWindow::onErase(wxEraseEvent&) {}

void MvInfoWindow::onClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        // Hiding keeps the window and its picture for the next showInfoWindow call.
        event.Veto();
        Hide();
        return;
    }
    Destroy();
}

MvInfoWindow* showInfoWindow(wxWindow* parent, const MvString& imagePath) {
    if (!g_infoWindow) {
        auto* window = new MvInfoWindow(parent, wxID_ANY, "Info", wxDefaultPosition, wxDefaultSize,
                                        MvInfoWindow::kStyle, "-");
        // The program may end while the window exists: forget it once it is gone.
        window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == window && g_infoWindow == window) g_infoWindow = nullptr;
            event.Skip();
        });
        g_infoWindow = window;
        window->setImage(imagePath);
        window->CentreOnParent(wxBOTH);
    }
    g_infoWindow->Show();
    g_infoWindow->Raise();
    return g_infoWindow;
}

MvInfoWindow* getInfoWindow() { return g_infoWindow; }
