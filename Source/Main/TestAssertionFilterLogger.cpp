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

// Framework sites only, and only those that do fire in this code base; a
// file of this project named here would hide its faults from every run.
// Searched in this order.
const KnownHarmlessAssertion knownHarmless[] = {
    { "juce_String.cpp:315", "JUCE String non-ASCII handling" },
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
        // The site must be a whole file name: "juce_String.cpp:315" must not
        // match inside "my_juce_String.cpp:315" or at "juce_String.cpp:3150".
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
