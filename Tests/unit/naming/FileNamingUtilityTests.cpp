#include "TestHelpers/SorvelUnitTest.h"
#include "NamingTestSettings.h"
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/TokenRegistry.h>

namespace sorvel::tests
{

class FileNamingUtilityTests : public SorvelUnitTest
{
public:
    FileNamingUtilityTests() : SorvelUnitTest ("FileNamingUtility", "Infrastructure") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("FileNamingUtility");
        NamingTestSettings settings (scratch.folder);
        FileNamingUtility naming (settings, TokenRegistry::shared());
        const auto source = scratch.child ("take one.wav");
        source.replaceWithText ("x");

        beginTest ("Context, built-in and render tokens resolve; the plain form reads only letters and digits");
        {
            FileNamingContext context (source, "Main Out");
            context.buildFileContextTokens (source, { 48000.0, 24, 2, 3725.4 });
            expectEquals (naming.processTemplate ("${sample_rate}", context), juce::String ("48000"));
            expectEquals (naming.processTemplate ("$sample_rate", context), juce::String ("$sample_rate"));
            expectEquals (naming.processTemplate ("$filename_$channels_${duration}", context), juce::String ("take one_stereo_62-05"));
            expectEquals (naming.processTemplate ("$outputnode", context), juce::String ("Main Out"));
            expectEquals (naming.processTemplate ("$nosuchtoken", context), juce::String ("$nosuchtoken"));
            expectEquals (naming.processTemplate ("", context), juce::String());
        }

        beginTest ("Name conflicts pick the next free numbered name, reserved paths compared after canonicalising");
        {
            auto desired = scratch.child ("track.wav");
            expect (naming.resolveFilenameConflict (desired) == desired);
            desired.replaceWithText ("a");
            expectEquals (naming.resolveFilenameConflict (desired).getFileName(), juce::String ("track_01.wav"));
            scratch.child ("track_01.wav").replaceWithText ("b");
            expectEquals (naming.resolveFilenameConflict (desired).getFileName(), juce::String ("track_02.wav"));

            juce::StringArray reserved { scratch.folder.getFullPathName() + "/sub/../track_02.wav" };
            scratch.child ("sub").createDirectory();
            expectEquals (naming.resolveFilenameConflict (desired, &reserved).getFileName(), juce::String ("track_03.wav"));
        }

        beginTest ("Validation: characters, literal separators, unknown tokens with hints, padding");
        {
            struct Case { const char* templ; bool folder; const char* expected; };
            const Case cases[] = {
                { "$filename", false, "" },
                { "$counter{3}", false, "" },
                { "${counter{3}}", false, "" },
                { "$filename{5}", false, "Padding syntax {N} only works with $counter token, not $filename" },
                { "a/$filename", false, "Filename templates must not contain path separators (/ or \\) in literal text. Use a path template for directory structures." },
                { "a/$filename", true, "" },
                { "a..$filename", false, "Filename templates must not contain path traversal (..) in literal text." },
                { "a.$filename.b", false, "" },
                { "$Filename", false, "Unknown tokens: $Filename -- did you mean $filename?" },
                { "$totallyinvalid", false, "Unknown tokens: $totallyinvalid" },
                { "$foo_$bar", false, "Unknown tokens: $foo, $bar" },
                { "a&b#", false, "Invalid characters in template: &#\nAllowed characters: letters, numbers, spaces, -_./\\:$(){}" },
            };
            for (auto& c : cases)
                expectEquals (naming.validateTemplate (c.templ, c.folder), juce::String (c.expected), c.templ);

            expect (naming.validateTemplate (juce::String::repeatedString ("$filename", 200), false).startsWith ("Template exceeds maximum length"));
            expectEquals (naming.getCounter(), 1);
        }

        beginTest ("Find/replace goes through the guarded engine and reports refusals");
        {
            auto r = naming.applyRegexReplacement ("hello_world", "(\\w+)_(\\w+)", "$2_$1", true);
            expectEquals (r.result, juce::String ("world_hello"));
            auto refused = naming.applyRegexReplacement ("aaa", "(a+)+", "b", true);
            expectEquals (refused.result, juce::String ("aaa"));
            expect (refused.error.contains ("nested quantifiers"));
            expectEquals (naming.applyRegexReplacement ("a_b", "_", "-", false).result, juce::String ("a-b"));
        }

        beginTest ("Folder templates: a path token with legal folder characters is kept; a refused template fails with its name");
        {
            auto mixes = scratch.child ("Mixes (final) & more");
            expect (naming.setPathToken ("music", mixes.getFullPathName()).wasOk());
            FileNamingContext context (source, {});
            auto folder = naming.processPathTemplate ("$music", context);
            expect (! folder.failed(), folder.error);
            expectEquals (folder.folder.getFullPathName(), mixes.getFullPathName());
            expect (mixes.isDirectory());

            for (auto* bad : { "relative/folder", "/data/../etc", "" })
                expect (naming.setPathToken ("music", bad).failed(), bad);

            auto refused = naming.processPathTemplate ("out/../../escape", context);
            expect (refused.failed());
            expect (refused.error.contains ("\"out/../../escape\""), refused.error);

            auto sub = naming.processPathTemplate ("renders/$filename", context);
            expectEquals (sub.folder.getFullPathName(), scratch.child ("renders/take one").getFullPathName());
        }
    }
};

static FileNamingUtilityTests fileNamingUtilityTests;

} // namespace sorvel::tests
