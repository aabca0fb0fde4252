// The streaming service's API on a MockService, for the client's tests:
//   POST /users/oauth/begin     {"client_auth_token": ...}
//   GET  /my/token              the refresh token in X-Auth-Token -> {"token": <new token>}
//   GET  /my/profile, /songs/{id}, /playlists/{id}, /playlists/{id}/songs, /search
//   GET  /my/playlists, /my/locker  pages: "offset", "limit" -> "total", "count", "data"
//   GET  /songs/{id}/media  the bytes set with setSongMedia (Content-Length, optional rate)
//   POST /my/plays          "events" (a JSON array) -> {"accepted": [their "play_guid"s]}
//   POST /users/oauth/redeem    "client_auth_token", "code", "grant_type" -> {"token": <new
//                               auth token>, "refresh_token": ...} (or Settings::redeemBody)
// The sign-in pages (addLoginPages, on a plain HTTP service of their own, as a web view
// trusts only the system's authorities):
//   GET  /login                 a page with a form: the redirect address and the code "abc"
//   GET  /login/submit          302 to <redirect_uri>?code=<code> (no "code" when it is empty)
// Every route but /users/oauth/begin and /my/token asks for the current auth token
// (401 with code 4113 otherwise). A token expires after expireAfter answered requests
// (401, code 4116); /my/token answers 4113 when rejectRefresh is set. Tokens are unique per
// mock ("tok-<n>-<nonce>") so a test can look for them in logs.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/MockService.h"

class MockApi {
public:
    // Its routes refer to it: stop the service (MockService::stop) before it goes.
    explicit MockApi(MockService& service);

    // Settings (set them before requests go out; guarded all the same).
    struct Settings {
        int expireAfter = 0;        // 0: tokens never expire; -1: every answer is 4116
        bool rejectRefresh = false; // /my/token answers 401 4113
        int pageCap = 0;            // >0: pages carry at most this many items
        int totalGrowth = 0;        // "total" grows by this much with every page answered (the
                                    // items past the list are new ones)
        bool countFromData = true;  // "count" is the number of items carried
        std::set<std::string> failing;  // paths answered 500
        std::string redeemBody;         // when set: the redeem answer's whole body (200)
    };
    void configure(const Settings& settings);

    // The first tokens (valid at once).
    std::string authToken();
    std::string refreshToken() const { return refreshToken_; }
    // Every token the mock handed out, the refresh token included.
    std::vector<std::string> allTokens();

    // List contents: JSON texts of the items ("null" allowed).
    void setPlaylists(std::vector<std::string> items);
    void setLocker(std::vector<std::string> items);
    // While held, locker requests wait (up to a minute) before they are answered.
    void holdLocker(bool held);
    // Called with the offset of every locker page once the page's items are taken and before
    // it is answered, without the mock's lock: it may change the locker (setLocker) for the
    // pages that follow. Empty: none.
    void onLockerPage(std::function<void(int offset)> hook);
    // Whole bodies of /songs/{id}, /playlists/{id}, /playlists/{id}/songs.
    void setSong(long long id, std::string body);
    void setPlaylist(long long id, std::string body, std::string songsBody);
    void setProfile(std::string body);
    void setSearch(std::string body);
    // /search for the text <q> answers <body> after <delayMs>.
    void setSearchFor(const std::string& q, std::string body, int delayMs = 0);

    // GET /songs/<id>/media answers <bytes> with their Content-Length, in pieces of 16 KiB,
    // at most <rate> bytes a second (0: as fast as the client reads); a <status> other than
    // 200 answers that status with a short text instead.
    void setSongMedia(long long id, std::string bytes, double rate = 0, int status = 200);
    // GET /songs/<id>/media answered, after the usual authorisation, by <handler>: a broken
    // body (TestHttpServer's chunkedCutHandler, stallingHandler, endlessBodyHandler,
    // hugeLengthHandler).
    void setSongMediaAnswer(long long id, TestHttpHandler handler);
    // Media answers begun for song <id>.
    int mediaRequests(long long id);
    // Body bytes of song <id>'s media sent by setSongMedia's answers so far.
    long long mediaBytesSent(long long id);
    // The play events received (JSON objects, in order of arrival).
    std::vector<std::string> plays();
    // The next <n> reports to /my/plays are answered 500 (nothing taken).
    void refusePlays(int n);
    // The sign-in pages on <pages>.
    static void addLoginPages(MockService& pages);
    // The decoded parameters of the redeem requests, in order ("name=value&..." bodies).
    std::vector<std::map<std::string, std::string>> redeems();

