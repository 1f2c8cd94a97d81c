#include "SorvelAppServicesImpl.h"
#include "AppShutdownFlag.h"
#include "Settings.h"
#include <juce_events/juce_events.h>
#include <sorvel_core/platform/Folders.h>

namespace sorvel::app
{

const ApplicationStartupInfo* SorvelAppServicesImpl::findApplication() const
{
    if (application != nullptr)
        return application;

    return dynamic_cast<const ApplicationStartupInfo*> (juce::JUCEApplicationBase::getInstance());
}

juce::File SorvelAppServicesImpl::getPresetDirectory()
{
    return Settings::getInstance().getPresetDirectory();
}

juce::Array<juce::File> SorvelAppServicesImpl::getPresetDirectories()
{
    return Settings::getInstance().getPresetDirectories();
}

juce::File SorvelAppServicesImpl::getPrimaryPresetDirectory()
{
    auto folders = Settings::getInstance().getPresetDirectories();
    return folders.isEmpty() ? Settings::getInstance().getPresetDirectory() : folders.getFirst();
}

juce::File SorvelAppServicesImpl::getFactoryPresetDirectory()
{
    return platform::executableFolder().getChildFile ("FactoryPresets");
}

bool SorvelAppServicesImpl::isShuttingDown()
{
    return isAppShuttingDown();
}

juce::String SorvelAppServicesImpl::getStartupPresetArgument()
{
    auto* app = findApplication();
    return app != nullptr ? app->getStartupPresetArgument() : juce::String();
}

juce::StringArray SorvelAppServicesImpl::getStartupAudioFiles()
{
    auto* app = findApplication();
    return app != nullptr ? app->getStartupAudioFiles() : juce::StringArray();
}

bool SorvelAppServicesImpl::isHeadless()
{
    auto* app = findApplication();
    return app == nullptr || app->getStartupApplicationName().contains ("Headless");
}

} // namespace sorvel::app
