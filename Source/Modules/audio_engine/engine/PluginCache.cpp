#include "audio_engine/engine/PluginCache.h"
#include "audio_engine/engine/Edit.h"
#include "audio_engine/engine/Engine.h"

namespace audioengine
{

PluginCache::PluginCache (Edit& e) : edit (e) {}

Plugin::Ptr PluginCache::createNewPlugin (const juce::String& type, const juce::PluginDescription&)
{
    juce::ValueTree state ("PLUGIN");
    state.setProperty ("type", type, nullptr);
    return edit.engine.getPluginManager().createNewPlugin (edit, state, true);
}

Plugin::Ptr PluginCache::getOrCreatePluginFor (const juce::ValueTree& state)
{
    auto plugin = edit.engine.getPluginManager().createNewPlugin (edit, state, false);

    if (plugin != nullptr)
        plugin->restorePluginStateFromValueTree (state);

    return plugin;
}

} // namespace audioengine
