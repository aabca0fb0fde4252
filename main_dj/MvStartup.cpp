// The start-up sequence (run by the main window's constructor), the preferences as far
// as the skin needs them, and skin selection and loading.
#include "brightcrate/MvBrightCrateGlue.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvPreferencesWindow.h"

#include "analysis/MvDspVector.h"
#include "audio/CSoundSource.h"
#include "audio/FFmpegInit.h"
#include "audio/MvLeadingDeck.h"
#include "common/MvFileSystem.h"
#include "common/MvGuiWait.h"
#include "common/MvHttpClient.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvDialogs.h"
#include "gui/MvMainFrame.h"
#include "gui/MvMessageWindow.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinList.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "library/MvMusicDatabase.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "library/MvTrackList.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAddFilesDialog.h"
#include "main_dj/MvBpmDialog.h"
#include "main_dj/MvTagEditorDialog.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvBrowserSetup.h"
#include "main_dj/MvBrowserShell.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvControllerHookup.h"
#include "main_dj/MvDatabaseLoad.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvLearnedMappings.h"
#include "main_dj/MvShortcutFiles.h"
#include "main_dj/handlers/MvKaraokeHandlers.h"
#include "main_dj/MvGlobalKeys.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/MvPreferenceApply.h"
#include "main_dj/MvShellTasks.h"
#include "main_dj/MvSkinScript.h"
#include "main_dj/MvAnalysisWorker.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvEffectHandlers.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/handlers/MvPreviewHandlers.h"
#include "main_dj/handlers/MvVideoHandlers.h"
#include "main_dj/MvVideoWindowSettings.h"
#include "main_dj/handlers/MvRecordingHandlers.h"
#include "main_dj/MvVideoRecording.h"
#include "main_dj/handlers/MvSamplerHandlers.h"
#include "main_dj/handlers/MvTempoHandlers.h"
#include "main_dj/handlers/MvWindowHandlers.h"
#include "main_dj/handlers/MvAutomix.h"
#include "main_dj/handlers/MvDeckDisplays.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "platform/MvScreenSaver.h"
#include "soundio/MvAudioDevice.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/icon.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr char kDefaultSkinName[] = "RUX 3.5 Nighttime (4 decks)";

std::atomic<bool> g_startupFinished{false};

// Device errors met while starting are shown once start-up is over.
std::mutex g_deferredMutex;
std::vector<std::pair<std::string, std::string>> g_deferredDeviceErrors;

void deferDeviceError(const char* text, const char* caption) {
    debugLog("%s: %s", caption ? caption : "", text ? text : "");
    if (!g_startupFinished.load()) {
        std::lock_guard<std::mutex> lock(g_deferredMutex);
        g_deferredDeviceErrors.emplace_back(text ? text : "", caption ? caption : "");
        return;
    }
    showMessage(MvString(text ? text : ""), MvString(caption ? caption : ""));
}

void showDeferredDeviceErrors() {
    std::vector<std::pair<std::string, std::string>> errors;
    {
        std::lock_guard<std::mutex> lock(g_deferredMutex);
        errors.swap(g_deferredDeviceErrors);
    }
    if (errors.empty() || !wxTheApp) return;
    wxTheApp->CallAfter([errors]() {
        for (const auto& [text, caption] : errors) showMessage(MvString(text.c_str()), MvString(caption.c_str()));
    });
}

// Once per start: the user learns that the music database was damaged and where its
// copy is (what could be read is kept and written back at the end of the run).
void tellDamagedDatabase(MvMusicDatabase* database, const MvString& path) {
    MvString copy;
    if (!database || !database->takeDamageNotice(&copy)) return;
    std::string text = getLanguageText(getTextIdByName("txt_file_not_loaded")).toStdString() + ": " +
                       path.toStdString();
    if (!copy.isEmpty())
        text += "\n" + copy.toStdString();
    else
        text += "\nNo copy of it could be made (is the disk full?), so it is left as it is: the library's changes "
                "of this run are not saved.";
    deferDeviceError(text.c_str(), getLanguageText(getTextIdByName("txt_database")).toStdString().c_str());
}

