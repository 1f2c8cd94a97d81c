#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/platform/ReaperDetection.h>

namespace sorvel::tests
{
using sorvel::platform::ReaperDetectionLinux;

namespace
{
juce::File makeFakeProgram (const juce::File& file, bool executable = true)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("#!/bin/sh\nexit 0\n");
    file.setExecutePermission (executable);
    return file;
}
} // namespace

/** Finding an installed REAPER on Linux: PATH first, then the install places. */
class ReaperDetectionTests : public SorvelUnitTest
{
public:
    ReaperDetectionTests() : SorvelUnitTest ("ReaperDetection", "Integration") {}

    void runTest() override
    {
        ScopedTestFolder folder ("ReaperDetection");
        const auto empty = folder.child ("bin-empty");
        empty.createDirectory();
        const auto onPath = makeFakeProgram (folder.child ("bin/reaper"));
        const auto installed = makeFakeProgram (folder.child ("opt/REAPER/reaper"));

        beginTest ("PATH is searched first, in order, before the install places");
        {
            ReaperDetectionLinux detector (empty.getFullPathName() + ":relative/bin:" + onPath.getParentDirectory().getFullPathName(),
                                           { installed });
            expect (detector.findReaperExecutable() == onPath);

            ReaperDetectionLinux installOnly (empty.getFullPathName(), { folder.child ("nowhere/reaper"), installed });
            expect (installOnly.findReaperExecutable() == installed);
        }

        beginTest ("Only an executable regular file named reaper counts");
        {
            const auto wrongName = makeFakeProgram (folder.child ("odd/notepad"));
            const auto notExecutable = makeFakeProgram (folder.child ("noexec/reaper"), false);
            const auto aFolder = folder.child ("dir/reaper");
            aFolder.createDirectory();
            const auto upperCase = makeFakeProgram (folder.child ("upper/REAPER"));

            ReaperDetectionLinux detector (notExecutable.getParentDirectory().getFullPathName() + ":" + aFolder.getParentDirectory().getFullPathName(),
                                           { wrongName, upperCase, aFolder, notExecutable });
            expect (detector.findReaperExecutable() == juce::File(), "nothing valid gives the empty file");
        }

        beginTest ("Nothing found gives an empty file; a later search starts again and a vanished hit is not reused");
        {
            const auto late = folder.child ("late/reaper");
            ReaperDetectionLinux detector (late.getParentDirectory().getFullPathName(), { installed });
            installed.setExecutePermission (false);
            expect (detector.findReaperExecutable() == juce::File());

            makeFakeProgram (late);
            expect (detector.findReaperExecutable() == late);

            late.deleteFile();
            installed.setExecutePermission (true);
            expect (detector.findReaperExecutable() == installed);
        }

        beginTest ("The default places are the Linux install folders");
        {
            const auto places = ReaperDetectionLinux::defaultInstallPlaces();
            expect (places.size() == 2 && places[0] == juce::File ("/opt/REAPER/reaper")
                    && places[1] == juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("opt/REAPER/reaper"));
        }
    }
};

static ReaperDetectionTests reaperDetectionTests;

} // namespace sorvel::tests
