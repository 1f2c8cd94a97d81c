#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_engine_bridge/batch/HeadlessBatchProcessor.h>
#include <sorvel_core/utils/ConsoleInterrupt.h>

namespace sorvel::tests
{

/** The batch's deadline and the cancellation test that includes it. Time is
    an injected clock the cases move by hand, so no case waits. */
class ProcessingDeadlineTests : public SorvelUnitTest
{
public:
    ProcessingDeadlineTests() : SorvelUnitTest ("Processing Deadline Tests", "Batch/Deadline") {}

    static constexpr int64_t ms = 1000000;

    struct Clocked
    {
        explicit Clocked (const juce::String& engineName)
            : engine (TestEngineManager::createIsolatedEngine (engineName))
        {
            if (engine != nullptr)
            {
                processor = std::make_unique<HeadlessBatchProcessor> (*engine, nullptr, nullptr);
                processor->setClockForTesting ([this] { return now; });
            }
        }

        ~Clocked() { processor.reset(); }

        int64_t now = 5000 * ms;
        IsolatedEnginePtr engine;
        std::unique_ptr<HeadlessBatchProcessor> processor;
    };

    void runTest() override
    {
        resetConsoleInterruptForTesting();

        beginTest ("Deadline calculation uses correct formula");
        {
            Clocked c ("DeadlineCalcTest");
            expect (c.processor != nullptr, "An isolated engine and a processor should be made");
            if (c.processor == nullptr)
                return;
            expect (! c.processor->isDeadlineExceeded(), "Deadline should not be exceeded when not set");
            c.processor->setDeadlineNanos (c.now + 1000 * ms);
            expect (! c.processor->isDeadlineExceeded(), "Deadline should be set but not exceeded immediately");
            c.now += 1100 * ms;
            expect (c.processor->isDeadlineExceeded(), "Deadline should be exceeded after waiting");
        }

        beginTest ("Deadline is exceeded only strictly after it");
        {
            Clocked c ("DeadlineExceededTest");
            c.processor->setDeadlineNanos (c.now + 50 * ms);
            c.now += 50 * ms;
            expect (! c.processor->isDeadlineExceeded(), "At the deadline itself it has not passed yet");
            c.now += 1;
            expect (c.processor->isDeadlineExceeded(), "One nanosecond later it has");
        }

        beginTest ("Default deadline (not set) never exceeds");
        {
            Clocked c ("DeadlineDefaultTest");
            expect (! c.processor->isDeadlineExceeded(), "Default deadline (not set) should never be considered exceeded");
            c.now += 1000000 * ms;
            expect (! c.processor->isDeadlineExceeded(), "Deadline should still not be exceeded when not set");
        }

        beginTest ("Cancellation includes deadline check");
        {
            Clocked c ("CancellationDeadlineTest");
            expect (! c.processor->isCancellationRequested(), "Cancellation should not be requested initially");
            c.processor->setDeadlineNanos (c.now + 50 * ms);
            expect (! c.processor->isCancellationRequested(), "A deadline in the future does not cancel");
            c.now += 100 * ms;
            expect (c.processor->isDeadlineExceeded(), "Deadline should be exceeded after waiting");
            expect (c.processor->isCancellationRequested(), "A passed deadline cancels the batch");
        }

        beginTest ("A timeout set in the options becomes now + timeout when the run starts");
        {
            Clocked c ("DeadlineFromOptionsTest");
            HeadlessBatchProcessor::ProcessingOptions options;   // no input: validation stops the run
            options.timeoutMs = 250;
            options.headlessTestMode = true;
            const auto start = c.now;
            auto results = c.processor->executeProcessing (options);
            expect (results.terminationCause == TerminationCause::ConfigError, "Without an input the run is refused");
            c.now = start + 250 * ms;
            expect (! c.processor->isDeadlineExceeded(), "The run's deadline is exactly 250 ms after its start");
            c.now += 1;
            expect (c.processor->isDeadlineExceeded(), "and has passed one nanosecond later");
        }

        beginTest ("A deadline that has passed before the run starts cancels it before validation");
        {
            Clocked c ("DeadlinePreCancelTest");
            c.processor->setDeadlineNanos (c.now - 1);
            HeadlessBatchProcessor::ProcessingOptions options;   // would fail validation if it ran
            auto results = c.processor->executeProcessing (options);
            expectEquals ((int) results.terminationCause, (int) TerminationCause::Cancelled);
            expect (results.errors.isEmpty(), "A pre-cancelled run reports no validation error");
            expectEquals (results.totalFiles, 0);
            expectEquals (computeCliExitCode (results, false), 2);
        }
    }
};

static ProcessingDeadlineTests processingDeadlineTests;

} // namespace sorvel::tests
