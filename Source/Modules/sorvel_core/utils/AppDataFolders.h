#pragma once

#include <juce_core/juce_core.h>

/** Where the application keeps its files.

    Normal run: ~/.config/Sorvel (or $XDG_CONFIG_HOME/Sorvel). Test and
    headless runs (shouldUseWorkspaceSandbox) keep everything below the
    application-data root instead, so they never touch the user's folders. */
namespace sorvel
{

/** The application-data root: the sandbox of test runs and the last-resort
    fallback of the settings file. Chosen once per process: SORVEL_TEST_TMPDIR
    when it names a usable folder, else ./tmp/sorvel_appdata under the working
    folder, else "SorvelAppData" in the system's temporary folder. Created
    again on every call when it has disappeared. Thread-safe. */
juce::File getAppDataRoot();

/** The root that getAppDataRoot would choose from the environment now,
    without caching it (getAppDataRoot's first call uses this). Creates the
    chosen folder. */
juce::File findAppDataRoot();

/** The user's application-data folder, the base of the product folder: in
    the sandbox "<root>/Application Support", otherwise the XDG config folder.
    Created when missing (a failure to create it is not reported). Plug-in
    search folders ("VST3", "VST") sit directly inside it. */
juce::File getUserAppDataFolder();

/** The per-user folder of the application, named after getProductName: in
    the sandbox "<root>/Application Support/<product>", otherwise
    "<XDG config folder>/<product>". The base folder is created when missing;
    the product folder itself is not. Logs, crash files, presets and the
    scratch registry live below it. */
juce::File getAppDataFolder();

} // namespace sorvel
