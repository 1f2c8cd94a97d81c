// The catalogue's questions: look-up by identifier or name, categories, and
// the path and description checks made before a scan or a load.

#include "PluginManager.h"
#include "PluginIdentifierRules.h"
#include <sorvel_core/utils/PathResolution.h>

namespace sorvel
{

namespace
{
    int pluginRulesFormatRank (const juce::String& formatName)
    {
        if (formatName == "VST3")      return 0;
        if (formatName == "VST")       return 1;
        if (formatName == "AudioUnit") return 2;
        if (formatName == "AAX")       return 3;
        return 4;
    }

    /** A separator-delimited segment of the lower-cased path, tried with both
        separator kinds. */
    bool pluginRulesHasSegment (const juce::String& lowerPath, const juce::String& segment)
    {
        const auto forward = lowerPath.replaceCharacter ('\\', '/');
        const auto backward = lowerPath.replaceCharacter ('/', '\\');
        return forward.contains ("/" + segment + "/") || backward.contains ("\\" + segment + "\\");
    }
}

juce::PluginDescription PluginManager::findKnownPlugin (const juce::String& identifier, const juce::String& pluginName) const
{
    const auto types = knownTypesCopy();

    for (auto& type : types)
        if (type.createIdentifierString() == identifier)
            return type;

    if (pluginName.isEmpty())
        return {};

    juce::Array<juce::PluginDescription> candidates;

    for (auto& type : types)
        if (type.name.equalsIgnoreCase (pluginName))
            candidates.add (type);

    if (candidates.isEmpty())
        return {};

    for (auto& candidate : candidates)
        if (! candidate.manufacturerName.equalsIgnoreCase (candidates.getReference (0).manufacturerName))
            return {}; // two makers: which one was meant cannot be known

    auto best = candidates.getReference (0);

    for (int i = 1; i < candidates.size(); ++i)
        if (pluginRulesFormatRank (candidates.getReference (i).pluginFormatName) < pluginRulesFormatRank (best.pluginFormatName))
            best = candidates.getReference (i);

    return best;
}

juce::StringArray PluginManager::getPluginCategories() const
{
    juce::StringArray categories;

    for (auto& type : knownTypesCopy())
        if (type.category.isNotEmpty())
            categories.addIfNotAlreadyThere (type.category);

    categories.addIfNotAlreadyThere ("Uncategorized");
    categories.sort (true);
    return categories;
}

juce::Array<juce::PluginDescription> PluginManager::getPluginsInCategory (const juce::String& category) const
{
    juce::Array<juce::PluginDescription> result;

    for (auto& type : knownTypesCopy())
        if (type.category == category || (category == "Uncategorized" && type.category.isEmpty()))
            result.add (type);

    return result;
}

//==============================================================================
bool PluginManager::validateScanPath (const juce::File& fileOrFolder)
{
    if (! fileOrFolder.exists() || ! fileOrFolder.hasReadAccess())
        return false;

    const auto lower = fileOrFolder.getFullPathName().toLowerCase();

    for (auto* segment : { "system", "windows", "tmp", "temp" })
        if (pluginRulesHasSegment (lower, segment))
            return false;

    if (lower.replaceCharacter ('\\', '/').contains ("/var/log/"))
        return false;

    for (auto* segment : { "proc", "dev" })
        if (pluginRulesHasSegment (lower, segment))
            return false;

    return fileOrFolder.isDirectory() || hasPluginFileExtension (fileOrFolder.getFileName());
}

bool PluginManager::hasPluginFileExtension (const juce::String& fileName)
{
    for (auto* extension : { ".vst3", ".vst", ".component", ".dll", ".dylib", ".so" })
        if (fileName.endsWithIgnoreCase (extension))
            return true;

    return false;
}

bool PluginManager::validatePlugin (const juce::PluginDescription& description)
{
    if (isRefusedPluginDescription (description))
        return false;

    if (description.name.isEmpty() || description.pluginFormatName.isEmpty())
        return false;

    for (const int channels : { description.numInputChannels, description.numOutputChannels })
        if (channels < 0 || channels > 32)
            return false;

    const auto path = description.fileOrIdentifier.trim();

    if (path.isEmpty() || classifyPluginIdentifier (path) != 0)
        return true;

    if (isForeignPlatformPath (path))
        return false;

    if (juce::File::isAbsolutePath (path))
    {
        const auto file = resolvePathToFile (path);
        return file.exists() && file.hasReadAccess();
    }

    return true;
}

bool PluginManager::isKnownProblematicPlugin (const juce::String& item)
{
    if (classifyPluginIdentifier (item) == 1)
        return false;

    const auto name = item.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
    return name.equalsIgnoreCase ("NewProject.vst3");
}

bool PluginManager::isForeignPlatformPath (const juce::String& path)
{
    // Paths written on Windows: a drive ("C:\", "C:/") or a network share
    // ("\\server"). Everything rooted at "/" is a path of this platform.
    const auto text = path.trim().replaceCharacter ('/', '\\');

    if (text.startsWith ("\\\\"))
        return true;

    return text.length() >= 3 && juce::CharacterFunctions::isLetter (text[0]) && text[1] == ':' && text[2] == '\\';
}

} // namespace sorvel
