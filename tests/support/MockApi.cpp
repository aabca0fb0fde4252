/*
 * Serves a scripted version of a streaming service's HTTP API on a MockService, so that client
 * tests can drive sign-in, token refresh, paged lists, media downloads and play reports; it also
 * builds JSON fixtures for those tests. The constructor registers the fixed routes. setSong,
 * setPlaylist, setSongMedia and setSongMediaAnswer add more routes later. Every handler and setter
 * shares one state guarded by mutex_. Each protected route first calls authorised, which also
 * counts answers toward token expiry. The two list routes pass through page, which applies the
 * caps, the growth and the hostile settings. The static builders make song, playlist, oversized
 * and hash-colliding objects without touching that state.
 */
#include "support/MockApi.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string_view>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/TestCommands.h"

namespace {
// A refusal is status 401 with a JSON body that carries <code>. The routes use 4113 for a missing
// or wrong token and 4116 for an expired one.
std::string json401(int code) {
    return TestHttpServer::response(401, R"({"code":)" + std::to_string(code) + R"(,"message":"authorization rejected"})",
                                    "application/json");
}
std::string json200(const std::string& body) { return TestHttpServer::response(200, body, "application/json"); }
// Both the refresh route and authorised read a token from this one header.
const std::string kAuthHeader = "X-Auth-Token";

// Decodes form and query text: '+' becomes a space and "%2F" becomes '/'. When a '%' has fewer
// than two characters after it, the '%' is kept as it is.
std::string urlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits "a=1&b&a=2" into {a: "2", b: ""}. Each pair splits at its first '=', so a missing '='
// gives an empty value and a repeated name keeps its last value. A trailing '&' ends the loop
// because start then reaches the size.
std::map<std::string, std::string> formFields(const std::string& encoded) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < encoded.size()) {
        size_t end = encoded.find('&', start);
        if (end == std::string::npos) end = encoded.size();
        const std::string pair = encoded.substr(start, end - start);
        const size_t eq = pair.find('=');
        out[urlDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1));
        start = end + 1;
    }
    return out;
}

// Escapes the double quote because the result goes inside a double-quoted HTML attribute on the
// sign-in page. '&' is handled one character at a time, so the output is never escaped twice.
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}
}  // namespace

