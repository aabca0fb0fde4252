/*
 * Gives control code one entry point into the running application. It holds the skin manager
 * pointer for looking up nodes by id and deck, sends synthetic MIDI events to nodes, and stores
 * the shell's services as atomic function pointers. It also forwards user questions to the dialog
 * layer, runs main window steps on the GUI thread, and passes analysis status text from any thread
 * through a mailbox guarded by a mutex. Each getter falls back to null, an empty value or a
 * default when its service was never set.
 */
#include "main_dj/MvControlContext.h"

#include "common/MvLanguage.h"
#include "gui/MvDialogs.h"
#include "gui/MvDrawNode.h"
#include "gui/MvGuiThread.h"
#include "gui/MvInfoWindow.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<MvSkinManager*> g_skinManager{nullptr};
MvControlValues g_controlValues;
}  // namespace

MvControlValues& controlValues() { return g_controlValues; }

std::atomic<int> g_showRemainingTime{0};

namespace {
std::atomic<MvTrackCountQuery> g_trackCountQuery{nullptr};
}  // namespace

void setMainListTrackCountQuery(MvTrackCountQuery query) { g_trackCountQuery.store(query); }
MvTrackCountQuery getMainListTrackCountQuery() { return g_trackCountQuery.load(); }

// Release and acquire ordering make a manager that was fully built before the store visible to
// readers on other threads.
void setControlSkinManager(MvSkinManager* manager) { g_skinManager.store(manager, std::memory_order_release); }
MvSkinManager* getControlSkinManager() { return g_skinManager.load(std::memory_order_acquire); }

MvDrawNode* getControlNodeAtSlot(int slot) {
    MvSkinManager* manager = getControlSkinManager();
    return manager ? manager->getNode(slot) : nullptr;
}

// Ids outside one block, or decks outside -1..3, give null before any slot is computed.
MvDrawNode* getControlNode(int nodeId, int deck) {
    if (nodeId < 0 || nodeId >= MvSkinManager::kNodeIdsPerBlock || deck < -1 || deck > 3) return nullptr;
    return getControlNodeAtSlot(MvSkinManager::nodeSlot(nodeId, deck));
}

// Returns 2 when the side list has the focus, 1 for the browser, and 0 for any other node, no
// focus or no manager.
int getControlFocusedListKind() {
    MvSkinManager* manager = getControlSkinManager();
    if (!manager) return 0;
    MvDrawNode* focused = manager->getFocusedNode();
    if (!focused) return 0;
    if (focused == manager->getNode(nid_sidelist, -1)) return 2;
    if (focused == manager->getNode(nid_browser, -1)) return 1;
    return 0;
}

void sendNodeControlChange(int nodeId, int deck, int value) {
    MvDrawNode* node = getControlNode(nodeId, deck);
    if (!node) return;
    // Sends one event with status 176 that carries value and deck. A missing node drops it.
    node->handleEvent(mt_MIDI, 176, -1.0f, 0.0f, 0, -1, -1, -1, -1, value, 32, deck);
}

// With value -2 the button's switch is set directly. With -1, two events go out, status 144 with
// 127 and then 128 with 0. Any other value is sent as a single 144 event.
void sendNodeNote(int nodeId, int deck, int value, bool switchOn) {
    MvDrawNode* node = getControlNode(nodeId, deck);
    if (!node) return;
    if (value == -2) {
        controlButtonSetSwitch(node, switchOn, true);
    } else if (value == -1) {
        node->handleEvent(mt_MIDI, 144, 0.0f, 0.0f, 0, -1, -1, -1, -1, 127, 32, deck);
        node->handleEvent(mt_MIDI, 128, 0.0f, 0.0f, 0, -1, -1, -1, -1, 0, 32, deck);
    } else {
        node->handleEvent(mt_MIDI, 144, 0.0f, 0.0f, 0, -1, -1, -1, -1, value, 32, deck);
    }
}

// ---- the shell's services ----

namespace {
std::atomic<MvPreferences* (*)()> g_preferencesOf{nullptr};
std::atomic<MvMainFrame* (*)()> g_mainFrameOf{nullptr};
std::atomic<MvString (*)(MvControlFolder)> g_folderOf{nullptr};
std::atomic<void (*)(std::function<void()>)> g_poster{nullptr};
std::atomic<void (*)(const MvString&)> g_analysisQueue{nullptr};
std::atomic<bool (*)()> g_shutdownDoneOf{nullptr};
}  // namespace

// Each entry is stored on its own. A null entry makes its getter return that getter's fallback.
void setControlShell(const MvControlShell& shell) {
    g_preferencesOf.store(shell.preferences);
    g_mainFrameOf.store(shell.mainFrame);
    g_folderOf.store(shell.folder);
    g_poster.store(shell.postToGuiThread);
    g_analysisQueue.store(shell.queueAnalysis);
    g_shutdownDoneOf.store(shell.shutdownDone);
}

// Without a callback, shutdown counts as not done.
bool controlShutdownDone() {
    auto done = g_shutdownDoneOf.load();
    return done && done();
}

