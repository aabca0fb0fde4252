#pragma once
// The streaming service's glue: the one object through which the program uses the service.
// The library browser makes it through the factory at start-up and deletes it at shutdown.
// It owns the client's root and the three strategies (storage, network, tasks), keeps the
// sign-in state, shows it in the browser's service entries and holds per deck slot the
// media of a streamed track and the cancel token of its pending request.
//
// Threads: the constructor, init, tryToAuth, logout, setLoginDialog and the destructor run
// on the GUI thread; a sign-out waits for the deck calls that are inside the client (a load
// reading the cache on a decoder thread) before it takes the client down. The client's answers (reload, sign-in begin, syncs) arrive on the
// network and task threads; they call setLoggedIn and the browser's locked operations
// directly. One mutex guards the deck slots and the sync tokens; the sign-in state is
// atomic; the login window pointer has a mutex of its own, held while the window is told,
// so a window that unregisters waits for a running call to end.
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/MvBrightCrate.h"
#include "pl/Root.h"

namespace pl {
class Root;
class Auth;
class Error;
class Cancel;
class SongMedia;
class SyncCancel;
namespace api {
using SyncCancel = pl::SyncCancel;
}
}  // namespace pl
namespace mv_pl {
class NetStrategy;
class StorageStrategy;
class TaskStrategy;
}  // namespace mv_pl
class MvBrightcrateLogin;
class MvNodeBrowser;
class MvString;

class MvBrightCrateGlue : public MvBrightCrate {
public:
    static constexpr int kDeckSlots = 5;
    static constexpr const char* kClientVersion = "3.5.5.0";

    // closeStreamedDecks unloads every deck holding a streamed track and returns when they
    // have closed (the application's closeAllOpenedDecks(true)); it may be empty.
    MvBrightCrateGlue(MvNodeBrowser* browser, std::function<void()> closeStreamedDecks);
    ~MvBrightCrateGlue() override;
    MvBrightCrateGlue(const MvBrightCrateGlue&) = delete;
    MvBrightCrateGlue& operator=(const MvBrightCrateGlue&) = delete;

    // Makes the root and the strategies when there are none, then (reloadUser) signs the
    // stored user in again. False when a user is signed in already.
    bool init(bool reloadUser);
    // Starts signing in through the login window: the begin answer goes to the registered
    // window's doAuth, a failure to its signInFailed (also when the root cannot be made, the
    // streaming cache not opening). False when signed in already or without a root.
    bool tryToAuth();
    void setLoggedIn(bool on);
    bool isLoggedIn() override { return loggedIn_.load(); }
    void logout(bool signOut) override;
    // The open login window (null: none). The window unregisters before it goes.
    void setLoginDialog(MvBrightcrateLogin* dialog);
    // Unregisters <dialog> when it is the registered window.
    void clearLoginDialog(MvBrightcrateLogin* dialog);
    // The window a pending answer is handed to, if it is still this one; runs <call> with
    // the window registered (under the window's mutex).
    void withLoginDialog(const std::function<void(MvBrightcrateLogin*)>& call);

    // Deck calls (the deck's decoder thread): streamed loads into slots 0..4, their cancel
    // and play reports. A location that is not "brightcrate://song/" and a 64-bit decimal id
    // is refused ("invalid track location").
    void loadTrack(int deck, const char* location, LoadedCallback onLoaded, ProgressCallback onProgress) override;
    void cancelLoad(int deck) override;
    void reportPlayEvent(int deck, int type, int positionMs, int seekTargetMs) override;

    void search(const std::string& text) override;
    void updatePlaylists() override;
    void updateLocker();

    // A deck slot's pending request and media (slot 0..4; others are ignored).
    void holdDeckRequest(int deck, std::shared_ptr<pl::Cancel> cancel, std::shared_ptr<pl::SongMedia> media);
    // The running locker synchronisations.
    void setLockerSyncs(std::shared_ptr<pl::api::SyncCancel> initial, std::shared_ptr<pl::api::SyncCancel> sync);

    // The locker's synchronisation period of every glue (120 s; tests shorten it).
    static void setLockerPeriodForTests(pl::time::Ticks period);
    // Called by a deck's load once it is inside the client (tests hold it there).
    static void setDeckCallHookForTests(std::function<void()> hook);
    // Called before each part of the sign-in's locker is stored (tests hold it there).
    static void setLockerStoreHookForTests(std::function<void()> hook);