MockApi::MockApi(MockService& service) : service_(service) {
    // The nonce mixes the clock with the port, so two mocks in one run hand out different tokens.
    nonce_ = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000003) + "x" +
             std::to_string(service.port());
    // Three tokens come from this. With tokenCount_ starting at 0, the auth token is
    // "tok-1-<nonce>". newToken also records "tok-2-<nonce>", and the refresh token
    // "refresh-tok-2-<nonce>" is recorded as well.
    authToken_ = newToken();
    refreshToken_ = "refresh-" + newToken();
    issued_.push_back(refreshToken_);

    // Needs no token. Its answer depends only on the nonce.
    service_.route("POST", "/users/oauth/begin", [this](const TestHttpRequest&, TestHttpResponder& out) {
        out.send(json200(R"({"client_auth_token":"begin-)" + nonce_ + R"("})"));
    });
    service_.route("GET", "/my/token", [this](const TestHttpRequest& request, TestHttpResponder& out) {
        std::string answer;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // The header must hold the refresh token itself, not the current auth token.
            if (settings_.rejectRefresh || request.header(kAuthHeader) != refreshToken_) {
                answer = json401(4113);
            } else {
                // Replacing authToken_ makes the previous auth token fail authorised with 4113.
                // Resetting the counter restarts the expireAfter count for the new token.
                authToken_ = newToken();
                answeredWithToken_ = 0;
                answer = json200(R"({"token":")" + authToken_ + R"("})");
            }
        }
        out.send(answer);
    });
    service_.route("POST", "/users/oauth/redeem", [this](const TestHttpRequest& request, TestHttpResponder& out) {
        std::string answer;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // The request is recorded even when a canned redeemBody answers it, and a canned
            // answer issues no new token.
            redeems_.push_back(formFields(request.body));
            if (!settings_.redeemBody.empty()) {
                answer = json200(settings_.redeemBody);
            } else {
                authToken_ = newToken();
                answeredWithToken_ = 0;
                answer = json200(R"({"token":")" + authToken_ + R"(","refresh_token":")" + refreshToken_ + R"("})");
            }
        }
        out.send(answer);
    });
    service_.route("GET", "/my/profile", [this](const TestHttpRequest& request, TestHttpResponder& out) {
        if (!authorised(request, out)) return;
        std::lock_guard<std::mutex> hold(mutex_);
        out.send(json200(profile_));
    });
    service_.route("GET", "/my/playlists", [this](const TestHttpRequest& request, TestHttpResponder& out) {
        if (!authorised(request, out)) return;
        std::shared_ptr<const std::vector<std::string>> items;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Only the shared pointer is taken under the lock, so a setPlaylists call during
            // paging swaps the list without changing this page.
            items = playlists_;
        }
        page("/my/playlists", *items, request, out);
    });
    service_.route("GET", "/my/locker", [this](const TestHttpRequest& request, TestHttpResponder& out) {
        if (!authorised(request, out)) return;
        std::shared_ptr<const std::vector<std::string>> items;
        std::function<void(int)> hook;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            // The wait ends either when holdLocker(false) is called or after 60 seconds, whichever
            // comes first. The page is answered in both cases.
            lockerReleased_.wait_for(hold, std::chrono::seconds(60), [this] { return !lockerHeld_; });
            items = locker_;
            hook = lockerPageHook_;
        }
        // The hook gets the offset exactly as requested, before any ignoreOffset rewrite. The
        // items were taken above, so a setLocker call inside the hook only affects later pages.
        if (hook) hook(std::atoi(MockService::queryValue(request.target, "offset").c_str()));
        page("/my/locker", *items, request, out);
    });
    service_.route("POST", "/my/plays", [this](const TestHttpRequest& request, TestHttpResponder& out) {
        if (!authorised(request, out)) return;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Each refused report uses up one of the refusals set by refusePlays(n), and nothing
            // from that report is recorded.
            if (refusePlays_ > 0) {
                --refusePlays_;
                out.send(TestHttpServer::response(500, R"({"message":"plays not taken"})", "application/json"));
                return;
            }
        }
        // The body is read as a query by prefixing "?". Parsing without exceptions means bad JSON
        // yields a value that is not an array, so nothing is recorded and "accepted" stays empty.
        const nlohmann::json events =
            nlohmann::json::parse(urlDecode(MockService::queryValue("?" + request.body, "events")), nullptr, false);
        nlohmann::json accepted = nlohmann::json::array();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (events.is_array())
                for (const auto& e : events) {
                    plays_.push_back(e.dump());
                    if (e.contains("play_guid")) accepted.push_back(e["play_guid"]);
                }
        }
        out.send(json200(nlohmann::json{{"accepted", accepted}}.dump()));
    });
    service_.route("GET", "/search", [this](const TestHttpRequest& request, TestHttpResponder& out) {
        if (!authorised(request, out)) return;
        const std::string q = urlDecode(MockService::queryValue(request.target, "q"));
        std::string body;
        int delay = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            auto it = searchFor_.find(q);
            // The text must match a setSearchFor key exactly. Otherwise the default setSearch body
            // is sent with no delay.
            body = it != searchFor_.end() ? it->second.first : search_;
            delay = it != searchFor_.end() ? it->second.second : 0;
        }
        // When waitMs reports false, the handler returns without sending anything.
        if (delay > 0 && !out.waitMs(delay)) return;
        out.send(json200(body));
    });
}

// Callers hold mutex_; the constructor is the one exception, and it runs before any route exists.
// Every token made here lands in issued_, so allTokens lists them all.
std::string MockApi::newToken() {
    std::string t = "tok-" + std::to_string(++tokenCount_) + "-" + nonce_;
    issued_.push_back(t);
    return t;
}

void MockApi::configure(const Settings& settings) {
    std::lock_guard<std::mutex> hold(mutex_);
    settings_ = settings;
}

std::string MockApi::authToken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return authToken_;
}

std::vector<std::string> MockApi::allTokens() {
    std::lock_guard<std::mutex> hold(mutex_);
    return issued_;
}

