// The cache's SQL layer over a temporary file.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "brightcrate/pl-ref/sql/Sql.h"
#include "support/TestSupport.h"

using namespace pl::ref::sql;

namespace {

// Each test gets its own TempDir and a Database on its test.db. Members are built in declaration
// order, so dir exists before db asks it for a path. SetUp then adds table t, whose columns a, b
// and c take integer, text and real values.
struct CacheSql : ::testing::Test {
    TempDir dir;
    Database db{dir.file("test.db")};
    void SetUp() override { db.execute("CREATE TABLE t (a INTEGER, b TEXT, c REAL);"); }
};

// Runs f and returns the caught E by value, so the test can check its codes, message and function.
// Any other std::exception is recorded as a failure and rethrown. If nothing is thrown, a failure
// is recorded and a logic_error ends the test, since there is no E to return.
template <typename E, typename F>
E expectThrow(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "other exception: " << other.what();
        throw;
    }
    ADD_FAILURE() << "no exception";
    throw std::logic_error("no exception");
}

}  // namespace

// A new file reports user_version 0. execute returns each row as strings, and queryInt converts
// the single cell. Text that is not a number throws invalid_argument. "99999999999" would fit in
// 64 bits, yet the test expects out_of_range.
TEST_F(CacheSql, UserVersionOfNewFileIsZero) {
    Database fresh(dir.file("fresh.db"));
    auto rows = fresh.execute("PRAGMA user_version");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], std::vector<std::string>{"0"});
    EXPECT_EQ(fresh.queryInt("PRAGMA user_version"), 0);
    EXPECT_THROW(fresh.queryInt("SELECT 'x'"), std::invalid_argument);
    EXPECT_THROW(fresh.queryInt("SELECT '99999999999'"), std::out_of_range);
}

// The script runs statement by statement with no surrounding transaction. The third statement
// fails on the missing table, so the first two stay committed, the fourth never runs, and the
// count is 2.
TEST_F(CacheSql, ScriptFailingAtThirdStatementKeepsTheFirstTwo) {
    const std::string script = "INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2); INSERT INTO nope VALUES (3);"
                               " INSERT INTO t (a) VALUES (4);";
    // The error carries a class code, the SQLite result code, a message with SQLite's text and the
    // whole script, and the throwing function's name.
    auto e = expectThrow<ExecutionError>([&] { db.execute(script); });
    EXPECT_EQ(e.getClassCode(), 0x0F110000u);
    EXPECT_EQ(e.getInstanceCode(), SQLITE_ERROR);
    EXPECT_NE(e.getMessage().find("SQLite Error: no such table: nope. Failed to execute '" + script + "'."),
              std::string::npos)
        << e.getMessage();
    EXPECT_EQ(e.getFunction(), "pl::ref::sql::Database::execute");
    EXPECT_EQ(db.queryInt("SELECT count(*) FROM t"), 2);
    // Every error is a pl::Error.
    EXPECT_THROW(db.execute("nonsense"), pl::Error);
}

// NULL reads as an empty cell from execute. Through fetch it reads as "", 0, false or 0.0,
// depending on the requested type.
TEST_F(CacheSql, NullReadsAsEmptyZeroFalse) {
    db.execute("INSERT INTO t VALUES (NULL, NULL, NULL);");
    auto rows = db.execute("SELECT a, b FROM t");
    EXPECT_EQ(rows[0], (std::vector<std::string>{"", ""}));
    auto st = db.prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(st->step());
    EXPECT_EQ(st->fetch<std::string>(1), "");
    EXPECT_EQ(st->fetch<int64_t>(0), 0);
    EXPECT_EQ(st->fetch<int32_t>(0), 0);
    EXPECT_FALSE(st->fetch<bool>(0));
    EXPECT_EQ(st->fetch<double>(2), 0.0);
}

