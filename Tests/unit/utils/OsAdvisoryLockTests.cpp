#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/platform/Files.h>
#include <unistd.h>

namespace sorvel::tests
{

using platform::LockProbe;
using platform::OsAdvisoryLock;

class OsAdvisoryLockTests : public SorvelUnitTest
{
public:
    OsAdvisoryLockTests() : SorvelUnitTest ("OsAdvisoryLock", "Utils") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("OsAdvisoryLock");
        auto file = scratch.folder.getChildFile ("owner.lock");
        auto other = scratch.folder.getChildFile ("other.lock");

        beginTest ("Two locks on one file in one process exclude each other");
        {
            OsAdvisoryLock first, second;
            expect (first.acquire (file));
            expect (file.existsAsFile(), "acquire creates the file");
            expect (! second.acquire (file), "the second lock fails while the first is held");
            expect (! second.isHeld());
            first.release();
            expect (second.acquire (file), "and succeeds after release");
        }

        beginTest ("Probe answers Acquired, Held and Unsupported and never keeps a lock");
        {
            OsAdvisoryLock prober;
            expect (prober.probe (file) == LockProbe::Acquired);
            expect (! prober.isHeld());

            OsAdvisoryLock owner;
            expect (owner.acquire (file), "a probed free file stays free");
            expect (prober.probe (file) == LockProbe::Held);
            expect (! prober.isHeld());
            owner.release();

            auto missing = scratch.folder.getChildFile ("missing.lock");
            expect (prober.probe (missing) == LockProbe::Unsupported);
            expect (! missing.exists(), "a probe never creates the file");

            expect (owner.acquire (file));
            expect (prober.acquire (other));
            expect (prober.probe (file) == LockProbe::Held);
            expect (! prober.isHeld(), "probing first releases what the lock held");
            OsAdvisoryLock check;
            expect (check.acquire (other), "the released file is free again");
        }

        beginTest ("Moving a held lock keeps the file locked and empties the source");
        {
            OsAdvisoryLock source;
            expect (source.acquire (file));
            OsAdvisoryLock target (std::move (source));
            expect (! source.isHeld());
            expect (target.isHeld());
            expect (OsAdvisoryLock().probe (file) == LockProbe::Held);

            OsAdvisoryLock holderOfOther;
            expect (holderOfOther.acquire (other));
            holderOfOther = std::move (target);
            expect (OsAdvisoryLock().probe (other) == LockProbe::Acquired, "move-assignment releases the target's own file first");
            expect (OsAdvisoryLock().probe (file) == LockProbe::Held);

            auto& self = holderOfOther;
            holderOfOther = std::move (self);
            expect (holderOfOther.isHeld(), "self-assignment changes nothing");
        }

        beginTest ("Release on a fresh lock is harmless");
        {
            OsAdvisoryLock fresh;
            fresh.release();
            fresh.release();
            expect (! fresh.isHeld());
        }

        beginTest ("A lock held by another process is seen as Held and freed when that process is killed");
        {
            juce::ChildProcess holder;
            // The shell opens the file, locks it and becomes "sleep", so the
            // process that is killed below is the one holding the lock.
            juce::StringArray command { "/bin/sh", "-c", "exec 9>>\"$1\" && flock --exclusive 9 && exec sleep 60",
                                        "sh", file.getFullPathName() };

            if (! juce::File ("/usr/bin/flock").existsAsFile() || ! holder.start (command, 0))
            {
                markSkipped ("cross-process", "the flock utility is not available");
            }
            else
            {
                expect (waitForProbe (file, LockProbe::Held), "the child's lock is visible to this process");
                OsAdvisoryLock mine;
                expect (! mine.acquire (file));
                holder.kill();
                expect (waitForProbe (file, LockProbe::Acquired), "the system drops the lock of a killed owner");
                expect (mine.acquire (file));
            }
        }

        beginTest ("pidAlive: this process alive, an unused id dead, another host always alive");
        {
            auto here = platform::hostName();
            expect (here.isNotEmpty());
            expect (platform::pidAlive ((int) ::getpid(), here));
            expect (! platform::pidAlive (1 << 30, here), "ids above the system's maximum belong to no process");
            expect (! platform::pidAlive (0, here));
            expect (! platform::pidAlive (-1, here));
            expect (platform::pidAlive (1 << 30, here + "-elsewhere"));
        }

        beginTest ("isLocalVolume: local folders, and the override in both directions");
        {
            expect (platform::isLocalVolume (scratch.folder));
            expect (platform::isLocalVolume (scratch.folder.getChildFile ("not/yet/there.wav")));

            platform::setIsLocalVolumeOverride (false);
            expect (! platform::isLocalVolume (scratch.folder));
            platform::setIsLocalVolumeOverride (true);
            expect (platform::isLocalVolume (juce::File()));
            platform::setIsLocalVolumeOverride (std::nullopt);
            expect (platform::isLocalVolume (scratch.folder));
        }
    }

private:
    /** Polls the probe until it gives the wanted answer, for at most 20 s. */
    static bool waitForProbe (const juce::File& file, LockProbe wanted)
    {
        for (int attempt = 0; attempt < 2000; ++attempt)
        {
            if (OsAdvisoryLock().probe (file) == wanted)
                return true;

            juce::Thread::sleep (10);
        }

        return false;
    }
};

static OsAdvisoryLockTests osAdvisoryLockTests;

} // namespace sorvel::tests
