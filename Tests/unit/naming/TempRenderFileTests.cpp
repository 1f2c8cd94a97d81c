#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestSignalFiles.h"
#include "Utils/TestPaths.h"

#include <sorvel_core/platform/Files.h>
#include <sorvel_core/render/OutputPathLengthCheck.h>
#include <sorvel_core/render/RenderScratchFile.h>
#include <sorvel_core/utils/OrphanedTempSweeper.h>
#include <sorvel_core/utils/RenderLockFile.h>

namespace sorvel::tests
{

/** The two-pass render's scratch file: bit-exact float samples, the
    sidecar locked and the identifier registered before the scratch exists,
    clean-up by the destructor (release() keeps only the scratch), and a
    sidecar at the edge of the path budget that can still be written. */
class TempRenderFileTests : public SorvelUnitTest
{
public:
    TempRenderFileTests() : SorvelUnitTest ("TempRenderFile", "Utils") {}

    static constexpr double sampleRate = 48000.0;
    static constexpr int channels = 2;
    static constexpr juce::int64 maxDurationMs = 86400000;
    static constexpr const char* placeholderUuid = "00000000-0000-0000-0000-000000000000";

    std::unique_ptr<RenderScratchFile> open (const juce::File& target)
    {
        return std::make_unique<RenderScratchFile> (target, wav, sampleRate, channels, maxDurationMs);
    }

