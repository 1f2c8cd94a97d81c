#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::tests::library
{

/** The "LibraryDatabase" suite's sections on handing files to another
    application: the REAPER project text, its quoting and atomic write, and
    the transfer-artifact upsert. They run inside that suite. */
void runLibraryTransferSections (juce::UnitTest& suite);

} // namespace sorvel::tests::library
