#include "audio_engine/engine/PluginList.h"
#include "audio_engine/engine/Edit.h"

namespace audioengine
{

PluginList::PluginList (Edit& e, Track* ownerTrack, juce::ValueTree parent)
    : edit (e), owner (ownerTrack), parentState (std::move (parent))
{
}

PluginList::~PluginList()
{
    for (auto* plugin : plugins)
        plugin->ownerList = nullptr;
}

juce::Array<Plugin*> PluginList::getPlugins() const
{
    juce::Array<Plugin*> result;

    for (auto* plugin : plugins)
        result.add (plugin);

    return result;
}

int PluginList::indexOf (const Plugin* plugin) const noexcept
{
    return plugins.indexOf (plugin);
}

void PluginList::insertPlugin (Plugin::Ptr plugin, int index, SelectionManager*)
{
    if (plugin == nullptr || plugins.contains (plugin.get()))
        return;

    plugin->removeFromParent();

    if (index < 0 || index > plugins.size())
        index = plugins.size();

    // The state goes before the tree of the plug-in that will follow it.
    auto* following = plugins[index].get();
    const auto stateIndex = following != nullptr ? parentState.indexOf (following->state) : -1;

    plugin->state.getParent().removeChild (plugin->state, nullptr);
    plugin->ownerList = this;
    plugin->ownerTrack = owner;
    plugins.insert (index, plugin);
    parentState.addChild (plugin->state, stateIndex, nullptr);
}

void PluginList::addLoadedPlugin (Plugin::Ptr plugin)
{
    if (plugin == nullptr)
        return;

    plugin->ownerList = this;
    plugin->ownerTrack = owner;
    plugins.add (plugin);
}

void PluginList::removePlugin (Plugin* plugin)
{
    if (plugin == nullptr || ! plugins.contains (plugin))
        return;

    Plugin::Ptr keepAlive (plugin);
    plugin->ownerList = nullptr;
    plugin->ownerTrack = nullptr;
    plugins.removeObject (plugin);
    parentState.removeChild (plugin->state, nullptr);
}

} // namespace audioengine
