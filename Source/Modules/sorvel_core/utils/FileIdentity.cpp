#include "FileIdentity.h"

namespace sorvel
{

namespace
{
    constexpr uint64_t goldenRatio = 0x9e3779b97f4a7c15ull;
    constexpr uint64_t fnvOffset = 0xcbf29ce484222325ull;
    constexpr uint64_t fnvPrime = 0x100000001b3ull;
    constexpr int64_t pieceBytes = 65536;

    uint64_t fnv1a (uint64_t hash, const uint8_t* bytes, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            hash = (hash ^ bytes[i]) * fnvPrime;

        return hash;
    }

    uint64_t pathHash (const juce::String& path) noexcept
    {
        uint64_t h = 0;

        for (auto p = path.getCharPointer(); ! p.isEmpty();)
            h = h * 101u + (uint64_t) p.getAndAdvance();

        return h;
    }

    /** Feeds up to count bytes from the stream's current position. */
    uint64_t feed (uint64_t hash, juce::InputStream& in, int64_t count, juce::HeapBlock<uint8_t>& scratch)
    {
        while (count > 0)
        {
            const int wanted = (int) juce::jmin (count, pieceBytes);
            const int got = in.read (scratch.get(), wanted);

            if (got <= 0)
                break;

            hash = fnv1a (hash, scratch.get(), (size_t) got);
            count -= got;
        }

        return hash;
    }
}

FileIdentity FileIdentity::of (const juce::File& file, bool computeContentHash)
{
    FileIdentity id;
    id.path = file.getFullPathName();

    if (! file.existsAsFile())
    {
        id.size = -1;
        return id;
    }

    id.size = file.getSize();
    id.mtime = file.getLastModificationTime().toMilliseconds();

    if (! computeContentHash || id.size < 1)
        return id;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return id;

    uint64_t hash = fnvOffset;
    uint8_t sizeBytes[8];
    for (int i = 0; i < 8; ++i)
        sizeBytes[i] = (uint8_t) ((uint64_t) id.size >> (8 * i));
    hash = fnv1a (hash, sizeBytes, 8);

    juce::HeapBlock<uint8_t> scratch ((size_t) pieceBytes);

    if (id.size > 2 * pieceBytes)
    {
        hash = feed (hash, in, pieceBytes, scratch);
        if (in.setPosition (id.size - pieceBytes))
            hash = feed (hash, in, pieceBytes, scratch);
    }
    else
    {
        hash = feed (hash, in, id.size, scratch);
    }

    id.contentFastHash = hash;
    return id;
}

uint64_t FileIdentity::toHash() const noexcept
{
    uint64_t seed = goldenRatio;

    for (const uint64_t v : { pathHash (path), (uint64_t) size, (uint64_t) mtime, contentFastHash })
        seed ^= v + goldenRatio + (seed << 12) + (seed >> 4);

    return seed;
}

juce::String FileIdentity::toCacheKey() const
{
    return juce::String::toHexString ((juce::int64) toHash()).paddedLeft ('0', 16);
}

} // namespace sorvel
