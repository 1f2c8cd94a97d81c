#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/utils/Debug.h>
#include <sorvel_core/utils/SorvelLogging.h>

namespace sorvel::tests
{

/** Captures what reaches the framework's logger. */
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

class DebugLogTests : public SorvelUnitTest
{
public:
    DebugLogTests() : SorvelUnitTest ("Debug Log", "Utils") {}

    void runTest() override
    {
        auto& log = Debug::getInstance();
        CapturingLogger capture;
        auto* previous = juce::Logger::getCurrentLogger();
        juce::Logger::setCurrentLogger (&capture);

        beginTest ("The list keeps the last 1000 messages");
        {
            log.clear();

            for (int i = 0; i <= Debug::capacity; ++i)
                log.add ("message " + juce::String (i), 0, "Test");

            auto entries = log.getEntries();
            expectEquals (entries.size(), 1000);
            expectEquals (entries.getFirst().message, juce::String ("message 1"));
            expectEquals (entries.getLast().message, juce::String ("message 1000"));

            log.clear();
            expectEquals (log.getEntryCount(), 0);
        }

        beginTest ("Warnings and errors reach the logger; information only with the information switches");
        {
            const bool infoOn = isEnvFlagEnabled ("SORVEL_INFO_LOGS") || isEnvFlagEnabled ("SORVEL_VERBOSE_LOGS");
            capture.lines.clear();
            log.add ("quiet note", 0, "Settings");
            log.add ("loud note", 1, "Settings");
            log.add ("bad note", 2, "");

            expectEquals (log.getEntryCount(), 3);
            expectEquals (capture.lines.size(), infoOn ? 3 : 2);
            expect (capture.lines[infoOn ? 1 : 0].endsWith ("[WARN] [Settings] loud note"), capture.lines.joinIntoString ("|"));
            expect (capture.lines[infoOn ? 2 : 1].endsWith ("[ERROR] bad note"), "no second bracket pair without a component");
        }

        beginTest ("An unknown level prints empty brackets");
        {
            Debug::Entry entry { "odd", "", 7, juce::Time (2025, 0, 2, 3, 4, 5) };
            expect (entry.toString().endsWith (" [] odd"), entry.toString());
            expect (entry.toString().startsWith (juce::Time (2025, 0, 2, 3, 4, 5).toString (true, true, true, true)));
        }

        juce::Logger::setCurrentLogger (previous);
        log.clear();
    }
};

static DebugLogTests debugLogTests;

} // namespace sorvel::tests
