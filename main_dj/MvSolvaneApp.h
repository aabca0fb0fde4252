// The toolkit's application object: everything on the GUI thread before the main
// window exists (folders, language, single instance, the start-up window), the main
// window whose constructor runs the whole start-up, and the end after the event loop.
//
// SIGTERM, SIGINT and SIGHUP close the program like a logout: on the GUI thread, with
// open modal dialogs ended first, no question asked; during start-up the close waits
// for the end of start-up, during shutdown further signals are ignored.
#pragma once

#include <wx/app.h>
#include <wx/weakref.h>

#include <memory>

class MvMainFrame;
class MvInstanceLock;

class SolvaneApp : public wxApp {
public:
    SolvaneApp();
    ~SolvaneApp() override;
    bool OnInit() override;
    int OnExit() override;
    void OnClose(wxCloseEvent& event);

    wxWeakRef<MvMainFrame> mainFrame;

private:
    wxDECLARE_EVENT_TABLE();
};

// What OnInit and OnExit do, for the application object and for test programs that
// run the real start-up in-process on a toolkit they started themselves. The main
// window is handed out (it may already be closing).
bool startApplication(wxApp* app, MvMainFrame** frameOut);
int finishApplication(MvMainFrame* frame);
// Writes the lines that describe the build.
void logBuildDescription();
// Installs the signal sources on the toolkit's main context (GUI thread).
void installCloseSignals();
// Asks for the close a signal asks for (GUI thread); used by the signal sources.
void requestSignalClose();
// The entry of the executable: prepares the process, runs the toolkit, returns the
// exit code.
int runQovaRux3(int argc, char** argv);
// Part of preparing the process, before any thread or GL context: Mesa's software
// rasteriser (where it is what draws) gets two threads unless LP_NUM_THREADS says
// otherwise. The render loop mostly redraws small changed areas, for which waking a
// thread per core costs more processor time than it saves, time that audio and
// decoding need.
void chooseSoftwareRasterThreads();
