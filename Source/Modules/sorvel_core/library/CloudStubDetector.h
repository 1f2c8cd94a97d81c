#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace sorvel::library
{

/** True when the file is a cloud-storage placeholder whose data is not local,
    so that the indexer marks it instead of reading it (which would download
    it). Linux file systems have no such placeholder attribute, so without a
    probe the answer is false. Any thread. */
bool isCloudPlaceholderFile (const juce::File& file);

/** Installs a probe that answers instead of the system (tests force either
    answer); an empty function restores the system's answer. The probe runs
    under the detector's lock and must not call back into the detector. */
void setCloudPlaceholderProbe (std::function<bool (const juce::File&)> probe);

} // namespace sorvel::library
