#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"
#include <sorvel_core/utils/AtomicAudioFileWriter.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sorvel::tests
{

namespace
{
    const juce::String replaceSentinel ("PRIOR-GOOD-CONTENT");

    /** The scratch folder of one section, deleted with its contents at the end. */
    struct ReplaceScratch
    {
        ReplaceScratch()
            : folder (TestPaths::getSandboxRoot().getChildFile ("AtomicAudioFileWriterReplaceTests_" + juce::Uuid().toDashedString()))
        {
            folder.createDirectory();
            destination.replaceWithText (replaceSentinel + "\r\n", false, false, "\r\n");
        }

        ~ReplaceScratch() { folder.deleteRecursively (false); }

        int stagingFilesLeft() const
        {
            return folder.findChildFiles (juce::File::findFiles, false, "*.part-*").size();
        }

        const juce::File folder;
        const juce::File destination { folder.getChildFile ("out.wav") };
    };

    bool replaceWriteSine (juce::AudioFormatWriter& writer)
    {
        juce::AudioBuffer<float> sine (2, 4410);
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < sine.getNumSamples(); ++j)
                sine.setSample (ch, j, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * j / 44100.0));
        return writer.writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
    }

    /** Makes a file immutable (rename over it fails even for root) for one
        scope; false from engage when the file system or the rights refuse. */
    struct ReplaceImmutableFlag
    {
        explicit ReplaceImmutableFlag (const juce::File& f) : file (f) {}
        ~ReplaceImmutableFlag() { set (false); }

        bool set (bool on)
        {
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return false;
            int flags = 0;
            bool ok = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
            if (ok)
            {
                flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
                ok = ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            ::close (fd);
            return ok;
        }

        const juce::File file;
    };

    /** An output stream that keeps only its first bytes (the header) and
        counts the rest, so a file larger than 4 GiB can be written without
        the disk space. */
    struct ReplaceHeaderOnlyStream final : juce::OutputStream
    {
        static constexpr juce::int64 keptBytes = 65536;

        void flush() override {}
        juce::int64 getPosition() override { return position; }
        bool setPosition (juce::int64 newPosition) override { position = newPosition; return true; }

        bool write (const void* data, size_t numBytes) override
        {
            if (position < keptBytes)
            {
                const auto n = (size_t) juce::jmin ((juce::int64) numBytes, keptBytes - position);
                if ((juce::int64) header.getSize() < position + (juce::int64) n)
                    header.setSize ((size_t) (position + (juce::int64) n), true);
                header.copyFrom (data, (int) position, n);
            }
            position += (juce::int64) numBytes;
            size = juce::jmax (size, position);
            return true;
        }

        juce::MemoryBlock& header;
        explicit ReplaceHeaderOnlyStream (juce::MemoryBlock& target) : header (target) {}
        juce::int64 position = 0, size = 0;
    };
} // namespace

class AtomicAudioFileWriterReplaceTests : public SorvelUnitTest
{
public:
    AtomicAudioFileWriterReplaceTests() : SorvelUnitTest ("AtomicAudioFileWriterReplace", "Utils") {}

    void runTest() override
    {
        const AtomicAudioFileWriter::Format options { 44100.0, 2, 24, {}, 0 };

        beginTest ("successful commit replaces destination with valid audio");
        {
            ReplaceScratch scratch;
            expect (scratch.destination.loadFileAsString().contains (replaceSentinel), "precondition: prior destination must contain the sentinel");

            const auto result = AtomicAudioFileWriter::write (scratch.destination, options, replaceWriteSine);
            expect (result.wasOk(), "commit should succeed: " + result.getErrorMessage());
            expect (scratch.destination.existsAsFile(), "destination should exist after commit");
            expect (! scratch.destination.loadFileAsString().contains (replaceSentinel), "successful commit must replace the prior sentinel content");

            juce::AudioFormatManager manager;
            manager.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (scratch.destination));
            expect (reader != nullptr, "replacement must be readable audio");
            if (reader != nullptr)
                expectEquals ((int) reader->lengthInSamples, 4410, "replacement must contain the freshly-written frames");
            expectEquals (scratch.stagingFilesLeft(), 0);
        }

