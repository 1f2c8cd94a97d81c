#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::tests::library
{

/** The "LibraryDatabase" suite's sections on provenance written into
    produced files: the bext pairs and iXML document per policy, and the
    atomic iXML chunk injection. */
void runLibraryProvenanceSections (juce::UnitTest& suite);

} // namespace sorvel::tests::library
