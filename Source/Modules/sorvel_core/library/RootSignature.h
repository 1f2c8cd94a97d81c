#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::library
{

/** A cheap 64-bit signature of a library root that moves when a top-level
    file appears, goes or is renamed, and when any sub-folder appears, goes,
    is renamed or has its write time moved. Reads only directory listings and
    folder time stamps (at most 50000 sub-folders), never file contents. The
    indexer's writability probe files are left out, so a scan alone never
    changes it. Symbolic links are followed, each real folder once. */
juce::int64 computeRootSignature (const juce::File& folder);

} // namespace sorvel::library
