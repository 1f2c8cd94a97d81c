#pragma once

#include "audio_engine/engine/Plugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace audioengine
{

/** Makes plug-ins for one edit through the engine's plug-in manager. */
class PluginCache
{
public:
    explicit PluginCache (Edit&);

    /**
        A new plug-in of a registered type with a fresh "PLUGIN" state; null
        when no type of that name is registered. It is not yet in any list.
    */
    Plugin::Ptr createNewPlugin (const juce::String& type, const juce::PluginDescription&);

    /** A plug-in for an existing state (edit loading); null for unknown types. */
    Plugin::Ptr getOrCreatePluginFor (const juce::ValueTree& state);

    Edit& edit;

    JUCE_DECLARE_NON_COPYABLE (PluginCache)
};

} // namespace audioengine
