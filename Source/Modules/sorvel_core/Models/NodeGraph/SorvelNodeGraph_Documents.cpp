// The graph's document forms and its build source: forwards to the
// serializer and the registry's snapshot.

#include "SorvelNodeGraph.h"

#include "AudioEngineGraphBuildPayload.h"
#include "GraphSerializer.h"
#include "SorvelNodeGraphBuildSource.h"

juce::ValueTree SorvelNodeGraph::saveGraphState (int format)
{
    return graphSerializer->saveGraphState (format == 1 ? GraphSerializer::JSON : GraphSerializer::XML);
}

bool SorvelNodeGraph::loadGraphState (const juce::ValueTree& state)
{
    return graphSerializer->loadGraphState (state);
}

bool SorvelNodeGraph::loadGraphFromValueTree (const juce::ValueTree& state, juce::StringArray& errors)
{
    if (graphSerializer->loadGraphFromValueTree (state, false, nullptr))
        return true;

    errors.add ("The graph document could not be loaded (see the log for the element that failed)");
    return false;
}

bool SorvelNodeGraph::loadGraphFromValueTree (const juce::ValueTree& state, bool skipVisualNodes, sorvel::LoadResult* result)
{
    return graphSerializer->loadGraphFromValueTree (state, skipVisualNodes, result);
}

bool SorvelNodeGraph::loadGraphFromVar (const juce::var& json, bool skipVisualNodes, sorvel::LoadResult* result)
{
    return graphSerializer->loadGraphFromVar (json, skipVisualNodes, result);
}

juce::var SorvelNodeGraph::saveGraphToVar()                 { return graphSerializer->saveGraphToVar(); }
juce::var SorvelNodeGraph::saveGraphToJSON()                { return graphSerializer->saveGraphToJSON(); }
bool SorvelNodeGraph::loadGraphFromJSON (const juce::var& json) { return graphSerializer->loadGraphFromJSON (json); }

GraphBuildSnapshot SorvelNodeGraph::createGraphBuildSnapshot()
{
    return nodeRegistry->createGraphBuildSnapshot();
}

std::unique_ptr<sorvel::IUnifiedGraphBuildSource> SorvelNodeGraph::createUnifiedBuildSource (std::optional<uint32_t> outputNodeOverride)
{
    auto payload = std::make_shared<AudioEngineGraphBuildPayload> (createGraphBuildSnapshot());
    return std::make_unique<SorvelNodeGraphBuildSource> (createGraphBuildSnapshot(), outputNodeOverride, std::move (payload));
}
