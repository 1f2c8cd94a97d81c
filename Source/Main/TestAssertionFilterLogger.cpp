#include "TestAssertionFilterLogger.h"
#include "ConsoleOutput.h"
#include <algorithm>

namespace sorvel::app
{

namespace
{
struct KnownHarmlessAssertion
{
    const char* site;  // file with extension, ':' and line, as the assertion report prints it
    const char* description;
};

// Searched in this order.
const KnownHarmlessAssertion knownHarmless[] = {
    { "juce_String.cpp:315", "JUCE String non-ASCII handling" },
    { "juce_AsyncUpdater.cpp:69", "AsyncUpdater pending update on destruction" },
    { "juce_Convolution.cpp:1291", "Convolution engine internal state check" },
    { "juce_Component.cpp:1658", "Headless repaint without MessageManagerLock" },
    { "juce_ChangeBroadcaster.cpp:61", "ChangeBroadcaster pending update on destruction" },
    { "juce_Timer.cpp:386", "Timer teardown off message thread" },
    { "juce_MessageManager_mac.mm:386", "Cocoa MessageManager test teardown" },
    { "LevelMeasurer.cpp:52", "Level measurer UI update" },
    { "AudioFile.cpp:505", "Audio file hash validation" },
    { "AudioFile.cpp:519", "Audio file hash validation" },
    { "Edit.cpp:722", "Edit state management" },
    { "Edit.cpp:3382", "Edit state management" },
    { "DeviceManager.cpp:454", "Device manager initialization" },
    { "DeferredDestructionQueue.cpp:46", "Deferred destruction message thread check" },
};

const juce::String& displayFilter()
{
    static const juce::String filter = TestAssertionFilterLogger::displayFilterFor (
        juce::SystemStats::getEnvironmentVariable ("SORVEL_LOG_SUPPRESSED_ASSERTIONS", {}));
    return filter;
}
} // namespace

TestAssertionFilterLogger::TestAssertionFilterLogger() : previous (juce::Logger::getCurrentLogger()) {}

juce::String TestAssertionFilterLogger::displayFilterFor (const juce::String& rawValue)
{
    auto v = rawValue.trim();
    if (v == "1" || v.equalsIgnoreCase ("true") || v.equalsIgnoreCase ("yes"))
        return knownHarmless[0].site;
    return v;
}

juce::String TestAssertionFilterLogger::findKnownHarmlessSite (const juce::String& message, juce::String* description)
{
    for (auto& entry : knownHarmless)
    {
        // The site must be a whole file name: "Edit.cpp:722" must not match
        // inside "SomeEdit.cpp:722" or at "Edit.cpp:7220".
        const juce::String site (entry.site);
        for (int at = message.indexOf (site); at >= 0; at = message.indexOf (at + 1, site))
        {
            const auto before = at > 0 ? message[at - 1] : juce::juce_wchar (' ');
            const auto after = message[at + site.length()];
            if ((before == ' ' || before == '/' || before == '\\') && ! juce::CharacterFunctions::isDigit (after))
            {
                if (description != nullptr)
                    *description = entry.description;
                return site;
            }
        }
    }
    return {};
}

void TestAssertionFilterLogger::logMessage (const juce::String& message)
{
    if (! message.contains ("JUCE Assertion failure"))
    {
        printLine (message);
        return;
    }

    juce::String description;
    const auto site = findKnownHarmlessSite (message, &description);
    if (site.isEmpty())
    {
        printLine (message);
        return;
    }

    ++suppressedTotal;
    {
        const std::lock_guard<std::mutex> lock (tallyLock);
        auto it = std::find_if (tallies.begin(), tallies.end(), [&] (const Tally& t)
                                { return t.location == site && t.description == description; });
        if (it != tallies.end())
            ++it->count;
        else
            tallies.push_back ({ site, description, 1 });
    }

    const auto& filter = displayFilter();
    if (filter.isNotEmpty() && (filter.equalsIgnoreCase ("all") || message.containsIgnoreCase (filter)))
        printLine ("[TestHarness] Suppressed assertion: " + message);
}

juce::String TestAssertionFilterLogger::getSuppressedSummary() const
{
    std::vector<Tally> copy;
    {
        const std::lock_guard<std::mutex> lock (tallyLock);
        copy = tallies;
    }

    std::sort (copy.begin(), copy.end(), [] (const Tally& a, const Tally& b)
    {
        const int c = a.location.compare (b.location);
        return c != 0 ? c < 0 : a.description.compare (b.description) < 0;
    });

    juce::String text;
    for (auto& t : copy)
        text << "\n[TestHarness]   " << t.location << " x" << t.count << " (" << t.description << ")";
    return text;
}

} // namespace sorvel::app
