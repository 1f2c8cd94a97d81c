// A preset's graph section applied to the graph, with its unavailable-node report.

#include "SorvelNodeGraph.h"

#include "GraphSerializer.h"

bool SorvelNodeGraph::loadGraphFromValueTree (const juce::ValueTree& section, sorvel::LoadResult* result)
{
    return graphSerializer->loadGraphFromValueTree (section, false, result);
}
