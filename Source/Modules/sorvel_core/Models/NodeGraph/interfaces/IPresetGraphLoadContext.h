#pragma once

#include <sorvel_core/interfaces/LoadResult.h>

#include <juce_data_structures/juce_data_structures.h>

namespace sorvel
{

/** What the preset loader writes into a graph. */
class IPresetGraphStateTarget
{
public:
    virtual ~IPresetGraphStateTarget() = default;

    /** Replaces the graph with a document; false when it could not be applied. Message thread. */
    virtual bool loadGraphState (const juce::ValueTree& state) = 0;

    /** Loads a bare graph tree, collecting errors; false on failure. Message thread. */
    virtual bool loadGraphFromValueTree (const juce::ValueTree& state, juce::StringArray& errors) = 0;

    /** Applies the "graph" section of a preset, recording the nodes it could
        not make in result (may be null); false when the section could not be
        applied. The default cannot report nodes and uses the form above. Message thread. */
    virtual bool loadGraphFromValueTree (const juce::ValueTree& section, sorvel::LoadResult* result)
    {
        juce::ignoreUnused (result);
        juce::StringArray errors;
        return loadGraphFromValueTree (section, errors);
    }

    /** The graph as a JSON var. Message thread. */
    virtual juce::var saveGraphToVar() = 0;

    /** Loads the JSON form; false on failure. Message thread. */
    virtual bool loadGraphFromJSON (const juce::var& json) = 0;
};

/** The preset load around a graph reload: lifecycle notices and plug-in editors. */
class IPresetGraphLoadContext : public IPresetGraphStateTarget
{
public:
    /** Tells the render lifecycle a preset load starts; false when none is attached or one is running. */
    virtual bool notifyPresetLoadStarted() = 0;

    /** Tells the render lifecycle the preset load ended. */
    virtual void notifyPresetLoadFinished() = 0;

    /** Closes open plug-in editors before a reload; false when one stays open. Message thread. */
    virtual bool closePresetPluginEditorsForGraphReload() = 0;
};

} // namespace sorvel
