#include "LoudnessAnalysisCache.h"

namespace sorvel
{

LoudnessAnalysisCache& LoudnessAnalysisCache::getInstance()
{
    static LoudnessAnalysisCache cache;
    return cache;
}

std::optional<LoudnessAnalysisCache::Value> LoudnessAnalysisCache::find (uint64_t key)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = index.find (key);

    if (it == index.end())
        return std::nullopt;

    recency.splice (recency.begin(), recency, it->second);
    return it->second->second;
}

void LoudnessAnalysisCache::insert (uint64_t key, const Value& value)
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (const auto it = index.find (key); it != index.end())
    {
        it->second->second = value;
        recency.splice (recency.begin(), recency, it->second);
        return;
    }

    recency.emplace_front (key, value);
    index[key] = recency.begin();

    while (recency.size() > kCapacity)
    {
        index.erase (recency.back().first);
        recency.pop_back();
    }
}

void LoudnessAnalysisCache::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    recency.clear();
    index.clear();
}

size_t LoudnessAnalysisCache::size() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return recency.size();
}

} // namespace sorvel
