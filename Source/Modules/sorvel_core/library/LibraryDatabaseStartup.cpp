#include "LibraryDatabaseImpl.h"
#include "LibraryLog.h"

namespace sorvel::library
{

// SEAM (temporary): filled in with the foundation's application-data folder,
// advisory lock and volume test.

juce::File LibraryDatabase::defaultDatabasePath()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Sorvel").getChildFile ("library.db");
}

bool libraryIsLocalVolume (const juce::File&)
{
    return true;
}

bool LibraryDatabase::Impl::isOnNetworkFilesystem() const
{
    return false;
}

bool LibraryDatabase::Impl::acquireOpenLock (StartupLock&, const juce::File&, juce::String&)
{
    return true;
}

} // namespace sorvel::library
