#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sorvel::library::detail
{

/** What a migration step receives: exec runs every statement of one SQL text
    on the connection that holds the runner's open write transaction. An
    SQLite error throws the SQLite wrapper's exception (with its result code). */
struct MigrationTxn
{
    std::function<void (const char* sql)> exec;
};

/** One numbered schema step. Lists are in strictly increasing version order;
    a step never begins, commits or rolls back a transaction itself and
    reports failure only by throwing. */
struct Migration
{
    int version = 0;
    std::string name;
    std::function<void (MigrationTxn&)> apply;
};

/** The program's own steps 1 to 16, built once (thread-safe) and kept for the
    life of the process. The version of the last element is the newest schema
    version this build knows. */
const std::vector<Migration>& allMigrations();

/** The version of the last step of allMigrations(). */
int newestSchemaVersion();

} // namespace sorvel::library::detail
