#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/utils/OrphanedTempSweeper.h>
#include <sorvel_core/utils/ScratchDirRegistryFile.h>
#include <unistd.h>

namespace sorvel::tests
{

using Sweeper = OrphanedTempSweeper;
using Mode = OrphanedTempSweeper::SweepMode;

/** Collects WARN lines written while it is the current logger. */
struct WarningCollector : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

    juce::CriticalSection lock;
    juce::StringArray lines;
};

class OrphanedTempSweeperTests : public SorvelUnitTest
{
public:
    OrphanedTempSweeperTests() : SorvelUnitTest ("OrphanedTempSweeper", "Utils") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("OrphanedTempSweeper");
        const auto now = juce::Time::currentTimeMillis();
        const auto twoDaysAgo = now - 2 * 86400000LL;
        const auto here = platform::hostName();

        beginTest ("Sidecar text parses strictly");
        {
            auto valid = RenderLockFile::parse ("uuid=abc\r\nhostname=h\r\npid=42\r\nstartEpochMs=5\r\nmaxRenderDurationMs=7\r\n");
            expect (valid.valid);
            expectEquals (valid.pid, 42);
            expectEquals (valid.startEpochMs, (juce::int64) 5);

            auto roundTrip = RenderLockFile::parse (valid.toText());
            expect (roundTrip.valid && roundTrip.uuid == "abc" && roundTrip.hostname == "h" && roundTrip.maxRenderDurationMs == 7);

            const char* invalid[] = {
                "uuid=a\nhostname=h\npid=-\nstartEpochMs=5\nmaxRenderDurationMs=7",
                "uuid=a\nhostname=h\npid=4x\nstartEpochMs=5\nmaxRenderDurationMs=7",
                "uuid=a\nhostname=h\npid=0\nstartEpochMs=5\nmaxRenderDurationMs=7",
                "uuid=a\nhostname=h\npid=4\nstartEpochMs=5",
                "uuid=a\nhostname=h\npid=4\nstartEpochMs=-1\nmaxRenderDurationMs=7",
                "uuid=a\nhostname=h\npid=4\nstartEpochMs=5\nmaxRenderDurationMs=9223372036833175808",
                "uuid=a\nhostname=h\npid=99999999999\nstartEpochMs=5\nmaxRenderDurationMs=7",
                "uuid=a\nhostname=h\npid= 4\nstartEpochMs=5\nmaxRenderDurationMs=7",
            };

            for (auto* text : invalid)
                expect (! RenderLockFile::parse (text).valid, text);

            auto later = RenderLockFile::parse ("uuid=a\nuuid=b\rhostname=\npid=4\nstartEpochMs=5\nmaxRenderDurationMs=9223372036833175807\nnoise");
            expect (later.valid && later.uuid == "b" && later.hostname.isEmpty(), "a later key wins; any line break splits");
        }