// The checks run in a fixed order. A path in settings_.failing answers 500 even without a token.
// Then a wrong token answers 4113, and only then is expiry checked.
bool MockApi::authorised(const TestHttpRequest& request, TestHttpResponder& out) {
    std::string answer;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The query is cut off, so failing entries name bare paths such as "/my/locker".
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (settings_.failing.count(path)) {
            answer = TestHttpServer::response(500, R"({"message":"internal error"})", "application/json");
        } else if (request.header(kAuthHeader) != authToken_) {
            answer = json401(4113);
        } else if (settings_.expireAfter < 0 ||
                   (settings_.expireAfter > 0 && answeredWithToken_ >= settings_.expireAfter)) {
            // With expireAfter 2, the first two requests pass while the counter goes 0 then 1, and
            // the third finds 2 >= 2 and gets 4116. A negative value refuses every request.
            answer = json401(4116);
        } else {
            // Only successful requests count toward expiry.
            ++answeredWithToken_;
            return true;
        }
    }
    out.send(answer);
    return false;
}

// Builds one page as {"total","count","data"} from the raw JSON item texts, which are joined
// without being parsed.
void MockApi::page(const std::string& path, const std::vector<std::string>& listItems, const TestHttpRequest& request,
                   TestHttpResponder& out) {
    int offset = std::atoi(MockService::queryValue(request.target, "offset").c_str());
    int limit = std::atoi(MockService::queryValue(request.target, "limit").c_str());
    long long total = 0;
    bool countFromData = true;
    // The list is copied only for the hostile pages that make items up.
    std::vector<std::string> madeUp;
    const std::vector<std::string>* listed = &listItems;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The offset is recorded as requested, before a hostile ignoreOffset can change it.
        offsets_[path].push_back(offset);
        // With pageCap 100, a request for limit 500 carries at most 100 items.
        if (settings_.pageCap > 0 && limit > settings_.pageCap) limit = settings_.pageCap;
        // The list of 5 items with totalGrowth 10 answers total 15 on the first page and 25 on the
        // second, because pagesAnswered_ counts across both list routes.
        total = (long long)listItems.size() + (long long)settings_.totalGrowth * ++pagesAnswered_;
        countFromData = settings_.countFromData;
        if (hostilePages_.endless) {
            // Endless pages work on a private copy, so the shared list is never resized.
            madeUp = listItems;
            listed = &madeUp;
        }
        // This runs under the lock because it reads hostilePages_. It may rewrite offset and total
        // and extend madeUp.
        applyHostilePages(path, offset, total, madeUp);
    }
    const std::vector<std::string>& items = *listed;
    std::string data = "[";
    int carried = 0;
    // Takes up to limit stored items starting at offset. An offset past the end carries none.
    for (int i = offset; i < int(items.size()) && carried < limit; ++i, ++carried) {
        if (carried) data += ",";
        data += items[size_t(i)];
    }
    // A growing list goes on with new items of the list's kind.
    if (!items.empty())
        for (; carried < limit && offset + carried < total; ++carried) {
            // Fills up to total with generated items. For offset 4, limit 3, 5 items and total 15,
            // item 4 is carried and then ids 1000005 and 1000006 are added, so count is 3. An
            // empty list never grows.
            const long long id = 1000000 + offset + carried;
            data += (carried ? "," : "") + (path == "/my/locker" ? songJson(id) : playlistJson(id));
        }
    data += "]";
    // With countFromData off, "count" reports the limit even when fewer items were carried.
    const int count = countFromData ? carried : limit;
    out.send(json200(R"({"total":)" + std::to_string(total) + R"(,"count":)" + std::to_string(count) +
                     R"(,"data":)" + data + "}"));
}

// The shared vector is built outside the lock, and only the pointer swap is guarded.
void MockApi::setPlaylists(std::vector<std::string> items) {
    auto list = std::make_shared<const std::vector<std::string>>(std::move(items));
    std::lock_guard<std::mutex> hold(mutex_);
    playlists_ = std::move(list);
}
void MockApi::setLocker(std::vector<std::string> items) {
    auto list = std::make_shared<const std::vector<std::string>>(std::move(items));
    std::lock_guard<std::mutex> hold(mutex_);
    locker_ = std::move(list);
}

// Notifies after unlocking so that waiting locker requests recheck lockerHeld_.
void MockApi::holdLocker(bool held) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lockerHeld_ = held;
    }
    lockerReleased_.notify_all();
}

void MockApi::onLockerPage(std::function<void(int offset)> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    lockerPageHook_ = std::move(hook);
}

