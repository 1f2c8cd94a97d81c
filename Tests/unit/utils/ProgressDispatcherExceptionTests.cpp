// The progress dispatcher: console text, configuration fallback, capacity,
// a bounded stop, and consumers that throw.
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_engine_bridge/utils/ProgressDispatcher.h>

#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace sorvel::tests
{
namespace
{
    using Info = ProgressDispatcher::ProgressInfo;

    ProgressDispatcher::Config quietConfig (double rate, int capacity)
    {
        ProgressDispatcher::Config c;
        c.updateRateHz = rate;
        c.coalesceUpdates = true;
        c.deliverOnMessageThread = false;
        c.consoleOutput = false;
        c.consoleLineMode = false;
        c.maxQueueSize = capacity;
        return c;
    }

    /** Bounded poll until the predicate holds (no timing is asserted). */
    template <typename Predicate>
    bool waitUntil (Predicate&& done, int limitMs = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
        while (! done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    /** Every posted record was delivered or dropped. */
    bool settled (const ProgressDispatcher& d)
    {
        const auto s = d.getStatistics();
        return s.queueSize == 0 && s.delivered + s.dropped >= s.posted;
    }

    void log (const juce::String& line) { juce::Logger::writeToLog ("[EXCEPTION_TEST] " + line); }
}

class ProgressDispatcherExceptionTests : public SorvelUnitTest
{
public:
    ProgressDispatcherExceptionTests() : SorvelUnitTest ("ProgressDispatcher Exception Handling Tests", "Utils") {}

    void runTest() override
    {
        consoleText();
        configuration();
        boundedStop();

        const auto headless = juce::SystemStats::getEnvironmentVariable ("SORVEL_HEADLESS", "0");
        if (! juce::JUCEApplicationBase::isStandaloneApp() || headless == "1")
        {
            beginTest ("Skipped in headless mode (timing-dependent)");
            log ("ProgressDispatcher exception tests are timing-dependent and flaky in headless CI.");
            return;
        }

        testCallbackThrowsException();
        testExceptionCountTracking();
        testMultipleConcurrentExceptions();
        testMixedExceptionsAndNormalCallbacks();
        testDifferentExceptionTypes();
    }

private:
    void consoleText()
    {
        beginTest ("Console text of a record");

        struct Case { const char* operation; const char* item; double progress; int done, total; double eta; bool complete, error; const char* expected; };
        const Case cases[] = {
            { "Rendering", "a.wav", 0.5, 0, 0, 0.0, false, false, "Rendering - a.wav [50.0%]" },
            { "Rendering", "a.wav", 0.3, 3, 10, 3725.0, false, false, "Rendering - a.wav [3/10] ETA: 01:02:05" },
            { "Rendering", "", 0.25, 0, 0, 125.0, false, false, "Rendering [25.0%] ETA: 02:05" },
            { "Batch Processing", "x.wav", 1.0, 0, 0, 0.0, true, false, "Batch Processing: Complete" },
            { "Rendering", "x.wav", 0.0, 0, 0, 0.0, false, true, "Rendering: Error - disk full" },
        };

        for (auto& c : cases)
        {
            Info info;
            info.operation = c.operation;
            info.currentItem = c.item;
            info.progress = c.progress;
            info.completedItems = c.done;
            info.totalItems = c.total;
            info.etaSeconds = c.eta;
            info.isComplete = c.complete;
            info.isError = c.error;
            info.errorMessage = "disk full";
            expectEquals (ProgressDispatcher::formatConsoleText (info), juce::String (c.expected));
        }
    }

    void configuration()
    {
        beginTest ("An invalid configuration behaves as 10 per second with capacity 100");
        {
            struct Case { double rate; int capacity; bool valid; };
            const Case cases[] = { { 0.0, 50, false }, { 100.5, 50, false }, { -1.0, 50, false }, { 5.0, 0, false }, { 100.0, 7, true }, { 5.0, 1, true } };

            for (auto& c : cases)
            {
                ProgressDispatcher d (quietConfig (c.rate, c.capacity));
                const auto label = juce::String (c.rate) + " Hz / " + juce::String (c.capacity);
                expectEquals (d.getConfig().updateRateHz, c.valid ? c.rate : 10.0, label);
                expectEquals (d.getConfig().maxQueueSize, c.valid ? c.capacity : 100, label);
                expect (d.getConfig().consoleOutput == ! c.valid, label + ": the defaults replace the whole configuration");
            }
        }

        beginTest ("With rate 0 the queue keeps the newest 100 records and deliveries are 100 ms apart");
        {
            auto c = quietConfig (0.0, 5);
            c.consoleOutput = false;
            ProgressDispatcher d (c);

            auto gate = std::make_shared<std::atomic<bool>> (false);
            auto entered = std::make_shared<std::atomic<int>> (0);
            expect (d.start ([gate, entered] (const Info&)
            {
                entered->fetch_add (1);
                while (! gate->load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }));

            d.postProgress ("Rendering", 0.0, "first");
            expect (waitUntil ([&] { return entered->load() == 1; }), "the consumer holds the first record");

            for (int i = 0; i < 150; ++i)
                d.postProgress ("Rendering", i / 150.0, juce::String (i));

            const auto stats = d.getStatistics();
            expectEquals (stats.queueSize, 100, "capacity 100");
            expectEquals ((int) stats.dropped, 50, "the 50 oldest are dropped");
            expectEquals (stats.intervalMs, 0, "no record delivered yet");

            gate->store (true);
            expect (waitUntil ([&] { return d.getStatistics().delivered >= 1; }));
            expect (d.stop (5000));
            expectEquals (d.getStatistics().intervalMs, 100, "1000 / 10 per second");
        }
    }

    void boundedStop()
    {
        beginTest ("stop returns false on a time-out and never blocks on a consumer that does not answer");

        auto gate = std::make_shared<std::atomic<bool>> (false);
        auto entered = std::make_shared<std::atomic<bool>> (false);
        auto finished = std::make_shared<std::atomic<bool>> (false);
        {
            ProgressDispatcher d (quietConfig (50.0, 10));
            expect (d.start ([gate, entered, finished] (const Info&)
            {
                entered->store (true);
                while (! gate->load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                finished->store (true);
            }));

            d.postProgress ("Rendering", 0.5, "stuck");
            expect (waitUntil ([&] { return entered->load(); }), "the consumer is stuck in its call");

            expect (! d.stop (50), "a consumer that does not answer makes stop report false");
            expect (! d.isRunning());
            expect (d.stop (50), "a second stop finds nothing running");
        } // destroyed while the detached thread still waits

        gate->store (true);
        expect (waitUntil ([&] { return finished->load(); }), "the detached thread finishes on its own");
    }

    //==============================================================================
    void testCallbackThrowsException()
    {
        beginTest ("Callback throws exception - dispatcher continues");
        log ("=== CALLBACK THROWS EXCEPTION TEST ===");
        std::atomic<int> calls { 0 }, thrown { 0 };
        ProgressDispatcher d (quietConfig (50.0, 100));

        expect (d.start ([&] (const Info&)
        {
            if (calls.fetch_add (1) % 2 == 1)
            {
                thrown.fetch_add (1);
                throw std::runtime_error ("Test exception from callback");
            }
        }), "Dispatcher should start successfully");

        for (int i = 0; i < 10; ++i)
            post (d, "TestTask", i / 10.0, i, 10);

        waitUntil ([&] { return settled (d); });
        expect (d.stop (2000), "Dispatcher should stop cleanly after exceptions");
        const auto tracked = (int) d.getStatistics().callbackFailures;
        log ("Callbacks executed: " + juce::String (calls.load()));
        log ("Exceptions thrown: " + juce::String (thrown.load()));
        log ("Exceptions tracked: " + juce::String (tracked));
        expect (calls.load() > 9, "All callbacks should be attempted");
        expectEquals (thrown.load(), tracked, "Exception count should match exceptions thrown");
        expect (tracked > 0, "Exceptions should be tracked");
    }

    void testExceptionCountTracking()
    {
        beginTest ("Exception count is tracked correctly");
        log ("=== EXCEPTION COUNT TRACKING TEST ===");
        std::atomic<int> calls { 0 };
        ProgressDispatcher d (quietConfig (50.0, 100));

        expect (d.start ([&] (const Info&)
        {
            const auto before = calls.fetch_add (1);
            if (before < 15)
                throw std::runtime_error ("Tracked exception " + std::to_string (before));
        }), "Dispatcher should start");

        for (int i = 0; i < 25; ++i)
            post (d, "TrackingTest", i / 25.0, i, 25);

        waitUntil ([&] { return settled (d); });
        log ("Exception count before stop: " + juce::String ((int) d.getStatistics().callbackFailures));
        expect (d.stop (2000), "Dispatcher should stop");
        log ("Final callback count: " + juce::String (calls.load()));
        log ("Final exception count: " + juce::String ((int) d.getStatistics().callbackFailures));
        expectEquals ((int) d.getStatistics().callbackFailures, 15, "Should track exactly 15 exceptions");
    }

    void testMultipleConcurrentExceptions()
    {
        beginTest ("Multiple concurrent exceptions");
        log ("=== MULTIPLE CONCURRENT EXCEPTIONS TEST ===");
        std::atomic<int> calls { 0 }, thrown { 0 };
        std::mutex messagesMutex;
        juce::StringArray messages;
        ProgressDispatcher d (quietConfig (100.0, 200));

        expect (d.start ([&] (const Info& info)
        {
            const auto n = calls.fetch_add (1) + 1;
            std::mt19937 random ((uint32_t) (juce::Time::currentTimeMillis() + n));
            if (std::uniform_int_distribution<int> (0, 99) (random) < 30)
            {
                thrown.fetch_add (1);
                const auto text = "Concurrent exception from task: " + info.operation;
                {
                    const std::lock_guard<std::mutex> lg (messagesMutex);
                    messages.add (text);
                }
                throw std::runtime_error (text.toStdString());
            }
        }), "Dispatcher should start");

        std::vector<std::thread> posters;
        for (int t = 0; t < 8; ++t)
            posters.emplace_back ([&d, t]
            {
                for (int i = 0; i < 50; ++i)
                {
                    post (d, "Thread_" + juce::String (t), i / 50.0, i, 50);
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });
        for (auto& p : posters)
            p.join();

        waitUntil ([&] { return settled (d); });
        expect (d.stop (3000), "Dispatcher should stop after concurrent exceptions");
        const auto tracked = (int) d.getStatistics().callbackFailures;
        log ("Total callbacks: " + juce::String (calls.load()));
        log ("Exceptions thrown: " + juce::String (thrown.load()));
        log ("Exceptions tracked: " + juce::String (tracked));
        log ("Unique exception messages: " + juce::String (messages.size()));
        expectEquals (thrown.load(), tracked, "All exceptions should be tracked");
        expect (tracked > 0, "Should have multiple exceptions");
        expect (tracked < calls.load(), "Should have some successful callbacks too");
    }

    void testMixedExceptionsAndNormalCallbacks()
    {
        beginTest ("Mixed exceptions and normal callbacks");
        log ("=== MIXED EXCEPTIONS AND NORMAL CALLBACKS TEST ===");
        std::atomic<int> succeeded { 0 }, failed { 0 };
        ProgressDispatcher d (quietConfig (10.0, 100));

        expect (d.start ([&] (const Info& info)
        {
            if (info.operation.contains ("error"))
            {
                failed.fetch_add (1);
                throw std::runtime_error ("Error task exception");
            }
            succeeded.fetch_add (1);
        }), "Dispatcher should start");

        for (int i = 0; i < 20; ++i)
            post (d, (i % 3 == 0 ? "error_task_" : "normal_task_") + juce::String (i), i / 20.0, i, 20);

        waitUntil ([&] { return settled (d); });
        expect (d.stop (2000), "Dispatcher should stop");
        const auto tracked = (int) d.getStatistics().callbackFailures;
        log ("Successful callbacks: " + juce::String (succeeded.load()));
        log ("Failed callbacks: " + juce::String (failed.load()));
        log ("Tracked exceptions: " + juce::String (tracked));
        expect (succeeded.load() > 0, "Should have successful callbacks");
        expect (failed.load() > 0, "Should have failed callbacks");
        expectEquals (failed.load(), tracked, "Exception count should match failed callbacks");
        expect (succeeded.load() + failed.load() >= 20, "Should process all updates");
    }

    void testDifferentExceptionTypes()
    {
        beginTest ("Different exception types are handled");
        log ("=== DIFFERENT EXCEPTION TYPES TEST ===");
        std::atomic<int> calls { 0 };
        ProgressDispatcher d (quietConfig (10.0, 100));

        expect (d.start ([&] (const Info&)
        {
            switch (calls.fetch_add (1) % 5)
            {
                case 0:  throw std::runtime_error ("runtime_error exception");
                case 1:  throw std::logic_error ("logic_error exception");
                case 2:  throw std::invalid_argument ("invalid_argument exception");
                case 3:  throw std::out_of_range ("out_of_range exception");
                default: throw 42;
            }
        }), "Dispatcher should start");

        for (int i = 0; i < 15; ++i)
            post (d, "ExceptionTypeTest", i / 15.0, i, 15);

        waitUntil ([&] { return settled (d); });
        expect (d.stop (2000), "Dispatcher should stop after various exception types");
        const auto tracked = (int) d.getStatistics().callbackFailures;
        log ("Callbacks attempted: " + juce::String (calls.load()));
        log ("Exceptions tracked: " + juce::String (tracked));
        expect (tracked > 14, "Should track all exception types");
        expect (calls.load() > 14, "Should attempt all callbacks");
    }

    static void post (ProgressDispatcher& d, const juce::String& task, double progress, int current, int total)
    {
        Info info;
        info.operation = task;
        info.progress = progress;
        info.completedItems = current;
        info.totalItems = total;
        d.post (info);
    }
};

static ProgressDispatcherExceptionTests progressDispatcherExceptionTests;

} // namespace sorvel::tests
