#include "TestHelpers/SorvelUnitTest.h"
#include "NamingTestSettings.h"
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/FilenameSanitizer.h>
#include <sorvel_core/utils/TokenRegistry.h>

namespace sorvel::tests
{

class PathTokenResolutionTests : public SorvelUnitTest
{
public:
    PathTokenResolutionTests() : SorvelUnitTest ("Path Token Resolution", "Coverage Gaps/FileNaming") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("PathTokenResolution");
        NamingTestSettings settings (scratch.folder);
        FileNamingUtility naming (settings, TokenRegistry::shared());
        const auto source = scratch.child ("in/take.wav");
        source.create();

        beginTest ("Folder names with characters legal on disk are kept whole and the output lands there");
        {
            for (auto* name : { "Mixes (final)", "Audio & Video", "[draft] {2}; ok!" })
            {
                auto folder = scratch.child (name);
                auto stored = naming.setPathToken ("documents", folder.getFullPathName());
                expect (stored.wasOk(), stored.getErrorMessage());
                expectEquals (naming.resolvePathToken ("documents"), folder.getFullPathName());

                FileNamingContext context (source, {});
                auto result = naming.processPathTemplate ("$documents/renders", context);
                expect (! result.failed(), result.error);
                expectEquals (result.folder.getFullPathName(), folder.getChildFile ("renders").getFullPathName());
                expect (result.folder.isDirectory());
            }
        }

        beginTest ("Unusable path-token values are refused with a message and the stored folder is kept");
        {
            const auto kept = naming.resolvePathToken ("documents");
            for (auto* hostile : { "../../etc", "relative/dir", "/data/../../root", "/a/\x07" "b", "" })
            {
                auto r = naming.setPathToken ("documents", hostile);
                expect (r.failed(), hostile);
                expect (r.getErrorMessage().startsWith ("The folder for $documents is refused: "), r.getErrorMessage());
            }
            expectEquals (naming.resolvePathToken ("documents"), kept);
            expect (naming.setPathToken ("documents", "/" + juce::String::repeatedString ("a", 5000)).failed());
        }

        beginTest ("A non-path token value in a folder template cannot climb out of the source folder");
        {
            naming.setUserToken ("project", "../../escape");
            FileNamingContext context (source, {});
            auto result = naming.processPathTemplate ("$project", context);
            expect (! result.failed(), result.error);
            expect (result.folder.isAChildOf (source.getParentDirectory()), result.folder.getFullPathName());
        }

        beginTest ("Both token stores are JSON objects under their settings keys; refused user values are cleaned");
        {
            auto storeText = [&] (const char* key) { return settings.properties.getValue (key); };
            auto storedValue = [&] (const char* key, const char* name)
            {
                return juce::JSON::parse (storeText (key)).getProperty (name, "<absent>").toString();
            };

            const auto folder = scratch.child ("Mixes (final)").getFullPathName();
            expect (naming.setPathToken ("music", folder).wasOk());
            expectEquals (storedValue (FileNamingUtility::pathTokensKey, "music"), folder);
            expect (! settings.properties.containsKey ("pathToken_music"));

            naming.setUserToken ("client", "Acme (draft)");
            naming.setUserToken ("show", "Night Shift");
            naming.setUserToken ("studio", "");
            expectEquals (storedValue (FileNamingUtility::userTokensKey, "client"), juce::String ("Acme draft"));
            expect (! storedValue (FileNamingUtility::userTokensKey, "client").containsAnyOf ("()"));
            expectEquals (naming.resolveUserToken ("show"), juce::String ("Night Shift"));
            expectEquals (storedValue (FileNamingUtility::userTokensKey, "studio"), juce::String());
            expect (naming.getUserTokens().count ("studio") == 0, "tokens without a value are not handed out");

            naming.replaceStoredTokens ({ { "source", "" } }, { { "project", "Atlas" } });
            expect (naming.getPathTokens().count ("source") == 1, "path tokens keep empty values");
            expect (naming.getUserTokens() == FileNamingUtility::TokenValues { { "project", "Atlas" } });

            settings.properties.setValue (FileNamingUtility::userTokensKey, "[1, 2]");
            expect (naming.getUserTokens().empty(), "a store that is not an object reads as empty");
            naming.setUserToken ("author", "Kim");
            expectEquals (naming.resolveUserToken ("author"), juce::String ("Kim"));
            naming.removeUserToken ("author");
            expectEquals (naming.resolveUserToken ("author"), juce::String());
        }

        beginTest ("A fresh settings file gets the default path tokens and empty user tokens; stored values are kept");
        {
            ScopedTestFolder fresh ("PathTokenDefaults");
            NamingTestSettings freshSettings (fresh.folder);
            freshSettings.properties.setValue (FileNamingUtility::pathTokensKey, "{\"music\": \"/srv/music\"}");
            FileNamingUtility first (freshSettings, TokenRegistry::shared());

            const auto paths = first.getPathTokens();
            expectEquals (paths.at ("music"), juce::String ("/srv/music"), "a stored value is never replaced");
            expectEquals (paths.at ("documents"), juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getFullPathName());
            expect (paths.count ("source") == 1 && paths.at ("source").isEmpty(), "source is stored empty");
            expectEquals ((int) paths.size(), 8);

            const auto userNames = TokenRegistry::shared().getCliUserTokenNames();
            auto rawUser = juce::JSON::parse (freshSettings.properties.getValue (FileNamingUtility::userTokensKey));
            for (auto& name : userNames)
                expect (rawUser.getDynamicObject() != nullptr && rawUser.getDynamicObject()->hasProperty (name), name);
            expect (first.getUserTokens().empty(), "empty user tokens are not handed out");

            const auto available = first.getAvailableTokens();
            expectEquals (available.at ("source"), juce::String ("Path: "));
            expect (available.count ("project") == 0, "a user token shows only once it has a value");
            expect (available.count ("year") == 1 && ! available.at ("year").startsWith ("Path: "));

            first.setUserToken ("project", "Harbour Mix");
            FileNamingUtility second (freshSettings, TokenRegistry::shared());
            expectEquals (second.getAvailableTokens().at ("project"), juce::String ("User: Harbour Mix"));
            expectEquals (second.getUserTokens().at ("project"), juce::String ("Harbour Mix"), "construction keeps what is stored");
        }
    }
};

static PathTokenResolutionTests pathTokenResolutionTests;

} // namespace sorvel::tests
