#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/utils/TokenRegistry.h>
#include <set>

namespace sorvel::tests
{

class TokenRegistryTests : public SorvelUnitTest
{
public:
    TokenRegistryTests() : SorvelUnitTest ("TokenRegistry", "Utils") {}

    void runTest() override
    {
        auto& registry = TokenRegistry::shared();

        beginTest ("One shared registry of 38 unique, described tokens");
        {
            expect (&registry == &TokenRegistry::shared());
            auto& all = registry.getAllTokens();
            expectEquals ((int) all.size(), 38);

            std::set<juce::String> names;
            for (auto& token : all)
            {
                names.insert (token.name);
                expect (token.description.isNotEmpty(), token.name);
            }
            expectEquals ((int) names.size(), 38, "no duplicate names");
            expectEquals (all.front().name, juce::String ("year"));
            expectEquals (all.back().name, juce::String ("source_parent_folder"));
        }

        beginTest ("The six categories partition the tokens in registration order");
        {
            const int expectedSizes[] = { 11, 3, 2, 8, 6, 8 };
            std::vector<juce::String> merged;

            for (int category = 0; category < 6; ++category)
            {
                auto inCategory = registry.getTokensInCategory (category);
                expectEquals ((int) inCategory.size(), expectedSizes[category], "category " + juce::String (category));

                for (auto& token : inCategory)
                    merged.push_back (token.name);
            }

            std::vector<juce::String> all;
            for (auto& token : registry.getAllTokens())
                all.push_back (token.name);

            expect (merged == all, "registration order groups the categories");
            expect (registry.getTokensInCategory (6).empty());
        }

        beginTest ("Lookups, aliases and the retired name without replacement");
        {
            struct Case { const char* name; const char* found; };
            const Case cases[] = {
                { "project", "project" }, { "counter", "counter" }, { "year", "year" },
                { "file_modified", "source_file_modified" }, { "file_created", "source_file_created" },
                { "parent_folder", "source_parent_folder" },
                { "nonexistent", nullptr }, { "file_size", nullptr }, { "Year", nullptr }, { "name", nullptr },
            };

            for (auto& c : cases)
            {
                auto token = registry.findToken (c.name);
                expect (token.has_value() == (c.found != nullptr), c.name);
                if (token && c.found != nullptr)
                    expectEquals (token->name, juce::String (c.found));
            }

            expect (registry.findToken ("counter")->isCounter);
            expect (registry.findToken ("project")->isCliUserToken);
            expect (! registry.findToken ("year")->isCliUserToken);
            expectEquals (registry.canonicalName ("parent_folder"), juce::String ("source_parent_folder"));
            expectEquals (registry.canonicalName ("file_size"), juce::String ("file_size"));
            expectEquals (registry.canonicalName ("year"), juce::String ("year"));
        }

        beginTest ("Known and reserved names");
        {
            for (auto& token : registry.getAllTokens())
            {
                expect (registry.isKnownToken (token.name), token.name);
                expect (registry.isReservedName (token.name), token.name);
            }

            for (auto* alias : { "file_modified", "file_created", "parent_folder", "file_size" })
                expect (registry.isKnownToken (alias), alias);

            for (auto* reserved : { "name", "basename", "extension", "ext", "filepath", "directory", "dir", "parent",
                                    "username", "hostname", "count", "index", "num", "number", "input", "output",
                                    "dest", "destination", "datetime" })
            {
                expect (registry.isReservedName (reserved), reserved);
                expect (! registry.isKnownToken (reserved), reserved);
            }

            for (auto* free : { "foobar", "myCustomToken", "myProject", "YEAR" })
            {
                expect (! registry.isKnownToken (free), free);
                expect (! registry.isReservedName (free), free);
            }
        }

        beginTest ("The command-line user tokens");
        {
            expect (registry.getCliUserTokenNames() == juce::StringArray { "project", "author", "client", "engineer", "studio", "show" });
        }
    }
};

static TokenRegistryTests tokenRegistryTests;

} // namespace sorvel::tests
