#include "AppDataFolders.h"
#include "AppIdentity.h"
#include "PathResolution.h"
#include <sorvel_core/platform/Folders.h>

namespace sorvel
{

/** An existing folder, or a missing one that could be created. */
static bool isUsableFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

    if (folder.isDirectory())
        return true;

    if (folder.exists())
        return false;

    return folder.createDirectory().wasOk() && folder.isDirectory();
}

juce::File findAppDataRoot()
{
    auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", {});

    if (fromEnvironment.isNotEmpty())
    {
        auto candidate = resolvePathToFile (fromEnvironment);

        if (isUsableFolder (candidate))
            return candidate;
    }

    auto local = juce::File::getCurrentWorkingDirectory().getChildFile ("tmp").getChildFile ("sorvel_appdata");

    if (isUsableFolder (local))
        return local;

    auto fallback = platform::tempFolder().getChildFile ("SorvelAppData");
    fallback.createDirectory(); // a failure here is deliberately ignored
    return fallback;
}

juce::File getAppDataRoot()
{
    static const juce::File root = findAppDataRoot();

    if (! root.isDirectory())
        root.createDirectory();

    return root;
}

juce::File getUserAppDataFolder()
{
    auto base = shouldUseWorkspaceSandbox() ? getAppDataRoot().getChildFile ("Application Support")
                                            : platform::roamingAppDataBase();

    if (! base.isDirectory())
        base.createDirectory();

    return base;
}

juce::File getAppDataFolder()
{
    return getUserAppDataFolder().getChildFile (getProductName());
}

} // namespace sorvel
