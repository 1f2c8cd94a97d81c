#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/utils/AssertionSink.h>
#include <atomic>
#include <thread>
#include <vector>

namespace sorvel::tests
{

namespace
{
struct DiscardingLogger : juce::Logger
{
    void logMessage (const juce::String&) override {}
};

struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& m) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (m);
    }
    std::mutex mutex;
    juce::StringArray lines;
};

juce::String assertionLine (const juce::String& file, int line)
{
    return "JUCE Assertion failure in " + file + ":" + juce::String (line);
}

/** A sink installed over a discarding logger, so that the fabricated lines of
    a section never reach the suite's own sink. */
struct SinkFixture
{
    SinkFixture()
    {
        previous = juce::Logger::getCurrentLogger();
        juce::Logger::setCurrentLogger (&discard);
        sink = std::make_unique<sorvel::AssertionSink>();
        juce::Logger::setCurrentLogger (sink.get());
    }

    ~SinkFixture()
    {
        juce::Logger::setCurrentLogger (sink->getChainedLogger());
        sink.reset();
        juce::Logger::setCurrentLogger (previous);
    }

    DiscardingLogger discard;
    juce::Logger* previous = nullptr;
    std::unique_ptr<sorvel::AssertionSink> sink;
};
} // namespace

class AssertionSinkTests : public SorvelUnitTest
{
public:
    AssertionSinkTests() : SorvelUnitTest ("AssertionSink", "Utils/AssertionSink") {}

