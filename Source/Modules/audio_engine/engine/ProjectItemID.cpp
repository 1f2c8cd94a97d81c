#include "audio_engine/engine/ProjectItemID.h"

#include <atomic>

namespace audioengine
{

ProjectItemID ProjectItemID::createNewID (int projectID)
{
    static std::atomic<int64_t> counter { 0 };
    // A time-based start keeps ids of separate runs apart as well.
    static const int64_t base = juce::Time::currentTimeMillis() * 1000;
    return { projectID, base + ++counter };
}

ProjectItemID ProjectItemID::fromString (const juce::String& text)
{
    if (! text.containsChar ('_'))
        return {};

    return { text.upToFirstOccurrenceOf ("_", false, false).getIntValue(),
             text.fromFirstOccurrenceOf ("_", false, false).getLargeIntValue() };
}

juce::String ProjectItemID::toString() const
{
    return juce::String (project) + "_" + juce::String (item);
}

} // namespace audioengine
