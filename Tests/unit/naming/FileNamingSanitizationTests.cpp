#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/utils/FilenameSanitizer.h>

namespace sorvel::tests
{

class FileNamingSanitizationTests : public SorvelUnitTest
{
public:
    FileNamingSanitizationTests() : SorvelUnitTest ("FileNamingUtility sanitization", "Utils") {}

    void runTest() override
    {
        beginTest ("Components lose specials, separators and dot pairs; device names get a leading underscore");
        {
            const std::pair<const char*, const char*> cases[] = {
                { "a<b>c|d", "abcd" },  { "x/y\\z:w", "xyzw" },     { "a..b", "ab" },   { "name. ", "name" },
                { "  lead", "lead" },   { ".hidden", ".hidden" },   { "con", "_con" },  { "aux.wav", "_aux.wav" },
                { "COM1", "_COM1" },    { "COM0", "COM0" },         { "console", "console" }, { "a\x01" "b", "ab" },
                { "it's #1 +=~", "it's #1 +=~" },
            };
            for (auto& [in, out] : cases)
                expectEquals (sanitizeFilenameComponent (in, true), juce::String (out), in);
            expectEquals (sanitizeFilenameComponent ("a b", false), juce::String ("a_b"));
            expectEquals (sanitizeFilenameCharacters ("a/b:c", true, true), juce::String ("a/b:c"));
        }

        beginTest ("Whole resolved names: traversal segments are refused, sub-folders kept");
        {
            auto sub = sanitizeResolvedFilenameTemplate ("mix\\take<1>", true);
            expectEquals (sub.value, juce::String ("mix/take1"));
            expect (sub.changed && ! sub.rejected);

            for (auto* hostile : { "../x", "a/./b", "a\\..\\b" })
            {
                auto r = sanitizeResolvedFilenameTemplate (hostile, true);
                expect (r.rejected && r.value.isEmpty(), hostile);
                expect (r.error.startsWith ("filename template contains path-traversal segment"), r.error);
            }
            expect (sanitizeResolvedFilenameTemplate ("...", true).value.isEmpty());
        }

        beginTest ("Path-token values: legal folder names are kept whole, unusable ones refused with a reason");
        {
            juce::String reason;
            for (auto* ok : { "/data/Mixes (final)", "/data/Audio & Video", "/data/[x] {y}; z!" })
                expect (isPathTokenValueValid (ok, reason), ok);
            for (auto* bad : { "", "relative", "/a/../b", "/a/\x01" "b" })
            {
                reason = {};
                expect (! isPathTokenValueValid (bad, reason) && reason.isNotEmpty(), bad);
            }
        }
    }
};

static FileNamingSanitizationTests fileNamingSanitizationTests;

} // namespace sorvel::tests