    void runTest() override
    {
        beginTest ("parses file:line from standard JUCE assertion format");
        {
            SinkFixture f;
            juce::Logger::writeToLog (assertionLine ("SomeFile", 42));
            auto records = f.sink->drain();
            expectEquals ((int) records.size(), 1);
            if (records.size() == 1)
            {
                expectEquals (records[0].file, juce::String ("SomeFile"));
                expectEquals (records[0].line, 42);
            }
        }

        beginTest ("forwards non-assertion messages to the chained logger");
        {
            auto* previous = juce::Logger::getCurrentLogger();
            CapturingLogger capture;
            juce::Logger::setCurrentLogger (&capture);
            auto sink = std::make_unique<sorvel::AssertionSink>();
            juce::Logger::setCurrentLogger (sink.get());

            juce::Logger::writeToLog ("plain log line");
            juce::Logger::writeToLog (assertionLine ("Other", 7));
            expectEquals (capture.lines.size(), 0, "lines are only passed on by drain or the destructor");

            juce::Logger::setCurrentLogger (sink->getChainedLogger());
            sink.reset();

            expectEquals (capture.lines.size(), 2);
            expect (capture.lines[0] == "plain log line", "Plain line should be forwarded verbatim: " + capture.lines[0]);
            expect (capture.lines[1].contains ("JUCE Assertion failure"), "Assertion line should also be forwarded: " + capture.lines[1]);
            juce::Logger::setCurrentLogger (previous);
        }

        beginTest ("Forwarding leaves the sink the current logger, so no other thread's line can slip past it");
        {
            struct CurrentLoggerRecorder : juce::Logger
            {
                void logMessage (const juce::String&) override { seen.push_back (juce::Logger::getCurrentLogger()); }
                std::vector<juce::Logger*> seen;
            };

            auto* previous = juce::Logger::getCurrentLogger();
            CurrentLoggerRecorder recorder;
            juce::Logger::setCurrentLogger (&recorder);
            auto sink = std::make_unique<sorvel::AssertionSink>();
            juce::Logger::setCurrentLogger (sink.get());

            juce::Logger::writeToLog ("first");
            juce::Logger::writeToLog (assertionLine ("Other", 9));
            sink->drain();

            expectEquals ((int) recorder.seen.size(), 2);
            for (auto* current : recorder.seen)
                expect (current == sink.get(), "while forwarding, the current logger must stay the sink");

            juce::Logger::setCurrentLogger (sink->getChainedLogger());
            sink.reset();
            juce::Logger::setCurrentLogger (previous);
        }

        beginTest ("is thread-safe under concurrent writers");
        {
            SinkFixture f;
            std::atomic<int> arrived { 0 };
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back ([t, &arrived]
                {
                    ++arrived;
                    while (arrived.load() < 8)
                        std::this_thread::yield();
                    for (int i = 0; i < 1000; ++i)
                        juce::Logger::writeToLog (assertionLine ("T", t * 1000 + i + 1));
                });
            for (auto& th : threads)
                th.join();

            expectEquals (f.sink->getCaptureCount(), 8000);
            expectEquals ((int) f.sink->drain().size(), 8000);
        }

        beginTest ("drain() empties the buffer");
        {
            SinkFixture f;
            juce::Logger::writeToLog (assertionLine ("X", 1));
            expectEquals ((int) f.sink->drain().size(), 1);
            expectEquals ((int) f.sink->drain().size(), 0);
        }

        beginTest ("ignores non-assertion messages for capture but still forwards");
        {
            // Lines that look almost like assertion reports are not captured.
            const char* lines[] = { "totally unrelated", "JUCE Assertion failure in NotReally",
                                    "JUCE Assertion failure in File.cpp:0", "JUCE Assertion failure in File.cpp:abc",
                                    "JUCE Assertion failure in :12", "Prefix JUCE Assertion failure in File.cpp:3" };
            SinkFixture f;
            for (auto* l : lines)
                juce::Logger::writeToLog (l);
            expectEquals ((int) f.sink->drain().size(), 0);

            for (auto* l : lines)
                expect (! sorvel::AssertionSink::parseAssertion (l).has_value(), l);
        }

        beginTest ("drain() racing a writer hands out every line once, in order");
        {
            // A sink without a chained logger: nothing is forwarded, so every
            // line a writer logs while the sink is current must come out of
            // exactly one drain. The writer stops halfway until a drain has
            // taken something, so drains really interleave with its writes.
            auto* previous = juce::Logger::getCurrentLogger();
            juce::Logger::setCurrentLogger (nullptr);
            auto sink = std::make_unique<sorvel::AssertionSink>();
            juce::Logger::setCurrentLogger (sink.get());

            constexpr int total = 20000;
            std::atomic<bool> drainedDuringWrites { false }, writerDone { false };

            std::thread writer ([&]
            {
                for (int line = 1; line <= total; ++line)
                {
                    if (line == total / 2 + 1)
                        while (! drainedDuringWrites.load())
                            std::this_thread::yield();

                    juce::Logger::writeToLog (assertionLine ("Racing", line));
                }

                writerDone = true;
            });

            std::vector<int> lines;
            int nonEmptyDrains = 0;
            bool fileIntact = true;

            auto take = [&]
            {
                auto records = sink->drain();
                nonEmptyDrains += records.empty() ? 0 : 1;

                for (auto& r : records)
                {
                    fileIntact = fileIntact && r.file == "Racing";
                    lines.push_back (r.line);
                }

                return ! records.empty();
            };

            while (! writerDone.load())
            {
                if (take() && (int) lines.size() < total)
                    drainedDuringWrites = true;
                else
                    std::this_thread::yield();
            }

            writer.join();
            take();

            juce::Logger::setCurrentLogger (previous);
            sink.reset();

            bool inOrder = true;
            for (size_t i = 0; i < lines.size(); ++i)
                inOrder = inOrder && lines[i] == (int) i + 1;

            expect (drainedDuringWrites.load(), "a drain took lines while the writer was still writing");
            expectGreaterThan (nonEmptyDrains, 1);
            expectEquals ((int) lines.size(), total, "no line lost or handed out twice");
            expect (inOrder, "lines come out in the order written");
            expect (fileIntact, "no record is torn");
        }

        beginTest ("parser handles Windows-style absolute paths with colons");
        {
            SinkFixture f;
            juce::Logger::writeToLog (assertionLine ("C:\\Users\\dev\\Source\\Bar", 99));
            auto records = f.sink->drain();
            expectEquals ((int) records.size(), 1);
            if (records.size() == 1)
            {
                expectEquals (records[0].file, juce::String ("C:\\Users\\dev\\Source\\Bar"));
                expectEquals (records[0].line, 99);
            }
        }

        beginTest ("A sink that is no longer current leaves the current logger alone when destroyed");
        {
            auto* previous = juce::Logger::getCurrentLogger();
            DiscardingLogger first, other;
            juce::Logger::setCurrentLogger (&first);
            {
                sorvel::AssertionSink sink;
                juce::Logger::setCurrentLogger (&sink);
                juce::Logger::setCurrentLogger (&other);  // someone replaced it
            }
            expect (juce::Logger::getCurrentLogger() == &other);

            {
                sorvel::AssertionSink sink;
                juce::Logger::setCurrentLogger (&sink);
            }
            expect (juce::Logger::getCurrentLogger() == &other, "a current sink gives the logger back to its chained logger");
            juce::Logger::setCurrentLogger (previous);
        }
    }
};

static AssertionSinkTests assertionSinkTests;

} // namespace sorvel::tests
