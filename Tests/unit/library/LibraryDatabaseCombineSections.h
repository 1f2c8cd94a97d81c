#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::tests::library
{

/** The "LibraryDatabase" suite's sections on combining library files into
    one derived file: the combine's bext pairs and iXML document, the stage 1
    refusals that leave nothing behind, and the whole combine with its
    derivation rows, tag union, naming and clean-up of a refused root. */
void runLibraryCombineSections (juce::UnitTest& suite);

} // namespace sorvel::tests::library
