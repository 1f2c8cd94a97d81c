#pragma once

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>

/**
    The node graph of the graph test environment. It behaves exactly as the
    product graph and only opens the node-error record to the suites.
*/
class TestableSorvelNodeGraph : public SorvelNodeGraph
{
public:
    using SorvelNodeGraph::SorvelNodeGraph;
    using SorvelNodeGraph::getLastNodeError;
    using SorvelNodeGraph::createNodeOfType;
};
