/*
 * Connects the program's browser and decks to the streaming client: it builds the client's root
 * with its network, storage and task strategies, drives sign-in through the login window, fills
 * the browser's search, playlist and locker nodes, and hands decks a stream for a song. Shared
 * state sits behind separate locks: the root and strategies behind rootMutex_, each deck's cancel
 * token and media behind slotMutex_ together with the sign-out counter, browser entries behind the
 * recursive entriesMutex_, and a count of deck calls inside the client that deleteRoot waits on.
 * Signing in calls updatePlaylists and updateLocker. The locker flows fetchLocker, store in parts,
 * lockerStored, the initial download, then a timer whose ticks end in lockerSynchronised. Every
 * asynchronous answer compares a generation or the sign-out count taken at request time and drops
 * itself when a newer request or a sign-out came between.
 */
#include "brightcrate/MvBrightCrateGlue.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brightcrate/MvBrightcrateLogin.h"
#include "brightcrate/PlNetStrategy.h"
#include "brightcrate/PlStorageStrategy.h"
#include "brightcrate/PlTaskStrategy.h"
#include "brightcrate/ServiceTracks.h"
#include "common/MvLog.h"
#include "common/MvLanguage.h"
#include "common/MvString.h"
#include "gui_nodes/MvBrowserBranches.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "pl/Auth.h"
#include "pl/Media.h"
#include "pl/MessageCenter.h"
#include "pl/Root.h"

namespace {

// The client's credentials: constant data of the program, never logged.
const unsigned char kClientKey[32] = {
    0x9a, 0xf4, 0x7d, 0xc8, 0xb0, 0x69, 0xfe, 0x1b, 0x22, 0xe3, 0x0e, 0x53, 0x54, 0x28, 0x5f, 0x1d,
    0x79, 0xdd, 0x8b, 0xcd, 0x24, 0xae, 0xb9, 0xf4, 0x63, 0xdc, 0x19, 0x62, 0x4b, 0xcb, 0x5f, 0x02,
};

// The client's public key: DER of an RSA SubjectPublicKeyInfo, 2048-bit modulus.
const unsigned char kClientPublicKey[294] = {
    0x30, 0x82, 0x01, 0x22, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01,
    0x01, 0x05, 0x00, 0x03, 0x82, 0x01, 0x0f, 0x00, 0x30, 0x82, 0x01, 0x0a, 0x02, 0x82, 0x01, 0x01,
    0x00, 0xc6, 0x10, 0xdc, 0x3a, 0xca, 0x7c, 0xc9, 0xb1, 0x0b, 0x00, 0x1e, 0x4c, 0x1c, 0x7f, 0x24,
    0x65, 0x94, 0x4b, 0x92, 0x15, 0xd4, 0x37, 0x6a, 0xbf, 0x40, 0xe8, 0x14, 0x49, 0x6b, 0xb6, 0x9b,
    0xb2, 0x05, 0xf5, 0xaa, 0x53, 0x76, 0x49, 0x07, 0x06, 0xc0, 0x50, 0xbb, 0xeb, 0x5d, 0x86, 0xea,
    0x28, 0xeb, 0xfa, 0x5a, 0x49, 0x8e, 0xbc, 0xeb, 0x75, 0x2c, 0xec, 0x9d, 0x27, 0xe0, 0xe1, 0xbb,
    0x02, 0x18, 0x14, 0x02, 0xb2, 0x31, 0xf3, 0x4d, 0xdc, 0x7e, 0xc7, 0xee, 0xf5, 0xf0, 0xcd, 0x2e,
    0xb1, 0x40, 0xe2, 0xd5, 0x62, 0x8b, 0xc3, 0xa4, 0xb4, 0x5c, 0x2a, 0x99, 0xa8, 0xec, 0xa8, 0xe3,
    0x2b, 0xd2, 0x09, 0xcc, 0xd0, 0x87, 0xfc, 0xdf, 0x23, 0x3c, 0xc1, 0x1c, 0xa7, 0xdf, 0x9b, 0x30,
    0x2d, 0xb0, 0x81, 0x1d, 0xf8, 0x22, 0x89, 0x48, 0x23, 0xb5, 0xe1, 0x3f, 0x53, 0xcc, 0x65, 0xbc,
    0x19, 0xad, 0xe7, 0xa7, 0xc6, 0x0a, 0xbf, 0x54, 0x4e, 0x5a, 0xf6, 0x42, 0xff, 0x46, 0x64, 0xfc,
    0xb8, 0x25, 0x1c, 0x27, 0x4a, 0xca, 0xb7, 0x20, 0x71, 0x74, 0xef, 0x5d, 0x57, 0x61, 0x27, 0x11,
    0xcc, 0xe6, 0xaa, 0x91, 0xb8, 0x9a, 0xd6, 0x9b, 0x41, 0xad, 0x82, 0xa8, 0x44, 0xc0, 0x2b, 0x07,
    0xa0, 0x7c, 0xca, 0x8e, 0xba, 0xbf, 0x11, 0x08, 0x31, 0xde, 0xb7, 0x66, 0x0d, 0x0e, 0x8e, 0xb7,
    0x14, 0x7a, 0x73, 0x4d, 0x7a, 0x97, 0xa3, 0xde, 0x5a, 0x17, 0x79, 0xf1, 0x22, 0xd0, 0xe6, 0xec,
    0x29, 0x1f, 0x88, 0x94, 0x51, 0xee, 0x11, 0xdd, 0xf4, 0x3e, 0xb8, 0xf7, 0x93, 0x85, 0x7f, 0xfe,
    0x29, 0x18, 0x35, 0x1f, 0xd1, 0x86, 0xc8, 0x70, 0x72, 0x98, 0x26, 0x09, 0x69, 0x0c, 0x2a, 0xfe,
    0xb5, 0x38, 0xbe, 0x3c, 0x3e, 0x1c, 0x3c, 0x93, 0x7b, 0x25, 0xed, 0x5b, 0x26, 0x0e, 0x05, 0xa4,
    0xff, 0x02, 0x03, 0x01, 0x00, 0x01,
};

// Hosts the root is pointed at unless a test has set its own through setBrightCrateHostsForTests.
const MvBrightCrateHosts kProductionHosts{"api.brightcrate.example", "login.brightcrate.example",
                                          "messages.brightcrate.example"};

// Guards both test hooks, the deck call hook and the locker store hook.
std::mutex g_deckHookMutex;
std::function<void()> g_deckCallHook;

void runDeckCallHook() {
    // The hook is copied under the lock and called after it is released, so a hook that itself
    // sets a hook does not block on the non-recursive mutex.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(g_deckHookMutex);
        hook = g_deckCallHook;
    }
    if (hook) hook();
}

std::function<void()> g_lockerStoreHook;

void runLockerStoreHook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(g_deckHookMutex);
        hook = g_lockerStoreHook;
    }
    if (hook) hook();
}

