#include "EntryPathUtilities.h"
#include <sorvel_core/platform/Crash.h>

namespace sorvel
{

juce::String getTrimmedEnvironmentVariable (const char* name)
{
    if (name == nullptr)
        return {};
    return juce::SystemStats::getEnvironmentVariable (name, {}).trim();
}

void stashMainThreadForStackCapture()
{
    platform::stashThreadForStackCapture();
}

juce::String formatMainThreadStack (const char* label, juce::int64 hangMs, const juce::Array<juce::uint64>& frames)
{
    juce::StringArray lines { "[MT STACK] " + juce::String (label != nullptr ? label : "") + " hang=" + juce::String (hangMs) + "ms" };
    for (int i = 0; i < frames.size(); ++i)
        lines.add ("[MT STACK] #" + juce::String (i).paddedLeft (' ', 2) + " 0x" + juce::String::toHexString ((juce::int64) frames[i]));
    return lines.joinIntoString ("\n");
}

void captureMainThreadStack (const char* label, juce::int64 hangMs)
{
    if (! platform::hasStashedThreadForStackCapture())
    {
        juce::Logger::writeToLog ("[MT STACK] capture skipped: MT thread handle not yet stashed");
        return;
    }

    std::uint64_t captured[64];
    const int n = platform::captureStashedThreadStack (captured, 64);
    if (n < 0)
    {
        juce::Logger::writeToLog (formatMainThreadStack (label, hangMs, {}) + "\n[MT STACK] signal delivery failed");
        return;
    }

    juce::Array<juce::uint64> frames;
    for (int i = 0; i < n; ++i)
        frames.add ((juce::uint64) captured[i]);
    juce::Logger::writeToLog (formatMainThreadStack (label, hangMs, frames));
}

} // namespace sorvel
