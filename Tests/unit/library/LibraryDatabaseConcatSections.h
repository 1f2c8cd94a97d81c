#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::tests::library
{

/** The "LibraryDatabase" suite's sections on joining audio files into one
    WAV: exact segments, resampled seams, channel and depth reconciliation,
    boundary cues, failures that leave nothing behind. */
void runLibraryConcatSections (juce::UnitTest& suite);

} // namespace sorvel::tests::library
