#pragma once
// The local cache's three files on one connection: user.db as main, content.db attached as
// "content", storage.db as "storage"; their creation and migration at every open.
#include <memory>
#include <string>

#include "brightcrate/pl-ref/sql/Sql.h"

namespace pl::ref::sql {

struct CachePaths {
    std::string user;
    std::string content;
    std::string storage;
};

// Current schema versions (SQLite's user_version of each file).
constexpr int kContentVersion = 3;
constexpr int kStorageVersion = 1;
constexpr int kUserVersion = 3;

// Creates a missing file empty with mode 0600, tightens an existing one to 0600 (user.db holds
// every user's refresh token; SQLite's journals take the file's mode).
void makePrivateFile(const std::string& path);
// Opens user.db and attaches the other two (each file made private first). No schema work.
std::unique_ptr<Database> attachCache(const CachePaths& paths);
// Creates or migrates the three schemas in one transaction, then compacts each file of which
// a quarter or more of the pages are free.
void runSchemaProcedure(Database& database, const CachePaths& paths);
// attachCache followed by runSchemaProcedure.
std::unique_ptr<Database> openCache(const CachePaths& paths);

// The scripts (exposed for tests).
const std::string& contentCreationScript();
const std::string& storageCreationScript();
const std::string& userCreationScript();

}  // namespace pl::ref::sql
