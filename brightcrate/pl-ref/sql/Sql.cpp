/*
 * Wraps SQLite's C interface. Database owns the connection and a map from statement text to
 * compiled statement, PreparedStatement owns one sqlite3_stmt with binding, stepping and typed
 * reads, and Transaction issues BEGIN or a savepoint through that statement cache. Failures are
 * read from the connection's last error and thrown as SQLError subtypes. A Database must outlive
 * every statement and transaction made on it, since both keep a pointer to it.
 */
#include "brightcrate/pl-ref/sql/Sql.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace pl::ref::sql {

namespace {

// For example, an unknown table gives "SQLite Error: no such table: x. Failed to execute '...'.".
// A null handle means the open could not allocate one at all.
std::string sqliteForm(sqlite3* db, const std::string& sentence) {
    const char* msg = db ? sqlite3_errmsg(db) : "out of memory";
    return std::string("SQLite Error: ") + (msg ? msg : "") + ". " + sentence;
}

int extendedCode(sqlite3* db) { return db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM; }

}  // namespace

// ---- Database ----

Database::Database(const std::string& path) {
    int rc = sqlite3_open(path.c_str(), &handle_);
    if (rc != SQLITE_OK) {
        // The code and message are read before sqlite3_close, since closing frees the handle they
        // come from. sqlite3_open leaves a handle even on most failures, and it must still be
        // closed.
        const int code = extendedCode(handle_);
        std::string message = sqliteForm(handle_, "Failed to create database.");
        sqlite3_close(handle_);
        handle_ = nullptr;
        PL_THROW(SQLError, code, message, "pl::ref::sql::Database::Database");
    }
    // Another connection's lock (a second connection of the cache, an outside tool) is waited
    // for instead of failing the statement at once.
    sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
}

Database::~Database() {
    // Cached statements are finalized first, because sqlite3_close refuses a connection that still
    // has unfinalized statements.
    statements_.clear();
    if (handle_) sqlite3_close(handle_);
    handle_ = nullptr;
}

// 32-bit FNV-1a: each byte is XORed in, then the value is multiplied by the FNV prime, wrapping
// mod 2^32. For example, "a" gives 0xE40C292C, and the empty text keeps the starting value.
uint32_t Database::hashText(std::string_view text) {
    uint32_t h = 0x811C9DC5u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x01000193u;
    }
    return h;
}

std::string Database::errorText() const { return handle_ ? sqlite3_errmsg(handle_) : ""; }
int Database::errorCode() const { return extendedCode(handle_); }

Database::Rows Database::execute(const std::string& sql) {
    Rows rows;
    // sqlite3_exec calls this once per result row of every statement, so the rows of all
    // statements land in one list; returning 0 lets it go on.
    auto collect = [](void* user, int n, char** values, char**) -> int {
        auto* out = static_cast<Rows*>(user);
        std::vector<std::string> row;
        row.reserve(size_t(n));
        for (int i = 0; i < n; ++i) row.emplace_back(values[i] ? values[i] : "");
        out->push_back(std::move(row));
        return 0;
    };
    char* error = nullptr;
    int rc = sqlite3_exec(handle_, sql.c_str(), collect, &rows, &error);
    // The message is freed unread because sqliteForm reads the same error from the handle.
    if (error) sqlite3_free(error);
    if (rc != SQLITE_OK)
        PL_THROW(ExecutionError, extendedCode(handle_), sqliteForm(handle_, "Failed to execute '" + sql + "'."),
                 "pl::ref::sql::Database::execute");
    return rows;
}

StatementLease Database::prepare(std::string_view sql) {
    // TextHash and std::equal_to<> are transparent, so the lookup uses the string_view as it is; a
    // std::string is built only when a text is first compiled.
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        auto made = std::make_unique<PreparedStatement>(*this, sql);
        it = statements_.emplace(std::string(sql), std::move(made)).first;
    }
    // The map keeps ownership and, being node-based, keeps this pointer valid as it grows. The
    // lease's deleter only resets the statement, so the statement lives until the Database is
    // destroyed.
    PreparedStatement* statement = it->second.get();
    return StatementLease(statement, [](PreparedStatement* s) { s->reset(); });
}

