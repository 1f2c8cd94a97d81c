#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Turns a path typed by a user, given on the command line or read from the
    environment into an absolute file. An absolute path is taken as it is,
    "~/" expands to the home folder, and a relative path resolves against the
    current working folder ("." and ".." applied). The empty text gives a
    null file. Separators are never rewritten. */
juce::File resolvePathToFile (const juce::String& path);

/** True when the application's data (settings, logs, crash files, scratch
    registry) must live in a sandbox folder: test runs, forced sandboxes,
    a SORVEL_TEST_TMPDIR, and headless runs unless the GUI was asked for.
    Read anew on every call. */
bool shouldUseWorkspaceSandbox();

/** The render diagnostics' switch test: trimmed and lower-cased, "1",
    "true", "yes" or "on". */
bool isEnvFlagOn (const char* name);

} // namespace sorvel
