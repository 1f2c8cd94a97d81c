#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** The registry "scratch-dirs.txt" in the application's per-user folder,
    shared by every process of the user: the folders in which render scratch
    files are being written, with a use count each, so that the next process
    can look there for the files of a render that died. A crash-discovery
    hint only: failures are logged at WARN level and reported as false, never
    thrown.

    All operations are serialised within the process by one mutex and across
    processes by an advisory lock on "scratch-dirs.txt.lock" beside the
    registry. The registry is replaced atomically on every write. */
class ScratchDirRegistryFile
{
public:
    /** Adds one use of the folder (keyed by its full path). */
    static bool recordDir (const juce::File& folder);

    /** Removes one use; the entry goes at 0. */
    static bool forgetDir (const juce::File& folder);

    /** Drops the folders that no longer hold any render lock file. */
    static bool prune();

    /** The registered folders, in ascending order of their path text. */
    static juce::Array<juce::File> readDirs();

    /** The registry's path ("scratch-dirs.txt" in getAppDataFolder, or the
        test override). Creates its folder. */
    static juce::File getRegistryFile();

    /** Replaces the registry path for the rest of the process (tests); an
        empty file restores the default. */
    static void setRegistryFileForTesting (const juce::File& file);

    /** True when the folder directly holds a render lock file
        ("*.rtmp-*.wav.lock" or "*.part-*.lock"). */
    static bool holdsRenderLockFile (const juce::File& folder);

private:
    ScratchDirRegistryFile() = delete;
};

} // namespace sorvel