void MockApi::setProfile(std::string body) {
    std::lock_guard<std::mutex> hold(mutex_);
    profile_ = std::move(body);
}
// Setting the same q again replaces both its body and its delay.
void MockApi::setSearchFor(const std::string& q, std::string body, int delayMs) {
    std::lock_guard<std::mutex> hold(mutex_);
    searchFor_[q] = {std::move(body), delayMs};
}

void MockApi::setSearch(std::string body) {
    std::lock_guard<std::mutex> hold(mutex_);
    search_ = std::move(body);
}

// Id 0 is routed at "/songs" rather than "/songs/0".
void MockApi::setSong(long long id, std::string body) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        songs_[id] = body;
    }
    const std::string path = id == 0 ? "/songs" : "/songs/" + std::to_string(id);
    service_.route("GET", path, [this, id](const TestHttpRequest& request, TestHttpResponder& out) {
        if (!authorised(request, out)) return;
        std::lock_guard<std::mutex> hold(mutex_);
        // The body is read at request time, so a later setSong for the same id changes the answer.
        out.send(json200(songs_[id]));
    });
}

void MockApi::setPlaylist(long long id, std::string body, std::string songsBody) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        playlistBodies_[id] = body;
        playlistSongs_[id] = songsBody;
    }
    const std::string path = "/playlists/" + std::to_string(id);
    service_.route("GET", path, [this, id](const TestHttpRequest& request, TestHttpResponder& out) {
        if (!authorised(request, out)) return;
        std::lock_guard<std::mutex> hold(mutex_);
        out.send(json200(playlistBodies_[id]));
    });
    service_.route("GET", path + "/songs", [this, id](const TestHttpRequest& request, TestHttpResponder& out) {
        if (!authorised(request, out)) return;
        std::lock_guard<std::mutex> hold(mutex_);
        out.send(json200(playlistSongs_[id]));
    });
}

// The bytes sit in one shared string that is held by every copy of the handler.
void MockApi::setSongMedia(long long id, std::string bytes, double rate, int status) {
    auto body = std::make_shared<const std::string>(std::move(bytes));
    service_.route("GET", "/songs/" + std::to_string(id) + "/media",
                   [this, id, body, rate, status](const TestHttpRequest& request, TestHttpResponder& out) {
                       if (!authorised(request, out)) return;
                       {
                           std::lock_guard<std::mutex> hold(mutex_);
                           ++mediaRequests_[id];
                       }
                       if (status != 200) {
                           out.send(TestHttpServer::response(status, "no media here"));
                           return;
                       }
                       // Headers are written by hand, with Content-Length and "Connection: close".
                       // A failed send ends the answer at once.
                       if (!out.send("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                                     std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n"))
                           return;
                       // Each piece is 16 << 10 = 16384 bytes.
                       const size_t piece = 16 << 10;
                       for (size_t sent = 0; sent < body->size();) {
                           const size_t n = std::min(piece, body->size() - sent);
                           if (!out.send(body->substr(sent, n))) return;
                           sent += n;
                           {
                               std::lock_guard<std::mutex> hold(mutex_);
                               mediaBytesSent_[id] += (long long)n;
                           }
                           // Pacing waits n*1000/rate ms after each piece except the last. For
                           // example, 16384 bytes at 32768 bytes a second gives a 500 ms wait.
                           if (rate > 0 && sent < body->size() && !out.waitMs(int(double(n) * 1000.0 / rate))) return;
                       }
                   });
}

// Counts the request like setSongMedia but leaves the whole answer to <handler>, so mediaBytesSent
// stays 0 for this id.
void MockApi::setSongMediaAnswer(long long id, TestHttpHandler handler) {
    service_.route("GET", "/songs/" + std::to_string(id) + "/media",
                   [this, id, handler](const TestHttpRequest& request, TestHttpResponder& out) {
                       if (!authorised(request, out)) return;
                       {
                           std::lock_guard<std::mutex> hold(mutex_);
                           ++mediaRequests_[id];
                       }
                       handler(request, out);
                   });
}

// Reading through operator[] answers 0 for an id never served.
long long MockApi::mediaBytesSent(long long id) {
    std::lock_guard<std::mutex> hold(mutex_);
    return mediaBytesSent_[id];
}

