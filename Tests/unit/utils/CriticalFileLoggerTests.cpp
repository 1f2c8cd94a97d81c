#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/utils/CriticalFileLogger.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/TraceSwitches.h>

namespace sorvel::tests
{

using logging::CriticalFileLogger;

class CriticalFileLoggerTests : public SorvelUnitTest
{
public:
    CriticalFileLoggerTests() : SorvelUnitTest ("Critical File Logger", "Utils") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("CriticalFileLogger");

        if (isVerboseLoggingEnabled())
        {
            markSkipped ("CriticalFileLogger", "verbose logging is switched on in this run, so every line is critical");
            return;
        }

        beginTest ("Header lines and problem keywords are critical, other lines are not");
        {
            const std::pair<const char*, bool> cases[] = {
                { "[WARN] [X] anything", true },
                { "[ERROR] anything", true },
                { "session id: 1234", true },
                { "   Version: 1.0", true },
                { "[INFO] Session ID: mid-line", false },
                { "[INFO] [Engine] buffer underruns seen", true },
                { "[TRACE] [Graph] rebuilt", false },
                { "[INFO] readiness gate opened", true },
                { "   ", false },
                { "", false },
            };

            for (auto& [line, critical] : cases)
                expect (CriticalFileLogger::isCriticalMessage (line) == critical, juce::String ("'") + line + "'");
        }

        beginTest ("Mode 0 writes only critical lines, mode 1 everything, the welcome text included");
        {
            auto file = scratch.folder.getChildFile ("session.log");

            {
                CriticalFileLogger logger (file, "Sorvel Debug Log", 0, 0);
                auto* previous = juce::Logger::getCurrentLogger();
                juce::Logger::setCurrentLogger (&logger);
                logLine (LogLevelWarn, "Settings", "disk nearly full");
                logLine (LogLevelInfo, "Settings", "plain note");
                logger.logMessage ("Session ID: abc");
                juce::Logger::setCurrentLogger (previous);
            }

            auto text = file.loadFileAsString();
            expect (text.contains ("[WARN] [Settings] disk nearly full"));
            expect (text.contains ("Session ID: abc"));
            expect (! text.contains ("plain note"));
            expect (! text.contains ("Sorvel Debug Log"), "a welcome text without a keyword is filtered in mode 0");

            auto everything = scratch.folder.getChildFile ("everything.log");
            {
                CriticalFileLogger logger (everything, "Batch Processing", 0, 1);
                logger.logMessage ("plain note");
                logger.logMessage ("    ");
            }

            auto allText = everything.loadFileAsString();
            expect (allText.contains ("Batch Processing"));
            expect (allText.contains ("plain note"));
        }
    }
};

static CriticalFileLoggerTests criticalFileLoggerTests;

} // namespace sorvel::tests
