#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::tests::library
{

/** The "LibraryDatabase" suite's sections on cue points inside WAV files:
    reading them (offsets, labels by identifier, hostile counts), writing
    them into metadata pairs, and baking a marker list into a new copy. */
void runLibraryCueMarkerSections (juce::UnitTest& suite);

} // namespace sorvel::tests::library
