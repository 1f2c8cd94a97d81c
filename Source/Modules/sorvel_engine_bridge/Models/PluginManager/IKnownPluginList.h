#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace sorvel
{

/** Look-up of a known plug-in by its saved identifier or, failing that, by
    name. */
class IKnownPluginList
{
public:
    virtual ~IKnownPluginList() = default;

    /** The description whose identifier string equals the identifier; else the
        single best name match (the name ignoring case, one maker, VST3 before
        VST before AudioUnit before AAX); else the empty description. */
    virtual juce::PluginDescription findKnownPlugin (const juce::String& identifier, const juce::String& pluginName) const = 0;

    /** The same look-up under the name older callers use. */
    juce::PluginDescription findByIdentifierOrName (const juce::String& identifier, const juce::String& pluginName) const
    {
        return findKnownPlugin (identifier, pluginName);
    }
};

} // namespace sorvel
