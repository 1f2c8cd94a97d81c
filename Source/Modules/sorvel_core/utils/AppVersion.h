#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** The program's version, major.minor.patch in decimal ("1.3.2"): what the
    help header, logs, crash records and written metadata show. */
juce::String getVersionString();

} // namespace sorvel
