#include "audio_engine/engine/Plugin.h"
#include "audio_engine/engine/Edit.h"
#include "audio_engine/engine/Engine.h"

#include <stdexcept>

namespace audioengine
{

namespace
{
    const juce::Identifier enabledID ("enabled");
}

Plugin::Plugin (const PluginCreationInfo& info)
    : edit (info.edit), engine (info.edit.engine), state (info.state)
{
    if (! state.isValid())
        throw std::runtime_error ("Invalid PluginCreationInfo state");

    enabled = (bool) state.getProperty (enabledID, true);
    state.addListener (this);
}

Plugin::~Plugin()
{
    state.removeListener (this);
}

juce::String Plugin::getName()                 { return getPluginType(); }
juce::String Plugin::getSelectableDescription() { return getName(); }
void Plugin::initialise (const PluginInitialisationInfo&) {}
void Plugin::deinitialise() {}
void Plugin::applyToBuffer (const PluginRenderContext&) {}
double Plugin::getLatencySeconds()             { return 0.0; }
void Plugin::flushPluginStateToValueTree() {}
void Plugin::restorePluginStateFromValueTree (const juce::ValueTree&) {}

void Plugin::setEnabled (bool shouldBeEnabled)
{
    enabled = shouldBeEnabled;
    state.setProperty (enabledID, shouldBeEnabled, nullptr);
}

void Plugin::removeFromParent()
{
    if (ownerList != nullptr)
        ownerList->removePlugin (this);
}

void Plugin::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == state && property == enabledID)
        enabled = (bool) state.getProperty (enabledID, true);
}

} // namespace audioengine
