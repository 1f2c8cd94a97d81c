#include "PathResolution.h"
#include "SorvelLogging.h"

#include <atomic>

namespace sorvel
{

juce::File resolvePathToFile (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    if (path == "~")
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    if (path.startsWith ("~/"))
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                   .getChildFile (path.substring (2));

    if (juce::File::isAbsolutePath (path))
        return juce::File (path);

    // getChildFile applies "." and ".." segments.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

namespace
{
    // -1: not pinned; 0 or 1: the pinned answer.
    std::atomic<int> pinnedWorkspaceSandboxDecision { -1 };

    bool workspaceSandboxFromEnvironment();
}

bool shouldUseWorkspaceSandbox()
{
    if (const auto pinned = pinnedWorkspaceSandboxDecision.load(); pinned >= 0)
        return pinned == 1;

    return workspaceSandboxFromEnvironment();
}

void pinWorkspaceSandboxDecision()
{
    pinnedWorkspaceSandboxDecision.store (workspaceSandboxFromEnvironment() ? 1 : 0);
}

void clearWorkspaceSandboxPinForTesting()
{
    pinnedWorkspaceSandboxDecision.store (-1);
}

namespace
{
bool workspaceSandboxFromEnvironment()
{
    if (isEnvFlagEnabled ("SORVEL_FORCE_WORKSPACE_SANDBOX")
        || isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS")
        || isEnvFlagEnabled ("SORVEL_USE_WORKSPACE_SANDBOX"))
        return true;

    if (juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", {}).isNotEmpty())
        return true;

    if (isEnvFlagEnabled ("SORVEL_ENABLE_UI_TESTS") || isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
        return false;

    if (isEnvFlagEnabled ("SORVEL_FORCE_HEADLESS_TESTS") || isEnvFlagEnabled ("SORVEL_HEADLESS"))
        return true;

    return isEnvFlagEnabled ("SORVEL_HEADLESS_REQUESTED");
}
} // namespace

bool isEnvFlagOn (const char* name)
{
    if (name == nullptr)
        return false;

    auto value = juce::SystemStats::getEnvironmentVariable (name, {}).trim().toLowerCase();
    return value == "1" || value == "true" || value == "yes" || value == "on";
}

} // namespace sorvel
