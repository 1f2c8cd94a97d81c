#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Where crash evidence lives: the "CrashDumps" folder of the application's
    data folder with the pending-crash markers and the "crash_*.txt"
    reports. */
struct CrashReportStore
{
    /** "CrashDumps" inside getAppDataFolder (not created). */
    static juce::File getCrashDumpsDirectory();

    /** ".crash_pending" in the crash-dumps folder; the application-data base
        is created when missing, the crash-dumps folder is not. */
    static juce::File getPendingMarkerFile();

    /** Every pending record for the start-up reader: the non-empty
        ".crash_pending" and ".crash_pending.<pid>" files (".<n>" appended to
        keep a record whose pid was taken) that no live process holds, in
        name order. A held file belongs to a running process, whose record
        is not written yet. */
    static juce::Array<juce::File> findPendingCrashMarkers();

    /** True for ".crash_pending" and the names findPendingCrashMarkers
        accepts beside it. */
    static bool isPendingMarkerName (const juce::String& fileName);
};

} // namespace sorvel