    bool hasRoot() const;
    MvNodeBrowser* browser() const { return browser_; }
    // How often each sync was asked for.
    int updatePlaylistsCalls() const { return updatePlaylistsCalls_.load(); }
    int updateLockerCalls() const { return updateLockerCalls_.load(); }

private:
    void createRoot();
    void deleteRoot();
    void reloadUser();
    void onBeginAnswer(const std::string& clientAuthToken);
    void onBeginFailed(const pl::Error& error);
    void renameLocker(const MvString& name);
    // The locker entry with its number of songs, saying so when the list is not the whole
    // locker (it ended early).
    void renameLockerTotal(size_t songs, bool whole);
    void renameLockerProgress(unsigned done, unsigned total);
    // Lists <songs> in the locker list, keeping the cursor row (clamped to the new length).
    void refreshLockerList(const std::list<pl::SongPartial>& songs);
    void startLockerTimer(int64_t userId, uint64_t signOutsAtRequest);
    // Adds a list entry for <playlist> under <folder> with its songs, when <generation> is
    // still the newest playlists update.
    void showPlaylist(MvNodeBrowser* b, int folder, const pl::Playlist& playlist, int64_t generation);
    void lockerSynchronised(int64_t userId, std::shared_ptr<pl::api::PagedSongs> connectors);
    // The sign-in's locker once stored: shown, unused songs removed, copies started.
    void lockerStored(int64_t userId, uint64_t signOuts, std::shared_ptr<pl::api::PagedSongs> connectors);
    // Queues <task> on the task threads unless a sign-out came since <signOutsAtRequest>.
    bool postLockerTask(std::function<void()> task, uint64_t signOutsAtRequest);
    // Takes the songs of <ids> out of <connectors>.
    static void dropSongs(pl::SongConnectors& connectors, const std::vector<int64_t>& ids);
    // The songs the decks hold.
    std::vector<int64_t> deckSongIds();

    MvNodeBrowser* browser_ = nullptr;
    std::function<void()> closeStreamedDecks_;

    mutable std::mutex rootMutex_;  // the four owned pointers (GUI thread writes them)
    std::unique_ptr<pl::Root> root_;
    std::unique_ptr<mv_pl::NetStrategy> netStrategy_;
    std::unique_ptr<mv_pl::StorageStrategy> storageStrategy_;
    std::unique_ptr<mv_pl::TaskStrategy> taskStrategy_;

    std::mutex loginMutex_;
    MvBrightcrateLogin* loginDialog_ = nullptr;

    std::atomic<bool> loggedIn_{false};

    std::mutex slotMutex_;  // deck slots and sync tokens
    std::array<std::shared_ptr<pl::SongMedia>, kDeckSlots> deckMedia_;
    std::array<std::shared_ptr<pl::Cancel>, kDeckSlots> deckCancel_;
    std::shared_ptr<pl::api::SyncCancel> lockerInitialSync_;
    std::shared_ptr<pl::api::SyncCancel> lockerSync_;
    // Sign-outs so far: a locker answer that arrives after one starts nothing.
    uint64_t signOuts_ = 0;
    uint64_t signOutCount();
    // Keeps a locker synchronisation's token for the next sign-out to cancel, or cancels
    // it at once when a sign-out came since the request began.
    void keepLockerSync(std::shared_ptr<pl::api::SyncCancel>& slot, std::shared_ptr<pl::api::SyncCancel> sync,
                        uint64_t signOutsAtRequest);

    // Deck calls inside the client (their decoder threads read its storage): the client is
    // torn down only once none is left, and none enters while it goes.
    class ClientUse;
    std::mutex usersMutex_;
    std::condition_variable usersLeft_;
    int clientUsers_ = 0;
    bool clientClosed_ = false;
    bool enterClient();
    void leaveClient();
    // Lets no deck call in and waits for those inside (GUI thread, before the teardown).
    void closeClient();

    std::atomic<int> updatePlaylistsCalls_{0};
    std::atomic<int> updateLockerCalls_{0};

    std::recursive_mutex entriesMutex_;  // the branch's names and lists against sign-out
    std::mutex searchMutex_;       // the search list while a search starts or its answer fills it
    int64_t searchGeneration_ = 0;  // the newest search (guarded by searchMutex_)
    int64_t playlistsGeneration_ = 0;  // the newest playlists update (guarded by entriesMutex_)
};

// The service's hosts: the production ones unless a test set others (the program never
// does). "http://" hosts are reached over plain HTTP on the loopback interface only.
struct MvBrightCrateHosts {
    std::string api, login, message;
};
void setBrightCrateHostsForTests(const MvBrightCrateHosts& hosts);
MvBrightCrateHosts getBrightCrateHosts();

// Installs the factory (making the glue with closeStreamedDecks) and the login hook
// (the modal login window); clearBrightCrateHooks removes both.
void installBrightCrateHooks(std::function<void()> closeStreamedDecks);
void clearBrightCrateHooks();
