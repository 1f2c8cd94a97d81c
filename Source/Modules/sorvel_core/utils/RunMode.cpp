#include "RunMode.h"
#include "SorvelLogging.h"

namespace sorvel
{

bool isHeadlessTestEnvironment()
{
    if (isEnvFlagEnabled ("SORVEL_ENABLE_UI_TESTS") || isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
        return false;

    return isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS")
        || isEnvFlagEnabled ("SORVEL_FORCE_HEADLESS_TESTS")
        || isEnvFlagEnabled ("SORVEL_HEADLESS")
        || isEnvFlagEnabled ("SORVEL_HEADLESS_REQUESTED");
}

bool isHeadlessRunEnvironment()
{
    return isHeadlessTestEnvironment();
}

bool isUiTestModeEnabled()
{
    auto isExactlyOne = [] (const char* name)
    {
        return juce::SystemStats::getEnvironmentVariable (name, {}).trim() == "1";
    };

    return isExactlyOne ("SORVEL_GUI_ONLY") || isExactlyOne ("SORVEL_ENABLE_UI_TESTS");
}

bool isHardwareDisabledForTests()
{
    if (isEnvFlagEnabled ("SORVEL_ENABLE_HARDWARE_DEVICES") || isEnvFlagEnabled ("SORVEL_ENABLE_HARDWARE_TESTS"))
        return false;

    return isEnvFlagEnabled ("SORVEL_FORCE_HEADLESS_TESTS")
        || isEnvFlagEnabled ("SORVEL_HEADLESS")
        || isEnvFlagEnabled ("SORVEL_HEADLESS_REQUESTED")
        || isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS");
}

} // namespace sorvel
