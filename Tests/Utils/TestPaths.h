#pragma once

#include <juce_core/juce_core.h>

/** The folders where the built-in suites write their files. Every file a
    suite makes lies under the sandbox root, which the harness points at
    SORVEL_TEST_TMPDIR, so a test run never writes into the user's folders. */
struct TestPaths
{
    /** The sandbox root, computed on first use and re-created when it has
        gone missing (falling back to the "tests" folder of the application
        data root when that fails). */
    static juce::File getSandboxRoot();

    /** SORVEL_TEST_TEMP_ROOT (trimmed, created) when set; else the sandbox root
        when it is writable; else "TestArtifacts/Temp" under the working folder. */
    static juce::File getTempRoot();

    /** A new folder under the sandbox root named prefix + "_" + 32 hex digits. */
    static juce::File createUniqueSandboxDirectory (const juce::String& prefix);

    /** The existing or newly created folder in canonical form; the empty file
        (after a log line naming the label) when it cannot be created. */
    static juce::File ensureDirectory (const juce::File& folder, const juce::String& label);

    /** SORVEL_TEST_TMPDIR when it names a usable folder, else the default root. */
    static juce::File computeSandboxRoot();

    /** The "tests" folder of the application data root. */
    static juce::File getDefaultSandboxRoot();
};
