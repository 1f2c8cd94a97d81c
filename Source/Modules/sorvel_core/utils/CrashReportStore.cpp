#include "CrashReportStore.h"
#include "AppDataFolders.h"
#include <sorvel_core/platform/Files.h>

namespace sorvel
{

juce::File CrashReportStore::getCrashDumpsDirectory()
{
    return getAppDataFolder().getChildFile ("CrashDumps");
}

juce::File CrashReportStore::getPendingMarkerFile()
{
    return getCrashDumpsDirectory().getChildFile (".crash_pending");
}

bool CrashReportStore::isPendingMarkerName (const juce::String& fileName)
{
    const juce::String base (".crash_pending");
    if (fileName == base)
        return true;
    if (! fileName.startsWith (base + "."))
        return false;

    // ".<pid>" or ".<pid>.<n>": digits and single dots, no empty part.
    const auto parts = juce::StringArray::fromTokens (fileName.substring (base.length() + 1), ".", {});
    if (parts.isEmpty() || parts.size() > 2)
        return false;
    for (auto& p : parts)
        if (p.isEmpty() || ! p.containsOnly ("0123456789"))
            return false;
    return true;
}

juce::Array<juce::File> CrashReportStore::findPendingCrashMarkers()
{
    juce::Array<juce::File> found;
    const auto folder = getCrashDumpsDirectory();
    if (! folder.isDirectory())
        return found;

    for (auto& f : folder.findChildFiles (juce::File::findFiles, false, ".crash_pending*"))
    {
        if (! isPendingMarkerName (f.getFileName()) || f.getSize() <= 0)
            continue;

        platform::OsAdvisoryLock probe;
        if (probe.probe (f) == platform::LockProbe::Held)
            continue;
        found.add (f);
    }

    std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    return found;
}

} // namespace sorvel
