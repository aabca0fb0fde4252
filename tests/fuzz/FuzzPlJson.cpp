// libFuzzer target: the streaming client's JSON parser and every content object's reader.
#include <cstdint>
#include <string_view>

#include "pl/Content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JSONNode node;
    try {
        node = JSONWorker::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const pl::Error&) {
        return 0;
    }
    // Written and read again, a parsed text gives the same value.
    if (!(JSONWorker::parse(node.write()) == node)) __builtin_trap();
    auto attempt = [&](auto read) {
        try {
            auto object = read(node);
            (void)object.toJSON().write();
        } catch (const pl::Error&) {
        }
    };
    attempt([](const JSONNode& n) { return pl::ArtistPartial::fromJSON(n); });
    attempt([](const JSONNode& n) { return pl::LabelPartial::fromJSON(n); });
    attempt([](const JSONNode& n) { return pl::ReleasePartial::fromJSON(n); });
    attempt([](const JSONNode& n) { return pl::SongPartial::fromJSON(n); });
    attempt([](const JSONNode& n) { return pl::Song::fromJSON(n); });
    attempt([](const JSONNode& n) { return pl::PlaylistPartial::fromJSON(n); });
    attempt([](const JSONNode& n) { return pl::Playlist::fromJSON(n); });
    // Member access of any kind never lets another exception out.
    try {
        for (const auto& child : node.children()) {
            (void)child.type();
            (void)child.as_array();
        }
        (void)node.getInt("song_id");
    } catch (const pl::Error&) {
    }
    return 0;
}
