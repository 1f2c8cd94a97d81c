#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/utils/LoudnessAnalysisCache.h>

#include <thread>
#include <vector>

namespace sorvel::tests
{

class LoudnessAnalysisCacheTests : public SorvelUnitTest
{
public:
    LoudnessAnalysisCacheTests() : SorvelUnitTest ("LoudnessAnalysisCache", "Utils") {}

    static LoudnessAnalysisCache::Value value (double lufs) { return { lufs, -1.0, -10.0, true }; }

    void runTest() override
    {
        auto& cache = LoudnessAnalysisCache::getInstance();

        beginTest ("65 distinct keys leave 64 entries without the first");
        {
            cache.clear();
            for (uint64_t k = 1; k <= 65; ++k)
                cache.insert (k, value ((double) k));

            expectEquals ((int) cache.size(), 64);
            expect (! cache.find (1).has_value());
            expect (cache.find (2).has_value());
            expect (cache.find (65).has_value());
        }

        beginTest ("A find refreshes an entry: finding key 1 before key 65 evicts key 2 instead");
        {
            cache.clear();
            for (uint64_t k = 1; k <= 64; ++k)
                cache.insert (k, value ((double) k));

            expect (cache.find (1).has_value());
            cache.insert (65, value (65.0));
            expect (cache.find (1).has_value());
            expect (! cache.find (2).has_value());
        }

        beginTest ("Re-inserting a key keeps the size and returns the new value");
        {
            cache.clear();
            cache.insert (9, value (-23.0));
            cache.insert (9, value (-14.0));
            expectEquals ((int) cache.size(), 1);
            expectEquals (cache.find (9)->lufs, -14.0);
        }

        beginTest ("Concurrent finds and inserts keep the size within the capacity");
        {
            cache.clear();
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back ([&cache, t]
                {
                    for (uint64_t k = 0; k < 2000; ++k)
                    {
                        cache.insert (k * 4 + (uint64_t) t, value (1.0));
                        cache.find (k);
                    }
                });
            for (auto& th : threads)
                th.join();

            expectEquals ((int) cache.size(), 64);
            cache.clear();
        }
    }
};

static LoudnessAnalysisCacheTests loudnessAnalysisCacheTests;

} // namespace sorvel::tests