// Test host override: g_testHostsSet decides whether g_testHosts or the production hosts are
// returned.
std::mutex g_hostsMutex;
bool g_testHostsSet = false;
MvBrightCrateHosts g_testHosts;

// Registered with the message center in createRoot; every command is only logged, none changes
// state here.
void commandHandler(const pl::CommandMessage& message) {
    switch (message.getCommand()) {
    case pl::CommandMessage::StopPlaying:
        debugLog(" * * * command StopPlaying * * * ");
        break;
    case pl::CommandMessage::LogOut:
        debugLog(" * * * command LogOut * * * ");
        break;
    case pl::CommandMessage::Other:
        debugLog(" * * * command Other * * * ");
        break;
    default:
        break;
    }
}

// The client's own log messages go to standard output, not to the diagnostics log.
void logHandler(const pl::LogMessage& message) {
    // Only an object with a "message" member gives text: a string value is written as is, any
    // other value as its JSON text; anything else prints just the newline.
    const JSONNode::Value& raw = message.getJSON().raw();
    std::string text;
    if (raw.is_object()) {
        auto it = raw.find("message");
        if (it != raw.end()) text = it->is_string() ? it->get<std::string>() : JSONNode("", *it).write();
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Hosts with an empty api name clear the override, so later roots go back to the production hosts.
void setBrightCrateHostsForTests(const MvBrightCrateHosts& hosts) {
    std::lock_guard<std::mutex> hold(g_hostsMutex);
    g_testHostsSet = !hosts.api.empty();
    g_testHosts = hosts;
}

// Returns a copy taken under the lock, so a concurrent test override cannot tear the host names
// mid-read.
MvBrightCrateHosts getBrightCrateHosts() {
    std::lock_guard<std::mutex> hold(g_hostsMutex);
    return g_testHostsSet ? g_testHosts : kProductionHosts;
}

MvBrightCrateGlue::MvBrightCrateGlue(MvNodeBrowser* browser, std::function<void()> closeStreamedDecks)
    : browser_(browser), closeStreamedDecks_(std::move(closeStreamedDecks)) {
    // The browser is kept before init: the reload's answer uses it.
    init(true);
}

// logout(false) cancels every request and deletes the root without signing the user out of the
// service; the slots are then emptied again under the lock, dropping anything stored into them
// after logout swapped them out.
MvBrightCrateGlue::~MvBrightCrateGlue() {
    logout(false);
    std::lock_guard<std::mutex> hold(slotMutex_);
    for (int i = 0; i < kDeckSlots; ++i) {
        deckCancel_[size_t(i)].reset();
        deckMedia_[size_t(i)].reset();
    }
    lockerSync_.reset();
    lockerInitialSync_.reset();
}

bool MvBrightCrateGlue::hasRoot() const {
    std::lock_guard<std::mutex> hold(rootMutex_);
    return root_ != nullptr;
}

// Root and storage are built first and may throw; on failure nothing is kept, root_ stays null and
// hasRoot reports false, which tryToAuth turns into the cache error shown in the login window.
void MvBrightCrateGlue::createRoot() {
    std::unique_ptr<pl::Root> root;
    std::unique_ptr<mv_pl::StorageStrategy> storage;
    try {
        root = std::make_unique<pl::Root>(std::string(reinterpret_cast<const char*>(kClientKey), sizeof kClientKey),
                                          std::string(reinterpret_cast<const char*>(kClientPublicKey),
                                                      sizeof kClientPublicKey),
                                          kClientVersion);
        storage = std::make_unique<mv_pl::StorageStrategy>();
    } catch (const pl::Error& e) {
        debugLog("error: cannot open the streaming cache '%s'", e.getMessage().c_str());
        return;
    } catch (const std::exception& e) {
        debugLog("error: cannot open the streaming cache '%s'", e.what());
        return;
    }
    auto net = std::make_unique<mv_pl::NetStrategy>();
    auto tasks = std::make_unique<mv_pl::TaskStrategy>();
    const MvBrightCrateHosts hosts = getBrightCrateHosts();
    // The login host gets "/login" appended; the message host is passed as is.
    root->hosts().setEnvironment(pl::api::HostManager::Production, hosts.api, hosts.login + "/login", hosts.message);
    // The root holds raw pointers to the strategies, so they are set before init and stay owned by
    // this object until deleteRoot resets them after the root's shutdown.
    root->storageStrategy = storage.get();
    root->networkStrategy = net.get();
    root->taskStrategy = tasks.get();
    root->init();
    std::shared_ptr<pl::MessageCenter> center = pl::MessageCenter::getInstance();
    center->setCommandHandler(&commandHandler);
    center->setLogHandler(&logHandler);
    {
        // The root and strategies become visible to hasRoot and postLockerTask only after init has
        // run.
        std::lock_guard<std::mutex> hold(rootMutex_);
        root_ = std::move(root);
        storageStrategy_ = std::move(storage);
        netStrategy_ = std::move(net);
        taskStrategy_ = std::move(tasks);
    }
    std::lock_guard<std::mutex> hold(usersMutex_);
    // Reopens the client to deck calls after an earlier deleteRoot had closed it.
    clientClosed_ = false;
}

// Scope guard for a deck call into the client: it counts as a user only if enterClient accepted
// it, and converts to false when the client is closing, so callers must test it before touching
// client objects.
class MvBrightCrateGlue::ClientUse {
public:
    explicit ClientUse(MvBrightCrateGlue& glue) : glue_(glue), entered_(glue.enterClient()) {}
    ~ClientUse() {
        if (entered_) glue_.leaveClient();
    }
    ClientUse(const ClientUse&) = delete;
    ClientUse& operator=(const ClientUse&) = delete;
    explicit operator bool() const { return entered_; }

private:
    MvBrightCrateGlue& glue_;
    const bool entered_;
};

// Refuses once closeClient has run; the count it raises is what closeClient waits to see reach
// zero.
bool MvBrightCrateGlue::enterClient() {
    std::lock_guard<std::mutex> hold(usersMutex_);
    if (clientClosed_) return false;
    ++clientUsers_;
    return true;
}

// Notifies after releasing the lock so the waiting closeClient can take the mutex at once.
void MvBrightCrateGlue::leaveClient() {
    {
        std::lock_guard<std::mutex> hold(usersMutex_);
        --clientUsers_;
    }
    usersLeft_.notify_all();
}

// After this no new deck call enters until createRoot resets clientClosed_; a thread holding a
// ClientUse that called this would wait on its own count forever.
void MvBrightCrateGlue::closeClient() {
    std::unique_lock<std::mutex> hold(usersMutex_);
    clientClosed_ = true;
    if (clientUsers_ > 0) debugLog("sign-out waits for %d deck call(s) inside the streaming client", clientUsers_);
    usersLeft_.wait(hold, [this] { return clientUsers_ == 0; });
}

// Order matters: close the client to deck calls, take the root and strategies out under the lock,
// shut the root down, then destroy them.
void MvBrightCrateGlue::deleteRoot() {
    // No deck's decoder thread is inside the client's storage when it goes.
    closeClient();
    std::unique_ptr<pl::Root> root;
    std::unique_ptr<mv_pl::NetStrategy> net;
    std::unique_ptr<mv_pl::StorageStrategy> storage;
    std::unique_ptr<mv_pl::TaskStrategy> tasks;
    {
        std::lock_guard<std::mutex> hold(rootMutex_);
        root = std::move(root_);
        net = std::move(netStrategy_);
        storage = std::move(storageStrategy_);
        tasks = std::move(taskStrategy_);
    }
    // Without the lock: the strategies join their threads, whose callbacks may ask. The
    // client lets go of the strategies first, so late callbacks find no media manager.
    if (root) root->shutdown();
    // Tasks, network, then storage go before the root, matching the comment above: late callbacks
    // of the joined threads find the root without its media manager.
    tasks.reset();
    net.reset();
    storage.reset();
    root.reset();
}

// Refuses while signed in; otherwise creates the root when missing and, if asked and a root
// exists, tries to bring back the stored user, whose success signs in through setLoggedIn.
bool MvBrightCrateGlue::init(bool reloadUser) {
    if (loggedIn_.load()) {
        debugLog("error: user is already logged in");
        return false;
    }
    if (!hasRoot()) createRoot();
    if (reloadUser && hasRoot()) this->reloadUser();
    return true;
}

// A failure, either from the request or from building the user, is only logged and leaves the user
// signed out.
void MvBrightCrateGlue::reloadUser() {
    debugLog("MvBrightCrate trying to reloadUser");
    pl::Root::getInstance().reloadUser(
        [this](const std::string& token, int64_t, const JSONNode& profile) {
            try {
                pl::Root::getInstance().buildCurrentUser(token, profile.getString("refresh_token"), profile);
            } catch (const pl::Error& e) {
                debugLog("reloadUser error '%s'", e.toString().c_str());
                return;
            }
            debugLog("reloadUser OK");
            setLoggedIn(true);
        },
        [](const pl::Error& e) { debugLog("reloadUser error '%s'", e.toString().c_str()); });
}

// Makes sure a root exists before asking the service to start sign-in; a missing root is reported
// to the login window as a storage error instead of starting the request.
bool MvBrightCrateGlue::tryToAuth() {
    if (loggedIn_.load()) {
        debugLog("error: user is already logged in");
        return false;
    }
    init(false);
    bool rootExists = false;
    try {
        // getInstance throws a pl::Error when no root is registered, which counts the same as
        // hasRoot returning false.
        pl::Root::getInstance();
        rootExists = hasRoot();
    } catch (const pl::Error&) {
        rootExists = false;
    }
    if (!rootExists) {
        debugLog("error: root not created");
        // The window says why instead of staying blank, and offers to try again.
        onBeginFailed(pl::storage::StorageError(1, "The streaming cache cannot be opened.", __FILE__, __LINE__,
                                                "MvBrightCrateGlue::tryToAuth"));
        return false;
    }
    debugLog("tryToAuth start");
    // The service's answer is turned into a client token; a parse error and a failed request both
    // reach onBeginFailed, a token reaches the login window through onBeginAnswer.
    pl::api::beginAuth(
        [this](const pl::api::Response& answer) {
            std::string token;
            try {
                token = pl::Auth::_begin(answer);
            } catch (const pl::Error& e) {
                debugLog("beginAuth error '%s'", e.toString().c_str());
                onBeginFailed(e);
                return;
            }
            debugLog("beginAuth OK");
            onBeginAnswer(token);
        },
        [this](const pl::Error& e) { onBeginFailed(e); });
    return true;
}

void MvBrightCrateGlue::onBeginFailed(const pl::Error& error) {
    // The window says why the sign-in could not start, and offers to try again.
    withLoginDialog([&](MvBrightcrateLogin* dialog) { dialog->signInFailed(error); });
}

// The Auth object is shared, so the login window can keep it past this call.
void MvBrightCrateGlue::onBeginAnswer(const std::string& clientAuthToken) {
    auto auth = std::make_shared<pl::Auth>(clientAuthToken);
    withLoginDialog([&](MvBrightcrateLogin* dialog) { dialog->doAuth(auth); });
}

// The dialog registers itself here while it is open; answers with no dialog registered are dropped
// by withLoginDialog.
void MvBrightCrateGlue::setLoginDialog(MvBrightcrateLogin* dialog) {
    std::lock_guard<std::mutex> hold(loginMutex_);
    loginDialog_ = dialog;
}

// Clears only when the given dialog is the one registered, so a closing older window cannot
// unregister a newer one.
void MvBrightCrateGlue::clearLoginDialog(MvBrightcrateLogin* dialog) {
    std::lock_guard<std::mutex> hold(loginMutex_);
    if (loginDialog_ == dialog) loginDialog_ = nullptr;
}

// The call runs under loginMutex_, keeping the dialog registered for its whole duration; it must
// not call setLoginDialog or clearLoginDialog, which take the same non-recursive mutex.
void MvBrightCrateGlue::withLoginDialog(const std::function<void(MvBrightcrateLogin*)>& call) {
    std::lock_guard<std::mutex> hold(loginMutex_);
    if (loginDialog_) call(loginDialog_);
}

// Signing in renames the service node and starts the playlist and locker updates; signing out
// restores the signed-out names and empties the playlist folder and the locker and search lists.
void MvBrightCrateGlue::setLoggedIn(bool on) {
    // Signing out waits for a list update that is filling the branch, and none follows.
    std::unique_lock<std::recursive_mutex> entries(entriesMutex_);
    loggedIn_.store(on);
    MvNodeBrowser* b = browser_;
    if (on) {
        // The lock is released before the browser calls and updates, which take entriesMutex_
        // themselves and may run long.
        entries.unlock();
        if (b) b->setNodeName(b->getFixedNodeId(kFixedServiceRoot), browserText("txt_pl_name_connected"), true);
        try {
            // The profile may lack the names or not be an object; each missing name then logs as
            // an empty string.
            std::shared_ptr<pl::CurrentUser> user = pl::Singleton<pl::CurrentUser>::getInstance();
            const JSONNode::Value& p = user->profile().raw();
            auto text = [&](const char* key) {
                if (!p.is_object()) return std::string();
                auto it = p.find(key);
                return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            debugLog("signed in as '%s %s'", text("first_name").c_str(), text("last_name").c_str());
        } catch (const pl::Error&) {
            debugLog("signed in");
        }
        updatePlaylists();
        updateLocker();
        return;
    }
    if (!b) return;
    b->setNodeName(b->getFixedNodeId(kFixedServiceRoot), browserText("txt_pl_name_disconnected"), true);
    const int locker = b->getFixedNodeId(kFixedServiceLocker);
    b->setNodeName(locker, browserText("txt_pl_locker"), true);
    const int playlists = b->getFixedNodeId(kFixedServicePlaylists);
    // Children are removed only for a valid node id; the rename below is still attempted with the
    // id as returned.
    if (playlists >= 0) b->removeChildren(playlists);
    b->setNodeName(playlists, browserText("txt_pl_playlists"), true);
    // The locker and search lists are emptied under the same lock that answers check loggedIn_
    // under, so an answer either lands before this or sees the user signed out.
    for (const int id : {locker, b->getFixedNodeId(kFixedServiceSearch)}) {
        if (id < 0) continue;
        if (MvTrackListRef list = b->getListRefByNodeId(id)) list->clear();
    }
    b->markRowsDirty();
}

// Tears down every piece of streaming state: decks close first, then syncs and deck loads are
// cancelled, the user is signed out of the service if asked and signed in, and the root is
// deleted.
void MvBrightCrateGlue::logout(bool signOut) {
    // The decks let go of their streams first; closing decks call cancelLoad and report
    // their eject, so no lock of this object is held while they close.
    if (closeStreamedDecks_) closeStreamedDecks_();
    std::shared_ptr<pl::api::SyncCancel> sync, initialSync;
    std::array<std::shared_ptr<pl::Cancel>, kDeckSlots> cancels;
    std::array<std::shared_ptr<pl::SongMedia>, kDeckSlots> media;
    {
        std::lock_guard<std::mutex> hold(slotMutex_);
        // Raising the sign-out count makes every locker answer, task and timer that captured the
        // older count drop itself.
        ++signOuts_;
        sync = std::move(lockerSync_);
        initialSync = std::move(lockerInitialSync_);
        // Swapping out under the lock and cancelling outside it keeps cancel callbacks from
        // running while slotMutex_ is held.
        cancels.swap(deckCancel_);
        media.swap(deckMedia_);
    }
    if (sync) sync->cancel();
    if (initialSync) initialSync->cancel();
    for (auto& c : cancels)
        if (c) c->cancel();
    cancels = {};
    // Dropping the slots' media does not end a deck's playback: decks were given a share of the
    // stream data in loadTrack.
    media = {};
    if (loggedIn_.load() && signOut) {
        setLoggedIn(false);
        try {
            pl::Singleton<pl::CurrentUser>::getInstance()->logOut();
        } catch (const pl::Error& e) {
            debugLog("error: sign-out '%s'", e.getMessage().c_str());
        }
    }
    // Always runs, so logout(false) from the destructor also releases the root and its threads.
    deleteRoot();
}

// Puts a request's cancel token and media into the deck's slot; the previous pair is moved into
// locals so it is destroyed after the lock is released.
void MvBrightCrateGlue::holdDeckRequest(int deck, std::shared_ptr<pl::Cancel> cancel,
                                        std::shared_ptr<pl::SongMedia> media) {
    if (deck < 0 || deck >= kDeckSlots) return;
    std::shared_ptr<pl::Cancel> oldCancel;
    std::shared_ptr<pl::SongMedia> oldMedia;
    {
        std::lock_guard<std::mutex> hold(slotMutex_);
        oldCancel = std::exchange(deckCancel_[size_t(deck)], std::move(cancel));
        oldMedia = std::exchange(deckMedia_[size_t(deck)], std::move(media));
    }
}

uint64_t MvBrightCrateGlue::signOutCount() {
    std::lock_guard<std::mutex> hold(slotMutex_);
    return signOuts_;
}

// Keeps the sync in its slot only when no sign-out came since the request; with the count 3 at
// request and 4 now, the sync is cancelled instead, since logout already emptied the slot.
void MvBrightCrateGlue::keepLockerSync(std::shared_ptr<pl::api::SyncCancel>& slot,
                                       std::shared_ptr<pl::api::SyncCancel> sync, uint64_t signOutsAtRequest) {
    {
        std::lock_guard<std::mutex> hold(slotMutex_);
        if (signOuts_ == signOutsAtRequest) {
            slot = std::move(sync);
            return;
        }
    }
    debugLog("locker synchronisation ended by a sign-out");
    if (sync) sync->cancel();
}

// Stores both syncs without the sign-out check that keepLockerSync does.
void MvBrightCrateGlue::setLockerSyncs(std::shared_ptr<pl::api::SyncCancel> initial,
                                       std::shared_ptr<pl::api::SyncCancel> sync) {
    std::lock_guard<std::mutex> hold(slotMutex_);
    lockerInitialSync_ = std::move(initial);
    lockerSync_ = std::move(sync);
}

namespace {
// The class of a cancelled request: the deck shows no error for it.
constexpr uint32_t kCancelledClass = 0x01040000u;
}  // namespace

void MvBrightCrateGlue::setDeckCallHookForTests(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(g_deckHookMutex);
    g_deckCallHook = std::move(hook);
}

void MvBrightCrateGlue::setLockerStoreHookForTests(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(g_deckHookMutex);
    g_lockerStoreHook = std::move(hook);
}

// Ends in exactly one call of onLoaded: a stream on success, otherwise null with the error text
// and whether the deck should show it.
void MvBrightCrateGlue::loadTrack(int deck, const char* location, LoadedCallback onLoaded,
                                  ProgressCallback onProgress) {
    if (deck < 0 || deck >= kDeckSlots) {
        debugLog("error: deck number not valid");
        // A deck number out of range reports no visible error.
        if (onLoaded) onLoaded(nullptr, "", false);
        return;
    }
    if (!loggedIn_.load()) {
        debugLog("error: user not logged in");
        if (onLoaded) onLoaded(nullptr, "Please login to Brightcrate first", true);
        return;
    }
    // Any earlier load on this deck is cancelled before the new one is checked against the client.
    cancelLoad(deck);
    // Holding the client for the whole setup keeps deleteRoot from taking the root away until the
    // requests have started.
    ClientUse use(*this);
    if (!use) {
        debugLog("error: the streaming client is closing; load refused");
        if (onLoaded) onLoaded(nullptr, "", false);
        return;
    }
    const std::string text = location ? location : "";
    int64_t songId = 0;
    // The location must name a song id; for example a text that yields no id ends here with a
    // visible "invalid track location".
    if (!mv_pl::songIdOfLocation(text, songId)) {
        debugLog("error: invalid track location '%s'", text.c_str());
        if (onLoaded) onLoaded(nullptr, "invalid track location", true);
        return;
    }
    // The load's token is in the slot before anything starts, so a cancel always reaches it.
    auto cancel = std::make_shared<pl::Cancel>();
    {
        std::lock_guard<std::mutex> hold(slotMutex_);
        // cancelLoad above already emptied the deck's media, so only the cancel token is set here.
        deckCancel_[size_t(deck)] = cancel;
    }
    // Runs with the token already in the slot and before any request starts, so a test can cancel
    // or sign out in between.
    runDeckCallHook();
    // The callbacks and the media pointer are shared because several asynchronous callbacks below
    // hold them at once.
    auto done = std::make_shared<LoadedCallback>(std::move(onLoaded));
    auto progress = std::make_shared<ProgressCallback>(std::move(onProgress));
    auto media = std::make_shared<std::shared_ptr<pl::SongMedia>>();
    // Turns the error string into the C string the deck's callback takes; an empty onLoaded is
    // skipped.
    auto finish = [done](std::shared_ptr<std::istream> stream, const std::string& error, bool showError) {
        if (*done) (*done)(std::move(stream), error.c_str(), showError);
    };
    pl::api::fetchSong(
        songId,
        [this, deck, cancel, done, progress, media, finish](const pl::Song& song) {
            // A cancel that arrives while the song is fetched ends the load here without a shown
            // error.
            if (cancel->isCancelled()) {
                debugLog("loadSongMedia error '%s'", "Request cancelled.");
                finish(nullptr, "Request cancelled.", false);
                return;
            }
            std::shared_ptr<pl::MediaManager> manager;
            try {
                manager = pl::MediaManager::getInstance();
            } catch (const pl::Error& e) {
                debugLog("loadSongMedia error '%s'", e.getMessage().c_str());
                finish(nullptr, e.getMessage(), true);
                return;
            }
            // The media goes to temporary storage.
            manager->loadSongMedia(
                pl::StorageStrategy::Temporary, song, false,
                [this, deck, cancel, progress, media](const std::shared_ptr<pl::SongMedia>& m) {
                    debugLog("loadSongMedia started");
                    *media = m;
                    {
                        std::lock_guard<std::mutex> hold(slotMutex_);
                        // Only while the slot still belongs to this load.
                        if (deckCancel_[size_t(deck)] == cancel) deckMedia_[size_t(deck)] = m;
                    }
                    // The progress callback returning false cancels the load, at the start and in
                    // the progress callback below.
                    if (*progress && !(*progress)(0.0f)) cancel->cancel();
                },
                [cancel, progress](uint64_t, uint64_t got, uint64_t total) {
                    // got and total are turned into a fraction by mv_pl::fractionOf before the
                    // progress callback sees them.
                    if (*progress && !(*progress)(mv_pl::fractionOf(got, total))) cancel->cancel();
                },
                [media, finish] {
                    debugLog("loadSongMedia fully loaded");
                    // The deck gets a share of the stream: a sign-out or the next load that
                    // drops the slot's media leaves what the deck reads alone.
                    finish(*media ? (*media)->sharedData() : nullptr, "", false);
                },
                [finish](const pl::Error& e) {
                    debugLog("loadSongMedia error '%s'", e.getMessage().c_str());
                    // Errors of the cancelled class reach the deck without being shown; all others
                    // are shown.
                    finish(nullptr, e.getMessage(), e.getClassCode() != kCancelledClass);
                },
                pl::Cancel(cancel->flag()));
        },
        [finish](const pl::Error& e) {
            debugLog("loadSongMedia cannot get song error '%s'", e.getMessage().c_str());
            finish(nullptr, e.getMessage(), true);
        });
}

// Empties the deck's slot and cancels its token; both are taken out under the lock, and the token
// is cancelled and the media released after it is released.
void MvBrightCrateGlue::cancelLoad(int deck) {
    if (deck < 0 || deck >= kDeckSlots) {
        debugLog("error: deck number not valid");
        return;
    }
    std::shared_ptr<pl::Cancel> cancel;
    std::shared_ptr<pl::SongMedia> media;
    {
        std::lock_guard<std::mutex> hold(slotMutex_);
        cancel = std::move(deckCancel_[size_t(deck)]);
        media = std::move(deckMedia_[size_t(deck)]);
    }
    if (cancel) cancel->cancel();
}

// Reports play, pause, seek or eject of the deck's streamed song to the client; decks without
// streamed media, negative positions and unknown types report nothing.
void MvBrightCrateGlue::reportPlayEvent(int deck, int type, int positionMs, int seekTargetMs) {
    if (deck < 0 || deck >= kDeckSlots || positionMs < 0) return;
    // A seek counts only with a known target at least 250 ms away: from 10,000 ms to 10,200 ms is
    // skipped, to 10,300 ms is reported. The 64-bit difference keeps extreme values from
    // overflowing.
    if (type == kSeek && (seekTargetMs < 0 || std::abs(int64_t(seekTargetMs) - int64_t(positionMs)) < 250)) return;
    // Milliseconds become 100 ns ticks: 1,500 ms gives 15,000,000.
    const pl::time::Ticks position(int64_t(positionMs) * 10000);
    const pl::time::Ticks target(int64_t(seekTargetMs) * 10000);
    std::shared_ptr<pl::SongMedia> media;
    {
        std::lock_guard<std::mutex> hold(slotMutex_);
        media = deckMedia_[size_t(deck)];
    }
    if (!media) return;
    // The report runs inside the client, so a sign-out's deleteRoot waits for it to finish.
    ClientUse use(*this);
    if (!use) return;
    switch (type) {
    case kPlay: media->playAt(position); break;
    case kPause: media->pauseAt(position); break;
    case kSeek: media->seek(position, target); break;
    case kEject: media->ejectAt(position); break;
    default: break;
    }
}

// Starts a search into the browser's search list; each search takes a new generation, and answers
// of any older one are dropped.
void MvBrightCrateGlue::search(const std::string& text) {
    if (!loggedIn_.load()) {
        debugLog("error: user not logged in");
        return;
    }
    MvNodeBrowser* b = browser_;
    if (!b) return;
    const int node = b->getFixedNodeId(kFixedServiceSearch);
    MvTrackListRef list = b->getListRefByNodeId(node);
    int64_t generation = 0;
    {
        // A newer search owns the list: an older answer still on its way is dropped.
        std::lock_guard<std::mutex> hold(searchMutex_);
        generation = ++searchGeneration_;
        b->setNodeName(node, browserText("txt_pl_searching"), true);
        if (list) list->clear();
    }
    b->markRowsDirty();
    pl::Root* root = nullptr;
    try {
        root = &pl::Root::getInstance();
    } catch (const pl::Error& e) {
        debugLog("search SongPartial error '%s'", e.getMessage().c_str());
        b->setNodeName(node, browserText("txt_pl_search_error"), true);
        return;
    }
    root->search(
        text, 100, 0,
        [this, b, node, list, generation](const pl::PagedResult& page) {
            // Both callbacks take searchMutex_ then entriesMutex_, the same order as each other.
            std::lock_guard<std::mutex> hold(searchMutex_);
            std::lock_guard<std::recursive_mutex> entries(entriesMutex_);
            if (!loggedIn_.load()) return;
            if (generation != searchGeneration_) {
                debugLog("search answer dropped: a newer search runs");
                return;
            }
            debugLog("search SongPartial OK");
            const JSONNode::Value& body = page.answer.body.raw();
            // The body may be the array of songs itself or an object whose "data" member is the
            // array; anything else adds no rows, yet the node is still named as results.
            const JSONNode::Value* songs = &body;
            if (!body.is_array()) {
                auto it = body.is_object() ? body.find("data") : body.end();
                songs = it != body.end() && it->is_array() ? &*it : nullptr;
            }
            if (songs) {
                MvMusicDatabase* database = MvMusicDatabase::getInstance();
                // What the results leave out, and those skipped, told once for the page.
                pl::LeftOut leftOut;
                size_t skipped = 0;
                std::string firstSkipped;
                for (const JSONNode::Value& element : *songs) {
                    // Null elements are skipped silently; a song that fails to parse is counted,
                    // and only the first such message is kept for the single warning.
                    if (element.is_null()) continue;
                    try {
                        mv_pl::addSongToList(*database, pl::SongPartial::fromValue(element, &leftOut), list.get());
                    } catch (const pl::Error& e) {
                        if (skipped++ == 0) firstSkipped = e.getMessage();
                    }
                }
                if (skipped > 0)
                    debugLog("warning: search results skipped: %zu, the first '%s'", skipped, firstSkipped.c_str());
                leftOut.log("of the search results");
            }
            // Named once the rows are in: whoever sees "results" sees them.
            b->setNodeName(node, browserText("txt_pl_search_results"), true);
            b->markRowsDirty();
        },
        [this, b, node, generation](const pl::Error& e) {
            std::lock_guard<std::mutex> hold(searchMutex_);
            std::lock_guard<std::recursive_mutex> entries(entriesMutex_);
            if (!loggedIn_.load() || generation != searchGeneration_) return;
            debugLog("search SongPartial error '%s'", e.getMessage().c_str());
            b->setNodeName(node, browserText("txt_pl_search_error"), true);
        });
}

// The call counter rises even when the update is refused.
void MvBrightCrateGlue::updatePlaylists() {
    updatePlaylistsCalls_.fetch_add(1);
    if (!loggedIn_.load()) {
        debugLog("error: user not logged in");
        return;
    }
    int64_t userId = 0;
    try {
        // No current user counts as signed out.
        userId = pl::Singleton<pl::CurrentUser>::getInstance()->userId();
    } catch (const pl::Error&) {
        debugLog("error: user not logged in");
        return;
    }
    MvNodeBrowser* b = browser_;
    if (!b) return;
    const int folder = b->getFixedNodeId(kFixedServicePlaylists);
    int64_t generation = 0;
    {
        // A newer update owns the folder: the answers of an older one still on their way
        // are dropped.
        std::lock_guard<std::recursive_mutex> hold(entriesMutex_);
        // The new generation is taken and the folder emptied under one lock, so an older answer
        // checking under that lock sees the higher number and drops itself.
        generation = ++playlistsGeneration_;
        b->setNodeName(folder, browserText("txt_pl_playlists_updating"), true);
        if (folder >= 0) b->removeChildren(folder);
        b->markRowsDirty();
    }
    // The answer is checked against the generation, stored, then each playlist is fetched on its
    // own; showPlaylist rechecks the generation for every one that arrives.
    pl::api::fetchUserPlaylists(userId, [this, b, folder, generation](std::shared_ptr<pl::PlaylistConnectors> playlists) {
        {
            std::lock_guard<std::recursive_mutex> hold(entriesMutex_);
            if (generation != playlistsGeneration_) {
                debugLog("playlists answer dropped: a newer update runs");
                return;
            }
        }
        try {
            // A failed store is only logged; the playlists are still fetched and listed.
            pl::api::saveUserPlaylists(*playlists);
        } catch (const pl::Error& e) {
            debugLog("warning: playlists not stored '%s'", e.getMessage().c_str());
        }
        debugLog("updatePlaylists total=%d", int(playlists->size()));
        int index = 0;
        for (const pl::PlaylistConnector& c : *playlists) {
            const int64_t id = c.item.id;
            debugLog("updatePlaylists playlist %d, id=%d", index++, int(id));
            pl::api::fetchPlaylist(
                id,
                [this, b, folder, generation](const pl::Playlist& playlist) {
                    showPlaylist(b, folder, playlist, generation);
                },
                [id](const pl::Error&) { debugLog("error: cannot get playlist %d", int(id)); });
        }
        // The folder shows the total once the requests are issued, which may be before the
        // playlists themselves arrive.
        std::lock_guard<std::recursive_mutex> hold(entriesMutex_);
        if (!loggedIn_.load() || generation != playlistsGeneration_) return;
        b->setNodeName(folder,
                       fillPlaceholder(browserText("txt_pl_playlists_total"), MvString("{count}"), int(playlists->size())),
                       true);
    });
}

// Adds one streaming list under the folder and fills it with the playlist's songs, but only while
// signed in and the answer belongs to the current update.
void MvBrightCrateGlue::showPlaylist(MvNodeBrowser* b, int folder, const pl::Playlist& playlist, int64_t generation) {
    std::lock_guard<std::recursive_mutex> hold(entriesMutex_);
    if (!loggedIn_.load() || generation != playlistsGeneration_) return;
    const MvString name(playlist.name.c_str());
    MvBrowserEntry e;
    e.name = name;
    e.kind = kEntryServiceList;
    int nodeId = -1;
    const int slot = b->addList(name, false, folder, &e, true, &nodeId, kListStreaming, -1, kSpecialOther);
    MvTrackListRef list = b->getListRefBySlot(slot);
    if (!list) debugLog("error creating list listNo_pl_tmp=%d", slot);
    MvMusicDatabase* database = MvMusicDatabase::getInstance();
    // Without a list the songs still go through addSongToList, with a null list.
    for (const pl::PlaylistSongEntry& entry : playlist.songs) mv_pl::addSongToList(*database, entry.item, list.get());
    b->markRowsDirty();
}

namespace {
// Errors of this class leave the locker's name alone in the callbacks below.
constexpr uint32_t kOfflineClass = 0x07010000u;

// Moves each song out and pops its connector as it goes, so the songs and their connectors are not
// held twice in full; order is kept.
std::list<pl::SongPartial> songsOf(pl::SongConnectors&& connectors) {
    std::list<pl::SongPartial> out;
    while (!connectors.empty()) {
        out.push_back(std::move(connectors.front().item));
        connectors.pop_front();
    }
    return out;
}
}  // namespace

// Only renames while signed in, under the lock that setLoggedIn(false) holds while restoring
// names.
void MvBrightCrateGlue::renameLocker(const MvString& name) {
    // A late answer after sign-out leaves the signed-out names alone.
    std::lock_guard<std::recursive_mutex> hold(entriesMutex_);
    if (!loggedIn_.load()) return;
    if (MvNodeBrowser* b = browser_) b->setNodeName(b->getFixedNodeId(kFixedServiceLocker), name, true);
}

// A whole list shows its total; a list that is not whole shows the incomplete text with the same
// count.
void MvBrightCrateGlue::renameLockerTotal(size_t songs, bool whole) {
    renameLocker(fillPlaceholder(browserText(whole ? "txt_pl_locker_total" : "txt_pl_locker_incomplete"),
                                 MvString("{count}"), int(songs)));
}

void MvBrightCrateGlue::renameLockerProgress(unsigned done, unsigned total) {
    renameLocker(fillPlaceholder(browserText("txt_pl_locker_updating_progress"), MvString("{percent}"),
                                 mv_pl::percentOf(done, total)));
}

// Replaces the locker list's rows and keeps the cursor's row where possible: row 40 with 25 songs
// now puts it on row 24; an empty result leaves the cursor unset.
void MvBrightCrateGlue::refreshLockerList(const std::list<pl::SongPartial>& songs) {
    std::lock_guard<std::recursive_mutex> hold(entriesMutex_);
    if (!loggedIn_.load()) return;
    MvNodeBrowser* b = browser_;
    if (!b) return;
    MvTrackListRef list = b->getListRefByNodeId(b->getFixedNodeId(kFixedServiceLocker));
    MvMusicDatabase* database = MvMusicDatabase::getInstance();
    if (!list) {
        // With no locker list the songs still go through addSongToList, without a list.
        for (const pl::SongPartial& song : songs) mv_pl::addSongToList(*database, song, nullptr);
        return;
    }
    const int row = list->getCursor();
    list->clear();
    for (const pl::SongPartial& song : songs) mv_pl::addSongToList(*database, song, list.get());
    const int count = list->getCount();
    if (row >= 0 && count > 0) list->setCursor(std::min(row, count - 1), true, true);
    b->markRowsDirty();
}

namespace {
std::atomic<int64_t> g_lockerPeriod{1200000000};  // 120 s in 100 ns ticks
}  // namespace

void MvBrightCrateGlue::setLockerPeriodForTests(pl::time::Ticks period) { g_lockerPeriod.store(period.count()); }

// Starts a full locker synchronisation: the list is fetched, stored, shown and downloaded, and
// then a periodic sync is started; every stage carries the sign-out count taken here.
void MvBrightCrateGlue::updateLocker() {
    updateLockerCalls_.fetch_add(1);
    if (!loggedIn_.load()) {
        debugLog("error: user not logged in");
        return;
    }
    int64_t userId = 0;
    try {
        userId = pl::Singleton<pl::CurrentUser>::getInstance()->userId();
    } catch (const pl::Error& e) {
        debugLog("error: user not logged in");
        return;
    }
    debugLog("updateLocker - strict synchronization");
    renameLocker(browserText("txt_pl_locker_updating"));
    if (MvNodeBrowser* b = browser_)
        if (MvTrackListRef list = b->getListRefByNodeId(b->getFixedNodeId(kFixedServiceLocker))) list->clear();
    // Taken before the request so a sign-out during it is seen by the answer.
    const uint64_t signOuts = signOutCount();
    pl::api::fetchLocker(userId, [this, userId, signOuts](std::shared_ptr<pl::api::PagedSongs> connectors) {
        // A sign-out while the list was asked for has cancelled what there was to cancel:
        // the answer starts no download that nothing would cancel.
        if (signOutCount() != signOuts) {
            debugLog("locker synchronisation ended by a sign-out");
            return;
        }
        // The cached locker standing in for the service's is stored already.
        if (connectors->cached) {
            lockerStored(userId, signOuts, std::move(connectors));
            return;
        }
        // A list that is not whole removes nothing, so it stores no new song past the cap
        // (neither listed nor copied: its copy would have no locker row to go with).
        if (!connectors->whole) dropSongs(*connectors, pl::api::lockerSongsPastCap(userId, *connectors));
        // Stored in parts on the task threads: a large locker takes tens of seconds, and the
        // requests (a search, a deck's load) go on meanwhile on this thread.
        pl::api::saveLockerItemsInParts(
            connectors,
            [this, signOuts](std::function<void()> part) {
                // Each part is queued on the task strategy and reports whether it was queued;
                // after a sign-out it is not.
                return postLockerTask(
                    [part = std::move(part)] {
                        runLockerStoreHook();
                        part();
                    },
                    signOuts);
            },
            [this, userId, signOuts, connectors]() mutable { lockerStored(userId, signOuts, std::move(connectors)); });
    });
}

// Queues a task only while the strategies exist and no sign-out has come since the request;
// returns whether it was queued.
bool MvBrightCrateGlue::postLockerTask(std::function<void()> task, uint64_t signOutsAtRequest) {
    // Queued under the root's lock: a sign-out that takes the strategies away waits for it,
    // and a task of a sign-in that ended since is not queued on the next one's strategy.
    std::lock_guard<std::mutex> hold(rootMutex_);
    if (!taskStrategy_ || signOutCount() != signOutsAtRequest) return false;
    taskStrategy_->runAsync(task);
    return true;
}

// Removes every connector whose song id is in ids, looked up through a set; duplicates in ids are
// harmless and an empty ids changes nothing.
void MvBrightCrateGlue::dropSongs(pl::SongConnectors& connectors, const std::vector<int64_t>& ids) {
    if (ids.empty()) return;
    const std::unordered_set<int64_t> dropped(ids.begin(), ids.end());
    connectors.remove_if([&](const pl::SongConnector& c) { return dropped.count(c.item.id) > 0; });
}

// The ids of the songs now held by decks, collected under the slot lock.
std::vector<int64_t> MvBrightCrateGlue::deckSongIds() {
    std::vector<int64_t> ids;
    std::lock_guard<std::mutex> hold(slotMutex_);
    for (const auto& media : deckMedia_)
        if (media) ids.push_back(media->song().id);
    return ids;
}

// Shows the stored locker and starts downloading its songs, unless a sign-out came since the
// request.
void MvBrightCrateGlue::lockerStored(int64_t userId, uint64_t signOuts, std::shared_ptr<pl::api::PagedSongs> connectors) {
    if (signOutCount() != signOuts) {
        debugLog("locker synchronisation ended by a sign-out");
        return;
    }
    // Count and whole are read before the connectors are moved out and released.
    const size_t count = connectors->size();
    const bool whole = connectors->whole;
    // The copies come from the list just gathered and stored, not from the whole cache
    // read back (whose songs the service may have dropped since).
    auto songs = std::make_shared<std::list<pl::SongPartial>>(songsOf(std::move(*connectors)));
    connectors.reset();
    // Once a sign-in: what earlier syncs, playlists and decks left behind.
    pl::api::removeUnusedSongs(deckSongIds());
    debugLog("updateLocker2(1)");
    refreshLockerList(*songs);
    debugLog("updateLocker2(2)");
    auto initial = std::make_shared<pl::SyncCancel>(pl::api::downloadLocker(
        songs,
        [this, count, whole](const pl::SyncCursor&, unsigned done, unsigned total) {
            debugLog("progress1 initial %d/%d", int(done), int(total));
            if (done == total)
                renameLockerTotal(count, whole);
            else
                renameLockerProgress(done, total);
        },
        [this, userId, signOuts] { startLockerTimer(userId, signOuts); },
        [this, userId, signOuts](const pl::Error& e) {
            debugLog("updateLocker initial sync error '%s'", e.getMessage().c_str());
            if (e.getClassCode() == kOfflineClass) return;
            renameLocker(browserText("txt_pl_locker_updating_error"));
            // A song the service cannot give stops nothing: the timer synchronisation
            // tries again and takes the locker's later changes.
            startLockerTimer(userId, signOuts);
        }));
    // Kept only if no sign-out came since updateLocker; otherwise cancelled at once.
    keepLockerSync(lockerInitialSync_, initial, signOuts);
    debugLog("updateLocker2(3)");
}

// Schedules the periodic locker sync on the task strategy every g_lockerPeriod ticks, 120 s by
// default; without a strategy nothing is scheduled.
void MvBrightCrateGlue::startLockerTimer(int64_t userId, uint64_t signOuts) {
    // Queued under the root's lock: a sign-out that takes the strategies away waits for it.
    std::lock_guard<std::mutex> hold(rootMutex_);
    if (!taskStrategy_) return;
    taskStrategy_->runEvery(
        [this, userId, signOuts] {
            // Returns false once signed out or after a newer sign-out, and true after starting a
            // sync.
            if (!loggedIn_.load() || signOutCount() != signOuts) return false;
            debugLog("progress1 timer callback(1)");
            // Each tick asks the service for the locker and hands the answer to
            // lockerSynchronised; an offline error changes no name.
            auto sync = std::make_shared<pl::SyncCancel>(pl::api::fetchLockerForSync(
                userId,
                [this, userId](std::shared_ptr<pl::api::PagedSongs> connectors) {
                    lockerSynchronised(userId, std::move(connectors));
                },
                [this](const pl::Error& e) {
                    debugLog("updateLocker sync error '%s'", e.getMessage().c_str());
                    if (e.getClassCode() != kOfflineClass) renameLocker(browserText("txt_pl_locker_updating_error"));
                }));
            // Replaces the previous tick's sync in lockerSync_ under the same sign-out check.
            keepLockerSync(lockerSync_, sync, signOuts);
            debugLog("progress1 timer callback(2)");
            return true;
        },
        pl::time::Ticks(g_lockerPeriod.load()));
}

// Applies the service's locker to the cache: new songs are stored, removed songs leave the locker
// and permanent storage, and the remaining list is downloaded and then shown with its total.
void MvBrightCrateGlue::lockerSynchronised(int64_t userId, std::shared_ptr<pl::api::PagedSongs> connectors) {
    // Compared with the song ids the cache lists, reading no cached song back: a locker of
    // 50,000 songs costs one query every two minutes on the network thread, and the new
    // songs' connectors come straight from the diff. A list that ended early (one of its
    // bounds, a service repeating pages) removes nothing: what it lacks is not gone.
    pl::SongConnectors addedItems;
    std::vector<int64_t> removed, leftOut;
    pl::api::diffCachedLocker(userId, *connectors, addedItems, removed, &leftOut);
    try {
        // A failed store is only logged; the sync goes on with the songs it has.
        pl::api::saveLockerItems(addedItems);
    } catch (const pl::Error& e) {
        debugLog("warning: locker songs not stored '%s'", e.getMessage().c_str());
    }
    addedItems.clear();
    const bool whole = connectors->whole;
    if (!whole) debugLog("locker list incomplete (%zu songs): no song removed", connectors->size());
    // A new song the list could not store (the cap) is neither listed nor copied.
    dropSongs(*connectors, leftOut);
    // The songs move out of the list: a large locker is held once, not twice.
    auto remote = std::make_shared<std::list<pl::SongPartial>>(songsOf(std::move(*connectors)));
    connectors.reset();
    // Each removed song is cleared on its own: a failure is logged and the next id is still tried.
    for (int64_t id : removed) {
        try {
            pl::api::removeLockerItem(userId, id);
            pl::SongPartial gone;
            gone.id = id;
            pl::Root::getInstance().storageStrategy->_removeStream(pl::mediaName(userId, gone),
                                                                   pl::StorageStrategy::Permanent);
        } catch (const pl::Error& e) {
            debugLog("warning: removed locker song %lld not cleared '%s'", static_cast<long long>(id),
                     e.getMessage().c_str());
        }
    }
    // The songs that went leave the cache too, unless a playlist or a deck still has them.
    if (!removed.empty()) pl::api::removeUnusedSongs(deckSongIds());
    const size_t count = remote->size();
    auto complete = [this, remote, count, whole] {
        debugLog("progress3 sync completed removedSongs");
        renameLockerTotal(count, whole);
        refreshLockerList(*remote);
    };
    // The download takes a copy of the current timer sync's token, a default one when none is
    // kept.
    pl::SyncCancel token;
    {
        std::lock_guard<std::mutex> hold(slotMutex_);
        if (lockerSync_) token = *lockerSync_;
    }
    pl::Locker::_syncDownload(
        token, remote, remote->size(),
        [this](const pl::SyncCursor&, unsigned done, unsigned total) {
            debugLog("progress2 sync %d/%d", int(done), int(total));
            renameLockerProgress(done, total);
        },
        complete,
        [this, remote](const pl::Error& e) {
            debugLog("updateLocker sync error '%s'", e.getMessage().c_str());
            if (e.getClassCode() != kOfflineClass) renameLocker(browserText("txt_pl_locker_updating_error"));
            refreshLockerList(*remote);
        });
}

// Installs the factory that makes a glue object for each browser, capturing the deck closing
// function, and the hook that opens the login window for a client.
void installBrightCrateHooks(std::function<void()> closeStreamedDecks) {
    setBrightCrateFactory([closeStreamedDecks](MvNodeBrowser* browser) -> MvBrightCrate* {
        return new MvBrightCrateGlue(browser, closeStreamedDecks);
    });
    setBrightCrateLoginHook([](MvBrightCrate* client, wxWindow* mainWindow, const MvString& title) {
        // The client is cast to the glue type; any other client gives a null pointer to the login
        // window.
        runBrightcrateLoginWindow(dynamic_cast<MvBrightCrateGlue*>(client), mainWindow, title);
    });
}

// Removes both hooks set by installBrightCrateHooks.
void clearBrightCrateHooks() {
    setBrightCrateFactory(nullptr);
    setBrightCrateLoginHook(nullptr);
}