// 1 << 40 is 1099511627776, beyond 32 bits, so this checks 64-bit binding. "x\0y" is three bytes
// and comes back whole, so the bound length is the string's size, not where the first NUL falls.
TEST_F(CacheSql, TextsBindWithTheirLengthAndNulBytes) {
    auto ins = db.prepare("INSERT INTO t (a, b, c) VALUES (?, ?, ?)");
    std::string withNul("x\0y", 3);
    ins->bind(1, int64_t(1) << 40);
    ins->bind(2, withNul);
    ins->bind(3, 2.5);
    // An INSERT yields no row, so step reports false.
    EXPECT_FALSE(ins->step());
    ins.reset();
    auto st = db.prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(st->step());
    EXPECT_EQ(st->fetch<int64_t>(0), int64_t(1) << 40);
    EXPECT_EQ(st->fetch<std::string>(1), withNul);
    EXPECT_EQ(st->fetch<double>(2), 2.5);
}

// Statements are cached by text: two leases of one text share one compiled statement. Releasing a
// lease part way through its rows resets the statement. With no binding the parameter is NULL, and
// "a >= NULL" is never true, so the next lease sees no rows.
TEST_F(CacheSql, OneCompilePerTextAndLeasesReset) {
    db.execute("INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2); INSERT INTO t (a) VALUES (3);");
    const std::string text = "SELECT a FROM t WHERE a >= ? ORDER BY a";
    {
        auto first = db.prepare(text);
        auto second = db.prepare(text);
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(db.statementCount(), 1u);
        // With 2 bound, rows 2 and 3 match, so the first row is 2.
        first->bind(1, int64_t(2));
        ASSERT_TRUE(first->step());
        EXPECT_EQ(first->fetch<int64_t>(0), 2);
    }
    // Released mid-rows: the next lease starts from the first row with no bindings (NULL: no rows).
    {
        auto again = db.prepare(text);
        EXPECT_EQ(db.statementCount(), 1u);
        EXPECT_FALSE(again->step());
        // With 1 bound, all three rows match, in the order 1, 2, 3, so three steps succeed.
        again->bind(1, int64_t(1));
        ASSERT_TRUE(again->step());
        EXPECT_EQ(again->fetch<int64_t>(0), 1);
        ASSERT_TRUE(again->step());
        ASSERT_TRUE(again->step());
        // The end resets and clears: stepping again runs from the start with no bindings.
        EXPECT_FALSE(again->step());
        EXPECT_FALSE(again->step());
    }
}

// SQLite numbers parameters from 1. With a single "?", both 0 and 2 are out of range and give
// SQLITE_RANGE.
TEST_F(CacheSql, BindingOutOfRangeThrowsSqliteRangeCode) {
    auto st = db.prepare("SELECT a FROM t WHERE a = ?");
    for (int index : {0, 2}) {
        auto e = expectThrow<PreparedStatementError>([&] { st->bind(index, int64_t(1)); });
        EXPECT_EQ(e.getInstanceCode(), SQLITE_RANGE) << index;
        EXPECT_NE(e.getMessage().find("Failed to bind value to column " + std::to_string(index) + "."),
                  std::string::npos);
        EXPECT_EQ(e.getFunction(), "pl::ref::sql::PreparedStatement::bind");
        EXPECT_EQ(e.getClassCode(), 0x0F130000u);
    }
}

