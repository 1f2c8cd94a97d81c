#pragma once

#include <juce_core/juce_core.h>

/**
    Copies of preset files taken before a save replaces them. They live
    outside the preset folders, one folder per preset file, and outlive a save
    only when it could not be completed; old ones are pruned by age.
    Failures here never stop a save: a missing backup only means nothing can
    be put back. Nothing is logged.
*/
struct PresetBackups
{
    /** "PresetBackups" in the local product folder; in sandboxed runs below
        the application-data root's "Caches/Sorvel" instead. The base is
        created, the root itself only with its first backup folder. */
    static juce::File getBackupRoot();

    /** The backup folder of one preset file: the root's child named by the
        lower-case hex of a 64-bit hash of the full path (letter case counts).
        Created when asked for. */
    static juce::File getBackupFolderFor (const juce::File& presetFile);

    /** Deletes "*.sorvelfx" backups older than maxAgeDays in the backup
        folders of the presets in the given folders and in every folder below
        the root, and removes backup folders left without files. */
    static void pruneOldBackups (const juce::Array<juce::File>& presetFolders, int maxAgeDays);
};

/** Copies an existing preset file into its backup folder as
    "<name>_backup_<yyyymmdd_hhmmss>.sorvelfx" (local time; a second backup in
    the same second replaces the first). The backup file, or the empty file
    when the preset does not exist or the copy failed. */
juce::File createAtomicBackup (const juce::File& presetFile);
