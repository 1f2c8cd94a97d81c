#pragma once

#include <juce_core/juce_core.h>
#include <map>

namespace sorvel::tests
{

/** Base of the application's own built-in suites.

    A suite passes its name and its category (for example "Unit/Core/Random")
    to the constructor and registers itself with a static instance in its
    .cpp file. */
class SorvelUnitTest : public juce::UnitTest
{
public:
    SorvelUnitTest (const juce::String& name, const juce::String& category)
        : juce::UnitTest (name, category) {}

    ~SorvelUnitTest() override = default;

    void initialise() override
    {
        skipReasons.clear();
        setUpTest();
    }

    /** Called before runTest on the suite's worker thread. */
    virtual void setUpTest() {}

    /** Records that a section (or, keyed by the suite's own name, the whole
        suite) was skipped, with the reason. */
    void markSkipped (const juce::String& sectionName, const juce::String& reason)
    {
        skipReasons[sectionName] = reason;
        logMessage ("SKIPPED: " + sectionName + " - " + reason);
    }

    /** The recorded reason, or the empty text. */
    juce::String getSkipReason (const juce::String& sectionName) const
    {
        auto it = skipReasons.find (sectionName);
        return it != skipReasons.end() ? it->second : juce::String();
    }

    const std::map<juce::String, juce::String>& getSkipReasons() const noexcept { return skipReasons; }

private:
    std::map<juce::String, juce::String> skipReasons;
};

} // namespace sorvel::tests
