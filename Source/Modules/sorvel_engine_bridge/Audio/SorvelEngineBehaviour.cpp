#include "SorvelEngineBehaviour.h"

#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>

namespace sorvel
{

namespace
{
bool skipInHeadlessRun (const char* question)
{
    if (! isHardwareDisabledForTests())
        return false;

    SORVEL_TRACE ("SORVEL_AUDIO_ENGINE_TRACE", "SorvelEngineBehaviour",
                  juce::String ("Headless mode detected; skipping auto device init (") + question + ")");
    return true;
}
} // namespace

bool SorvelEngineBehaviour::autoInitialiseDeviceManager()
{
    return ! skipInHeadlessRun ("autoInitialiseDeviceManager");
}

bool SorvelEngineBehaviour::shouldOpenAudioInputByDefault()
{
    return ! skipInHeadlessRun ("shouldOpenAudioInputByDefault");
}

bool SorvelEngineBehaviour::shouldEnableHardwareDevices()
{
    return ! isHardwareDisabledForTests();
}

} // namespace sorvel
