#include "gui/MvMessageWindow.h"

#include "common/MvFileSystem.h"
#include "gui/MvImageFrame.h"

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>

wxFrame* showMessageWindow(wxWindow* parent, const MvString& title, const MvString& message,
                           const MvString& imagePath, int, int) {
    if (MvFileSystem::fileExists(imagePath)) {
        // The picture window (its "@2x." variant on a high-density display).
        auto* frame = new MvImageFrame(parent, title.toWxString(), imagePath);
        frame->CentreOnScreen();
        frame->Show();
        frame->Refresh();
        frame->Update();
        return frame;
    }
    auto* frame = new wxFrame(parent, wxID_ANY, title.toWxString(), wxDefaultPosition, wxDefaultSize,
                              wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR | wxBORDER_NONE);
    // A frame stretches its only child over the client area: the text sits on a panel.
    auto* panel = new wxPanel(frame, wxID_ANY);
    auto* text = new wxStaticText(panel, wxID_ANY, message.toWxString(), wxPoint(32, 32));
    wxFont font = text->GetFont();
    font.SetFractionalPointSize(font.GetFractionalPointSize() * 1.5);
    text->SetFont(font);
    text->SetSize(text->GetBestSize());
    const wxSize size = text->GetSize();
    frame->SetClientSize(size.x + 64, size.y + 64);
    frame->CentreOnScreen();
    frame->Show();
    frame->Refresh();
    frame->Update();
    return frame;
}
