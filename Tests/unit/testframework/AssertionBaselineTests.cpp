#include "TestHelpers/AssertionBaseline.h"
#include "TestHelpers/SorvelUnitTest.h"

namespace sorvel::tests
{

namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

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
        beginTest ("allowlistSize() matches the seed count documented in the cpp");
        expect (AssertionBaseline::allowlistSize() >= 70,
                utf8 ("baseline shrunk unexpectedly \xe2\x80\x94 expected at least the 2026-04-18 seed envelope"));
        expect (AssertionBaseline::allowlistSize() <= 100, utf8 ("baseline grew beyond the expected envelope \xe2\x80\x94 triage required"));

        beginTest ("known-baselined site matches (case-insensitive file, exact line)");
        expect (AssertionBaseline::isBaselined ("RenderPipelineBuilder", 95),
                utf8 ("RenderPipelineBuilder:95 must be baselined \xe2\x80\x94 the canary at RenderPipelineBuilderBypassRegressionTests relies on a "
                "global-allowlist pass for this site; it does its own direct sink check to detect regressions."));
        expect (AssertionBaseline::isBaselined ("renderpipelinebuilder", 95), "file comparison must be case-insensitive");
        expect (AssertionBaseline::isBaselined ("RENDERPIPELINEBUILDER", 95), "file comparison must be case-insensitive");

        beginTest ("unknown sites are not matched");
        expect (! AssertionBaseline::isBaselined ("ThisFileDoesNotExist", 1), "fabricated entry must not match");
        expect (! AssertionBaseline::isBaselined ("RenderPipelineBuilder", 1), "right file but wrong line must not match (exact-line semantics)");
        expect (! AssertionBaseline::isBaselined ({}, 95), "an empty file name matches no entry");

        beginTest ("Sites are matched as the assertion report names them: file name with extension");
        expect (AssertionBaseline::isBaselined ("juce_String.cpp", 315), "the report's file name carries its extension");
        expect (AssertionBaseline::isBaselined ("/build/juce/juce_String.cpp", 315), "a folder in front does not matter");
        expect (! AssertionBaseline::isBaselined ("my_juce_String.cpp", 315), "only the whole file name matches");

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