int MockApi::mediaRequests(long long id) {
    std::lock_guard<std::mutex> hold(mutex_);
    return mediaRequests_[id];
}

std::vector<std::string> MockApi::plays() {
    std::lock_guard<std::mutex> hold(mutex_);
    return plays_;
}

void MockApi::refusePlays(int n) {
    std::lock_guard<std::mutex> hold(mutex_);
    refusePlays_ = n;
}

// ordered_json keeps the members in insertion order, so the text lists them as they are assigned.
std::string MockApi::songJson(const SongSpec& spec) {
    nlohmann::ordered_json song;
    song["song_id"] = spec.id;
    song["song_title"] = spec.title;
    song["updated_on"] = "2020-01-01";
    song["duration"] = spec.durationSeconds;
    song["track"] = spec.track;
    song["disk"] = 1;
    song["bpm"] = spec.bpm;
    song["song_key"] = spec.key;
    song["parental_advisory"] = false;
    song["territories"] = nlohmann::json::array();
    song["artists"] = nlohmann::json::array();
    // The single artist gets id spec.id + 1000, and the release uses spec.id + 2000.
    if (!spec.artist.empty())
        song["artists"].push_back(nlohmann::ordered_json{{"artist_id", spec.id + 1000},
                                                         {"artist_name", spec.artist},
                                                         {"updated_on", "2020-01-01"},
                                                         {"images", nlohmann::json::object()}});
    nlohmann::ordered_json art = nlohmann::json::object();
    // An empty artwork leaves "album_art" as {}.
    if (!spec.artwork.empty()) art["75x75"] = spec.artwork;
    song["release"] = nlohmann::ordered_json{{"release_id", spec.id + 2000},
                                             {"release_title", spec.release},
                                             {"updated_on", "2020-01-01"},
                                             {"release_date", spec.releaseDate},
                                             {"album_art", art}};
    song["label"] = nlohmann::ordered_json{
        {"label_id", 1}, {"label_name", "L"}, {"updated_on", "2020-01-01"}, {"images", nlohmann::json::object()}};
    return song.dump();
}

// Builds the text by hand. Territory codes go between quotes as given.
std::string MockApi::richSongJson(long long id, int artists, size_t addressBytes,
                                  const std::vector<std::string>& territories) {
    // An address of addressBytes bytes naming its owner and size.
    auto address = [addressBytes](const std::string& what) {
        // Pads with 'p' to exactly addressBytes bytes. For a 30-byte base and 100 bytes, 66 'p's
        // are added (30 + 66 + 4). A base too long for addressBytes is left unpadded and ends up
        // longer than asked.
        std::string a = "https://images.example/" + what + "/";
        if (a.size() + 4 < addressBytes) a += std::string(addressBytes - a.size() - 4, 'p');
        return a + ".jpg";
    };
    // Makes a JSON object mapping each of the three size names to its own address.
    auto images = [&](const std::string& owner, const char* const sizes[3]) {
        std::string o = "{";
        for (int i = 0; i < 3; ++i)
            o += std::string(i ? "," : "") + "\"" + sizes[i] + "\":\"" + address(owner + "/" + sizes[i]) + "\"";
        return o + "}";
    };
    static const char* const kArtist[3] = {"180x80", "190x230", "375x250"};
    static const char* const kRelease[3] = {"75x75", "200x200", "800x800"};
    static const char* const kLabel[3] = {"150x150", "250x250", "500x500"};
    const std::string n = std::to_string(id);
    std::string song = R"({"song_id":)" + n + R"(,"song_title":"Song number )" + n +
                       R"(","updated_on":"2024-05-01T10:00:00Z","duration":215,"track":3,"disk":1,"bpm":124.5,)"
                       R"("song_key":"8A","parental_advisory":false,"territories":[)";
    for (size_t i = 0; i < territories.size(); ++i) song += std::string(i ? "," : "") + "\"" + territories[i] + "\"";
    song += R"(],"artists":[)";
    for (int k = 0; k < artists; ++k) {
        // For id 12, the artists get ids 1200, 1201 and so on.
        const std::string a = std::to_string(id * 100 + k);
        song += std::string(k ? "," : "") + R"({"artist_id":)" + a + R"(,"artist_name":"Artist )" + a +
                R"(","updated_on":"2024-05-01T10:00:00Z","images":)" + images("artist/" + a, kArtist) + "}";
    }
    // For id 12, the release id is 5000012 and the label id is 12 % 50 + 1 = 13.
    song += R"(],"release":{"release_id":)" + std::to_string(id + 5000000) + R"(,"release_title":"Release )" + n +
            R"(","updated_on":"2024-05-01T10:00:00Z","release_date":"2024-04-26","album_art":)" +
            images("release/" + n, kRelease) + R"(},"label":{"label_id":)" + std::to_string(id % 50 + 1) +
            R"(,"label_name":"Label )" + std::to_string(id % 50 + 1) + R"(","updated_on":"2024-05-01T10:00:00Z","images":)" +
            images("label/" + n, kLabel) + "}}";
    return song;
}