MvPreferences* getControlPreferences() {
    auto of = g_preferencesOf.load();
    return of ? of() : nullptr;
}

// The default is returned when there is no store, the name is null or the store has no such key.
int getControlPrefInt(const char* name, int defaultValue) {
    MvPreferences* store = getControlPreferences();
    int value = 0;
    if (!store || !name || !store->getInt(name, &value)) return defaultValue;
    return value;
}

void setControlPrefInt(const char* name, int value) {
    if (MvPreferences* store = getControlPreferences(); store && name) store->setInt(name, value);
}

MvMainFrame* getControlMainFrame() {
    auto of = g_mainFrameOf.load();
    return of ? of() : nullptr;
}

MvString getControlFolder(MvControlFolder which) {
    auto of = g_folderOf.load();
    return of ? of(which) : MvString();
}

// Without a poster, the work runs at once on the calling thread. An empty function is ignored.
void postToGuiThread(std::function<void()> work) {
    if (!work) return;
    if (auto post = g_poster.load()) {
        post(std::move(work));
        return;
    }
    work();
}

// Without an installed queue, the path is dropped.
void queueControlAnalysis(const MvString& path) {
    if (auto queue = g_analysisQueue.load()) queue(path);
}

// ---- asking the user ----

void askUserOkCancel(const MvString& message, const MvString& caption, std::function<void(bool)> done) {
    askOkCancel(message, caption, std::move(done));
}

void askUserText(const MvString& message, const MvString& caption, const MvString& defaultText,
                 std::function<void(const MvString&)> done) {
    askText(message, caption, defaultText, std::move(done));
}

void showUserMessage(const MvString& message, const MvString& caption, std::function<void()> done) {
    showMessage(message, caption, std::move(done));
}

void askUserOpenFiles(const MvString& title, const MvString& wildcard, bool multiple, const MvString& folder,
                      std::function<void(const std::vector<MvString>&)> done) {
    askOpenFiles(title, wildcard, multiple, folder, std::move(done));
}

void askUserSaveFile(const MvString& title, const MvString& wildcard, bool overwritePrompt, const MvString& folder,
                     std::function<void(const MvString&)> done) {
    askSaveFile(title, wildcard, overwritePrompt, folder, std::move(done));
}

void askUserFolder(const MvString& title, const MvString& folder, std::function<void(const MvString&)> done) {
    askFolder(title, folder, std::move(done));
}

// The answer's index is whatever show returns, and its values are what show filled in. When the
// answer is not ok, done receives noChoice and an empty list. A null done ignores the answer.
void askUserOwnDialog(const MvString& title, MvOwnDialog show, int noChoice,
                      std::function<void(int result, const std::vector<int>& values)> done) {
    MvDialogRequest request;
    request.kind = MvDialogRequest::Own;
    request.message = title;
    request.caption = title;
    request.show = [show = std::move(show)]() {
        MvDialogAnswer answer;
        if (!show) return answer;
        answer.index = show(&answer.values);
        answer.ok = true;
        return answer;
    };
    askAsync(request, [done = std::move(done), noChoice](const MvDialogAnswer& a) {
        if (!done) return;
        if (a.ok)
            done(a.index, a.values);
        else
            done(noChoice, {});
    });
}

bool userQuestionsRefused() { return dialogWaitsRefused(); }

// ---- the main window ----

void runMainWindowStep(MvMainWindowStep step, const MvString& picture) {
    // The frame is checked before queueing and again inside, because it may be gone by the time
    // the queued step runs. picture is captured by value.
    if (!getControlMainFrame()) return;
    runOnGuiThread([step, picture] {
        MvMainFrame* frame = getControlMainFrame();
        if (!frame) return;
        switch (step) {
        case MvMainWindowStep::close:
            frame->Close(false);
            break;
        case MvMainWindowStep::minimize:
            frame->Iconize(true);
            break;
        case MvMainWindowStep::fullScreen:
            if (MvSkinManager* manager = frame->getSkinManager()) manager->toggleFullScreen();
            break;
        case MvMainWindowStep::info:
            showInfoWindow(frame, picture);
            break;
        }
    });
}

void setMainWindowAboutHandler(std::function<void()> handler) {
    // Without a frame, the handler is dropped.
    if (MvMainFrame* frame = getControlMainFrame()) frame->aboutCallback = std::move(handler);
}

wxWindow* getControlDialogParent() { return getControlMainFrame(); }

namespace {
std::mutex g_statusMutex;
std::string g_statusText;
bool g_statusChanged = false;
}  // namespace

// Only the latest text is kept. Each call marks it as changed for the next take.
void setAnalysisStatusText(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_statusText = text;
    g_statusChanged = true;
}

// Returns true once per change. text may be null, in which case only the mark is cleared.
bool takeAnalysisStatusText(std::string* text) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    if (!g_statusChanged) return false;
    g_statusChanged = false;
    if (text) *text = g_statusText;
    return true;
}

MvString uiText(const char* name) { return getLanguageText(getTextIdByName(name)); }
