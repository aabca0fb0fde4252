// MvBrightCrate: what the decks ask of the streaming-service client.
//
// g_brightCrate points to the client's glue object while the library browser has
// created it and is null otherwise; decks check it before every call and before
// they queue or report a play event.
#pragma once

#include <atomic>
#include <functional>
#include <istream>
#include <memory>
#include <string>

class MvNodeBrowser;
class MvString;
class wxWindow;

class MvBrightCrate {
public:
    // Location prefix of a streamed track, followed by the decimal song id.
    static constexpr const char* kSongPrefix = "brightcrate://song/";

    // Completion: called once, on the client's thread, with the track as an
    // in-memory input stream, or with null, an error text and whether the user is to
    // be shown the error. The result is ignored. The stream is shared: it stays
    // readable for as long as the deck keeps it, whatever the client drops meanwhile
    // (the next load, a cancel, a sign-out).
    using LoadedCallback =
        std::function<bool(std::shared_ptr<std::istream> stream, const char* error, bool showError)>;
    // Progress: the loaded fraction 0..1; a false result cancels the download.
    using ProgressCallback = std::function<bool(float fraction)>;

    enum PlayEventType { kPlay = 0, kPause = 1, kSeek = 2, kEject = 3 };

    virtual ~MvBrightCrate() = default;

    // Starts downloading the song at location (deck 0..4) into memory and hands the
    // stream to onLoaded.
    virtual void loadTrack(int deck, const char* location, LoadedCallback onLoaded,
                           ProgressCallback onProgress) = 0;
    // Cancels the deck's pending request and drops the client's share of its media
    // (a stream the deck keeps stays readable). Logs "error: deck number not valid"
    // for other deck numbers.
    virtual void cancelLoad(int deck) = 0;
    // Forwards a play event of the deck (type PlayEventType, times in ms, seekTargetMs
    // -1 unless a seek) to the service.
    virtual void reportPlayEvent(int deck, int type, int positionMs, int seekTargetMs) = 0;

    // What the library browser asks of the client (GUI thread). The answers come back
    // on the client's own threads, which change the browser's streaming branch.

    // A user is signed in.
    virtual bool isLoggedIn() { return false; }
    // Cancels synchronisations and deck loads; with signOut and a signed-in user it
    // signs out, renames the branch's entries back and clears its lists.
    virtual void logout(bool signOut) { (void)signOut; }
    // Searches the service for the UTF-8 text (whole, whatever its length) into the
    // browser's service search list. Needs a signed-in user.
    virtual void search(const std::string& text) { (void)text; }
    // Replaces the browser's service playlists by the service's current ones. Needs a
    // signed-in user.
    virtual void updatePlaylists() {}
};

// How the library browser makes the client: the application installs a factory (the
// browser cannot construct the client itself). The client keeps the browser to fill
// its branch and starts the automatic sign-in. Without a factory there is no client.
using MvBrightCrateFactory = std::function<MvBrightCrate*(MvNodeBrowser* browser)>;
void setBrightCrateFactory(MvBrightCrateFactory factory);
// A new client from the installed factory; null without one.
MvBrightCrate* createBrightCrate(MvNodeBrowser* browser);

// The sign-in window: made for the client over the main window with the title,
// centred, shown modally and destroyed when it closes (GUI thread). Installed by the
// application like the factory.
using MvBrightCrateLoginHook = std::function<void(MvBrightCrate* client, wxWindow* mainWindow, const MvString& title)>;
void setBrightCrateLoginHook(MvBrightCrateLoginHook hook);
// Runs the installed sign-in window; false (nothing shown) without a hook or a client.
bool runBrightCrateLogin(MvBrightCrate* client, wxWindow* mainWindow, const MvString& title);

// The client's glue object; null while it does not exist.
extern std::atomic<MvBrightCrate*> g_brightCrate;
