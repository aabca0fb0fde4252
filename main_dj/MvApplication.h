// The application shell: the folders found at start-up, the start-up sequence inside
// the main window's constructor, skin selection, shutdown, and the small accessors
// through which handlers, scripts and the engine reach the long-lived objects.
//
// Threads: start-up, skin loading and shutdown run on the GUI thread; the accessors
// read globals written once at start-up and may be called from any thread.
#pragma once

#include "common/MvString.h"

#include <atomic>
#include <cstdint>
#include <string>

class MvMainFrame;
class MvPreferences;
class CSoundSource;
class MvDrawNode;
class wxFrame;

// ---- globals set at start-up ----
extern MvString g_installFolder;  // the working directory at start-up, no trailing '/'
extern MvString g_homeFolder;     // these end in '/'
extern MvString g_documentsFolder;
extern MvString g_dataFolder;
extern MvString g_databaseFolder;
extern MvString g_settingsFolder;
extern MvString g_controllersFolder;
extern MvString g_skinsFolder;
extern MvString g_samplesFolder;
extern MvString g_demoSongsFolder;
extern MvString g_effectsFolder;
extern bool g_firstRun;
extern std::atomic<MvMainFrame*> g_mainFrame;
extern std::atomic<MvPreferences*> g_preferences;
extern std::atomic<bool> g_shutdownDone;
extern wxFrame* g_messageWindow;
extern int64_t g_startTime;
extern std::atomic<int> g_skinEnabled;

// Which stores this run has read: only those are written back at shutdown, so a run
// that ended early never replaces the user's files with empty ones.
struct MvLoadedStores {
    std::atomic<bool> preferences{false};
    std::atomic<bool> database{false};
    // The shortcut files: start-up read them, found none or found them unreadable.
    std::atomic<bool> shortcutsKb{false};
    std::atomic<bool> shortcutsMidi{false};
};
extern MvLoadedStores g_loadedStores;

// ---- start-up before the main window ----
// Builds the folder globals, creates the data folders and seeds Samples and DemoSongs
// from the installation folder when they hold no file.
void createAppDataFolders();
// Selects (the chooser when "language.xml" is missing or bad), copies and loads the
// language file; false when none could be loaded.
bool loadLanguageFile();
// Checks the screen's primary display; width and height of it.
void getPrimaryScreenSize(int* width, int* height);

// The single-instance rule: a file "ZAV-<login>" in $XDG_RUNTIME_DIR (else the home
// folder), locked for the life of the process. A lock that a crashed process held is
// gone with it.
class MvInstanceLock {
public:
    MvInstanceLock();
    ~MvInstanceLock();
    MvInstanceLock(const MvInstanceLock&) = delete;
    MvInstanceLock& operator=(const MvInstanceLock&) = delete;
    // True when another process holds the lock.
    bool isAnotherRunning() const { return !held_; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    bool held_ = false;
    std::string path_;
};

// ---- start-up sequence (main window constructor) ----
void initApp(MvMainFrame* frame);
void InitializeApplication();
// The first run's content (the start-up refresh asks for it once): the Samples folder's
// sampler file. False: the refresh goes on as after any start.
bool loadDefaultContent();
// Shows the start-up and shutdown message windows with the installation's images.
wxFrame* showAppMessageWindow(const char* title, const char* message, const char* imageName, int option1,
                              int option2);

// The window the sound-device layer posts its re-open requests to: they arrive on
// the GUI thread as the internal asynchronous message (-1, 0).
class MvAudioMessageTarget;
MvAudioMessageTarget* getAudioMessageTarget();

// Start-up progress for the signal handling: true once "dbg13" was logged.
bool isStartupFinished();

// ---- preferences (the part the skin needs) ----
int createPreferences(MvMainFrame* frame, const char* path);
int onPreferenceChanged(MvPreferences* store, const char* name, int type, int intValue, float floatValue,
                        const char* stringValue, int fromDialog, int fromLoad);

// ---- skin selection ----
void listSkinFolders();
// Writes the key of the default skin for the main window's display (at least 512
// bytes), or the empty text.
void getDefaultSkin(char* out);
// GUI thread only: a call from another thread is handed over and waited for.
int loadSkin(const char* key);
void reloadSkinFromPreferences(int value, int tag, int deck, MvDrawNode* node);
// Binds the shell's own buttons ("reload_skin").
class MvSkinManager;
void bindShellButtons(MvSkinManager* manager);
void changeSkin(const char* skinFileName);

// ---- shutdown ----
void deinitApp(MvMainFrame* frame);
void UninitializeApplication();
// The main window's saveCallback: the column, favourites, shortcut, preferences and
// database files, written while the render loop has not ended at the close (a call on
// the render thread that does not come back), so that a program killed then keeps the
// run's changes. GUI thread.
void saveStoresBeforeRenderJoin(MvMainFrame* frame);
// The lists database.xml was read into while no browser holds them; released after
// database.xml is written.
void releaseHeldDatabaseLists();
// Unloads the decks (only those holding a streamed track when onlyStreamed) and waits
// until they are empty, at most kDeckCloseWaitMs per deck.
constexpr int kDeckCloseWaitMs = 10000;
void closeAllOpenedDecks(bool onlyStreamed);
void closeAllOpenedDecks(bool onlyStreamed, int waitMs);

// ---- control-layer accessors ----
MvString getAppDataFolder();
MvString getDatabaseFolder();
MvString getSettingsFolder();
MvString getControllersFolder();
MvString getSamplesFolder();
MvString getDemoSongsFolder();
MvString getProgramFolder();
MvString getUserHomeFolder();
MvString getProgramFolderPath(const MvString& name);
MvMainFrame* getMainFrame();
MvPreferences* getPreferences();
int getPrefInt(const char* name, int defaultValue);
// The crossfader's value as its handler last set it (0..127).
int getCrossfaderValue();
int getFocusedListKind();
bool isLearnModeOn();
// Lets the engine find the leading deck (decks A and B and the crossfader).
void installLeadingDeckLookups();
