#include "TestHelpers/AssertionBaseline.h"
#include "TestHelpers/SorvelUnitTest.h"

namespace sorvel::tests
{

namespace
{
struct DiscardingLogger : juce::Logger
{
    void logMessage (const juce::String&) override {}
};
} // namespace

class AssertionBaselineTests : public SorvelUnitTest
{
public:
    AssertionBaselineTests() : SorvelUnitTest ("AssertionBaseline", "TestHelpers/AssertionBaseline") {}

    void runTest() override
    {
        beginTest ("Only framework files are baselined, never a file of this project");
        {
            const auto entries = AssertionBaseline::getEntries();
            expect (! entries.empty());
            for (auto& e : entries)
                expect (e.file.startsWith ("juce_") && e.line > 0, e.file + ":" + juce::String (e.line));

            // Sites of this project's own code that an earlier list tolerated.
            for (auto [file, line] : { std::pair { "RenderPipelineBuilder.cpp", 95 }, { "Edit.cpp", 722 },
                                       { "DeferredDestructionQueue.cpp", 46 }, { "PresetManager.cpp", 1736 } })
                expect (! AssertionBaseline::isBaselined (file, line), file);
        }

        beginTest ("A site matches by whole file name, any folder, any letter case, and exact line");
        {
            struct Row { const char* file; int line; bool baselined; };
            const Row rows[] = {
                { "juce_String.cpp", 315, true },
                { "/build/juce/juce_String.cpp", 315, true },
                { "C:\\juce\\JUCE_STRING.CPP", 315, true },
                { "juce_String", 315, true },
                { "juce_String.cpp", 316, false },
                { "my_juce_String.cpp", 315, false },
                { "", 315, false },
            };
            for (auto& row : rows)
                expect (AssertionBaseline::isBaselined (row.file, row.line) == row.baselined, row.file + juce::String (":") + juce::String (row.line));
        }

        beginTest ("Unexpected assertions leave out baselined and announced sites");
        {
            // The fabricated lines must not reach this suite's own sink.
            DiscardingLogger discard;
            auto* previous = juce::Logger::getCurrentLogger();
            juce::Logger::setCurrentLogger (&discard);
            auto sink = std::make_unique<sorvel::AssertionSink>();

            for (auto* line : { "JUCE Assertion failure in juce_String.cpp:315",       // baselined
                                "JUCE Assertion failure in MyNode.cpp:12",              // announced below
                                "JUCE Assertion failure in MyNode.cpp:13",              // unexpected
                                "JUCE Assertion failure in Other.cpp:5" })              // unexpected
                sink->logMessage (line);

            auto unexpected = collectUnexpectedAssertions (*sink, { { "mynode.CPP", 12 } });
            expectEquals ((int) unexpected.size(), 2);
            if (unexpected.size() == 2)
            {
                expectEquals (unexpected[0].file + ":" + juce::String (unexpected[0].line), juce::String ("MyNode.cpp:13"));
                expectEquals (unexpected[1].file + ":" + juce::String (unexpected[1].line), juce::String ("Other.cpp:5"));
            }
            expectEquals (sink->getCaptureCount(), 4, "the sink keeps its records");

            sink.reset();
            juce::Logger::setCurrentLogger (previous);
        }
    }
};

static AssertionBaselineTests assertionBaselineTests;

} // namespace sorvel::tests
