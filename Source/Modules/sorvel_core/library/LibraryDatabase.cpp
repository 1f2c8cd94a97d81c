#include "private/LibraryDatabaseImpl.h"
#include "LibraryLog.h"
#include <filesystem>

namespace sorvel::library
{

//==============================================================================
// Shared helpers

int positiveEnvMillis (const char* name, int defaultValue)
{
    const auto text = juce::SystemStats::getEnvironmentVariable (name, {}).trim();
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return defaultValue;

    const auto value = text.getLargeIntValue();
    return (value > 0 && value <= std::numeric_limits<int>::max()) ? (int) value : defaultValue;
}

void sleepBeforeBusyRetry()
{
    juce::Thread::sleep (50 + juce::Random::getSystemRandom().nextInt (201));
}

namespace
{
/** Moves a file over another in one step (the target, when present, is replaced). */
bool renameReplacing (const juce::File& from, const juce::File& to)
{
    std::error_code ec;
    std::filesystem::rename (from.getFullPathName().toStdString(), to.getFullPathName().toStdString(), ec);
    return ! ec;
}

/** Moves a file to wanted, or to wanted.1, wanted.2, ... when that name is
    taken; never replaces a file. The new name is made as a hard link, which
    fails when the name exists, then the old name goes. Where hard links are
    not supported, a rename to a name not seen to exist. Empty on failure. */
juce::File moveToUnusedName (const juce::File& from, const juce::File& wanted)
{
    const auto source = std::filesystem::path (from.getFullPathName().toStdString());
    for (int n = 0; n < 1000; ++n)
    {
        const auto candidate = n == 0 ? wanted : wanted.getSiblingFile (wanted.getFileName() + "." + juce::String (n));
        std::error_code ec;
        std::filesystem::create_hard_link (source, candidate.getFullPathName().toStdString(), ec);
        if (! ec)
        {
            std::filesystem::remove (source, ec);
            return candidate;
        }

        if (ec == std::errc::file_exists || candidate.exists())
            continue;

        return renameReplacing (from, candidate) ? candidate : juce::File();
    }

    return {};
}

bool isDamageCode (int resultCode) noexcept
{
    const auto primary = resultCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool isBusyOrLockedCode (int resultCode) noexcept
{
    const auto primary = resultCode & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

enum class Verdict { intact, damaged };
} // namespace

//==============================================================================
// Construction, state

LibraryDatabase::LibraryDatabase (const juce::File& databaseFile)
    : impl (std::make_unique<Impl> (databaseFile))
{
}

LibraryDatabase::~LibraryDatabase()
{
    if (impl->db != nullptr && ! impl->readOnly.load())
    {
        try { impl->db->exec ("PRAGMA wal_checkpoint(TRUNCATE)"); }
        catch (...) {}
    }

    impl.reset();
}

const juce::File& LibraryDatabase::getDatabaseFile() const noexcept { return impl->dbFile; }

bool LibraryDatabase::isOpen() const noexcept                  { return impl->open.load(); }
bool LibraryDatabase::isReadOnly() const noexcept              { return impl->open.load() && impl->readOnly.load(); }
bool LibraryDatabase::wasRecoveredOnOpen() const noexcept      { return impl->recoveredOnOpen.load(); }
bool LibraryDatabase::isSchemaNewerThanBinary() const noexcept { return impl->schemaNewerThanBinary.load(); }
int LibraryDatabase::busyRetryCount() const noexcept           { return impl->busyRetries.load(); }

//==============================================================================
// Connection, checks, backups

bool LibraryDatabase::Impl::configureConnection (bool allowCreate)
{
    const int flags = allowCreate ? (SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) : SQLite::OPEN_READWRITE;

    // The busy timeout goes on first: a second process that holds the file
    // must make these statements wait, never look like damage.
    db.reset();
    db = std::make_unique<SQLite::Database> (dbFile.getFullPathName().toStdString(), flags, busyTimeoutMs());

    db->exec ("PRAGMA journal_mode = WAL");
    db->exec ("PRAGMA synchronous = NORMAL");
    db->exec ("PRAGMA foreign_keys = ON");
    db->exec ("PRAGMA temp_store = MEMORY");
    db->exec ("PRAGMA mmap_size = 1073741824");
    db->exec ("PRAGMA cache_size = -65536");

    return runQuickCheck();
}

bool LibraryDatabase::Impl::runQuickCheck()
{
    SQLite::Statement check (*db, "PRAGMA quick_check");
    if (! check.executeStep())
        return false;

    return check.getColumn (0).getString() == "ok";
}

int LibraryDatabase::Impl::readUserVersion()
{
    SQLite::Statement q (*db, "PRAGMA user_version");
    if (! q.executeStep())
        return -1;

    return q.getColumn (0).getInt();
}

std::vector<juce::File> LibraryDatabase::Impl::listBackups (bool newestFirst) const
{
    const auto prefix = dbFile.getFileName() + ".bak.v";
    std::vector<std::pair<juce::int64, juce::File>> found;

    for (const auto& entry : juce::RangedDirectoryIterator (dbFile.getParentDirectory(), false, "*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        if (! name.startsWith (prefix))
            continue;

        const auto versionText = name.substring (prefix.length());
        if (versionText.isEmpty() || ! versionText.containsOnly ("0123456789") || versionText.length() > 18)
            continue;

        found.emplace_back (versionText.getLargeIntValue(), entry.getFile());
    }

    std::sort (found.begin(), found.end(), [newestFirst] (const auto& a, const auto& b)
    {
        return newestFirst ? a.first > b.first : a.first < b.first;
    });

    std::vector<juce::File> files;
    for (auto& f : found)
        files.push_back (f.second);
    return files;
}

void LibraryDatabase::Impl::createPreMigrationBackup (int currentVersion)
{
    db->exec ("PRAGMA wal_checkpoint(TRUNCATE)");

    const auto backup = sibling (".bak.v" + juce::String (currentVersion));
    const auto temp = backup.getSiblingFile (backup.getFileName() + ".tmp");

    temp.deleteFile();
    if (! dbFile.copyFileTo (temp))
    {
        throttledErrorLog (kDbComponent, "backup-copy-failed",
                           "pre-migration backup copy failed: " + dbFile.getFileName() + " -> " + temp.getFileName());
        throw std::runtime_error ("pre-migration backup failed: copy to temp");
    }

    if (! renameReplacing (temp, backup))
    {
        temp.deleteFile();
        throttledErrorLog (kDbComponent, "backup-rename-failed",
                           "pre-migration backup rename failed: " + temp.getFileName() + " -> " + backup.getFileName());
        throw std::runtime_error ("pre-migration backup failed: rename temp to backup");
    }

    auto backups = listBackups (false);
    while (backups.size() > 2)
    {
        backups.front().deleteFile();
        backups.erase (backups.begin());
    }
}

void LibraryDatabase::Impl::runPendingMigrations (const std::vector<detail::Migration>& migrations)
{
    const int fileVersion = readUserVersion();
    bool backupTaken = false;

    for (const auto& step : migrations)
    {
        if (step.version <= fileVersion)
            continue;

        if (! backupTaken)
        {
            if (dbFile.existsAsFile())
                createPreMigrationBackup (fileVersion);
            backupTaken = true;
        }

        for (int attempt = 0;; ++attempt)
        {
            try
            {
                SQLite::Transaction txn (*db, SQLite::TransactionBehavior::IMMEDIATE);
                detail::MigrationTxn migrationTxn { [this] (const char* sql) { db->exec (sql); } };
                if (step.apply)
                    step.apply (migrationTxn);
                db->exec ("PRAGMA user_version = " + std::to_string (step.version));
                txn.commit();
                libraryInfoLog (kDbComponent, "migrated to v" + juce::String (step.version));
                break;
            }
            catch (const SQLite::Exception& e)
            {
                if (! isBusyCode (e.getErrorCode()) || attempt == kMaxBusyRetries)
                    throw;

                ++busyRetries;
                libraryInfoLog (kDbComponent, "busy retry " + juce::String (attempt + 1) + "/3 (migration v"
                                                  + juce::String (step.version) + ", whole-unit, BEGIN IMMEDIATE rolled back)");
                sleepBeforeBusyRetry();
            }
        }
    }
}

//==============================================================================
// Read-write open

juce::Result LibraryDatabase::open()
{
    return open (detail::allMigrations());
}

juce::Result LibraryDatabase::open (const std::vector<detail::Migration>& migrations)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    return impl->openReadWriteLocked (migrations);
}

juce::Result LibraryDatabase::Impl::openReadWriteLocked (const std::vector<detail::Migration>& migrations)
{
    if (open.load() && readOnly.load())
        return juce::Result::fail ("already open read-only; close first");

    if (isOnNetworkFilesystem())
        return juce::Result::fail ("policy: library.db on a network filesystem is not supported (the library database is local-only) - network shares are indexed into a local library");

    dbFile.getParentDirectory().createDirectory();

    platform::OsAdvisoryLock startupLock;
    juce::String lockError;
    if (! acquireOpenLock (startupLock, sibling (".openlock"), lockError))
        return juce::Result::fail (lockError);

    // From here every way out releases the start-up lock (startupLock's destructor).
    try
    {
        // A connection that cannot be set up because the file is damaged is
        // the only reason to move the file aside. Busy or locked (another
        // process holds it) is waited for by the busy timeout, retried as a
        // whole and then reported; any other failure (permissions, I/O, a
        // full disk) is reported. In both cases the user's file stays put.
        auto checkedConfigure = [this] (bool allowCreate)
        {
            for (int attempt = 0;; ++attempt)
            {
                try
                {
                    return configureConnection (allowCreate) ? Verdict::intact : Verdict::damaged;
                }
                catch (const SQLite::Exception& e)
                {
                    if (isDamageCode (e.getErrorCode()) || isDamageCode (e.getExtendedErrorCode()))
                        return Verdict::damaged;

                    if (! isBusyOrLockedCode (e.getErrorCode()) || attempt == kMaxBusyRetries)
                        throw;

                    db.reset();
                    ++busyRetries;
                    libraryInfoLog (kDbComponent, "busy retry " + juce::String (attempt + 1)
                                                      + "/3 (open: connection settings, whole-unit)");
                    sleepBeforeBusyRetry();
                }
            }
        };

        if (checkedConfigure (true) == Verdict::intact)
        {
            open = true;
            runPendingMigrations (migrations);
            return juce::Result::ok();
        }

        db.reset();
        open = false;
        // Two damaged opens in the same second keep both copies.
        const auto wanted = sibling (".corrupt." + juce::String (juce::Time::currentTimeMillis() / 1000));
        auto quarantine = wanted;

        if (dbFile.existsAsFile() && (quarantine = moveToUnusedName (dbFile, wanted)) == juce::File())
        {
            throttledErrorLog (kDbComponent, "quarantine-failed",
                               "library.db failed quick_check and could not be quarantined to " + wanted.getFileName());
            return juce::Result::fail (juce::String::fromUTF8 ("library.db failed quick_check and could not be quarantined \xe2\x80\x94 refusing to touch it"));
        }

        throttledErrorLog (kDbComponent, "corrupt-on-open",
                           juce::String::fromUTF8 ("library.db failed quick_check/open \xe2\x80\x94 quarantined to ") + quarantine.getFileName());

        const auto wal = sibling ("-wal");
        const auto shm = sibling ("-shm");
        juce::File restored;

        for (const auto& backup : listBackups (true))
        {
            wal.deleteFile();
            shm.deleteFile();

            bool intact = false;
            if (! backup.copyFileTo (dbFile))
            {
                throttledErrorLog (kDbComponent, "restore-copy-failed",
                                   "restore copy failed: " + backup.getFileName() + juce::String::fromUTF8 (" \xe2\x80\x94 trying next candidate"));
            }
            else
            {
                try { intact = configureConnection (false); }
                catch (const SQLite::Exception&) { intact = false; }
            }

            if (intact)
            {
                restored = backup;
                break;
            }

            db.reset();
            dbFile.deleteFile();
            wal.deleteFile();
            shm.deleteFile();
        }

        if (restored == juce::File())
        {
            wal.deleteFile();
            shm.deleteFile();
            if (! configureConnection (true))
                return juce::Result::fail ("library.db unrecoverable (fresh create also failed quick_check)");
        }

        recoveredOnOpen = true;
        open = true;
        libraryInfoLog (kDbComponent, restored != juce::File()
                                          ? "recovered: restored from backup " + restored.getFileName()
                                          : juce::String ("recovered: recreated fresh library.db (no usable backup)"));
        runPendingMigrations (migrations);
        return juce::Result::ok();
    }
    catch (const SQLite::Exception& e)
    {
        open = false;
        throttledErrorLog (kDbComponent, "open-failed",
                           "open failed: " + juce::String::fromUTF8 (e.what()) + " (ext err " + juce::String (e.getExtendedErrorCode()) + ")");

        if (isBusyOrLockedCode (e.getErrorCode()))
            return juce::Result::fail ("LibraryDatabase::open: library.db is busy or locked by another process and was left in place: "
                                       + exceptionForm (e));

        return juce::Result::fail ("LibraryDatabase::open: " + exceptionForm (e));
    }
    catch (const std::exception& e)
    {
        open = false;
        return juce::Result::fail ("LibraryDatabase::open: " + juce::String::fromUTF8 (e.what()));
    }
}

//==============================================================================
// Read-only open

juce::Result LibraryDatabase::openReadOnly()
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    auto& s = *impl;

    if (s.open.load())
        return juce::Result::fail ("already open; close first");

    if (s.isOnNetworkFilesystem())
        return juce::Result::fail ("policy: library.db on a network filesystem is not supported (the library database is local-only)");

    if (! s.dbFile.existsAsFile())
        return juce::Result::fail ("library.db not found (read-only open never creates)");

    const int retryDelay = openLockRetryMs();
    constexpr int maxTransientRetries = 10;

    for (int attempt = 0;; ++attempt)
    {
        try
        {
            s.db = std::make_unique<SQLite::Database> (s.dbFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY, busyTimeoutMs());
            s.db->exec ("PRAGMA query_only = 1");
            s.db->exec ("PRAGMA mmap_size = 1073741824");
            s.db->exec ("PRAGMA cache_size = -65536");
            s.db->exec ("PRAGMA temp_store = MEMORY");
            s.openedUserVersion = s.readUserVersion();
            s.readOnly = true;
            s.schemaNewerThanBinary = s.openedUserVersion > detail::newestSchemaVersion();
            s.open = true;
            return juce::Result::ok();
        }
        catch (const SQLite::Exception& e)
        {
            s.db.reset();
            const auto message = juce::String::fromUTF8 (e.what());
            const auto ext = juce::String (e.getExtendedErrorCode());
            const auto primary = e.getErrorCode() & 0xff;

            if (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_BUSY)
            {
                if (attempt < maxTransientRetries)
                {
                    libraryInfoLog (kDbComponent, "openReadOnly transient retry " + juce::String (attempt + 1) + "/"
                                                      + juce::String (maxTransientRetries)
                                                      + " (DatabaseUnavailable -- writer mid-startup?): " + message);
                    juce::Thread::sleep (retryDelay);
                    continue;
                }

                throttledErrorLog (kDbComponent, "openro-unavailable",
                                   "openReadOnly unavailable after " + juce::String (maxTransientRetries)
                                       + " retries (pending WAL recovery?): " + message + " ext=" + ext);
                return juce::Result::fail ("DatabaseUnavailable: library has a pending recovery; open it read-write (the Librarian) first ["
                                           + message + "]");
            }

            throttledErrorLog (kDbComponent, "openro-failed", "openReadOnly failed: " + message + " ext=" + ext);
            return juce::Result::fail (message + " [ext=" + ext + "]");
        }
        catch (const std::exception& e)
        {
            s.db.reset();
            return juce::Result::fail (juce::String::fromUTF8 (e.what()));
        }
    }
}

} // namespace sorvel::library
