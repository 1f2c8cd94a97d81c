#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"

#include <sorvel_core/render/OutputPathReservationSet.h>
#include <sorvel_core/utils/PathIdentity.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

/** A batch never writes two inputs to one output: the first claim of a
    target wins, later claims of it are refused until the next run. */
class OutputPathReservationSetTests : public sorvel::tests::SorvelUnitTest
{
public:
    OutputPathReservationSetTests() : SorvelUnitTest ("Output Path Reservation", "Batch") {}

    void runTest() override
    {
        using sorvel::OutputPathReservationSet;
        const auto root = TestPaths::getSandboxRoot().getChildFile ("reservation");
        const auto inA = root.getChildFile ("a/kick.wav"), inB = root.getChildFile ("b/kick.wav");
        const auto outKick = root.getChildFile ("out/kick.wav"), outSnare = root.getChildFile ("out/snare.wav");
        const auto outKickUpper = root.getChildFile ("out/Kick.wav");

        beginTest ("First claim wins; a second claim on the same target is refused");
        {
            OutputPathReservationSet set;
            expect (set.tryClaim (outKick, inA), "first claim of the target must succeed");
            expect (! set.tryClaim (outKick, inB), "a different input resolving to the SAME target must be refused");
            expect (set.tryClaim (outSnare, inB), "a distinct target must still be claimable");
            expectEquals ((int) set.size(), 2, "exactly two distinct paths reserved");
            expectEquals (OutputPathReservationSet::describeClaimedSkip (outKick),
                          "Skipping: output path already claimed by another file in this batch: " + outKick.getFullPathName());
        }

        beginTest ("In-place render (output==input) reserves its target");
        {
            OutputPathReservationSet set;
            expect (set.tryClaim (inA, inA), "first in-place claim of inA must succeed");
            expect (! set.tryClaim (inA, inA), "a second in-place claim on the SAME target must be refused");
            expectEquals ((int) set.size(), 1);
            expect (set.tryClaim (inB, inB), "a distinct in-place job must still succeed");
            expectEquals ((int) set.size(), 2);
        }

        beginTest ("clear() resets reservations for the next batch run");
        {
            OutputPathReservationSet set;
            expect (set.tryClaim (outKick, inA), "claim before clear");
            expect (! set.tryClaim (outKick, inB), "collision before clear");
            set.clear();
            expect (set.tryClaim (outKick, inB), "after clear the target is claimable again");
        }

        beginTest ("Names that differ only in letter case are different files on Linux");
        {
            OutputPathReservationSet set;
            expect (set.tryClaim (outKick, inA));
            expect (set.tryClaim (outKickUpper, inB), "on a case-sensitive volume the two names are distinct files");
        }

        beginTest ("Spellings and links of one real target collide");
        {
            const auto folder = TestPaths::createUniqueSandboxDirectory ("reservation_links");
            const auto real = folder.getChildFile ("real");
            real.createDirectory();
            expect (real.createSymbolicLink (folder.getChildFile ("alias"), true), "link fixture");

            OutputPathReservationSet set;
            expect (set.tryClaim (real.getChildFile ("kick.wav"), inA));
            expect (! set.tryClaim (folder.getChildFile ("alias/kick.wav"), inB), "a link to the claimed folder names the same file");
            expect (! set.tryClaim (juce::File (real.getFullPathName() + "/../real/kick.wav"), inB), "a dotted spelling names the same file");
            folder.deleteRecursively (false);
        }

        beginTest ("Concurrent claims of one target: exactly one thread wins");
        {
            OutputPathReservationSet set;
            constexpr int threadCount = 16;
            std::atomic<int> ready { 0 }, successes { 0 };
            std::atomic<bool> start { false };
            std::vector<std::thread> threads;
            for (int i = 0; i < threadCount; ++i)
                threads.emplace_back ([&, i]
                {
                    const auto input = root.getChildFile (juce::String (i)).getChildFile ("kick.wav");
                    ++ready;
                    while (! start.load())
                        std::this_thread::yield();
                    if (set.tryClaim (outKick, input))
                        ++successes;
                });
            while (ready.load() < threadCount)
                std::this_thread::yield();
            start = true;
            for (auto& t : threads)
                t.join();
            expectEquals (successes.load(), 1, "exactly one of 16 concurrent claims on the same target may win");
            expectEquals ((int) set.size(), 1, "exactly one path reserved after the race");
        }

        beginTest ("normalizeKey(): an empty canonical form falls back to the raw path");
        {
            expect (sorvel::canonicalisePath (outKick).isNotEmpty(), "a normal sandbox path has a canonical form");
            expect (OutputPathReservationSet::normalizeKey ({}, "/a/x.wav") != OutputPathReservationSet::normalizeKey ({}, "/b/x.wav"),
                    "two distinct raw paths must never share the empty key");
            expect (OutputPathReservationSet::normalizeKey ("/real/X.wav", "/ignored") == std::string ("/real/X.wav"),
                    "a canonical form is used verbatim, letter case kept");

            // Dangling links on the way: neither target has a canonical form.
            const auto folder = TestPaths::createUniqueSandboxDirectory ("reservation_dangling");
            folder.getChildFile ("missing1").createSymbolicLink (folder.getChildFile ("dead1"), true);
            folder.getChildFile ("missing2").createSymbolicLink (folder.getChildFile ("dead2"), true);
            const auto unresolvable = folder.getChildFile ("dead1/x.wav"), other = folder.getChildFile ("dead2/x.wav");
            expect (sorvel::canonicalisePath (unresolvable).isEmpty() && sorvel::canonicalisePath (other).isEmpty(),
                    "fixture has no canonical form");
            OutputPathReservationSet set;
            expect (set.tryClaim (unresolvable, inA) && set.tryClaim (other, inB), "unresolvable targets do not collide with each other");
            expect (! set.tryClaim (unresolvable, inB), "an unresolvable target is still claimed once");
            folder.deleteRecursively (false);
        }
    }
};

OutputPathReservationSetTests outputPathReservationSetTests;

} // namespace