        beginTest ("failure that REACHES the rename leaves prior destination intact");
        {
            ReplaceScratch scratch;
            // Unprivileged: a read-only folder refuses the rename. As root only
            // an immutable destination does (folder permissions do not bind root).
            ReplaceImmutableFlag immutable (scratch.destination);
            const bool privileged = ::geteuid() == 0;
            bool faultArmed = false;

            const auto result = AtomicAudioFileWriter::write (scratch.destination, options, [&] (juce::AudioFormatWriter& writer)
            {
                faultArmed = privileged ? immutable.set (true)
                                        : scratch.folder.setReadOnly (true);
                return replaceWriteSine (writer);
            });

            if (! privileged) scratch.folder.setReadOnly (false);
            immutable.set (false);

            if (! faultArmed)
            {
                markSkipped ("failure that REACHES the rename leaves prior destination intact",
                             "this file system cannot make the rename fail (no immutable flag support)");
            }
            else
            {
                expect (result.failed(), "the rename must fail");
                expect (result.getErrorMessage().startsWith ("Failed to finalize 'out.wav': could not atomically replace destination (original output preserved)."), result.getErrorMessage());
                expectEquals (scratch.destination.loadFileAsString(), replaceSentinel + "\r\n");
                expectEquals (scratch.stagingFilesLeft(), 0);
            }
        }

        beginTest ("pre-rename guard failure also preserves destination");
        {
            ReplaceScratch scratch;
            juce::File stagingSeen;
            const auto result = AtomicAudioFileWriter::write (scratch.destination, options, [&] (juce::AudioFormatWriter& writer)
            {
                // The encoder keeps writing into the open, unlinked file.
                auto staging = scratch.folder.findChildFiles (juce::File::findFiles, false, "*.part-*");
                for (auto& f : staging)
                    if (! f.getFileName().endsWith (".lock"))
                        stagingSeen = f, f.deleteFile();
                return replaceWriteSine (writer);
            });
            expect (stagingSeen != juce::File(), "the staging file must exist while writing");
            expect (result.failed());
            expect (result.getErrorMessage().startsWith ("AtomicAudioFileWriter: staging file disappeared before commit: '"), result.getErrorMessage());
            expectEquals (scratch.destination.loadFileAsString(), replaceSentinel + "\r\n");
            expectEquals (scratch.stagingFilesLeft(), 0);
        }

        beginTest ("A WAV output above 4 GiB is written as RF64 and reads back with its full length");
        {
            juce::MemoryBlock header;
            auto* stream = new ReplaceHeaderOnlyStream (header);
            constexpr int blockFrames = 1 << 16;
            constexpr juce::int64 totalFrames = ((4LL << 30) / 8) + blockFrames;   // 2 channels of 32-bit float
            {
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 44100.0, 2, 32, {}, 0));
                expect (writer != nullptr);
                if (writer == nullptr)
                    return;
                juce::AudioBuffer<float> block (2, blockFrames);
                block.clear();
                for (juce::int64 written = 0; written < totalFrames; written += blockFrames)
                    if (! writer->writeFromAudioSampleBuffer (block, 0, blockFrames))
                    {
                        expect (false, "writing the large file failed");
                        break;
                    }
            }
            expect (std::memcmp (header.getData(), "RF64", 4) == 0, "a data chunk above 4 GiB needs the RF64 header");

            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (header, false), true));
            expect (reader != nullptr);
            if (reader != nullptr)
                expectEquals (reader->lengthInSamples, totalFrames);
        }
    }

private:
    juce::WavAudioFormat wav;
};

static AtomicAudioFileWriterReplaceTests atomicAudioFileWriterReplaceTests;

} // namespace sorvel::tests
