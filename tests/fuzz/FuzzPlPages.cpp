// libFuzzer target: service answers (pages of songs and playlists, a song, a playlist and its
// songs, a token, a search page) through the dispatcher and the page handlers. The input is
// split at the first NUL: the first part answers every request, the second (when present)
// the requests after the first. A network of the target's own answers at once, and ends the
// chain after a few pages with a network error.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pl/Root.h"

namespace {

class AnsweringNetwork : public pl::NetworkStrategy {
public:
    std::string first, rest;
    int sends = 0;
    void send(const pl::http::Request&, const ResponseFunction& onResponse, const ErrorFunction& onError) override {
        if (++sends > 6) {
            onError(pl::net::NetError(1, "network error (buffered)", __FILE__, __LINE__, "fuzz"));
            return;
        }
        pl::http::Response r;
        r.status = sends == 2 && rest == "401" ? 401 : 200;
        r.body = sends == 1 ? first : (rest.empty() ? first : rest);
        onResponse(r);
    }
    void sendForStream(const pl::http::Request&, const StreamFunction&, const ErrorFunction& onError) override {
        onError(pl::net::NetError(1, "network error (stream)", __FILE__, __LINE__, "fuzz"));
    }
    void setHeader(const std::string&, const std::string&) override {}
};

class EmptyStorage : public pl::StorageStrategy {
public:
    void saveObject(const JSONNode& object) override { (void)object.write(); }
    std::list<JSONNode> findObjects(pl::Object::Type, const std::string&, const int64_t&) override { return {}; }
    std::list<JSONNode> searchObjects(pl::Object::Type, const std::string&, const std::string&) override { return {}; }
    JSONNode fetchObject(pl::Object::Type, int64_t) override {
        throw pl::storage::NotFoundError(1, "not stored", __FILE__, __LINE__, "fuzz");
    }
    void removeObject(pl::Object::Type, const JSONNode&) override {}
    void removeObjectById(pl::Object::Type, int64_t) override {}
    std::shared_ptr<std::istream> _openStream(const std::string&, Permanence) override { return nullptr; }
    std::shared_ptr<std::iostream> _createStream(const std::string&, Permanence) override { return nullptr; }
    void _removeStream(const std::string&, Permanence) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static AnsweringNetwork network;
    static EmptyStorage storage;
    static pl::Root* root = [] {
        auto* r = new pl::Root("k", "p", "3.5.5.0");
        r->hosts().setEnvironment(pl::api::HostManager::Production, "api.example", "login.example", "msg.example");
        r->networkStrategy = &network;
        r->storageStrategy = &storage;
        r->init();
        pl::Singleton<pl::api::CurrentUser>::create(7, 1, "a", "r");
        return r;
    }();
    (void)root;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    network.first = std::string(input.substr(0, cut));
    network.rest = cut == std::string_view::npos ? std::string() : std::string(input.substr(cut + 1));

    int calls = 0;
    auto counted = [&calls](auto&&...) { ++calls; };
    auto run = [&](auto start) {
        network.sends = 0;
        calls = 0;
        start();
        // Every chain ends in exactly one call.
        if (calls != 1) __builtin_trap();
    };
    run([&] { pl::api::fetchSongPages(pl::api::Request(1, "/my/locker", JSONNode()), 7, counted, counted); });
    run([&] { pl::api::fetchPlaylistPages(pl::api::Request(1, "/my/playlists", JSONNode()), 7, counted, counted); });
    run([&] { pl::api::fetchSong(42, counted, counted); });
    run([&] { pl::api::fetchPlaylist(7, counted, counted); });
    run([&] { pl::api::renewToken("r", 7, JSONNode(), counted, counted); });
    run([&] { root->search("q", 100, 0, counted, counted); });
    return 0;
}
