#include <GL/glew.h>

#include "gui/MvMainFrame.h"

#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvThread.h"
#include "gui/MvDialogs.h"
#include "opengl_directx/MvTexture.h"

#include <wx/display.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {
constexpr int kConfirmExitText = 59;  // txt_confirm_exit
constexpr int kLastMenuCommandId = kFirstMenuCommandId + kMenuCommandIdCount - 1;
}  // namespace

int translateWxKeyCode(int code) {
    switch (code) {
        case WXK_BACK: return 7180;
        case WXK_TAB: return 7179;
        case WXK_RETURN: return 7177;
        case WXK_ESCAPE: return 7178;
        case WXK_DELETE: return 7181;
        case WXK_END: return 7176;
        case WXK_HOME: return 7175;
        case WXK_LEFT: return 7169;
        case WXK_UP: return 7171;
        case WXK_RIGHT: return 7170;
        case WXK_DOWN: return 7172;
        case WXK_INSERT: return 7182;
        case WXK_PAGEUP: return 7173;
        case WXK_PAGEDOWN: return 7174;
        default: break;
    }
    if (code >= WXK_F1 && code <= WXK_F19) return 7269 + (code - WXK_F1);
    return 0;
}

int translateWxModifiers(bool control, bool alt, bool shift, bool meta) {
    int modifiers = 0;
    if (control) modifiers |= 1 | 16;
    if (alt) modifiers |= 2;
    if (shift) modifiers |= 4;
    if (meta) modifiers |= 8;
    return modifiers;
}

// ---- MvFileDropTarget ----

bool MvFileDropTarget::OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) {
    debugLog("MyFileDropTarget::OnDropFiles");
    if (onDrop) onDrop(x, y, files, frame);
    return true;
}

wxDragResult MvFileDropTarget::OnEnter(wxCoord x, wxCoord y, wxDragResult def) {
    return onEnter ? onEnter(x, y, def, frame) : def;
}

wxDragResult MvFileDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult def) {
    return onDragOver ? onDragOver(x, y, def, frame) : def;
}

void MvFileDropTarget::OnLeave() {
    if (onLeave) onLeave(-1, -1, frame);
}

// ---- MvMainFrame ----

wxBEGIN_EVENT_TABLE(MvMainFrame, wxFrame)
    EVT_CLOSE(MvMainFrame::OnCloseWindow)
    EVT_SIZE(MvMainFrame::OnSize)
    EVT_ERASE_BACKGROUND(MvMainFrame::OnEraseBackground)
    EVT_MOUSE_EVENTS(MvMainFrame::OnMouse)
    EVT_MAGNIFY(MvMainFrame::OnMouse)
    EVT_MOUSE_CAPTURE_LOST(MvMainFrame::OnMouseCaptureLost)
    EVT_CHAR(MvMainFrame::OnChar)
    EVT_MENU(kAsyncMessageCommandId, MvMainFrame::OnAsyncCommand)
    EVT_MENU_RANGE(kFirstMenuCommandId, kLastMenuCommandId, MvMainFrame::OnMenuSelected)
    EVT_MENU(wxID_ABOUT, MvMainFrame::OnStandardCommand)
    EVT_MENU(wxID_PREFERENCES, MvMainFrame::OnStandardCommand)
    EVT_MENU(wxID_EXIT, MvMainFrame::OnStandardCommand)
    EVT_MENU(5999, MvMainFrame::OnStandardCommand)
wxEND_EVENT_TABLE()

MvMainFrame::MvMainFrame(const wxString& title, const wxPoint& position, const wxSize& size, bool openGL,
                         InitCallback initCallback, DeinitCallback deinit)
    : wxFrame(nullptr, wxID_ANY, title, position, size, wxDEFAULT_FRAME_STYLE | wxWANTS_CHARS, "frame") {
    SetBackgroundColour(*wxBLACK);
    useOpenGL = openGL;
    deinitCallback = deinit;
    closing = false;
    mouseCaptured = false;
    std::srand(unsigned(std::time(nullptr)));
    dropTarget = new MvFileDropTarget(this);
    SetDropTarget(dropTarget);
    skinManager = new MvSkinManager(this);
    videoWindow = nullptr;
    leavingFullScreen = false;
    closeState.store(0);
    menuCommands.clear();
    lastCommandId = 0;
    tickCallback.store(nullptr);
    asyncCallback = nullptr;
    if (initCallback) initCallback(this);
}

