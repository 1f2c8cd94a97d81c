#pragma once

#include <sorvel_core/Models/NodeGraph/GraphChangeKinds.h>
#include <sorvel_core/Models/NodeGraph/NodeInfo.h>
#include <sorvel_core/interfaces/IUndoHost.h>

namespace SorvelNodes { class SorvelNode; }
class RenderLifecycleController;

namespace sorvel
{

/** The graph as undoable edit actions change it. */
class IUndoableGraphEditTarget
{
public:
    virtual ~IUndoableGraphEditTarget() = default;

    /** Adds a node; its id, 0 on refusal or failure. */
    virtual unsigned addNode (const juce::String& nodeType, const juce::String& displayName, juce::Point<double> position) = 0;

    /** Adds a node under a given id (0: any id); the id, 0 on refusal. */
    virtual unsigned addNodeWithId (const juce::String& nodeType, const juce::String& displayName, juce::Point<double> position, unsigned nodeId) = 0;

    /** Retires a live node; false when the id has none. */
    virtual bool removeNode (unsigned nodeId) = 0;

    /** The node's record, or null; valid while the caller holds the node lock. */
    virtual const NodeInfo* getNodeInfo (unsigned nodeId) = 0;

    /** The live node under the blocking node lock, or null. */
    virtual SorvelNodes::SorvelNode* getNodeBlocking (uint32_t nodeId) = 0;

    /** A visual node the canvas may edit; null in a model-only graph. */
    virtual SorvelNodes::SorvelNode* getEditableVisualNode (unsigned nodeId) = 0;

    /** Moves a node and announces a Visual change. */
    virtual void setNodePositionAndNotify (unsigned nodeId, juce::Point<double> position) = 0;

    /** Sets "zOrder", "customData", "x" or "y"; false for other keys or unknown ids. */
    virtual bool setNodeProperty (unsigned nodeId, const juce::Identifier& key, const juce::var& value) = 0;

    /** The graph's one entry for listener notifications. */
    virtual void sendChangeMessage (ChangeType type, ChangeOrigin origin) = 0;

    /** The render lifecycle controller the application attached, or null. */
    virtual RenderLifecycleController* getRenderLifecycleController() = 0;

    /** The undo host given at construction. */
    virtual IUndoHost& getUndoHost() = 0;
};

} // namespace sorvel
