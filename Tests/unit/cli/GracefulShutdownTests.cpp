// The console interrupt flag (what SIGINT, SIGTERM and SIGHUP set in a batch
// run) and the batch processor's cancellation test that reads it beside its
// own cancel request.

#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/utils/ConsoleInterrupt.h>
#include <sorvel_engine_bridge/batch/HeadlessBatchProcessor.h>

namespace sorvel::tests
{

class GracefulShutdownTests : public SorvelUnitTest
{
public:
    GracefulShutdownTests() : SorvelUnitTest ("Graceful Shutdown Tests", "Batch/Shutdown") {}

    /** An isolated engine with one processor on it; the processor goes first. */
    struct ShutdownProbe
    {
        explicit ShutdownProbe (const juce::String& engineName)
            : engine (TestEngineManager::createIsolatedEngine (engineName))
        {
            if (engine != nullptr)
                processor = std::make_unique<HeadlessBatchProcessor> (*engine, nullptr, nullptr);
        }

        ~ShutdownProbe() { processor.reset(); }

        IsolatedEnginePtr engine;
        std::unique_ptr<HeadlessBatchProcessor> processor;
    };

    void runTest() override
    {
        resetConsoleInterruptForTesting();

        beginTest ("Graceful shutdown flag initially false");
        expect (! isConsoleInterruptRequested(), "Graceful shutdown flag should be false initially (after reset)");

        beginTest ("Graceful shutdown flag set by simulated signal");
        {
            expect (! isConsoleInterruptRequested(), "Flag should start as false");
            // The real handlers of a batch run call exactly this.
            requestConsoleInterrupt();
            expect (isConsoleInterruptRequested(), "Graceful shutdown flag should be true after simulated signal");
            resetConsoleInterruptForTesting();
        }

        beginTest ("Cancellation requested checks signal flag");
        {
            ShutdownProbe p ("CancellationSignalTest");
            expect (p.processor != nullptr, "An isolated engine and a processor should be made");
            if (p.processor != nullptr)
            {
                expect (! p.processor->isCancellationRequested(), "Cancellation should not be requested with clean state");
                requestConsoleInterrupt();
                expect (p.processor->isCancellationRequested(), "Cancellation should be requested when graceful shutdown signal is set");
                resetConsoleInterruptForTesting();
                expect (! p.processor->isCancellationRequested(), "The flag alone decided");
            }
        }

        beginTest ("Cancellation requested checks explicit flag");
        {
            ShutdownProbe p ("CancellationExplicitTest");
            if (p.processor != nullptr)
            {
                expect (! p.processor->isCancellationRequested(), "Cancellation should not be requested initially");
                p.processor->cancelProcessing();
                expect (p.processor->isCancellationRequested(), "Cancellation should be requested after explicit cancelProcessing() call");
                expect (! isConsoleInterruptRequested(), "Graceful shutdown flag should remain false when using explicit cancellation");
            }
        }

        beginTest ("Cancellation works with either flag set");
        {
            struct Row { const char* engineName; bool signal; bool explicitCancel; const char* message; };
            const Row rows[] = {
                { "CancellationBothTest1", true, false, "Should be cancelled with only signal flag" },
                { "CancellationBothTest2", false, true, "Should be cancelled with only explicit flag" },
                { "CancellationBothTest3", true, true, "Should be cancelled with both flags set" },
            };
            for (auto& row : rows)
            {
                ShutdownProbe p (row.engineName);
                if (p.processor == nullptr)
                    continue;
                expect (! p.processor->isCancellationRequested(), "Should start clean");
                if (row.signal)
                    requestConsoleInterrupt();
                if (row.explicitCancel)
                    p.processor->cancelProcessing();
                expect (p.processor->isCancellationRequested(), row.message);
                resetConsoleInterruptForTesting();
            }
        }

        beginTest ("Signal flag can be reset for test isolation");
        {
            requestConsoleInterrupt();
            expect (isConsoleInterruptRequested(), "Flag should be set after simulation");
            resetConsoleInterruptForTesting();
            expect (! isConsoleInterruptRequested(), "Flag should be cleared after reset");
            requestConsoleInterrupt();
            expect (isConsoleInterruptRequested(), "Flag should be settable again after reset");
        }

        resetConsoleInterruptForTesting();
    }
};

static GracefulShutdownTests gracefulShutdownTests;

} // namespace sorvel::tests
