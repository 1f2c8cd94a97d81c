#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/platform/Files.h>
#include <sorvel_core/utils/AtomicAudioFileWriter.h>
#include <sorvel_core/utils/OrphanedTempSweeper.h>
#include <sorvel_core/utils/RenderLockFile.h>

#include <unistd.h>

namespace sorvel::tests
{

class AtomicAudioFileWriterSidecarTests : public SorvelUnitTest
{
public:
    AtomicAudioFileWriterSidecarTests() : SorvelUnitTest ("AtomicAudioFileWriterSidecar", "Utils") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("AtomicAudioFileWriterSidecar");
        const auto target = scratch.child ("take.wav");

        beginTest ("While the audio is written a lock sidecar names this process; it is gone afterwards");
        {
            RenderLockFile seen;
            juce::String sidecarName;
            auto result = AtomicAudioFileWriter::write (target, {}, [&] (juce::AudioFormatWriter& writer)
            {
                for (auto& f : scratch.folder.findChildFiles (juce::File::findFiles, false, "*.lock"))
                {
                    sidecarName = f.getFileName();
                    seen = RenderLockFile::parse (f.loadFileAsString());
                }
                juce::AudioBuffer<float> buffer (2, 100);
                buffer.clear();
                return writer.writeFromAudioSampleBuffer (buffer, 0, 100);
            });
            expect (result.wasOk(), result.getErrorMessage());
            expect (seen.valid, sidecarName);
            expectEquals (seen.pid, (int) ::getpid());
            expectEquals (seen.hostname, platform::hostName());
            expect (OrphanedTempSweeper::isSidecarName (sidecarName), sidecarName);
            expect (sidecarName.contains (seen.uuid));
            expectEquals (scratch.folder.findChildFiles (juce::File::findFiles, false, "*.lock").size(), 0);
        }

        beginTest ("A failed write removes its sidecar too");
        {
            expect (AtomicAudioFileWriter::write (target, {}, [] (juce::AudioFormatWriter&) { return false; }).failed());
            expectEquals (scratch.folder.findChildFiles (juce::File::findFiles, false, "*.lock").size(), 0);
            expectEquals (scratch.folder.findChildFiles (juce::File::findFiles, false, "*.part-*").size(), 0);
        }
    }
};

static AtomicAudioFileWriterSidecarTests atomicAudioFileWriterSidecarTests;

} // namespace sorvel::tests
