#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace sorvel
{

/**
    The process-wide registry of processed impulse responses. Convolution
    nodes that end up with the same IR, shaped the same way at the same rate,
    hold one shared buffer instead of a copy each.

    The cache owns nothing: it keeps weak references, so an entry lives as
    long as some node holds it. Slots whose entry has died are removed by the
    purge that follows every insert, by find for the slot it looks at, or by
    purgeExpired and clearAll. There is no size limit.

    Identity keys are made by the user of the cache. hashEncodedBytes is the
    byte hash nodes use to identify IR sources.

    Threads: every operation takes the cache's mutex; entries are immutable
    after creation. Never call it on the audio thread (insert allocates).
*/
class IRCache
{
public:
    /** One processed IR, shared by every node that uses it. */
    struct Entry
    {
        std::shared_ptr<const juce::AudioBuffer<float>> buffer;
        double sampleRate = 0.0;
        juce::String name;
        int64_t sizeBytes = 0;   ///< channels × samples × 4
    };

    using EntryPtr = std::shared_ptr<const Entry>;

    /** The process's cache, made on first use. */
    static IRCache& getInstance();

    /** The canonical entry for key: an existing live one (the buffer passed
        in is then dropped), else a new one made from buffer. Null, with an
        assertion logged, for a null buffer. */
    EntryPtr insert (uint64_t key, std::shared_ptr<juce::AudioBuffer<float>> buffer, double sampleRate, const juce::String& name);

    /** The live entry under key, else null (an expired slot is erased). */
    EntryPtr find (uint64_t key);

    /** Slots, live or expired. */
    size_t size() const;

    /** Bytes of the live entries. */
    int64_t totalCachedBytes() const;

    /** Slots whose entry has expired. */
    int64_t expiredEntryCount() const;

    void purgeExpired();

    /** Erases every slot; entries held by nodes live on. */
    void clearAll();

    /** 64-bit FNV-1a of the length (8 bytes, least significant first) and
        then the bytes, from a fixed non-zero start. A null pointer hashes the
        length only. */
    static uint64_t hashEncodedBytes (const void* data, size_t length) noexcept;

    /** hashEncodedBytes of the block's data and size. */
    static uint64_t hashIdentity (const juce::MemoryBlock& block) noexcept;

private:
    void purgeExpiredLocked();

    mutable std::mutex mutex;
    std::unordered_map<uint64_t, std::weak_ptr<const Entry>> slots;
};

} // namespace sorvel
