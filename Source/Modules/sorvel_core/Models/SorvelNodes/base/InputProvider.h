#pragma once

namespace SorvelNodes
{

/** A node that remembers the id of the node feeding it, for its editor and
    the graph's routing. */
class InputProvider
{
public:
    virtual ~InputProvider() = default;

    /** Stores the id; true when it was taken. */
    virtual bool setInputNodeId (int nodeId) = 0;
    virtual int getInputNodeId() const = 0;

    /** Forgets the id (stores 0). */
    virtual void resetInputNodeId() { setInputNodeId (0); }
};

} // namespace SorvelNodes
