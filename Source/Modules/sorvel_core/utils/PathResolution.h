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
    Read anew on every call, unless pinWorkspaceSandboxDecision fixed it. */
bool shouldUseWorkspaceSandbox();

/** Fixes shouldUseWorkspaceSandbox's answer for the rest of the process to
    what the environment says now. A command-line batch run calls it before
    it marks itself headless: that switch is meant for test harnesses, and a
    user's batch must keep finding the presets, plug-in list and caches in
    the user's application-data folder instead of a "tmp" folder it would
    create in the working folder. A run started inside a test sandbox pins
    the sandbox. */
void pinWorkspaceSandboxDecision();

/** Forgets a pinned decision (tests only). */
void clearWorkspaceSandboxPinForTesting();

/** The render diagnostics' switch test: trimmed and lower-cased, "1",
    "true", "yes" or "on". */
bool isEnvFlagOn (const char* name);

} // namespace sorvel
