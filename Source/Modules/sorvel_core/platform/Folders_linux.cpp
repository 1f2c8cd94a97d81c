#include "Folders.h"

namespace sorvel::platform
{

static juce::File absoluteFolderFromEnvironment (const char* name)
{
    auto value = juce::SystemStats::getEnvironmentVariable (name, {}).trim();

    if (value.isNotEmpty() && juce::File::isAbsolutePath (value))
        return juce::File (value);

    return {};
}

juce::File homeFolder()
{
    auto home = absoluteFolderFromEnvironment ("HOME");

    if (home != juce::File())
        return home;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File roamingAppDataBase()
{
    // JUCE's userApplicationDataDirectory ignores XDG_CONFIG_HOME, which the
    // test sandboxes rely on, so the rule is applied here.
    auto xdg = absoluteFolderFromEnvironment ("XDG_CONFIG_HOME");

    if (xdg != juce::File())
        return xdg;

    return homeFolder().getChildFile (".config");
}

juce::File localProductFolder (const juce::String& product)
{
    // Linux keeps no separate local (non-roaming) profile, so local data
    // lives in a "Caches" folder inside the product's configuration folder.
    return roamingAppDataBase().getChildFile (product).getChildFile ("Caches");
}

juce::File tempFolder()
{
    auto tmp = absoluteFolderFromEnvironment ("TMPDIR");

    if (tmp != juce::File())
        return tmp;

    return juce::File ("/tmp");
}

juce::File executableFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

} // namespace sorvel::platform