TEST_F(CacheSql, CommentOnlyTextAndWrongTupleWidthThrowCodeOne) {
    // Building a PreparedStatement directly skips the cache. A comment-only text compiles to no
    // statement, which is reported as code 1 with a generic message.
    auto e = expectThrow<PreparedStatementError>([&] { PreparedStatement(db, "-- only a comment"); });
    EXPECT_EQ(e.getInstanceCode(), 1);
    EXPECT_EQ(e.getMessage(), "Unknown failure preparing statement.");
    EXPECT_THROW(db.prepare("   "), PreparedStatementError);
    // A failed prepare leaves nothing in the cache.
    EXPECT_EQ(db.statementCount(), 0u);
    auto bad = expectThrow<PreparedStatementError>([&] { db.prepare("SELEC nothing"); });
    EXPECT_EQ(bad.getInstanceCode(), SQLITE_ERROR);
    EXPECT_NE(bad.getMessage().find("Failed to prepare 'SELEC nothing'."), std::string::npos);

    db.execute("INSERT INTO t VALUES (1, 'x', 1.5);");
    auto st = db.prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(st->step());
    // fetch into a tuple checks the tuple's width against the result's column count: 4 against 3
    // fails with code 1. The three-element tuple is filled in column order.
    std::tuple<int64_t, std::string, std::string, std::string> four;
    auto wide = expectThrow<PreparedStatementError>([&] { st->fetch(four); });
    EXPECT_EQ(wide.getInstanceCode(), 1);
    EXPECT_EQ(wide.getMessage(), "Requested result set does not match query's result size.");
    std::tuple<int64_t, std::string, double> three;
    st->fetch(three);
    EXPECT_EQ(three, std::make_tuple(int64_t(1), std::string("x"), 1.5));
}