// Once per start, as for the database: the settings file could not be read, this run
// starts from the defaults, and the file is kept where the message says.
void tellDamagedPreferences(const std::string& path) {
    std::string keptAs;
    if (!takePreferencesDamageNotice(&keptAs)) return;
    std::string text = getLanguageText(getTextIdByName("txt_file_not_loaded")).toStdString() + ": " + path;
    if (!keptAs.empty()) text += "\n" + keptAs;
    deferDeviceError(text.c_str(), getLanguageText(getTextIdByName("txt_preferences")).toStdString().c_str());
}

void safeYield() {
    if (wxTheApp) wxSafeYield(nullptr, true);
}

// Lists the database reads while no browser node exists keep their tracks: the
// program holds them until database.xml is written at shutdown.
std::vector<MvTrackList*> g_heldLists;

MvTrackList* getListForDatabase(const MvString& name, int type, int subtype, void*) {
    MvTrackList* list = MvTrackList::create(name, true, type, subtype);
    if (list) g_heldLists.push_back(list);
    return list;
}

void queueAsyncMessage(int type, int kind) {
    MvMainFrame* frame = g_mainFrame.load();
    if (!frame) {
        debugLog("error: asynchronous message (%d, %d) dropped, no main window", type, kind);
        return;
    }
    if (type >= 0)
        frame->postAsyncMessage(type);
    else
        frame->postInternalAsyncMessage(kind);
}

void displayModeOf(wxWindow* window, int* width, int* height) {
    const int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    const wxDisplay display(index == wxNOT_FOUND ? 0u : unsigned(index));
    const wxVideoMode mode = display.GetCurrentMode();
    if (mode.GetWidth() > 0 && mode.GetHeight() > 0) {
        *width = mode.GetWidth();
        *height = mode.GetHeight();
        return;
    }
    const wxRect rect = display.GetGeometry();
    *width = rect.width;
    *height = rect.height;
}

