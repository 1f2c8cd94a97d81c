#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/utils/DSPErrorReporter.h>
#include <sorvel_core/utils/RTDiagnosticLogger.h>

namespace SorvelTests
{
using sorvel::DSPErrorReporter;

class RTDiagnosticMacroTests : public sorvel::tests::SorvelUnitTest
{
public:
    RTDiagnosticMacroTests() : SorvelUnitTest ("RT Diagnostic Macros", "Diagnostics/RTSafety") {}

    /** Uses one place of each macro n times; returns how many events reached the logger's hand-over. */
    static int useAppliedAtOnePlace (int n, int& evaluations)
    {
        int handed = 0;
        for (int i = 0; i < n; ++i)
            RT_LOG_EQ_APPLIED ((++evaluations, 7), (++handed, 512), 0.5f);
        return handed;
    }

    void runTest() override
    {
        beginTest ("A place of use records at most its limit; another place has its own count");
        {
            int evaluationsA = 0, evaluationsB = 0;
            expectEquals (useAppliedAtOnePlace (5, evaluationsA), 3, "three events from one place");
            expectEquals (evaluationsA, 3, "arguments are evaluated once per recorded event, never when over the limit");

            int handed = 0;
            for (int i = 0; i < 4; ++i)
                RT_LOG_EQ_APPLIED ((++evaluationsB, 8), (++handed, 256), 1.0f);
            expectEquals (handed, 3, "a second place records its own three");

            int skipped = 0;
            for (int i = 0; i < 7; ++i)
                RT_LOG_EQ_SKIPPED (1, (++skipped, 0), 0.0f);
            expectEquals (skipped, 5);
        }

        beginTest ("The logger is never started and keeps nothing");
        {
            auto& logger = sorvel::RTDiagnosticLogger::getInstance();
            expect (! logger.initialise());

            for (int i = 0; i < 100; ++i)
                expect (logger.logEvent (sorvel::RTDiagnosticEvent::make (1, sorvel::RTDiagnosticEventType::bufferUnderrun,
                                                                          sorvel::RTDiagnosticLevel::error, 1.0f, 2.0f)));

            const auto stats = logger.getStats();
            expect (stats.eventsProcessed == 0 && stats.eventsDropped == 0 && stats.queueCapacity == 0 && stats.maxQueueUsage == 0);
            expectEquals (sorvel::RTDiagnosticLogger::describe (400), juce::String ("Buffer underrun detected"));
        }

        beginTest ("The error reporter keeps the last sixteen errors, oldest first");
        {
            DSPErrorReporter reporter;

            for (int i = 0; i < 20; ++i)
                reporter.recordError (i % 2 == 0 ? sorvel::BufferTooSmall : sorvel::InvalidSampleRate, "x", __FILE__, 100 + i);

            expectEquals (reporter.getTotalErrorCount(), 20);
            const auto recent = reporter.getRecentErrors();
            expectEquals ((int) recent.size(), 16);
            expectEquals (recent.front().line, 104, "the oldest four are gone");
            expectEquals (recent.back().line, 119);
            expectEquals (reporter.getLastError().line, 119);
            expectEquals (reporter.getCategoryErrorCount (sorvel::BufferTooSmall), 10);
            expectEquals (reporter.getCategoryErrorCount (sorvel::InvalidChannelCount), 10);
            expectEquals (reporter.countRecentErrors (sorvel::InvalidSampleRate), 8);

            reporter.recordError (0, "ignored", nullptr, 1);
            expectEquals (reporter.getTotalErrorCount(), 20, "code 0 changes nothing");

            const juce::String longText = juce::String::repeatedString ("m", 64);
            reporter.recordError (sorvel::LockContention, longText.toRawUTF8(), "file.cpp", 7);
            const auto last = reporter.getLastError();
            expectEquals (juce::String (last.message), juce::String(), "a 64-character message is stored empty, not cut");
            expectEquals (last.code, (int32_t) sorvel::LockContention);
            expectEquals (last.line, 7);

            reporter.reset();
            expect (! reporter.hasErrors());
            expectEquals (reporter.getLastError().code, 0);
            expectEquals (reporter.getLastError().timestamp, (int64_t) 0);
        }

        beginTest ("Codes, texts, categories and the critical set");
        {
            expectEquals (DSPErrorReporter::getCategoryName (-105), juce::String ("Buffer"));
            expectEquals (DSPErrorReporter::getErrorMessage (-105), juce::String ("Unknown error code: -105"));
            expectEquals (DSPErrorReporter::getErrorMessage (-302), juce::String ("Invalid channel count"));
            expectEquals (DSPErrorReporter::getCategoryName (-600), juce::String ("Unknown"));
            expectEquals (DSPErrorReporter::getCategoryName (-503), juce::String ("System"));

            for (int code : { -104, -300, -500, -501, -502 })
                expect (DSPErrorReporter::isCriticalError (code), juce::String (code));
            expect (! DSPErrorReporter::isCriticalError (-503));
        }
    }
};

static RTDiagnosticMacroTests rtDiagnosticMacroTests;

} // namespace SorvelTests