int32_t Database::queryInt(const std::string& sql) {
    Rows rows = execute(sql);
    // An empty result throws what std::stoi throws on bad input. stoi reads leading digits, so
    // "12abc" gives 12, and it throws std::out_of_range for a value beyond int.
    if (rows.empty() || rows.front().empty()) throw std::invalid_argument("invalid stoi argument");
    return std::stoi(rows.front().front());
}

// ---- PreparedStatement ----

PreparedStatement::PreparedStatement(Database& database, std::string_view sql) : database_(&database) {
    const char* tail = nullptr;
    // The length is passed, so sql need not end in a NUL. Only the first statement of the text is
    // compiled, and whatever follows at tail is ignored.
    int rc = sqlite3_prepare_v2(database.handle(), sql.data(), int(sql.size()), &handle_, &tail);
    if (rc != SQLITE_OK) {
        handle_ = nullptr;
        PL_THROW(PreparedStatementError, database.errorCode(),
                 sqliteForm(database.handle(), "Failed to prepare '" + std::string(sql) + "'."),
                 "pl::ref::sql::PreparedStatement::PreparedStatement");
    }
    // Text holding no statement, such as whitespace or a comment alone, prepares with SQLITE_OK
    // and a null handle.
    if (!handle_)
        PL_THROW(PreparedStatementError, 1, "Unknown failure preparing statement.",
                 "pl::ref::sql::PreparedStatement::PreparedStatement");
}

