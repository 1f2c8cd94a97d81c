#pragma once

#include <juce_core/juce_core.h>

/** The operating system's well-known folders. Everything that asks the system
    where a user's or the program's folders are goes through these functions,
    so the rest of the code base never needs an OS header. */
namespace sorvel::platform
{

/** The per-user base of application data: $XDG_CONFIG_HOME when it holds an
    absolute path, else $HOME/.config. Read from the environment on every call
    (test sandboxes move both variables). Not created here. */
juce::File roamingAppDataBase();

/** The per-user folder for a product's local, machine-bound data (caches,
    indexes, backups): roamingAppDataBase()/<product>/Caches. Not created here;
    callers choose the test sandbox instead where their rules say so. */
juce::File localProductFolder (const juce::String& product);

/** The user's home folder: $HOME when set and absolute, else the system's
    answer for the current user. */
juce::File homeFolder();

/** The system's temporary folder: $TMPDIR when set and absolute, else /tmp. */
juce::File tempFolder();

/** The folder that holds the running executable. */
juce::File executableFolder();

} // namespace sorvel::platform
