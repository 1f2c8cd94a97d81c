#include "TestPaths.h"
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <mutex>
#include <unistd.h>

namespace
{
juce::File canonical (const juce::File& f)
{
    char buffer[PATH_MAX];
    if (::realpath (f.getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::File (juce::CharPointer_UTF8 (buffer));
    return f;
}

} // namespace

juce::File TestPaths::ensureDirectory (const juce::File& folder, const juce::String& label)
{
    if (folder.isDirectory())
        return canonical (folder);

    if (folder != juce::File() && folder.createDirectory().wasOk() && folder.isDirectory())
        return canonical (folder);

    juce::Logger::writeToLog ("TestPaths: Failed to create sandbox directory (" + label + "): " + folder.getFullPathName());
    return {};
}

juce::File TestPaths::getDefaultSandboxRoot()
{
    return ensureDirectory (sorvel::getAppDataRoot().getChildFile ("tests"), "workspace sandbox root (tests)");
}

juce::File TestPaths::computeSandboxRoot()
{
    auto override = juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", {});
    if (override.isNotEmpty())
    {
        auto root = ensureDirectory (sorvel::resolvePathToFile (override), "SORVEL_TEST_TMPDIR override");
        if (root.isDirectory())
            return root;
    }

    return getDefaultSandboxRoot();
}

juce::File TestPaths::getSandboxRoot()
{
    static std::mutex lock;
    static juce::File root = computeSandboxRoot();

    const std::lock_guard<std::mutex> guard (lock);
    if (! root.isDirectory())
        if (! root.createDirectory().wasOk() || ! root.isDirectory())
            root = ensureDirectory (sorvel::getAppDataRoot().getChildFile ("tests"), "workspace sandbox root (tests)");

    return root;
}

juce::File TestPaths::getTempRoot()
{
    auto value = juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TEMP_ROOT", {}).trim();
    if (value.isNotEmpty())
    {
        auto folder = sorvel::resolvePathToFile (value);
        folder.createDirectory();
        return folder;
    }

    auto root = getSandboxRoot();
    if (root.isDirectory() && root.hasWriteAccess())
        return root;

    auto fallback = juce::File::getCurrentWorkingDirectory().getChildFile ("TestArtifacts").getChildFile ("Temp");
    fallback.createDirectory();
    return fallback;
}

juce::File TestPaths::createUniqueSandboxDirectory (const juce::String& prefix)
{
    auto folder = getSandboxRoot().getChildFile (prefix + "_" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}
