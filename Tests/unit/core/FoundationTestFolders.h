#pragma once

#include <sorvel_core/utils/AppDataFolders.h>

namespace sorvel::tests
{

/** A new, empty folder for one suite's files below the test sandbox
    (SORVEL_TEST_TMPDIR when the harness set it). The caller deletes it. */
inline juce::File makeFreshTestFolder (const juce::String& suiteName)
{
    auto folder = getAppDataRoot().getChildFile ("tests")
                                  .getChildFile (suiteName + "_" + juce::Uuid().toString().substring (0, 12));
    folder.createDirectory();
    return folder;
}

/** Deletes a suite's folder when the scope ends. */
struct ScopedTestFolder
{
    explicit ScopedTestFolder (const juce::String& suiteName) : folder (makeFreshTestFolder (suiteName)) {}
    ~ScopedTestFolder() { folder.deleteRecursively(); }

    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ScopedTestFolder)
};

} // namespace sorvel::tests
