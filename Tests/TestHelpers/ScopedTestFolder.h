#pragma once

#include "Utils/TestPaths.h"

namespace sorvel::tests
{

/** A new, empty folder below the test sandbox for one suite's files, named
    after the suite plus a unique suffix; deleted with everything in it when
    the scope ends. */
struct ScopedTestFolder
{
    explicit ScopedTestFolder (const juce::String& suiteName)
        : folder (TestPaths::createUniqueSandboxDirectory (suiteName)) {}

    ~ScopedTestFolder() { folder.deleteRecursively(); }

    const juce::File& get() const noexcept { return folder; }
    juce::File child (const juce::String& name) const { return folder.getChildFile (name); }

    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ScopedTestFolder)
};

} // namespace sorvel::tests
