#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <optional>

namespace sorvel
{

/** The answer of a cache lookup: a hit has the cached file's path. */
struct FileCacheLookup
{
    bool hit = false;
    std::optional<juce::String> absolutePath;
    std::uint64_t generation = 0;
};

/** The rendered-file cache, seen from the core. */
class IFileCache
{
public:
    virtual ~IFileCache() = default;

    virtual FileCacheLookup lookup (const juce::String& key) = 0;
    virtual void store (const juce::String& key, const juce::File& renderedFile) = 0;
    virtual void invalidate (const juce::String& key) = 0;
    virtual void invalidateAll() = 0;
};

/** The cache of a component without one: every lookup misses. */
class NullFileCache final : public IFileCache
{
public:
    static NullFileCache& shared()
    {
        static NullFileCache instance;
        return instance;
    }

    FileCacheLookup lookup (const juce::String&) override           { return {}; }
    void store (const juce::String&, const juce::File&) override     {}
    void invalidate (const juce::String&) override                   {}
    void invalidateAll() override                                    {}
};

} // namespace sorvel
