#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"

#include <sorvel_core/render/InPlaceRenderTarget.h>
#include <sorvel_core/utils/PathIdentity.h>

namespace sorvel::tests
{

/** A render onto its own source writes beside it and swaps only on commit;
    an ordinary render writes its destination and never deletes it first. */
class InPlaceRenderTargetTests : public SorvelUnitTest
{
public:
    InPlaceRenderTargetTests() : SorvelUnitTest ("InPlaceRenderTarget", "Utils") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("in_place_target");
        const auto folder = juce::File (canonicalisePath (scratch.get()));
        const auto source = folder.getChildFile ("take.wav");
        auto leftovers = [&] { return folder.getNumberOfChildFiles (juce::File::findFiles, "*_render_tmp_*;*_backup_*"); };

        beginTest ("An ordinary render targets its destination and leaves an existing one alone");
        {
            const auto destination = folder.getChildFile ("out.wav");
            destination.replaceWithText ("previous");
            {
                InPlaceRenderTarget target (destination, source, folder.getFullPathName());
                juce::String error;
                expect (! target.isInPlace());
                expect (target.prepare (error), error);
                expect (target.getRenderTarget() == destination);
                expect (target.commit (error), error);
            }
            expectEquals (destination.loadFileAsString(), juce::String ("previous"), "neither prepare nor the destructor deletes it");
        }

        beginTest ("In place: the source is untouched until commit, then replaced; no temporary or backup remains");
        {
            source.replaceWithText ("original");
            InPlaceRenderTarget target (source, folder.getChildFile ("./take.wav"), folder.getFullPathName());
            juce::String error;
            expect (target.isInPlace());
            expect (target.prepare (error), error);
            const auto temp = target.getRenderTarget();
            expect (temp != source && temp.getFileName().startsWith ("take_render_tmp_") && temp.hasFileExtension ("wav"), temp.getFileName());
            temp.replaceWithText ("rendered");
            expectEquals (source.loadFileAsString(), juce::String ("original"));
            expect (target.commit (error), error);
            expectEquals (source.loadFileAsString(), juce::String ("rendered"));
            expectEquals (leftovers(), 0);
        }

        beginTest ("In place, not committed: the temporary and its sidecar go, the source stays");
        {
            source.replaceWithText ("original");
            juce::File temp;
            {
                InPlaceRenderTarget target (source, source, folder.getFullPathName());
                juce::String error;
                expect (target.prepare (error), error);
                temp = target.getRenderTarget();
                temp.replaceWithText ("half");
                temp.withFileExtension (".metadata.json").replaceWithText ("{}");
            }
            expect (! temp.exists() && ! temp.withFileExtension (".metadata.json").exists());
            expectEquals (source.loadFileAsString(), juce::String ("original"));
        }

        beginTest ("A failed swap puts the source back");
        {
            source.replaceWithText ("original");
            InPlaceRenderTarget target (source, source, folder.getFullPathName());
            juce::String error;
            expect (target.prepare (error), error);
            // No render was written: the move onto the source fails.
            expect (! target.commit (error));
            expectEquals (error, juce::String ("Failed to replace source file with rendered output"));
            expectEquals (source.loadFileAsString(), juce::String ("original"));
            expectEquals (leftovers(), 0);
        }

        beginTest ("A folder that is no longer the validated one is refused before anything is written");
        {
            const auto other = folder.getChildFile ("other");
            InPlaceRenderTarget target (other.getChildFile ("x.wav"), source, folder.getFullPathName());
            juce::String error;
            expect (! target.prepare (error) && error.isNotEmpty());
            expect (! other.exists(), "the folder is not created");
        }
    }
};

static InPlaceRenderTargetTests inPlaceRenderTargetTests;

} // namespace sorvel::tests
