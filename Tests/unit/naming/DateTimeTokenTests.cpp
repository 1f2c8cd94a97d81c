#include "TestHelpers/SorvelUnitTest.h"
#include "NamingTestSettings.h"
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/TokenRegistry.h>

namespace sorvel::tests
{

class DateTimeTokenCorrectnessTests : public SorvelUnitTest
{
public:
    DateTimeTokenCorrectnessTests() : SorvelUnitTest ("Date Time Token Correctness", "Coverage Gaps/Token Values") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("DateTimeToken");
        NamingTestSettings settings (scratch.folder);
        FileNamingUtility naming (settings, TokenRegistry::shared());
        // 2024-03-07 09:05:02 local time, read through the injected clock.
        const juce::Time fixed (2024, 2, 7, 9, 5, 2, 0, true);
        naming.setClock ([fixed] { return fixed; });
        const auto source = scratch.child ("a.wav");

        beginTest ("Each date and time token formats the injected moment with zero padding");
        {
            const std::pair<const char*, const char*> cases[] = {
                { "$year", "2024" }, { "$yearshort", "24" }, { "$month", "03" }, { "$day", "07" },
                { "$hour", "09" },   { "$minute", "05" },    { "$second", "02" },
                { "$date", "2024-03-07" }, { "$time", "09-05-02" }, { "$timestamp", "20240307_090502" },
                { "${year}_$month", "2024_03" },
            };
            for (auto& [templ, expected] : cases)
                expectEquals (naming.processTemplateForFile (templ, source, {}), juce::String (expected), templ);
        }
    }
};

static DateTimeTokenCorrectnessTests dateTimeTokenCorrectnessTests;

} // namespace sorvel::tests
