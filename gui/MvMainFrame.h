// MvMainFrame: the program's one top-level window. It owns the skin manager, turns the
// window's keyboard and mouse events into skin-manager events, hands out the command
// ids of the skin's popup menus, makes the video window whose preview control is the
// skin's drawing surface, and runs the close handshake with the render thread.
//
// What happens after start-up and before shutdown reaches it only through three
// callbacks: the per-frame tick, the asynchronous message handler and the shutdown
// routine.
//
// Threads: everything runs on the GUI thread except prepareRender, frameTick,
// skinGeometry, setVideoNodeTexture, drawSkin and startingUp (render thread). closeState is the
// one field both threads write.
#pragma once

#include "common/MvString.h"
#include "gui/MvMenu.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvVideoPreviewFrame.h"

#include <wx/dnd.h>
#include <wx/frame.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

class MvMainFrame;

// Command ids of popup-menu items: 6000 .. 10095.
constexpr int kFirstMenuCommandId = 6000;
constexpr int kMenuCommandIdCount = 4096;
// The menu command that carries an asynchronous message.
constexpr int kAsyncMessageCommandId = 16;

// The special keys as the system stores them; 0 for any other toolkit key.
int translateWxKeyCode(int wxKeyCode);
// The modifier bits of the system's key codes: 1 Ctrl, 2 Alt, 4 Shift, 8 Cmd, 16 raw Ctrl.
int translateWxModifiers(bool control, bool alt, bool shift, bool meta);

class MvFileDropTarget : public wxFileDropTarget {
public:
    explicit MvFileDropTarget(MvMainFrame* frame) : frame(frame) {}

    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;
    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override;

    MvMainFrame* frame;
    void (*onDrop)(int x, int y, const wxArrayString& files, MvMainFrame* frame) = nullptr;
    wxDragResult (*onDragOver)(int x, int y, wxDragResult def, MvMainFrame* frame) = nullptr;
    wxDragResult (*onEnter)(int x, int y, wxDragResult def, MvMainFrame* frame) = nullptr;
    void (*onLeave)(int x, int y, MvMainFrame* frame) = nullptr;
};

class MvMainFrame : public wxFrame, public MvSkinWindow, public MvRenderHost {
public:
    using InitCallback = void (*)(MvMainFrame* frame);
    using DeinitCallback = void (*)(MvMainFrame* frame);

    // Runs initCallback (the whole start-up) as its last step.
    MvMainFrame(const wxString& title, const wxPoint& position, const wxSize& size, bool useOpenGL,
                InitCallback initCallback, DeinitCallback deinitCallback);
    ~MvMainFrame() override;

    bool loadSkin(const MvString& xmlPath, const MvString& imagePath, int width, int height);
    void scaleChangedCallback(float scale);
    void createVideoWindow();
    void focusVideoControls();
    // The close sequence: the render thread's release (bounded), the end of the render
    // loop (the files are saved first when it is late), then the shutdown.
    void close();
    // A close found questions or menus open: what can be written without the render
    // thread is written before they are ended (nothing during the start-up or once the
    // close sequence runs).
    void saveBeforeEndingQuestions();
    // A command id for a popup-menu item; -1 while all 4096 are in use.
    int allocMenuCommandId(MvMenu* menu, int itemIndex) override;
    // Gives back every id of the menu (the menu is destroyed; any thread).
    void releaseMenuCommandIds(MvMenu* menu) override;
    // Shows a popup menu at a point of the client area; returns when it has closed.
    void popupMenu(wxMenu* menu, int x, int y) override { PopupMenu(menu, x, y); }
    int getMenuCommandIdsInUse() {
        std::lock_guard<std::mutex> g(menuMutex);
        return int(menuCommands.size());
    }
    // Any thread: queues an asynchronous message (type, -1) for the GUI thread.
    void postAsyncMessage(int type);
    // Any thread: queues an internal message (-1, kind) for the GUI thread.
    void postInternalAsyncMessage(int kind);

    // The close request: asks unless it cannot be vetoed.
    void OnCloseWindow(wxCloseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnMouse(wxMouseEvent& event);
    virtual void OnMouseCaptureLost(wxMouseCaptureLostEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnAsyncCommand(wxCommandEvent& event);
    void OnMenuSelected(wxCommandEvent& event);
    void OnStandardCommand(wxCommandEvent& event);

    // MvSkinWindow
    void setCursorState(int state) override;
    bool isMaximized() override { return IsMaximized(); }
    bool isFullScreen() override { return IsFullScreen(); }
    void showFullScreen(bool on) override { ShowFullScreen(on, wxFULLSCREEN_ALL); }
    void maximize() override { Maximize(true); }
    void markLeavingFullScreen() override { leavingFullScreen = true; }

    // MvRenderHost
    wxWindow* renderHostWindow() override { return this; }
    bool prepareRender(MvGLDevice* device, MvGLContext* context) override;
    MvFrameTick frameTick() override { return tickCallback.load(); }
    void skinGeometry(int* width, int* height, float* scale) override;
    void setVideoNodeTexture(int nodeId, int deck, MvTexture* texture, int value) override;
    void drawSkin(double seconds) override;
    void updateEnableVideoButton() override;
    bool startingUp() override { return starting.load(); }

    MvSkinManager* getSkinManager() const { return skinManager; }

    // How long close() waits for the render thread's release.
    static constexpr int kCloseWaitMs = 5000;
    int closeWaitMs = kCloseWaitMs;

    std::atomic<MvFrameTick> tickCallback{nullptr};
    // Set by the start-up while it runs (the render loop then draws at a low rate);
    // the close clears it.
    std::atomic<bool> starting{false};
    std::function<void(int type, int kind)> asyncCallback;
    // The standard About command (the application menu); installed by the shell.
    std::function<void()> aboutCallback;
    MvSkinManager* skinManager = nullptr;
    bool leavingFullScreen = false;
    MvFileDropTarget* dropTarget = nullptr;
    struct MenuEntry {
        MvMenu* menu = nullptr;
        int itemIndex = 0;
    };
    std::mutex menuMutex;                   // menuCommands: menus may go on any thread
    std::map<int, MenuEntry> menuCommands;  // key: command id - 5999
    int lastCommandId = 0;
    bool mouseCaptured = false;
    bool useOpenGL = false;
    bool closing = false;
    // A close was decided while dialogs were open: it runs once they have ended.
    bool closeRequested = false;
    MvString skinXmlPath;
    MvString skinImagePath;
    int skinWidth = 0;
    int skinHeight = 0;
    MvVideoPreviewFrame* videoWindow = nullptr;
    // 0 running, 1 release requested (GUI thread), 2 released (render thread), 3 the
    // render thread did not answer in time: it never ticks or draws the skin again.
    std::atomic<int32_t> closeState{0};
    DeinitCallback deinitCallback = nullptr;
    // Writes what can be saved without the render thread; close() runs it when the
    // render loop has not ended in time, before it waits for the loop without limit.
    using SaveCallback = void (*)(MvMainFrame* frame);
    SaveCallback saveCallback = nullptr;

protected:
    // Hands one mouse event to the skin manager.
    virtual void sendMouse(int type, float x, float y, int button, float wheel, int modifiers);

private:

    wxDECLARE_EVENT_TABLE();
};
