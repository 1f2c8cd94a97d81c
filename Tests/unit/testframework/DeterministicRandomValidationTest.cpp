#include "TestHelpers/DeterministicRandom.h"
#include "TestHelpers/TimedSuiteBases.h"
#include "Utils/TestSeed.h"
#include <thread>

namespace SorvelTests
{

class DeterministicRandomValidationTest : public Sorvel::SorvelUnitTest
{
public:
    DeterministicRandomValidationTest() : Sorvel::SorvelUnitTest ("DeterministicRandomValidation", "Core/Random") {}

    void runTestBody() override
    {
        beginTest ("Deterministic Random Basic Functionality");
        {
            DeterministicRandom rng (12345);
            for (int i = 0; i < 100; ++i)
                expect (rng.nextInt (10u) <= 9, "nextInt(10) should be in range [0, 9]");
            for (int i = 0; i < 100; ++i)
            {
                const int v = rng.nextInt (5, 15);
                expect (v >= 5 && v <= 15, "nextInt(5, 15) should be in range [5, 15]");
            }
            for (int i = 0; i < 100; ++i)
            {
                const float v = rng.nextFloat();
                expect (v >= 0.0f && v <= 1.0f, "nextFloat() should be in range [0.0, 1.0]");
            }
            for (int i = 0; i < 100; ++i)
            {
                const float v = rng.nextFloat (2.0f, 8.0f);
                expect (v >= 2.0f && v <= 8.0f, "nextFloat(2.0, 8.0) should be in range [2.0, 8.0]");
            }
            bool seenTrue = false, seenFalse = false;
            for (int i = 0; i < 100; ++i)
                (rng.nextBool() ? seenTrue : seenFalse) = true;
            expect (seenTrue && seenFalse, "nextBool() should produce both true and false values");
        }

        beginTest ("Seed Reproducibility");
        {
            DeterministicRandom a (98765), b (98765);
            std::vector<std::uint32_t> first, second;
            for (int i = 0; i < 50; ++i)
                first.push_back (a.nextInt (1000u));
            for (int i = 0; i < 50; ++i)
                second.push_back (b.nextInt (1000u));

            expect (first.size() == second.size(), "Sequences should have same length");
            for (size_t i = 0; i < first.size(); ++i)
                expect (first[i] == second[i], "Value at index " + juce::String ((int) i) + " should be identical. Got "
                                                   + juce::String (first[i]) + " vs " + juce::String (second[i]));
            logMessage ("Successfully reproduced sequence of " + juce::String (50) + " values");
        }

        beginTest ("Different Seeds Produce Different Results");
        {
            DeterministicRandom a (11111), b (22222);
            bool differs = false;
            for (int i = 0; i < 50; ++i)
                differs = (a.nextInt (1000u) != b.nextInt (1000u)) || differs;
            expect (differs, "Different seeds should produce different sequences");
            logMessage ("Confirmed different seeds produce different sequences");
        }

        beginTest ("Thread Safety");
        {
            constexpr int numThreads = 8;
            std::vector<std::vector<std::uint32_t>> values (numThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < numThreads; ++t)
                threads.emplace_back ([&values, t]
                {
                    DeterministicRandom rng (DeterministicRandom::nextPerThreadSeed (getTestSeed()));
                    for (int i = 0; i < 100; ++i)
                        values[(size_t) t].push_back (rng.nextInt (10000u));
                });
            for (auto& th : threads)
                th.join();

            for (int t = 0; t < numThreads; ++t)
                expect (values[(size_t) t].size() == 100,
                        "Thread " + juce::String (t) + " should have produced " + juce::String (100) + " values");
            logMessage ("Thread safety test completed successfully with " + juce::String (numThreads) + " threads");
        }

        beginTest ("Environment Variable Support");
        {
            const auto s = getTestSeed();
            expect (s != 0, "Global seed should be positive");
            expect (defaultTestSeed == 42069133u, "Default seed should be 42069133");
            logMessage ("Global seed: " + juce::String ((juce::uint64) s));
            logMessage ("Default seed: " + juce::String ((juce::uint64) defaultTestSeed));
        }

        beginTest ("Range Validation");
        {
            DeterministicRandom rng (54321);
            expect (rng.nextInt (1u) == 0, "nextInt(1) should always return 0");
            expect (rng.nextInt (5, 5) == 5, "nextInt(5, 5) should always return 5");
            expect (std::abs (rng.nextFloat (1.0f, 1.0f) - 1.0f) < 0.001f, "nextFloat(1.0, 1.0) should return 1.0");
            logMessage ("Range validation tests passed");
        }

        beginTest ("Distribution Quality");
        {
            DeterministicRandom rng (67890);
            int buckets[10] = {};
            for (int i = 0; i < 10000; ++i)
                ++buckets[rng.nextInt (10u)];
            for (int i = 0; i < 10; ++i)
                expect (buckets[i] >= 750 && buckets[i] <= 1250,
                        "Bucket " + juce::String (i) + " has " + juce::String (buckets[i]) + " samples, expected ~" + juce::String (1000));
            logMessage ("Distribution quality test passed with " + juce::String (10000) + " samples");
        }

        beginTest ("A fixed seed gives the same values on every machine");
        {
            // MT19937 is fully specified; these pin the engine and the
            // unbiased range reduction, so a seed printed by one run
            // reproduces it elsewhere.
            DeterministicRandom raw (5489);
            expectEquals ((juce::int64) raw.nextInt (0u), (juce::int64) 3499211612u, "first MT19937 word of seed 5489");

            DeterministicRandom ranged (5489);
            expectEquals ((int) ranged.nextInt (10u), 8, "(3499211612 * 10) >> 32");

            DeterministicRandom full (5489);
            expectEquals (full.nextInt (std::numeric_limits<int>::min(), std::numeric_limits<int>::max()),
                          (int) (0x80000000u + 3499211612u), "a full 32-bit range adds the raw word to min");

            expect (parseTestSeed ("7") == 7u && parseTestSeed ("  12345xyz") == 12345u, "digits up to the first other character");
            expect (parseTestSeed ("abc") == defaultTestSeed && parseTestSeed ("") == defaultTestSeed, "no digit gives the default");
            expect (parseTestSeed ("4294967296") == defaultTestSeed, "beyond 32 bits gives the default");
            expect (parseTestSeed ("-1") == 4294967295u, "a minus negates in unsigned 32-bit arithmetic");
        }
    }
};

static DeterministicRandomValidationTest deterministicRandomValidationTest;

} // namespace SorvelTests