MvMainFrame::~MvMainFrame() {
    refuseDialogWaits(false);
    delete skinManager;
    skinManager = nullptr;
    debugLog("manager object destroyed ok");
    menuCommands.clear();
}

// ---- close ----

namespace {
// Asks the render loop to end and waits at most waitMs for its thread; true once the
// thread has ended (or there is none).
bool renderLoopEnded(MvVideoPreviewFrame* window, int waitMs) {
    window->stopRequested.store(1);
    MvThread* thread = window->renderThread;
    if (!thread) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!thread->isFinished()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
}  // namespace

void MvMainFrame::OnCloseWindow(wxCloseEvent& event) {
    if (closing || closeRequested) {
        // The sequence runs already (a second request while it saves), or waits for the
        // open dialogs to end.
        if (event.CanVeto()) event.Veto();
        return;
    }
    if (event.CanVeto()) {
        if (!askOkCancel(getLanguageText(kConfirmExitText), MvString(kDialogDefaultCaption))) {
            event.Veto();
            return;
        }
    }
    if (modalDialogsOpen()) {
        // The close came through a dialog's or a menu's loop (or its question was one):
        // the shutdown must not run under dialogs that go on afterwards. They end as
        // Cancel, menus close, no new question is shown, and the window closes once the
        // last has ended. What can be written is written first: a loop that does not
        // end must not cost the user's files.
        closeRequested = true;
        refuseDialogWaits(true);
        saveBeforeEndingQuestions();
        if (event.CanVeto()) event.Veto();
        wxWeakRef<MvMainFrame> self(this);
        endModalDialogsThen([self] {
            if (!self) return;
            self->closeRequested = false;
            self->Close(true);
        });
        return;
    }
    close();
    Destroy();
}

void MvMainFrame::saveBeforeEndingQuestions() {
    // Not while the start-up runs: the stores it has not read yet would be written over.
    if (closing || starting.load() || !saveCallback) return;
    debugLog("questions or menus are open at the close: saving before ending them");
    saveCallback(this);
}

void MvMainFrame::close() {
    if (closing) return;
    starting.store(false);
    closing = true;
    // A question the render thread (or any other) waits for is answered now: nothing
    // it waits for is shown any more.
    refuseDialogWaits(true);
    if (videoWindow) {
        videoWindow->Hide();
        closeState.store(1);
        bool released = true;
        const auto start = std::chrono::steady_clock::now();
        while (closeState.load() != 2) {
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(closeWaitMs)) {
                // The render thread is stuck: from now on it neither ticks nor draws the
                // skin (prepareRender answers every pass with "skip").
                int32_t expected = 1;
                if (closeState.compare_exchange_strong(expected, 3)) {
                    debugLog("error: the render thread did not release the skin within %d ms; closing without it",
                             closeWaitMs);
                    released = false;
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The render loop always ends here and is joined (the window's own close waits
        // for it), so that nothing it may still touch is freed under it by the shutdown.
        // A render thread that does not come back (a call into a hung device) must not
        // cost the user's files: when the loop has not ended in time, what can be
        // written without it is written before the wait.
        if (!renderLoopEnded(videoWindow, released ? closeWaitMs : 0)) {
            debugLog("error: the render loop did not end within %d ms; saving before waiting for it", closeWaitMs);
            if (saveCallback) saveCallback(this);
        }
        videoWindow->Close(true);
        videoWindow = nullptr;
    }
    if (deinitCallback) deinitCallback(this);
}

bool MvMainFrame::prepareRender(MvGLDevice* device, MvGLContext* context) {
    if (device) setRenderEngine(useOpenGL ? 1 : kRenderEngineGL33, device, context);
    int32_t state = closeState.load();
    if (state == 1) {
        if (skinManager) skinManager->closeGraphics();
        int32_t expected = 1;
        // Too late when the GUI thread gave up (3): it stays 3.
        closeState.compare_exchange_strong(expected, 2);
        state = 2;
    }
    return state != 0;
}

// ---- render host ----

void MvMainFrame::skinGeometry(int* width, int* height, float* scale) {
    *width = skinManager ? skinManager->screenWidth.load() : 0;
    *height = skinManager ? skinManager->screenHeight.load() : 0;
    *scale = skinManager ? skinManager->nodeScale.load() : 1.0f;
}

void MvMainFrame::setVideoNodeTexture(int nodeId, int deck, MvTexture* texture, int value) {
    const MvNodeClassTable& classes = getNodeClassTable();
    if (skinManager && classes.setVideoTexture)
        classes.setVideoTexture(skinManager->getNode(nodeId, deck), texture, value);
}

void MvMainFrame::drawSkin(double seconds) {
    if (skinManager) skinManager->draw(seconds);
}

void MvMainFrame::updateEnableVideoButton() {
    if (const MvSkinHooks& hooks = getSkinHooks(); hooks.updateEnableVideoButton) hooks.updateEnableVideoButton();
}

// ---- video window ----

void MvMainFrame::createVideoWindow() {
    if (videoWindow) return;
    videoWindow = CreateVideoPreviewFrame(this, useOpenGL ? 1 : kRenderEngineGL33);
    if (!videoWindow) return;
    const int width = skinManager && skinManager->screenWidth > 0 ? skinManager->screenWidth.load() : GetClientSize().x;
    const int height = skinManager && skinManager->screenHeight > 0 ? skinManager->screenHeight.load() : GetClientSize().y;
    EmbedVideoPreviewControl(1, 0, 0, width, height, this);
    Show();
}

void MvMainFrame::focusVideoControls() {
    if (videoWindow && videoWindow->previewControl) videoWindow->previewControl->SetFocus();
}

void MvMainFrame::scaleChangedCallback(float scale) {
    debugLog("** CHANGED ** MvMainFrame::scaleChangedCallback scale=%.1f", double(scale));
    if (skinManager) skinManager->highResolutionAllowed = scale > 1.0f;
    if (loadSkin(skinXmlPath, skinImagePath, skinWidth, skinHeight))
        debugLog("reloading skin OK");
    else
        debugLog("error reloading skin");
}

// ---- skin ----

bool MvMainFrame::loadSkin(const MvString& xmlPath, const MvString& imagePath, int width, int height) {
    debugLog("* * * MvMainFrame::loadSkin * * *");
    wxPoint pos = GetPosition();
    debugLog("* pos1 is x=%d, y=%d", pos.x, pos.y);
    if (!skinManager || !skinManager->loadSkin(xmlPath, imagePath, width, height)) return false;
    skinXmlPath = xmlPath;
    skinImagePath = imagePath;
    skinWidth = width;
    skinHeight = height;
    debugLog("skinWidth=%d, skinHeight=%d", skinWidth, skinHeight);
    if (GetClientSize() != wxSize(width, height)) {
        SetClientSize(width, height);
        debugLog("* setting new size for main window w=%d, h=%d", width, height);
    }
    // The skin's surface fills the window.
    if (videoWindow && videoWindow->previewControl) videoWindow->previewControl->SetSize(0, 0, width, height);
    pos = GetPosition();
    debugLog("* pos2 is x=%d, y=%d", pos.x, pos.y);
    if (IsFullScreen()) {
        leavingFullScreen = true;
        ShowFullScreen(false, wxFULLSCREEN_ALL);
    }
    pos = GetPosition();
    debugLog("* pos3 is x=%d, y=%d", pos.x, pos.y);
    return true;
}

void MvMainFrame::setCursorState(int state) {
    static const wxStockCursor cursors[] = {wxCURSOR_ARROW, wxCURSOR_NO_ENTRY, wxCURSOR_CROSS,
                                            wxCURSOR_IBEAM, wxCURSOR_SIZEWE,   wxCURSOR_SIZENS};
    const wxCursor cursor(cursors[state >= 0 && state < 6 ? state : 0]);
    SetCursor(cursor);
    if (videoWindow && videoWindow->previewControl) videoWindow->previewControl->SetCursor(cursor);
}

// ---- size ----

void MvMainFrame::OnSize(wxSizeEvent& event) {
    if (isMaximized() && !leavingFullScreen && !isFullScreen()) {
        debugLog("MvMainFrame::OnSize -- ShowFullScreen(true)");
        showFullScreen(true);
    }
    const wxSize client = GetClientSize();
    if (skinManager) {
        skinManager->setWindowSize(client.x, client.y);
        debugLog("* * * MvMainFrame::OnSize scale=%.1f, w=%d, h=%d, currentRatioWidth=%f, currentRatioWidth=%f",
                 GetContentScaleFactor(), client.x, client.y, double(skinManager->ratioX),
                 double(skinManager->ratioY));
    }
    if (videoWindow && videoWindow->previewControl && client.x > 0 && client.y > 0)
        videoWindow->previewControl->SetSize(0, 0, client.x, client.y);
    leavingFullScreen = false;
    event.Skip();
}

void MvMainFrame::OnEraseBackground(wxEraseEvent&) {}

// ---- keyboard ----

void MvMainFrame::OnChar(wxKeyEvent& event) {
    if (closing) {
        event.Skip();
        return;
    }
    const int modifiers =
        translateWxModifiers(event.ControlDown() || event.RawControlDown(), event.AltDown(), event.ShiftDown(),
                             event.MetaDown());
    int keyCode = int(event.GetUnicodeKey());
    if (keyCode == 0 || keyCode == 8 || keyCode == 9 || keyCode == 13 || keyCode == 27)
        keyCode = translateWxKeyCode(event.GetKeyCode());
    if (skinManager) skinManager->onKey(keyCode, modifiers);
}

// ---- mouse ----

void MvMainFrame::sendMouse(int type, float x, float y, int button, float wheel, int modifiers) {
    if (skinManager) skinManager->onMouse(type, x, y, button, mouseCaptured, wheel, modifiers);
}

void MvMainFrame::OnMouse(wxMouseEvent& event) {
    if (closing) {
        event.Skip();
        return;
    }
    // Events of the embedded preview control arrive in its coordinates, which are the
    // window's: it sits at (0, 0) and fills the client area.
    const float ratioX = skinManager ? skinManager->ratioX : 1.0f;
    const float ratioY = skinManager ? skinManager->ratioY : 1.0f;
    const float x = float(event.GetX()) * ratioX;
    const float y = float(event.GetY()) * ratioY;
    int button = -1;
    if (event.LeftDown() || event.LeftUp() || event.LeftDClick()) button = 0;
    else if (event.RightDown() || event.RightUp() || event.RightDClick()) button = 1;
    else if (event.MiddleDown() || event.MiddleUp() || event.MiddleDClick()) button = 2;
    const int modifiers = translateWxModifiers(event.ControlDown() || event.RawControlDown(), event.AltDown(),
                                               event.ShiftDown(), event.MetaDown());
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_DOWN) {
        if (mouseCaptured) {
            debugLog("ERROR: mouse already captured");
        } else {
            mouseCaptured = true;
            if (videoWindow) videoWindow->CaptureMouseOnControls();
        }
        sendMouse(0, x, y, button, 0, modifiers);
    } else if (type == wxEVT_MIDDLE_DOWN || type == wxEVT_RIGHT_DOWN) {
        sendMouse(0, x, y, button, 0, modifiers);
    } else if (type == wxEVT_LEFT_UP) {
        if (!mouseCaptured) {
            debugLog("ERROR: mouse is NOT captured");
        } else {
            if (videoWindow) videoWindow->ReleaseMouseOnControls();
            mouseCaptured = false;
        }
        sendMouse(1, x, y, button, 0, modifiers);
    } else if (type == wxEVT_MIDDLE_UP || type == wxEVT_RIGHT_UP) {
        sendMouse(1, x, y, button, 0, modifiers);
    } else if (type == wxEVT_LEFT_DCLICK || type == wxEVT_MIDDLE_DCLICK || type == wxEVT_RIGHT_DCLICK) {
        sendMouse(0, x, y, button, 0, modifiers);
        sendMouse(1, x, y, button, 0, modifiers);
    } else if (type == wxEVT_MOTION) {
        sendMouse(5, x, y, button, 0, modifiers);
    } else if (type == wxEVT_MOUSEWHEEL) {
        const int delta = event.GetWheelDelta() != 0 ? event.GetWheelDelta() : 120;
        const int rotation = event.GetWheelRotation();
        const float steps = float(rotation) * float(event.GetLinesPerAction()) / float(delta);
        const bool whole = rotation % delta == 0;
        if (event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL)
            sendMouse(7, x, y, button, steps * (whole ? 2.0f : 4.0f), modifiers);
        else
            sendMouse(6, x, y, button, steps * (whole ? -2.0f : -40.0f), modifiers);
    } else if (type == wxEVT_ENTER_WINDOW) {
        if (!mouseCaptured) sendMouse(-101, x, y, button, 0, modifiers);
    } else if (type == wxEVT_LEAVE_WINDOW) {
        if (!mouseCaptured) sendMouse(-102, x, y, button, 0, modifiers);
    } else {
        // The extra buttons and magnification.
        sendMouse(0, x, y, -1, 0, modifiers);
    }
}

void MvMainFrame::OnMouseCaptureLost(wxMouseCaptureLostEvent&) {
    debugLog("*** mouse capture LOST ***");
    if (mouseCaptured) {
        if (videoWindow) videoWindow->ReleaseMouseOnControls();
    } else {
        debugLog("ERROR: mouse is NOT captured");
    }
    mouseCaptured = false;
    if (skinManager) skinManager->onMouse(-103, -1, -1, -1, false, 0, 0);
}

// ---- popup menus ----

int MvMainFrame::allocMenuCommandId(MvMenu* menu, int itemIndex) {
    std::lock_guard<std::mutex> g(menuMutex);
    if (int(menuCommands.size()) >= kMenuCommandIdCount) return -1;
    // The next free key after the last one handed out, so that a released id is not
    // reused at once (a late command of a closed menu finds no entry).
    for (int i = 0; i < kMenuCommandIdCount; ++i) {
        lastCommandId = lastCommandId % kMenuCommandIdCount + 1;
        if (menuCommands.find(lastCommandId) == menuCommands.end()) {
            menuCommands[lastCommandId] = MenuEntry{menu, itemIndex};
            return lastCommandId + kFirstMenuCommandId - 1;
        }
    }
    return -1;
}

void MvMainFrame::releaseMenuCommandIds(MvMenu* menu) {
    std::lock_guard<std::mutex> g(menuMutex);
    for (auto it = menuCommands.begin(); it != menuCommands.end();) {
        if (it->second.menu == menu)
            it = menuCommands.erase(it);
        else
            ++it;
    }
}

void MvMainFrame::OnMenuSelected(wxCommandEvent& event) {
    const int key = event.GetId() - (kFirstMenuCommandId - 1);
    MenuEntry entry;
    {
        std::lock_guard<std::mutex> g(menuMutex);
        const auto it = menuCommands.find(key);
        if (it == menuCommands.end()) {
            debugLog("OnMenuSelected NOT_FOUND id=%d", key);
            return;
        }
        entry = it->second;
    }
    // Outside the lock: the choice may open dialogs or other menus.
    if (entry.menu) entry.menu->onItemSelected(entry.itemIndex);
}

void MvMainFrame::OnStandardCommand(wxCommandEvent& event) {
    if (event.GetId() == wxID_EXIT) Close(false);
    if (event.GetId() == wxID_ABOUT && aboutCallback) aboutCallback();
    // Preferences comes with its dialog; 5999 is consumed.
}

// ---- asynchronous messages ----

void MvMainFrame::postAsyncMessage(int type) {
    auto* event = new wxCommandEvent(wxEVT_MENU, kAsyncMessageCommandId);
    event->SetInt(type);
    event->SetExtraLong(-1);
    wxQueueEvent(this, event);
}

void MvMainFrame::postInternalAsyncMessage(int kind) {
    auto* event = new wxCommandEvent(wxEVT_MENU, kAsyncMessageCommandId);
    event->SetInt(-1);
    event->SetExtraLong(kind);
    wxQueueEvent(this, event);
}

void MvMainFrame::OnAsyncCommand(wxCommandEvent& event) {
    if (asyncCallback) asyncCallback(event.GetInt(), int(event.GetExtraLong()));
}
