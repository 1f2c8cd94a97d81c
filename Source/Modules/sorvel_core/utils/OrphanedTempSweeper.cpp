#include "OrphanedTempSweeper.h"
#include "RenderLockFile.h"
#include "ScratchDirRegistryFile.h"
#include "SorvelLogging.h"
#include <sorvel_core/platform/Files.h>
#include <sorvel_core/platform/Folders.h>

namespace sorvel
{

namespace
{
    constexpr const char* logComponent = "OrphanedTempSweeper";
    constexpr juce::int64 sixHoursMs = 21600000;
    constexpr juce::int64 oneDayMs = 86400000;
    constexpr juce::int64 sevenDaysMs = 604800000;
}

//==============================================================================
OrphanedTempSweeper::ActiveRegistration::ActiveRegistration (juce::String id)
    : identifier (std::move (id))
{
}

OrphanedTempSweeper::ActiveRegistration::ActiveRegistration (ActiveRegistration&& other) noexcept
    : identifier (std::exchange (other.identifier, {}))
{
}

OrphanedTempSweeper::ActiveRegistration& OrphanedTempSweeper::ActiveRegistration::operator= (ActiveRegistration&& other) noexcept
{
    if (this != &other)
    {
        if (identifier.isNotEmpty())
            unregisterActive (identifier);

        identifier = std::exchange (other.identifier, {});
    }

    return *this;
}

OrphanedTempSweeper::ActiveRegistration::~ActiveRegistration()
{
    if (identifier.isNotEmpty())
        unregisterActive (identifier);
}

//==============================================================================
OrphanedTempSweeper& OrphanedTempSweeper::getInstance()
{
    static OrphanedTempSweeper instance;
    return instance;
}

OrphanedTempSweeper::ActiveRegistration OrphanedTempSweeper::registerActive (const juce::String& identifier)
{
    auto& self = getInstance();
    std::lock_guard<std::mutex> lock (self.activeLock);
    self.activeRenders.insert (identifier);
    return ActiveRegistration (identifier);
}

void OrphanedTempSweeper::unregisterActive (const juce::String& identifier)
{
    auto& self = getInstance();
    std::lock_guard<std::mutex> lock (self.activeLock);
    self.activeRenders.erase (identifier);
}

bool OrphanedTempSweeper::isActive (const juce::String& identifier)
{
    auto& self = getInstance();
    std::lock_guard<std::mutex> lock (self.activeLock);
    return self.activeRenders.count (identifier) > 0;
}

bool OrphanedTempSweeper::isThrottled (const juce::File& folder, SweepMode mode, juce::int64 nowMs, juce::int64 intervalMs)
{
    if (mode == SweepMode::Interim)
        return false;

    auto& self = getInstance();
    std::lock_guard<std::mutex> lock (self.throttleLock);
    const auto path = folder.getFullPathName();
    auto previous = self.lastBackgroundScan.find (path);

    if (previous != self.lastBackgroundScan.end() && nowMs - previous->second < intervalMs)
        return true;

    self.lastBackgroundScan[path] = nowMs;
    return false;
}

//==============================================================================
bool OrphanedTempSweeper::isSidecarName (const juce::String& name)
{
    return name.endsWith (".lock")
        && ((name.contains (".rtmp-") && name.contains (".wav.lock")) || name.contains (".part-"));
}

juce::String OrphanedTempSweeper::identifierFromScratchName (const juce::String& name)
{
    const int rtmp = name.indexOf (".rtmp-");

    if (rtmp >= 0)
    {
        const int start = rtmp + 6;
        const int wav = name.indexOf (start, ".wav");
        return wav >= 0 ? name.substring (start, wav) : name.substring (start);
    }

    const int part = name.indexOf (".part-");

    if (part >= 0)
        return name.substring (part + 6);

    return {};
}

int OrphanedTempSweeper::sweepOnce (const juce::Array<juce::File>& folders, SweepMode mode)
{
    return sweepOnce (folders, mode, juce::Time::currentTimeMillis());
}

int OrphanedTempSweeper::sweepOnce (const juce::Array<juce::File>& folders, SweepMode mode, juce::int64 nowMs)
{
    juce::Array<juce::File> selected;

    for (auto& folder : folders)
    {
        if (folder == juce::File() || ! folder.isDirectory() || selected.contains (folder))
            continue;

        if (isThrottled (folder, mode, nowMs))
            continue;

        selected.add (folder);
    }

    juce::Array<juce::File> sidecars;
    bool cutShort = false;

    for (int i = 0; i < selected.size() && ! cutShort; ++i)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (selected[i], false, "*", juce::File::findFiles))
        {
            auto file = entry.getFile();

            if (! isSidecarName (file.getFileName()))
                continue;

            if (sidecars.size() >= maxSidecarsPerSweep)
            {
                cutShort = true;
                break;
            }

            sidecars.add (file);
        }

