#include "TestHelpers/SorvelUnitTest.h"
#include "NamingTestSettings.h"
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/TokenRegistry.h>

namespace sorvel::tests
{

namespace
{
    bool validateHasError (const TemplateValidationResult& r, std::initializer_list<const char*> parts)
    {
        for (auto& e : r.errors)
        {
            bool all = true;
            for (auto* p : parts)
                all = all && e.contains (p);
            if (all)
                return true;
        }
        return false;
    }

    const TemplateTokenInfo* validateFindToken (const TemplateValidationResult& r, const juce::String& name)
    {
        for (auto& t : r.tokens)
            if (t.name == name)
                return &t;
        return nullptr;
    }
} // namespace

/** Template checks as the output settings and the batch dry run use them:
    against a naming context for a real source file, never moving the counter. */
class ValidateTemplateWithNodeGraphTests : public SorvelUnitTest
{
public:
    ValidateTemplateWithNodeGraphTests() : SorvelUnitTest ("Validate Template With NodeGraph", "Production Critical/Token Flow") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("ValidateTemplate");
        NamingTestSettings settings (scratch.folder);
        FileNamingUtility naming (settings, TokenRegistry::shared());

        auto sourceNamed = [&] (const char* name)
        {
            auto f = scratch.child (name);
            f.replaceWithText ("dummy\r\n");
            return f;
        };
        auto validate = [&] (const char* templ, const char* sourceName, const char* node)
        {
            FileNamingContext context (sourceNamed (sourceName), node);
            return naming.validateTemplateWithContext (templ, context, false);
        };

        beginTest ("Metadata tokens are parsed as separate tokens due to underscore regex boundary");
        {
            const auto r = validate ("$filename_$sample_rate", "validate_graph_test.wav", "MainOutput");
            expect (! r.errors.isEmpty(), "$sample should be flagged as unknown by basic validation");
            expect (validateHasError (r, { "Unknown", "sample" }), "Error should mention $sample as unknown token");
        }

        beginTest ("Non-metadata tokens resolve correctly when nodeGraph is provided");
        {
            const auto r = validate ("$filename_$date_$counter{3}", "validate_builtin_test.wav", "Output1");
            expect (r.errors.isEmpty(), "Built-in tokens should validate without errors");
            expect (r.unresolvedTokens.empty(), "Built-in tokens should all resolve with graph present");
            expectEquals ((int) r.tokens.size(), 3);
            for (auto& t : r.tokens)
                expect (t.resolved && t.category == "Built-in", "Token $" + t.name + " should be resolved");
            expectEquals (validateFindToken (r, "filename")->value, juce::String ("validate_builtin_test"));
        }

        beginTest ("Separate filename and path template validation (production pattern)");
        {
            FileNamingContext context (sourceNamed ("SampleTrack.wav"), "MainOutput");
            const auto r = naming.validateTemplateWithContext ("$filename_$counter{3}", context, false);
            expect (r.errors.isEmpty(), "Filename template should validate");
            expect (r.unresolvedTokens.empty(), "Filename template tokens should all resolve");
            int resolved = 0;
            for (auto& t : r.tokens)
                resolved += t.resolved ? 1 : 0;
            expectEquals (resolved, 2, "Both $filename and $counter should resolve");

            const auto asFile = naming.validateTemplateWithContext ("$source/Processed", context, false);
            expect (validateHasError (asFile, { "must not contain path separators" }), asFile.errors.joinIntoString ("; "));
            const auto asFolder = naming.validateTemplateWithContext ("$source/Processed", context, true);
            expect (asFolder.errors.isEmpty(), asFolder.errors.joinIntoString ("; "));
            auto* source = validateFindToken (asFolder, "source");
            expect (source != nullptr && source->resolved && source->category == "Context");
        }

