// Helpers of the tests that drive the program's windows on a private X server: a click
// on a skin node as the window hands the mouse to the skin, and pictures of dialogs
// grabbed from the screen and kept under the build folder's test-artefacts/.
#pragma once

#include "support/TestXServer.h"
#include "support/TestPaths.h"

#include "gui/MvDrawNode.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "main_dj/MvControlContext.h"

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/image.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <unordered_map>

namespace windowshots {

// A left click (press and release) on the middle of a node; false without the node.
inline bool clickNode(MvMainFrame* frame, int nodeId, int deck) {
    MvDrawNode* node = getControlNode(nodeId, deck);
    if (!frame || !node || !frame->skinManager) return false;
    const int x = int((node->posx + node->width / 2) / frame->skinManager->ratioX);
    const int y = int((node->posy + node->height / 2) / frame->skinManager->ratioY);
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent event(type);
        event.m_x = x;
        event.m_y = y;
        event.m_leftDown = type == wxEVT_LEFT_DOWN;
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    return true;
}

// Share of the pixels in which two grabs of one size differ (0 for different sizes).
inline double differingShare(const TestWindowGrab& a, const TestWindowGrab& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
    return double(differing) / double(a.pixels.size());
}

// The most frequent colour of a grab (0xRRGGBB).
inline unsigned dominantColour(const TestWindowGrab& grab) {
    std::unordered_map<unsigned, size_t> counts;
    unsigned best = 0;
    size_t most = 0;
    for (unsigned p : grab.pixels)
        if (size_t n = ++counts[p]; n > most) most = n, best = p;
    return best;
}

// An empty dialog of that size on the screen, once drawn (all but a few pixels in the
// toolkit's colour of a dialog's face); found false when it never was. pump runs the
// toolkit until its condition holds.
inline TestWindowGrab emptyDialogPicture(const std::string& display, wxWindow* parent, wxSize size,
                                         const std::function<bool(const std::function<bool()>&)>& pump) {
    auto* empty = new wxDialog(parent, wxID_ANY, "Qova empty dialog", wxPoint(0, 0), size);
    empty->Show();
    const wxColour face = empty->GetBackgroundColour();
    const unsigned faceRgb = (unsigned(face.Red()) << 16) | (unsigned(face.Green()) << 8) | unsigned(face.Blue());
    TestWindowGrab blank;
    const bool drawn = pump([&] {
        blank = grabTestWindow(display, "Qova empty dialog");
        return blank.found && blank.largestShare() > 0.9 && dominantColour(blank) == faceRgb;
    });
    empty->Destroy();
    if (!drawn) blank.found = false;
    return blank;
}

// A dialog's grab once drawn: mostly the dialogs' background (what was under the
// window before it was drawn is not), with some text and controls on it.
inline bool showsDialog(const TestWindowGrab& grab, unsigned background) {
    return grab.found && grab.width > 0 && grab.colourCount() >= 4 && grab.largestShare() < 0.97 &&
           dominantColour(grab) == background;
}

// Saves the grab as test-artefacts/<name>.png below the build folder.
inline bool savePicture(const TestWindowGrab& grab, const std::string& name) {
    if (!grab.found || grab.width <= 0 || grab.height <= 0) return false;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image(grab.width, grab.height);
    unsigned char* rgb = image.GetData();
    for (unsigned p : grab.pixels) {
        *rgb++ = (p >> 16) & 0xFF;
        *rgb++ = (p >> 8) & 0xFF;
        *rgb++ = p & 0xFF;
    }
    const std::string folder = std::string(QOVA_BINARY_DIR) + "/test-artefacts";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return image.SaveFile(wxString::FromUTF8((folder + "/" + name + ".png").c_str()), wxBITMAP_TYPE_PNG);
}

}  // namespace windowshots
