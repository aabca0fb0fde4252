// Folders, the language file, the single-instance lock and the accessors.
#include "main_dj/MvApplication.h"

#include "common/MvFileSystem.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvSafeFileWriter.h"
#include "gui/MvDialogs.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "main_dj/MvAnalysisWorker.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/tables/MvNodeTables.h"
#include "platform/MvPaths.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

MvString g_installFolder;
MvString g_homeFolder;
MvString g_documentsFolder;
MvString g_dataFolder;
MvString g_databaseFolder;
MvString g_settingsFolder;
MvString g_controllersFolder;
MvString g_skinsFolder;
MvString g_samplesFolder;
MvString g_demoSongsFolder;
MvString g_effectsFolder;
bool g_firstRun = false;
std::atomic<MvMainFrame*> g_mainFrame{nullptr};
std::atomic<MvPreferences*> g_preferences{nullptr};
std::atomic<bool> g_shutdownDone{false};
wxFrame* g_messageWindow = nullptr;
int64_t g_startTime = 0;
std::atomic<int> g_skinEnabled{1};
MvLoadedStores g_loadedStores;

namespace {

// An empty folder gets "/" as well, since only a non-empty text that already ends in '/' is
// returned unchanged.
MvString withSeparator(const MvString& folder) {
    const std::string text = folder.toStdString();
    if (!text.empty() && text.back() == '/') return folder;
    return MvString((text + "/").c_str());
}

// At least one character is kept, so "/" stays "/" and "a//" becomes "a".
std::string withoutSeparator(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Copies only into a folder with no files; the log line is written whatever the copy returned.
void seedFolder(const MvString& target, const char* sourceName, const char* logLine) {
    if (MvFileSystem::hasFiles(target)) return;
    const MvString source = getProgramFolderPath(MvString(sourceName));
    MvFileSystem::copyDirectory(source, target, true);
    debugLog("%s", logLine);
}

// Tries the password entry first, then $USER, then the numeric user id, so the lock name is never
// empty.
std::string loginName() {
    if (const struct passwd* pw = getpwuid(getuid()); pw && pw->pw_name && pw->pw_name[0]) return pw->pw_name;
    if (const char* user = std::getenv("USER"); user && user[0]) return user;
    return std::to_string(unsigned(getuid()));
}

// Copies the file over the target through a temporary file; false when it failed.
bool copyLanguageFile(const MvString& source, const MvString& target) {
    // The whole file is read into memory and written through the safe writer, so the result is
    // commit's.
    std::ifstream in(source.toStdString(), std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    MvSafeFileWriter out;
    if (!out.open(target)) return false;
    out << bytes.str();
    return out.commit();
}

}  // namespace

// ---- folders ----

void createAppDataFolders() {
    // The installation folder is the working directory at the time of this call.
    g_installFolder = MvString(withoutSeparator(wxGetCwd().ToStdString(wxConvUTF8)).c_str());
    g_homeFolder = withSeparator(MvString(getHomeFolder().c_str()));
    g_documentsFolder = withSeparator(MvString(getDocumentsFolder().c_str()));
    g_dataFolder = g_documentsFolder + MvString("Qova-RUX3/");
    g_databaseFolder = g_dataFolder + MvString("Database");
    g_settingsFolder = g_dataFolder + MvString("Settings");
    g_controllersFolder = g_dataFolder + MvString("Controllers");
    g_skinsFolder = g_dataFolder + MvString("Skins");
    g_samplesFolder = g_dataFolder + MvString("Samples");
    g_demoSongsFolder = g_dataFolder + MvString("DemoSongs");
    g_effectsFolder = g_dataFolder + MvString("Effects");

    // A missing data folder is what marks the first run.
    if (!MvFileSystem::directoryExists(g_dataFolder)) {
        g_firstRun = true;
        // The documents folder itself may be missing on a fresh account.
        MvFileSystem::createDirectory(g_documentsFolder);
        MvFileSystem::createDirectory(g_dataFolder);
        if (!MvFileSystem::directoryExists(g_dataFolder)) {
            showMessage(MvString("Cannot create the application data folder. Please make sure you have write "
                                 "permissions."),
                        MvString(""));
        }
    }
    // Effects is not created here, and DemoSongs is created just below, before it is seeded.
    for (const MvString* folder : {&g_databaseFolder, &g_settingsFolder, &g_controllersFolder, &g_skinsFolder,
                                   &g_samplesFolder}) {
        if (!MvFileSystem::directoryExists(*folder)) MvFileSystem::createDirectory(*folder);
    }
    seedFolder(g_samplesFolder, "samples", "copying samples");
    if (!MvFileSystem::directoryExists(g_demoSongsFolder)) MvFileSystem::createDirectory(g_demoSongsFolder);
    seedFolder(g_demoSongsFolder, "demo_songs", "copying demo_songs");
    // Until this point the subfolder paths have no trailing '/'; from here on every one ends in
    // '/'.
    for (MvString* folder : {&g_databaseFolder, &g_settingsFolder, &g_controllersFolder, &g_skinsFolder,
                             &g_samplesFolder, &g_demoSongsFolder, &g_effectsFolder}) {
        *folder = withSeparator(*folder);
    }
}

// ---- language ----

bool loadLanguageFile() {
    const MvString languages = getProgramFolderPath(MvString("languages"));
    const MvString target = languages + MvString("language.xml");
    checkLanguageFile(target, true);
    MvString toLoad = target;
    if (!MvFileSystem::fileExists(target)) {
        scanLanguageFiles(languages, nullptr);
        std::vector<MvString> lines;
        for (int i = 0; i < getLanguageFileCount(); ++i) lines.push_back(getLanguageFileLine(i));
        // A negative index is a cancelled chooser, and loading fails.
        const int index = askChoice(MvString("Qova RUX 3"), lines, getDefaultLanguageFile());
        if (index < 0) return false;
        const MvString chosen = getLanguageFilePath(index);
        if (chosen.isEmpty()) {
            debugLog("error: no language file chosen");
            return false;
        }
        if (!copyLanguageFile(chosen, target)) {
            // The choice is asked again at the next start; this run uses the file itself.
            debugLog("error: cannot copy the language file '%s' to '%s'", chosen.toStdString().c_str(),
                     target.toStdString().c_str());
            // The copy failed, so language.xml is still missing and the chooser appears again at
            // the next start.
            toLoad = chosen;
        }
    }
    if (!loadLanguageStrings(toLoad)) {
        showMessage(MvString("Can not load language file '") + toLoad + MvString("'"), MvString("Message"));
        return false;
    }
    return true;
}

void getPrimaryScreenSize(int* width, int* height) {
    const wxRect rect = wxDisplay(0u).GetGeometry();
    *width = rect.width;
    *height = rect.height;
}

// ---- single instance ----

MvInstanceLock::MvInstanceLock() {
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0]) folder = runtime;
    struct stat st {};
    // Falls back to the home folder when $XDG_RUNTIME_DIR is unset, empty, missing or not a
    // directory.
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder = getHomeFolder();
    path_ = withoutSeparator(folder) + "/ZAV-" + loginName();
    // O_NOFOLLOW makes the open fail when a symbolic link stands at the path; the file is readable
    // only by its owner.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // No lock file can be made (or a link stands in its place): run, but say so.
        debugLog("error: cannot open the instance lock '%s' (%s)", path_.c_str(), std::strerror(errno));
        held_ = true;
        return;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
    } else {
        // Only EWOULDBLOCK means another process holds the lock; any other flock error counts as
        // held, so the program still runs.
        held_ = errno != EWOULDBLOCK;
        if (held_) debugLog("error: cannot lock '%s' (%s)", path_.c_str(), std::strerror(errno));
    }
}

