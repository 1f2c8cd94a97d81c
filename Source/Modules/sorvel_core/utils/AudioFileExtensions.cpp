#include "AudioFileExtensions.h"
#include "SharedAudioFormatManager.h"

namespace sorvel
{

juce::StringArray buildReadableAudioExtensionList()
{
    auto& manager = getSharedAudioFormatManager();
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray list;

    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
    {
        auto* format = manager.getKnownFormat (i);
        for (auto extension : format->getFileExtensions())
        {
            extension = extension.trim().toLowerCase();
            if (extension.isEmpty())
                continue;
            if (! extension.startsWithChar ('.'))
                extension = "." + extension;

            // The probe file is never created; canHandleFile only looks at the name.
            if (format->canHandleFile (cwd.getChildFile ("sorvel-reader-probe" + extension)))
                list.addIfNotAlreadyThere (extension, true);
        }
    }

    list.removeString (".mp4", true);
    list.removeString (".mov", true);
    list.sort (false);
    return list;
}

bool isSupportedAudioFileExtension (const juce::String& extension)
{
    auto normalised = extension.trim().toLowerCase();
    if (normalised.isEmpty() || normalised == ".")
        return false;
    if (! normalised.startsWithChar ('.'))
        normalised = "." + normalised;

    return buildReadableAudioExtensionList().contains (normalised);
}

} // namespace sorvel
