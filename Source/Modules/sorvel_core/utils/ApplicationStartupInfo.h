#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::app
{

/** What the running application object tells the services about its start:
    the application object implements this beside its framework base, so the
    core can recognise it without depending on the application's module. */
class ApplicationStartupInfo
{
public:
    virtual ~ApplicationStartupInfo() = default;

    /** The value of the command line's load-preset option, or empty. */
    virtual juce::String getStartupPresetArgument() const = 0;

    /** The audio files named on the command line (normalised absolute paths). */
    virtual juce::StringArray getStartupAudioFiles() const = 0;

    /** The application's name as the framework knows it. */
    virtual juce::String getStartupApplicationName() const = 0;
};

} // namespace sorvel::app
