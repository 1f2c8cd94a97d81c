#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::tests::library
{

/** The "LibraryDatabase" suite's sections on what the user adds to the
    library: metadata and tags, collections and spotting bins, embeddings,
    recall and derivation records, transfer profiles and saved and recent
    searches. Kept apart from the open/schema sections to keep each file to
    one subject; they run inside that suite and record into it. */
void runLibraryUserDataSections (juce::UnitTest& suite);

} // namespace sorvel::tests::library
