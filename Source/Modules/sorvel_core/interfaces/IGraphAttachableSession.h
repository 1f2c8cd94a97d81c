#pragma once

class SorvelNodeGraph;

namespace sorvel
{

/**
    A session that keeps a pointer to the node graph it plays. The graph's
    session constructors attach themselves through it and its destructor
    detaches only when the session still points to it.
*/
class IGraphAttachableSession
{
public:
    virtual ~IGraphAttachableSession() = default;

    /** Stores the graph (null detaches) and, for a graph, connects the graph to
        this session. Message thread. */
    virtual void setSorvelNodeGraph (SorvelNodeGraph* graph) = 0;

    /** Forgets the graph only when it is still the attached one; true when it did. Any thread. */
    virtual bool clearSorvelNodeGraphIfCurrent (SorvelNodeGraph* graph) = 0;
};

} // namespace sorvel