// The file name depends only on seconds, so the same folder and length give the same path.
std::string MockApi::makeMp3(const std::string& folder, int seconds) {
    const std::string path = folder + "/mock-song-" + std::to_string(seconds) + ".mp3";
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=" +
                                std::to_string(seconds) + " -ac 2 -ar 44100 -codec:a libmp3lame -b:a 128k " +
                                shellQuote(path);
    // Throws when makeFixture reports failure. Otherwise the whole file is read back as bytes.
    if (!makeFixture(command, path)) throw std::runtime_error("ffmpeg could not make " + path);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A path never paged yields an empty list, and the lookup adds an empty entry for it.
std::vector<int> MockApi::offsets(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    return offsets_[path];
}

// A fixed-shape item that page uses for items it makes up.
std::string MockApi::songJson(long long id) {
    return R"({"song_id":)" + std::to_string(id) + R"(,"song_title":"Song )" + std::to_string(id) +
           R"(","updated_on":"2020-01-01","duration":180,"track":1,"disk":1,"bpm":124.0,"song_key":"A",)"
           R"("parental_advisory":false,"territories":[],"artists":[],)"
           R"("release":{"release_id":1,"release_title":"R","updated_on":"2020-01-01","release_date":"2020-01-01","album_art":{}},)"
           R"("label":{"label_id":1,"label_name":"L","updated_on":"2020-01-01","images":{}}})";
}

std::string MockApi::playlistJson(long long id) {
    return R"({"playlist_id":)" + std::to_string(id) + R"(,"playlist_name":"List )" + std::to_string(id) + R"("})";
}

std::vector<std::map<std::string, std::string>> MockApi::redeems() {
    std::lock_guard<std::mutex> hold(mutex_);
    return redeems_;
}

// Both routes are stateless, so one MockService can carry them for any number of mocks.
void MockApi::addLoginPages(MockService& pages) {
    pages.route("GET", "/login", [](const TestHttpRequest& request, TestHttpResponder& out) {
        const std::string target = request.target;
        const std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
        // The redirect comes from the query and is HTML-escaped into the hidden field. The code
        // field starts as "abc".
        const std::string redirect = formFields(query)["redirect_uri"];
        const std::string page =
            "<!DOCTYPE html><html><head><title>Sign in</title></head>"
            "<body style=\"background:#1e5bc6;color:#ffffff;font-size:32px\"><h1>Brightcrate</h1>"
            "<form id=\"signin\" method=\"GET\" action=\"/login/submit\">"
            "<input id=\"redirect\" name=\"redirect_uri\" type=\"hidden\" value=\"" + htmlEscape(redirect) + "\">"
            "<input id=\"code\" name=\"code\" type=\"text\" value=\"abc\">"
            "<input type=\"submit\" value=\"Sign in\"></form></body></html>";
        out.send(TestHttpServer::response(200, page, "text/html; charset=utf-8"));
    });
    pages.route("GET", "/login/submit", [](const TestHttpRequest& request, TestHttpResponder& out) {
        const std::string target = request.target;
        const std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
        auto fields = formFields(query);
        std::string location = fields["redirect_uri"];
        // An empty code sends the redirect address back unchanged.
        if (!fields["code"].empty()) location += "?code=" + fields["code"];
        out.send(TestHttpServer::response(302, "", "text/plain", "Location: " + location + "\r\n"));
    });
}

// ---- Hostile answers ----

void MockApi::setHostilePages(const HostilePages& hostile) {
    std::lock_guard<std::mutex> hold(mutex_);
    hostilePages_ = hostile;
}