        beginTest ("Orphans of a dead process are reaped; live, foreign, fresh and unrelated files survive");
        {
            auto folder = scratch.folder.getChildFile ("renders");
            folder.createDirectory();

            auto deadRtmp  = makeSet (folder, "dead", true, deadPid, here, twoDaysAgo);
            auto deadPart  = makeSet (folder, "deadpart", false, deadPid, here, twoDaysAgo);
            auto lockOnly  = makeSet (folder, "lockonly", true, deadPid, here, twoDaysAgo, false);
            auto aliveSelf = makeSet (folder, "alive", true, (int) ::getpid(), here, twoDaysAgo);
            auto foreign   = makeSet (folder, "foreign", true, deadPid, here + "-elsewhere", now - 30LL * 86400000);
            auto fresh     = makeSet (folder, "fresh", true, deadPid, here, now - 1000);
            auto mismatch  = makeSet (folder, "mismatch", true, deadPid, here, twoDaysAgo, true, "ffffffffffffffffffffffffffffffff");
            auto active    = makeSet (folder, "active", true, deadPid, here, twoDaysAgo);
            auto registration = Sweeper::registerActive (active.uuid);

            auto finished = folder.getChildFile ("finished.wav");
            finished.replaceWithText ("audio");
            auto otherLock = folder.getChildFile ("someone-elses.lock");
            otherLock.replaceWithText ("pid=1");
            auto garbage = folder.getChildFile ("garbage.rtmp-0123.wav.lock");
            garbage.replaceWithText ("not a sidecar");

            expectEquals (Sweeper::sweepOnce ({ folder, folder, scratch.folder.getChildFile ("missing"), {} }, Mode::Interim), 3);

            for (auto* gone : { &deadRtmp, &deadPart, &lockOnly })
                expect (! gone->scratch.exists() && ! gone->sidecar.exists(), gone->sidecar.getFileName());

            for (auto* kept : { &aliveSelf, &foreign, &fresh, &mismatch, &active })
                expect (kept->scratch.exists() && kept->sidecar.exists(), kept->sidecar.getFileName());

            expect (finished.existsAsFile() && otherLock.existsAsFile() && garbage.existsAsFile(), "unrelated files are untouched");

            registration = {};
            expectEquals (Sweeper::sweepOnce ({ folder }, Mode::Interim), 1, "an ended registration frees its set");
        }

        beginTest ("A killed render's set survives while its lock is held and is reaped after the owner died");
        {
            auto folder = scratch.folder.getChildFile ("killed");
            folder.createDirectory();
            auto pidFile = folder.getChildFile ("owner.pid");
            auto set = makeSet (folder, "killed", true, 0, here, twoDaysAgo);

            juce::ChildProcess owner;
            juce::StringArray command { "/bin/sh", "-c", "echo $$ > \"$2\" && exec 9>>\"$1\" && flock --exclusive 9 && exec sleep 60",
                                        "sh", set.sidecar.getFullPathName(), pidFile.getFullPathName() };

            if (! owner.start (command, 0) || ! waitFor ([&] { return platform::OsAdvisoryLock().probe (set.sidecar) == platform::LockProbe::Held; }))
            {
                markSkipped ("killed render", "could not start a child process holding the sidecar lock");
            }
            else
            {
                const int ownerPid = pidFile.loadFileAsString().trim().getIntValue();
                writeSidecar (set.sidecar, set.uuid, ownerPid, here, twoDaysAgo);

                expectEquals (Sweeper::sweepOnce ({ folder }, Mode::Interim), 0, "a live render is never reaped");
                expect (set.scratch.exists());

                owner.kill();
                owner.waitForProcessToFinish (10000);
                expectEquals (Sweeper::sweepOnce ({ folder }, Mode::Interim), 1);
                expect (! set.scratch.exists() && ! set.sidecar.exists());
            }
        }

        beginTest ("Background sweeps skip a folder scanned less than 30 s ago");
        {
            // Every sweep here is given its time, so the throttle is judged
            // against these instants only, however slowly the run goes.
            auto folder = scratch.folder.getChildFile ("throttled");
            folder.createDirectory();
            makeSet (folder, "first", true, deadPid, here, twoDaysAgo);

            expectEquals (Sweeper::sweepOnce ({ folder }, Mode::Background, now), 1);
            auto second = makeSet (folder, "second", true, deadPid, here, twoDaysAgo);
            expectEquals (Sweeper::sweepOnce ({ folder }, Mode::Background, now + 29999), 0, "a background sweep 29.999 s later scans nothing");
            expect (second.sidecar.exists());
            expectEquals (Sweeper::sweepOnce ({ folder }, Mode::Interim, now + 1000), 1, "interim sweeps are never throttled");
            expect (! second.sidecar.exists());

            auto third = makeSet (folder, "third", true, deadPid, here, twoDaysAgo);
            expectEquals (Sweeper::sweepOnce ({ folder }, Mode::Background, now + 30000), 1, "30 s after the scan the folder is swept again");
            expect (! third.sidecar.exists());

            expect (Sweeper::isThrottled (folder, Mode::Background, now + 31000), "that sweep started a new interval");
            expect (! Sweeper::isThrottled (folder, Mode::Background, now + 90000));
            expect (! Sweeper::isThrottled (folder, Mode::Interim, now + 90001));
        }

