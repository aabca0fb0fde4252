/*
 * Declares the cache's query collections behind one abstract interface, QueryCollection, which
 * holds a reference to a shared Database. SingleIdQueryCollection implements search, find and
 * remove once over a table, an id column and a column list, and each class made by
 * PL_SINGLE_ID_COLLECTION adds only save, fetch and removeById. DualIdQueryCollection serves the
 * two-key user tables. The classes made by PL_CONNECTOR_COLLECTION override every operation
 * themselves, findFirst included.
 */
#pragma once
// One query collection per kind of content object: each turns an object's JSON form into rows
// of the cache's tables and back. All statements take ? parameters; a column name given to
// search or find must be one of the collection's own table (any other raises SQLError).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "brightcrate/pl-ref/sql/Sql.h"
#include "pl/JSONNode.h"

namespace pl::ref::sql {

class QueryCollection {
public:
    // Only a reference is kept, so the Database must outlive every collection built on it; the
    // reference member also leaves the class without copy assignment.
    explicit QueryCollection(Database& database) : database_(database) {}
    virtual ~QueryCollection() = default;

    // Every operation but findFirst is pure, so each concrete collection must supply save, search,
    // find, fetch, remove and removeById.
    virtual void save(const JSONNode& object) = 0;
    virtual std::vector<JSONNode> search(const std::string& column, const std::string& pattern, bool partial) = 0;
    virtual std::vector<JSONNode> find(const std::string& column, int64_t value, bool partial) = 0;
    // The first <limit> rows of find (not partial), in its order. This reads them all and
    // keeps those; a collection of links reads no further.
    virtual std::vector<JSONNode> findFirst(const std::string& column, int64_t value, size_t limit);
    virtual JSONNode fetch(int64_t id, bool partial) = 0;
    virtual void remove(const JSONNode& object) = 0;
    virtual void removeById(int64_t id) = 0;

protected:
    Database& database_;
};

// Still abstract, because save, fetch and removeById stay pure; only its subclasses can be built.
class SingleIdQueryCollection : public QueryCollection {
public:
    SingleIdQueryCollection(Database& database, std::string idColumn, std::string table,
                            std::vector<std::string> columns);
    std::vector<JSONNode> search(const std::string& column, const std::string& pattern, bool partial) override;
    std::vector<JSONNode> find(const std::string& column, int64_t value, bool partial) override;
    void remove(const JSONNode& object) override;

protected:
    // Protected helper for the subclasses; the id list is taken by value, so a caller can move its
    // list in.
    std::vector<JSONNode> fetchAll(std::vector<int64_t> ids, bool partial);
    std::string idColumn_;
    std::string table_;
    std::vector<std::string> columns_;
};

// The expansion ends at the closing brace with no semicolon, so every use must supply its own, as
// the lines below do; the constructor and the three overrides are only declared here.
#define PL_SINGLE_ID_COLLECTION(Name)                                   \
    class Name : public SingleIdQueryCollection {                       \
    public:                                                             \
        explicit Name(Database& database);                              \
        void save(const JSONNode& object) override;                     \
        JSONNode fetch(int64_t id, bool partial) override;              \
        void removeById(int64_t id) override;                           \
    }

PL_SINGLE_ID_COLLECTION(ArtistQueryCollection);
PL_SINGLE_ID_COLLECTION(LabelQueryCollection);
PL_SINGLE_ID_COLLECTION(ReleaseQueryCollection);
PL_SINGLE_ID_COLLECTION(SongQueryCollection);
PL_SINGLE_ID_COLLECTION(TagQueryCollection);
PL_SINGLE_ID_COLLECTION(UserQueryCollection);
PL_SINGLE_ID_COLLECTION(PlaylistQueryCollection);
PL_SINGLE_ID_COLLECTION(PlayEventQueryCollection);

// Pairs (user, item) of the tables user_<item>s; item is "artist", "label", "release" or "song".
class DualIdQueryCollection : public QueryCollection {
public:
    // Besides the database it takes just two strings, a and b, with no table name or column list;
    // all six pure operations are overridden here, so only findFirst comes from the base.
    DualIdQueryCollection(Database& database, const std::string& a, const std::string& b);
    void save(const JSONNode& object) override;
    std::vector<JSONNode> search(const std::string& column, const std::string& pattern, bool partial) override;
    std::vector<JSONNode> find(const std::string& column, int64_t value, bool partial) override;
    JSONNode fetch(int64_t id, bool partial) override;
    void remove(const JSONNode& object) override;
    void removeById(int64_t id) override;

private:
    std::string table_, first_, second_, saveText_, fetchText_, findPrefix_;
};

// Unlike the single-id macro, the constructor is defined inline and passes only the database up,
// so these classes carry no table or column state of their own; all seven operations are
// overridden.
#define PL_CONNECTOR_COLLECTION(Name)                                                                         \
    class Name : public QueryCollection {                                                                     \
    public:                                                                                                   \
        explicit Name(Database& database) : QueryCollection(database) {}                                     \
        void save(const JSONNode& object) override;                                                           \
        std::vector<JSONNode> search(const std::string& column, const std::string& pattern, bool partial) override; \
        std::vector<JSONNode> find(const std::string& column, int64_t value, bool partial) override;          \
        std::vector<JSONNode> findFirst(const std::string& column, int64_t value, size_t limit) override;     \
        JSONNode fetch(int64_t id, bool partial) override;                                                    \
        void remove(const JSONNode& object) override;                                                         \
        void removeById(int64_t id) override;                                                                 \
    }

PL_CONNECTOR_COLLECTION(PlaylistSongQueryCollection);
PL_CONNECTOR_COLLECTION(LockerQueryCollection);
PL_CONNECTOR_COLLECTION(UserPlaylistQueryCollection);

}  // namespace pl::ref::sql
