#include "OutputPathReservationSet.h"

#include <sorvel_core/utils/PathIdentity.h>

namespace sorvel
{

bool OutputPathReservationSet::tryClaim (const juce::File& target, const juce::File& /*input*/)
{
    // The key comes from the target alone: an in-place job (target == input)
    // is protected like any other, and the canonical form is worked out
    // before the lock so that slow file systems never hold other workers.
    auto key = normalizeKey (canonicalisePath (target), target.getFullPathName());
    const std::lock_guard<std::mutex> guard (lock);
    return keys.insert (std::move (key)).second;
}

void OutputPathReservationSet::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    keys.clear();
}

size_t OutputPathReservationSet::size() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return keys.size();
}

std::string OutputPathReservationSet::normalizeKey (const juce::String& canonical, const juce::String& rawPath)
{
    return (canonical.isNotEmpty() ? canonical : rawPath).toStdString();
}

juce::String OutputPathReservationSet::describeClaimedSkip (const juce::File& target)
{
    return "Skipping: output path already claimed by another file in this batch: " + target.getFullPathName();
}

} // namespace sorvel