std::string stripSeparator(const MvString& folder) {
    std::string text = folder.toStdString();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

void releaseHeldDatabaseLists() {
    for (MvTrackList* list : g_heldLists) MvTrackList::destroy(list);
    g_heldLists.clear();
}

bool isStartupFinished() { return g_startupFinished.load(); }

MvAudioMessageTarget* getAudioMessageTarget() { return asyncAudioMessageTarget(); }

namespace {

// The audio objects' start values of the mixer's sliders and knobs, without notification.
void setAudioNodeValue(int nodeId, int deck, int value) {
    MvMainFrame* frame = g_mainFrame.load();
    MvSkinManager* manager = frame ? frame->getSkinManager() : nullptr;
    if (manager) controlSliderSetValue(manager->getNode(nodeId, deck), value, false);
}

// Files dropped on the main window (outside any node that takes them) go to the library.
void onWindowDrop(int x, int y, const wxArrayString& files, MvMainFrame*) {
    std::vector<MvString> paths;
    paths.reserve(files.size());
    for (const wxString& f : files) paths.emplace_back(f);
    onFilesDroppedOnWindow(x, y, paths);
}

wxDragResult onWindowDrag(int, int, wxDragResult proposed, MvMainFrame*) { return proposed; }

void hookWindowDrops(MvMainFrame* frame) {
    if (!frame || !frame->dropTarget) return;
    frame->dropTarget->onDrop = &onWindowDrop;
    frame->dropTarget->onEnter = &onWindowDrag;
    frame->dropTarget->onDragOver = &onWindowDrag;
}
}  // namespace

wxFrame* showAppMessageWindow(const char* title, const char* message, const char* imageName, int option1,
                              int option2) {
    const MvString image = g_installFolder + MvString("/") + MvString(imageName);
    return showMessageWindow(g_mainFrame.load(), MvString(title), MvString(message), image, option1, option2);
}

void installLeadingDeckLookups() {
    setLeadingDeckLookups(MvLeadingDeckLookups{
        [](int deckIndex) -> CSoundSource* { return deckIndex >= 0 && deckIndex < 4 ? g_decks[deckIndex] : nullptr; },
        [] { return getCrossfaderValue(); }});
}

namespace {
// The skin's reload button: the skin is reloaded once the button's own event is over.
void onReloadSkin(int, int, int, MvDrawNode*) {
    if (wxTheApp)
        wxTheApp->CallAfter([] { reloadSkinFromPreferences(0, 0, -1, nullptr); });
    else
        reloadSkinFromPreferences(0, 0, -1, nullptr);
}
}  // namespace

void onPreferencesCommand(wxCommandEvent&) { showPreferencesDialog(); }

void bindShellButtons(MvSkinManager* manager) {
    if (auto* button = dynamic_cast<MvNodeButton*>(manager ? manager->getNode(nid_reload_skin, -1) : nullptr))
        button->onPress = &onReloadSkin;
    // The preferences buttons, released with either mouse button.
    for (const int id : {int(nid_cfg), int(nid_cfg2)})
        if (auto* button = dynamic_cast<MvNodeButton*>(manager ? manager->getNode(id, -1) : nullptr)) {
            button->onRelease = &FShowPreferences;
            button->onRightRelease = &FShowPreferences;
        }
    // The application menu's Preferences; bound once however often skins load.
    if (MvMainFrame* frame = g_mainFrame.load()) {
        frame->Unbind(wxEVT_MENU, &onPreferencesCommand, wxID_PREFERENCES);
        frame->Bind(wxEVT_MENU, &onPreferencesCommand, wxID_PREFERENCES);
    }
}

// ---- initApp ----

void initApp(MvMainFrame* frame) {
    g_mainFrame.store(frame);
    setControlSkinManager(frame->getSkinManager());
    const MvString iconPath = g_installFolder + MvString("/zub.png");
    if (MvFileSystem::fileExists(iconPath)) {
        wxIcon icon;
        if (icon.LoadFile(iconPath.toWxString(), wxBITMAP_TYPE_PNG)) frame->SetIcon(icon);
    }
    debugLog("initApp");
    // Until the tick runs nothing is interactive: the render thread draws slowly (the
    // tick's installation or the close ends it).
    frame->starting.store(true);
    frame->saveCallback = &saveStoresBeforeRenderJoin;
    frame->createVideoWindow();
    InitializeApplication();
    debugLog("initApp (after 'InitializeApplication')");
}

// The first run's content: the seeded Samples folder brings its own sampler file.
bool loadDefaultContent() {
    debugLog(" * * * load default content * * *");
    // Eight samples to decode: the task worker reads them (the tick asks for this).
    const MvString folder = g_samplesFolder;
    postShellTask([folder] { loadDefaultSamplerContent(folder); });
    return false;
}

void InitializeApplication() {
    MvMainFrame* frame = g_mainFrame.load();
    // 1. Floating-point modes, the HTTP library.
    initCpuFeatures();
    initCurl();
    // 2.-3. Per-deck handler state starts at zero; the start time.
    g_startTime = int64_t(std::time(nullptr));
    std::srand(unsigned(g_startTime));
    // 4. Asynchronous messages reach the GUI thread through the main window.
    if (frame) {
        frame->asyncCallback = &onAsyncMessage;
        setAsyncMessageSink(&queueAsyncMessage);
    }
    installTapBpmMessageHooks();
    // 5. The screen.
    int screenWidth = 0, screenHeight = 0;
    getPrimaryScreenSize(&screenWidth, &screenHeight);
    if (screenWidth < 900 || screenHeight < 600) {
        debugLog("error: screen %d x %d is below 900 x 600", screenWidth, screenHeight);
        showMessage(getLanguageText(getTextIdByName("txt_screenres_low")), MvString(""));
        // Nothing below runs; the start-up window would otherwise stay.
        if (g_messageWindow) {
            g_messageWindow->Close(false);
            g_messageWindow = nullptr;
        }
        if (frame) frame->Close(true);
        return;
    }
    // 6. Video decoding, the screen saver.
    ffmpegInit();
    disableScreenSaver();
    // 7.-8. The handlers bind into the pre-created nodes as their parts arrive.
    installLeadingDeckLookups();
    installSkinScript();
    if (frame) setUpNodesBeforeBinding(frame->getSkinManager());
    if (frame) bindDeckHandlers(frame->getSkinManager());
    resetDeckHandlerState();
    if (frame) bindMixerHandlers(frame->getSkinManager());
    if (frame) bindEffectHandlers(frame->getSkinManager());
    if (frame) bindTempoHandlers(frame->getSkinManager());
    if (frame) bindSamplerHandlers(frame->getSkinManager());
    if (frame) bindLibraryHandlers(frame->getSkinManager());
    setAddFilesDialogRunner(&runAddFilesDialog);
    setColumnsDialogRunner(&runColumnsDialog);
    setTagEditorRunner(&runTagEditor);
    if (frame) bindAutoMixHandlers(frame->getSkinManager());
    if (frame) bindDeckDisplayHandlers(frame->getSkinManager());
    if (frame) bindLearnHandlers(frame->getSkinManager());
    if (frame) bindRecordingHandlers(frame->getSkinManager());
    if (frame) bindWindowHandlers(frame->getSkinManager());
    if (frame) bindPreviewHandlers(frame->getSkinManager());
    if (frame) bindVideoHandlers(frame->getSkinManager());
    if (frame) bindVideoWindowButtons(frame->getSkinManager());
    if (frame) bindKaraokeHandlers(frame->getSkinManager());
    if (frame) installGlobalKeyHandler(frame->getSkinManager());
    if (frame) setUpInitialSliders(frame->getSkinManager());
    if (frame) setUpNodeLabelsAndHints(frame->getSkinManager());
    if (frame) bindShellButtons(frame->getSkinManager());
    // 8. No learned keys or MIDI before the shortcut files are read.
    resetLearnedMappings();
    // 9. The audio objects.
    {
        MvAudioObjectsSetup setup;
        setup.mainWindow = frame;
        setup.dataFolder = g_dataFolder;
        setup.setNodeValue = &setAudioNodeValue;
        setAudioObjectsSetup(setup);
    }
    createAudioObjects();
    installVideoRecorderHooks();
    debugLog("dbg01");
    // 10. The hardware controllers and their scripts.
    startControllers();
    debugLog("dbg02");
    safeYield();
    // 12. The sound devices.
    setAudioDeviceErrorReporter(&deferDeviceError);
    initAudioDevices();
    const int deviceCount = getAudioDeviceCount(true, true);
    if (deviceCount < 1) {
        debugLog("no audio devices found");
    } else {
        for (int i = 0; i < deviceCount; ++i) {
            char name[256];
            if (getAudioDeviceName(i, name, sizeof(name)))
                debugLog("audio device %d: '%s' (%d in, %d out)", i, name, getAudioDeviceInputChannels(i),
                         getAudioDeviceOutputChannels(i));
        }
    }
    // 13. The preferences: reading them loads the skin.
    {
        const std::string path = (g_settingsFolder + MvString("preferences.xml")).toStdString();
        debugLog("dbg1");
        if (path.size() <= 4096) createPreferences(frame, path.c_str());
        tellDamagedPreferences(path);
        safeYield();
        debugLog("dbg11");
    }
    // 14. Shortcut files.
    {
        const std::string path = (g_settingsFolder + MvString("shortcuts_kb.xml")).toStdString();
        FLoadShortcuts_KB(path.c_str());
        g_loadedStores.shortcutsKb.store(true);
    }
    debugLog("dbg12");
    {
        const std::string path = (g_settingsFolder + MvString("shortcuts_midi.xml")).toStdString();
        FLoadShortcuts_MIDI(path.c_str());
        g_loadedStores.shortcutsMidi.store(true);
    }
    debugLog("dbg2");
    // 15.
    debugLog("dbg3");
    safeYield();
    debugLog("dbg5");
    // 16. The music database.
    {
        MvMusicDatabase* database = MvMusicDatabase::getInstance();
        const MvString path = g_databaseFolder + MvString("database.xml");
        if (database) {
            // The browser owns the lists it reads; without one the program holds them.
            MvNodeBrowser* browser = getBrowserNode(frame);
            const MvTrackListFactory factory = browser ? &MvNodeBrowser::listFactory : &getListForDatabase;
            // Read on its own thread since the top of start-up: it is joined here.
            MvDatabaseLoadOutcome outcome;
            if (!finishDatabaseLoad(factory, browser, &outcome)) {
                outcome.exists = MvFileSystem::fileExists(path);
                outcome.ok = database->loadXml(path, factory, browser);
            }
            const bool ok = outcome.ok, exists = outcome.exists;
            // A file that could not even be opened is not replaced at shutdown, nor a
            // damaged one that could not be copied aside: it is the only complete copy
            // of the library, and this run holds only what came before the damage.
            const MvDatabaseLoadResult loaded = database->getLoadResult();
            const bool onlyCopy = !ok && exists && loaded.damaged && loaded.brokenCopyPath.isEmpty();
            g_loadedStores.database.store(!onlyCopy &&
                                          (ok || !exists || access(path.toStdString().c_str(), R_OK) == 0));
            if (!ok && exists) debugLog("error: database.xml could not be read completely");
            if (onlyCopy) debugLog("error: database.xml could not be kept aside; it is not written over in this run");
            tellDamagedDatabase(database, path);
        }
        debugLog("dbg5-1");
    }
    if (frame && frame->getSkinManager()) setActiveListNode(frame->getSkinManager()->getNode(nid_playlist, -1));
    if (frame) bindLibraryListCallbacks(frame->getSkinManager());
    hookWindowDrops(frame);
    connectBrowserAtStart(frame);
    // The streaming client: the browser makes it through the factory; the menu opens the
    // login window through the hook.
    installBrightCrateHooks([] { closeAllOpenedDecks(true); });
    if (frame) startBrowserBranches(frame->getSkinManager());
    if (frame) loadListColumns(frame->getSkinManager());
    debugLog("dbg5-2");
    // 18. The side list's changes reach the karaoke display; once now for what was read.
    connectAutomixListChanges(frame, &OnSidelistChanged);
    debugLog("dbg5-3");
    // 19. The track list takes the keyboard.
    if (frame && frame->getSkinManager())
        frame->getSkinManager()->setFocusedNode(frame->getSkinManager()->getNode(nid_playlist, -1));
    debugLog("dbg6");
    // 20. The start-up window goes.
    if (g_messageWindow) {
        g_messageWindow->Close(false);
        g_messageWindow = nullptr;
    }
    // 21.-22. The second pass of the node set-up, then the effect units on their rows
    // and every deck effect off (the choosers have their items by then).
    if (frame) setUpNodesSecondPass(frame->getSkinManager());
    if (frame) startDeckEffects(frame->getSkinManager());
    debugLog("dbg7");
    debugLog("dbg8");
    // 23. External effects.
    readExternalEffectList(g_settingsFolder);
    debugLog("dbg9");
    debugLog("dbg10");
    loadSamplerSettings(g_settingsFolder);
    debugLog("dbg11");
    // 25. The application workers.
    startDeckWorker();
    startAnalysisWorker();
    debugLog("dbg12");
    // 26. The video window's place.
    loadVideoWindowSettings();
    debugLog("dbg13 (init finished ok)");
    g_startupFinished.store(true);
    if (frame) {
        if (!frame->IsActive()) frame->Raise();
        frame->focusVideoControls();
        // 28. The per-frame tick.
        setDefaultContentLoader(&loadDefaultContent);
        frame->tickCallback.store(&onFrameTick);
        frame->starting.store(false);
    }
    // 32. The master output tap.
    if (g_audioRouter) installMasterTap();
    // 33. The karaoke next-singer banner, once.
    updateNextSingerBanner();
    showDeferredDeviceErrors();
}

// ---- skin selection ----

void listSkinFolders() {
    MvSkinList& list = MvSkinList::getInstance();
    if (list.getCount() > 0) return;
    list.scanSkins(MvString(stripSeparator(getProgramFolderPath(MvString("skins"))).c_str()), nullptr);
    list.scanSkins(MvString(stripSeparator(getProgramFolderPath(MvString("skins-qova"))).c_str()), "[qova]");
    list.scanSkins(MvString(stripSeparator(getProgramFolderPath(MvString("skins-trelk"))).c_str()), "[trelk]");
    if (!g_skinsFolder.isEmpty()) list.scanSkins(MvString(stripSeparator(g_skinsFolder).c_str()), "[u]");
}

void getDefaultSkin(char* out) {
    if (!out) return;
    out[0] = 0;
    int width = 0, height = 0;
    displayModeOf(g_mainFrame.load(), &width, &height);
    debugLog("getDefaultSkin for resolution %d x %d", width, height);
    MvSkinList::getInstance().findSkinForResolution(kDefaultSkinName, width, height, out);
}

namespace {

void loadSkinHere(const std::string& requested) {
    MvMainFrame* frame = g_mainFrame.load();
    MvSkinList& list = MvSkinList::getInstance();
    if (!frame || g_skinEnabled.load() == 0) return;
    std::string key = requested.substr(0, MvSkinList::kMaxKeyBytes);
    if (!list.find(key.c_str())) {
        char fallback[MvSkinList::kKeyBufferSize] = {};
        getDefaultSkin(fallback);
        key = fallback;
    }
    int width = 0, height = 0;
    displayModeOf(frame, &width, &height);
    debugLog("loadSkin '%s' for resolution %d x %d", key.c_str(), width, height);
    MvString xmlPath, imagePath;
    int imageWidth = 0, imageHeight = 0;
    if (!list.findBestVariant(key.c_str(), width, height, &xmlPath, &imagePath, &imageWidth, &imageHeight)) {
        showMessage(MvString("error - cannot get a suitable skin image for the current resolution/aspect ratio"),
                    MvString(""));
        return;
    }
    const bool loaded = frame->loadSkin(xmlPath, imagePath, imageWidth, imageHeight);
    if (!loaded || !frame->IsShown()) {
        frame->CentreOnScreen();
        frame->Show();
        showMessage(MvString("error - NO SKIN WAS LOADED"), MvString(""));
        return;
    }
    if (imageWidth == width && imageHeight == height && !frame->IsFullScreen()) {
        frame->getSkinManager()->toggleFullScreen();
    } else {
        frame->CentreOnScreen();
        frame->Refresh();
    }
}

}  // namespace

int loadSkin(const char* key) {
    if (!key) return 0;
    const std::string requested = key;
    if (!wxTheApp || wxThread::IsMain()) {
        loadSkinHere(requested);
        return 0;
    }
    // Another thread (a script, the render thread): the GUI thread loads it; wait,
    // but never for a GUI thread that is closing the window or no longer running.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto pending = std::make_shared<Pending>();
    wxTheApp->CallAfter([pending, requested]() {
        loadSkinHere(requested);
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->finished = true;
        pending->done.notify_all();
    });
    // The tick holds the skin manager's lock, which the load needs: handed over only.
    if (inLockedFrameTick()) {
        debugLog("loadSkin '%s': handed to the GUI thread from the tick, not waited for", requested.c_str());
        return 0;
    }
    // The GUI thread's load does not count against a calling script's time limit.
    MvGuiWaitMark waitMark;
    std::unique_lock<std::mutex> lock(pending->mutex);
    while (!pending->done.wait_for(lock, std::chrono::milliseconds(100), [&] { return pending->finished; })) {
        MvMainFrame* frame = g_mainFrame.load();
        if (!frame || frame->closeState.load() != 0 || !wxApp::IsMainLoopRunning()) {
            debugLog("loadSkin '%s': handed to the GUI thread, not waited for (closing)", requested.c_str());
            break;
        }
    }
    return 0;
}

void reloadSkinFromPreferences(int, int, int, MvDrawNode*) {
    MvPreferences* store = g_preferences.load();
    char key[kPreferenceTextSize] = {};
    if (store && store->getString("UserInterface", key, sizeof(key))) loadSkin(key);
}

void changeSkin(const char* skinFileName) {
    const char* name = skinFileName ? skinFileName : "";
    debugLog("changeSkin to '%s'", name);
    MvSkinList& list = MvSkinList::getInstance();
    if (list.getCount() == 0) return;
    char key[MvSkinList::kKeyBufferSize] = {};
    if (list.findSkinByFileName(name, key)) {
        if (MvPreferences* store = g_preferences.load()) store->setString("UserInterface", key);
        debugLog("yes, skin '%s' [%s] was found", name, key);
    } else {
        debugLog("ERROR - skin '%s' was NOT found", name);
    }
}
