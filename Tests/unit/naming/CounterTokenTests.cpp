#include "TestHelpers/SorvelUnitTest.h"
#include "NamingTestSettings.h"
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/TokenRegistry.h>

namespace sorvel::tests
{

class CounterTokenCorrectnessTests : public SorvelUnitTest
{
public:
    CounterTokenCorrectnessTests() : SorvelUnitTest ("Counter Token Correctness", "Coverage Gaps/Token Values") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("CounterToken");
        NamingTestSettings settings (scratch.folder);
        FileNamingUtility naming (settings, TokenRegistry::shared());
        const auto source = scratch.child ("a.wav");

        beginTest ("A preview reads the counter, a resolve advances it once per output");
        {
            naming.resetCounter (5);
            expectEquals (naming.previewTemplate ("$counter{3}", source, {}), juce::String ("005"));
            expectEquals (naming.getCounter(), 5);
            expectEquals (naming.processTemplateForFile ("$counter{3}", source, {}), juce::String ("005"));
            expectEquals (naming.getCounter(), 6);

            FileNamingContext context (source, {});
            // The braced forms resolve first, so their padding decides the text for the whole output.
            expectEquals (naming.processTemplate ("$counter{2}_$counter{4}_${counter{5}}", context), juce::String ("00006_00006_00006"));
            expectEquals (naming.getCounter(), 7);
            expectEquals (naming.processTemplateForFile ("$counter{2}", source, {}), juce::String ("07"));
            naming.resetCounter (123);
            expectEquals (naming.processTemplateForFile ("$counter{2}", source, {}), juce::String ("123"));
        }

        beginTest ("A shared counter numbers the outputs of several utilities in one sequence");
        {
            FileNamingUtility other (settings, TokenRegistry::shared());
            std::atomic<int> shared { 1 };
            naming.setSharedCounter (&shared);
            other.setSharedCounter (&shared);
            expectEquals (naming.processTemplateForFile ("$counter", source, {}), juce::String ("1"));
            expectEquals (other.processTemplateForFile ("$counter", source, {}), juce::String ("2"));
            expectEquals (naming.processTemplateForFile ("$counter", source, {}), juce::String ("3"));
            expectEquals (shared.load(), 4);
            naming.clearSharedCounter();
            expectEquals (naming.processTemplateForFile ("$counter", source, {}), juce::String ("124"));
        }
    }
};

static CounterTokenCorrectnessTests counterTokenCorrectnessTests;

} // namespace sorvel::tests
