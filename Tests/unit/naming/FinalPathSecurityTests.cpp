#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/utils/FilenameSanitizer.h>

namespace sorvel::tests
{

// User-token values end up inside output paths: these cases pin which values
// the safety check refuses, with which reason, and what the cleaner keeps.
class FinalPathSecurityTests : public SorvelUnitTest
{
public:
    FinalPathSecurityTests() : SorvelUnitTest ("Final Path Security", "Production Critical/Token Flow") {}

    void runTest() override
    {
        beginTest ("Path traversal in token values is detected");
        {
            const SafetyCase cases[] = {
                { "../etc/passwd", "contains path traversal pattern '..'" },
                { "foo/../../bar", "contains path traversal pattern '..'" },
                { "..$(rm)", "contains path traversal pattern '..'" },   // traversal is reported before metacharacters
                { "subdir/file", nullptr },
                { "My Project", nullptr },
                { "v2.0.1", nullptr },
            };
            checkSafety (cases);
        }

        beginTest ("System directory paths are blocked in token values");
        {
            const SafetyCase cases[] = {
                { "/etc/passwd", "contains absolute path" },
                { "/usr/bin/sh", "contains absolute path" },
                { "//etc/passwd", "contains absolute path" },   // still the root on this platform
                { "/", "contains absolute path" },
                { "\\srv\\share", "contains absolute path" },
                { "1:x", "contains absolute path" },             // a digit is no drive letter
                { "C:\\Windows\\System32", "contains Windows drive letter" },
                { "a)b$c", "contains shell metacharacter '$'" }, // first in the list's order, not the value's
                { "x`y", "contains shell metacharacter '`'" },
                { "take!", "contains shell metacharacter '!'" },
            };
            checkSafety (cases);

            juce::String reason ("untouched");
            expect (SorvelUtils::isTokenValueSafe ("fine", reason));
            expectEquals (reason, juce::String ("untouched"), "a safe value leaves the reason alone");
        }

        beginTest ("Token value sanitization removes dangerous characters");
        {
            const std::pair<const char*, const char*> cases[] = {
                { "path/to/file", "pathtofile" },
                { "path\\to\\file", "pathtofile" },
                { "cmd;rm -rf /", "cmdrm -rf" },
                { "$(whoami)", "whoami" },
                { "../../../etc", "etc" },
                { "//..//..", "" },
                { " .hidden. ", "hidden" },
                { "a\tb", "ab" },
            };
            for (auto& [in, out] : cases)
                expectEquals (SorvelUtils::sanitizeTokenValue (in), juce::String (out), in);
        }

        beginTest ("Sanitized values preserve useful content");
        {
            for (auto* kept : { "MyProject123", "my-project_v2", "My Project Name", "v2.0.1" })
                expectEquals (SorvelUtils::sanitizeTokenValue (kept), juce::String (kept), kept);
        }
    }

private:
    struct SafetyCase { const char* value; const char* reason; };   // reason nullptr: safe

    template <size_t N>
    void checkSafety (const SafetyCase (&cases)[N])
    {
        for (auto& c : cases)
        {
            juce::String reason;
            const bool safe = SorvelUtils::isTokenValueSafe (c.value, reason);
            expect (safe == (c.reason == nullptr), c.value);
            if (c.reason != nullptr)
                expectEquals (reason, juce::String (c.reason), c.value);
        }
    }
};

static FinalPathSecurityTests finalPathSecurityTests;

} // namespace sorvel::tests
