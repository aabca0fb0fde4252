#pragma once
// The thin SQL layer under the streaming client's local cache: one SQLite connection with a
// cache of prepared statements keyed by their whole text, statements with ? parameters, and
// savepoint transactions. Every failure throws an error derived from pl::Error.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pl/PlError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pl::ref::sql {

PL_DECLARE_ERROR(SQLError, PL_ERROR_BASE, 0x0F100000u);
PL_DECLARE_ERROR(ExecutionError, SQLError, 0x0F110000u);
PL_DECLARE_ERROR(TransactionError, SQLError, 0x0F120000u);
PL_DECLARE_ERROR(PreparedStatementError, SQLError, 0x0F130000u);

class Database;

class PreparedStatement {
public:
    PreparedStatement(Database& database, std::string_view sql);
    PreparedStatement(PreparedStatement&& other) noexcept;
    PreparedStatement& operator=(PreparedStatement&& other) noexcept;
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;
    ~PreparedStatement();

    void bind(int index, int32_t value);
    void bind(int index, int64_t value);
    void bind(int index, double value);
    void bind(int index, bool value);
    void bind(int index, std::string_view value);
    void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
    void bind(int index, const char* value) { bind(index, std::string_view(value)); }

    // One step: true with a row to read; false at the end (the statement is reset and its
    // bindings cleared, ready for the next use).
    bool step();

    template <typename T>
    T fetch(int column) const;
    // Reads a whole row into a tuple whose size must equal the result's column count.
    template <typename... T>
    void fetch(std::tuple<T...>& row) const {
        checkColumnCount(int(sizeof...(T)));
        fetchInto(row, std::index_sequence_for<T...>{});
    }

    int columnCount() const;
    bool isNull(int column) const;
    void reset();
    sqlite3_stmt* handle() const { return handle_; }

private:
    void checkColumnCount(int wanted) const;
    template <typename Tuple, size_t... I>
    void fetchInto(Tuple& row, std::index_sequence<I...>) const {
        ((std::get<I>(row) = fetch<std::tuple_element_t<I, Tuple>>(int(I))), ...);
    }
    [[noreturn]] void raise(const std::string& sentence, const char* function, int line) const;

    Database* database_ = nullptr;
    sqlite3_stmt* handle_ = nullptr;
};

template <> int32_t PreparedStatement::fetch<int32_t>(int column) const;
template <> int64_t PreparedStatement::fetch<int64_t>(int column) const;
template <> double PreparedStatement::fetch<double>(int column) const;
template <> bool PreparedStatement::fetch<bool>(int column) const;
template <> std::string PreparedStatement::fetch<std::string>(int column) const;

// A lease on a cached statement: releasing the last copy resets the statement.
using StatementLease = std::shared_ptr<PreparedStatement>;

class Database {
public:
    // How long a statement waits for a lock another connection holds before it fails.
    static constexpr int kBusyTimeoutMs = 10000;

    // Opens (creating when missing) the SQLite file at <path>.
    explicit Database(const std::string& path);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    using Rows = std::vector<std::vector<std::string>>;
    // Runs every statement of <sql> in order; every result row of every statement, NULL as "".
    Rows execute(const std::string& sql);
    // The cached statement of this exact text, compiled on first use.
    StatementLease prepare(std::string_view sql);
    // The first column of the first row of <sql> as a base-10 integer (std::stoi's rules).
    int32_t queryInt(const std::string& sql);

    sqlite3* handle() const { return handle_; }
    // Statements compiled so far (one per distinct text).
    size_t statementCount() const { return statements_.size(); }
    // The 32-bit FNV-1a hash of a text; the cache uses it as its map's hash.
    static uint32_t hashText(std::string_view text);
    std::string errorText() const;
    int errorCode() const;

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return hashText(s); }
    };
    sqlite3* handle_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<PreparedStatement>, TextHash, std::equal_to<>> statements_;
};

// A transaction; those begun inside an open one are savepoints "pl_save_point" and nest.
class Transaction {
public:
    explicit Transaction(Database& database) : database_(&database) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void begin();
    void commit();
    void rollback();
    bool started() const { return started_; }
    bool resolved() const { return resolved_; }

private:
    void run(const char* sql);
    Database* database_;
    bool started_ = false;
    bool resolved_ = false;
    bool outermost_ = false;
};

}  // namespace pl::ref::sql
