#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/utils/AtomicAudioFileWriter.h>

namespace sorvel::tests
{

class AtomicAudioFileWriterTests : public SorvelUnitTest
{
public:
    AtomicAudioFileWriterTests() : SorvelUnitTest ("AtomicAudioFileWriter", "Utils") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("AtomicAudioFileWriter");
        const auto target = scratch.child ("track.wav");

        auto stagingLeft = [&]
        {
            return scratch.folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*.part-*").size()
                 + scratch.folder.findChildFiles (juce::File::findFiles, false, ".*.part-*").size();
        };

        auto writeTone = [] (juce::AudioFormatWriter& writer)
        {
            juce::AudioBuffer<float> buffer (2, 4800);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (0, i, 0.25f), buffer.setSample (1, i, -0.25f);
            return writer.writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        };

        beginTest ("A complete write replaces the file and leaves no staging file");
        {
            auto result = AtomicAudioFileWriter::write (target, {}, writeTone);
            expect (result.wasOk(), result.getErrorMessage());
            expect (target.getSize() > 4800 * 2 * 3);
            expectEquals (stagingLeft(), 0);
        }

        beginTest ("A writer failing half-way over an existing file leaves it byte-identical");
        {
            juce::MemoryBlock before;
            expect (target.loadFileAsData (before));

            auto result = AtomicAudioFileWriter::write (target, { 44100.0, 1, 16, {}, 0 }, [] (juce::AudioFormatWriter& writer)
            {
                juce::AudioBuffer<float> half (1, 1000);
                half.clear();
                writer.writeFromAudioSampleBuffer (half, 0, 1000);
                throw std::runtime_error ("disk went away");
                return true;
            });
            expect (result.failed());
            expect (result.getErrorMessage().contains ("disk went away"), result.getErrorMessage());

            juce::MemoryBlock after;
            expect (target.loadFileAsData (after));
            expect (before == after);
            expectEquals (stagingLeft(), 0);

            expect (AtomicAudioFileWriter::write (target, {}, [] (juce::AudioFormatWriter&) { return false; }).failed());
            juce::MemoryBlock afterAbandon;
            expect (target.loadFileAsData (afterAbandon) && before == afterAbandon);
            expectEquals (stagingLeft(), 0);
        }

        beginTest ("An unrelated file with a look-alike temporary name is never touched");
        {
            auto bystander = scratch.child ("track_temp.wav");
            bystander.replaceWithText ("not audio");
            expect (AtomicAudioFileWriter::write (target, {}, writeTone).wasOk());
            expectEquals (bystander.loadFileAsString(), juce::String ("not audio"));
        }

        beginTest ("Refused formats and settings fail with a message and create nothing");
        {
            expect (AtomicAudioFileWriter::write (scratch.child ("x.nosuch"), {}, writeTone).failed());
            auto badRate = AtomicAudioFileWriter::write (scratch.child ("y.wav"), { 48000.0, 2, 13, {}, 0 }, writeTone);
            expect (badRate.failed());
            expect (! scratch.child ("y.wav").exists());
            expectEquals (stagingLeft(), 0);
        }
    }
};

static AtomicAudioFileWriterTests atomicAudioFileWriterTests;

} // namespace sorvel::tests
