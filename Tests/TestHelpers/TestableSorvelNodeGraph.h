#pragma once

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>

/**
    The node graph of the graph test environment. It behaves exactly as the
    product graph and only opens the node-error record to the suites.
*/
class TestableSorvelNodeGraph : public SorvelNodeGraph
{
public:
    using SorvelNodeGraph::SorvelNodeGraph;
    ~TestableSorvelNodeGraph() override
    {
        // The base destructor retypes the object while work posted by the graph
        // or its nodes could still call into it: let what is queued finish first.
        closePostedTaskGate();
        sorvel::MessageThreadInvoker::invokeBlocking ([] {}, 5000);
    }
    using SorvelNodeGraph::getLastNodeError;
    using SorvelNodeGraph::createNodeOfType;
};
