#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/platform/Files.h>
#include <sorvel_core/utils/OrphanedTempSweeper.h>
#include <sorvel_core/utils/RenderLockFile.h>
#include <sorvel_core/render/RenderScratchFile.h>

namespace sorvel::tests
{

namespace
{
RenderLockFile scratchSidecarSample()
{
    RenderLockFile r;
    r.uuid = "0123456789abcdef0123456789abcdef";
    r.hostname = "render-host";
    r.pid = 4242;
    r.startEpochMs = 1716950400000LL;
    r.maxRenderDurationMs = 360000;
    return r;
}
} // namespace

class RenderScratchSidecarTests : public SorvelUnitTest
{
public:
    RenderScratchSidecarTests() : SorvelUnitTest ("RenderScratchSidecar", "Utils") {}

    void runTest() override
    {
        beginTest ("the lock record round-trips, also at the int64 limits");
        {
            auto sample = scratchSidecarSample();
            for (auto [start, duration] : { std::pair { 1716950400000LL, 360000LL },
                                            std::pair { 9223372036854775807LL, 9223372036833175807LL } })
            {
                sample.startEpochMs = start;
                sample.maxRenderDurationMs = duration;
                const auto back = RenderLockFile::parse (sample.toText());
                expect (back.valid);
                expect (back.uuid == sample.uuid && back.hostname == sample.hostname && back.pid == sample.pid
                        && back.startEpochMs == start && back.maxRenderDurationMs == duration, "all five fields");
            }
        }

        beginTest ("text a crash or damage leaves behind is refused");
        {
            const auto text = scratchSidecarSample().toText();
            const juce::StringArray refused {
                text.replace ("pid=4242", "pid=-1"), text.replace ("pid=4242", "pid=0"), text.replace ("pid=4242", "pid=-"),
                text.replace ("pid=4242", "pid=42x"), text.replace ("pid=4242", "pid="),
                text.replace ("startEpochMs=1716950400000", "startEpochMs=-1"),
                text.replace ("maxRenderDurationMs=360000", "maxRenderDurationMs=-5"),
                text.replace ("maxRenderDurationMs=360000", "maxRenderDurationMs=1.5"),
                text.replace ("maxRenderDurationMs=360000", "maxRenderDurationMs=9223372036833175808"),
                text.substring (0, text.length() / 2), "uuid=abc\nhostn", "", "   \n  \n",
            };
            for (auto& t : refused)
                expect (! RenderLockFile::parse (t).valid, "must be refused: " + t.replace ("\r\n", "|"));

            for (auto key : { "uuid=", "hostname=", "pid=", "startEpochMs=", "maxRenderDurationMs=" })
            {
                juce::StringArray lines;
                lines.addLines (text);
                lines.removeEmptyStrings();
                for (int i = lines.size(); --i >= 0;)
                    if (lines[i].startsWith (key))
                        lines.remove (i);
                expect (! RenderLockFile::parse (lines.joinIntoString ("\n") + "\n").valid, juce::String ("dropping ") + key);
            }

            const auto tolerant = RenderLockFile::parse ("uuid=abc123\n\nhostname=host\ngarbage-without-equals\npid=7\nstartEpochMs=1000\nmaxRenderDurationMs=2000\n");
            expect (tolerant.valid && tolerant.uuid == "abc123" && tolerant.pid == 7 && tolerant.maxRenderDurationMs == 2000);
        }

        beginTest ("scratch file: lock record written, locked and registered before the scratch exists");
        {
            ScopedTestFolder folder ("RenderScratchSidecar");
            juce::WavAudioFormat wav;
            const auto destination = folder.child ("song.wav");

            bool hookRan = false, lockedAtHook = false, scratchAbsentAtHook = false, activeAtHook = false;
            RenderScratchFile::afterReserveBeforeCreateHook = [&] (const RenderScratchFile& s)
            {
                hookRan = true;
                platform::OsAdvisoryLock probe;
                lockedAtHook = probe.probe (s.getSidecarFile()) == platform::LockProbe::Held;
                scratchAbsentAtHook = ! s.getScratchFile().exists();
                activeAtHook = OrphanedTempSweeper::isActive (s.getIdentifier());
            };
            juce::File scratch, lockFile;
            juce::String token;
            {
                RenderScratchFile file (destination, wav, 48000.0, 2, 86400000LL);
                RenderScratchFile::afterReserveBeforeCreateHook = nullptr;
                expect (file.getError().isEmpty(), file.getError());
                expect (hookRan && lockedAtHook && scratchAbsentAtHook && activeAtHook, "order before the scratch is created");

                scratch = file.getScratchFile();
                lockFile = file.getSidecarFile();
                token = file.getIdentifier();
                expect (scratch.getFileName().matchesWildcard ("song.rtmp-*.wav", false));
                expectEquals (token.length(), 32);
                expectEquals (OrphanedTempSweeper::identifierFromScratchName (scratch.getFileName()), token);
                expect (scratch.existsAsFile() && lockFile.existsAsFile());
                expectEquals (lockFile.getFileName(), scratch.getFileName() + ".lock");

                const auto record = RenderLockFile::parse (lockFile.loadFileAsString());
                expect (record.valid);
                expectEquals (record.uuid, token);
                expectEquals (record.hostname, juce::SystemStats::getComputerName());
                expectEquals (record.maxRenderDurationMs, (juce::int64) 86400000LL);
                platform::OsAdvisoryLock other;
                expect (! other.acquire (lockFile), "another owner cannot take the lock while the render lives");

                // A sweep of the folder now leaves the live render alone.
                OrphanedTempSweeper::sweepOnce ({ folder.get() }, OrphanedTempSweeper::SweepMode::Interim);
                expect (scratch.existsAsFile() && lockFile.existsAsFile(), "a live scratch set is never reaped");

                // 32-bit float samples come back bit for bit.
                juce::AudioBuffer<float> pass1 (2, 1000);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 1000; ++i)
                        pass1.setSample (c, i, std::sin (0.01f * (float) i * (float) (c + 1)) * 0.7f + 1.0e-7f * (float) i);
                expect (file.getWriter()->writeFromAudioSampleBuffer (pass1, 0, 1000));
                file.closeWriter();
                expect (file.getWriter() == nullptr);
                auto reader = file.createReader();
                expect (reader != nullptr);
                if (reader != nullptr)
                {
                    juce::AudioBuffer<float> pass2 (2, 1000);
                    reader->read (&pass2, 0, 1000, 0, true, true);
                    bool identical = true;
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 1000; ++i)
                            identical = identical && pass2.getSample (c, i) == pass1.getSample (c, i);
                    expect (identical, "pass 2 reads what pass 1 wrote");
                }
            }
            expect (! scratch.exists() && ! lockFile.exists(), "destruction removes the scratch set");
            expect (! OrphanedTempSweeper::isActive (token));
            platform::OsAdvisoryLock after;
            expect (after.acquire (lockFile), "the lock is released");
            after.release();
            lockFile.deleteFile();
        }

        beginTest ("release keeps the scratch file but still removes the lock file and registration");
        {
            ScopedTestFolder folder ("RenderScratchSidecar");
            juce::WavAudioFormat wav;
            juce::File scratch, lockFile;
            juce::String token;
            {
                RenderScratchFile file (folder.child ("kept.wav"), wav, 44100.0, 1, 1000);
                scratch = file.getScratchFile();
                lockFile = file.getSidecarFile();
                token = file.getIdentifier();
                file.release();
            }
            expect (scratch.existsAsFile());
            expect (! lockFile.exists());
            expect (! OrphanedTempSweeper::isActive (token));
        }

        beginTest ("an unwritable folder fails with a clear error and leaves nothing");
        {
            juce::WavAudioFormat wav;
            const auto missing = juce::File ("/proc/sorvel-no-such-folder/out.wav");
            RenderScratchFile file (missing, wav, 48000.0, 2, 1000);
            expect (file.getError().startsWith ("failed to write scratch sidecar "), file.getError());
            expect (file.getWriter() == nullptr);
            expect (file.createReader() == nullptr);
        }
    }
};

static RenderScratchSidecarTests renderScratchSidecarTests;

} // namespace sorvel::tests
