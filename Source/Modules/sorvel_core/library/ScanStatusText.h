#pragma once

#include "LibraryIndexer.h"

namespace sorvel::library
{

/** The status line of a scan report: "Indexed N files", "Scan failed" or
    "Scanning... N indexed". */
juce::String scanStatusText (const ScanProgress& progress);

} // namespace sorvel::library
