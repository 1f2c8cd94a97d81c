#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** What the core and the headless batch processor may ask about the running
    application without depending on it. The bodies given here are the
    answers of test doubles; the real application answers through
    app::SorvelAppServicesImpl. */
class ISorvelAppServices
{
public:
    virtual ~ISorvelAppServices() = default;

    virtual juce::File getPresetDirectory() = 0;
    virtual juce::Array<juce::File> getPresetDirectories()       { return { getPresetDirectory() }; }
    virtual juce::File getPrimaryPresetDirectory()               { return getPresetDirectory(); }
    virtual juce::File getFactoryPresetDirectory()               { return {}; }
    virtual bool isShuttingDown()                                { return false; }
    /** The preset named on the command line, or empty. */
    virtual juce::String getStartupPresetArgument()              { return {}; }
    /** The audio files named on the command line. */
    virtual juce::StringArray getStartupAudioFiles()             { return {}; }
    virtual bool isSettingsAvailable()                           { return true; }
    virtual bool isHeadless()                                    { return true; }
};

} // namespace sorvel
