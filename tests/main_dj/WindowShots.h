// Helpers of the tests that drive the program's windows on a private X server: a click
// on a skin node as the window hands the mouse to the skin, and pictures of dialogs
// grabbed from the screen and kept under the build folder's test-artefacts/.
#pragma once

#include "support/TestXServer.h"

#include "gui/MvDrawNode.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "main_dj/MvControlContext.h"

#include <wx/event.h>
#include <wx/image.h>

#include <filesystem>
#include <string>
#include <system_error>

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

// A grab that shows more than a plain surface: some colours, none covering nearly all.
inline bool showsSomething(const TestWindowGrab& grab) {
    return grab.found && grab.width > 0 && grab.colourCount() >= 4 && grab.largestShare() < 0.97;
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
