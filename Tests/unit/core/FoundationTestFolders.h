#pragma once

#include "TestHelpers/ScopedEnvironment.h"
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

/** A normal, unsandboxed run for one scope: every sandbox and run-mode
    switch removed, and the per-user config folder moved to the given one so
    nothing reaches the real home folder. */
struct ScopedUnsandboxedEnvironment
{
    explicit ScopedUnsandboxedEnvironment (const juce::File& configHome)
        : configPath (configHome.getFullPathName()),
          environment { { "XDG_CONFIG_HOME", configPath.toRawUTF8() },
                        { "SORVEL_FORCE_WORKSPACE_SANDBOX", nullptr }, { "SORVEL_RUN_UNITTESTS", nullptr },
                        { "SORVEL_USE_WORKSPACE_SANDBOX", nullptr }, { "SORVEL_TEST_TMPDIR", nullptr },
                        { "SORVEL_ENABLE_UI_TESTS", nullptr }, { "SORVEL_GUI_ONLY", nullptr },
                        { "SORVEL_FORCE_HEADLESS_TESTS", nullptr }, { "SORVEL_HEADLESS", nullptr },
                        { "SORVEL_HEADLESS_REQUESTED", nullptr } }
    {
    }

    const juce::String configPath;
    ScopedEnvironment environment;

    JUCE_DECLARE_NON_COPYABLE (ScopedUnsandboxedEnvironment)
};

} // namespace sorvel::tests
