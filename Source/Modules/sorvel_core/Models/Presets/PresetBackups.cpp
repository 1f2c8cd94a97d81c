#include "PresetBackups.h"

#include <sorvel_core/platform/Folders.h>
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/AppIdentity.h>
#include <sorvel_core/utils/PathResolution.h>

namespace
{
    uint64_t presetBackupPathHash (const juce::String& path)
    {
        uint64_t hash = 0;
        for (auto p = path.getCharPointer(); ! p.isEmpty();)
            hash = hash * 101u + (uint64_t) p.getAndAdvance();
        return hash;
    }

    void prunePresetBackupFolder (const juce::File& folder, juce::Time cutoff)
    {
        if (! folder.isDirectory())
            return;

        for (const auto& backup : folder.findChildFiles (juce::File::findFiles, false, "*.sorvelfx"))
            if (backup.getLastModificationTime() < cutoff)
                backup.deleteFile();

        if (folder.getNumberOfChildFiles (juce::File::findFiles) == 0)
            folder.deleteRecursively();
    }
}

juce::File PresetBackups::getBackupRoot()
{
    juce::File base;
    if (sorvel::shouldUseWorkspaceSandbox())
        base = sorvel::getAppDataRoot().getChildFile ("Caches").getChildFile (sorvel::getProductName());
    else
        base = sorvel::platform::localProductFolder (sorvel::getProductName());

    if (! base.isDirectory())
        base.createDirectory();

    return base.getChildFile ("PresetBackups");
}

juce::File PresetBackups::getBackupFolderFor (const juce::File& presetFile)
{
    const auto folder = getBackupRoot().getChildFile (juce::String::toHexString ((juce::int64) presetBackupPathHash (presetFile.getFullPathName())));
    folder.createDirectory();
    return folder;
}

void PresetBackups::pruneOldBackups (const juce::Array<juce::File>& presetFolders, int maxAgeDays)
{
    const auto cutoff = juce::Time::getCurrentTime() - juce::RelativeTime::seconds ((double) maxAgeDays * 86400.0);

    for (const auto& presetFolder : presetFolders)
    {
        if (! presetFolder.isDirectory())
            continue;

        for (const auto& preset : presetFolder.findChildFiles (juce::File::findFiles, false, "*.sorvelfx"))
            prunePresetBackupFolder (getBackupFolderFor (preset), cutoff);
    }

    const auto root = getBackupRoot();
    if (root.isDirectory())
        for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false))
            prunePresetBackupFolder (folder, cutoff);
}

juce::File createAtomicBackup (const juce::File& presetFile)
{
    if (! presetFile.existsAsFile())
        return {};

    const auto backup = PresetBackups::getBackupFolderFor (presetFile)
                            .getChildFile (presetFile.getFileNameWithoutExtension() + "_backup_"
                                           + juce::Time::getCurrentTime().formatted ("%Y%m%d_%H%M%S") + ".sorvelfx");

    return presetFile.copyFileTo (backup) ? backup : juce::File();
}