        beginTest ("Validation with real nodeGraph does not mutate counter state");
        {
            naming.resetCounter (42);
            FileNamingContext context (sourceNamed ("counter_immutable_test.wav"), "Output");
            for (int i = 0; i < 5; ++i)
            {
                const auto r = naming.validateTemplateWithContext ("$counter{3}_$filename", context, false);
                expect (r.errors.isEmpty(), "Validation should succeed on iteration " + juce::String (i));
                expectEquals (validateFindToken (r, "counter")->value, juce::String ("42"), "read without padding, never advanced");
            }
            expectEquals (naming.getCounter(), 42, "Counter must not be mutated by validation with nodeGraph");
            expect (! context.isPreview, "the caller's context is never changed");
        }

        beginTest ("Mixed metadata and built-in tokens: underscore tokens split at regex boundary");
        {
            const auto r = validate ("$filename_$date_$channels", "mixed_tokens_test.wav", "Output");
            expect (r.errors.isEmpty(), r.errors.joinIntoString ("; "));
            for (auto* name : { "filename", "date" })
            {
                auto* t = validateFindToken (r, name);
                expect (t != nullptr && t->resolved, juce::String ("$") + name + " should resolve");
            }
            auto* channels = validateFindToken (r, "channels");
            expect (channels != nullptr && channels->resolved && channels->category == "Output render settings");
        }

        beginTest ("Graph with no nodes still detects unknown tokens as errors");
        {
            const auto r = validate ("$filename_$totallyinvalid", "unknown_token_test.wav", "Output");
            expect (! r.errors.isEmpty(), "Unknown token $totallyinvalid should cause validation error");
            expect (validateHasError (r, { "Unknown", "totallyinvalid" }), "Error should mention $totallyinvalid as unknown");
            const auto hinted = validate ("$Filename", "unknown_token_test.wav", "Output");
            expect (r.errors.contains ("Unknown token: $totallyinvalid"));
            expect (hinted.errors.contains ("Unknown token: $Filename -- did you mean $filename?"), hinted.errors.joinIntoString ("; "));
        }

        beginTest ("Metadata tokens with underscores are split by token regex");
        {
            FileNamingContext plain (sourceNamed ("all_metadata_test.wav"), "Output");
            expect (naming.validateTemplateWithContext ("$duration", plain, false).errors.isEmpty(),
                    "$duration should pass validation (now a registered metadata token)");
            FileNamingContext withValue (sourceNamed ("all_metadata_test.wav"), "Output");
            withValue.addContextToken ("duration", "03-45");
            const auto r = naming.validateTemplateWithContext ("$duration", withValue, false);
            expect (r.errors.isEmpty(), "$duration should pass validation with context value");
            expectEquals (r.tokens.at (0).value, juce::String ("03-45"));
        }

        beginTest ("Stored tokens resolve from the stores; registry-unknown custom tokens are accepted here only");
        {
            naming.setUserToken ("mixer", "Dana");
            FileNamingContext context (sourceNamed ("stores.wav"), "Output");
            const auto r = naming.validateTemplateWithContext ("$mixer_$project", context, false);
            expect (r.errors.isEmpty(), r.errors.joinIntoString ("; "));
            auto* mixer = validateFindToken (r, "mixer");
            expect (mixer != nullptr && mixer->resolved && mixer->category == "User preferences" && mixer->value == "Dana");
            expectEquals ((int) r.unresolvedTokens.size(), 1);
            expectEquals (r.unresolvedTokens.at (0).name, juce::String ("project"));
            expect (naming.validateTemplate ("$mixer", false).startsWith ("Unknown tokens: $mixer"));

            expect (naming.validateTemplateWithContext ("a&b", context, false).errors.contains (naming.validateTemplateCharacters ("a&b", false)));
            expect (naming.validateTemplateWithContext ({}, context, false).errors.isEmpty());
        }
    }
};

static ValidateTemplateWithNodeGraphTests validateTemplateWithNodeGraphTests;

} // namespace sorvel::tests
