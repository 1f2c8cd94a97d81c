#include "IRCache.h"

#include <sorvel_core/utils/SorvelLogging.h>

namespace sorvel
{

IRCache& IRCache::getInstance()
{
    static IRCache instance;
    return instance;
}

IRCache::EntryPtr IRCache::insert (uint64_t key, std::shared_ptr<juce::AudioBuffer<float>> buffer, double sampleRate,
                                   const juce::String& name)
{
    if (buffer == nullptr)
    {
        logLine (LogLevelError, "IRCache", "insert without a buffer (" + juce::String (__FILE__) + ":" + juce::String (__LINE__) + ")");
        return nullptr;
    }

    const int64_t bytes = (int64_t) buffer->getNumChannels() * buffer->getNumSamples() * (int64_t) sizeof (float);

    const std::lock_guard<std::mutex> lock (mutex);

    if (auto it = slots.find (key); it != slots.end())
        if (auto live = it->second.lock())
            return live;

    auto entry = std::make_shared<Entry>();
    entry->buffer = std::move (buffer);
    entry->sampleRate = sampleRate;
    entry->name = name;
    entry->sizeBytes = bytes;

    slots[key] = entry;
    purgeExpiredLocked();
    return entry;
}

IRCache::EntryPtr IRCache::find (uint64_t key)
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto it = slots.find (key);

    if (it == slots.end())
        return nullptr;

    if (auto live = it->second.lock())
        return live;

    slots.erase (it);
    return nullptr;
}

size_t IRCache::size() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return slots.size();
}

int64_t IRCache::totalCachedBytes() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    int64_t total = 0;

    for (auto& slot : slots)
        if (auto live = slot.second.lock())
            total += live->sizeBytes;

    return total;
}

int64_t IRCache::expiredEntryCount() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    int64_t expired = 0;

    for (auto& slot : slots)
        if (slot.second.expired())
            ++expired;

    return expired;
}

void IRCache::purgeExpired()
{
    const std::lock_guard<std::mutex> lock (mutex);
    purgeExpiredLocked();
}

void IRCache::purgeExpiredLocked()
{
    for (auto it = slots.begin(); it != slots.end();)
        it = it->second.expired() ? slots.erase (it) : std::next (it);
}

void IRCache::clearAll()
{
    const std::lock_guard<std::mutex> lock (mutex);
    slots.clear();
}

uint64_t IRCache::hashEncodedBytes (const void* data, size_t length) noexcept
{
    constexpr uint64_t prime = 0x100000001b3ull;
    uint64_t h = 0xc91f573c71f3ef7full;
    const auto n = (uint64_t) length;

    for (int i = 0; i < 8; ++i)
    {
        h ^= (n >> (8 * i)) & 0xffu;
        h *= prime;
    }

    if (data != nullptr)
    {
        const auto* bytes = static_cast<const uint8_t*> (data);

        for (size_t i = 0; i < length; ++i)
        {
            h ^= bytes[i];
            h *= prime;
        }
    }

    return h;
}

uint64_t IRCache::hashIdentity (const juce::MemoryBlock& block) noexcept
{
    return hashEncodedBytes (block.getData(), block.getSize());
}

} // namespace sorvel
