#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/utils/OrphanedTempSweeper.h>

namespace sorvel::tests
{

using Sweeper = OrphanedTempSweeper;
using Decision = OrphanedTempSweeper::ReapDecision;
using Mode = OrphanedTempSweeper::SweepMode;
using platform::LockProbe;

class OrphanReapPredicateTests : public SorvelUnitTest
{
public:
    OrphanReapPredicateTests() : SorvelUnitTest ("OrphanReapPredicate", "Utils") {}

    void runTest() override
    {
        beginTest ("The decision table at every gate, +/- 1 ms");
        {
            struct Case
            {
                const char* what;
                bool local;
                Mode mode;
                LockProbe lock;
                bool ownerDead;
                juce::int64 duration, now;
                Decision expected;
            };

            const auto I = Mode::Interim, B = Mode::Background;
            const auto A = LockProbe::Acquired, H = LockProbe::Held, U = LockProbe::Unsupported;
            const auto R = Decision::Reap, L = Decision::Skip_Live, X = Decision::Skip_Indeterminate;

            const Case cases[] = {
                { "local aged, free lock, dead owner",               true,  I, A, true,  100,      86400001,   R },
                { "local rule ignores the sweep mode",               true,  B, A, true,  100,      86400001,   R },
                { "held lock protects at any age",                   true,  I, H, true,  0,        8640000000, L },
                { "exactly at the local gate is too fresh",          true,  I, A, true,  50,       86400000,   L },
                { "one below the local gate",                        true,  I, A, true,  0,        86399999,   L },
                { "alive owner protects an aged set",                true,  I, A, false, 50,       86401000,   L },
                { "the 24 h backstop beats a short duration",        true,  I, A, true,  1,        21600002,   L },
                { "duration plus 6 h dominates, at the gate",        true,  I, A, true,  86400000, 108000000,  L },
                { "duration plus 6 h dominates, 1 ms past",          true,  I, A, true,  86400000, 108000001,  R },
                { "unreadable lock: seven-day rule, interim",        true,  I, U, true,  0,        604800001,  R },
                { "unreadable lock: never in background",            true,  B, U, true,  0,        604800001,  X },
                { "unreadable lock: at seven days exactly",          true,  I, U, true,  0,        604800000,  X },
                { "unreadable lock: alive owner",                    true,  I, U, false, 0,        604800001,  X },
                { "network drive in background",                     false, B, A, true,  0,        8640000000, X },
                { "network drive past seven days",                   false, I, A, true,  0,        604800001,  R },
                { "network drive at seven days",                     false, I, A, true,  0,        604800000,  X },
                { "network drive, alive owner",                      false, I, A, false, 0,        604800001,  X },
                { "network drive ignores the lock",                  false, I, H, true,  0,        604800001,  R },
            };

            for (auto& c : cases)
            {
                for (bool scratchExists : { true, false })
                {
                    int probes = 0;
                    auto decision = Sweeper::decideOrphanReap (meta (c.duration), kUuid, c.local, scratchExists, c.mode, c.now,
                                                               [&] { ++probes; return c.lock; },
                                                               [&] (int pid, const juce::String& host)
                                                               {
                                                                   expectEquals (pid, 1234);
                                                                   expectEquals (host, juce::String ("host-a"));
                                                                   return c.ownerDead;
                                                               });
                    expect (decision == c.expected, c.what);
                    expectEquals (probes, c.local ? 1 : 0, juce::String ("lock probes: ") + c.what);
                }
            }
        }

        beginTest ("A uuid mismatch keeps the set without consulting lock or owner");
        {
            for (bool local : { true, false })
            {
                bool consulted = false;
                auto decision = Sweeper::decideOrphanReap (meta (0), "00000000000000000000000000000000", local, true,
                                                           Mode::Interim, 8640000000,
                                                           [&] { consulted = true; return LockProbe::Acquired; },
                                                           [&] (int, const juce::String&) { consulted = true; return true; });
                expect (decision == Decision::Skip_Indeterminate);
                expect (! consulted);
            }
        }

        beginTest ("A fresh local set never asks about its owner");
        {
            bool asked = false;
            Sweeper::decideOrphanReap (meta (0), kUuid, true, true, Mode::Interim, 1000,
                                       [] { return LockProbe::Acquired; },
                                       [&] (int, const juce::String&) { asked = true; return true; });
            expect (! asked);
        }
    }

private:
    static constexpr const char* kUuid = "deadbeefdeadbeefdeadbeefdeadbeef";

    static RenderLockFile meta (juce::int64 duration)
    {
        RenderLockFile record;
        record.uuid = kUuid;
        record.hostname = "host-a";
        record.pid = 1234;
        record.startEpochMs = 0;
        record.maxRenderDurationMs = duration;
        record.valid = true;
        return record;
    }
};

static OrphanReapPredicateTests orphanReapPredicateTests;

} // namespace sorvel::tests
