#pragma once

// Private state of LibraryDatabase, shared by the files that implement it
// (open sequence, statements and transactions, roots). Not a public header.

#include <sorvel_core/library/LibraryDatabase.h>
#include <sorvel_core/platform/Files.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sorvel::library
{

/** Finalizes a raw statement on every way out. */
struct StatementGuard
{
    sqlite3_stmt* stmt = nullptr;
    ~StatementGuard() { if (stmt != nullptr) sqlite3_finalize (stmt); }
};

/** A plain mutex that refuses re-entry by the thread that holds it (a callback
    calling back into its own handle) with an exception instead of deadlocking. */
class HandleMutex
{
public:
    void lock()
    {
        if (owner.load() == std::this_thread::get_id())
            throw std::logic_error ("LibraryDatabase: re-entrant call on the same handle from inside one of its callbacks");
        mutex.lock();
        owner.store (std::this_thread::get_id());
    }

    void unlock()
    {
        owner.store (std::thread::id());
        mutex.unlock();
    }

private:
    std::mutex mutex;
    std::atomic<std::thread::id> owner { std::thread::id() };
};

struct LibraryDatabase::Impl
{
    explicit Impl (const juce::File& file) : dbFile (file) {}

    juce::File dbFile;
    std::unique_ptr<SQLite::Database> db;
    HandleMutex mutex;
    std::atomic<bool> open { false };
    std::atomic<bool> recoveredOnOpen { false };
    std::atomic<bool> readOnly { false };
    std::atomic<bool> schemaNewerThanBinary { false };
    std::atomic<juce::int32> busyRetries { 0 };
    juce::int32 openedUserVersion = -1;
    bool inWriteTransaction = false;

    // Open sequence (mutex held).
    bool configureConnection (bool allowCreate);
    bool runQuickCheck();
    int readUserVersion();
    void runPendingMigrations (const std::vector<detail::Migration>& migrations);
    void createPreMigrationBackup (int currentVersion);
    std::vector<juce::File> listBackups (bool newestFirst) const;
    bool isOnNetworkFilesystem() const;
    static bool acquireOpenLock (platform::OsAdvisoryLock& lock, const juce::File& lockFile, juce::String& error);
    juce::Result openReadWriteLocked (const std::vector<detail::Migration>& migrations);

    // Roots (mutex held).
    juce::Result mirrorRootsToSidecar();

    juce::File sibling (const juce::String& suffix) const { return dbFile.getSiblingFile (dbFile.getFileName() + suffix); }
};

//==============================================================================
// Helpers shared by the implementation files.

inline constexpr const char* kDbComponent = "LibraryDatabase";
inline constexpr const char* kNotOpen = "not open";
inline constexpr const char* kReadOnlyRefusal = "read-only handle (openReadOnly): write methods are unavailable";

/** SQLite's message of a failed call of its own functions, in the library's form. */
inline juce::String sqliteErrorForm (sqlite3* handle)
{
    return juce::String::fromUTF8 (sqlite3_errmsg (handle)) + " [ext=" + juce::String (sqlite3_extended_errcode (handle)) + "]";
}

/** A wrapper exception in the library's form. */
inline juce::String exceptionForm (const SQLite::Exception& e)
{
    return juce::String::fromUTF8 (e.what()) + " [ext=" + juce::String (e.getExtendedErrorCode()) + "]";
}

inline bool isBusyCode (int resultCode) noexcept { return (resultCode & 0xff) == SQLITE_BUSY; }

/** A positive decimal from the environment, read on every call; anything else gives the default. */
int positiveEnvMillis (const char* name, int defaultValue);

/** Busy timeout of every connection (SORVEL_LIBRARY_BUSY_TIMEOUT_MS, default 5000). */
inline int busyTimeoutMs() { return positiveEnvMillis ("SORVEL_LIBRARY_BUSY_TIMEOUT_MS", 5000); }

/** Wait between attempts on the start-up lock and read-only retries (SORVEL_OPENLOCK_RETRY_MS, default 250). */
inline int openLockRetryMs() { return positiveEnvMillis ("SORVEL_OPENLOCK_RETRY_MS", 250); }

/** The wait before a whole-unit BUSY retry: 50 ms plus 0 to 200 ms, uniform. */
void sleepBeforeBusyRetry();

/** The whole-unit BUSY retry limit. */
inline constexpr int kMaxBusyRetries = 3;

} // namespace sorvel::library
