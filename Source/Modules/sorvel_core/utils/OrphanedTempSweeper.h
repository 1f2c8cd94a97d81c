#pragma once

#include "RenderLockFile.h"
#include <sorvel_core/platform/Files.h>
#include <juce_core/juce_core.h>
#include <functional>
#include <mutex>
#include <map>
#include <set>

namespace sorvel
{

/** Finds the scratch files of renders that died ("orphan sets": a scratch or
    staging file and its ".lock" sidecar) and deletes them, never touching a
    live render's files, files written on another computer, or any other
    program's files.

    Sweeps run synchronously on the calling thread (the interim sweep at
    engine start-up, the background sweep of a destination folder on a render
    worker before it creates a scratch file); several may run at once. Live
    renders are protected by this process's set of active renders, by the
    advisory lock each render holds on its sidecar, and by the host-name
    check. */
class OrphanedTempSweeper
{
public:
    enum class SweepMode : int
    {
        Interim    = 0, ///< engine start-up: registry folders and the temp folder
        Background = 1  ///< before a render writes: the destination folder, throttled
    };

    /** What to do with one orphan candidate. */
    enum class ReapDecision : int
    {
        Reap               = 0,
        Skip_Live          = 1, ///< a live owner, or too young to judge
        Skip_Indeterminate = 2  ///< not enough evidence (foreign record, network drive, unreadable lock)
    };

    static constexpr int maxSidecarsPerSweep = 5000;
    static constexpr juce::int64 backgroundInterval = 30000;

    /** Marks a render of this process as active for as long as it lives. */
    class ActiveRegistration
    {
    public:
        ActiveRegistration() = default;
        explicit ActiveRegistration (juce::String identifier);
        ActiveRegistration (ActiveRegistration&& other) noexcept;
        ActiveRegistration& operator= (ActiveRegistration&& other) noexcept;
        ~ActiveRegistration();

    private:
        juce::String identifier;
        JUCE_DECLARE_NON_COPYABLE (ActiveRegistration)
    };

    static OrphanedTempSweeper& getInstance();

    /** Reaps the orphan sets found directly in the folders (at most 5000
        sidecars per call); returns how many sets were reaped. */
    static int sweepOnce (const juce::Array<juce::File>& folders, SweepMode mode);

    /** sweepOnce judged at the given time (milliseconds since the epoch) for
        both the throttle and the age of each set, instead of the clock. */
    static int sweepOnce (const juce::Array<juce::File>& folders, SweepMode mode, juce::int64 nowMs);

    /** The pure decision on one parsed sidecar. The lock probe is asked
        only on a local volume and the owner only once the set is old enough;
        whether the scratch file still exists never changes the answer. */
    static ReapDecision decideOrphanReap (const RenderLockFile& record, const juce::String& expectedUuid,
                                          bool isLocal, bool scratchBaseExists, SweepMode mode, juce::int64 nowMs,
                                          const std::function<platform::LockProbe()>& probeLock,
                                          const std::function<bool (int pid, const juce::String& host)>& isOwnerDead);

    /** Judges one sidecar and reaps its set when it is an orphan. */
    static bool processSidecar (const juce::File& sidecar, SweepMode mode, juce::int64 nowMs);

    /** The background throttle: true when the folder was scanned by a
        background sweep less than the interval ago (and records the scan
        otherwise). Interim sweeps are never throttled. */
    static bool isThrottled (const juce::File& folder, SweepMode mode, juce::int64 nowMs,
                             juce::int64 intervalMs = backgroundInterval);

    static ActiveRegistration registerActive (const juce::String& identifier);
    static void unregisterActive (const juce::String& identifier);
    static bool isActive (const juce::String& identifier);

    /** The start-up sweep of the engine: the registry's folders plus the
        system temporary folder, then the registry is pruned. Returns the
        number of sets reaped. */
    static int runInterimSweep();

    /** The identifier in a scratch file's name (after ".rtmp-" up to ".wav",
        or after ".part-"), or empty. */
    static juce::String identifierFromScratchName (const juce::String& scratchFileName);

    /** True for a file name of a render lock file. */
    static bool isSidecarName (const juce::String& fileName);

private:
    OrphanedTempSweeper() = default;

    std::mutex activeLock;
    std::multiset<juce::String> activeRenders;
    std::mutex throttleLock;
    std::map<juce::String, juce::int64> lastBackgroundScan;

    JUCE_DECLARE_NON_COPYABLE (OrphanedTempSweeper)
};

} // namespace sorvel