        beginTest ("A sweep takes at most 5000 sidecars and says so; the next takes the rest");
        {
            auto folder = scratch.folder.getChildFile ("many");
            folder.createDirectory();
            const auto text = sidecarText ("0", deadPid, here, twoDaysAgo);

            for (int i = 0; i < 6000; ++i)
            {
                auto id = juce::String::toHexString (i).paddedLeft ('0', 32);
                folder.getChildFile ("f" + juce::String (i) + ".rtmp-" + id + ".wav.lock")
                      .replaceWithText (text.replace ("uuid=0", "uuid=" + id));
            }

            WarningCollector collector;
            auto* previous = juce::Logger::getCurrentLogger();
            juce::Logger::setCurrentLogger (&collector);
            const int first = Sweeper::sweepOnce ({ folder }, Mode::Interim);
            juce::Logger::setCurrentLogger (previous);

            expectEquals (first, 5000);
            expect (collector.lines.joinIntoString ("\n").contains (
                "[WARN] [OrphanedTempSweeper] Sweep hit the per-scan cap of 5000 sidecars; remaining orphans deferred to a later sweep."));
            expectEquals (Sweeper::sweepOnce ({ folder }, Mode::Interim), 1000);
        }

        beginTest ("The start-up sweep covers the registry's folders and then prunes them");
        {
            auto registry = scratch.folder.getChildFile ("registry.txt");
            ScratchDirRegistryFile::setRegistryFileForTesting (registry);
            auto folder = scratch.folder.getChildFile ("recorded");
            folder.createDirectory();
            auto set = makeSet (folder, "recorded", true, deadPid, here, twoDaysAgo);
            ScratchDirRegistryFile::recordDir (folder);

            expect (ScratchDirRegistryFile::readDirs().contains (folder));
            expect (Sweeper::runInterimSweep() >= 1);
            expect (! set.sidecar.exists());
            expect (ScratchDirRegistryFile::readDirs().isEmpty(), "the emptied folder is pruned from the registry");
            ScratchDirRegistryFile::setRegistryFileForTesting ({});
        }
    }

private:
    static constexpr int deadPid = 1 << 30; // above any system's pid limit

    struct ScratchSet { juce::File scratch, sidecar; juce::String uuid; };

    static juce::String sidecarText (const juce::String& uuid, int pid, const juce::String& host, juce::int64 start)
    {
        RenderLockFile record { uuid, host, pid, start, 60000, true };
        return record.toText();
    }

    static void writeSidecar (const juce::File& sidecar, const juce::String& uuid, int pid, const juce::String& host, juce::int64 start)
    {
        sidecar.replaceWithText (sidecarText (uuid, pid, host, start));
    }

    static ScratchSet makeSet (const juce::File& folder, const juce::String& stem, bool renderScratch, int pid,
                               const juce::String& host, juce::int64 start, bool withScratch = true,
                               const juce::String& recordedUuid = {})
    {
        auto uuid = juce::Uuid().toString().removeCharacters ("-");
        auto scratchName = renderScratch ? stem + ".rtmp-" + uuid + ".wav"
                                         : stem + ".wav.part-" + uuid.substring (0, 8);
        if (! renderScratch)
            uuid = uuid.substring (0, 8);

        ScratchSet set { folder.getChildFile (scratchName), folder.getChildFile (scratchName + ".lock"), uuid };

        if (withScratch)
            set.scratch.replaceWithText ("partial audio");

        writeSidecar (set.sidecar, recordedUuid.isNotEmpty() ? recordedUuid : uuid, pid, host, start);
        return set;
    }

    template <typename Predicate>
    static bool waitFor (Predicate&& predicate)
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (predicate())
                return true;
            juce::Thread::sleep (10);
        }
        return false;
    }
};

static OrphanedTempSweeperTests orphanedTempSweeperTests;

} // namespace sorvel::tests