        if (sidecars.size() >= maxSidecarsPerSweep && i < selected.size() - 1)
            cutShort = true;
    }

    if (cutShort)
        logLine (LogLevelWarn, logComponent, "Sweep hit the per-scan cap of " + juce::String (maxSidecarsPerSweep)
                                             + " sidecars; remaining orphans deferred to a later sweep.");

    int reaped = 0;

    for (auto& sidecar : sidecars)
        if (processSidecar (sidecar, mode, nowMs))
            ++reaped;

    return reaped;
}

OrphanedTempSweeper::ReapDecision OrphanedTempSweeper::decideOrphanReap (const RenderLockFile& record,
                                                                         const juce::String& expectedUuid,
                                                                         bool isLocal, bool /*scratchBaseExists*/,
                                                                         SweepMode mode, juce::int64 nowMs,
                                                                         const std::function<platform::LockProbe()>& probeLock,
                                                                         const std::function<bool (int, const juce::String&)>& isOwnerDead)
{
    if (record.uuid != expectedUuid)
        return ReapDecision::Skip_Indeterminate;

    const auto age = nowMs - record.startEpochMs;

    if (isLocal)
    {
        switch (probeLock())
        {
            case platform::LockProbe::Held:
                return ReapDecision::Skip_Live;

            case platform::LockProbe::Acquired:
                if (age <= juce::jmax (record.maxRenderDurationMs + sixHoursMs, oneDayMs))
                    return ReapDecision::Skip_Live;

                return isOwnerDead (record.pid, record.hostname) ? ReapDecision::Reap : ReapDecision::Skip_Live;

            case platform::LockProbe::Unsupported:
                break; // judged like a network drive below
        }
    }

    // Locks are not trusted on network drives; only start-up sweeps reap
    // there, after seven days and with a dead owner. Another host name always
    // counts as alive, so sets written on another computer are never reaped.
    if (mode != SweepMode::Interim || age <= sevenDaysMs)
        return ReapDecision::Skip_Indeterminate;

    return isOwnerDead (record.pid, record.hostname) ? ReapDecision::Reap : ReapDecision::Skip_Indeterminate;
}

bool OrphanedTempSweeper::processSidecar (const juce::File& sidecar, SweepMode mode, juce::int64 nowMs)
{
    const auto sidecarName = sidecar.getFileName();

    if (! sidecarName.endsWith (".lock"))
        return false;

    const auto scratch = sidecar.getSiblingFile (sidecarName.dropLastCharacters (5));
    const bool scratchExisted = scratch.existsAsFile();
    const auto identifier = identifierFromScratchName (scratch.getFileName());

    const auto record = RenderLockFile::parse (sidecar.loadFileAsString());

    if (! record.valid)
        return false;

    if (isActive (identifier))
        return false;

    const auto decision = decideOrphanReap (record, identifier, platform::isLocalVolume (sidecar), scratchExisted, mode, nowMs,
                                            [&] { return platform::OsAdvisoryLock().probe (sidecar); },
                                            [] (int pid, const juce::String& host) { return ! platform::pidAlive (pid, host); });

    if (decision != ReapDecision::Reap)
        return false;

    if (scratchExisted && ! scratch.deleteFile() && scratch.exists())
    {
        logLine (LogLevelWarn, logComponent, "Reap skipped: failed to delete scratch '" + scratch.getFullPathName()
                                             + "'; keeping its sidecar so the orphan stays discoverable next sweep.");
        return false;
    }

    if (sidecar.deleteFile() || ! sidecar.exists())
        return true;

    logLine (LogLevelWarn, logComponent, "Reap incomplete: failed to delete sidecar '" + sidecar.getFullPathName()
                                         + "'; it stays discoverable for the next sweep.");
    return false;
}

int OrphanedTempSweeper::runInterimSweep()
{
    auto folders = ScratchDirRegistryFile::readDirs();
    folders.addIfNotAlreadyThere (platform::tempFolder());

    const int reaped = sweepOnce (folders, SweepMode::Interim);

    if (reaped > 0)
        SORVEL_TRACE ("SORVEL_STARTUP_TRACE", "SorvelInitialization",
                      "Interim orphan sweep reaped " + juce::String (reaped) + " stale render scratch set(s).");

    ScratchDirRegistryFile::prune();
    return reaped;
}

} // namespace sorvel
