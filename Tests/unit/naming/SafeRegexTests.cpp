#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/utils/SafeRegex.h>

namespace sorvel::tests
{

class SafeRegexTests : public SorvelUnitTest
{
public:
    SafeRegexTests() : SorvelUnitTest ("SafeRegex", "Security/SafeRegex") {}

    void runTest() override
    {
        beginTest ("Catastrophic shapes are refused before compiling; harmless look-alikes are accepted");
        {
            const char* refusedNested[] = { "(a+)+", "(\\w+)+", "(.*)*", "(\\S+)+", "([^x]+)+", "((ab+))+z", "(\\d{2}:)+" };
            for (auto* p : refusedNested)
                expectEquals (SafeRegex::validate (p), juce::String ("Pattern contains nested quantifiers that could cause catastrophic backtracking"), p);

            const char* accepted[] = { "foo(?=bar)", "\\(a\\+\\)\\+", "(\\+)+", "([+*?{}()])+", "(?:(?=foo)foo)+", "(ab)+?",
                                       "[(a?)+]", "[.*][.+]", "[((((]", "(((a)))+", ".*(x).*" };
            for (auto* p : accepted)
                expectEquals (SafeRegex::validate (p), juce::String(), p);

            expectEquals (SafeRegex::validate ("((((a))))+"), juce::String ("Pattern rejected: nesting depth 4 exceeds maximum of 3"));
            expect (SafeRegex::validate ("(?:(?:(?:(?:(?:a)))))").startsWith ("Pattern rejected: nesting depth 5"));
            expectEquals (SafeRegex::validate ("a.*b.*c"), juce::String ("Pattern contains multiple unbounded wildcards (.*/.+) which may cause excessive backtracking"));
            expectEquals (SafeRegex::validate ("(a)\\1\\1\\1\\1\\1\\1"), juce::String ("Pattern contains too many backreferences (max 5)"));
            expectEquals (SafeRegex::validate (juce::String ("a") + juce::String::repeatedString ("|a", 21)), juce::String ("Pattern contains too many alternations (max 20)"));
            expectEquals (SafeRegex::validate (""), juce::String ("Pattern is empty"));
            expectEquals (SafeRegex::validate (juce::String::repeatedString ("a", 501)), juce::String ("Pattern exceeds maximum length of 500 characters"));
            expectEquals (SafeRegex::validate (juce::String::repeatedString ("a", 500)), juce::String());

            juce::String error;
            expect (! SafeRegex::compile ("(abc", error).has_value());
            expect (error.startsWith ("Regex compilation error: "), error);
            expectEquals (SafeRegex::validate ("(abc"), error);
        }

        beginTest ("A refused pattern starts no worker; a good replacement runs and gives its slot back");
        {
            const auto baseline = SafeRegex::getOutstandingWorkerCount();
            juce::String error;
            expect (! SafeRegex::compile ("(a+)+", error).has_value());
            expectEquals (SafeRegex::getOutstandingWorkerCount(), baseline);

            auto regex = SafeRegex::compile ("(\\w+)_(\\w+)", error);
            expect (regex.has_value(), error);
            auto r = regex->replaceAll ("hello_world", "$2_$1");
            expectEquals (r.result, juce::String ("world_hello"));
            expectEquals (r.replacementCount, 1);
            expect (! r.wasSanitized && r.error.isEmpty());
            expectEquals (SafeRegex::getOutstandingWorkerCount(), baseline);
        }

        beginTest ("Results are cleaned into one file name, notes joined in order");
        {
            juce::String error;
            auto any = SafeRegex::compile ("x", error);
            struct Case { const char* input; const char* replacement; const char* expected; const char* reason; };
            const Case cases[] = {
                { "axb", "/", "ab", "Stripped path separators or traversal patterns" },
                { "axb", "..\\", "ab", "Stripped path separators or traversal patterns" },
                { "axb", "<>", "ab", "Stripped filesystem-invalid characters" },
                { "axb", "/<\x01", "ab", "Stripped path separators or traversal patterns; Stripped filesystem-invalid characters; Stripped control characters" },
                { "x", "", "x", "Result was empty -- kept original filename" },
            };
            for (auto& c : cases)
            {
                auto r = any->replaceAll (c.input, c.replacement);
                expectEquals (r.result, juce::String (c.expected), c.replacement);
                expect (r.wasSanitized);
                expectEquals (r.sanitizeReason, juce::String (c.reason));
            }

            auto longResult = any->replaceAll ("x", juce::String::repeatedString ("b", 300));
            expectEquals (longResult.result.length(), 255);
            expectEquals (longResult.sanitizeReason, juce::String ("Truncated to 255 characters"));

            auto hostile = juce::String::repeatedString ("a", 5000);
            auto tooLong = any->replaceAll (hostile, "y");
            expect (tooLong.result == hostile && tooLong.wasSanitized && tooLong.replacementCount == 0);
        }

        beginTest ("A 4096-character input through a per-character recursive match does not crash the worker");
        {
            juce::String error;
            auto regex = SafeRegex::compile ("(a|b)*c", error);
            expect (regex.has_value(), error);
            auto input = juce::String::repeatedString ("ab", 2047) + "c";
            auto r = regex->replaceAll (input, "done");
            expect (r.error.isEmpty() || r.error.startsWith ("Regex execution exceeded"), r.error);
            if (r.error.isEmpty())
                expectEquals (r.result, juce::String ("done"));
        }

        beginTest ("A timed-out pattern is skipped afterwards, and its worker frees its slot when it ends");
        {
            const auto baseline = SafeRegex::getOutstandingWorkerCount();
            juce::String error;
            auto regex = SafeRegex::compile ("(a|b)*c", error);
            regex->setTimeoutMs (0);
            auto r = regex->replaceAll (juce::String::repeatedString ("ab", 2000) + "c", "x");
            if (r.error.isNotEmpty())
            {
                expect (r.error.startsWith ("Regex execution exceeded 0ms"), r.error);
                expect (regex->hasTimedOut());
                auto again = regex->replaceAll ("abc", "x");
                expect (again.error.startsWith ("Regex execution previously timed out"), again.error);
                expectEquals (again.result, juce::String ("abc"));
            }
            // The detached worker must give its slot back once its match ends.
            for (int i = 0; i < 2000 && SafeRegex::getOutstandingWorkerCount() > baseline; ++i)
                juce::Thread::yield(), juce::Thread::sleep (5);
            expectEquals (SafeRegex::getOutstandingWorkerCount(), baseline);
        }

        beginTest ("Literal replacement counts occurrences and cleans the same way");
        {
            auto a = SafeRegex::literalReplaceAll ("Track(1)_mix", "(1)", "(2)");
            expectEquals (a.result, juce::String ("Track(2)_mix"));
            expect (! a.wasSanitized);
            auto b = SafeRegex::literalReplaceAll ("a_b_c_d", "_", "-");
            expectEquals (b.result, juce::String ("a-b-c-d"));
            expectEquals (b.replacementCount, 3);
            auto c = SafeRegex::literalReplaceAll ("a_b", "_", "/../");
            expectEquals (c.result, juce::String ("ab"));
            expect (c.wasSanitized);
        }
    }
};

static SafeRegexTests safeRegexTests;

} // namespace sorvel::tests
