#include "main_dj/MvSolvaneApp.h"

#include "common/MvFileSystem.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvDialogs.h"
#include "gui/MvImageDecode.h"
#include "gui/MvMainFrame.h"
#include "gui/MvWxStrings.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvDatabaseLoad.h"
#include "main_dj/tables/MvNodeTables.h"

#include <glib-unix.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>

#include <clocale>
#include <csignal>
#include <cstdlib>

extern "C" int XInitThreads(void);  // Xlib, declared here to keep its macros out

namespace {

std::unique_ptr<MvInstanceLock> g_instanceLock;
bool g_signalCloseRequested = false;  // GUI thread

void assertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
    debugLog("assert: file '%s', line %d, func '%s', cond '%s', msg '%s'", file.utf8_str().data(), line,
             func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
}

gboolean onCloseSignal(gpointer data) {
    debugLog("signal %d: closing", int(reinterpret_cast<intptr_t>(data)));
    requestSignalClose();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void requestSignalClose() {
    if (g_signalCloseRequested) {
        debugLog("close already requested; signal ignored");
        return;
    }
    g_signalCloseRequested = true;
    // No question asked from now on is shown; the open ones end as Cancel and open
    // menus close, the innermost first, and then the window closes. Before the main
    // window exists the ended chooser ends the program; during start-up the close
    // follows "dbg13". When questions or menus are open, the files are written first:
    // a loop that does not end must not cost them.
    refuseDialogWaits(true);
    if (modalDialogsOpen() && isStartupFinished())
        if (MvMainFrame* frame = getMainFrame(); frame && !frame->closing) frame->saveBeforeEndingQuestions();
    endModalDialogsThen([] {
        if (!isStartupFinished()) return;
        if (MvMainFrame* frame = getMainFrame(); frame && !frame->closing) frame->Close(true);
    });
}

void installCloseSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, &onCloseSignal, reinterpret_cast<gpointer>(intptr_t(signal)));
}

void logBuildDescription() {
    debugLog("Qova RUX 3 for Linux");
    debugLog("build: %s %s", __DATE__, __TIME__);
    debugLog("compiler: GCC %d.%d.%d, C++ %ld", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__, long(__cplusplus));
    debugLog("toolkit: wxWidgets %d.%d.%d", wxMAJOR_VERSION, wxMINOR_VERSION, wxRELEASE_NUMBER);
}

wxBEGIN_EVENT_TABLE(SolvaneApp, wxApp)
    EVT_CLOSE(SolvaneApp::OnClose)
wxEND_EVENT_TABLE()

SolvaneApp::SolvaneApp() = default;
SolvaneApp::~SolvaneApp() = default;

void SolvaneApp::OnClose(wxCloseEvent&) { debugLog("SolvaneApp::OnClose"); }

bool SolvaneApp::OnInit() {
    // The library is read from here on, while the windows come up; a first run (no file
    // yet) starts nothing. Not before the toolkit has started: its start changes the
    // environment, which another thread must not read meanwhile.
    if (const MvString path = databaseFilePathBeforeToolkit(); MvFileSystem::fileExists(path)) startDatabaseLoad(path);
    MvMainFrame* frame = nullptr;
    const bool ok = startApplication(this, &frame);
    mainFrame = frame;
    return ok;
}

int SolvaneApp::OnExit() { return finishApplication(mainFrame.get()); }

bool startApplication(wxApp* app, MvMainFrame** frameOut) {
    if (frameOut) *frameOut = nullptr;
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetUpdateInterval(-1);
    wxSetAssertHandler(&assertHandler);
    followModalDialogs();
    installCloseSignals();
    g_instanceLock = std::make_unique<MvInstanceLock>();
    createAppDataFolders();
    if (!loadLanguageFile()) return false;
    if (g_instanceLock->isAnotherRunning()) {
        showMessage(getLanguageText(getTextIdByName("txt_app_already_started")), MvString("Message"));
        return false;
    }
    // The library is read while the toolkit, the windows and the skin come up.
    startDatabaseLoad(g_databaseFolder + MvString("database.xml"));
    initImageHandlers();
    registerStandardNodeClasses();
    g_messageWindow = showAppMessageWindow("Loading...", "Loading database and settings. Please wait.",
                                           "loading.png", 1, 1);
    auto* frame = new MvMainFrame("Qova RUX 3", wxPoint(50, 50), wxSize(100, 100), false, &initApp, &deinitApp);
    if (frameOut) *frameOut = frame;
    if (app && !frame->IsBeingDeleted()) app->SetTopWindow(frame);
    // A signal that came during start-up closes now.
    if (g_signalCloseRequested && !frame->closing && app) {
        g_signalCloseRequested = false;
        app->CallAfter([] { requestSignalClose(); });
    }
    return true;
}

int finishApplication(MvMainFrame* frame) {
    debugLog("SolvaneApp::OnExit");
    if (frame && !g_shutdownDone.load()) {
        debugLog("force closing window");
        frame->Close(true);
    }
    abandonDatabaseLoad();
    g_instanceLock.reset();
    return 0;
}

void chooseSoftwareRasterThreads() { setenv("LP_NUM_THREADS", "2", 0); }

int runQovaRux3(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    setenv("LC_CTYPE", "C.UTF-8", 1);
    setenv("GDK_BACKEND", "x11", 1);
    chooseSoftwareRasterThreads();
    XInitThreads();
    logBuildDescription();
    wxApp::SetInstance(new SolvaneApp);
    const int status = wxEntry(argc, argv);
    // A start that ended early (another instance, no language file) leaves no reader.
    abandonDatabaseLoad();
    return status;
}
