#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <map>
#include <vector>

namespace sorvel
{

/** Case-insensitive ordering of register names. */
struct CrashRegisterNameLess
{
    bool operator() (const juce::String& a, const juce::String& b) const { return a.compareIgnoreCase (b) < 0; }
};

/** The parsed record of a pending-crash marker: what the crash handler wrote
    when a process died (see CrashHandler for the writer). Every field keeps
    its default when the marker did not carry it. */
struct CrashInfo
{
    int signalNumber = 0;
    std::uint32_t exceptionCode = 0;
    int pid = 0;
    juce::int64 crashTime = 0;        ///< seconds since 1970 UTC; 0 when absent or out of range
    juce::String appVersion;
    juce::String arch;
    std::uint64_t crashAddress = 0;
    juce::String accessType;
    std::uint64_t faultAddress = 0;
    bool hasFaultAddress = false;
    std::uint32_t threadId = 0;
    juce::String threadName;
    int uptimeSeconds = 0;
    int signalCode = 0;
    juce::String moduleName;
    std::uint64_t moduleBase = 0;
    int frameCount = 0;               ///< as declared; may exceed frames.size() for a cut record
    std::vector<std::uint64_t> frames;
    std::map<juce::String, juce::String, CrashRegisterNameLess> registers;
    bool valid = false;

    /** Reads a marker text. A text that does not begin with "SORVEL_CRASH"
        gives the default record. A declared frame count above the frames
        read is logged as a truncated stack; the record keeps its validity. */
    static CrashInfo parse (const juce::String& markerText);

    /** One line naming the fault: the exception name (with the access type
        for an access violation), else the signal name with its sub-code
        text, else "Unknown crash". */
    juce::String getDescription() const;
};

} // namespace sorvel