// Callers hold mutex_. items is the page's private copy, which is only extended when endless is
// set.
void MockApi::applyHostilePages(const std::string& path, int& offset, long long& total,
                                std::vector<std::string>& items) {
    const HostilePages& h = hostilePages_;
    if (h.endless) {
        // The items this page asks for exist, whatever the offset.
        const bool songs = path == "/my/locker";
        // Makes sure the slots up to offset + 100 exist, with a negative offset counted as 0.
        const size_t end = size_t(std::max(offset, 0)) + 100;
        if (items.size() < end) {
            // Only slots from the larger of the list size and the offset are filled. With 3 items
            // and offset 10, slots 10 to 109 are made and slots 3 to 9 stay empty strings.
            const size_t from = std::max(items.size(), size_t(std::max(offset, 0)));
            items.resize(end);
            for (size_t i = from; i < end; ++i) {
                // The id is the slot index plus one, so slot 10 holds item 11.
                const long long id = (long long)i + 1;
                if (h.made == kNull) {
                    items[i] = "null";
                } else if (h.made == kMalformed) {
                    items[i] = songs ? malformedSongJson(id) : R"({"playlist_id":)" + std::to_string(id) + R"(,"playlist_name":7})";
                } else if (h.titleBytes > 0) {
                    const std::string text = std::to_string(id) + std::string(h.titleBytes, 'x');
                    // The title is the id's digits padded with 'x' to titleBytes. Id 7 with 5
                    // bytes gives "7xxxx", and id 123456 with 3 bytes keeps all six digits.
                    const std::string title = text.substr(0, std::max(h.titleBytes, std::to_string(id).size()));
                    if (songs) {
                        SongSpec spec;
                        spec.id = id;
                        spec.title = title;
                        items[i] = songJson(spec);
                    } else {
                        items[i] = R"({"playlist_id":)" + std::to_string(id) + R"(,"playlist_name":")" + title + R"("})";
                    }
                } else {
                    items[i] = songs ? songJson(id) : playlistJson(id);
                }
            }
        }
    }
    // The fixed total replaces the one page computed, growth included.
    if (h.total >= 0) total = h.total;
    // Applied last, after items were made for the requested offset.
    if (h.ignoreOffset) offset = 0;
}

// {"m0":0,"m1":1,"m2":2} for 3 members. The reserve is only a size estimate.
std::string MockApi::wideObjectJson(size_t members) {
    std::string out = "{";
    out.reserve(members * 12 + 2);
    for (size_t i = 0; i < members; ++i) {
        if (i) out += ',';
        out += "\"m" + std::to_string(i) + "\":" + std::to_string(i % 10);
    }
    return out + "}";
}

namespace {

// A member name as a JSON string: quotes, backslashes and control characters escaped.
void appendJsonName(std::string& out, const std::string& name) {
    static const char* const hex = "0123456789abcdef";
    out += '"';
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    out += '"';
}

// The names are written with appendJsonName, because colliding names may contain control bytes,
// and each value is the index modulo 10.
std::string objectOfNames(const std::vector<std::string>& names) {
    std::string out = "{";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        appendJsonName(out, names[i]);
        out += ':' + std::to_string(i % 10);
    }
    return out + "}";
}

// The steps of the standard library's string hash (libstdc++'s _Hash_bytes on 64 bits):
// h = seed ^ (length * m); per 8-byte block k: h = (h ^ mix(k)) * m, mix(k) = shift(k * m) * m,
// shift(v) = v ^ (v >> 47); then the final mixing of h. Each step can be undone, so the last
// block of a name can be chosen to bring h to any value.
constexpr uint64_t kHashMul = 0xc6a4a7935bd1e995ull;
constexpr uint64_t kHashSeed = 0xc70f6907ull;
// Because 47 is at least half of 64, applying this twice gives back v, so it is its own inverse.
uint64_t shiftMix(uint64_t v) { return v ^ (v >> 47); }
// Any odd a is its own inverse modulo 8, so x starts right in 3 bits. Each step doubles the
// correct bits, and six steps give 192, which covers all 64.
uint64_t inverseOf(uint64_t a) {
    uint64_t x = a;  // Newton's steps for the inverse modulo 2^64 (a is odd)
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}
// Reads 8 name bytes in native byte order, the same way the hash reads its blocks.
uint64_t blockOf(const char* p) {
    uint64_t k = 0;
    std::memcpy(&k, p, 8);
    return k;
}

}  // namespace