    // The offsets asked for on <path>, in order.
    std::vector<int> offsets(const std::string& path);

    // JSON of a song / playlist partial with id <id>.
    static std::string songJson(long long id);
    static std::string playlistJson(long long id);
    // A full song: release with date and artwork, artists, BPM, track and duration.
    struct SongSpec {
        long long id = 0;
        std::string title;
        std::string artist;  // empty: no artists
        double bpm = 0;
        int track = 0;
        int durationSeconds = 0;
        std::string key = "Am";
        std::string release = "Release";
        std::string releaseDate = "2019-06-01";
        std::string artwork = "https://img.example/75.jpg";
    };
    static std::string songJson(const SongSpec& spec);
    // A song as the service lists it in full: <artists> named artists, and every artist, the
    // release and the label with their three image addresses of <addressBytes> bytes each;
    // <territories> the territory codes it lists.
    static std::string richSongJson(long long id, int artists, size_t addressBytes,
                                    const std::vector<std::string>& territories);
    // Makes an MP3 of <seconds> (a 440 Hz tone, stereo 44.1 kHz, 128 kbit/s) with ffmpeg;
    // its bytes. Throws std::runtime_error when ffmpeg fails.
    static std::string makeMp3(const std::string& folder, int seconds);

    // ---- Hostile answers ----
    // The pages of /my/playlists and /my/locker: "total" answered as <total> whatever the
    // list holds (-1: the list's own); <ignoreOffset>: every page is the first one; <endless>:
    // items past the list are made up, a new song (locker) or playlist for every offset.
    // The made-up items are <made> (readable, with a number for a title or name, or JSON
    // null); a readable one's title or name is padded to <titleBytes> when that is longer.
    enum MadeUp { kReadable = 0, kMalformed = 1, kNull = 2 };
    struct HostilePages {
        long long total = -1;
        bool ignoreOffset = false;
        bool endless = false;
        MadeUp made = kReadable;
        size_t titleBytes = 0;
    };
    void setHostilePages(const HostilePages& hostile);
    // A JSON object of <members> members "m0", "m1", ... with small numbers as values.
    static std::string wideObjectJson(size_t members);
    // A JSON object of <members> members whose names, each <nameBytes> long (a multiple of 8,
    // at least 16), all have one value of the standard library's string hash: names chosen
    // to collide in a table that uses that hash. Their names in order go to <names>.
    static std::string collidingObjectJson(size_t members, size_t nameBytes, std::vector<std::string>* names = nullptr);
    // The same with names of random bytes (ASCII, without control characters) of that length.
    static std::string randomNamesObjectJson(size_t members, size_t nameBytes, std::vector<std::string>* names = nullptr);
    // A locker or playlist song whose "song_title" is a number, not a text.
    static std::string malformedSongJson(long long id);

private:
    bool authorised(const TestHttpRequest& request, TestHttpResponder& out);
    void page(const std::string& path, const std::vector<std::string>& items, const TestHttpRequest& request,
              TestHttpResponder& out);
    std::string newToken();

    MockService& service_;
    std::mutex mutex_;
    std::condition_variable lockerReleased_;
    bool lockerHeld_ = false;
    std::function<void(int)> lockerPageHook_;
    Settings settings_;
    std::string nonce_;
    int tokenCount_ = 0;
    std::string authToken_;
    std::string refreshToken_;
    std::vector<std::string> issued_;
    int answeredWithToken_ = 0;
    int pagesAnswered_ = 0;
    // Shared with the pages being answered: a large list is not copied for each page.
    std::shared_ptr<const std::vector<std::string>> playlists_ = std::make_shared<const std::vector<std::string>>(),
                                                    locker_ = std::make_shared<const std::vector<std::string>>();
    std::map<long long, std::string> songs_, playlistBodies_, playlistSongs_;
    std::string profile_ = "{}";
    std::string search_ = R"({"total":0,"count":0,"data":[]})";
    std::map<std::string, std::pair<std::string, int>> searchFor_;
    std::map<std::string, std::vector<int>> offsets_;
    std::map<long long, int> mediaRequests_;
    std::map<long long, long long> mediaBytesSent_;
    std::vector<std::string> plays_;
    int refusePlays_ = 0;
    std::vector<std::map<std::string, std::string>> redeems_;
    // Hostile answers.
    HostilePages hostilePages_;
    void applyHostilePages(const std::string& path, int& offset, long long& total, std::vector<std::string>& items);
};
