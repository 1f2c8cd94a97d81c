#pragma once

#include "ISorvelAppServices.h"
#include "ApplicationStartupInfo.h"

namespace sorvel::app
{

/** The real application's answers: preset folders from the settings, the
    shutting-down flag, and the command line's requests from the application
    object. Holds no resources; copy freely. */
class SorvelAppServicesImpl : public ISorvelAppServices
{
public:
    /** With a null application, each call looks up the running framework
        application and uses it only when it is the product's application. */
    explicit SorvelAppServicesImpl (const ApplicationStartupInfo* application = nullptr)
        : application (application) {}

    juce::File getPresetDirectory() override;
    juce::Array<juce::File> getPresetDirectories() override;
    juce::File getPrimaryPresetDirectory() override;
    /** "FactoryPresets" beside the executable; not created. */
    juce::File getFactoryPresetDirectory() override;
    bool isShuttingDown() override;
    juce::String getStartupPresetArgument() override;
    juce::StringArray getStartupAudioFiles() override;
    bool isSettingsAvailable() override { return true; }
    /** True without the product's application, else when its name contains "Headless". */
    bool isHeadless() override;

private:
    const ApplicationStartupInfo* findApplication() const;

    const ApplicationStartupInfo* application;
};

} // namespace sorvel::app
