#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"

#include <sorvel_core/utils/PathIdentity.h>

#include <unistd.h>

namespace sorvel::tests
{

/** Canonical paths and the same-or-inside test: exact comparison, links resolved, fail closed. */
class PathContainmentTests : public SorvelUnitTest
{
public:
    PathContainmentTests() : SorvelUnitTest ("PathContainment", "Utils") {}

    void runTest() override
    {
        const auto root = TestPaths::createUniqueSandboxDirectory ("path_containment");
        const auto presets = root.getChildFile ("Presets");
        const auto factory = root.getChildFile ("FactoryPresets");
        presets.createDirectory();
        factory.createDirectory();
        root.getChildFile ("PresetsOld").createDirectory();
        factory.getChildFile ("Bright.sorvelfx").replaceWithText ("{}");
        const auto canonicalRoot = juce::String (canonicalisePath (root));

        beginTest ("The canonical form of a file not yet written is its folder's canonical form plus its name");
        {
            expectEquals (canonicalisePath (presets.getChildFile ("new.sorvelfx")), canonicalRoot + "/Presets/new.sorvelfx");
            expectEquals (canonicalisePath (presets.getChildFile ("a").getChildFile ("b.sorvelfx")), canonicalRoot + "/Presets/a/b.sorvelfx");
            expectEquals (canonicalisePath (juce::File()), juce::String());
        }

        beginTest ("Containment table");
        {
            // A link inside the user folder that points into another folder.
            const auto link = presets.getChildFile ("linkToFactory");
            expect (::symlink (factory.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0);

            struct Case { juce::File file; juce::File folder; bool inside; const char* why; };
            const Case cases[] = {
                { presets.getChildFile ("a.sorvelfx"), presets, true, "a missing file directly inside" },
                { presets, presets, true, "the folder itself" },
                { presets.getChildFile ("x/y/z.sorvelfx"), presets, true, "a missing file several levels down" },
                { root.getChildFile ("PresetsOld/a.sorvelfx"), presets, false, "a sibling sharing the name's prefix" },
                { root.getChildFile ("presets/a.sorvelfx"), presets, false, "another letter case is another folder" },
                { link.getChildFile ("Bright.sorvelfx"), presets, false, "a link out of the folder leaves it" },
                { presets.getChildFile ("a.sorvelfx"), juce::File(), false, "an empty folder path" },
            };

            for (const auto& c : cases)
                expect (isSameOrInsideDirectory (c.file, c.folder) == c.inside, c.why);
        }

        beginTest ("A path that cannot be resolved is outside every folder");
        {
            const auto dangling = presets.getChildFile ("dangling");
            const auto loop = presets.getChildFile ("loop");
            expect (::symlink (root.getChildFile ("nowhere/at/all").getFullPathName().toRawUTF8(), dangling.getFullPathName().toRawUTF8()) == 0);
            expect (::symlink (loop.getFullPathName().toRawUTF8(), loop.getFullPathName().toRawUTF8()) == 0);

            for (const auto& unresolvable : { dangling.getChildFile ("a.sorvelfx"), loop.getChildFile ("a.sorvelfx"), dangling })
            {
                expectEquals (canonicalisePath (unresolvable), juce::String(), unresolvable.getFullPathName());
                expect (! isSameOrInsideDirectory (unresolvable, presets), "fails closed: " + unresolvable.getFullPathName());
                expect (! isSameOrInsideDirectory (unresolvable, root));
            }

            // A folder that cannot be resolved contains nothing, not even itself.
            expect (! isSameOrInsideDirectory (loop, loop));
        }

        beginTest ("A write aimed at the factory folder through a link is recognised as inside it");
        {
            // The preset manager refuses writes into the factory folder by this test.
            const auto throughLink = presets.getChildFile ("linkToFactory").getChildFile ("Bright.sorvelfx");
            expect (isSameOrInsideDirectory (throughLink, factory));
            expect (isSameOrInsideDirectory (throughLink.getSiblingFile ("New.sorvelfx"), factory));
            expect (! isSameOrInsideDirectory (root.getChildFile ("FactoryPresetsOld/New.sorvelfx"), factory));
        }

        root.deleteRecursively();
    }
};

static PathContainmentTests pathContainmentTests;

} // namespace sorvel::tests