PreparedStatement::PreparedStatement(PreparedStatement&& other) noexcept
    : database_(other.database_), handle_(other.handle_) {
    // Nulling the source's handle leaves a single owner to finalize it.
    other.handle_ = nullptr;
}

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& other) noexcept {
    if (this != &other) {
        if (handle_) sqlite3_finalize(handle_);
        database_ = other.database_;
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

PreparedStatement::~PreparedStatement() {
    if (handle_) sqlite3_finalize(handle_);
}

void PreparedStatement::raise(const std::string& sentence, const char* function, int line) const {
    throw PreparedStatementError(database_->errorCode(), sqliteForm(database_->handle(), sentence), __FILE__, line,
                                 function);
}

// Expands to an unbraced if that reads index from the enclosing function, so it works only inside
// a bind whose parameter is named index.
#define PL_BIND_CHECK(call)                                                                                       \
    if ((call) != SQLITE_OK)                                                                                      \
    raise("Failed to bind value to column " + std::to_string(index) + ".", "pl::ref::sql::PreparedStatement::bind", \
          __LINE__)

void PreparedStatement::bind(int index, int32_t value) { PL_BIND_CHECK(sqlite3_bind_int(handle_, index, value)); }
void PreparedStatement::bind(int index, int64_t value) {
    PL_BIND_CHECK(sqlite3_bind_int64(handle_, index, sqlite3_int64(value)));
}
void PreparedStatement::bind(int index, double value) { PL_BIND_CHECK(sqlite3_bind_double(handle_, index, value)); }
void PreparedStatement::bind(int index, bool value) { PL_BIND_CHECK(sqlite3_bind_int(handle_, index, value ? 1 : 0)); }
// SQLITE_TRANSIENT makes SQLite copy the bytes, so value need not outlive the call.
void PreparedStatement::bind(int index, std::string_view value) {
    // A non-null pointer for the empty text, so it binds as '' and not as NULL.
    PL_BIND_CHECK(sqlite3_bind_text(handle_, index, value.empty() ? "" : value.data(), int(value.size()),
                                    SQLITE_TRANSIENT));
}

// Returns true only on SQLITE_ROW. On DONE the reset also clears the bindings, so the next step
// reruns the statement from the start with every parameter to be bound again; any other code
// throws through raise.
bool PreparedStatement::step() {
    int rc = sqlite3_step(handle_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        reset();
        return false;
    }
    raise("Failed to step through prepared statement.", "pl::ref::sql::PreparedStatement::step", __LINE__);
}

// A moved-from statement has no handle and is skipped. Clearing the bindings sets every parameter
// back to NULL.
void PreparedStatement::reset() {
    if (!handle_) return;
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
}

int PreparedStatement::columnCount() const { return sqlite3_column_count(handle_); }
bool PreparedStatement::isNull(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }

// Compares with the statement's column count, which is fixed by its SQL rather than by any row.
void PreparedStatement::checkColumnCount(int wanted) const {
    if (sqlite3_column_count(handle_) != wanted)
        PL_THROW(PreparedStatementError, 1, "Requested result set does not match query's result size.",
                 "pl::ref::sql::PreparedStatement::fetch");
}

template <> int32_t PreparedStatement::fetch<int32_t>(int column) const { return sqlite3_column_int(handle_, column); }
template <> int64_t PreparedStatement::fetch<int64_t>(int column) const {
    return int64_t(sqlite3_column_int64(handle_, column));
}
template <> double PreparedStatement::fetch<double>(int column) const { return sqlite3_column_double(handle_, column); }
template <> bool PreparedStatement::fetch<bool>(int column) const { return sqlite3_column_int(handle_, column) != 0; }
// NULL and empty text both read as an empty string. The length comes from sqlite3_column_bytes, so
// text holding NUL bytes reads back whole.
template <> std::string PreparedStatement::fetch<std::string>(int column) const {
    const int bytes = sqlite3_column_bytes(handle_, column);
    const unsigned char* text = sqlite3_column_text(handle_, column);
    if (!text || bytes <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(text), size_t(bytes));
}

// ---- Transaction ----

Transaction::~Transaction() {
    // Only a transaction that began and was neither committed nor rolled back is undone here.
    if (started_ && !resolved_) {
        try {
            rollback();
        } catch (...) {
            // May run while another error unwinds; the connection keeps SQLite's state.
        }
    }
}

// Cached like every statement: a batch of many small transactions compiles none of them again.
void Transaction::run(const char* sql) { database_->prepare(sql)->step(); }

// sqlite3_get_autocommit is non-zero when no transaction is open on the connection. Every nested
// level uses the same savepoint name, and SQLite's ROLLBACK TO and RELEASE act on the newest
// savepoint of that name, so nested levels resolve innermost first.
void Transaction::begin() {
    if (started_) PL_THROW(TransactionError, 1, "Transaction cannot begin twice.", "pl::ref::sql::Transaction::begin");
    try {
        // The outermost one is a plain transaction: every savepoint inside it is then a first
        // level one whose release lets SQLite reuse its statement journal from the start, so a
        // batch of many savepoints costs what one of them does, not their sum.
        outermost_ = sqlite3_get_autocommit(database_->handle()) != 0;
        run(outermost_ ? "BEGIN;" : "SAVEPOINT pl_save_point;");
    } catch (const SQLError& e) {
        PL_THROW(TransactionError, 2, "Failed to start transaction: " + e.getMessage(),
                 "pl::ref::sql::Transaction::begin");
    }
    // Set only after the start succeeded, so a failed begin leaves nothing for the destructor to
    // roll back.
    started_ = true;
}

void Transaction::commit() {
    if (!started_)
        PL_THROW(TransactionError, 3, "Transaction not started, can't commit.", "pl::ref::sql::Transaction::commit");
    if (resolved_)
        PL_THROW(TransactionError, 4, "Transaction already resolved, can't commit.",
                 "pl::ref::sql::Transaction::commit");
    try {
        run(outermost_ ? "COMMIT;" : "RELEASE SAVEPOINT pl_save_point;");
    } catch (const SQLError& e) {
        PL_THROW(TransactionError, 5, "Failed to commit transaction: " + e.getMessage(),
                 "pl::ref::sql::Transaction::commit");
    }
    // Stays false when COMMIT fails, so the destructor still attempts a rollback.
    resolved_ = true;
}

void Transaction::rollback() {
    if (!started_)
        PL_THROW(TransactionError, 6, "Transaction not started, can't roll back.",
                 "pl::ref::sql::Transaction::rollback");
    if (resolved_)
        PL_THROW(TransactionError, 7, "Transaction already resolved, can't roll back.",
                 "pl::ref::sql::Transaction::rollback");
    try {
        // ROLLBACK TO undoes the savepoint's work but keeps it on the stack, so a RELEASE follows
        // to remove it.
        if (outermost_) {
            run("ROLLBACK;");
        } else {
            run("ROLLBACK TO SAVEPOINT pl_save_point;");
            run("RELEASE SAVEPOINT pl_save_point;");
        }
    } catch (const SQLError& e) {
        PL_THROW(TransactionError, 8, "Failed to roll back transaction: " + e.getMessage(),
                 "pl::ref::sql::Transaction::rollback");
    }
    resolved_ = true;
}

}  // namespace pl::ref::sql
