#include "TestHelpers/SorvelUnitTest.h"
#include "NamingTestSettings.h"
#include <sorvel_core/utils/FileNamingUtility.h>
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
    }
};

static PathTokenResolutionTests pathTokenResolutionTests;

} // namespace sorvel::tests