    void runTest() override
    {
        const auto target = ::createTestTempFileName ("trf_final", "wav");

        beginTest ("float32 round-trip is bit-identical, no writer gain");
        juce::File firstScratch;
        {
            juce::AudioBuffer<float> signal (channels, 1024);
            juce::Random random (7);
            for (int i = 0; i < 1024; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    signal.setSample (ch, i, 2.0f * random.nextFloat() - 1.0f);

            auto scratch = open (target);
            firstScratch = scratch->getScratchFile();
            expect (scratch->getWriter() != nullptr, scratch->getError());
            if (auto* writer = scratch->getWriter())
                writer->writeFromAudioSampleBuffer (signal, 0, 1024);
            scratch->closeWriter();
            auto reader = scratch->createReader();
            expect (reader != nullptr);
            if (reader != nullptr)
            {
                juce::AudioBuffer<float> back (channels, 1024);
                reader->read (&back, 0, 1024, 0, true, true);
                int mismatches = 0;
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < 1024; ++i)
                        mismatches += back.getSample (ch, i) != signal.getSample (ch, i) ? 1 : 0;
                expectEquals (mismatches, 0);
            }
        }

        beginTest ("destructor deletes scratch unless release()d");
        expect (firstScratch != juce::File() && ! firstScratch.exists());

        beginTest ("Boundary: the sidecar write uses only budgeted paths");
        {
            const auto folder = TestPaths::getSandboxRoot().getChildFile ("trf_sidecar_boundary_" + juce::Uuid().toDashedString());
            expect (folder.createDirectory().wasOk());
            // On Linux the name limit is the tighter one: the budgeted lock name is exactly 255 bytes.
            const auto suffix = juce::String (".rtmp-") + placeholderUuid + ".wav.lock";
            const int room = OutputPathLimits::maxComponentBytes - OutputPathLimits::measure (suffix);
            const auto output = folder.getChildFile (juce::String::repeatedString ("x", juce::jmax (room, 1)) + ".wav");
            const auto lockName = output.getFileNameWithoutExtension() + suffix;
            expectEquals (OutputPathLimits::measure (lockName), OutputPathLimits::maxComponentBytes);

            juce::String budgetError;
            expect (checkOutputPathLengths (output, false, budgetError), "the complete render-path budget accepts the output: " + budgetError);
            const auto hiddenTemp = "." + lockName.dropLastCharacters (5) + "_temp0.lock";
            expect (OutputPathLimits::measure (hiddenTemp) > OutputPathLimits::maxComponentBytes,
                    "a rewrite through a hidden temporary would not fit: the sidecar may not be written that way");

            {
                auto scratch = open (output);
                expect (scratch->getWriter() != nullptr, "a policy-valid sidecar target must open: " + scratch->getError());
                expect (scratch->getSidecarFile().existsAsFile());
            }
            expectEquals (folder.getNumberOfChildFiles (juce::File::findFiles), 0, "nothing is left behind");
            folder.deleteRecursively (false);
        }

        beginTest ("Identifier registered and sidecar locked BEFORE the scratch is created");
        {
            bool fired = false, registered = false, absent = false;
            RenderScratchFile::afterReserveBeforeCreateHook = [&] (const RenderScratchFile&)
            {
                fired = true;
                for (auto& lock : target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.rtmp-*.wav.lock"))
                {
                    const auto scratchFile = lock.getSiblingFile (lock.getFileNameWithoutExtension());
                    const auto id = scratchFile.getFileName().fromFirstOccurrenceOf (".rtmp-", false, false).upToLastOccurrenceOf (".wav", false, false);
                    if (OrphanedTempSweeper::isActive (id))
                    {
                        registered = true;
                        absent = ! scratchFile.exists();
                        platform::OsAdvisoryLock probe;
                        absent = absent && probe.probe (lock) == platform::LockProbe::Held;
                    }
                }
            };
            open (target).reset();
            RenderScratchFile::afterReserveBeforeCreateHook = nullptr;
            expect (fired && registered && absent);
        }

        beginTest ("Sidecar present, parseable and locked while alive");
        {
            auto scratch = open (target);
            expect (scratch->getSidecarFile().existsAsFile() && scratch->getScratchFile().existsAsFile());
            const auto record = RenderLockFile::parse (scratch->getSidecarFile().loadFileAsString());
            expect (record.valid);
            expectEquals (record.hostname, platform::hostName());
            expectEquals (record.maxRenderDurationMs, maxDurationMs);
            expectEquals (record.uuid, scratch->getIdentifier());
            expect (record.pid != 0);
            platform::OsAdvisoryLock other;
            expect (! other.acquire (scratch->getSidecarFile()), "a second lock fails while the owner lives");
            other.release();
        }

        beginTest ("Destructor deletes scratch and sidecar, releases registration and lock");
        {
            auto scratch = open (target);
            const auto file = scratch->getScratchFile(), lock = scratch->getSidecarFile();
            const auto id = scratch->getIdentifier();
            expect (OrphanedTempSweeper::isActive (id));
            scratch.reset();
            expect (! file.exists() && ! lock.exists() && ! OrphanedTempSweeper::isActive (id));
            platform::OsAdvisoryLock fresh;
            expect (fresh.acquire (lock), "the sidecar path can be locked again");
            fresh.release();
            lock.deleteFile();
        }

        beginTest ("release() keeps the scratch, still releases registration, lock and sidecar");
        {
            auto scratch = open (target);
            const auto file = scratch->getScratchFile(), lock = scratch->getSidecarFile();
            const auto id = scratch->getIdentifier();
            scratch->release();
            scratch.reset();
            expect (file.existsAsFile() && ! lock.exists() && ! OrphanedTempSweeper::isActive (id));
            file.deleteFile();
        }

        beginTest ("large >4 GiB RF64 promotion (gated)");
        if (juce::SystemStats::getEnvironmentVariable ("SORVEL_ENABLE_LARGE_FILE_TESTS", {}).isNotEmpty())
        {
            constexpr juce::int64 frames = 0x20800000;
            juce::AudioBuffer<float> zeros (channels, 65536);
            zeros.clear();
            auto scratch = open (target);
            if (auto* writer = scratch->getWriter())
                for (juce::int64 done = 0; done < frames; done += 65536)
                    writer->writeFromAudioSampleBuffer (zeros, 0, 65536);
            scratch->closeWriter();
            auto reader = scratch->createReader();
            expect (reader != nullptr && reader->lengthInSamples >= frames, "RF64: >4 GiB float32 readable with correct length");
        }

        target.deleteFile();
        RenderScratchFile::afterReserveBeforeCreateHook = nullptr;
    }

private:
    juce::WavAudioFormat wav;
};

static TempRenderFileTests tempRenderFileTests;

} // namespace sorvel::tests