MvInstanceLock::~MvInstanceLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

// ---- accessors ----

MvString getAppDataFolder() { return g_dataFolder; }
MvString getDatabaseFolder() { return g_databaseFolder; }
MvString getSettingsFolder() { return g_settingsFolder; }
MvString getControllersFolder() { return g_controllersFolder; }
MvString getSamplesFolder() { return g_samplesFolder; }
MvString getDemoSongsFolder() { return g_demoSongsFolder; }
MvString getProgramFolder() { return g_installFolder; }
MvString getUserHomeFolder() { return g_homeFolder; }

// Leading '/' characters are stripped and the result always ends in '/': "samples" gives
// "<install>/samples/", and an empty name gives "<install>/".
MvString getProgramFolderPath(const MvString& name) {
    std::string text = name.toStdString();
    while (!text.empty() && text.front() == '/') text.erase(text.begin());
    std::string path = g_installFolder.toStdString() + "/";
    if (!text.empty()) {
        path += text;
        if (path.back() != '/') path += '/';
    }
    return MvString(path.c_str());
}

MvMainFrame* getMainFrame() { return g_mainFrame.load(); }
MvPreferences* getPreferences() { return g_preferences.load(); }

int getPrefInt(const char* name, int defaultValue) {
    MvPreferences* store = g_preferences.load();
    int value = 0;
    // The default is returned when there is no store, the name is null or getInt fails.
    if (!store || !name || !store->getInt(name, &value)) return defaultValue;
    return value;
}

namespace {
// What the handlers get of the shell, installed with the shell itself.
MvString controlFolder(MvControlFolder which) {
    switch (which) {
    case MvControlFolder::data:
        return g_dataFolder;
    case MvControlFolder::database:
        return g_databaseFolder;
    case MvControlFolder::settings:
        return g_settingsFolder;
    case MvControlFolder::samples:
        return g_samplesFolder;
    case MvControlFolder::install:
        return g_installFolder;
    }
    // Reached only for a value that is not one of the five cases.
    return MvString();
}

void postToGui(std::function<void()> work) {
    // Without an application object the work runs at once, on the calling thread.
    if (wxTheApp)
        wxTheApp->CallAfter(std::move(work));
    else
        work();
}

// Runs during static initialisation of this file. The lambdas read the atomics at call time, so
// they see the frame and preferences set later at start-up.
const bool g_controlShellInstalled = [] {
    MvControlShell shell;
    shell.preferences = [] { return g_preferences.load(); };
    shell.mainFrame = [] { return g_mainFrame.load(); };
    shell.folder = &controlFolder;
    shell.postToGuiThread = &postToGui;
    shell.queueAnalysis = &queueTrackForAnalysis;
    shell.shutdownDone = [] { return g_shutdownDone.load(); };
    setControlShell(shell);
    return true;
}();
}  // namespace

// A relaxed read: the latest value stored, with no ordering against other fields.
int getCrossfaderValue() { return controlValues().crossfader.load(std::memory_order_relaxed); }

int getFocusedListKind() { return getControlFocusedListKind(); }

bool isLearnModeOn() {
    MvMainFrame* frame = g_mainFrame.load();
    // False while there is no main window or no skin manager.
    return frame && frame->getSkinManager() && frame->getSkinManager()->isLearnMode();
}
