#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace sorvel
{

/** The structure edits a preset builder makes. */
class IPresetGraphStructureEditor
{
public:
    virtual ~IPresetGraphStructureEditor() = default;

    /** Starts collecting changes so the topology is rebuilt once at the end. */
    virtual void beginBatchOperation() = 0;

    /** Ends the batch started last. */
    virtual void endBatchOperation() = 0;

    /** Removes every node and connection. */
    virtual void clearGraph() = 0;

    /** Adds a node named after its type; its id, 0 on refusal. */
    virtual unsigned addNode (const juce::String& nodeType, juce::Point<double> position) = 0;

    /** Connects two channels without a source pin; false when refused. */
    virtual bool connectNodes (unsigned sourceNodeId, int sourceChannel, unsigned destNodeId, int destChannel) = 0;

    /** Makes an Output node the active output; false for anything else. */
    virtual bool setActiveOutputNode (unsigned nodeId) = 0;
};

} // namespace sorvel
