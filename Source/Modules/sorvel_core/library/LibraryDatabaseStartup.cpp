#include "private/LibraryDatabaseImpl.h"
#include "LibraryLog.h"
#include <sorvel_core/utils/AppDataFolders.h>

namespace sorvel::library
{

juce::File LibraryDatabase::defaultDatabasePath()
{
    // getAppDataFolder creates the base folder (the sandboxed one in test
    // runs); the product folder itself is created by the open sequence.
    return getAppDataFolder().getChildFile ("library.db");
}

bool LibraryDatabase::Impl::isOnNetworkFilesystem() const
{
    const auto subject = dbFile.existsAsFile() ? dbFile : dbFile.getParentDirectory();
    return ! platform::isLocalVolume (subject);
}

bool LibraryDatabase::Impl::acquireOpenLock (platform::OsAdvisoryLock& lock, const juce::File& lockFile, juce::String& error)
{
    const int retryDelay = openLockRetryMs();
    constexpr int maxAttempts = 40;

    for (int attempt = 0; attempt <= maxAttempts; ++attempt)
    {
        if (lock.acquire (lockFile))
            return true;

        const auto probe = lock.probe (lockFile);
        if (probe == platform::LockProbe::Unsupported)
        {
            libraryInfoLog (kDbComponent, "openlock unsupported on this filesystem -- proceeding without start-up serialisation "
                                          "(processes opening this library at the same moment are not kept apart): " + lockFile.getFileName());
            return true;
        }

        if (attempt == maxAttempts)
            break;

        if (probe == platform::LockProbe::Held)
            juce::Thread::sleep (retryDelay);
    }

    error = "another process is initializing this library (openlock held for >10 s) -- try again once the other Librarian instance finishes startup";
    return false;
}

} // namespace sorvel::library
