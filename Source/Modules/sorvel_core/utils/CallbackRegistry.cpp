#include "CallbackRegistry.h"

namespace sorvel
{

juce::int64 CallbackRegistry::add (Callback callback)
{
    if (! callback)
        return 0;

    const juce::ScopedLock sl (lock);
    const auto id = nextId++;
    entries.push_back ({ id, std::move (callback) });
    return id;
}

void CallbackRegistry::remove (juce::int64 id)
{
    const juce::ScopedLock sl (lock);
    std::erase_if (entries, [id] (const Entry& e) { return e.id == id; });
}

void CallbackRegistry::notifyAll() const
{
    std::vector<Entry> copy;

    {
        const juce::ScopedLock sl (lock);
        copy = entries;
    }

    for (auto& entry : copy)
        entry.callback();
}

int CallbackRegistry::size() const
{
    const juce::ScopedLock sl (lock);
    return (int) entries.size();
}

} // namespace sorvel