std::string MockApi::collidingObjectJson(size_t members, size_t nameBytes, std::vector<std::string>* names) {
    // Whole 8-byte blocks with no tail make the hash a pure chain of block steps. At least two
    // free blocks are needed: one to vary and one to correct.
    if (nameBytes < 16 || nameBytes % 8 != 0) throw std::invalid_argument("colliding names: 16, 24, 32 ... bytes");
    const uint64_t inverse = inverseOf(kHashMul);
    const std::string prefix(nameBytes - 16, 'n');
    // The length is the same for every name, so this starting state and the prefix's steps are
    // shared by all names.
    uint64_t h = kHashSeed ^ (uint64_t(nameBytes) * kHashMul);
    for (size_t at = 0; at < prefix.size(); at += 8) h = (h ^ shiftMix(blockOf(&prefix[at]) * kHashMul) * kHashMul) * kHashMul;
    // Every name's hash state after its blocks: an arbitrary fixed value.
    const uint64_t target = 0x5eed5eed5eed5eedull;
    std::vector<std::string> out;
    out.reserve(members);
    uint64_t counter = 0;
    while (out.size() < members) {
        // A first block of letters counting up, then the block that brings h to the target;
        // it is kept when its bytes are ASCII (other bytes would not be UTF-8) and not NUL.
        char first[8];
        uint64_t n = counter++;
        for (char& c : first) {
            // Counts in base 26 with the lowest digit first, so every counter value gives a
            // distinct first block and therefore a distinct name.
            c = char('A' + n % 26);
            n /= 26;
        }
        const uint64_t afterFirst = (h ^ shiftMix(blockOf(first) * kHashMul) * kHashMul) * kHashMul;
        // Undoes the final step (h ^ mix(k)) * m = target. Multiplying by the inverse gives h ^
        // mix(k), and XOR with the state after the first block leaves mix(k).
        const uint64_t mixed = (target * inverse) ^ afterFirst;
        // Undoes mix(k) = shift(k*m)*m: multiply by the inverse, undo the self-inverse shift, and
        // multiply by the inverse again.
        const uint64_t last = shiftMix(mixed * inverse) * inverse;
        char lastBytes[8];
        std::memcpy(lastBytes, &last, 8);
        bool ascii = true;
        // c > 0 rejects NUL and, where char is signed, every byte of 128 and up. Control bytes can
        // still pass, and appendJsonName escapes them.
        for (char c : lastBytes) ascii &= c > 0;
        if (!ascii) continue;
        out.push_back(prefix + std::string(first, 8) + std::string(lastBytes, 8));
    }
    // Checks the result against the hash actually in use. On a library whose hash differs, this
    // throws instead of returning names that do not collide.
    const size_t hash = std::hash<std::string_view>()(out.front());
    for (const std::string& name : out)
        if (std::hash<std::string_view>()(name) != hash)
            throw std::logic_error("colliding names: the standard library's string hash is not the one expected");
    if (names) *names = out;
    return objectOfNames(out);
}

std::string MockApi::randomNamesObjectJson(size_t members, size_t nameBytes, std::vector<std::string>* names) {
    // The seed depends only on the arguments, so the same call always gives the same names.
    std::mt19937_64 random(members * 131 + nameBytes);
    std::vector<std::string> out;
    std::set<std::string> seen;
    while (out.size() < members) {
        std::string name(nameBytes, ' ');
        for (char& c : name) c = char(0x20 + random() % 95);
        // The set drops repeats, so all names are distinct and the loop draws until members names
        // are kept.
        if (seen.insert(name).second) out.push_back(std::move(name));
    }
    if (names) *names = out;
    return objectOfNames(out);
}

// Replaces the title string with the number 5. A text without the expected title is returned
// unchanged.
std::string MockApi::malformedSongJson(long long id) {
    std::string song = songJson(id);
    const std::string title = R"("song_title":"Song )" + std::to_string(id) + R"(")";
    const size_t at = song.find(title);
    if (at != std::string::npos) song.replace(at, title.size(), R"("song_title":5)");
    return song;
}