// A duplicate primary key fails at step. The error keeps SQLite's extended code
// SQLITE_CONSTRAINT_PRIMARYKEY rather than plain SQLITE_CONSTRAINT.
TEST_F(CacheSql, StepFailureThrows) {
    db.execute("CREATE TABLE u (k INTEGER PRIMARY KEY);INSERT INTO u VALUES (1);");
    auto st = db.prepare("INSERT INTO u VALUES (?)");
    st->bind(1, int64_t(1));
    auto e = expectThrow<PreparedStatementError>([&] { st->step(); });
    EXPECT_EQ(e.getInstanceCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_NE(e.getMessage().find("Failed to step through prepared statement."), std::string::npos);
}

// Each case misuses a fresh Transaction, and the instance code depends on the state it finds.
// Commit after a rollback and a second commit both give 4.
TEST_F(CacheSql, TransactionStateCodes) {
    struct Case {
        const char* name;
        int code;
        void (*run)(Transaction&);
    };
    const Case cases[] = {
        {"begin twice", 1, [](Transaction& t) { t.begin(); t.begin(); }},
        {"commit unstarted", 3, [](Transaction& t) { t.commit(); }},
        {"commit after rollback", 4, [](Transaction& t) { t.begin(); t.rollback(); t.commit(); }},
        {"commit twice", 4, [](Transaction& t) { t.begin(); t.commit(); t.commit(); }},
        {"rollback unstarted", 6, [](Transaction& t) { t.rollback(); }},
        {"rollback after commit", 7, [](Transaction& t) { t.begin(); t.commit(); t.rollback(); }},
    };
    for (const auto& c : cases) {
        // Each Transaction is destroyed at the end of its iteration, so no case leaves a savepoint
        // open for the next.
        Transaction t(db);
        auto e = expectThrow<TransactionError>([&] { c.run(t); });
        EXPECT_EQ(e.getInstanceCode(), c.code) << c.name;
        EXPECT_EQ(e.getClassCode(), 0x0F120000u);
    }
    // A begin refused on a started transaction leaves its savepoint open and working.
    Transaction t(db);
    // The refused second begin leaves the first savepoint open. The rollback still undoes the
    // insert of 7, and autocommit returns, so no transaction stays open.
    t.begin();
    db.execute("INSERT INTO t (a) VALUES (7);");
    EXPECT_THROW(t.begin(), TransactionError);
    t.rollback();
    EXPECT_EQ(db.queryInt("SELECT count(*) FROM t"), 0);
    EXPECT_TRUE(sqlite3_get_autocommit(db.handle()));
}

// Leaving scope after begin without a commit rolls back, so the count is 0. A Transaction that
// never began is destroyed without error. Nested inner transactions roll back or commit only
// within the outer one; autocommit stays off until the outer commit, after which rows 1 and 3
// remain.
TEST_F(CacheSql, DestructorRollsBackAndNestedSavepoints) {
    {
        Transaction t(db);
        t.begin();
        db.execute("INSERT INTO t (a) VALUES (1);");
    }
    EXPECT_EQ(db.queryInt("SELECT count(*) FROM t"), 0);
    { Transaction never(db); }
    {
        Transaction outer(db);
        outer.begin();
        db.execute("INSERT INTO t (a) VALUES (1);");
        {
            Transaction inner(db);
            inner.begin();
            db.execute("INSERT INTO t (a) VALUES (2);");
            inner.rollback();
        }
        {
            Transaction inner(db);
            inner.begin();
            db.execute("INSERT INTO t (a) VALUES (3);");
            inner.commit();
        }
        EXPECT_FALSE(sqlite3_get_autocommit(db.handle()));
        outer.commit();
    }
    EXPECT_TRUE(sqlite3_get_autocommit(db.handle()));
    EXPECT_EQ(db.execute("SELECT a FROM t ORDER BY a"), (Database::Rows{{"1"}, {"3"}}));
}

// The cache looks statements up by a 32-bit text hash. By the birthday bound, about 77,000
// distinct texts give even odds of a repeat, so a collision is almost sure within 2,000,000 tries.
TEST_F(CacheSql, TextsWithOneHashGetTwoStatements) {
    // Find two different texts with one FNV-1a hash.
    std::unordered_map<uint32_t, int> seen;
    int a = -1, b = -1;
    for (int i = 0; i < 2000000 && a < 0; ++i) {
        auto [it, fresh] = seen.emplace(Database::hashText("SELECT " + std::to_string(i)), i);
        if (!fresh) {
            a = it->second;
            b = i;
        }
    }
    ASSERT_GE(a, 0);
    const std::string ta = "SELECT " + std::to_string(a), tb = "SELECT " + std::to_string(b);
    ASSERT_EQ(Database::hashText(ta), Database::hashText(tb));
    // Two texts with one hash must still get separate statements, each returning its own number,
    // so the cache does not go by the hash alone.
    auto la = db.prepare(ta);
    auto lb = db.prepare(tb);
    EXPECT_NE(la.get(), lb.get());
    EXPECT_EQ(db.statementCount(), 2u);
    ASSERT_TRUE(la->step());
    ASSERT_TRUE(lb->step());
    EXPECT_EQ(la->fetch<int64_t>(0), a);
    EXPECT_EQ(lb->fetch<int64_t>(0), b);
}

TEST_F(CacheSql, OpenFailureThrowsSqlError) {
    // Opening a file in a folder that does not exist fails in the constructor and is reported as
    // SQLError.
    auto e = expectThrow<SQLError>([&] { Database bad(dir.file("missing/folder/x.db")); });
    EXPECT_EQ(e.getFunction(), "pl::ref::sql::Database::Database");
    EXPECT_NE(e.getMessage().find("Failed to create database."), std::string::npos);
}

// A moment's lock held by another connection (another instance, a backup tool) makes a
// statement wait for it instead of failing at once.
TEST_F(CacheSql, AnotherConnectionsShortLockIsWaitedFor) {
    // A raw SQLite connection on the same file, outside Database. Its exclusive transaction blocks
    // db's write until the COMMIT.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("test.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO t (a) VALUES (1);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::atomic<bool> letGo{false};
    // letGo is set before the COMMIT. If execute returned without waiting, letGo would still be
    // false.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        letGo = true;
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    // This passes only if Database waits out a busy lock that lasts at least the 300 ms the thread
    // sleeps.
    EXPECT_NO_THROW(db.execute("INSERT INTO t (a) VALUES (2);"));
    // The insert went through once the other connection let go, after its row.
    EXPECT_TRUE(letGo.load());
    release.join();
    sqlite3_close(other);
    // Ordering by rowid shows the other connection's row landed first.
    EXPECT_EQ(db.execute("SELECT a FROM t ORDER BY rowid"), (Database::Rows{{"1"}, {"2"}}));
}
