#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"

#include <sorvel_core/utils/FileIdentity.h>

namespace sorvel::tests
{

class FileIdentityTests : public SorvelUnitTest
{
public:
    FileIdentityTests() : SorvelUnitTest ("FileIdentity", "Utils") {}

    static void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes, juce::Time modified)
    {
        file.replaceWithData (bytes.getData(), bytes.getSize());
        file.setLastModificationTime (modified);
    }

    static juce::MemoryBlock pattern (size_t size, uint8_t seed)
    {
        juce::MemoryBlock block (size);
        for (size_t i = 0; i < size; ++i)
            static_cast<uint8_t*> (block.getData())[i] = (uint8_t) (seed + i * 7);
        return block;
    }

    void runTest() override
    {
        ScopedTestFolder folder ("FileIdentity");
        const juce::Time fixed (2021, 3, 4, 5, 6, 7);

        beginTest ("A missing file: size -1, time 0, no hash, not valid; two such identities are equal");
        {
            const auto a = FileIdentity::of (folder.child ("missing.bin"), true);
            expectEquals ((int) a.size, -1);
            expectEquals ((int) a.mtime, 0);
            expect (a.contentFastHash == 0);
            expect (! a.isValid());
            expect (a == FileIdentity::of (folder.child ("missing.bin")));
            expect (a.toHash() == FileIdentity::of (folder.child ("missing.bin")).toHash());
        }

        beginTest ("An unchanged file keeps its identity; touching its time changes identity and hash");
        {
            const auto f = folder.child ("a.bin");
            writeBytes (f, pattern (1000, 1), fixed);
            const auto first = FileIdentity::of (f);
            expect (first.isValid());
            expect (first == FileIdentity::of (f));
            f.setLastModificationTime (fixed + juce::RelativeTime::seconds (10));
            expect (first != FileIdentity::of (f));
            expect (first.toHash() != FileIdentity::of (f).toHash());
        }

        beginTest ("Same size and time, different bytes: equal without content hash, different with it");
        {
            const auto f = folder.child ("b.bin");
            writeBytes (f, pattern (100, 1), fixed);
            const auto plain = FileIdentity::of (f);
            const auto hashed = FileIdentity::of (f, true);
            auto changed = pattern (100, 1);
            static_cast<uint8_t*> (changed.getData())[50] ^= 0xff;  // the middle byte of a small file counts
            writeBytes (f, changed, fixed);

            expect (plain == FileIdentity::of (f));
            expect (hashed != FileIdentity::of (f, true));
            expect (hashed.contentFastHash != 0);
            expect (hashed != plain);
        }

        beginTest ("Equal files at two paths differ; the path is compared case-sensitively");
        {
            writeBytes (folder.child ("c.bin"), pattern (64, 2), fixed);
            writeBytes (folder.child ("C.bin"), pattern (64, 2), fixed);
            expect (FileIdentity::of (folder.child ("c.bin"), true) != FileIdentity::of (folder.child ("C.bin"), true));
            expect (FileIdentity::of (folder.child ("c.bin")).toHash() != FileIdentity::of (folder.child ("C.bin")).toHash());
        }

        beginTest ("A large file hashes its first and last 64 KiB only");
        {
            const auto f = folder.child ("large.bin");
            auto bytes = pattern (300000, 3);
            writeBytes (f, bytes, fixed);
            const auto before = FileIdentity::of (f, true);

            static_cast<uint8_t*> (bytes.getData())[150000] ^= 0xff;
            writeBytes (f, bytes, fixed);
            expect (before == FileIdentity::of (f, true));

            static_cast<uint8_t*> (bytes.getData())[299990] ^= 0xff;
            writeBytes (f, bytes, fixed);
            expect (before != FileIdentity::of (f, true));
        }

        beginTest ("toHash follows the documented fold; toCacheKey is 16 lower-case hex digits");
        {
            FileIdentity id;
            id.path = "ab";
            id.size = 5;
            id.mtime = 7;
            id.contentFastHash = 0;

            const uint64_t k = 0x9e3779b97f4a7c15ull;
            uint64_t seed = k;
            const uint64_t pathHash = (uint64_t) 'a' * 101u + (uint64_t) 'b';
            for (uint64_t v : { pathHash, (uint64_t) 5, (uint64_t) 7, (uint64_t) 0 })
                seed ^= v + k + (seed << 12) + (seed >> 4);
            expect (id.toHash() == seed);

            const auto key = id.toCacheKey();
            expectEquals (key.length(), 16);
            expect (key.containsOnly ("0123456789abcdef"));
            expectEquals (key, juce::String::toHexString ((juce::int64) seed).paddedLeft ('0', 16));
        }
    }
};

static FileIdentityTests fileIdentityTests;

} // namespace sorvel::tests
