// MvPathIndex: the music database's index from file path to track id.
//
// It keeps no copy of the paths: an entry holds a track id, its path's hash and
// (optionally) where its record is stored, and a lookup compares the path asked for
// with the path of that id's stored record (which the caller reads next anyway). One
// flat table, open addressing with linear probing; a removal moves the entries behind
// it back, so there are no tombstones.
//
// The caller keeps it in step with the records: an id is entered under its record's
// current path and at most once, and its entry is removed (under the old path) before
// the record's path changes or the record goes. Not thread-safe: the database's lock
// guards it like the records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class MvPathIndex {
public:
    static size_t hash(std::u16string_view path) { return std::hash<std::u16string_view>()(path); }

    // The id entered under the path, or -1. pathOf(id) gives the stored record's path.
    template <typename PathOf>
    int32_t find(std::u16string_view path, size_t pathHash, const PathOf& pathOf) const {
        const Slot* s = findSlot(pathHash, [&pathOf, path](const Slot& e) { return pathOf(e.id) == path; });
        return s ? s->id : -1;
    }
    template <typename PathOf>
    int32_t find(std::u16string_view path, const PathOf& pathOf) const {
        return find(path, hash(path), pathOf);
    }

    // Enters the id under the path, in place of the id entered under it before.
    template <typename PathOf>
    void assign(std::u16string_view path, int32_t id, const PathOf& pathOf) {
        assignSlot(path, id, nullptr, [&pathOf, path](const Slot& e) { return pathOf(e.id) == path; });
    }

    // The same with the stored record itself beside each id, so that a lookup reaches
    // the record without a search by id: every entry is made with assignRecord, and
    // isPathOf(record, path) tells whether the path is the record's. The caller keeps a
    // record where it is while its entry exists.
    template <typename IsPathOf>
    void assignRecord(std::u16string_view path, int32_t id, const void* record, const IsPathOf& isPathOf) {
        assignSlot(path, id, record, [&isPathOf, path](const Slot& e) { return isPathOf(e.record, path); });
    }
    // The record entered under the path, or null; its id into id (-1 when none).
    template <typename IsPathOf>
    const void* findRecord(std::u16string_view path, const IsPathOf& isPathOf, int32_t* id) const {
        const Slot* s = findSlot(hash(path), [&isPathOf, path](const Slot& e) { return isPathOf(e.record, path); });
        if (id) *id = s ? s->id : -1;
        return s ? s->record : nullptr;
    }

    // Removes the entry of the id made under a path of that hash; false when there is
    // none (the path names another id, or none).
    bool erase(size_t pathHash, int32_t id) {
        if (slots_.empty()) return false;
        const uint32_t h = fold(pathHash);
        size_t i = h & mask();
        for (; slots_[i].used; i = (i + 1) & mask())
            if (slots_[i].hash == h && slots_[i].id == id) break;
        if (!slots_[i].used) return false;
        // The entries after the gap that may not stay behind it move into it.
        for (size_t j = i;;) {
            j = (j + 1) & mask();
            if (!slots_[j].used) break;
            const size_t home = slots_[j].hash & mask();
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
        --count_;
        return true;
    }

    // Room for this many entries without growing.
    void reserve(size_t count) {
        size_t size = 16;
        while (size < count * 2) size *= 2;
        if (size > slots_.size()) rehash(size);
    }
    size_t size() const { return count_; }

private:
    struct Slot {
        uint32_t hash = 0;
        int32_t id = -1;
        const void* record = nullptr;
        bool used = false;
    };
    // isPath(slot): whether the path is the slot's.
    template <typename IsPath>
    const Slot* findSlot(size_t pathHash, const IsPath& isPath) const {
        if (slots_.empty()) return nullptr;
        const uint32_t h = fold(pathHash);
        for (size_t i = h & mask(); slots_[i].used; i = (i + 1) & mask())
            if (slots_[i].hash == h && isPath(slots_[i])) return &slots_[i];
        return nullptr;
    }
    template <typename IsPath>
    void assignSlot(std::u16string_view path, int32_t id, const void* record, const IsPath& isPath) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(16, slots_.size() * 2));
        const uint32_t h = fold(hash(path));
        size_t i = h & mask();
        for (; slots_[i].used; i = (i + 1) & mask()) {
            if (slots_[i].hash == h && isPath(slots_[i])) {
                slots_[i].id = id;
                slots_[i].record = record;
                return;
            }
        }
        slots_[i] = Slot{h, id, record, true};
        ++count_;
    }
    static uint32_t fold(size_t h) { return uint32_t(h ^ (uint64_t(h) >> 32)); }
    size_t mask() const { return slots_.size() - 1; }
    void rehash(size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& s : old) {
            if (!s.used) continue;
            size_t i = s.hash & mask();
            while (slots_[i].used) i = (i + 1) & mask();
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;  // a power of two long, at most half full
    size_t count_ = 0;
};
