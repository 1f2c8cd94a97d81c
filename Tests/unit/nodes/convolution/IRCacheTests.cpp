// The process-wide cache of processed impulse responses: one canonical entry
// per key (also when threads race), weak ownership with expiry and purge,
// byte accounting of live entries, and the byte hash nodes key IRs with.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/convolution/IRCache.h>

#include <thread>
#include <vector>

namespace sorvel::tests
{

class IRCacheTests : public SorvelUnitTest
{
public:
    IRCacheTests() : SorvelUnitTest ("IRCache", "SorvelNodes") {}

    static std::shared_ptr<juce::AudioBuffer<float>> buffer (int channels, int samples)
    {
        auto b = std::make_shared<juce::AudioBuffer<float>> (channels, samples);
        b->clear();
        return b;
    }

    void runTest() override
    {
        // A private instance: other suites' nodes use the shared one.
        beginTest ("One canonical entry per key; two keys give two entries");
        {
            IRCache cache;
            expect (cache.find (1) == nullptr, "an empty cache finds nothing");

            auto first = cache.insert (1, buffer (2, 100), 48000.0, {});
            auto second = cache.insert (1, buffer (2, 100), 48000.0, {});
            expect (first != nullptr && first == second, "the second insert returns the first entry");
            expectEquals ((int) cache.size(), 1);
            expect (cache.find (1) == first);

            auto other = cache.insert (2, buffer (1, 10), 44100.0, "x");
            expect (other != nullptr && other != first);
            expectEquals ((int) cache.size(), 2);
            expectEquals ((int64_t) first->sizeBytes, (int64_t) (2 * 100 * 4));
            expectEquals (cache.totalCachedBytes(), (int64_t) (2 * 100 * 4 + 10 * 4));
        }

        beginTest ("Entries die with their last holder; purge and clear remove slots");
        {
            IRCache cache;
            auto held = cache.insert (7, buffer (2, 50), 48000.0, {});
            cache.insert (8, buffer (2, 50), 48000.0, {});   // nobody holds it

            expectEquals (cache.expiredEntryCount(), (int64_t) 1);
            expectEquals (cache.totalCachedBytes(), (int64_t) (2 * 50 * 4));
            expect (cache.find (8) == nullptr, "find erases the expired slot");
            expectEquals ((int) cache.size(), 1);

            held.reset();
            expectEquals (cache.expiredEntryCount(), (int64_t) 1);
            cache.purgeExpired();
            expectEquals ((int) cache.size(), 0);

            auto kept = cache.insert (9, buffer (1, 5), 48000.0, {});
            cache.clearAll();
            expectEquals ((int) cache.size(), 0);
            expectEquals (kept->buffer->getNumSamples(), 5, "a held entry outlives clearAll");
            expect (cache.insert (3, nullptr, 48000.0, {}) == nullptr, "a null buffer is refused");
        }

        beginTest ("Concurrent inserts of one key agree on one entry");
        {
            IRCache cache;
            std::vector<IRCache::EntryPtr> results (8);
            std::vector<std::thread> threads;

            for (size_t i = 0; i < results.size(); ++i)
                threads.emplace_back ([&cache, &results, i] { results[i] = cache.insert (42, buffer (2, 64), 48000.0, {}); });

            for (auto& t : threads)
                t.join();

            for (auto& r : results)
                expect (r != nullptr && r == results.front());

            expectEquals ((int) cache.size(), 1);
        }

        beginTest ("Byte hash: FNV-1a over length then bytes from a fixed start");
        {
            const char a[] = { 1, 2, 3 };
            const char b[] = { 1, 2, 4 };
            expect (IRCache::hashEncodedBytes (a, 3) == IRCache::hashEncodedBytes (a, 3));
            expect (IRCache::hashEncodedBytes (a, 3) != IRCache::hashEncodedBytes (b, 3));
            expect (IRCache::hashEncodedBytes (a, 2) != IRCache::hashEncodedBytes (a, 3), "the length is part of the hash");

            // Reference computed by hand from the definition, not by the code.
            uint64_t h = 0xc91f573c71f3ef7full;
            for (int i = 0; i < 8; ++i) { h ^= (i == 0 ? 3u : 0u); h *= 0x100000001b3ull; }
            for (int i = 0; i < 3; ++i) { h ^= (uint8_t) a[i]; h *= 0x100000001b3ull; }
            expect (IRCache::hashEncodedBytes (a, 3) == h);

            const juce::MemoryBlock empty;
            expect (IRCache::hashIdentity (empty) != 0, "an empty block has a fixed non-zero hash");
            expect (IRCache::hashIdentity (empty) == IRCache::hashEncodedBytes (nullptr, 0));
            expect (IRCache::hashIdentity (juce::MemoryBlock (a, 3)) == h);
        }
    }
};

static IRCacheTests irCacheTests;

} // namespace sorvel::tests
