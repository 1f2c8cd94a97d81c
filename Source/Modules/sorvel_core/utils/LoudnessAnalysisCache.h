#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace sorvel
{

/**
    The loudness analyses of recently rendered inputs, keyed by the input's
    FileIdentity hash, so that a second render of an unchanged file skips its
    analysis pass. At most kCapacity entries; the least recently used goes
    first. One mutex guards every operation, so any thread may call them
    (never the audio thread).
*/
class LoudnessAnalysisCache
{
public:
    static constexpr size_t kCapacity = 64;

    /** One analysis, stored and returned unchanged. */
    struct Value
    {
        double lufs = 0.0;
        double peakDb = 0.0;
        double rmsDb = 0.0;
        bool valid = false;
    };

    /** The process-wide cache, created on first use. */
    static LoudnessAnalysisCache& getInstance();

    /** The value of key, which becomes the most recently used; none when absent. */
    std::optional<Value> find (uint64_t key);

    /** Stores or replaces the value of key as the most recently used, then
        evicts the least recently used entries beyond kCapacity. */
    void insert (uint64_t key, const Value& value);

    void clear();
    size_t size() const;

private:
    using Entry = std::pair<uint64_t, Value>;

    mutable std::mutex mutex;
    std::list<Entry> recency;  // most recently used first
    std::unordered_map<uint64_t, std::list<Entry>::iterator> index;
};

} // namespace sorvel
