#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/utils/AtomicAudioFileWriter.h>
#include <sorvel_core/utils/PathIdentity.h>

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

        juce::WavAudioFormat wav;
        auto optionsFor = [&wav] (const juce::File& destination)
        {
            AtomicAudioFileWriter::Options o;
            o.destination = destination;
            o.format = &wav;
            o.sampleRate = 48000.0;
            o.numChannels = 2;
            return o;
        };

        beginTest ("Refused options leave a closed writer with the reason, and commit repeats it");
        {
            struct RefusalCase { std::function<void (AtomicAudioFileWriter::Options&)> spoil; const char* message; };
            const RefusalCase cases[] = {
                { [] (auto& o) { o.destination = juce::File(); }, "AtomicAudioFileWriter: destination is empty" },
                { [] (auto& o) { o.format = nullptr; },           "AtomicAudioFileWriter: format is null" },
                { [] (auto& o) { o.numChannels = 0; },            "AtomicAudioFileWriter: numChannels <= 0" },
                { [] (auto& o) { o.sampleRate = 0.0; },           "AtomicAudioFileWriter: sampleRate <= 0" },
            };
            for (auto& c : cases)
            {
                auto o = optionsFor (scratch.child ("refused.wav"));
                c.spoil (o);
                AtomicAudioFileWriter writer (o);
                expect (! writer.isOpen() && writer.getWriter() == nullptr, c.message);
                expectEquals (writer.getError(), juce::String (c.message));
                expectEquals (writer.commit().getErrorMessage(), juce::String (c.message));
            }
            expect (scratch.folder.findChildFiles (juce::File::findFiles, false, "refused*").isEmpty(), "nothing is created on disk");

            auto o = optionsFor (scratch.child ("int32.wav"));
            o.bitsPerSample = 32;
            o.sampleFormat = AtomicAudioFileWriter::SampleFormat::integral;
            AtomicAudioFileWriter int32 (o);
            expect (! int32.isOpen(), "a 32-bit integer WAV is refused, not silently written as float");
            expectEquals (stagingLeft(), 0);
        }

        beginTest ("Streaming through an open writer: staging and sidecar while open, only the file after commit");
        {
            const auto nested = scratch.folder.getChildFile ("new/folder/mix.wav");
            AtomicAudioFileWriter writer (optionsFor (nested));
            expect (writer.isOpen(), writer.getError());

            const auto staging = writer.getStagingFile();
            expect (staging.getFileName().matchesWildcard ("mix.wav.part-????????", false), staging.getFileName());
            expect (staging.getFileName().fromLastOccurrenceOf (".part-", false, false).containsOnly ("0123456789abcdef"));
            const juce::File sidecar (staging.getFullPathName() + ".lock");
            expect (staging.existsAsFile() && sidecar.existsAsFile());

            const auto lines = juce::StringArray::fromLines (sidecar.loadFileAsString().trimEnd());
            expectEquals (lines.size(), 5);
            expect (sidecar.loadFileAsString().endsWith ("\r\n"), "the record ends with CR LF");
            expectEquals (lines[0], "uuid=" + staging.getFileName().fromLastOccurrenceOf (".part-", false, false));
            for (auto [i, key] : { std::pair { 1, "hostname=" }, { 2, "pid=" }, { 3, "startEpochMs=" }, { 4, "maxRenderDurationMs=" } })
                expect (lines[i].startsWith (key), lines[i]);

            for (int block = 0; block < 4; ++block)
                expect (writeTone (*writer.getWriter()));
            expect (writer.commit().wasOk());
            expect (! writer.isOpen());
            expectEquals (writer.commit().getErrorMessage(), juce::String ("AtomicAudioFileWriter: commit called twice on the same writer"));

            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (nested), true));
            expect (reader != nullptr && reader->lengthInSamples == 4 * 4800);
            expectEquals (nested.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1, "only the destination remains");
        }

        beginTest ("A writer dropped without commit removes its files and keeps the old destination");
        {
            target.replaceWithText ("old take");
            {
                AtomicAudioFileWriter writer (optionsFor (target));
                expect (writer.isOpen());
                writeTone (*writer.getWriter());
                AtomicAudioFileWriter moved (std::move (writer));
                expect (! writer.isOpen() && moved.isOpen(), "the moved-to writer owns the file");
            }
            expectEquals (target.loadFileAsString(), juce::String ("old take"));
            expectEquals (stagingLeft(), 0);
            expectEquals (scratch.folder.findChildFiles (juce::File::findFiles, false, "*.lock").size(), 0);
        }

        beginTest ("The folder guard refuses a destination outside the approved folder, exactly compared");
        {
            const auto approved = canonicalisePath (scratch.folder);
            juce::String error;
            expect (AtomicAudioFileWriter::checkOutputDirectoryUnchanged (target, approved, error), error);
            expect (AtomicAudioFileWriter::checkOutputDirectoryUnchanged (target, {}, error));
            expect (! AtomicAudioFileWriter::checkOutputDirectoryUnchanged (target, approved.toUpperCase(), error));

            auto o = optionsFor (scratch.folder.getChildFile ("elsewhere/x.wav"));
            o.expectedOutputDirectory = approved;
            AtomicAudioFileWriter writer (o);
            expect (! writer.isOpen());
            expect (writer.getError().startsWith ("Output directory changed after security validation: expected='"), writer.getError());
            expect (! scratch.folder.getChildFile ("elsewhere").exists(), "nothing is created before the guard passes");
        }

        beginTest ("Small text files are replaced atomically with CR LF line ends");
        {
            const auto note = scratch.child ("note.txt");
            expect (AtomicAudioFileWriter::writeTextFileAtomically (note, "a\nb\r\nc"));
            juce::MemoryBlock bytes;
            note.loadFileAsData (bytes);
            expectEquals (bytes.toString(), juce::String ("a\r\nb\r\nc"));
            expect (scratch.folder.findChildFiles (juce::File::findFiles, false, ".bsc-*").isEmpty());
            expect (! AtomicAudioFileWriter::writeTextFileAtomically (scratch.folder.getChildFile ("no/such/folder/x.txt"), "x"));
        }
    }
};

static AtomicAudioFileWriterTests atomicAudioFileWriterTests;

} // namespace sorvel::tests
